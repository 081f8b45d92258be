#pragma once

// Every setting of one routing stage: the grid and search budget, the default
// trace, clearance and via sizes, the via costs, the angle policy, the
// stackup, the per-net rules, the net-pair clearances, the hole spacings, the
// area rules and the extra keep-out areas, plus a few execution settings.
// A plain value: stages take it by const reference and copy it for a variant.
// Lengths and costs are nanometres (a cost is an equivalent length of path).
//
// A member added here goes into the configuration fingerprint of
// pipeline/rip_up_texts.cpp when it can change a route; a static check there
// and in its test counts the members.
//
// The pointers are borrowed: the configuration never creates or frees
// what they point to, and whoever fills them keeps the objects alive while
// any copy of the configuration is in use.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "routing/model/smd_exit_rule.h"

namespace router::compute {
class BroadPhaseBackend;
}  // namespace router::compute

namespace router::routing {

// Shared run objects a RoutingConfig only points to; the grid router
// completes them.
class LegalityCache;
class RefusalHistory;
class SearchMemo;
struct SearchChainLog;

// Vias inside pads, filled and capped by the fab, for the families it names.
struct ViaInPadPolicy {
  std::int32_t mode = 0;  // 0 none ("none"), 1 filled and capped ("filled_capped")
  bool grid_arrays = true;
  bool exposed_pads = true;
  bool leaded_and_no_lead = false;
  bool chips = false;
  std::int64_t fill_drill_min = 0;  // smallest drill the fab fills
  std::int64_t fill_drill_max = 0;  // largest drill the fab fills

  friend bool operator==(const ViaInPadPolicy&, const ViaInPadPolicy&) = default;
};

// A net's own class values; 0 is "not set" and the configuration's default applies.
struct NetRule {
  std::int64_t width = 0;
  std::int64_t clearance = 0;
  std::int64_t via_diameter = 0;
  std::int64_t via_drill = 0;

  friend bool operator==(const NetRule&, const NetRule&) = default;
};

// Copper of a net in `first` keeps `clearance` from copper of a net in
// `second`, either way round. Both lists are kept sorted ascending.
struct NetPairClearance {
  std::string name;
  std::vector<std::int32_t> first;
  std::vector<std::int32_t> second;
  std::int64_t clearance = 0;

  friend bool operator==(const NetPairClearance&, const NetPairClearance&) = default;
};

struct HoleSpacing {
  bool vias_only = false;       // holds between via holes only
  bool different_nets = false;  // holds across nets only
  std::int64_t minimum = 0;     // edge to edge

  friend bool operator==(const HoleSpacing&, const HoleSpacing&) = default;
};

// Rules that hold inside a polygon; an absent value leaves that aspect free.
struct AreaRule {
  std::string name;
  std::vector<Point> polygon;
  std::optional<std::int64_t> clearance;
  std::optional<std::int64_t> track_width_min;
  std::optional<std::int64_t> via_diameter_max;

  friend bool operator==(const AreaRule&, const AreaRule&) = default;
};

// A pad already fanned out and where its fanout via sits.
struct PadFanout {
  std::uint64_t footprint = 0;  // index in the board's footprint list
  std::uint64_t pad = 0;        // index in that footprint's pad list
  Point via;

