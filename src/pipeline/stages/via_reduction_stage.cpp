#include "pipeline/stages/via_reduction_stage.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_clock.h"
#include "core/thread_placement.h"
#include "pipeline/added_copper.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "routing/legality/legality_cache.h"
#include "routing/legality/pad_escape.h"
#include "routing/model/routing_control.h"
#include "routing/model/tree_policy.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/search_memo.h"
#include "routing/tree/via_minimisation.h"

namespace router::pipeline {
namespace {

// The copper the route added to the working board; none when a stage after
// the grid took copper of the working board away, since the added copper
// then is no route of that board.
std::optional<routing::RoutePreview> RoutedCopper(const StageContext& context) {
  AddedCopperResult added = AddedCopper(context.result.board, context.working, context.result.grid.config.stackup);
  if (!added.issues.empty()) return std::nullopt;
  return std::move(added.preview);
}

// Lays `reduced` on the working board in place of the route's copper when
// the judge lets it replace the route's board with no connection lost;
// otherwise says why not. Empty when kept.
std::string KeepReducedCopper(StageContext& context, const routing::RoutePreview& reduced) {
  CombinedRoutingResult& result = context.result;
  Board next = context.working;
  LayRoute(next, reduced, result.grid.config.stackup);
  next.RebuildDerivedData();
  result.board.RebuildDerivedData();
  const routing::RoutingConfig& grid = result.grid.config;
  ScopedValidationTally tally;
  const CandidateVerdict verdict = JudgeCandidate(result.board, BaselineCounts(result.board, grid, context.options),
                                                  next, grid, context.options, tally, CandidateGain::NoneLost);
  result.scoped_validation_checks += tally.checks;
  result.scoped_validation_disagreements += tally.disagreements;
  switch (verdict.fault) {
    case CandidateFault::None:
      break;
    case CandidateFault::JoinsNoMore:
      return "its copper joins fewer connections";
    case CandidateFault::OpensAConnection:
      return "its copper would open a connection - " + verdict.detail;
    case CandidateFault::PartsAJoin:
      return "its copper parts the joined pads of " + verdict.detail;
    case CandidateFault::AddsFindings:
      return "its copper adds " + verdict.detail;
    case CandidateFault::OffSessionGrid:
      return "its copper does not hold on the session grid";
  }
  result.board = std::move(next);
  result.connections_final = JoinedConnections(result.connections_wanted, result.board);
  return {};
}

// One decimal, truncated, in integers: the note reads the same under any
// locale.
std::string Millimetres(std::int64_t nm) {
  const std::uint64_t magnitude = nm < 0 ? 0 - static_cast<std::uint64_t>(nm) : static_cast<std::uint64_t>(nm);
  return (nm < 0 ? "-" : "") + std::to_string(magnitude / 1000000) + "." + std::to_string(magnitude / 100000 % 10);
}

using BlockingNets = std::map<std::int32_t, std::set<std::int32_t>>;

// The routed copper without the copper of `nets`.
routing::RoutePreview WithoutNets(const routing::RoutePreview& copper, const std::vector<std::int32_t>& nets) {
  return CopperOfNets(copper,
                      [&](std::int32_t net) { return std::find(nets.begin(), nets.end(), net) == nets.end(); });
}

void Append(routing::RoutePreview& copper, const routing::RoutePreview& more) {
  copper.segments.insert(copper.segments.end(), more.segments.begin(), more.segments.end());
  copper.arcs.insert(copper.arcs.end(), more.arcs.begin(), more.arcs.end());
  copper.vias.insert(copper.vias.end(), more.vias.begin(), more.vias.end());
}

// Minimises the vias of the route's board, of every net when `nets` is
// empty and otherwise of those nets alone, the others' copper standing as
// it is; the nets whose tracks keep the vias of each net on the board it
// leaves (none when the judge refused the reduced copper, whose blockers
// then stand on no board). `after` names what the notes say it follows.
BlockingNets MinimiseRoutedVias(StageContext& context, const routing::RoutingConfig& config,
                                const std::vector<std::int32_t>& nets, const std::string& after) {
  const std::optional<routing::RoutePreview> routed = RoutedCopper(context);
  if (!routed) return {};
  routing::RoutingScope scope;
  routing::RoutePreview others;
  routing::RoutePreview copper;
  std::optional<Board> base;
  if (nets.empty()) {
    scope = ScopeOfAllNets(context.working);
    copper = *routed;
  } else {
    scope.net_ids = nets;
    std::sort(scope.net_ids.begin(), scope.net_ids.end());
    others = WithoutNets(*routed, nets);
    copper = CopperOfNets(*routed,
                          [&](std::int32_t net) { return std::find(nets.begin(), nets.end(), net) != nets.end(); });
    base = context.working;
    LayRoute(*base, others, config.stackup);
  }
  if (copper.vias.empty()) return {};
  const routing::ViaMinimisationResult reduced =
      routing::MinimiseVias(base ? *base : context.working, scope, config, copper, routing::ViaFindings::WhenJudged);
  const std::string before = std::to_string(reduced.vias_before);
  std::string refusal = reduced.refusal;
  if (reduced.applied) {
    routing::RoutePreview whole = std::move(others);
    Append(whole, reduced.preview);
    refusal = KeepReducedCopper(context, whole);
  }
  const std::string put_back =
      reduced.nets_put_back.empty()
          ? std::string()
          : "; " + std::to_string(reduced.nets_put_back.size()) + " net(s) kept their vias, as their reduced copper had " +
                reduced.put_back_because;
  context.result.notes.push_back(
      refusal.empty() ? "The via minimisation after " + after + " removed " +
                            std::to_string(reduced.vias_before - reduced.vias_after) + " of " + before + " vias" +
                            put_back + "."
                      : "The via minimisation after " + after + " kept its " + before + " vias: " + refusal + ".");
  if (reduced.kept_vias_by_reason.empty()) return {};
  std::string reasons;
  for (const auto& [reason, count] : reduced.kept_vias_by_reason) {
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
  }
  context.result.notes.push_back("The vias the minimisation kept: " + reasons + ".");
  return refusal.empty() || !reduced.applied ? reduced.blocking_nets : BlockingNets{};
}

// A via the minimisation keeps for another net's track may go when the two
// nets are routed again, the via net first at a raised via price: it may
// then find a path on one layer, and the other net goes round it. The
// trials are bounded in search work, the expansions their searches spend,
// in proportion to the grid stage's on a large board: the step costs a
// bounded share of the route, and the outcome does not depend on time.
// The nets ripped with it pay the raised price too: at the grid stage's
// they would cross its new path with a via as often as not, where a dearer
// via sends them to change layer at a through-hole pad or another way round.
constexpr std::uint64_t kViaPriceMultiple = 4;
constexpr std::uint64_t kReRouteRounds = 3;
// Within this distance of a via, a pad of the via's net on every layer may
// take the via's layer change.
constexpr std::int64_t kThroughPadReach = 10'000'000;
constexpr std::uint64_t kSearchBudgetShare = 8;
// However small the board, the trials of one pass may spend this many grid
// searches' budgets, which a few dozen trials of a small board need:
// pic_programmer's trials find their last kept via within 12; 16 gave the
// same copies of the demo boards in twice pic's stage seconds, and 8 left
// pic's routes with more vias.
constexpr std::uint64_t kMinimumTrialSearches = 12;
// The grid stage's expansions over this is what the trials of one pass may
// spend on a board whose grid stage searched more.
constexpr std::uint64_t kGridWorkShare = 2;

// The last pass's price for the via net alone: at kViaPriceMultiple a way
// round on one layer longer than four via costs loses to the via, and on a
// board of through-hole pads the way round is often that long. The nets
// ripped with it keep kViaPriceMultiple, as they only make way.
constexpr std::uint64_t kLastPassViaPriceMultiple = 64;
// The part of a large board's last-pass budget its trials may spend with
// nothing kept (UnrewardedWork).
constexpr std::uint64_t kLastPassUnrewardedShare = 16;
}  // namespace

// The legality caches the trials' searches keep their verdicts in, one for
// each thread that searches trials: the turns' thread first, then each
// helper's. A trial's board differs from the one before it only in the
// copper the two ripped and laid, and a cache follows such a change by
// forgetting the verdicts near it alone, where each search's own cache
// classified every step it took afresh. A verdict does not depend on what
// the cache remembered, so neither does a trial's outcome. Both via stages'
// trials search the same working board with the same grid and stackup.
// Empty where the grid stage searched without a cache.
//
// Beside each cache, the geometries that thread's trials keep from one
// trial to the next (TrialGeometries).
struct TrialGeometries;

class ViaTrialCaches {
 public:
  ViaTrialCaches(const routing::RoutingConfig& grid, std::uint64_t threads);
  ~ViaTrialCaches();
  // The cache of the thread `thread` (0 the turns'); null with none.
  [[nodiscard]] routing::LegalityCache* Of(std::uint64_t thread) const {
    return thread < caches_.size() ? caches_[thread].get() : nullptr;
  }
  // The geometries of the thread `thread`; null with none.
  [[nodiscard]] TrialGeometries* GeometriesOf(std::uint64_t thread) const {
    return thread < geometries_.size() ? geometries_[thread].get() : nullptr;
  }

