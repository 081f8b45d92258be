#include "app/settings/routing_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/thread_placement.h"
#include "pipeline/board_routing.h"
#include "routing/model/routing_model.h"
#include "routing/model/tree_policy.h"

namespace router::app {
namespace {

using Options = pipeline::CombinedRoutingOptions;

constexpr std::uint64_t kInt32Max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kLength = kLongestSettingNanometres;

template <typename T>
std::uint64_t Whole(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? 1 : 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_signed_v<T>) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  } else {
    return static_cast<std::uint64_t>(value);
  }
}

template <typename T>
T Member(std::uint64_t value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value != 0;
  } else {
    return static_cast<T>(value);
  }
}

// The member of a row: `s.member` as a whole number, and set from one.
#define QUORVEL_MEMBER(member)                                                                     \
  .get = [](const ProductSettings& s) { return Whole(s.member); },                                 \
  .set = [](ProductSettings& s, std::uint64_t v) { s.member = Member<decltype(s.member)>(v); }

// A millimetre member, carried in nanometres.
#define QUORVEL_MILLIMETRES(member)                                                                  \
  .get = [](const ProductSettings& s) { return Whole(SettingNanometres(s.member)); },                \
  .set = [](ProductSettings& s, std::uint64_t v) { s.member = SettingMillimetres(static_cast<std::int64_t>(v)); }

// The row's own value (held to its bounds) into one field of the options.
#define QUORVEL_INTO(key, field)                                                                   \
  .into = [](const ProductSettings& s, Options& o) {                                               \
    const RoutingSetting& row = *RoutingSettingByKey(key);                                         \
    o.field = static_cast<decltype(o.field)>(WithinBounds(row, row.get(s)));                        \
  },                                                                                               \
  .landed = [](const Options& o) { return Whole(o.field); }

#define QUORVEL_INTO_NOT(key, field)                                                               \
  .into = [](const ProductSettings& s, Options& o) { o.field = RoutingSettingByKey(key)->get(s) == 0; }, \
  .landed = [](const Options& o) { return Whole(!o.field); }

// Present only above 0: 0 leaves the caller's value (the route's own default).
#define QUORVEL_INTO_ABOVE_ZERO(key, field)                                                        \
  .into = [](const ProductSettings& s, Options& o) {                                               \
    const RoutingSetting& row = *RoutingSettingByKey(key);                                         \
    const std::uint64_t v = WithinBounds(row, row.get(s));                                         \
    if (v > 0) o.field = static_cast<decltype(o.field)>(v);                                        \
  },                                                                                               \
  .landed = [](const Options& o) { return Whole(o.field); }

constexpr std::array<std::string_view, 3> kAngleWords = {"orthogonal", "octilinear", "any"};
constexpr std::array<std::string_view, 7> kNetOrderWords = {
    "ascending-id",       "descending-id",  "most-terminals-first", "fewest-terminals-first",
    "bounding-box-rules", "shortest-first", "seeded-shuffle"};
constexpr std::array<std::string_view, 2> kObstacleWords = {"box", "exact"};
constexpr std::array<std::string_view, 2> kViaInPadWords = {"none", "filled-capped"};
constexpr std::array<std::string_view, 2> kOutputWords = {"arcs", "segments"};
constexpr std::array<std::string_view, 3> kCurveModeWords = {"off", "prefer", "require"};
constexpr std::array<std::string_view, 2> kCurveStrategyWords = {"fillet", "tangent"};

std::optional<std::uint64_t> AngleFromName(std::string_view name) {
  const std::optional<routing::AnglePolicy> policy = routing::AnglePolicyFromName(name);
  if (!policy) return std::nullopt;
  return static_cast<std::uint64_t>(*policy);
}

std::optional<std::uint64_t> NetOrderFromName(std::string_view name) {
  const std::optional<routing::TreeNetOrder> order = routing::TreeNetOrderFromName(name);
  if (!order) return std::nullopt;
  return static_cast<std::uint64_t>(*order);
}

// The refusal texts of a nanometre value, the reader's own.
#define QUORVEL_LENGTH_TEXTS(flag) .bad_code = "CLI_BAD_DIMENSION"

#define QUORVEL_SELECTOR_TEXTS(flag, most)                                                     \
  .missing = flag " requires a positive whole number", .bad_code = "CLI_BAD_RIP_UP_SELECTOR", \
  .bad = flag " requires a value from 1 to " #most