  friend bool operator==(const PadFanout&, const PadFanout&) = default;
};

struct RoutingConfig {
  std::int64_t grid_step = 500000;
  std::int64_t search_box_margin = 0;  // 0 searches unbounded
  std::int64_t output_quantum = 1;
  std::int64_t trace_width = 250000;
  std::int64_t clearance = 250000;
  std::int64_t hole_clearance = 0;
  std::int64_t edge_clearance = 0;
  SmdExitRule smd_exit;
  std::int64_t via_diameter = 800000;
  std::int64_t via_drill = 400000;
  std::uint64_t via_cost = 10000000;
  std::uint64_t escape_via_cost = 0;  // 0: via_cost everywhere
  std::uint64_t escape_via_margin = 1000000;
  bool allow_vias_on_pads = false;
  ViaInPadPolicy via_in_pad;
  std::uint64_t maximum_expansions = 250000;
  bool commit_with_violations = false;
  std::uint64_t retry_multiple = 1;
  bool surface_pads_block_search = true;
  bool gap_capacity_per_layer = false;
  std::int64_t crossing_cost = 50000000;  // 0 is off
  bool spread_layer_change_vias = false;
  bool spread_vias_across_portals = false;
  bool widen_via_hops = false;
  std::uint64_t terminal_access_rings = 4;
  AnglePolicy angle_policy = AnglePolicy::Orthogonal;
  std::vector<std::string> poured_nets;
  bool zugzwang_reservation = false;
  std::uint64_t net_workers = 0;  // threads for parallel nets, capped by the helper budget; 0 routes one net at a time
  bool join_net_copper = false;
  std::vector<PadFanout> pad_fanouts;
  bool join_package_pins = false;
  std::uint64_t maximum_events = 10000;
  bool pattern_routing = false;
  bool diagonal_search = true;
  std::uint64_t fine_grid_retries = 2;
  std::uint64_t fine_grid_retry_expansions = 0;  // 0: the search's own budget
  std::uint64_t minimum_grid_step = 25000;
  bool obstacle_detour = true;
  std::int32_t realisation_order = 0;  // 0 longest corridor first, 1 fewest vias first
  bool exact_obstacle_shapes = true;
  std::uint64_t seed = 0;
  RoutingStackup stackup;
  std::vector<NetRule> net_rules;  // indexed by net number
  std::vector<NetPairClearance> pair_clearances;
  std::vector<HoleSpacing> hole_spacings;
  std::vector<AreaRule> area_rules;
  std::vector<Keepout> keepouts;
  bool use_legality_cache = true;
  compute::BroadPhaseBackend* broad_phase = nullptr;
  LegalityCache* legality_cache = nullptr;
  std::uint64_t refusal_history_cost = 0;  // per refused search; 0 is off
  RefusalHistory* refusal_history = nullptr;
  // When set, a whole-board run on one net worker logs its searches and
  // copper changes here, for benchmarks that ask what searching ahead could
  // gain; the routes are the same.
  SearchChainLog* search_chain = nullptr;
  // When set, tree runs answer two-terminal searches on their working board
  // from the answers remembered there, and remember theirs; the routes are
  // the same. Every run given it must share this configuration but for the
  // legality cache and the net workers.
  SearchMemo* search_memo = nullptr;
  // 0 none; all ones automatic (helper budget less one, at most 7); else that
  // many, capped by the helper budget.
  std::uint64_t prefill_threads = 0;
  // When set, a whole-board run searching ahead with reserved exits plans
  // every later net its plan reaches, each once, with the discs its turn
  // would reserve on the board as it stands; unset, only the next net,
  // afresh at every turn. The routes are the same. It pays where most
  // searches fail and lay nothing, as on a finished board searched again;
  // where they succeed, their copper overtakes what was planned, and a net
  // laid before a later one's turn changes its discs.
  bool plan_reserved_later_nets = false;
  // What the searches run ahead may hold in all; 0 is the search-ahead's
  // own budget. More lets more helpers search at once: it pays where they
  // cannot keep up, as on a finished board searched again, and costs where
  // the routing thread races searches they begin moments before its own.
  std::uint64_t search_ahead_memory_bytes = 0;

  // A copy with the net's class width and via sizes, each where set. The
  // class clearance is applied by ClearanceBetween, not here.
  [[nodiscard]] RoutingConfig ForNet(std::int32_t net) const;
  // The net's rule, or a shared all-zero rule for a number off the table.
  [[nodiscard]] const NetRule& RuleFor(std::int32_t net) const;
  // The largest clearance of the pair rules naming a and b on opposite sides;
  // 0 for one net or no matching rule.
  [[nodiscard]] std::int64_t PairClearance(std::int32_t a, std::int32_t b) const;
  // LargestApplyingClearance of the two class clearances, the pair
  // clearance and `area_clearance`, the largest clearance of the area rules
  // reaching the pair's copper (0 where none does).
  [[nodiscard]] std::int64_t ClearanceBetween(std::int32_t a, std::int32_t b, std::int64_t area_clearance = 0) const;
};

// How the clearances that hold between two pieces of copper combine: each
// net's class clearance, a pair rule naming both and the area rules reaching
// either all apply at once, so the largest of them is kept. The validator's
// pair clearance and the routing geometry's extra clearance both answer
// through this, so the router never lays what the validator refuses.
[[nodiscard]] constexpr std::int64_t LargestApplyingClearance(std::int64_t class_a, std::int64_t class_b,
                                                              std::int64_t pair, std::int64_t area) {
  return std::max({class_a, class_b, pair, area});
}

// The values a router divides by or searches with are usable: grid step,
// trace width, via diameter and drill above 0, clearance not negative, the
// via no smaller than its drill, and via cost, expansion budget, event limit
// and the finest retry grid step not 0. Routers refuse a configuration that
// fails it with "ROUTING_CONFIG_INVALID" before any search.
[[nodiscard]] bool RoutingConfigValuesValid(const RoutingConfig& config);

// The first value that fails RoutingConfigValuesValid, named with its value
// ("grid step 0 nm is not above 0"), so a refusal says what to mend; empty
// when every value holds.
[[nodiscard]] std::string RoutingConfigInvalidValue(const RoutingConfig& config);

}  // namespace router::routing