 private:
  std::vector<std::unique_ptr<routing::LegalityCache>> caches_;
  std::vector<std::unique_ptr<TrialGeometries>> geometries_;
};

// The geometries one thread's trials keep: a trial's board differs from the
// last one's in its copper alone, so each run's input geometry and the
// minimisation's take the new copper instead of a build of the whole board.
// A geometry serves one configuration: the trees' runs search at one of
// two via prices, which the geometry's via cost boxes read, and the
// minimisation judges with the judging configuration.
struct TrialGeometries {
  routing::KeptGeometry ripped;     // runs at kViaPriceMultiple
  routing::KeptGeometry last_pass;  // runs at kLastPassViaPriceMultiple
  routing::KeptGeometry minimised;

  routing::KeptGeometry* At(std::uint64_t multiple) {
    return multiple == kLastPassViaPriceMultiple ? &last_pass : &ripped;
  }
};

ViaTrialCaches::ViaTrialCaches(const routing::RoutingConfig& grid, std::uint64_t threads) {
  for (std::uint64_t k = 0; k < threads; ++k) geometries_.push_back(std::make_unique<TrialGeometries>());
  if (!grid.use_legality_cache || grid.legality_cache != nullptr) return;
  for (std::uint64_t k = 0; k < threads; ++k) caches_.push_back(std::make_unique<routing::LegalityCache>(grid));
}

ViaTrialCaches::~ViaTrialCaches() = default;

// The searches the trials remember, one memo for each via price they
// search at: a memo answers only runs of one configuration, and the
// trials' configurations differ in their via price alone. The via net of
// the last pass searches at kLastPassViaPriceMultiple, every other search
// at kViaPriceMultiple.
struct ViaSearchMemos {
  routing::SearchMemo ripped;
  routing::SearchMemo last_pass;

  routing::SearchMemo* At(std::uint64_t multiple) {
    return multiple == kLastPassViaPriceMultiple ? &last_pass : &ripped;
  }
  [[nodiscard]] routing::SearchMemoTally Tally() const {
    routing::SearchMemoTally all = ripped.Tally();
    const routing::SearchMemoTally more = last_pass.Tally();
    all.asked += more.asked;
    all.answered += more.answered;
    all.copper_changed += more.copper_changed;
    all.no_entry += more.no_entry;
    all.not_recordable += more.not_recordable;
    all.kept += more.kept;
    all.too_wide += more.too_wide;
    all.dropped += more.dropped;
    all.saved_s += more.saved_s;
    return all;
  }
};

namespace {

// How a trial prices the via net's vias and what it rips of the nets
// ripped with it: their whole copper, or with `met_copper_only` only what
// the via net's new copper meets (CopperMeeting), put back after the via
// net's search and routed again from what is left: a net of many pads, a
// ground net above all, routed again whole lays more vias than the trial
// removes.
struct TrialKind {
  std::uint64_t via_net_price_multiple = kViaPriceMultiple;
  bool met_copper_only = false;
  bool operator==(const TrialKind&) const = default;
};

// The passes of re-route trials: whole nets; the copper around each via
// with a through pad of its net near; the copper around every via, the
// last.
enum class TrialPass : std::uint8_t { WholeNets, ThroughPads, EveryVia };

// Why a trial's board was not kept.
enum class TrialRefusal : std::uint8_t { Lost, NoFewer, Refused };

// A trial that was not kept: what it ripped, why it failed and what its
// searches spent. A trial around a via rips the copper that needs it, the
// same for every via that copper passes: `around` is that copper, so that
// a trial round another via of the same run is known for the one it is.
struct RefusedTrial {
  std::vector<std::int32_t> nets;
  std::optional<ViaChain> around;
  TrialKind kind;
  TrialRefusal why = TrialRefusal::Lost;
  std::uint64_t expansions = 0;
};

// The via net's search of a trial: its copper, what it spent and the
// connections it left open. A trial that rips the other nets' copper only
// where the via net's new copper meets it rips them whole for the via
// net's search, which is then the search of the trial of the same nets
// that rips them whole, on the same board.
struct ViaNetSearch {
  std::vector<std::int32_t> nets;
  std::optional<ViaChain> around;
  routing::RoutePreview preview;
  std::uint64_t expansions = 0;
  std::uint64_t unrouted = 0;
};

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The clock of a stage's trial turns, with `time_trial_turns`: the turns
// timed into the result, and the moment the last turn's search ended, or
// the stage started.
struct TurnClock {
  std::vector<TimedTrialTurn>* turns = nullptr;
  std::uint8_t stage = 0;
  Clock::time_point mark = Clock::now();
  bool first = true;    // the next turn is the first since the turns started over
  double wait_s = 0;    // the turns' thread waited before the next turn
};

struct ReRouteTally {
  TurnClock* clock = nullptr;  // none unless the turns are timed
  std::uint64_t tried = 0;
  std::uint64_t kept = 0;
  std::uint64_t vias_removed = 0;
  std::uint64_t lost = 0;        // a ripped net's search left a connection open
  std::uint64_t no_fewer = 0;    // the new copper needed as many vias
  std::uint64_t refused = 0;     // the judge refused the board
  std::uint64_t repeated = 0;    // of those, trials already refused on the same routed copper
  std::uint64_t expansions = 0;  // the trials' searches spent
  std::uint64_t budget = 0;      // and may spend
  // The last pass stops once its trials have spent this much since the
  // last it kept, or since it started; none when 0.
  std::uint64_t unrewarded_limit = 0;
  std::uint64_t spent_at_last_kept = 0;
  bool unrewarded_stop = false;
  // The trials refused on `refused_on`, the routed copper as the trials
  // read it. A trial is a function of that copper and what it rips, so the
  // same trial on the same copper ends the same way: the next round's
  // trials after the last one kept would otherwise search again for
  // nothing. A repeat spends what the trial spent, so that the budget and
  // every later trial run as if it had searched.
  routing::RoutePreview refused_on;
  std::vector<RefusedTrial> refused_trials;
  // The via net's searches of the trials on `refused_on` that rip other
  // nets whole, for the trials after them that search the same.
  std::vector<ViaNetSearch> via_net_searches;
};

// Counts a trial refused for `why`.
void CountRefusal(ReRouteTally& tally, TrialRefusal why) {
  switch (why) {
    case TrialRefusal::Lost:
      ++tally.lost;
      break;
    case TrialRefusal::NoFewer:
      ++tally.no_fewer;
      break;
    case TrialRefusal::Refused:
      ++tally.refused;
      break;
  }
}

// The connections of `net` that `board` leaves open (its derived data
// current).
std::uint64_t OpenConnections(const Board& board, std::int32_t net) {
  return static_cast<std::uint64_t>(std::count_if(board.airwires.begin(), board.airwires.end(),
                                                  [&](const Airwire& airwire) { return airwire.net == net; }));
}

// The expansions the re-route trials of one pass may spend on the route's
// board, the part in proportion to the grid stage's work taken `ours` of
// `all` times.
std::uint64_t TrialWork(const CombinedRoutingResult& result, std::uint64_t ours, std::uint64_t all) {
  const routing::MazeTreeRouteResult* grid = result.grid.Selected();
  const std::uint64_t searched = grid == nullptr ? 0 : grid->branch_metrics.expansions;
  return std::max(kMinimumTrialSearches * std::max<std::uint64_t>(1, result.grid.config.maximum_expansions),
                  searched / kGridWorkShare / std::max<std::uint64_t>(1, all) * ours);
}

// What the last pass's trials may spend since the last they kept, or
// since they started, of `budget`: as much as a small board's whole pass,
// so that a small board's pass runs as before, or the
// kLastPassUnrewardedShare-th part of the budget, whichever is more. Most
// vias that go, go early: on the demo boards a kept trial came within 2.9
// million expansions of the one before, or of the start, but for the late
// few of kit-dev's, one in 4 to 6 million, while its whole budget of 17 to
// 21 million took it 31 s and more, and video's 224 s for 2 vias.
std::uint64_t UnrewardedWork(const CombinedRoutingResult& result, std::uint64_t budget) {
  return std::max(kMinimumTrialSearches * std::max<std::uint64_t>(1, result.grid.config.maximum_expansions),
                  budget / kLastPassUnrewardedShare);
}

// Whether a pad of `net` with copper on every enabled layer lies within
// kThroughPadReach of `at`: a route of the net through it changes layer
// there without a via.
bool ThroughPadNear(const Board& board, const routing::RoutingStackup& stackup, std::int32_t net, Point at) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net) continue;
      const Point centre = board.PadBoardPosition(footprint, pad);
      const double dx = static_cast<double>(centre.x - at.x);
      const double dy = static_cast<double>(centre.y - at.y);
      if (dx * dx + dy * dy > static_cast<double>(kThroughPadReach) * static_cast<double>(kThroughPadReach)) continue;
      if (routing::PadOnEveryEnabledLayer(stackup, pad, footprint)) return true;
    }
  }
  return false;
}

