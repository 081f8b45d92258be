#pragma once

// The vocabulary that describes every routing run: eight conceptual stages in
// a fixed order, each answering one question, and for each the method a run's
// configuration selects, with an optional detail text. Run records, trace
// headers and the product panel all name runs through these functions.
//
// The ordering stage's method names ("ascending-net-id", ...) are this
// catalogue's own; the tree router's `TreeNetOrderName` texts
// ("ascending-id", ...) are a separate table and are never converted into
// these. `RouterStage` is not `RoutingStage` (progress) nor `TraceStage`
// (trace event sources): there is no conversion between them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "routing/model/routing_config.h"
#include "routing/model/tree_policy.h"

namespace router::routing {

// Stored as a 32-bit integer; values past the list are kept and read "unknown".
enum class RouterStage : std::int32_t {
  InstanceAnalysis = 0,
  SpaceDecomposition = 1,
  NetDecomposition = 2,
  Ordering = 3,
  PadEscape = 4,
  PathSearch = 5,
  LayerAndVia = 6,
  Repair = 7,
};

// Every consumer walks the stages in this order.
inline constexpr std::array<RouterStage, 8> kRouterStages = {
    RouterStage::InstanceAnalysis, RouterStage::SpaceDecomposition, RouterStage::NetDecomposition,
    RouterStage::Ordering,         RouterStage::PadEscape,          RouterStage::PathSearch,
    RouterStage::LayerAndVia,      RouterStage::Repair,
};

// The method of each stage (values as `StageMethodName` lists them) and the
// parameters the detail texts show.
struct RouterStageSelection {
  std::int32_t instance_analysis = 0;    // 0 none, 1 pad gaps and channel
  std::int32_t space_decomposition = 0;  // 0 uniform grid, 1 free-space visibility
  std::int32_t net_decomposition = 0;    // 0 minimum spanning tree, 1 Prim-Dijkstra
  // 0..6 the tree router's net orders in their order; 7 explicit order,
  // 8 longest corridor first, 9 fewest vias first.
  std::int32_t ordering = 0;
  std::int32_t pad_escape = 0;     // 0 expanding rings, 1 pad-centre terminal
  std::int32_t path_search = 0;    // 0 A* maze, 1 pattern then A* maze, 2 topological visibility
  std::int32_t layer_and_via = 0;  // 0 chosen by search, 1 then constrained via minimisation, 2 topological
  std::int32_t repair = 0;         // 0 none, 1 finer-grid retry, 2 detour then free-space path
  bool eight_connected = false;    // the grid search also moves diagonally
  std::uint32_t prim_dijkstra_gamma = 0;  // thousandths
  std::uint64_t fine_grid_retries = 0;
  std::uint64_t access_rings = 0;
  std::uint64_t routing_passes = 1;  // at least 1

  friend bool operator==(const RouterStageSelection&, const RouterStageSelection&) = default;
};

// What the calling pipeline adds to the configuration and tree policy.
struct StageSelectionInputs {
  std::int32_t mode = 0;  // 1 the topological pipeline; any other value the grid pipeline
  bool minimise_vias = false;
  bool instance_analysis = false;
  std::uint64_t routing_passes = 1;

  friend bool operator==(const StageSelectionInputs&, const StageSelectionInputs&) = default;
};

// "instance-analysis" .. "repair"; "unknown" for any other value.
[[nodiscard]] std::string_view RouterStageName(RouterStage stage);
// The question the stage answers; empty for an unknown stage.
[[nodiscard]] std::string_view RouterStageQuestion(RouterStage stage);
// The name of the method selected for the stage; "unknown" for a value its
// stage does not list, and for an unknown stage.
[[nodiscard]] std::string_view StageMethodName(const RouterStageSelection& selection, RouterStage stage);
// A new text such as "gamma 250/1000" or "2 rungs"; empty when the selected
// method shows no detail.
[[nodiscard]] std::string StageMethodDetail(const RouterStageSelection& selection, RouterStage stage);

[[nodiscard]] RouterStageSelection SelectStages(const RoutingConfig& config, const TreeRoutingPolicy& policy,
                                                const StageSelectionInputs& inputs);

}  // namespace router::routing
