#pragma once

// The optimiser's working state, its commit step and its operators, for the
// driver's own files and their tests. Nothing here is part of the
// optimiser's contract; the namespace keeps these names apart from the
// engine's other stages (the topological realisation has its own
// SpreadCloseViaPairs, for one).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/optimise/route_optimisation.h"

namespace router::routing::optimisation {

// ---------------------------------------------------------------------------
// Working state and commit step

// Copper group of every pad, by (footprint index, pad index).
using PadGroups = std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>;

// What a candidate must keep of the board carrying it.
struct BoardFacts {
  PadGroups pad_groups;             // filled only for an incomplete admission
  std::uint64_t acute_corners = 0;  // counted only under the acute-corner floor
};

// What candidates are judged against: always the current route's.
struct GateBaseline {
  std::vector<RoutingIssue> findings;
  std::set<std::string> open_connections;  // details of "ROUTING_TERMINALS_DISCONNECTED"
  BoardFacts facts;
};

struct OptimisationState {
  const Board& board;
  const RoutingScope& scope;
  const RoutingConfig& config;
  const RouteOptimisationPolicy& policy;
  RouteOptimisationResult& result;
  OptimisationAdmission admission = OptimisationAdmission::Refused;
  bool incomplete = false;
  bool facts_needed = false;  // incomplete, or the acute-corner floor is on
  RoutePreview current{};
  RouteQuality quality{};
  std::uint64_t commits = 0;
  bool limit_reached = false;  // an operator reached its limit
  GateBaseline baseline{};
};

// Whether the policy's control is cancelled; notes the stop in the result.
[[nodiscard]] bool Cancelled(OptimisationState& state);

// The state of an admitted input: the current route is the input, the
// baseline is built from its findings (and its board facts when needed).
[[nodiscard]] OptimisationState StartState(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                           const RouteOptimisationPolicy& policy, RouteOptimisationResult& result,
                                           OptimisationAdmission admission, const RoutePreview& route,
                                           const std::vector<RoutingIssue>& findings);

// The admission a set of input findings earns.
[[nodiscard]] OptimisationAdmission AdmissionOf(const std::vector<RoutingIssue>& findings, bool allow_incomplete);

[[nodiscard]] BoardFacts ComputeBoardFacts(const OptimisationState& state, const RoutePreview& route);
[[nodiscard]] GateBaseline MakeBaseline(const OptimisationState& state, const RoutePreview& route,
                                        std::vector<RoutingIssue> findings, std::optional<BoardFacts> facts);

// The codes that refuse a candidate with these findings against the
// baseline; board facts are computed into `facts` when they are needed.
[[nodiscard]] std::vector<std::string> GateCodes(const OptimisationState& state, const GateBaseline& baseline,
                                                 const RoutePreview& candidate,
                                                 const std::vector<RoutingIssue>& findings,
                                                 std::optional<BoardFacts>& facts);

// What the quality order makes of a candidate that passed the gates.
enum class QualityGate : std::int32_t { Kept = 0, NotBetter = 1, ViasForLength = 2 };

// Kept only when strictly better and, with fewer vias, surely no longer:
// within the rounds a via is never traded for copper length.
[[nodiscard]] QualityGate JudgeCandidateQuality(const RouteQuality& candidate, const RouteQuality& current);

// The only place where the current route changes. An equal candidate is
// refused uncounted; gate codes go to the rejections and, when given, to
// the operator's tally.
bool Commit(OptimisationState& state, const RoutePreview& candidate, RefusalTally* tally = nullptr);

// ---------------------------------------------------------------------------
// Shortcut operator

struct ShortcutCandidate {
  std::uint64_t first = 0;
  std::uint64_t second = 0;  // always above first
  RouteSegment segment;      // from first's far end to second's far end
  std::uint64_t saving_nm = 0;
  Point joint;
};

[[nodiscard]] std::vector<ShortcutCandidate> FindShortcutCandidates(const Board& board, const RoutePreview& route,
                                                                    const RoutingConfig& config,
                                                                    std::optional<std::int32_t> net, bool refuse_acute,
                                                                    std::uint64_t& evaluated);
[[nodiscard]] bool ProtectedSmdTerminalAt(const Board& board, Point point, std::int32_t net);
[[nodiscard]] bool PreservesContacts(const Board& board, const RoutePreview& route, const ShortcutCandidate& candidate);
[[nodiscard]] bool MakesAcuteJoin(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                                  std::uint64_t first, std::uint64_t second, const RouteSegment& segment);
// True at a fixed point, false when the sweeps ran out with the route still changing.
bool ApplyShortcuts(OptimisationState& state);

// ---------------------------------------------------------------------------
// Layer excursion collapse

// The index of the one route via of the net centred at the point; none
// when there is none or more than one.
[[nodiscard]] std::optional<std::uint64_t> SoleViaAt(const RoutePreview& route, Point point, std::int32_t net);
void CollapseLayerExcursions(OptimisationState& state);

// ---------------------------------------------------------------------------
// Close via pair spread

struct SoleOutgoingSegment {
  std::uint64_t index = 0;
  Point far_end;
  RoutingLayer layer = 0;
};

// (ka, kb) in eighths: by sum ascending, then kb descending.
[[nodiscard]] const std::array<std::pair<std::int64_t, std::int64_t>, 24>& SpreadStepFractions();

[[nodiscard]] std::optional<SoleOutgoingSegment> FindSoleOutgoingSegment(const RoutePreview& route, std::uint64_t skip,
                                                                         Point point, std::int32_t net);
[[nodiscard]] std::optional<std::vector<std::uint64_t>> EndpointSegmentsAt(const RoutePreview& route, Point point,
                                                                           std::int32_t net);
[[nodiscard]] bool PreservesOutgoingContacts(const Board& board, const RoutingConfig& config,
                                             const RoutePreview& old_route, const RoutePreview& new_route,
                                             std::uint64_t index, const std::vector<std::uint64_t>& moved_vias);
void SpreadCloseViaPairs(OptimisationState& state);

// ---------------------------------------------------------------------------
// Relay operator

struct RelayKey {
  std::int32_t net = 0;
  Point at;
  RoutingLayer layer = 0;  // of the run to be removed

