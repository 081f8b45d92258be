/*
 * Turns an options record and a board into a routing configuration, then runs the grid route with
 * it. BuildNativeRoutingConfig works in layers, each step changing what the earlier ones wrote, so
 * their order decides which value stands. RouteNativeBoard uses that one configuration for the
 * stage record, the capability check and the route, and stops after the check when the board is
 * refused. The helpers for via-in-pad policies and net classes produce values in the form the
 * options hold, so their results have to be in the options before the configuration is built.
 */
#include "pipeline/board_routing.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "core/aggregate_fields.h"
#include "routing/model/package_shape.h"
#include "routing/model/routing_model.h"
#include "rules/rule_config.h"

namespace router::pipeline {
namespace {

// A negative count or cost becomes 0 rather than wrapping to a huge unsigned
// value, so that the checks before routing refuse a budget of 0 instead of
// letting a run search without bound.
std::uint64_t Count(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

// Every member of the options is copied here, or read by the builder below
// (grid step, layers, declarations) or by the route itself (passes, attempt
// workers, net order, tree gamma, via minimisation, the 45-degree pass,
// trace, control): a member added to the options fails this count until it
// has its place.
static_assert(AggregateFieldCount<BoardRoutingOptions>() == 65, "every member of the options has its place below");

// Counts and most costs pass through Count, while lengths and the crossing cost are copied as
// given: a maximum_expansions of -5 arrives as 0, but a clearance of -5 stays -5 for the later
// checks to judge. The stackup and grid step are not touched here.
void CopyOptions(const BoardRoutingOptions& options, routing::RoutingConfig& config) {
  config.trace_width = options.trace_width_nm;
  config.clearance = options.clearance_nm;
  config.hole_clearance = options.hole_clearance_nm;
  config.edge_clearance = options.edge_clearance_nm;
  // 0 or less means the option was not given, so the configuration keeps its own default quantum.
  if (options.output_quantum_nm > 0) config.output_quantum = options.output_quantum_nm;
  config.via_diameter = options.via_diameter_nm;
  config.via_drill = options.via_drill_nm;
  config.maximum_expansions = Count(options.maximum_expansions);
  config.via_cost = Count(options.via_cost_nm);
  config.refusal_history_cost = Count(options.history_cost_nm);
  config.escape_via_cost = Count(options.escape_via_cost_nm);
  config.crossing_cost = options.topological_crossing_cost_nm;
  config.terminal_access_rings = Count(options.maximum_access_rings);
  config.net_workers = Count(options.net_workers);
  config.search_box_margin = options.search_margin_nm;
  config.broad_phase = options.broad_phase;
  config.angle_policy = options.angle_policy;
  config.pattern_routing = options.pattern_routing;
  config.diagonal_search = options.diagonal_search;
  config.fine_grid_retries = Count(options.fine_grid_retries);
  config.fine_grid_retry_expansions = Count(options.fine_grid_retry_expansions);
  config.retry_multiple = Count(options.retry_multiple);
  config.seed = options.seed;
  config.allow_vias_on_pads = options.allow_vias_on_pads;
  config.via_in_pad.mode = options.via_in_pad;
  config.via_in_pad.grid_arrays = options.via_in_pad_grid_arrays;
  config.via_in_pad.exposed_pads = options.via_in_pad_exposed_pads;
  config.via_in_pad.leaded_and_no_lead = options.via_in_pad_leaded_and_no_lead;
  config.via_in_pad.chips = options.via_in_pad_chips;
  config.via_in_pad.fill_drill_min = options.via_fill_drill_min_nm;
  config.via_in_pad.fill_drill_max = options.via_fill_drill_max_nm;
  config.smd_exit.either_end = options.smd_neck_either_end;
  config.zugzwang_reservation = options.reserve_last_exits;
  config.plan_reserved_later_nets = options.plan_reserved_later_nets;
  config.search_ahead_memory_bytes = options.search_ahead_memory_bytes;
  config.search_chain = options.search_chain;
  config.join_net_copper = options.join_net_copper;
  config.join_package_pins = options.join_package_pins;
  config.use_legality_cache = options.legality_cache;
  config.gap_capacity_per_layer = options.gap_capacity_per_layer;
  config.spread_layer_change_vias = options.spread_layer_change_vias;
  config.spread_vias_across_portals = options.spread_vias_across_portals;
  config.widen_via_hops = options.widen_via_hops;
  config.exact_obstacle_shapes = options.exact_obstacle_shapes;
  config.commit_with_violations = options.commit_with_violations;
  config.pad_fanouts = options.pad_fanouts;
  config.net_rules = options.net_rules;
  config.area_rules = options.area_rules;
  config.pair_clearances = options.pair_clearances;
  config.hole_spacings = options.hole_spacings;
  config.keepouts = options.keepouts;
  config.poured_nets = options.poured_nets;
  // The option and the setting have opposite senses: with cross_surface_pads at its default of
  // false, surface pads block the search.
  config.surface_pads_block_search = !options.cross_surface_pads;
  if (options.fewest_vias_first) config.realisation_order = 1;
}

// The mask may differ in length from the stackup. Layers past its end stay enabled and surplus
// flags are ignored: on four layers, {1, 0} disables only the second. An empty mask leaves the
// stackup as it was.
void ApplyLayerMask(const std::vector<std::uint8_t>& layers, routing::RoutingConfig& config) {
  if (layers.empty()) return;
  std::vector<std::string> names = config.stackup.Names();
  std::vector<bool> enabled(names.size(), true);
  for (std::size_t i = 0; i < names.size() && i < layers.size(); ++i) enabled[i] = layers[i] != 0;
  config.stackup = routing::RoutingStackup(std::move(names), std::move(enabled));
}

}  // namespace

// Mirrors the via-in-pad lines of CopyOptions, so a policy put into the options here reaches
// config.via_in_pad with the same seven values. The count check stops the build when the policy
// gains a member; that member then needs a line both here and in CopyOptions.
void SetViaInPadOptions(BoardRoutingOptions& options, const routing::ViaInPadPolicy& policy) {
  static_assert(AggregateFieldCount<routing::ViaInPadPolicy>() == 7, "every member of the policy is copied");
  options.via_in_pad = policy.mode;
  options.via_in_pad_grid_arrays = policy.grid_arrays;
  options.via_in_pad_exposed_pads = policy.exposed_pads;
  options.via_in_pad_leaded_and_no_lead = policy.leaded_and_no_lead;
  options.via_in_pad_chips = policy.chips;
  options.via_fill_drill_min_nm = policy.fill_drill_min;
  options.via_fill_drill_max_nm = policy.fill_drill_max;
}

routing::RoutingConfig BuildNativeRoutingConfig(const Board& board, const BoardRoutingOptions& options) {
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  CopyOptions(options, config);
  if (options.grid_step_nm > 0) {
    config.grid_step = options.grid_step_nm;
  } else {
    // The minimum is capped at the largest signed value before the cast, since a greater unsigned
    // one would turn negative. CopyOptions does not write minimum_grid_step, so this floor is the
    // configuration's own default.
    const std::int64_t floor = static_cast<std::int64_t>(
        std::min<std::uint64_t>(config.minimum_grid_step, std::numeric_limits<std::int64_t>::max()));
    config.grid_step = routing::GridStepFromPackages(board, 500000, floor).step;
  }
  // The mask needs the layer names of the board's stackup, so it has to follow the assignment
  // above. It precedes the registry and the declarations so that both work on the masked stackup.
  ApplyLayerMask(options.layers, config);
  config = rules::ThroughRegistry(config);
  // Declarations receive the configuration with every option already in it, and nothing here
  // writes to it after them. A null pointer means there is no script and skips the step.
  if (options.declarations) config = rules::ApplyToConfig(config, *options.declarations, board);
  return config;
}

// The list reaches only as far as the highest net that gets a rule, and the numbers between hold
// default rules. If only nets 2 and 5 have classes of their own, it has six entries, with 0, 1, 3
// and 4 left at their defaults. It is empty when no net qualifies, so check the size before
// indexing by net number.
std::vector<routing::NetRule> NetRulesFromClasses(const Board& board, const kicad::ProjectRules& project) {
  // The project reader names the default class (the one called "Default",
  // else the first listed); both the grid stage and the board rules take it
  // from there, so they never disagree on which nets keep the run's defaults.
  const std::string default_class = project.default_class.empty() ? "Default" : project.default_class;
  std::vector<routing::NetRule> rules;
  for (const Net& net : board.nets) {
    // Skipping numbers below 1 also keeps the cast to an index below from wrapping a negative
    // number to a huge one. A net without a name has nothing to resolve a class from.
    if (net.number < 1 || net.name.empty()) continue;
    const std::string name = kicad::ResolveNetClass(project, net.name);
    if (name == default_class) continue;
    const auto netclass = std::find_if(project.net_classes.begin(), project.net_classes.end(),
                                       [&](const kicad::NetClass& c) { return c.name == name; });
    if (netclass == project.net_classes.end()) continue;
    const std::size_t index = static_cast<std::size_t>(net.number);
    // Grows only when needed, because nets may come in any number order; shrinking for a lower
    // number would drop rules already written.
    if (rules.size() <= index) rules.resize(index + 1);
    // A size the class leaves unstated is written as 0, which stands for not set. The values go in
    // by position: width, clearance, via diameter, via drill.
    rules[index] = {netclass->track_width.value_or(0), netclass->clearance.value_or(0),
                    netclass->via_diameter.value_or(0), netclass->via_drill.value_or(0)};
  }
  return rules;
}

// Compares each entry with a default rule, so the filler entries between net numbers do not count.
std::uint64_t NetsWithOwnRules(const std::vector<routing::NetRule>& rules) {
  return static_cast<std::uint64_t>(
      std::count_if(rules.begin(), rules.end(), [](const routing::NetRule& r) { return r != routing::NetRule{}; }));
}

const routing::MazeTreeRouteResult* BoardRoutingResult::Selected() const {
  return comparison ? &comparison->Selected() : nullptr;
}

// Only describes the stages and routes nothing. It reads the same net order, gamma, via minimising
// and passes that RouteNativeBoard hands to the router, so a change to how one of them is passed
// must be made in both places for the record to match the run.
routing::RouterStageSelection SelectGridStages(const routing::RoutingConfig& config,
                                               const BoardRoutingOptions& options) {
  routing::TreeRoutingPolicy policy;
  policy.net_order = options.net_order;
  policy.tree_gamma = options.prim_dijkstra_gamma;
  routing::StageSelectionInputs inputs;
  inputs.mode = 0;
  inputs.instance_analysis = true;
  inputs.minimise_vias = options.minimise_vias;
  inputs.routing_passes = options.routing_passes;
  return routing::SelectStages(config, policy, inputs);
}

BoardRoutingResult RouteNativeBoard(const Board& board, const BoardRoutingOptions& options) {
  BoardRoutingResult result;
  result.config = BuildNativeRoutingConfig(board, options);

  // Recorded before the capability check, so a refused result still carries its configuration and
  // stages.
  result.stages = SelectGridStages(result.config, options);

  result.capabilities = routing::EvaluateRoutingCapabilities(board, result.config);
  // On refusal `comparison` stays empty, which is what makes Routed() false and Selected() null.
  // The codes repeat those in the report, one per issue and with duplicates kept.
  if (!result.capabilities.Allowed()) {
    for (const routing::RoutingIssue& issue : result.capabilities.issues) result.blocking_codes.push_back(issue.code);
    return result;
  }
  // Stands in when the caller gives no trace. It is a named local because the router takes a
  // context rather than a pointer, and it has to outlive the call below.
  const routing::RoutingTraceContext silent;
  // The options marked "route only" are passed here directly since the configuration does not hold
  // them. The control pointer is passed on as it is, null by default.
  result.comparison = routing::CompareTree45Cleanup(
      board, result.config, options.trace != nullptr ? *options.trace : silent, options.control,
      options.routing_passes, options.net_order, options.prim_dijkstra_gamma, options.final_45_pass,
      options.minimise_vias, options.attempt_workers);
  return result;
}

}  // namespace router::pipeline
