#include "cluster/window/cluster_arguments.h"

#include <algorithm>
#include <cmath>

#include "routing/model/routing_model.h"
#include "routing/model/tree_policy.h"

namespace router::app {
namespace {

class Options {
 public:
  void Switch(const char* name) { list_.emplace_back(name); }
  void Value(const char* name, std::string value) {
    list_.emplace_back(name);
    list_.push_back(std::move(value));
  }
  void Number(const char* name, std::int64_t value) { Value(name, std::to_string(value)); }
  void Unsigned(const char* name, std::uint64_t value) { Value(name, std::to_string(value)); }
  void Pair(bool on, const char* when_on, const char* when_off) { Switch(on ? when_on : when_off); }
  void Millimetres(const char* name, double millimetres) { Number(name, std::llround(millimetres * 1000000.0)); }

  std::vector<std::string> Take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
};

// A signed 64-bit setting cut to its low 32 bits, read as signed, then
// clamped.
std::int64_t Clamped32(std::int64_t value, std::int64_t low, std::int64_t high) {
  const auto cut = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
  return std::clamp<std::int64_t>(cut, low, high);
}

}  // namespace

std::vector<std::string> ClusterArgumentsFor(const ProductSettings& settings,
                                             const std::vector<std::string>& poured_nets,
                                             const std::vector<std::string>& excluded_layers) {
  const ProductSettings& s = settings;
  Options o;
  o.Millimetres("--grid-step", s.grid_step_mm);
  o.Millimetres("--trace-width", s.trace_width_mm);
  o.Millimetres("--clearance", s.clearance_mm);
  o.Millimetres("--via-diameter", s.via_diameter_mm);
  o.Millimetres("--via-drill", s.via_drill_mm);
  o.Number("--passes", std::clamp<std::int32_t>(s.routing_passes, 1, 32));
  o.Number("--max-expansions", s.maximum_expansions);
  o.Number("--access-rings", s.maximum_access_rings);
  o.Number("--fine-grid-retries", s.fine_grid_retries);
  // The option parser takes "any", not the policy's own name.
  o.Value("--angle-policy", s.angle_policy == routing::AnglePolicy::AnyAngle
                                ? std::string("any")
                                : std::string(routing::AnglePolicyName(s.angle_policy)));
  o.Value("--net-order", std::string(routing::TreeNetOrderName(s.net_order)));

  if (s.seed != 0) o.Unsigned("--seed", s.seed);
  o.Pair(s.diagonal_search, "--diagonal-search", "--no-diagonal-search");
  o.Pair(s.pattern_routing, "--pattern-routing", "--no-pattern-routing");
  o.Pair(s.minimise_vias, "--minimise-vias", "--no-minimise-vias");
  o.Pair(s.reserve_last_exits, "--reserve-last-exits", "--no-reserve-last-exits");
  o.Pair(s.allow_vias_on_pads, "--allow-vias-on-pads", "--no-vias-on-pads");
  o.Pair(s.smd_neck_either_end, "--smd-neck-either-end", "--smd-neck-outward-only");
  o.Pair(s.final_45_pass, "--final-45-pass", "--per-branch-45-cleanup");
  o.Pair(s.hand_over_residue, "--hand-over-residue", "--no-hand-over-residue");
  o.Pair(s.shove, "--shove", "--skip-shove");
  o.Unsigned("--topological-iterations", std::clamp<std::uint64_t>(s.topological_iterations, 1, 64));
  o.Value("--obstacle-model", s.exact_obstacle_shapes ? "exact" : "box");
  o.Unsigned("--tree-gamma", s.prim_dijkstra_gamma);
  if (s.ignore_net_classes) o.Switch("--ignore-net-classes");
  if (s.ignore_custom_rules) o.Switch("--ignore-custom-rules");
  if (s.commit_with_violations) o.Switch("--commit-with-violations");
  o.Value("--style", "off");
  o.Switch("--no-poured-from-zones");
  o.Pair(s.fanout_poured, "--fanout-poured", "--no-fanout-poured");
  if (s.bga_dogbone) {
    o.Switch("--bga-dogbone");
  } else if (s.escape_bga) {
    o.Switch("--escape-bga");
  } else if (s.fanout_bga) {
    o.Switch("--fanout-bga");
  }
  o.Pair(s.fanout_fine_pitch, "--fanout-fine-pitch", "--no-fanout-fine-pitch");
  if (s.hole_clearance_nm > 0) o.Number("--hole-clearance", s.hole_clearance_nm);
  if (s.edge_clearance_nm > 0) o.Number("--edge-clearance", s.edge_clearance_nm);
  if (s.escape_via_cost_nm > 0) o.Number("--escape-via-cost", s.escape_via_cost_nm);
  if (s.history_cost_nm > 0) o.Number("--history-cost", s.history_cost_nm);
  o.Pair(s.join_net_copper, "--join-net-copper", "--no-join-net-copper");
  o.Pair(s.join_package_pins, "--join-package-pins", "--no-join-package-pins");
  o.Pair(s.legality_cache, "--legality-cache", "--no-legality-cache");
  o.Number("--fine-grid-retry-expansions", s.fine_grid_retry_expansions);
  o.Number("--topological-crossing-cost", s.topological_crossing_cost_nm);
  o.Pair(s.cross_surface_pads, "--cross-surface-pads", "--no-cross-surface-pads");
  o.Pair(s.gap_capacity_per_layer, "--gap-capacity-per-layer", "--no-gap-capacity-per-layer");
  o.Pair(s.fewest_vias_first, "--fewest-vias-first", "--no-fewest-vias-first");
  if (s.spread_vias_across_portals) {
    o.Switch("--spread-layer-change-vias-across-portals");
  } else {
    o.Pair(s.spread_layer_change_vias, "--spread-layer-change-vias", "--no-spread-layer-change-vias");
  }
  o.Pair(s.widen_via_hops, "--widen-via-hops", "--no-widen-via-hops");
  o.Pair(s.shove_moves_vias, "--shove-moves-vias", "--shove-fixed-vias");
  o.Pair(s.length_report, "--ziva", "--skip-ziva");
  o.Pair(s.whole_board_validation, "--whole-board-validation", "--changed-nets-validation");
  o.Pair(s.check_scoped_validation, "--check-scoped-validation", "--no-check-scoped-validation");
  if (s.search_box_margin_nm > 0) o.Number("--search-box-margin", s.search_box_margin_nm);
  o.Number("--budget-retry", s.budget_retry);
  if (s.via_in_pad.mode == 1) o.Value("--via-in-pad", "filled-capped");
  o.Millimetres("--via-cost", s.via_cost_mm);
  for (const std::string& net : poured_nets) o.Value("--poured", net);
  for (const std::string& layer : excluded_layers) o.Value("--no-route-layer", layer);
  if (s.cluster.bga_escape) {
    o.Value("--via-in-pad", "filled-capped");
    o.Switch("--escape-bga");
  }
  if (s.cluster.rip_up) {
    o.Switch("--rip-up-completion");
    o.Number("--rip-up-queue-depth", std::clamp<std::int32_t>(s.cluster.rip_up_depth, 1, 8));
    o.Number("--rip-up-queue-branching", std::clamp<std::int32_t>(s.cluster.rip_up_branching, 1, 8));
    o.Number("--rip-up-queue-capacity", std::clamp<std::int32_t>(s.cluster.rip_up_capacity, 1, 32));
    o.Number("--rip-up-blocker-rank", Clamped32(s.rip_up_blocker_rank, 1, 1024));
    o.Number("--rip-up-victim-count", Clamped32(s.rip_up_victim_count, 1, 1024));
    o.Number("--rip-up-workers", Clamped32(s.rip_up_workers, 0, 64));
    if (s.rip_up_deepening > 0) o.Number("--rip-up-deepening", Clamped32(s.rip_up_deepening, 1, 8));
    o.Pair(s.rip_up_history, "--rip-up-history", "--no-rip-up-history");
    o.Pair(s.rip_up_local_runs, "--rip-up-local-runs", "--rip-up-whole-net");
    if (s.rip_up_whole_net_limit > 0) {
      o.Number("--rip-up-whole-net-limit", Clamped32(s.rip_up_whole_net_limit, 1, 1000000));
    }
    o.Pair(s.rip_up_cut_runs, "--rip-up-cut-runs", "--no-rip-up-cut-runs");
    o.Pair(s.rip_up_clear_terminals, "--rip-up-clear-terminals", "--no-rip-up-clear-terminals");
    o.Pair(s.rip_up_path_cut, "--rip-up-path-cut", "--no-rip-up-path-cut");
    o.Pair(s.rip_up_joint, "--rip-up-joint", "--no-rip-up-joint");
  }
  return o.Take();
}

std::int32_t ContinuationsFor(const ClusterSettings& cluster, std::int32_t agent_count) {
  if (cluster.continuations > 0) return cluster.continuations;
  const std::int64_t keep = std::max<std::int32_t>(cluster.keep, 1);
  const std::int64_t agents = std::max<std::int32_t>(agent_count, 1);
  return static_cast<std::int32_t>(std::max<std::int64_t>((agents + keep - 1) / keep, 1));
}

}  // namespace router::app