// Each row names only what it has: a member left out is empty (no off
// switch, no words), so the warning about unnamed members says nothing here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// clang-format off
const std::vector<RoutingSetting>& Rows() {
  static const std::vector<RoutingSetting> rows = {
      // Board dimensions: the board's project states them first; the board's
      // lengths are settled against it before they reach a route.
      {.key = "trace_width_mm", .flag = "--trace-width", .form = SettingForm::Nanometres, .lowest = 1,
       .highest = kLength, .meaning = "track width when the board's project states none",
       QUORVEL_LENGTH_TEXTS("--trace-width"), QUORVEL_MILLIMETRES(trace_width_mm)},
      {.key = "clearance_mm", .flag = "--clearance", .form = SettingForm::Nanometres, .highest = kLength,
       .meaning = "clearance when the board's project states none", QUORVEL_LENGTH_TEXTS("--clearance"),
       QUORVEL_MILLIMETRES(clearance_mm)},
      {.key = "via_diameter_mm", .flag = "--via-diameter", .form = SettingForm::Nanometres, .lowest = 1,
       .highest = kLength, .meaning = "via copper diameter when the board's project states none",
       QUORVEL_LENGTH_TEXTS("--via-diameter"), QUORVEL_MILLIMETRES(via_diameter_mm)},
      {.key = "via_drill_mm", .flag = "--via-drill", .form = SettingForm::Nanometres, .lowest = 1,
       .highest = kLength, .meaning = "via drill when the board's project states none",
       QUORVEL_LENGTH_TEXTS("--via-drill"), QUORVEL_MILLIMETRES(via_drill_mm)},

      // The grid router.
      {.key = "grid_step_mm", .flag = "--grid-step", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "chosen from the board's packages (the flag also takes auto)", .meaning = "search grid spacing",
       QUORVEL_LENGTH_TEXTS("--grid-step"),
       .bad = "--grid-step requires a whole number of nanometres, or 0 or auto to choose it from the board's packages",
       QUORVEL_MILLIMETRES(grid_step_mm),
       QUORVEL_INTO("grid_step_mm", grid_step_nm)},
      {.key = "via_cost_mm", .flag = "--via-cost", .form = SettingForm::Unsigned, .lowest = 1, .highest = kLength,
       .meaning = "cost of a layer change in length of track", .bad_code = "CLI_BAD_VIA_COST",
       .bad = "--via-cost requires a price in nanometres of track",
       QUORVEL_MILLIMETRES(via_cost_mm),
       // Taken as it stands: a configuration's price of 0 or less is the
       // route's to refuse, as it always was.
       .into = [](const ProductSettings& s, Options& o) { o.via_cost_nm = SettingNanometres(s.via_cost_mm); },
       .landed = [](const Options& o) { return Whole(o.via_cost_nm); }},
      {.key = "maximum_expansions", .flag = "--max-expansions", .form = SettingForm::Count, .lowest = 1,
       .highest = kInt32Max, .meaning = "search budget of one connection",
       .missing = "--max-expansions requires a count", .bad_code = "CLI_BAD_EXPANSIONS",
       .bad = "--max-expansions requires a count from 1 to 2147483647", QUORVEL_MEMBER(maximum_expansions),
       QUORVEL_INTO("maximum_expansions", maximum_expansions)},
      {.key = "maximum_access_rings", .flag = "--access-rings", .form = SettingForm::Unsigned, .highest = 32,
       .meaning = "how far a pad looks for an escape", .missing = "--access-rings requires 0 to 32",
       .bad_code = "CLI_BAD_ACCESS_RINGS", .bad = "--access-rings takes 0 to 32",
       QUORVEL_MEMBER(maximum_access_rings), QUORVEL_INTO("maximum_access_rings", maximum_access_rings)},
      {.key = "routing_passes", .flag = "--passes", .form = SettingForm::Digits, .lowest = 1, .highest = 32,
       .meaning = "whole-board attempts; the best is kept", .missing = "--passes requires a count",
       .bad_code = "CLI_BAD_PASSES", .bad = "--passes must be between 1 and 32",
       .not_digits = "--passes requires a positive whole number", QUORVEL_MEMBER(routing_passes),
       QUORVEL_INTO("routing_passes", routing_passes)},
      {.key = "attempt_workers", .flag = "--attempt-workers", .form = SettingForm::Digits, .highest = 8,
       .zero = "as many as the machine has", .meaning = "attempts run at once",
       .missing = "--attempt-workers requires a count", .bad_code = "CLI_BAD_ATTEMPT_WORKERS",
       .bad = "--attempt-workers must be 0 (as many as the machine has) to 8",
       .not_digits = "--attempt-workers requires a whole number", QUORVEL_MEMBER(attempt_workers),
       QUORVEL_INTO("attempt_workers", attempt_workers)},
      {.key = "net_workers", .flag = "--net-workers", .form = SettingForm::Signed, .highest = 64,
       .zero = "the machine's own count", .meaning = "nets searched at once",
       .missing = "--net-workers requires a whole number, 0 for the machine's own", .bad_code = "CLI_BAD_NET_WORKERS",
       .bad = "--net-workers requires a value from 0 to 64", QUORVEL_MEMBER(net_workers),
       .into = [](const ProductSettings& s, Options& o) { o.net_workers = NetWorkersFor(s); },
       .landed = [](const Options& o) { return Whole(o.net_workers); }},
      {.key = "", .flag = "--search-box-margin", .form = SettingForm::Signed, .highest = kLength,
       .zero = "unbounded: the whole board", .meaning = "margin of a connection's search box in nanometres",
       .missing = "--search-box-margin requires a length in nanometres, 0 for unbounded",
       .bad_code = "CLI_BAD_SEARCH_BOX", .bad = "--search-box-margin requires a length in nanometres, 0 for unbounded",
       QUORVEL_MEMBER(search_box_margin_nm), QUORVEL_INTO("--search-box-margin", search_margin_nm)},
      {.key = "fine_grid_retries", .flag = "--fine-grid-retries", .form = SettingForm::Unsigned, .highest = 4,
       .zero = "off", .meaning = "retries of failed connections on a finer grid",
       .missing = "--fine-grid-retries requires 0 to 4", .bad_code = "CLI_BAD_FINE_GRID_RETRIES",
       .bad = "--fine-grid-retries takes 0 (off) to 4", QUORVEL_MEMBER(fine_grid_retries),
       QUORVEL_INTO("fine_grid_retries", fine_grid_retries)},
      {.key = "angle_policy", .flag = "--angle-policy", .form = SettingForm::Word, .highest = 2,
       .meaning = "directions a track may run: orthogonal, octilinear or any",
       .missing = "--angle-policy requires orthogonal, octilinear, or any", .bad_code = "CLI_BAD_ANGLE_POLICY",
       .bad = "--angle-policy takes orthogonal, octilinear, or any", .words = kAngleWords,
       .word_value = AngleFromName, QUORVEL_MEMBER(angle_policy), QUORVEL_INTO("angle_policy", angle_policy)},
      {.key = "net_order", .flag = "--net-order", .form = SettingForm::Word, .highest = 6,
       .meaning = "which net is routed first", .missing = "--net-order requires a name",
       .bad_code = "CLI_BAD_NET_ORDER",
       .bad = "--net-order takes most-terminals-first, fewest-terminals-first, shortest-first, ascending-id, "
              "descending-id, bounding-box-rules, or seeded-shuffle",
       .words = kNetOrderWords, .word_value = NetOrderFromName, QUORVEL_MEMBER(net_order),
       QUORVEL_INTO("net_order", net_order)},
      {.key = "pattern_routing", .flag = "--pattern-routing", .off_flag = "--no-pattern-routing",
       .meaning = "simple L and Z shapes are tried first", QUORVEL_MEMBER(pattern_routing),
       QUORVEL_INTO("pattern_routing", pattern_routing)},
      {.key = "diagonal_search", .flag = "--diagonal-search", .off_flag = "--no-diagonal-search",
       .meaning = "the search itself may step diagonally", QUORVEL_MEMBER(diagonal_search),
       QUORVEL_INTO("diagonal_search", diagonal_search)},
      {.key = "minimise_vias", .flag = "--minimise-vias", .off_flag = "--no-minimise-vias",
       .meaning = "layers are reassigned to drop needless vias, in the grid stage and after the route",
       QUORVEL_MEMBER(minimise_vias),
       .into = [](const ProductSettings& s, Options& o) { o.minimise_vias = s.minimise_vias; },
       .landed = [](const Options& o) { return Whole(o.minimise_vias); }},
      {.key = "allow_vias_on_pads", .flag = "--allow-vias-on-pads", .off_flag = "--no-vias-on-pads",
       .meaning = "vias may overlap pads", QUORVEL_MEMBER(allow_vias_on_pads),
       QUORVEL_INTO("allow_vias_on_pads", allow_vias_on_pads)},
      {.key = "smd_neck_either_end", .flag = "--smd-neck-either-end", .off_flag = "--smd-neck-outward-only",
       .meaning = "an SMD pad may be left from either end", QUORVEL_MEMBER(smd_neck_either_end),
       QUORVEL_INTO("smd_neck_either_end", smd_neck_either_end)},
      {.key = "exact_obstacle_shapes", .flag = "--obstacle-model", .form = SettingForm::Word,
       .meaning = "obstacles keep their exact shapes; false is bounding boxes (--obstacle-model box)",
       .missing = "--obstacle-model requires box or exact", .bad_code = "CLI_BAD_OBSTACLE_MODEL",
       .bad = "--obstacle-model takes box or exact", .words = kObstacleWords, QUORVEL_MEMBER(exact_obstacle_shapes),
       QUORVEL_INTO("exact_obstacle_shapes", exact_obstacle_shapes)},
      {.key = "reserve_last_exits", .flag = "--reserve-last-exits", .off_flag = "--no-reserve-last-exits",
       .meaning = "each pad's last exits are kept for its own net", QUORVEL_MEMBER(reserve_last_exits),
       QUORVEL_INTO("reserve_last_exits", reserve_last_exits)},
      {.key = "final_45_pass", .flag = "--final-45-pass", .off_flag = "--per-branch-45-cleanup",
       .meaning = "corners are cut to 45 degrees after routing, not per branch", QUORVEL_MEMBER(final_45_pass),
       QUORVEL_INTO("final_45_pass", final_45_pass)},
      {.key = "prim_dijkstra_gamma", .flag = "--tree-gamma", .form = SettingForm::Digits, .highest = 1000,
       .zero = "the shortest tree (1000: shortest paths)", .meaning = "tree shape",
       .missing = "--tree-gamma requires 0 to 1000", .bad_code = "CLI_BAD_TREE_GAMMA",
       .bad = "--tree-gamma takes 0 (spanning tree) to 1000 (shortest-path tree)",
       .not_digits = "--tree-gamma takes 0 (spanning tree) to 1000 (shortest-path tree)",
       QUORVEL_MEMBER(prim_dijkstra_gamma), QUORVEL_INTO("prim_dijkstra_gamma", prim_dijkstra_gamma)},
      {.key = "seed", .flag = "--seed", .form = SettingForm::Digits, .highest = kUint64Max,
       .meaning = "seed of the search; same seed, same route", .missing = "--seed requires a non-negative integer",
       .bad_code = "CLI_BAD_SEED", .bad = "--seed requires a non-negative integer",
       .not_digits = "--seed requires a non-negative integer", QUORVEL_MEMBER(seed), QUORVEL_INTO("seed", seed)},
      {.key = "", .flag = "--commit-with-violations",
       .meaning = "commit with violations, count them, then take them out",
       QUORVEL_MEMBER(commit_with_violations), QUORVEL_INTO("--commit-with-violations", commit_with_violations)},
      {.key = "", .flag = "--budget-retry", .form = SettingForm::Digits, .lowest = 1, .highest = 1024,
       .meaning = "an exhausted branch is retried with this many times more budget",
       .missing = "--budget-retry requires a multiple", .bad_code = "CLI_BAD_BUDGET_RETRY",
       .bad = "--budget-retry must be between 1 and 1024",
       .not_digits = "--budget-retry requires a positive whole number", QUORVEL_MEMBER(budget_retry),
       QUORVEL_INTO("--budget-retry", retry_multiple)},

      // The stages after the grid router.
      {.key = "hand_over_residue", .flag = "--hand-over-residue", .off_flag = "--no-hand-over-residue",
       .meaning = "what the grid router leaves goes to the topological router (never with the rip-up on)",
       QUORVEL_MEMBER(hand_over_residue),
       // The rip-up completes what is left itself; handing the residue on as
       // well would route it twice.
       .into = [](const ProductSettings& s, Options& o) { o.hand_over_residue = s.hand_over_residue && !s.rip_up; },
       .landed = [](const Options& o) { return Whole(o.hand_over_residue); }, .stage = true},
      {.key = "topological_iterations", .flag = "--topological-iterations", .form = SettingForm::Unsigned,
       .lowest = 1, .highest = 64, .meaning = "whole-board passes of the topological router",
       .missing = "--topological-iterations requires a positive whole number",
       .bad_code = "CLI_BAD_TOPOLOGICAL_ITERATIONS", .bad = "--topological-iterations must be between 1 and 64",
       QUORVEL_MEMBER(topological_iterations), QUORVEL_INTO("topological_iterations", topological_iterations),
       .stage = true},
      {.key = "shove", .flag = "--shove", .off_flag = "--skip-shove", .meaning = "copper is pushed aside for what is left",
       QUORVEL_MEMBER(shove), QUORVEL_INTO("shove", shove), .stage = true},
      {.key = "rip_up", .flag = "--rip-up-completion", .off_flag = "--no-rip-up-completion",
       .meaning = "rip up and reroute, in place of the topological hand-off", QUORVEL_MEMBER(rip_up),
       QUORVEL_INTO("rip_up", rip_up), .stage = true},
      {.key = "relax", .flag = "--relax", .off_flag = "--no-relax",
       .meaning = "crowded corridors are relieved by placement moves first (--route-board)", QUORVEL_MEMBER(relax)},
      {.key = "place_at_dead_end", .flag = "--place-at-dead-end", .off_flag = "--no-place-at-dead-end",
       .meaning = "placement moves are tried at a dead end (--route-board)", QUORVEL_MEMBER(place_at_dead_end)},

      // Fanouts and vias in pads.
      {.key = "fanout_poured", .flag = "--fanout-poured", .off_flag = "--no-fanout-poured",
       .meaning = "vias down to poured planes first", QUORVEL_MEMBER(fanout_poured),
       QUORVEL_INTO("fanout_poured", fanout_poured), .stage = true},
      {.key = "fanout_bga", .flag = "--fanout-bga", .off_flag = "--no-fanout-bga", .off_also = "escape_bga,bga_dogbone",
       .meaning = "BGA fanout", QUORVEL_MEMBER(fanout_bga),
       // Escape rings and dogbones are forms of the BGA fanout.
       .into = [](const ProductSettings& s, Options& o) {
         o.fanout_grid_arrays = s.fanout_bga || s.escape_bga || s.bga_dogbone;
       },
       .landed = [](const Options& o) { return Whole(o.fanout_grid_arrays); }, .stage = true},
      {.key = "escape_bga", .flag = "--escape-bga", .also = "fanout_bga", .meaning = "BGA escape rings",
       QUORVEL_MEMBER(escape_bga), QUORVEL_INTO("escape_bga", escape_grid_arrays), .stage = true},
      {.key = "bga_dogbone", .flag = "--bga-dogbone", .also = "fanout_bga", .meaning = "BGA dogbones",
       QUORVEL_MEMBER(bga_dogbone), QUORVEL_INTO("bga_dogbone", dogbone_grid_arrays), .stage = true},
      {.key = "fanout_fine_pitch", .flag = "--fanout-fine-pitch", .off_flag = "--no-fanout-fine-pitch",
       .meaning = "fine-pitch fanout", QUORVEL_MEMBER(fanout_fine_pitch),
       QUORVEL_INTO("fanout_fine_pitch", fanout_fine_pitch), .stage = true},
      {.key = "via_in_pad", .flag = "--via-in-pad", .form = SettingForm::Word, .highest = 1,
       .meaning = "vias in pads, filled and capped by the fabricator (with --via-in-pad-families and --via-fill-drill)",
       .bad_code = "CLI_BAD_VIA_IN_PAD",
       .bad = "--via-in-pad takes none or filled-capped", .words = kViaInPadWords, QUORVEL_MEMBER(via_in_pad.mode),
       // The mode, its families and the fill drill range travel as one.
       .into = [](const ProductSettings& s, Options& o) { pipeline::SetViaInPadOptions(o, s.via_in_pad); },
       .landed = [](const Options& o) { return Whole(o.via_in_pad); }},

      // Finishing and curves: the finishing of the routed copper reads them.
      {.key = "curve_mode", .flag = "--curves", .form = SettingForm::Word, .highest = 2,
       .meaning = "finished corners turned into arcs: off, prefer or require",
       .missing = "--curves requires off, prefer or require", .bad_code = "CLI_BAD_CURVE_MODE",
       .bad = "--curves accepts off, prefer or require, not ", .words = kCurveModeWords, QUORVEL_MEMBER(curves.mode)},
      {.key = "curve_strategy", .flag = "--curve-strategy", .form = SettingForm::Word,
       .meaning = "how corners become arcs: fillet or tangent", .missing = "--curve-strategy requires fillet or tangent",
       .bad_code = "CLI_BAD_CURVE_STRATEGY", .bad = "--curve-strategy accepts fillet or tangent, not ",
       .words = kCurveStrategyWords, QUORVEL_MEMBER(curves.strategy)},
      {.key = "curve_target_radius_nm", .flag = "--curve-radius", .form = SettingForm::Nanometres, .highest = kLength,
       .meaning = "the radius a curve aims at", QUORVEL_LENGTH_TEXTS("--curve-radius"),
       QUORVEL_MEMBER(curves.target_radius)},
      {.key = "curve_minimum_radius_nm", .flag = "--curve-min-radius", .form = SettingForm::Nanometres,
       .highest = kLength, .meaning = "the smallest radius a curve may take", QUORVEL_LENGTH_TEXTS("--curve-min-radius"),
       QUORVEL_MEMBER(curves.minimum_radius)},
      {.key = "finish_taut", .flag = "--taut", .off_flag = "--no-taut", .meaning = "each trace is pulled tight before curving",
       QUORVEL_MEMBER(finish_taut)},
      {.key = "finish_features", .flag = "--features", .off_flag = "--no-features",
       .meaning = "close bends are curved as one shape", QUORVEL_MEMBER(finish_features)},

      // Advanced search.
      {.key = "hole_clearance_nm", .flag = "--hole-clearance", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "the board project's value", .meaning = "hole to hole", QUORVEL_LENGTH_TEXTS("--hole-clearance"),
       QUORVEL_MEMBER(hole_clearance_nm)},
      {.key = "edge_clearance_nm", .flag = "--edge-clearance", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "the board project's value", .meaning = "copper to the outline", QUORVEL_LENGTH_TEXTS("--edge-clearance"),
       QUORVEL_MEMBER(edge_clearance_nm)},
      {.key = "escape_via_cost_nm", .flag = "--escape-via-cost", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "the via cost", .meaning = "cost of a via leaving a pad", QUORVEL_LENGTH_TEXTS("--escape-via-cost"),
       QUORVEL_MEMBER(escape_via_cost_nm), QUORVEL_INTO_ABOVE_ZERO("escape_via_cost_nm", escape_via_cost_nm)},
      {.key = "history_cost_nm", .flag = "--history-cost", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "off", .meaning = "extra cost of a step refused before", QUORVEL_LENGTH_TEXTS("--history-cost"),
       QUORVEL_MEMBER(history_cost_nm), QUORVEL_INTO_ABOVE_ZERO("history_cost_nm", history_cost_nm)},
      {.key = "join_net_copper", .flag = "--join-net-copper", .off_flag = "--no-join-net-copper",
       .meaning = "a branch may end on its net's copper", QUORVEL_MEMBER(join_net_copper),
       QUORVEL_INTO("join_net_copper", join_net_copper)},
      {.key = "join_package_pins", .flag = "--join-package-pins", .off_flag = "--no-join-package-pins",
       .meaning = "pins a package joins inside itself count as joined", QUORVEL_MEMBER(join_package_pins),
       QUORVEL_INTO("join_package_pins", join_package_pins)},
      {.key = "legality_cache", .flag = "--legality-cache", .off_flag = "--no-legality-cache",
       .meaning = "legality checks are remembered within a run", QUORVEL_MEMBER(legality_cache),
       QUORVEL_INTO("legality_cache", legality_cache)},
      {.key = "fine_grid_retry_expansions", .flag = "--fine-grid-retry-expansions", .form = SettingForm::Count,
       .highest = kInt32Max, .zero = "the search's own budget", .meaning = "budget of a finer-grid retry",
       .missing = "--fine-grid-retry-expansions requires a count", .bad_code = "CLI_BAD_EXPANSIONS",
       .bad = "--fine-grid-retry-expansions requires a count from 0 to 2147483647",
       QUORVEL_MEMBER(fine_grid_retry_expansions), QUORVEL_INTO("fine_grid_retry_expansions", fine_grid_retry_expansions)},

      // The topological hand-off.
      {.key = "topological_crossing_cost_nm", .flag = "--topological-crossing-cost", .form = SettingForm::Nanometres,
       .highest = kLength, .meaning = "a crossing costs this much length",
       QUORVEL_LENGTH_TEXTS("--topological-crossing-cost"), QUORVEL_MEMBER(topological_crossing_cost_nm),
       QUORVEL_INTO("topological_crossing_cost_nm", topological_crossing_cost_nm)},
      {.key = "cross_surface_pads", .flag = "--cross-surface-pads", .off_flag = "--no-cross-surface-pads",
       .meaning = "the search may cross pads that have copper on some layers only", QUORVEL_MEMBER(cross_surface_pads),
       QUORVEL_INTO("cross_surface_pads", cross_surface_pads)},
      {.key = "gap_capacity_per_layer", .flag = "--gap-capacity-per-layer", .off_flag = "--no-gap-capacity-per-layer",
       .meaning = "a gap's capacity is counted per layer", QUORVEL_MEMBER(gap_capacity_per_layer),
       QUORVEL_INTO("gap_capacity_per_layer", gap_capacity_per_layer)},
      {.key = "fewest_vias_first", .flag = "--fewest-vias-first", .off_flag = "--no-fewest-vias-first",
       .meaning = "connections with the fewest vias are realised first", QUORVEL_MEMBER(fewest_vias_first),
       QUORVEL_INTO("fewest_vias_first", fewest_vias_first)},
      {.key = "spread_layer_change_vias", .flag = "--spread-layer-change-vias",
       .off_flag = "--no-spread-layer-change-vias", .off_also = "spread_vias_across_portals",
       .meaning = "the vias of a layer change are spread", QUORVEL_MEMBER(spread_layer_change_vias),
       QUORVEL_INTO("spread_layer_change_vias", spread_layer_change_vias)},
      {.key = "spread_vias_across_portals", .flag = "--spread-layer-change-vias-across-portals",
       .also = "spread_layer_change_vias", .meaning = "and spread across portals",
       QUORVEL_MEMBER(spread_vias_across_portals), QUORVEL_INTO("spread_vias_across_portals", spread_vias_across_portals)},
      {.key = "widen_via_hops", .flag = "--widen-via-hops", .off_flag = "--no-widen-via-hops",
       .meaning = "a hop whose two vias meet is widened", QUORVEL_MEMBER(widen_via_hops),
       QUORVEL_INTO("widen_via_hops", widen_via_hops)},

      // The stages after the engines.
      {.key = "shove_moves_vias", .flag = "--shove-moves-vias", .off_flag = "--shove-fixed-vias",
       .meaning = "the shove may move another net's via", QUORVEL_MEMBER(shove_moves_vias),
       QUORVEL_INTO("shove_moves_vias", shove_vias), .stage = true},
      {.key = "length_report", .flag = "--ziva", .off_flag = "--skip-ziva",
       .meaning = "report what length optimisation would gain, without change", QUORVEL_MEMBER(length_report),
       QUORVEL_INTO("length_report", optimise_length), .stage = true},
      {.key = "whole_board_validation", .flag = "--whole-board-validation", .off_flag = "--changed-nets-validation",
       .meaning = "a transaction is judged on the whole board, not on the changed nets",
       QUORVEL_MEMBER(whole_board_validation), QUORVEL_INTO_NOT("whole_board_validation", scoped_validation),
       .stage = true},
      {.key = "check_scoped_validation", .flag = "--check-scoped-validation", .off_flag = "--no-check-scoped-validation",
       .meaning = "a transaction is judged both ways and disagreements counted", QUORVEL_MEMBER(check_scoped_validation),
       QUORVEL_INTO("check_scoped_validation", check_scoped_validation), .stage = true},
      {.key = "rip_up_local_runs", .flag = "--rip-up-local-runs", .off_flag = "--rip-up-whole-net", .also = "rip_up",
       .meaning = "the runs in the way are ripped up, not whole nets", QUORVEL_MEMBER(rip_up_local_runs),
       QUORVEL_INTO("rip_up_local_runs", local_runs), .stage = true},
      {.key = "rip_up_whole_net_limit", .flag = "--rip-up-whole-net-limit", .form = SettingForm::Unsigned,
       .highest = kUint64Max >> 1, .zero = "no limit",
       .meaning = "a whole net is ripped only with this many conductors or fewer, a bigger one cut in the way",
       .missing = "--rip-up-whole-net-limit requires a whole number of tracks", .bad_code = "CLI_BAD_RIP_UP_SELECTOR",
       .bad = "--rip-up-whole-net-limit requires a whole number of tracks", QUORVEL_MEMBER(rip_up_whole_net_limit),
       QUORVEL_INTO_ABOVE_ZERO("rip_up_whole_net_limit", whole_net_limit), .stage = true},
      {.key = "rip_up_cut_runs", .flag = "--rip-up-cut-runs", .off_flag = "--no-rip-up-cut-runs",
       .also = "rip_up_local_runs,rip_up", .meaning = "a run is cut at its blocker", QUORVEL_MEMBER(rip_up_cut_runs),
       QUORVEL_INTO("rip_up_cut_runs", cut_runs), .stage = true},
      {.key = "rip_up_clear_terminals", .flag = "--rip-up-clear-terminals", .off_flag = "--no-rip-up-clear-terminals",
       .also = "rip_up_local_runs,rip_up", .meaning = "what sits on the terminals is cleared",
       QUORVEL_MEMBER(rip_up_clear_terminals), QUORVEL_INTO("rip_up_clear_terminals", clear_terminals), .stage = true},
      {.key = "rip_up_path_cut", .flag = "--rip-up-path-cut", .off_flag = "--no-rip-up-path-cut",
       .also = "rip_up_local_runs,rip_up", .meaning = "cut along the refused path", QUORVEL_MEMBER(rip_up_path_cut),
       QUORVEL_INTO("rip_up_path_cut", path_cut), .stage = true},
      {.key = "rip_up_joint", .flag = "--rip-up-joint", .off_flag = "--no-rip-up-joint",
       .also = "rip_up_local_runs,rip_up", .meaning = "the blockers are ripped jointly", QUORVEL_MEMBER(rip_up_joint),
       QUORVEL_INTO("rip_up_joint", joint), .stage = true},
      {.key = "rip_up_blocker_rank", .flag = "--rip-up-blocker-rank", .form = SettingForm::Unsigned, .lowest = 1,
       .highest = 1024, .also = "rip_up", .meaning = "which blocker is ripped first",
       QUORVEL_SELECTOR_TEXTS("--rip-up-blocker-rank", 1024), QUORVEL_MEMBER(rip_up_blocker_rank),
       QUORVEL_INTO("rip_up_blocker_rank", blocker_rank), .stage = true},
      {.key = "rip_up_victim_count", .flag = "--rip-up-victim-count", .form = SettingForm::Unsigned, .lowest = 1,
       .highest = 1024, .also = "rip_up", .meaning = "how many blockers a transaction rips",
       QUORVEL_SELECTOR_TEXTS("--rip-up-victim-count", 1024), QUORVEL_MEMBER(rip_up_victim_count),
       QUORVEL_INTO("rip_up_victim_count", victim_count), .stage = true},
      {.key = "rip_up_queue_depth", .flag = "--rip-up-queue-depth", .form = SettingForm::Unsigned, .lowest = 1,
       .highest = 8, .also = "rip_up", .meaning = "transactions in a chain",
       QUORVEL_SELECTOR_TEXTS("--rip-up-queue-depth", 8), QUORVEL_MEMBER(rip_up_queue_depth),
       QUORVEL_INTO("rip_up_queue_depth", queue_depth), .stage = true},
      {.key = "rip_up_queue_branching", .flag = "--rip-up-queue-branching", .form = SettingForm::Unsigned,
       .lowest = 1, .highest = 8, .also = "rip_up", .meaning = "alternatives tried at each step",
       QUORVEL_SELECTOR_TEXTS("--rip-up-queue-branching", 8), QUORVEL_MEMBER(rip_up_queue_branching),
       QUORVEL_INTO("rip_up_queue_branching", queue_branching), .stage = true},
      {.key = "rip_up_queue_capacity", .flag = "--rip-up-queue-capacity", .form = SettingForm::Unsigned,
       .lowest = 1, .highest = 32, .also = "rip_up", .meaning = "chains kept at once",
       QUORVEL_SELECTOR_TEXTS("--rip-up-queue-capacity", 32), QUORVEL_MEMBER(rip_up_queue_capacity),
       QUORVEL_INTO("rip_up_queue_capacity", queue_capacity), .stage = true},
      {.key = "rip_up_workers", .flag = "--rip-up-workers", .form = SettingForm::Unsigned, .highest = 64,
       .zero = "automatic: one per helper thread of the machine, at most eight",
       .meaning = "rip-up transactions searched at once",
       .missing = "--rip-up-workers requires a whole number, 0 for automatic (at most eight)",
       .bad_code = "CLI_BAD_RIP_UP_SELECTOR", .bad = "--rip-up-workers requires a value from 0 to 64",
       QUORVEL_MEMBER(rip_up_workers), QUORVEL_INTO("rip_up_workers", rip_up_workers), .stage = true},
      {.key = "rip_up_deepening", .flag = "--rip-up-deepening", .form = SettingForm::Unsigned, .highest = 8,
       .also = "rip_up", .zero = "never deepened", .meaning = "the queue is deepened this many times when nothing gains",
       .missing = "--rip-up-deepening requires the deepest queue depth, 1 to 8", .bad_code = "CLI_BAD_RIP_UP_SELECTOR",
       .bad = "--rip-up-deepening requires the deepest queue depth, 1 to 8", .typed_lowest = 1,
       QUORVEL_MEMBER(rip_up_deepening), QUORVEL_INTO("rip_up_deepening", deepening), .stage = true},
      {.key = "rip_up_history", .flag = "--rip-up-history", .off_flag = "--no-rip-up-history", .also = "rip_up",
       .meaning = "the open connections are ordered by their refusal history", QUORVEL_MEMBER(rip_up_history),
       QUORVEL_INTO("rip_up_history", history), .stage = true},

      // Finishing details.
      {.key = "finish_tidy", .flag = "--tidy", .off_flag = "--no-tidy", .meaning = "copper that joins nothing is removed first",
       QUORVEL_MEMBER(finish_tidy)},
      {.key = "finish_merge", .flag = "--merge", .off_flag = "--no-merge", .meaning = "collinear pieces are merged",
       QUORVEL_MEMBER(finish_merge)},
      {.key = "finish_wrap", .flag = "--wrap", .off_flag = "--no-wrap",
       .meaning = "corners are wrapped round their obstacles", QUORVEL_MEMBER(finish_wrap)},
      {.key = "finish_segments", .flag = "--output-mode", .form = SettingForm::Word,
       .meaning = "arcs are written as straight pieces (--output-mode segments)",
       .missing = "--output-mode requires arcs or segments", .bad_code = "CLI_BAD_OUTPUT_MODE",
       .bad = "--output-mode must be arcs or segments", .words = kOutputWords, QUORVEL_MEMBER(finish_segments)},
      {.key = "finish_chord_error_nm", .flag = "--chord-error", .form = SettingForm::Nanometres, .highest = kLength,
       .meaning = "the largest chord error of those pieces", QUORVEL_LENGTH_TEXTS("--chord-error"),
       QUORVEL_MEMBER(finish_chord_error_nm)},
      {.key = "finish_fit_tolerance_nm", .flag = "--fit-tolerance", .form = SettingForm::Nanometres,
       .highest = kLength, .meaning = "the fit tolerance of the spline styles", QUORVEL_LENGTH_TEXTS("--fit-tolerance"),
       QUORVEL_MEMBER(finish_fit_tolerance_nm)},

      // Runs and their records.
      {.key = "density_cell_nm", .flag = "--density-cell", .form = SettingForm::Nanometres, .highest = kLength,
       .zero = "the grid step", .meaning = "the density map's cell", QUORVEL_LENGTH_TEXTS("--density-cell"),
       QUORVEL_MEMBER(density_cell_nm)},
      {.key = "use_board_rules", .flag = "--use-board-rules", .off_flag = "--ignore-board-rules",
       .meaning = "the board's own project rules and <board>.rules.lua are read", QUORVEL_MEMBER(use_board_rules)},
  };
  return rows;
}
// clang-format on
#pragma GCC diagnostic pop

