#pragma once

// Route optimisation: improving an already routed board without routing it
// again. Small local operators (shortcuts of bent joints, removal of idle
// copper, collapse of layer excursions, via cluster flips, spreading of close
// via pairs, relays and rejoins) propose whole candidate routes; a candidate
// is kept only when it still validates, keeps the board facts it must keep
// and is strictly better by a fixed quality order. On request a frontier of
// routes that buy fewer vias with more copper is traced afterwards.
//
// Copper length here is the Euclidean measure of RouteSegmentLengthNm; the
// octilinear measure of route shaping is never mixed in. Every function is a
// pure function of its arguments: it reads no files or settings and starts no
// threads.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"

namespace router::routing {

// ---------------------------------------------------------------------------
// Route quality and route identity

// The six-count measure of a route preview. The field names are the keys
// under which reports print them.
struct RouteQuality {
  std::uint64_t vias = 0;
  std::uint64_t overlapping_via_pairs = 0;  // unordered pairs of one net whose discs overlap
  std::uint64_t length_lower_nm = 0;        // sums saturate at 2^64 - 1
  std::uint64_t length_upper_nm = 0;
  std::uint64_t sharp_joins = 0;
  std::uint64_t primitives = 0;  // segments plus arcs

  friend bool operator==(const RouteQuality&, const RouteQuality&) = default;
};

// Better always means preferred by the optimiser.
enum class QualityOrder : std::int32_t { better = 0, equal = 1, worse = 2, incomparable = 3 };

// How an optimisation run admitted its input route.
enum class OptimisationAdmission : std::int32_t { Clean = 0, ViaBorderRepair = 1, Incomplete = 2, Refused = 3 };

[[nodiscard]] RouteQuality MeasureRouteQuality(const RoutePreview& route);
// Fewer vias, then fewer overlapping via pairs, then a surely shorter length
// interval decide; overlapping but unequal intervals are incomparable; equal
// intervals pass on to sharp joins and then primitives.
[[nodiscard]] QualityOrder CompareRouteQuality(const RouteQuality& a, const RouteQuality& b);
// a's upper length is at most b's lower length, or both intervals are equal.
[[nodiscard]] bool RouteIsNoLonger(const RouteQuality& a, const RouteQuality& b);
// "clean", "via-border-repair", "incomplete"; every other value "refused".
[[nodiscard]] std::string_view OptimisationAdmissionName(OptimisationAdmission admission);

// One line per element, blind to element order and to the direction of
// segments and arcs, lines sorted byte-wise, each ending in a line feed.
[[nodiscard]] std::string CanonicalRouteText(const RoutePreview& route);
// The 64-bit FNV-1a hash of the canonical text as 16 lower-case hex digits.
[[nodiscard]] std::string RouteIdentity(const RoutePreview& route);

// ---------------------------------------------------------------------------
// Via-for-length trades

// One trade of vias for copper length; the report lists these records with
// keys of the same names.
struct ViaLengthMove {
  std::int32_t net = 0;
  Point via;                    // position of the removed via
  RoutingLayer from_layer = 0;  // layer of the removed run
  RoutingLayer to_layer = 0;    // layer of the new path
  std::uint64_t vias_removed = 0;
  std::int64_t length_added_nm = 0;  // negative when the change shortens the copper