  friend bool operator<(const RelayKey& a, const RelayKey& b) {
    return std::tie(a.net, a.at.x, a.at.y, a.layer) < std::tie(b.net, b.at.x, b.at.y, b.layer);
  }
  friend bool operator==(const RelayKey&, const RelayKey&) = default;
};

struct PointContacts {
  std::vector<std::uint64_t> ends;         // segments with an end at the point
  std::set<RoutingLayer> crossing_layers;  // segments passing through it
  bool arc_end = false;
  std::vector<std::uint64_t> vias;
};

struct RelayRun {
  std::uint64_t via = 0;
  std::vector<std::uint64_t> segments;  // walk order
  std::set<std::uint64_t> segment_set;
  Point far_end;
  RoutingLayer target_layer = 0;
  std::int64_t width = 0;
};

struct RelayProposal {
  ViaLengthMove move;
  RoutePreview preview;
};

// A value or the upper-case code that refused it.
template <typename T>
struct Refusable {
  std::optional<T> value;
  std::string refusal;
};

template <typename T>
[[nodiscard]] Refusable<T> Refused(std::string code) {
  return Refusable<T>{std::nullopt, std::move(code)};
}

// At most this many segments make one run.
inline constexpr std::uint64_t kMaximumRunSegments = 1024;

[[nodiscard]] PointContacts ContactsAt(const RoutePreview& route, Point point, std::int32_t net);
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> PlainLayerChange(const Board& board,
                                                                                      const RoutingConfig& config,
                                                                                      const RoutePreview& route,
                                                                                      std::uint64_t via_index);
[[nodiscard]] std::vector<RelayKey> RelayKeys(const Board& board, const RoutingConfig& config,
                                              const RoutePreview& route, std::uint64_t& not_plain);
[[nodiscard]] Refusable<RelayRun> WalkRelayRun(const Board& board, const RoutingConfig& config,
                                               const RoutePreview& route, const RelayKey& key);
// The summed length of the run's segments, saturating.
[[nodiscard]] std::uint64_t RunLengthNm(const RoutePreview& route, const RelayRun& run);
// Bounded (`no_longer`): the new copper may not be longer than the run.
[[nodiscard]] Refusable<RelayProposal> ProposeRelay(const Board& board, const RoutingConfig& config,
                                                    const RoutePreview& route, const RoutingGeometry& geometry,
                                                    const RelayKey& key, bool no_longer);
// What one key gave a via-for-length operator: a proposal or a refusal
// (none when the key was not looked at); `stop` ends the scan of keys after
// it, because a limit was reached.
struct KeyOutcome {
  Refusable<RelayProposal> proposal;
  bool stop = false;
};

// The relay and rejoin operators differ only in how a key is proposed and
// where the outcome is counted.
struct ViaLengthOperator {
  std::function<KeyOutcome(const RoutingGeometry&, const RelayKey&)> propose;
  RefusalTally& refusals;
  std::string longer_code;  // refusal of a proposal not surely no longer than the route
  std::uint64_t& applied;
  std::vector<ViaLengthMove>& kept;
};

// Round after round: the geometry of the current route, every key proposed
// (each via that is no plain layer change counted as "RELAY_VIA_NOT_PLAIN"),
// the proposals no longer than the route offered to the commit step (more
// vias removed first, then CheaperPerVia) until one is kept. Ends when a
// round has no key, no candidate or no kept candidate, or after the round in
// which a limit was reached.
void RunViaLengthRounds(OptimisationState& state, const ViaLengthOperator& step);

// The window margin, in per cent of the straight distance, of the ellipse
// that holds every path of length at most `bound_nm` between two points.
[[nodiscard]] std::int32_t BoundedMarginPercent(double bound_nm, double distance_nm);
void ApplyRelays(OptimisationState& state);

// ---------------------------------------------------------------------------
// Rejoin operator

// Union-find over copper nodes (a layer and a point); the root of a piece is
// always its smallest node index.
struct NetPieces {
  std::map<std::tuple<std::uint64_t, std::int64_t, std::int64_t>, std::uint64_t> nodes;
  std::vector<std::uint64_t> parent;