double SquaredDistance(Point p, Point a, Point b) {
  const double dx = static_cast<double>(b.x - a.x);
  const double dy = static_cast<double>(b.y - a.y);
  const double length = dx * dx + dy * dy;
  double t = length == 0 ? 0 : (static_cast<double>(p.x - a.x) * dx + static_cast<double>(p.y - a.y) * dy) / length;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = static_cast<double>(a.x) + t * dx - static_cast<double>(p.x);
  const double ey = static_cast<double>(a.y) + t * dy - static_cast<double>(p.y);
  return ex * ex + ey * ey;
}

// Whether two segments' centre lines cross or come within `reach`.
bool SegmentsWithin(const routing::RouteSegment& a, const routing::RouteSegment& b, double reach) {
  const auto side = [](Point o, Point p, Point q) {
    const double cross = static_cast<double>(p.x - o.x) * static_cast<double>(q.y - o.y) -
                         static_cast<double>(p.y - o.y) * static_cast<double>(q.x - o.x);
    return (cross > 0) - (cross < 0);
  };
  if (side(a.start, a.end, b.start) * side(a.start, a.end, b.end) < 0 &&
      side(b.start, b.end, a.start) * side(b.start, b.end, a.end) < 0) {
    return true;
  }
  const double squared = reach * reach;
  return SquaredDistance(a.start, b.start, b.end) <= squared || SquaredDistance(a.end, b.start, b.end) <= squared ||
         SquaredDistance(b.start, a.start, a.end) <= squared || SquaredDistance(b.end, a.start, a.end) <= squared;
}

// The walks along one net's routed segments that CopperThroughVia and
// CopperMeeting take: from a point along a segment and on, as far as a
// pad of the net or a point where other than two of its segments meet.
class RunWalker {
 public:
  RunWalker(const Board& board, const routing::RoutePreview& routed, std::int32_t net)
      : board_(board), routed_(routed), net_(net) {
    for (std::size_t i = 0; i < routed.segments.size(); ++i) {
      const routing::RouteSegment& segment = routed.segments[i];
      if (segment.net != net) continue;
      ends_[{segment.start.x, segment.start.y}].push_back(i);
      ends_[{segment.end.x, segment.end.y}].push_back(i);
    }
  }

  const std::vector<std::size_t>& At(Point point) const {
    static const std::vector<std::size_t> kNone;
    const auto found = ends_.find({point.x, point.y});
    return found == ends_.end() ? kNone : found->second;
  }

  bool Stops(Point point) const {
    if (At(point).size() != 2) return true;
    for (const Footprint& footprint : board_.footprints) {
      for (const Pad& pad : footprint.pads) {
        if (pad.net == net_ && board_.PadCopperJoins(footprint, pad, point)) return true;
      }
    }
    return false;
  }

  bool ViaAt(Point point) const {
    return std::any_of(routed_.vias.begin(), routed_.vias.end(), [&](const routing::RouteVia& other) {
      return other.net == net_ && other.position == point;
    });
  }

  bool Taken(std::size_t segment) const { return taken_.count(segment) != 0; }

  void AddVia(Point at) {
    if (std::find(chain_vias_.begin(), chain_vias_.end(), at) == chain_vias_.end()) chain_vias_.push_back(at);
  }

  // From `from` along segment `first` and on; a walk that comes back to
  // `origin` ends there.
  void Walk(std::size_t first, Point from, Point origin) {
    std::size_t segment = first;
    while (taken_.insert(segment).second) {
      const routing::RouteSegment& piece = routed_.segments[segment];
      const Point to = piece.start == from ? piece.end : piece.start;
      if (to == origin || Stops(to)) break;
      if (ViaAt(to)) AddVia(to);
      const std::vector<std::size_t>& next = At(to);
      segment = next[0] == segment ? next[1] : next[0];
      from = to;
    }
  }

  ViaChain Chain() const {
    ViaChain chain;
    chain.segments.assign(taken_.begin(), taken_.end());
    chain.vias = chain_vias_;
    return chain;
  }

 private:
  const Board& board_;
  const routing::RoutePreview& routed_;
  std::int32_t net_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> ends_;
  std::set<std::size_t> taken_;
  std::vector<Point> chain_vias_;
};

// The copper of `net` in `routed` without `chain`.
routing::RoutePreview WithoutChain(const routing::RoutePreview& routed, std::int32_t net, const ViaChain& chain) {
  routing::RoutePreview rest;
  for (std::size_t i = 0; i < routed.segments.size(); ++i) {
    if (routed.segments[i].net == net && !std::binary_search(chain.segments.begin(), chain.segments.end(), i)) {
      rest.segments.push_back(routed.segments[i]);
    }
  }
  for (const routing::RouteArc& arc : routed.arcs) {
    if (arc.net == net) rest.arcs.push_back(arc);
  }
  for (const routing::RouteVia& via : routed.vias) {
    if (via.net == net && std::find(chain.vias.begin(), chain.vias.end(), via.position) == chain.vias.end()) {
      rest.vias.push_back(via);
    }
  }
  return rest;
}