#undef QUORVEL_MEMBER
#undef QUORVEL_MILLIMETRES
#undef QUORVEL_INTO
#undef QUORVEL_INTO_NOT
#undef QUORVEL_INTO_ABOVE_ZERO
#undef QUORVEL_LENGTH_TEXTS
#undef QUORVEL_SELECTOR_TEXTS

// A row is found by its key, or by its flag when no text carries it.
const std::unordered_map<std::string_view, const RoutingSetting*>& Index() {
  static const std::unordered_map<std::string_view, const RoutingSetting*> index = [] {
    std::unordered_map<std::string_view, const RoutingSetting*> rows;
    for (const RoutingSetting& row : Rows()) {
      rows.emplace(row.key.empty() ? row.flag : row.key, &row);
      if (!row.flag.empty()) rows.emplace(row.flag, &row);
      if (!row.off_flag.empty()) rows.emplace(row.off_flag, &row);
    }
    return rows;
  }();
  return index;
}

}  // namespace

std::span<const RoutingSetting> RoutingSettings() { return Rows(); }

const RoutingSetting* RoutingSettingByKey(std::string_view key) {
  const auto found = Index().find(key);
  return found == Index().end() ? nullptr : found->second;
}

const RoutingSetting* RoutingSettingByFlag(std::string_view flag) {
  const RoutingSetting* row = RoutingSettingByKey(flag);
  return row != nullptr && (row->flag == flag || row->off_flag == flag) ? row : nullptr;
}

