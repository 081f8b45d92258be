/*
 * Records which method each router stage uses and puts that choice into words. SelectStages turns
 * the configuration, tree policy and run inputs into a RouterStageSelection of plain numbers;
 * StageMethodName and StageMethodDetail later read that selection to give a method's name and its
 * main parameter. The numbers are positions in the name tables below, so the tables, the constants
 * and the literals in SelectStages have to change together.
 */
#include "routing/model/stage_methods.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace router::routing {

namespace {

// Indexed by the numeric value of RouterStage, as is kStageQuestions, so both arrays must keep the
// enumerators' order.
constexpr std::array<std::string_view, 8> kStageNames = {
    "instance-analysis", "space-decomposition", "net-decomposition", "ordering",
    "pad-escape",        "path-search",         "layer-and-via",     "repair",
};

constexpr std::array<std::string_view, 8> kStageQuestions = {
    "Is this routable, and what shape is it?",
    "What are the regions and corridors?",
    "How does a multi-pin net become two-pin connections?",
    "Which connection is committed first?",
    "How does a trace leave a pad in a dense field?",
    "How is one connection routed?",
    "Which layer, and where does the via go?",
    "What happens to what failed?",
};

// In this and the following method tables, a name's position is the number stored in the
// selection. A new method belongs at the end, since inserting one earlier would rename those after
// it.
constexpr std::array<std::string_view, 2> kInstanceAnalysisMethods = {"none", "pad-gaps-and-channel"};
constexpr std::array<std::string_view, 2> kSpaceDecompositionMethods = {"uniform-grid", "free-space-visibility"};
constexpr std::array<std::string_view, 2> kNetDecompositionMethods = {"minimum-spanning-tree", "prim-dijkstra"};
// Values 0 to 6 follow the tree router's net order; these names are the
// catalogue's own and differ from that order's names on purpose.
constexpr std::array<std::string_view, 10> kOrderingMethods = {
    "ascending-net-id", "descending-net-id", "most-terminals-first", "fewest-terminals-first",
    "bounding-box-rules", "shortest-first", "seeded-shuffle", "explicit-order",
    "longest-corridor-first", "fewest-vias-first",
};
constexpr std::array<std::string_view, 2> kPadEscapeMethods = {"expanding-rings", "pad-centre-terminal"};
constexpr std::array<std::string_view, 3> kPathSearchMethods = {"a-star-maze", "pattern-then-a-star-maze",
                                                                "topological-visibility"};
constexpr std::array<std::string_view, 3> kLayerAndViaMethods = {
    "chosen-by-search", "search-then-constrained-via-minimisation", "topological-assignment"};
constexpr std::array<std::string_view, 3> kRepairMethods = {"none", "finer-grid-retry",
                                                            "detour-then-free-space-path"};

// Positions in the tables above, kept in step by hand: 7 is "explicit-order" in kOrderingMethods
// because counting starts at 0.
constexpr std::int32_t kNetDecompositionPrimDijkstra = 1;
constexpr std::int32_t kOrderingExplicit = 7;
constexpr std::int32_t kOrderingLongestCorridorFirst = 8;
constexpr std::int32_t kOrderingFewestViasFirst = 9;
constexpr std::int32_t kPadEscapeExpandingRings = 0;
constexpr std::int32_t kPathSearchTopological = 2;
constexpr std::int32_t kRepairFinerGridRetry = 1;
// Unlike the constants before them, this one and the next are not table positions: they are
// compared with inputs.mode and config.realisation_order.
constexpr std::int32_t kTopologicalMode = 1;
constexpr std::int32_t kRealisationFewestViasFirst = 1;

// Guards each table lookup, so a number without a name reads "unknown" instead of running off the
// table: 3 is past the end of the three repair names. The views refer to string literals and stay
// valid for the whole run.
std::string_view Indexed(std::span<const std::string_view> names, std::int64_t value) {
  if (value < 0 || static_cast<std::uint64_t>(value) >= names.size()) return "unknown";
  return names[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view RouterStageName(RouterStage stage) {
  return Indexed(kStageNames, static_cast<std::int32_t>(stage));
}

std::string_view RouterStageQuestion(RouterStage stage) {
  const auto value = static_cast<std::int32_t>(stage);
  // A stage off the list gets an empty question, whereas RouterStageName answers "unknown".
  if (value < 0 || static_cast<std::size_t>(value) >= kStageQuestions.size()) return {};
  return kStageQuestions[static_cast<std::size_t>(value)];
}

std::string_view StageMethodName(const RouterStageSelection& selection, RouterStage stage) {
  switch (stage) {
    case RouterStage::InstanceAnalysis:
      return Indexed(kInstanceAnalysisMethods, selection.instance_analysis);
    case RouterStage::SpaceDecomposition:
      return Indexed(kSpaceDecompositionMethods, selection.space_decomposition);
    case RouterStage::NetDecomposition:
      return Indexed(kNetDecompositionMethods, selection.net_decomposition);
    case RouterStage::Ordering:
      return Indexed(kOrderingMethods, selection.ordering);
    case RouterStage::PadEscape:
      return Indexed(kPadEscapeMethods, selection.pad_escape);
    case RouterStage::PathSearch:
      return Indexed(kPathSearchMethods, selection.path_search);
    case RouterStage::LayerAndVia:
      return Indexed(kLayerAndViaMethods, selection.layer_and_via);
    case RouterStage::Repair:
      return Indexed(kRepairMethods, selection.repair);
  }
  return "unknown";
}

// Gives a parameter only where the chosen method uses it, and an empty string otherwise. A
// selection made in topological mode therefore has no details: its methods fail the tests below
// and its single pass is not worth reporting.
std::string StageMethodDetail(const RouterStageSelection& selection, RouterStage stage) {
  switch (stage) {
    case RouterStage::NetDecomposition:
      if (selection.net_decomposition != kNetDecompositionPrimDijkstra) return {};
      // Gamma is written in thousandths, so 250 reads "gamma 250/1000".
      return "gamma " + std::to_string(selection.prim_dijkstra_gamma) + "/1000";
    case RouterStage::Ordering:
      if (selection.routing_passes < 2) return {};
      return std::to_string(selection.routing_passes) + " passes, failures first after the first";
    case RouterStage::PadEscape:
      if (selection.pad_escape != kPadEscapeExpandingRings) return {};
      return std::to_string(selection.access_rings) + " rings";
    case RouterStage::PathSearch:
      if (selection.path_search == kPathSearchTopological) return {};
      return selection.eight_connected ? "eight-connected" : "four-connected";
    case RouterStage::Repair:
      if (selection.repair != kRepairFinerGridRetry) return {};
      return std::to_string(selection.fine_grid_retries) + (selection.fine_grid_retries == 1 ? " rung" : " rungs");
    case RouterStage::InstanceAnalysis:
    case RouterStage::SpaceDecomposition:
    case RouterStage::LayerAndVia:
      return {};
  }
  return {};
}

RouterStageSelection SelectStages(const RoutingConfig& config, const TreeRoutingPolicy& policy,
                                  const StageSelectionInputs& inputs) {
  RouterStageSelection selection;
  selection.instance_analysis = inputs.instance_analysis ? 1 : 0;

  // This branch sets the remaining fields itself and returns, so the tree policy, the requested
  // passes and minimise_vias have no influence here. Zeroing the grid search's numbers keeps
  // settings that play no part out of the record.
  if (inputs.mode == kTopologicalMode) {
    selection.space_decomposition = 1;
    selection.net_decomposition = 0;
    selection.ordering = config.realisation_order == kRealisationFewestViasFirst ? kOrderingFewestViasFirst
                                                                                  : kOrderingLongestCorridorFirst;
    selection.pad_escape = 1;
    selection.path_search = kPathSearchTopological;
    selection.layer_and_via = 2;
    selection.repair = config.obstacle_detour ? 2 : 0;
    selection.eight_connected = false;
    selection.prim_dijkstra_gamma = 0;
    selection.fine_grid_retries = 0;
    selection.access_rings = 0;
    selection.routing_passes = 1;
    return selection;
  }

  selection.space_decomposition = 0;
  selection.prim_dijkstra_gamma = policy.tree_gamma;
  // A gamma of zero selects "minimum-spanning-tree"; any other value selects "prim-dijkstra".
  selection.net_decomposition = policy.tree_gamma != 0 ? kNetDecompositionPrimDijkstra : 0;
  const auto net_order = static_cast<std::int32_t>(policy.net_order);
  // Leading nets outrank net_order: once the list holds a net, the ordering is recorded as
  // explicit whatever order the policy names.
  if (!policy.leading_net_ids.empty()) {
    selection.ordering = kOrderingExplicit;
  } else if (net_order >= 1 && net_order <= 6) {
    selection.ordering = net_order;
  } else {
    // Takes net order 0 and values outside 1 to 6. Copying a 7 straight through would wrongly read
    // as "explicit-order", as the catalogue's numbers from 7 on have meanings of their own.
    selection.ordering = 0;
  }
  selection.pad_escape = kPadEscapeExpandingRings;
  selection.access_rings = config.terminal_access_rings;
  // A run always makes at least its first pass.
  selection.routing_passes = std::max<std::uint64_t>(inputs.routing_passes, 1);
  selection.path_search = config.pattern_routing ? 1 : 0;
  // Both conditions are needed: with an orthogonal angle policy the search is recorded as
  // four-connected even when diagonal_search is on.
  selection.eight_connected = config.diagonal_search && config.angle_policy != AnglePolicy::Orthogonal;
  selection.layer_and_via = inputs.minimise_vias ? 1 : 0;
  selection.fine_grid_retries = config.fine_grid_retries;
  // Derived from the same count as the line above, so "finer-grid-retry" is recorded only with at
  // least one rung to report.
  selection.repair = config.fine_grid_retries != 0 ? kRepairFinerGridRetry : 0;
  return selection;
}

}  // namespace router::routing