// The copper of the via net a trial around `via` rips (CopperThroughVia),
// its vias ordered, so that two trials that rip the same compare equal.
ViaChain RippedAround(const Board& board, const routing::RoutePreview& routed, const routing::RouteVia& via) {
  ViaChain chain = CopperThroughVia(board, routed, via);
  std::sort(chain.vias.begin(), chain.vias.end(),
            [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  return chain;
}

// The routed copper without what a trial rips: the copper of `nets`, or,
// with `chain`, of the first of them only that copper (RippedAround).
routing::RoutePreview WithoutRipped(const routing::RoutePreview& routed, const std::vector<std::int32_t>& nets,
                                    const std::optional<ViaChain>& chain) {
  if (!chain) return WithoutNets(routed, nets);
  const std::int32_t via_net = nets.front();
  const std::vector<std::int32_t> whole(nets.begin() + 1, nets.end());
  const auto kept = [&](std::int32_t net) { return std::find(whole.begin(), whole.end(), net) == whole.end(); };
  routing::RoutePreview rest;
  for (std::size_t i = 0; i < routed.segments.size(); ++i) {
    const routing::RouteSegment& segment = routed.segments[i];
    if (kept(segment.net) && !std::binary_search(chain->segments.begin(), chain->segments.end(), i)) {
      rest.segments.push_back(segment);
    }
  }
  for (const routing::RouteArc& arc : routed.arcs) {
    if (kept(arc.net)) rest.arcs.push_back(arc);
  }
  for (const routing::RouteVia& via : routed.vias) {
    const bool on_chain = via.net == via_net &&
                          std::find(chain->vias.begin(), chain->vias.end(), via.position) != chain->vias.end();
    if (kept(via.net) && !on_chain) rest.vias.push_back(via);
  }
  return rest;
}

// One trial of a pass's ladder: the nets it rips, the via net first, the
// via of that net it rips around (none for a whole net), and how; and
// where in the pass it stands, the via net's place in the pass's list and
// the via's in that net's.
struct PlannedTrial {
  std::vector<std::int32_t> nets;
  std::optional<routing::RouteVia> around;
  TrialKind kind;
  std::size_t net_index = 0;
  std::size_t via_index = 0;
};

// What a trial rips of the routed copper: the via net's copper around the
// via, the copper left standing and the vias the ripped copper had.
struct TrialStart {
  std::optional<ViaChain> ripped_around;
  routing::RoutePreview rest;
  std::uint64_t before = 0;
};

// How a trial's searches and judge ended, reckoned on its own copies of
// the board; the tally and the route's board take it when the trial's turn
// comes. A kept trial's board and routed copper come with it.
struct TrialOutcome {
  bool kept = false;
  TrialRefusal why = TrialRefusal::Lost;
  std::uint64_t expansions = 0;
  // Whether the run was stopped when the trial was refused: a stopped
  // run's searches end early, so its refusals are not remembered.
  bool stopped = false;
  // The via net's search, where a later trial of the same nets may take it.
  std::optional<ViaNetSearch> search;
  std::uint64_t validation_checks = 0;
  std::uint64_t validation_disagreements = 0;
  std::uint64_t vias_removed = 0;
  Board board;
  routing::RoutePreview routed;
};

TrialStart StartTrial(const routing::RoutePreview& routed, const PlannedTrial& trial,
                      std::optional<ViaChain> ripped_around) {
  TrialStart start;
  start.ripped_around = std::move(ripped_around);
  start.rest = WithoutRipped(routed, trial.nets, start.ripped_around);
  start.before = routed.vias.size() - start.rest.vias.size();
  return start;
}

TrialStart StartTrial(const Board& working, const routing::RoutePreview& routed, const PlannedTrial& trial) {
  return StartTrial(routed, trial,
                    trial.around ? std::optional<ViaChain>(RippedAround(working, routed, *trial.around)) : std::nullopt);
}

// Rips the routed copper of the trial's nets and routes them again one at
// a time in that order, the via net first with vias priced the kind's
// multiple times as high, the others at kViaPriceMultiple; then minimises
// the new copper's vias. With a via to rip around, only the copper that
// needs it (CopperThroughVia) is ripped of the first net, which is routed
// again from what is left: a net of many pads then needs no search of them
// all. With `kind.met_copper_only`, the others' copper is ripped for the
// via net's search and put back after it but for what the new copper
// meets. The board is kept when its vias are fewer and the judge lets it
// replace the route's board with no connection lost. It reads the boards,
// the options and `searches`, and writes nothing they hold, so that trials
// may run side by side; its searches stop, and it reads the run as
// stopped, with `control`. Its searches are answered from `memos` where
// they may be, and remembered there; none when null. They keep their
// legality verdicts in `cache`, which no other thread uses meanwhile; each
// search its own when null.
TrialOutcome SearchTrial(const Board& working, const CombinedRoutingResult& result,
                         const CombinedRoutingOptions& options, routing::RoutingControl* control,
                         const routing::RoutePreview& routed, const PlannedTrial& trial, TrialStart start,
                         const std::vector<ViaNetSearch>& searches, ViaSearchMemos* memos,
                         routing::LegalityCache* cache, TrialGeometries* geometries) {
  const routing::RoutingConfig& grid = result.grid.config;
  const std::vector<std::int32_t>& nets = trial.nets;
  const TrialKind& kind = trial.kind;
  TrialOutcome outcome;
  const auto refuse = [&](TrialRefusal why) {
    outcome.why = why;
    outcome.stopped = routing::CancelRequested(control);
    return std::move(outcome);
  };
  // A trial searched ahead that was thrown away ends at once, as nothing
  // reads its outcome: the turns' thread waits for it. A turn's own trial
  // runs on when the run is stopped, its searches ending early.
  const auto thrown_away = [&] { return control != options.control && routing::CancelRequested(control); };
  const auto earlier_search = std::find_if(searches.begin(), searches.end(), [&](const ViaNetSearch& earlier) {
    return earlier.nets == nets && earlier.around == start.ripped_around;
  });
  // The via net's search is that earlier one: where it lost a connection,
  // the trial ends as the loop below would end it, with no board cleared.
  if (earlier_search != searches.end() && earlier_search->unrouted > OpenConnections(result.board, nets.front())) {
    outcome.expansions = earlier_search->expansions;
    return refuse(TrialRefusal::Lost);
  }
  routing::RoutePreview& rest = start.rest;
  std::uint64_t before = start.before;
  if (thrown_away()) return refuse(TrialRefusal::Lost);
  Board cleared = working;
  LayRoute(cleared, rest, grid.stackup);
  routing::RoutePreview laid;
  // The board the next net searches: the cleared board with the nets
  // routed before it. The first net searches the cleared board itself, and
  // the last net's copper is laid on no board it searches, so a trial of
  // one net copies and rebuilds no board for its search.
  std::optional<Board> work;
  for (std::size_t i = 0; i < nets.size(); ++i) {
    if (thrown_away()) return refuse(TrialRefusal::Lost);
    if (kind.met_copper_only && i == 1) {
      // The via net's new copper stands: of the others, only what it meets
      // is routed again.
      routing::RoutePreview back;
      for (std::size_t n = 1; n < nets.size(); ++n) {
        Append(back, WithoutChain(routed, nets[n], CopperMeeting(working, routed, nets[n], laid, grid.clearance)));
      }
      LayRoute(cleared, back, grid.stackup);
      LayRoute(*work, back, grid.stackup);
      Append(rest, back);
      before = routed.vias.size() - rest.vias.size();
    }
    routing::RoutingConfig search = grid;
    // A finer grid rarely finds what the session grid did not, and its
    // retries would take most of the trial's time on a failing search.
    search.fine_grid_retries = 0;
    // A trial routes one net: the broad phase's rasters start a thread per
    // helper for every window, which costs a small search more than it
    // saves. The verdicts are the same without them.
    search.broad_phase = nullptr;
    // Nor would net workers help a search of one net; each call would start
    // them afresh. One net at a time gives the same route.
    search.net_workers = 0;
    // A trial only tidies a route that stands: a search that needs the
    // grid stage's whole budget gives up early and the route stays.
    search.maximum_expansions = std::max<std::uint64_t>(1, grid.maximum_expansions / kSearchBudgetShare);
    const std::uint64_t multiple = i == 0 ? kind.via_net_price_multiple : kViaPriceMultiple;
    search.via_cost = grid.via_cost * multiple;
    search.escape_via_cost = grid.escape_via_cost * multiple;
    search.search_memo = memos == nullptr ? nullptr : memos->At(multiple);
    search.legality_cache = cache;
    const auto searched = i != 0 ? searches.end() : earlier_search;
    ViaNetSearch found;
    if (searched != searches.end()) {
      found = *searched;
    } else {
      routing::TreeRoutingPolicy policy;
      policy.net_order = routing::TreeNetOrder::BoundingBoxRules;
      policy.net_ids = {nets[i]};
      policy.input_geometry = geometries == nullptr ? nullptr : geometries->At(multiple);
      routing::MazeTreeRouteResult route =
          routing::RouteAllNetTrees(work ? *work : cleared, search, policy, routing::RoutingTraceContext{}, control);
      found = ViaNetSearch{nets, start.ripped_around, std::move(route.preview), route.branch_metrics.expansions,
                           route.branch_metrics.unrouted_connections};
      // Only a trial that rips whole nets has a later trial searching the
      // same, and a stopped run's searches end early.
      if (i == 0 && nets.size() > 1 && !kind.met_copper_only && !routing::CancelRequested(control)) {
        outcome.search = found;
      }
    }
    outcome.expansions += found.expansions;
    if (thrown_away()) return refuse(TrialRefusal::Lost);
    // A net that leaves more open than the route's board has of it loses a
    // connection, which the judge would refuse: the trial stops there.
    if (found.unrouted > OpenConnections(result.board, nets[i])) return refuse(TrialRefusal::Lost);
    if (i + 1 < nets.size()) {
      if (!work) work = cleared;
      LayRoute(*work, found.preview, grid.stackup);
    }
    Append(laid, found.preview);
  }
  // Only the re-routed nets' copper is new: their connections are the ones
  // to check, and a scope of every net would validate the whole board.
  routing::RoutingScope ripped;
  ripped.net_ids = nets;
  std::sort(ripped.net_ids.begin(), ripped.net_ids.end());
  if (thrown_away()) return refuse(TrialRefusal::Lost);
  const routing::ViaMinimisationResult reduced = routing::MinimiseVias(cleared, ripped, JudgingConfig(grid), laid,
                                                                        routing::ViaFindings::WhenJudged, before,
                                                                        geometries == nullptr ? nullptr : &geometries->minimised);
  if (reduced.preview.vias.size() >= before) return refuse(TrialRefusal::NoFewer);
  if (thrown_away()) return refuse(TrialRefusal::Lost);
  Board next = std::move(cleared);
  LayRoute(next, reduced.preview, grid.stackup);
  ScopedValidationTally validation;
  const CandidateVerdict verdict = JudgeCandidate(result.board, BaselineCounts(result.board, grid, options), next,
                                                  grid, options, validation, CandidateGain::NoneLost);
  outcome.validation_checks = validation.checks;
  outcome.validation_disagreements = validation.disagreements;
  if (!verdict.Kept()) return refuse(TrialRefusal::Refused);
  outcome.kept = true;
  outcome.vias_removed = before - reduced.preview.vias.size();
  outcome.board = std::move(next);
  // In the order the board was laid: the rest, then the re-routed nets'.
  Append(rest, reduced.preview);
  outcome.routed = std::move(rest);
  return outcome;
}

// A trial's start and, where it was searched ahead of its turn, its
// outcome.
struct AheadTrial {
  TrialStart start;
  std::optional<TrialOutcome> outcome;
  double search_s = 0;     // the outcome's search and judge
  double search_cpu_s = 0;
  bool on_helper = false;  // the outcome came from a helper
};

// Records the turn's times, with the clock on: `searched_here` the start
// and end of its search on this thread, if it searched here, and
// `cpu_here_s` that search's processor seconds; else `ahead`'s.
void TimeTurn(TurnClock* clock, bool searched, bool kept, const AheadTrial* ahead,
              std::optional<std::pair<Clock::time_point, Clock::time_point>> searched_here, double cpu_here_s) {
  if (clock == nullptr) return;
  const Clock::time_point now = Clock::now();
  TimedTrialTurn turn;
  turn.stage = clock->stage;
  turn.first = clock->first;
  turn.searched = searched;
  turn.kept = kept;
  turn.wait_s = clock->wait_s;
  const Clock::time_point search_start = searched_here ? searched_here->first : now;
  const Clock::time_point search_end = searched_here ? searched_here->second : now;
  turn.serial_s = SecondsBetween(clock->mark, search_start) - clock->wait_s;
  if (searched_here) {
    turn.search_s = SecondsBetween(search_start, search_end);
    turn.search_cpu_s = cpu_here_s;
  } else if (searched && ahead != nullptr) {
    turn.search_s = ahead->search_s;
    turn.search_cpu_s = ahead->search_cpu_s;
    turn.searched_ahead = ahead->on_helper;
    // A search on this thread before the turn is no serial work of it.
    if (!ahead->on_helper) turn.serial_s -= ahead->search_s;
  }
  clock->turns->push_back(turn);
  clock->mark = search_end;
  clock->first = false;
  clock->wait_s = 0;
}

// Whether the tally lets another trial run: the pass stops once its trials
// have spent the budget, and the last pass once they have spent the
// unrewarded limit since the last kept. Neither lets a later trial run
// until one is kept, which none then is.
bool TrialWorkLeft(ReRouteTally& tally) {
  if (tally.expansions >= tally.budget) return false;
  if (tally.unrewarded_limit != 0 && tally.expansions - tally.spent_at_last_kept >= tally.unrewarded_limit) {
    tally.unrewarded_stop = true;
    return false;
  }
  return true;
}

// The tally's memory as a trial on `routed` would find it: nothing when the
// memory is of other copper.
bool MemoryIsOf(const ReRouteTally& tally, const routing::RoutePreview& routed) { return tally.refused_on == routed; }

const RefusedTrial* RefusedBefore(const std::vector<RefusedTrial>& refused, const PlannedTrial& trial,
                                  const std::optional<ViaChain>& ripped_around) {
  for (const RefusedTrial& earlier : refused) {
    if (earlier.nets == trial.nets && earlier.around == ripped_around && earlier.kind == trial.kind) return &earlier;
  }
  return nullptr;
}

// Takes the trial's turn on `routed` and the tally: the trial is tried,
// taken from the memory of refused trials, or searched here when no outcome
// came ahead of it, exactly as one trial after another would be, and its
// board kept or refused. `ahead` holds what was searched ahead of the
// turn, from the same routed copper and board. Whether it was kept.
bool TakeTrialTurn(StageContext& context, routing::RoutePreview& routed, const PlannedTrial& trial,
                   ReRouteTally& tally, const ViaTrialCaches& caches, std::optional<AheadTrial> ahead) {
  CombinedRoutingResult& result = context.result;
  if (!ahead) ahead = AheadTrial{StartTrial(context.working, routed, trial), std::nullopt};
  if (ahead->start.before == 0) return false;
  ++tally.tried;
  if (!MemoryIsOf(tally, routed)) {
    tally.refused_on = routed;
    tally.refused_trials.clear();
    tally.via_net_searches.clear();
  }
  const std::optional<ViaChain> ripped_around = ahead->start.ripped_around;
  if (const RefusedTrial* earlier = RefusedBefore(tally.refused_trials, trial, ripped_around)) {
    ++tally.repeated;
    tally.expansions += earlier->expansions;
    CountRefusal(tally, earlier->why);
    TimeTurn(tally.clock, false, false, nullptr, std::nullopt, 0);
    return false;
  }
  std::optional<std::pair<Clock::time_point, Clock::time_point>> searched_here;
  double cpu_here_s = 0;
  if (!ahead->outcome) {
    const Clock::time_point start = tally.clock != nullptr ? Clock::now() : Clock::time_point{};
    const double cpu_start = tally.clock != nullptr ? ThreadProcessorSeconds() : 0;
    ahead->outcome = SearchTrial(context.working, result, context.options, context.options.control, routed, trial,
                                 std::move(ahead->start), tally.via_net_searches, context.via_search_memos.get(),
                                 caches.Of(0), caches.GeometriesOf(0));
    if (tally.clock != nullptr) {
      searched_here = std::make_pair(start, Clock::now());
      cpu_here_s = ThreadProcessorSeconds() - cpu_start;
    }
  }
  TrialOutcome& outcome = *ahead->outcome;
  TimeTurn(tally.clock, true, outcome.kept, &*ahead, searched_here, cpu_here_s);
  if (outcome.search &&
      std::none_of(tally.via_net_searches.begin(), tally.via_net_searches.end(), [&](const ViaNetSearch& earlier) {
        return earlier.nets == outcome.search->nets && earlier.around == outcome.search->around;
      })) {
    tally.via_net_searches.push_back(std::move(*outcome.search));
  }
  tally.expansions += outcome.expansions;
  result.scoped_validation_checks += outcome.validation_checks;
  result.scoped_validation_disagreements += outcome.validation_disagreements;
  if (!outcome.kept) {
    CountRefusal(tally, outcome.why);
    if (!outcome.stopped) {
      tally.refused_trials.push_back(RefusedTrial{trial.nets, ripped_around, trial.kind, outcome.why, outcome.expansions});
    }
    return false;
  }
  result.board = std::move(outcome.board);
  result.connections_final = JoinedConnections(result.connections_wanted, result.board);
  ++tally.kept;
  tally.vias_removed += outcome.vias_removed;
  tally.spent_at_last_kept = tally.expansions;
  routed = std::move(outcome.routed);
  return true;
}

// The trials of a pass in ladder order from a place in it, as they come
// if none is kept: each net with vias kept for another net's track alone,
// with each net whose track refused it in turn, then with all those nets
// at once; in the last pass then again with each of them and with all,
// only their copper that the via net's new copper meets ripped. Outside
// the whole nets' pass the ladder runs for each via of the net (with a
// through pad of the net near it, but in the last pass), only the copper
// either side of the via ripped of the net. A net's blockers and vias are
// read from the routed copper when its turn starts.
class TrialLadder {
 public:
  TrialLadder(const Board& working, const routing::RoutingStackup& stackup, const BlockingNets& blocking,
              TrialPass pass)
      : working_(working), stackup_(stackup), pass_(pass) {
    const std::uint64_t via_net_price = pass == TrialPass::EveryVia ? kLastPassViaPriceMultiple : kViaPriceMultiple;
    whole_ = TrialKind{via_net_price, false};
    met_ = TrialKind{via_net_price, true};
    for (const auto& [net, tracks] : blocking) nets_.push_back({net, tracks});
  }

  void Start(const routing::RoutePreview& routed) {
    routed_ = &routed;
    StartNet(0);
    Settle();
  }

  // The place after the trials of the via `via_index` of net `net_index`
  // (of the net, in the whole nets' pass), on `routed`, the copper a trial
  // there left. That net's blockers and vias stay as its turn found them;
  // the later nets' are read again.
  void ResumeAfter(std::size_t net_index, std::size_t via_index, const routing::RoutePreview& routed) {
    routed_ = &routed;
    planned_.erase(planned_.upper_bound(net_index), planned_.end());
    if (pass_ == TrialPass::WholeNets) {
      StartNet(net_index + 1);
      return;
    }
    StartNet(net_index);
    via_ = via_index + 1;
    Settle();
  }

  // The next trial, moving the place past it; none at the pass's end.
  std::optional<PlannedTrial> Next() {
    while (net_ < nets_.size()) {
      const NetTrials& trials = planned_.at(net_);
      if (step_ < trials.steps.size()) {
        PlannedTrial trial = trials.steps[step_++];
        trial.net_index = net_;
        trial.via_index = via_;
        if (pass_ != TrialPass::WholeNets) trial.around = trials.around[via_];
        return trial;
      }
      if (pass_ == TrialPass::WholeNets) {
        StartNet(net_ + 1);
        continue;
      }
      ++via_;
      step_ = 0;
      Settle();
    }
    return std::nullopt;
  }

 private:
  // A net's ladder and the vias it runs for, as the routed copper stood
  // when the net's turn came.
  struct NetTrials {
    std::vector<PlannedTrial> steps;
    std::vector<routing::RouteVia> around;
  };

  void StartNet(std::size_t net_index) {
    net_ = net_index;
    via_ = 0;
    step_ = 0;
    if (net_ >= nets_.size() || planned_.count(net_) != 0) return;
    NetTrials& trials = planned_[net_];
    const std::int32_t net = nets_[net_].first;
    // A blocker of the board's own copper is not the route's to move.
    std::set<std::int32_t> blockers;
    for (const std::int32_t blocker : nets_[net_].second) {
      if (std::any_of(routed_->segments.begin(), routed_->segments.end(),
                      [&](const routing::RouteSegment& segment) { return segment.net == blocker; })) {
        blockers.insert(blocker);
      }
    }
    std::vector<std::int32_t> all = {net};
    all.insert(all.end(), blockers.begin(), blockers.end());
    const auto step = [&](std::vector<std::int32_t> nets, const TrialKind& kind) {
      PlannedTrial trial;
      trial.nets = std::move(nets);
      trial.kind = kind;
      trials.steps.push_back(std::move(trial));
    };
    step({net}, whole_);
    for (const std::int32_t blocker : blockers) step({net, blocker}, whole_);
    if (blockers.size() >= 2) step(all, whole_);
    if (pass_ == TrialPass::EveryVia) {
      for (const std::int32_t blocker : blockers) step({net, blocker}, met_);
      if (blockers.size() >= 2) step(all, met_);
    }
    if (pass_ == TrialPass::WholeNets) return;
    for (const routing::RouteVia& via : routed_->vias) {
      if (via.net == net && (pass_ == TrialPass::EveryVia || ThroughPadNear(working_, stackup_, net, via.position))) {
        trials.around.push_back(via);
      }
    }
  }

  // In the vias' passes, from the place on to the first via still on the
  // routed copper when its turn comes, through the later nets' vias.
  void Settle() {
    if (pass_ == TrialPass::WholeNets) return;
    while (net_ < nets_.size()) {
      const std::vector<routing::RouteVia>& around = planned_.at(net_).around;
      while (via_ < around.size() &&
             std::find(routed_->vias.begin(), routed_->vias.end(), around[via_]) == routed_->vias.end()) {
        ++via_;
      }
      if (via_ < around.size()) return;
      StartNet(net_ + 1);
    }
  }

  const Board& working_;
  const routing::RoutingStackup& stackup_;
  TrialPass pass_;
  TrialKind whole_;
  TrialKind met_;
  std::vector<std::pair<std::int32_t, std::set<std::int32_t>>> nets_;
  const routing::RoutePreview* routed_ = nullptr;
  std::size_t net_ = 0;
  std::size_t via_ = 0;
  std::size_t step_ = 0;
  std::map<std::size_t, NetTrials> planned_;
};

// Trials searched ahead of the turn at most, on `workers` helpers: a kept
// trial throws away what was searched after it.
std::size_t TrialsAheadWindow(std::uint64_t workers) { return static_cast<std::size_t>(2 * workers); }

// Takes the ladder's trials' turns one after another on this thread from
// its place on; the trial that was kept, none when the pass ended, was
// stopped or spent its work.
std::optional<PlannedTrial> TakeTurns(StageContext& context, routing::RoutePreview& routed, TrialLadder& ladder,
                                      ReRouteTally& tally, const ViaTrialCaches& caches) {
  if (tally.clock != nullptr) tally.clock->first = true;
  while (std::optional<PlannedTrial> trial = ladder.Next()) {
    if (routing::CancelRequested(context.options.control) || !TrialWorkLeft(tally)) return std::nullopt;
    if (TakeTrialTurn(context, routed, *trial, tally, caches, std::nullopt)) return trial;
  }
  return std::nullopt;
}

// The same turns, the trials after the one whose turn it is searched ahead
// on `workers` helper threads, each a function of the boards, the routed
// copper and the trial alone. The turns are taken in ladder order on this
// thread, with the tally's rules at each turn, so the outcome does not
// depend on the workers: a turn reads what was searched ahead of it only
// where the one-after-another turns would have searched the same, and a
// kept trial throws away what was searched after it, which read the copper
// it replaced.
std::optional<PlannedTrial> TakeTurnsAhead(StageContext& context, routing::RoutePreview& routed,
                                           TrialLadder& ladder, ReRouteTally& tally, const ViaTrialCaches& caches,
                                           std::uint64_t workers) {
  struct Slot {
    PlannedTrial trial;
    std::optional<ViaChain> ripped_around;
    // Another trial of the pass's ladder before it rips the same the same
    // way: its turn takes that one's outcome from the memory.
    bool repeat = false;
    std::optional<AheadTrial> ahead;
    std::exception_ptr error;
    bool done = false;
  };
  const Board& working = context.working;
  const CombinedRoutingResult& result = context.result;
  const CombinedRoutingOptions& options = context.options;
  ViaSearchMemos* memos = context.via_search_memos.get();
  // The memory as the trials ahead find it; the turns add to the tally's
  // own.
  const bool memory_stands = MemoryIsOf(tally, routed);
  const std::vector<RefusedTrial> refused = memory_stands ? tally.refused_trials : std::vector<RefusedTrial>{};
  const std::vector<ViaNetSearch> searches = memory_stands ? tally.via_net_searches : std::vector<ViaNetSearch>{};
  std::deque<Slot> slots;
  std::vector<RefusedTrial> planned;  // what the slots rip, as memory keys
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t turn = 0;
  bool ended = false;
  bool stop = false;
  std::exception_ptr planning_error;
  // The searches ahead stop with the run, and when a kept trial or the end
  // of the turns throws them away.
  routing::RoutingControl ahead_control(options.control);
  const std::size_t window = TrialsAheadWindow(workers);
  const bool timed = tally.clock != nullptr;
  if (timed) tally.clock->first = true;
  // The turns taken from the slots: the slots after them were searched for
  // nothing.
  std::size_t used = 0;
  const auto work = [&](routing::LegalityCache* cache, TrialGeometries* geometries) {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || ended || slots.size() < turn + window; });
        if (stop || ended) return;
        try {
          std::optional<PlannedTrial> trial = ladder.Next();
          if (!trial) {
            ended = true;
            changed.notify_all();
            return;
          }
          Slot next;
          next.trial = std::move(*trial);
          if (next.trial.around) next.ripped_around = RippedAround(working, routed, *next.trial.around);
          next.repeat = RefusedBefore(planned, next.trial, next.ripped_around) != nullptr;
          if (!next.repeat) planned.push_back(RefusedTrial{next.trial.nets, next.ripped_around, next.trial.kind});
          slots.push_back(std::move(next));
          slot = &slots.back();
        } catch (...) {
          planning_error = std::current_exception();
          ended = true;
          changed.notify_all();
          return;
        }
      }
      try {
        AheadTrial ahead{StartTrial(routed, slot->trial, slot->ripped_around), std::nullopt};
        if (ahead.start.before != 0 && !slot->repeat && RefusedBefore(refused, slot->trial, slot->ripped_around) == nullptr) {
          const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};
          const double cpu_start = timed ? ThreadProcessorSeconds() : 0;
          ahead.outcome = SearchTrial(working, result, options, &ahead_control, routed, slot->trial, ahead.start,
                                      searches, memos, cache, geometries);
          if (timed) {
            ahead.search_s = SecondsBetween(start, Clock::now());
            ahead.search_cpu_s = ThreadProcessorSeconds() - cpu_start;
          }
          ahead.on_helper = true;
        }
        slot->ahead = std::move(ahead);
      } catch (...) {
        slot->error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        slot->done = true;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  // With `abandon`, what the helpers are searching is thrown away: their
  // searches stop at once.
  const auto join = [&](bool abandon) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    if (abandon) ahead_control.Cancel();
    changed.notify_all();
    if (timed && !threads.empty()) {
      const Clock::time_point joined_from = Clock::now();
      for (std::thread& thread : threads) thread.join();
      context.result.via_trials_join_s += SecondsBetween(joined_from, Clock::now());
      for (std::size_t k = used; k < slots.size(); ++k) {
        if (!slots[k].ahead || !slots[k].ahead->outcome) continue;
        ++context.result.via_trials_thrown_away;
        if (!slots[k].ahead->outcome->stopped) context.result.via_trials_thrown_away_s += slots[k].ahead->search_s;
      }
    }
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
    threads.clear();
  };
  // However the turns end, the helpers are joined before what they read
  // changes or goes.
  struct Joiner {
    const std::function<void(bool)> join;
    ~Joiner() { join(true); }
  } joiner{join};
  for (std::uint64_t k = 0; k < workers; ++k) {
    threads.emplace_back(
        Placed([&work, cache = caches.Of(k + 1), geometries = caches.GeometriesOf(k + 1)] { work(cache, geometries); }));
  }
  bool abandoned = false;
  for (std::size_t i = 0;; ++i) {
    Slot* slot = nullptr;
    if (!threads.empty()) {
      const Clock::time_point waited_from = timed ? Clock::now() : Clock::time_point{};
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return (i < slots.size() && slots[i].done) || (ended && i >= slots.size()); });
      if (i < slots.size()) slot = &slots[i];
      if (timed) tally.clock->wait_s += SecondsBetween(waited_from, Clock::now());
    } else if (i < slots.size()) {
      slot = &slots[i];
    }
    if (slot == nullptr && !threads.empty()) {
      join(true);
      if (planning_error) std::rethrow_exception(planning_error);
      return std::nullopt;
    }
    if (slot != nullptr && slot->error) {
      join(true);
      std::rethrow_exception(slot->error);
    }
    std::optional<PlannedTrial> trial;
    std::optional<AheadTrial> ahead;
    if (slot != nullptr) {
      trial = slot->trial;
      // What was searched ahead after the helpers were stopped short is no
      // trial's outcome.
      if (!abandoned) ahead = std::move(slot->ahead);
    } else {
      // With the helpers joined the ladder is this thread's again.
      if (planning_error) std::rethrow_exception(planning_error);
      trial = ladder.Next();
      if (!trial) return std::nullopt;
    }
    if (routing::CancelRequested(options.control) || !TrialWorkLeft(tally)) return std::nullopt;
    used = i + 1;
    if (!threads.empty() && !ahead->outcome && ahead->start.before != 0) {
      // The helpers leave a trial whose twin came before it in the ladder to
      // the memory; where that one's refusal was not remembered, the trial
      // is searched here, as its own turn would.
      const bool memory_stands_now = MemoryIsOf(tally, routed);
      if (!memory_stands_now || RefusedBefore(tally.refused_trials, *trial, ahead->start.ripped_around) == nullptr) {
        static const std::vector<ViaNetSearch> kNoSearches;
        const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};
        const double cpu_start = timed ? ThreadProcessorSeconds() : 0;
        ahead->outcome = SearchTrial(working, result, options, options.control, routed, *trial, ahead->start,
                                     memory_stands_now ? tally.via_net_searches : kNoSearches, memos, caches.Of(0),
                                     caches.GeometriesOf(0));
        if (timed) {
          ahead->search_s = SecondsBetween(start, Clock::now());
          ahead->search_cpu_s = ThreadProcessorSeconds() - cpu_start;
        }
      }
    }
    // A kept board changes what the helpers read: they stop first.
    if (!threads.empty() && ahead->outcome && ahead->outcome->kept) {
      join(true);
      abandoned = true;
    }
    if (TakeTrialTurn(context, routed, *trial, tally, caches, std::move(ahead))) return trial;
    if (!threads.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        turn = i + 1;
      }
      changed.notify_all();
    }
  }
}