std::int64_t SettingNanometres(double millimetres) { return std::llround(millimetres * 1000000.0); }

double SettingMillimetres(std::int64_t nanometres) { return static_cast<double>(nanometres) / 1000000.0; }

std::uint64_t WithinBounds(const RoutingSetting& row, std::uint64_t value) {
  return std::clamp(value, row.lowest, row.highest);
}

std::int64_t NetWorkersFor(const ProductSettings& settings) {
  const RoutingSetting& row = *RoutingSettingByKey("net_workers");
  const std::uint64_t asked = WithinBounds(row, row.get(settings));
  return static_cast<std::int64_t>(asked > 0 ? asked : std::min(HelperThreads(), row.highest));
}

void ApplyGridSettings(const ProductSettings& settings, pipeline::BoardRoutingOptions& options) {
  Options combined;
  static_cast<pipeline::BoardRoutingOptions&>(combined) = std::move(options);
  for (const RoutingSetting& row : Rows()) {
    if (row.into != nullptr && !row.stage) row.into(settings, combined);
  }
  options = std::move(static_cast<pipeline::BoardRoutingOptions&>(combined));
}

void ApplyStageSettings(const ProductSettings& settings, pipeline::CombinedRoutingOptions& options) {
  for (const RoutingSetting& row : Rows()) {
    if (row.into != nullptr && row.stage) row.into(settings, options);
  }
  // One setting for both via minimisations: the grid stage's and the one
  // after the route, which would otherwise stay on when the setting says no.
  options.minimise_routed_vias = settings.minimise_vias;
}

void SetSwitches(ProductSettings& settings, std::string_view keys, bool on) {
  while (!keys.empty()) {
    const std::size_t comma = keys.find(',');
    if (const RoutingSetting* row = RoutingSettingByKey(keys.substr(0, comma))) row->set(settings, on ? 1 : 0);
    if (comma == std::string_view::npos) break;
    keys.remove_prefix(comma + 1);
  }
}

std::string FlagValueText(const RoutingSetting& row, std::uint64_t value) {
  switch (row.form) {
    case SettingForm::Switch:
      return std::string(value != 0 ? row.flag : row.off_flag);
    case SettingForm::Word:
      return value < row.words.size() ? std::string(row.words[value]) : std::string();
    default:
      return std::to_string(value);
  }
}

}  // namespace router::app
