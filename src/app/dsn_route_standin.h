#pragma once

// The DSN route as the product state calls it, until the routing of
// imported boards is built: a DSN route refuses with "DSN_NOT_BUILT", so a
// DSN board opens and shows, and says plainly why it does not route.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "pipeline/board_routing.h"
#include "pipeline/combined_routing.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/stage_methods.h"
#include "routing/model/tree_policy.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/tree_cleanup_experiment.h"
#include "specctra/dsn_import.h"
#include "specctra/ses_publish.h"

namespace router::compute {
class BroadPhaseBackend;
}  // namespace router::compute

namespace router::app {

// The options of a DSN route; widths, clearances and the via come from the
// design's own rules.
struct DsnRoutingOptions {
  std::int64_t via_drill_nm = 400000;
  std::vector<std::string> poured_nets;
  std::int64_t grid_step_nm = 500000;
  std::int64_t maximum_expansions = 250000;
  std::int64_t via_cost_nm = 10000000;
  std::int64_t maximum_access_rings = 4;
  std::uint64_t routing_passes = 1;
  std::uint64_t attempt_workers = 0;
  std::int64_t net_workers = 0;
  std::int64_t search_margin_nm = 0;
  routing::AnglePolicy angle_policy = routing::AnglePolicy::Orthogonal;
  bool pattern_routing = false;
  bool diagonal_search = true;
  bool final_45_pass = true;
  bool minimise_vias = false;
  bool allow_vias_on_pads = false;
  bool smd_neck_either_end = true;
  bool exact_obstacle_shapes = routing::RoutingConfig{}.exact_obstacle_shapes;
  bool commit_with_violations = false;
  std::int64_t retry_multiple = 1;
  std::int64_t fine_grid_retries = 2;
  routing::TreeNetOrder net_order = routing::TreeNetOrder::MostTerminalsFirst;
  std::uint32_t prim_dijkstra_gamma = 0;
  std::uint64_t seed = 0;
  std::vector<std::uint8_t> layers;
  const routing::RoutingTraceContext* trace = nullptr;  // borrowed
  routing::RoutingControl* control = nullptr;           // borrowed
  compute::BroadPhaseBackend* broad_phase = nullptr;    // borrowed
};

struct DsnRoutingResult {
  routing::RoutingConfig config;
  routing::RouterStageSelection stages;
  std::optional<routing::TreeCleanupComparison> comparison;
  std::vector<std::string> blocking_codes;
  std::optional<pipeline::CombinedRoutingResult> combined;
  std::optional<Board> session_board;  // the board kept for the session, when kept
};

// The grid options of a DSN route: the DSN options over the defaults.
[[nodiscard]] pipeline::BoardRoutingOptions GridOptionsForDsn(const Board& board,
                                                              const specctra::ImportContext& context,
                                                              const DsnRoutingOptions& options);
[[nodiscard]] routing::RoutingConfig BuildRoutingConfig(const Board& board, const specctra::ImportContext& context,
                                                        const DsnRoutingOptions& options);
// Refuses: the result's only blocking code is "DSN_NOT_BUILT".
[[nodiscard]] DsnRoutingResult RouteImportedBoardCombined(const Board& board,
                                                          const specctra::ImportContext& context,
                                                          const specctra::ImportReport& report,
                                                          const pipeline::CombinedRoutingOptions& options);

}  // namespace router::app