// Walks the pass's ladder (TrialLadder), the trials' turns one after
// another and, with more than one worker, searched ahead on the workers.
// How many trials were kept.
std::uint64_t ReRouteViaNets(StageContext& context, const BlockingNets& blocking, TrialPass pass,
                             ReRouteTally& tally, const ViaTrialCaches& caches, std::uint64_t workers) {
  std::optional<routing::RoutePreview> routed = RoutedCopper(context);
  if (!routed || routed->vias.empty()) return 0;
  const std::uint64_t kept_before = tally.kept;
  TrialLadder ladder(context.working, context.result.grid.config.stackup, blocking, pass);
  ladder.Start(*routed);
  for (;;) {
    const std::optional<PlannedTrial> kept = workers > 1
                                                 ? TakeTurnsAhead(context, *routed, ladder, tally, caches, workers)
                                                 : TakeTurns(context, *routed, ladder, tally, caches);
    if (!kept) break;
    ladder.ResumeAfter(kept->net_index, kept->via_index, *routed);
  }
  return tally.kept - kept_before;
}

// The helper threads the trials are searched ahead on: the route's net
// workers. A search that shares a cache or a history through the
// configuration runs one trial at a time.
std::uint64_t TrialWorkers(const routing::RoutingConfig& grid) {
  if (grid.legality_cache != nullptr || grid.refusal_history != nullptr || grid.search_chain != nullptr) return 1;
  return std::max<std::uint64_t>(1, CapHelperThreads(grid.net_workers));
}