  std::uint64_t Node(RoutingLayer layer, Point point);
  void Join(std::uint64_t a, std::uint64_t b);
  [[nodiscard]] std::optional<std::uint64_t> PieceAt(RoutingLayer layer, Point point);
  [[nodiscard]] std::uint64_t Root(std::uint64_t node);
};

[[nodiscard]] NetPieces PiecesWithout(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                                      std::int32_t net, const std::set<std::uint64_t>& removed_segments,
                                      std::uint64_t removed_via);
[[nodiscard]] std::vector<Point> PlacesOnPiece(const Board& board, const RoutingConfig& config,
                                               const RoutePreview& route, std::int32_t net, NetPieces& pieces,
                                               std::uint64_t piece, RoutingLayer layer, Point target,
                                               const std::set<std::uint64_t>& removed_segments,
                                               std::uint64_t removed_via);
// The point of the line from a to b nearest to the target, where the line is
// axis-parallel or at exactly 45 degrees.
[[nodiscard]] std::optional<Point> NearestPlaceOnLine(Point a, Point b, Point target);
// The proposal of one key, counting into the state's rejoin counters.
[[nodiscard]] Refusable<RelayProposal> ProposeRejoin(OptimisationState& state, const RoutingGeometry& geometry,
                                                     const RelayKey& key);
void ApplyRejoins(OptimisationState& state);

// At most this many path searches per key.
inline constexpr std::uint64_t kRejoinSearchesPerKey = 8;

// ---------------------------------------------------------------------------
// Via-for-length frontier

// Fills the result's frontier from the state after the rounds; changes
// neither the current route nor the baseline.
void TraceViaLengthFrontier(OptimisationState& state);
// Keeps the first point and every later point that no point after it is no
// longer than; returns how many were dropped.
std::uint64_t DropDominatedPoints(std::vector<ViaLengthFrontierPoint>& points);

// ---------------------------------------------------------------------------
// Small shared pieces

// Sums saturating at 2^64 - 1.
[[nodiscard]] std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b);
// The segment's end that is not `from` (its end when it starts there).
[[nodiscard]] Point FarEnd(const RouteSegment& segment, Point from);
// Signed difference of two unsigned lengths, clamped to 64 bits.
[[nodiscard]] std::int64_t LengthDifference(std::uint64_t after, std::uint64_t before);
// The steady clock in nanoseconds, for the run-time accounts only.
[[nodiscard]] std::int64_t SteadyNow();

}  // namespace router::routing::optimisation
