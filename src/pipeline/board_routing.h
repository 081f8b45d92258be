#pragma once

// The grid stage of a board route: one plain options record, the routing
// configuration every stage of a run builds from it (the only place a grid
// configuration is made from options), and the net-tree route of the whole
// board with and without the 45-degree clean-up.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "kicad/kicad_project.h"
#include "routing/model/capability_evaluation.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/stage_methods.h"
#include "routing/model/tree_policy.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/tree_cleanup_experiment.h"
#include "rules/rule_declaration.h"

namespace router::compute {
class BroadPhaseBackend;
}  // namespace router::compute

namespace router::pipeline {

// The grid stage's options. Lengths and costs in nanometres. The members
// marked "route only" do not reach the configuration: RouteNativeBoard hands
// them to the net-tree router itself.
struct BoardRoutingOptions {
  std::int64_t trace_width_nm = 250000;
  std::int64_t clearance_nm = 250000;
  std::int64_t hole_clearance_nm = 0;
  std::int64_t edge_clearance_nm = 0;
  std::int64_t output_quantum_nm = 0;  // used only above 0
  std::int64_t via_diameter_nm = 800000;
  std::int64_t via_drill_nm = 400000;
  std::int64_t grid_step_nm = 500000;  // 0 or less: derived from the board's packages
  std::int64_t maximum_expansions = 250000;
  std::int64_t via_cost_nm = 10000000;
  std::int64_t history_cost_nm = 0;
  std::int64_t topological_crossing_cost_nm = 50000000;
  std::int64_t escape_via_cost_nm = 0;
  std::int64_t maximum_access_rings = 4;
  std::uint64_t routing_passes = 1;   // route only
  std::uint64_t attempt_workers = 0;  // route only
  std::int64_t net_workers = 0;
  std::int64_t search_margin_nm = 0;
  compute::BroadPhaseBackend* broad_phase = nullptr;                         // borrowed
  routing::TreeNetOrder net_order = routing::TreeNetOrder::MostTerminalsFirst;  // route only
  std::uint32_t prim_dijkstra_gamma = 0;                                     // route only
  routing::AnglePolicy angle_policy = routing::AnglePolicy::Orthogonal;
  bool pattern_routing = false;
  bool diagonal_search = true;
  std::int64_t fine_grid_retries = 2;
  std::int64_t fine_grid_retry_expansions = 0;
  bool minimise_vias = false;  // route only
  bool allow_vias_on_pads = false;
  std::int32_t via_in_pad = 0;  // 0 none, 1 filled and capped
  bool via_in_pad_grid_arrays = true;
  bool via_in_pad_exposed_pads = true;
  bool via_in_pad_leaded_and_no_lead = false;
  bool via_in_pad_chips = false;
  std::int64_t via_fill_drill_min_nm = 0;
  std::int64_t via_fill_drill_max_nm = 0;
  bool smd_neck_either_end = true;
  bool reserve_last_exits = false;
  bool plan_reserved_later_nets = false;  // speed only: see RoutingConfig
  std::uint64_t search_ahead_memory_bytes = 0;  // speed only: see RoutingConfig
  routing::SearchChainLog* search_chain = nullptr;  // a bound's log only: see RoutingConfig
  bool join_net_copper = false;
  std::vector<routing::PadFanout> pad_fanouts;
  bool join_package_pins = false;
  std::vector<routing::NetRule> net_rules;  // indexed by net number
  std::vector<routing::AreaRule> area_rules;
  std::vector<routing::NetPairClearance> pair_clearances;
  std::vector<routing::HoleSpacing> hole_spacings;  // edge to edge
  std::vector<Keepout> keepouts;
  bool legality_cache = true;
  bool cross_surface_pads = false;
  bool gap_capacity_per_layer = false;
  bool fewest_vias_first = false;
  bool spread_layer_change_vias = false;
  bool spread_vias_across_portals = false;
  bool widen_via_hops = false;
  bool exact_obstacle_shapes = routing::RoutingConfig{}.exact_obstacle_shapes;
  bool commit_with_violations = false;
  std::int64_t retry_multiple = 1;
  bool final_45_pass = true;  // route only
  // One flag per stackup layer in stackup order; 0 disables that layer.
  std::vector<std::uint8_t> layers;
  std::uint64_t seed = 0;
  std::vector<std::string> poured_nets;
  const routing::RoutingTraceContext* trace = nullptr;  // route only; borrowed; null emits nothing
  routing::RoutingControl* control = nullptr;           // route only; borrowed
  std::shared_ptr<const rules::DeclarationSet> declarations;  // the rule script's; empty without one
};

// The options' via-in-pad fields (mode, package families, filled drill
// range) from one policy record.
void SetViaInPadOptions(BoardRoutingOptions& options, const routing::ViaInPadPolicy& policy);

// The configuration of a run: defaults, the board's stackup, the options,
// the grid step from the board's packages when the options give none, the
// layer mask, then the rule registry and the script's declarations. Never
// fails; values out of range are left for the checks before routing.
[[nodiscard]] routing::RoutingConfig BuildNativeRoutingConfig(const Board& board, const BoardRoutingOptions& options);

// Per-net values of the project's net classes, by net number. Nets of the
// project's default class, and nets whose class the project does not define,
// get none: the run's own defaults stand for them.
[[nodiscard]] std::vector<routing::NetRule> NetRulesFromClasses(const Board& board,
                                                                const kicad::ProjectRules& project);

// Entries with at least one value set.
[[nodiscard]] std::uint64_t NetsWithOwnRules(const std::vector<routing::NetRule>& rules);

// The grid stage's result: the configuration and stage methods of the run,
// what forbade routing (if anything), and the two net-tree candidates with
// the verdict of which one is kept.
struct BoardRoutingResult {
  routing::RoutingConfig config;
  routing::RouterStageSelection stages;
  routing::RoutingCapabilityReport capabilities;                // empty when routing was allowed
  std::optional<routing::TreeCleanupComparison> comparison;   // absent when the board was refused
  std::vector<std::string> blocking_codes;                      // the capability codes, in report order

  [[nodiscard]] bool Routed() const { return comparison.has_value(); }
  // The kept candidate; null when not routed. Lives as long as the result.
  [[nodiscard]] const routing::MazeTreeRouteResult* Selected() const;
};

// The grid router's stages for `config`, from the options' net order, tree
// gamma, via minimising and passes.
[[nodiscard]] routing::RouterStageSelection SelectGridStages(const routing::RoutingConfig& config,
                                                             const BoardRoutingOptions& options);

// Builds the configuration, records the stage methods, refuses a board the
// capability check forbids (filling `blocking_codes`), and otherwise routes
// every net as a tree with and without the 45-degree clean-up. Refusal is
// reported in the result, never thrown.
[[nodiscard]] BoardRoutingResult RouteNativeBoard(const Board& board, const BoardRoutingOptions& options);

}  // namespace router::pipeline