void OptimiseRoutedCopper(StageContext& context, const routing::RoutingConfig& config,
                          const routing::RoutingScope& scope) {
  const std::optional<routing::RoutePreview> routed = RoutedCopper(context);
  if (!routed || routed->Empty()) return;
  routing::RouteOptimisationPolicy policy;
  policy.allow_incomplete = true;  // the connections the route left open stay open, none is added
  policy.control = context.options.control;
  const routing::RouteOptimisationResult optimised =
      routing::OptimiseRoute(context.working, scope, config, *routed, policy);
  std::string refusal = optimised.improved ? KeepReducedCopper(context, optimised.route) : optimised.refusal;
  if (!refusal.empty()) {
    context.result.notes.push_back("The route optimiser after the route kept the route: " + refusal + ".");
    return;
  }
  const std::int64_t shorter = static_cast<std::int64_t>(optimised.before.length_lower_nm) -
                               static_cast<std::int64_t>(optimised.after.length_lower_nm);
  context.result.notes.push_back("The route optimiser after the route removed " +
                                 std::to_string(optimised.before.vias - optimised.after.vias) + " of " +
                                 std::to_string(optimised.before.vias) + " vias (" +
                                 std::to_string(optimised.relays_applied) + " relays, " +
                                 std::to_string(optimised.rejoins_applied) + " rejoins) and made the copper " +
                                 Millimetres(shorter) + " mm shorter.");
}

