/*
 * Turns the parsed options of a board command into the settings of the combined route.
 * ApplySearchAndStageFlags is the entry: it copies the numbers and choices, then the switches,
 * then the poured nets and layer flags, and the rip-up settings last. The helpers write straight
 * into the caller's settings and leave alone what they do not name, so values set there beforehand
 * survive. Only the layer step can fail, and it ends the copying at that point.
 */
#include "app/combined_flags.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/board_checks.h"
#include "app/product_state.h"
#include "pipeline/board_routing.h"

namespace router::app {
namespace {

// The casts bridge differing integer types and check no range, so a value must already fit its
// target: an attempt_workers of -1 would arrive as the largest 64-bit count. A zero passes through
// as zero, so a grid step left to be chosen automatically is still 0 here.
void CopyValues(const BoardCliOptions& cli, pipeline::CombinedRoutingOptions& c) {
  c.grid_step_nm = cli.grid_step;
  c.maximum_expansions = cli.maximum_expansions;
  c.maximum_access_rings = static_cast<std::int64_t>(cli.access_rings);
  c.routing_passes = static_cast<std::uint64_t>(cli.routing_passes);
  c.attempt_workers = static_cast<std::uint64_t>(cli.attempt_workers);
  c.net_workers = cli.net_workers;
  c.search_margin_nm = static_cast<std::int64_t>(cli.search_box_margin);
  c.angle_policy = cli.angle_policy;
  c.fine_grid_retries = static_cast<std::int64_t>(cli.fine_grid_retries);
  c.fine_grid_retry_expansions = cli.fine_grid_retry_expansions;
  c.topological_crossing_cost_nm = cli.topological_crossing_cost;
  c.retry_multiple = static_cast<std::int64_t>(cli.budget_retry);
  c.topological_iterations = cli.topological_iterations;
  c.net_order = cli.net_order;
  c.prim_dijkstra_gamma = cli.tree_gamma;
  c.seed = cli.seed;
  pipeline::SetViaInPadOptions(c, cli.via_in_pad);
  c.rip_up_target_net = static_cast<std::int32_t>(cli.rip_up_target_net);
  c.blocker_rank = cli.rip_up_blocker_rank;
  c.victim_count = cli.rip_up_victim_count;
  c.queue_depth = cli.rip_up_queue_depth;
  c.queue_branching = cli.rip_up_queue_branching;
  c.queue_capacity = cli.rip_up_queue_capacity;
  c.rip_up_workers = cli.rip_up_workers;
  c.deepening = cli.rip_up_deepening;
  // The routing defaults leave these out unless they are set, so a caller's
  // own value stands until the command line gives one.
  if (cli.via_cost) c.via_cost_nm = *cli.via_cost;
  // The test is whether a value is present, not whether it is nonzero: an explicit history cost of
  // 0 replaces the caller's, an absent one changes nothing.
  if (cli.history_cost) c.history_cost_nm = *cli.history_cost;
  if (cli.escape_via_cost) c.escape_via_cost_nm = *cli.escape_via_cost;
  if (cli.exact_obstacle_shapes) c.exact_obstacle_shapes = *cli.exact_obstacle_shapes;
  if (cli.rip_up_whole_net_limit) c.whole_net_limit = *cli.rip_up_whole_net_limit;
}

void CopySwitches(const BoardCliOptions& cli, pipeline::CombinedRoutingOptions& c) {
  c.pattern_routing = cli.pattern_routing;
  c.minimise_vias = cli.minimise_vias;
  c.allow_vias_on_pads = cli.allow_vias_on_pads;
  c.smd_neck_either_end = cli.smd_neck_either_end;
  c.reserve_last_exits = cli.reserve_last_exits;
  c.join_net_copper = cli.join_net_copper;
  c.join_package_pins = cli.join_package_pins;
  c.cross_surface_pads = cli.cross_surface_pads;
  c.gap_capacity_per_layer = cli.gap_capacity_per_layer;
  c.fewest_vias_first = cli.fewest_vias_first;
  c.spread_layer_change_vias = cli.spread_layer_change_vias;
  c.spread_vias_across_portals = cli.spread_vias_across_portals;
  c.widen_via_hops = cli.widen_via_hops;
  c.fanout_poured = cli.fanout_poured;
  c.fanout_grid_arrays = cli.fanout_bga;
  c.escape_grid_arrays = cli.escape_bga;
  c.dogbone_grid_arrays = cli.bga_dogbone;
  c.fanout_fine_pitch = cli.fanout_fine_pitch;
  c.commit_with_violations = cli.commit_with_violations;
  // The options say "off" where the route's settings say "on".
  c.diagonal_search = !cli.no_diagonal_search;
  c.legality_cache = !cli.no_legality_cache;
  c.final_45_pass = !cli.per_branch_45_cleanup;
  c.shove = !cli.skip_shove;
  c.shove_vias = !cli.shove_fixed_vias;
  // skip_ziva starts out true, so length optimisation stays off until that field is cleared.
  c.optimise_length = !cli.skip_ziva;
}

void CopyRipUp(const BoardCliOptions& cli, pipeline::CombinedRoutingOptions& c) {
  c.rip_up_only = cli.rip_up_only;
  c.rip_up = cli.rip_up;
  c.local_runs = cli.rip_up_local_runs;
  c.cut_runs = cli.rip_up_cut_runs;
  c.clear_terminals = cli.rip_up_clear_terminals;
  c.path_cut = cli.rip_up_path_cut;
  c.joint = cli.rip_up_joint;
  c.history = cli.rip_up_history;
  // Inverted like the switches above: asking for whole-board validation turns the scoped one off.
  c.scoped_validation = !cli.whole_board_validation;
  c.check_scoped_validation = cli.check_scoped_validation;
  // The rip-up stage completes what is left itself; handing the residue on
  // as well would route it twice.
  c.hand_over_residue = cli.hand_over_residue && !cli.rip_up;
}

// Nets listed in the options come first, in their order; nets with filled zones follow unless
// poured_from_zones is off. The search covers the growing list, so a zone net already listed or
// already appended is not added again: GND listed, with zones on GND and VCC, gives GND, VCC.
// Names must match exactly, case included.
std::vector<std::string> PouredNets(const BoardCliOptions& cli, const Board& board) {
  std::vector<std::string> poured = cli.poured_nets;
  if (!cli.poured_from_zones) return poured;
  for (std::string& name : NetsWithFilledZones(board)) {
    if (std::find(poured.begin(), poured.end(), name) == poured.end()) poured.push_back(std::move(name));
  }
  return poured;
}

}  // namespace

// On false, combined already holds the new values, switches and poured nets but not the layers or
// rip-up settings, so it must not be routed with.
bool ApplySearchAndStageFlags(const BoardCliOptions& cli, const Board& board,
                              pipeline::CombinedRoutingOptions& combined, std::ostream& err) {
  CopyValues(cli, combined);
  CopySwitches(cli, combined);
  combined.poured_nets = PouredNets(cli, board);
  // With no layer excluded, combined.layers keeps what the caller put there.
  if (!cli.layers_not_routed.empty()) {
    std::optional<std::vector<std::uint8_t>> layers = RoutableLayerFlags(cli, board, err);
    if (!layers) return false;
    combined.layers = std::move(*layers);
  }
  CopyRipUp(cli, combined);
  return true;
}

}  // namespace router::app