  friend bool operator==(const ViaLengthMove&, const ViaLengthMove&) = default;
};

// Less length added per via removed first, then more vias removed, then by
// net, via position and the layer of the removed run.
[[nodiscard]] bool CheaperPerVia(const ViaLengthMove& a, const ViaLengthMove& b);

struct ViaLengthFrontierPoint {
  RouteQuality quality;
  std::string identity;
  std::uint64_t vias_removed = 0;     // vias of the first point minus this one's
  std::int64_t length_added_nm = 0;   // lower length of this point minus the first one's
  std::optional<ViaLengthMove> step;  // absent on the first point
};

// A count per refusal code, in byte order of the codes.
using RefusalTally = std::map<std::string, std::uint64_t>;

// ---------------------------------------------------------------------------
// The optimiser

struct RouteOptimisationPolicy {
  bool shortcuts = true;  // effective only with shortcut_sweeps above 0
  bool duplicate_vias = true;
  bool idle_copper = true;
  bool acute_corner_floor = true;  // refuse changes that add acute corners
  bool layer_excursions = true;
  bool via_cluster_flips = true;
  bool close_via_spreads = true;
  bool relays = true;
  bool rejoins = true;
  std::uint64_t maximum_rounds = 8;
  std::uint64_t shortcut_sweeps = 4;
  std::uint64_t maximum_layer_excursions = 512;
  std::uint64_t maximum_via_spreads = 512;
  std::uint64_t maximum_relay_proposals = 32768;
  std::uint64_t maximum_rejoin_searches = 32768;
  bool allow_incomplete = false;  // admit a route whose only findings are open connections
  bool via_frontier = false;
  std::uint64_t maximum_frontier_proposals = 4096;
  std::uint64_t maximum_frontier_points = 256;
  // Polled between sweeps, operators and proposals; once it is cancelled
  // the optimiser stops and hands back the route its kept changes made.
  // May be null.
  const RoutingControl* control = nullptr;
};

struct OptimisationRound {
  std::uint64_t round = 0;  // from 1
  RouteQuality quality;     // of the current route after the round
  std::uint64_t line_transactions = 0;
  std::uint64_t via_transactions = 0;
};

// Steady-clock nanoseconds per kind of work.
struct OptimisationRuntimeSplit {
  std::int64_t line = 0;
  std::int64_t via = 0;
  std::int64_t relay = 0;
  std::int64_t rejoin = 0;
  std::int64_t validation = 0;
};

struct ViaLengthFrontier {
  bool traced = false;
  std::vector<ViaLengthFrontierPoint> points;
  std::vector<ViaLengthMove> moves;  // the admissible first moves, cheapest per via first
  std::uint64_t proposals = 0;
  RefusalTally refusals;
  std::uint64_t dominated_points_dropped = 0;
  bool limited = false;
  RoutePreview route;  // reached by the last frontier step
  std::int64_t runtime_ns = 0;
};

struct RouteOptimisationResult {
  RoutePreview route;  // the selected route; the input until a change is kept
  std::vector<RoutingIssue> input_findings;
  std::vector<RoutingIssue> after_findings;
  RouteQuality before;
  RouteQuality after;
  std::uint64_t rounds = 0;
  std::vector<OptimisationRound> round_log;
  std::uint64_t sweeps = 0;
  // The commit step's counters ("transactions").
  std::uint64_t evaluated = 0;
  std::uint64_t accepted = 0;
  std::uint64_t invalid = 0;
  std::uint64_t not_better = 0;
  std::uint64_t vias_for_length = 0;
  RefusalTally rejections;  // gate codes of refused candidates
  std::uint64_t shortcuts_evaluated = 0;
  std::uint64_t shortcuts_proposed = 0;
  std::uint64_t shortcut_batches_split = 0;
  std::uint64_t shortcut_net_batches_accepted = 0;
  std::uint64_t duplicate_vias_removed = 0;
  std::uint64_t idle_pieces_removed = 0;
  std::uint64_t layer_excursions_evaluated = 0;
  std::uint64_t layer_excursions_collapsed = 0;
  std::uint64_t via_cluster_flips_evaluated = 0;
  std::uint64_t via_cluster_flips_applied = 0;
  std::uint64_t via_spreads_evaluated = 0;
  std::uint64_t close_via_pairs_spread = 0;
  RefusalTally via_spread_refusals;
  std::uint64_t relays_proposed = 0;
  std::uint64_t relays_applied = 0;
  std::vector<ViaLengthMove> relays_kept;
  RefusalTally relay_refusals;
  std::uint64_t rejoins_proposed = 0;
  std::uint64_t rejoins_applied = 0;
  std::uint64_t rejoin_searches = 0;
  std::vector<ViaLengthMove> rejoins_kept;
  RefusalTally rejoin_refusals;
  std::uint64_t vias_removed = 0;  // by all kept changes
  bool stopped_by_limit = false;
  bool stopped_by_cancel = false;  // the policy's control was cancelled before the optimiser ended
  std::int64_t runtime_ns = 0;
  OptimisationRuntimeSplit runtime_split_ns;
  OptimisationAdmission admission = OptimisationAdmission::Refused;
  std::string before_identity;
  std::string after_identity;
  ViaLengthFrontier frontier;
  bool improved = false;             // the selected route differs from the input
  std::string refusal;               // why nothing was optimised; empty when improved
  std::vector<RoutingIssue> issues;  // the admission refusal
};

// `board` is the board without the route (its own copper is fixed), `route`
// the routed copper. Admits a clean route, one whose only findings are
// via-border findings, or, under allow_incomplete, one whose only findings
// are open connections; refuses anything else with
// "OPTIMISATION_INPUT_NOT_CLEAN". Nothing is thrown for bad input.
[[nodiscard]] RouteOptimisationResult OptimiseRoute(const Board& board, const RoutingScope& scope,
                                                    const RoutingConfig& config, const RoutePreview& route,
                                                    const RouteOptimisationPolicy& policy);

// ---------------------------------------------------------------------------
// Working boards

// BoardWithRoute (routing_model.h) lays the route on a copy of the board.
// The route less the copper of the listed nets (every net when empty) that
// joins nothing; the input unchanged when the tidy changes nothing.
[[nodiscard]] RoutePreview WithoutIdleCopper(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                                             const std::vector<std::int32_t>& nets);
// The legality geometry of the board carrying the route.
[[nodiscard]] RoutingGeometry GeometryWithRoute(const Board& board, const RoutingConfig& config,
                                                const RoutePreview& route);
// Equal to MeasureRouteQuality's length_lower_nm.
[[nodiscard]] std::uint64_t CopperLengthLowerNm(const RoutePreview& route);

// ---------------------------------------------------------------------------
// Point tests on copper shared by the operators

// A board track of the net whose closed segment holds the point, a board arc
// of the net starting or ending there, or a board via of the net centred there.
[[nodiscard]] bool FixedCopperTouches(const Board& board, Point point, std::int32_t net);
// Inside or on the size rectangle of any pad of any net (shape not looked at).
[[nodiscard]] bool PadContains(const Board& board, Point point);
// A pad of the net has its board position exactly at the point.
[[nodiscard]] bool PadCentredAt(const Board& board, Point point, std::int32_t net);
// Adds the layer of every route segment of the net but `skip` whose closed
// segment holds the point, and of every route arc of the net ending there.
void AddTouchingLayers(const RoutePreview& route, std::uint64_t skip, Point point, std::int32_t net,
                       std::set<RoutingLayer>& layers);

}  // namespace router::routing