// The via minimisation and the re-routes on the copper of `nets` (every
// net's when empty), taking turns while they gain: the re-routes may free
// runs for further flips and name other blocking tracks. The re-routes are
// the earlier passes', or with `last_pass` the last pass's.
void ReduceVias(StageContext& context, const std::vector<std::int32_t>& nets, const std::string& after,
                bool last_pass, TurnClock* clock) {
  // The trials read the board's open connections.
  context.result.board.RebuildDerivedData();
  const routing::RoutingConfig config = JudgingConfig(context.result.grid.config);
  BlockingNets blocking = MinimiseRoutedVias(context, config, nets, after);
  ReRouteTally tally;
  tally.clock = clock;
  // A pass over some nets' copper takes the share of the grid stage's work
  // that their vias are of the route's.
  std::uint64_t ours = 1;
  std::uint64_t all = 1;
  if (const std::optional<routing::RoutePreview> routed = RoutedCopper(context); routed && !nets.empty()) {
    all = std::max<std::uint64_t>(1, routed->vias.size());
    ours = static_cast<std::uint64_t>(std::count_if(routed->vias.begin(), routed->vias.end(), [&](const routing::RouteVia& via) {
      return std::find(nets.begin(), nets.end(), via.net) != nets.end();
    }));
  }
  tally.budget = TrialWork(context.result, ours, all);
  if (last_pass) tally.unrewarded_limit = UnrewardedWork(context.result, tally.budget);
  const std::uint64_t workers = TrialWorkers(context.result.grid.config);
  if (!context.via_trial_caches) {
    context.via_trial_caches =
        std::make_shared<ViaTrialCaches>(context.result.grid.config, workers > 1 ? workers + 1 : 1);
  }
  const ViaTrialCaches& caches = *context.via_trial_caches;
  for (std::uint64_t round = 0; round < kReRouteRounds && !blocking.empty() && !last_pass; ++round) {
    if (ReRouteViaNets(context, blocking, TrialPass::WholeNets, tally, caches, workers) == 0) break;
    blocking = MinimiseRoutedVias(context, config, nets, after);
  }
  // A via the net's whole route kept may still go where the net can change
  // layer at a through-hole pad nearby, the copper either side of it routed
  // again; after the whole nets' rounds, so it only takes what they left.
  for (std::uint64_t round = 0; round < kReRouteRounds && !blocking.empty() && !last_pass; ++round) {
    if (ReRouteViaNets(context, blocking, TrialPass::ThroughPads, tally, caches, workers) == 0) break;
    blocking = MinimiseRoutedVias(context, config, nets, after);
  }
  // The last pass: every via still kept, the via net at a price that sends
  // it the long way round on one layer, and the blockers' copper ripped
  // where that way meets it. It runs once the search again has joined what
  // it joins: before it, a trial's copper joins no fewer itself but may
  // leave the search again less room, and video lost 2 of its joined
  // connections that way.
  for (std::uint64_t round = 0; round < kReRouteRounds && !blocking.empty() && last_pass; ++round) {
    if (ReRouteViaNets(context, blocking, TrialPass::EveryVia, tally, caches, workers) == 0) break;
    blocking = MinimiseRoutedVias(context, config, nets, after);
  }
  if (tally.tried > 0) {
    context.result.notes.push_back("Re-routing nets for fewer vias after " + after + " kept " +
                                   std::to_string(tally.kept) + " of " + std::to_string(tally.tried) +
                                   " trial(s) and removed " + std::to_string(tally.vias_removed) + " vias (" +
                                   std::to_string(tally.lost) + " lost a connection, " +
                                   std::to_string(tally.no_fewer) + " needed as many vias, " +
                                   std::to_string(tally.refused) + " refused by the judge" +
                                   (tally.repeated == 0 ? std::string()
                                                        : ", " + std::to_string(tally.repeated) +
                                                              " of them the outcome of the same trial on the "
                                                              "same copper") +
                                   ")" + (tally.expansions >= tally.budget ? "; its search work was spent" : "") +
                                   (tally.unrewarded_stop ? "; it stopped once its trials had spent " +
                                                                std::to_string(tally.unrewarded_limit) +
                                                                " expansions since the last it kept"
                                                          : "") +
                                   ".");
  }
}

