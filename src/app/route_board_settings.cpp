/*
 * Turns parsed command line options into product settings in a fixed order: the four board-owned
 * sizes first, then the plain copies, then poured nets and routed layers. The sizes are the one
 * group that may keep an earlier value because of the board's rules, so the bulk copy leaves them
 * alone. Lengths arrive as whole nanometres and become millimetres only for settings whose names
 * end in mm. Net and layer names are checked last, so a wrong one returns false after the earlier
 * settings have already been written.
 */
#include "app/route_board_settings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/board_checks.h"

namespace router::app {

namespace {

// The cast comes before the division so that fractions survive: 250000 gives 0.25, where integer
// division would give 0.
double Millimetres(std::int64_t nanometres) { return static_cast<double>(nanometres) / 1000000.0; }

// An exact, case-sensitive match, so the names passed in below must be spelled just as they stand
// in taken_settings; a name not found there counts as not taken from the board.
bool Applied(const BoardRulesOrigin& origin, std::string_view name) {
  return std::find(origin.taken_settings.begin(), origin.taken_settings.end(), name) != origin.taken_settings.end();
}

}  // namespace

void ApplyBoardOwnedSizes(const BoardCliOptions& options, ProductState& state) {
  const BoardRulesOrigin& origin = state.BoardRules();
  // Both conditions are needed: with board rules turned off, or with no project behind them, each
  // size comes from its option even when nothing was typed.
  const bool board_rules = options.use_board_rules && origin.project.has_value();
  ProductSettings& s = state.Settings();
  const auto size = [&](bool typed, std::int64_t nanometres, double& setting, std::string_view name) {
    // Leaves the setting as it is, so it must already hold the board's value by now. If the board
    // stated a clearance, an untyped option keeps it, while a typed one replaces it even when it
    // equals the default.
    if (board_rules && Applied(origin, name) && !typed) return;
    setting = Millimetres(nanometres);
  };
  size(options.trace_width_given, options.trace_width, s.trace_width_mm, "trace_width");
  size(options.clearance_given, options.clearance, s.clearance_mm, "clearance");
  size(options.via_diameter_given, options.via_diameter, s.via_diameter_mm, "via_diameter");
  size(options.via_drill_given, options.via_drill, s.via_drill_mm, "via_drill");
}

void CopyRouteBoardOptions(const BoardCliOptions& o, ProductSettings& s) {
  s.grid_step_mm = Millimetres(o.grid_step);
  s.maximum_expansions = o.maximum_expansions;
  s.maximum_access_rings = static_cast<std::int32_t>(o.access_rings);
  s.routing_passes = o.routing_passes;
  s.attempt_workers = o.attempt_workers;
  s.net_workers = o.net_workers;
  s.search_box_margin_nm = static_cast<std::int64_t>(o.search_box_margin);
  s.hand_over_residue = o.hand_over_residue;
  s.topological_iterations = o.topological_iterations;
  // Options phrased as a refusal are negated on the way in, here and on several lines below;
  // without the negation the stage would run exactly when the command asks to skip it.
  s.shove = !o.skip_shove;
  s.rip_up = o.rip_up;
  s.fanout_poured = o.fanout_poured;
  s.fanout_bga = o.fanout_bga;
  s.escape_bga = o.escape_bga;
  s.bga_dogbone = o.bga_dogbone;
  s.fanout_fine_pitch = o.fanout_fine_pitch;
  // The via-in-pad mode, its families and the fill drill range travel as one.
  s.via_in_pad = o.via_in_pad;
  s.hole_clearance_nm = o.hole_clearance;
  s.edge_clearance_nm = o.edge_clearance;
  // An unset optional becomes 0, so from here on an option left out and one given as 0 look the
  // same.
  s.escape_via_cost_nm = o.escape_via_cost.value_or(0);
  s.history_cost_nm = o.history_cost.value_or(0);
  s.join_net_copper = o.join_net_copper;
  s.join_package_pins = o.join_package_pins;
  s.legality_cache = !o.no_legality_cache;
  s.fine_grid_retry_expansions = o.fine_grid_retry_expansions;
  s.topological_crossing_cost_nm = o.topological_crossing_cost;
  s.cross_surface_pads = o.cross_surface_pads;
  s.gap_capacity_per_layer = o.gap_capacity_per_layer;
  s.fewest_vias_first = o.fewest_vias_first;
  s.spread_layer_change_vias = o.spread_layer_change_vias;
  s.spread_vias_across_portals = o.spread_vias_across_portals;
  s.widen_via_hops = o.widen_via_hops;
  s.shove_moves_vias = !o.shove_fixed_vias;
  s.length_report = !o.skip_ziva;
  s.whole_board_validation = o.whole_board_validation;
  s.check_scoped_validation = o.check_scoped_validation;
  s.rip_up_local_runs = o.rip_up_local_runs;
  s.rip_up_whole_net_limit = static_cast<std::int64_t>(o.rip_up_whole_net_limit.value_or(0));
  s.rip_up_cut_runs = o.rip_up_cut_runs;
  s.rip_up_clear_terminals = o.rip_up_clear_terminals;
  s.rip_up_path_cut = o.rip_up_path_cut;
  s.rip_up_joint = o.rip_up_joint;
  s.rip_up_blocker_rank = static_cast<std::int64_t>(o.rip_up_blocker_rank);
  s.rip_up_victim_count = static_cast<std::int64_t>(o.rip_up_victim_count);
  s.rip_up_queue_depth = static_cast<std::int64_t>(o.rip_up_queue_depth);
  s.rip_up_queue_branching = static_cast<std::int64_t>(o.rip_up_queue_branching);
  s.rip_up_queue_capacity = static_cast<std::int64_t>(o.rip_up_queue_capacity);
  s.rip_up_workers = static_cast<std::int64_t>(o.rip_up_workers);
  s.rip_up_deepening = static_cast<std::int64_t>(o.rip_up_deepening);
  s.rip_up_history = o.rip_up_history;
  s.finish_tidy = o.tidy;
  s.finish_merge = o.merge;
  s.finish_wrap = o.wrap;
  s.finish_segments = o.write_arcs_as_segments;
  s.finish_chord_error_nm = o.chord_error;
  s.finish_fit_tolerance_nm = o.fit_tolerance;
  s.net_order = o.net_order;
  s.prim_dijkstra_gamma = o.tree_gamma;
  s.seed = o.seed;
  s.angle_policy = o.angle_policy;
  s.pattern_routing = o.pattern_routing;
  s.diagonal_search = !o.no_diagonal_search;
  s.fine_grid_retries = static_cast<std::int32_t>(o.fine_grid_retries);
  s.final_45_pass = !o.per_branch_45_cleanup;
  s.minimise_vias = o.minimise_vias;
  s.reserve_last_exits = o.reserve_last_exits;
  // Unlike the costs above, an absent value leaves the existing setting in place instead of
  // writing 0; exact_obstacle_shapes below works the same way.
  if (o.via_cost) s.via_cost_mm = Millimetres(*o.via_cost);
  s.allow_vias_on_pads = o.allow_vias_on_pads;
  s.smd_neck_either_end = o.smd_neck_either_end;
  s.ignore_net_classes = o.ignore_net_classes;
  s.ignore_custom_rules = o.ignore_custom_rules;
  if (o.exact_obstacle_shapes) s.exact_obstacle_shapes = *o.exact_obstacle_shapes;
  s.commit_with_violations = o.commit_with_violations;
  s.budget_retry = static_cast<std::int64_t>(o.budget_retry);
  s.fabrication_preset = o.fabrication_preset;
  s.curves = o.curves;
  s.finish_style = o.finish_style == "off" ? std::string() : o.finish_style;
  s.finish_taut = o.taut;
  s.finish_features = o.features;
}

bool ApplyRouteBoardSettings(const BoardCliOptions& options, ProductState& state, std::ostream& err) {
  ApplyBoardOwnedSizes(options, state);
  ProductSettings& s = state.Settings();
  CopyRouteBoardOptions(options, s);

  const Board& board = state.BoardData();
  // One flag per net, at the same index as in board.nets. The resize keeps flags already present
  // and adds zeros only for new entries, so earlier flags survive unless the next line clears
  // them.
  s.poured_nets.resize(board.nets.size(), 0);
  if (!options.poured_from_zones) std::fill(s.poured_nets.begin(), s.poured_nets.end(), 0);
  for (const std::string& name : options.poured_nets) {
    bool found = false;
    for (std::size_t index = 0; index < board.nets.size(); ++index) {
      // The loop does not stop at a match, so nets that share a name are all flagged.
      if (board.nets[index].name != name) continue;
      s.poured_nets[index] = 1;
      found = true;
    }
    if (!found) {
      err << "error: CLI_UNKNOWN_POURED_NET: the board carries no net named " << name << '\n';
      return false;
    }
  }

  // With no layer excluded, route_layers keeps whatever it held before; it is not reset here.
  if (options.layers_not_routed.empty()) return true;
  std::optional<std::vector<std::uint8_t>> layers = RoutableLayerFlags(options, board, err);
  if (!layers) return false;
  s.route_layers = std::move(*layers);
  return true;
}

}  // namespace router::app