// The memos the stage's trials share, from the via reduction on; none
// when the options say not to remember.
void StartMemos(StageContext& context) {
  if (context.options.remember_via_searches && !context.via_search_memos) {
    context.via_search_memos = std::make_shared<ViaSearchMemos>();
  }
}

void TallyMemos(StageContext& context) {
  if (context.via_search_memos) context.result.via_search_memo = context.via_search_memos->Tally();
}

}  // namespace

StageReport RunViaReductionStage(StageContext& context) {
  const CombinedRoutingOptions& options = context.options;
  if (!context.has_route_board || !context.result.grid.Routed()) return {};
  if (!options.minimise_routed_vias && !options.optimise_routed_copper) return {};
  if (options.minimise_routed_vias) {
    StartMemos(context);
    TurnClock clock{&context.result.via_trial_turns, 0};
    ReduceVias(context, {}, "the route", false, options.time_trial_turns ? &clock : nullptr);
    TallyMemos(context);
  }
  if (options.optimise_routed_copper && !routing::CancelRequested(options.control)) {
    OptimiseRoutedCopper(context, JudgingConfig(context.result.grid.config), ScopeOfAllNets(context.working));
  }
  if (options.minimise_routed_vias) context.via_reduced_board = context.result.board;
  return {};
}

StageReport RunSearchedViaReductionStage(StageContext& context) {
  if (!context.via_reduced_board || routing::CancelRequested(context.options.control)) {
    context.via_search_memos.reset();
    context.via_trial_caches.reset();
    return {};
  }
  TurnClock clock{&context.result.via_trial_turns, 1};
  TurnClock* timed = context.options.time_trial_turns ? &clock : nullptr;
  StartMemos(context);
  context.result.board.RebuildDerivedData();
  const std::vector<std::int32_t> nets = NetsWithDifferentCopper(*context.via_reduced_board, context.result.board);
  context.via_reduced_board.reset();
  if (!nets.empty()) ReduceVias(context, nets, "the search again", false, timed);
  if (!routing::CancelRequested(context.options.control)) ReduceVias(context, {}, "the finished route", true, timed);
  TallyMemos(context);
  // No later stage searches on these boards.
  context.via_search_memos.reset();
  context.via_trial_caches.reset();
  return {};
}

ViaTurnBound BoundViaTurns(const std::vector<TimedTrialTurn>& turns, std::uint8_t stage, double stage_s,
                           std::uint64_t workers) {
  ViaTurnBound bound;
  double now = 0;        // the turns' thread's clock
  double run_start = 0;  // when the run's helpers started
  std::vector<double> done;  // when each turn of the run was done
  // When each helper is free; the trials are taken in order by the first free.
  std::priority_queue<double, std::vector<double>, std::greater<>> free;
  const std::size_t window = workers == 0 ? 0 : TrialsAheadWindow(workers);
  for (const TimedTrialTurn& turn : turns) {
    if (turn.stage != stage) continue;
    ++bound.turns;
    bound.serial_s += turn.serial_s;
    now += turn.serial_s;
    if (turn.first || bound.runs == 0) {
      ++bound.runs;
      run_start = now;
      done.clear();
      free = {};
      for (std::uint64_t k = 0; k < workers; ++k) free.push(run_start);
    }
    if (turn.searched) {
      ++bound.searched;
      bound.search_s += turn.search_s;
      double start = run_start;
      if (window != 0 && done.size() >= window) start = std::max(start, done[done.size() - window]);
      if (workers != 0) {
        start = std::max(start, free.top());
        free.pop();
        free.push(start + turn.search_s);
      }
      now = std::max(now, start + turn.search_s);
    }
    bound.kept += turn.kept ? 1 : 0;
    done.push_back(now);
  }
  // The rest of the stage's seconds, before the first turn and after the
  // last, are serial too.
  const double rest = std::max(0.0, stage_s - bound.serial_s - bound.search_s);
  bound.serial_s += rest;
  bound.chain_s = now + rest;
  return bound;
}

ViaChain CopperThroughVia(const Board& board, const routing::RoutePreview& routed, const routing::RouteVia& via) {
  RunWalker walker(board, routed, via.net);
  walker.AddVia(via.position);
  for (const std::size_t first : walker.At(via.position)) walker.Walk(first, via.position, via.position);
  return walker.Chain();
}

ViaChain CopperMeeting(const Board& board, const routing::RoutePreview& routed, std::int32_t net,
                       const routing::RoutePreview& laid, std::int64_t clearance) {
  RunWalker walker(board, routed, net);
  const auto meets = [&](const routing::RouteSegment& segment) {
    const double gap = static_cast<double>(clearance);
    for (const routing::RouteSegment& other : laid.segments) {
      if (other.layer == segment.layer &&
          SegmentsWithin(segment, other, static_cast<double>(segment.width + other.width) / 2.0 + gap)) {
        return true;
      }
    }
    for (const routing::RouteVia& via : laid.vias) {
      const double reach = static_cast<double>(segment.width + via.diameter) / 2.0 + gap;
      if (SquaredDistance(via.position, segment.start, segment.end) <= reach * reach) return true;
    }
    for (const routing::RouteVia& via : routed.vias) {
      if (via.net != net || (via.position != segment.start && via.position != segment.end)) continue;
      for (const routing::RouteSegment& other : laid.segments) {
        const double reach = static_cast<double>(other.width + via.diameter) / 2.0 + gap;
        if (SquaredDistance(via.position, other.start, other.end) <= reach * reach) return true;
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < routed.segments.size(); ++i) {
    const routing::RouteSegment& segment = routed.segments[i];
    if (segment.net != net || walker.Taken(i) || !meets(segment)) continue;
    walker.Walk(i, segment.start, segment.start);
    if (walker.Stops(segment.start)) continue;
    if (walker.ViaAt(segment.start)) walker.AddVia(segment.start);
    for (const std::size_t other : walker.At(segment.start)) {
      if (other != i) walker.Walk(other, segment.start, segment.start);
    }
  }
  return walker.Chain();
}

}  // namespace router::pipeline
