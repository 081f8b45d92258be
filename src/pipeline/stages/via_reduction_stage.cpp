#include "pipeline/stages/via_reduction_stage.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/added_copper.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "routing/legality/pad_escape.h"
#include "routing/model/routing_control.h"
#include "routing/model/tree_policy.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/tree/maze_tree_result.h"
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
      routing::MinimiseVias(base ? *base : context.working, scope, config, copper);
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

struct ReRouteTally {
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

// Rips the routed copper of `nets` and routes them again one at a time in
// that order, the via net first with vias priced `kind`'s multiple times as
// high, the others at kViaPriceMultiple; then minimises the new copper's
// vias. With `around`, a via of the first net, only the copper that needs
// it (CopperThroughVia) is ripped of the first net, which is routed again
// from what is left: a net of many pads then needs no search of them all.
// With `kind.met_copper_only`, the others' copper is ripped for the via
// net's search and put back after it but for what the new copper meets.
// The board is kept when its vias are fewer and the judge lets it replace
// the route's board with no connection lost; `routed` is then the board's
// routed copper. Whether it was kept.
bool ReRouteForFewerVias(StageContext& context, routing::RoutePreview& routed, const std::vector<std::int32_t>& nets,
                         ReRouteTally& tally, const routing::RouteVia* around, const TrialKind& kind) {
  CombinedRoutingResult& result = context.result;
  const routing::RoutingConfig& grid = result.grid.config;
  if (tally.expansions >= tally.budget) return false;
  if (tally.unrewarded_limit != 0 && tally.expansions - tally.spent_at_last_kept >= tally.unrewarded_limit) {
    tally.unrewarded_stop = true;
    return false;
  }
  const std::optional<ViaChain> ripped_around =
      around == nullptr ? std::nullopt : std::optional<ViaChain>(RippedAround(context.working, routed, *around));
  routing::RoutePreview rest = WithoutRipped(routed, nets, ripped_around);
  std::uint64_t before = routed.vias.size() - rest.vias.size();
  if (before == 0) return false;
  ++tally.tried;
  if (tally.refused_on != routed) {
    tally.refused_on = routed;
    tally.refused_trials.clear();
    tally.via_net_searches.clear();
  }
  for (const RefusedTrial& earlier : tally.refused_trials) {
    if (earlier.nets != nets || earlier.around != ripped_around || earlier.kind != kind) continue;
    ++tally.repeated;
    tally.expansions += earlier.expansions;
    CountRefusal(tally, earlier.why);
    return false;
  }
  const std::uint64_t spent_before = tally.expansions;
  // Counts the refusal and remembers it; a stopped run's searches end
  // early, so its trials are not remembered.
  const auto refuse = [&](TrialRefusal why) {
    CountRefusal(tally, why);
    if (!routing::CancelRequested(context.options.control)) {
      tally.refused_trials.push_back(RefusedTrial{nets, ripped_around, kind, why, tally.expansions - spent_before});
    }
    return false;
  };
  Board cleared = context.working;
  LayRoute(cleared, rest, grid.stackup);
  routing::RoutePreview laid;
  Board work = cleared;
  for (std::size_t i = 0; i < nets.size(); ++i) {
    if (kind.met_copper_only && i == 1) {
      // The via net's new copper stands: of the others, only what it meets
      // is routed again.
      routing::RoutePreview back;
      for (std::size_t n = 1; n < nets.size(); ++n) {
        Append(back, WithoutChain(routed, nets[n], CopperMeeting(context.working, routed, nets[n], laid, grid.clearance)));
      }
      LayRoute(cleared, back, grid.stackup);
      LayRoute(work, back, grid.stackup);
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
    const auto searched =
        i != 0 ? tally.via_net_searches.end()
               : std::find_if(tally.via_net_searches.begin(), tally.via_net_searches.end(),
                              [&](const ViaNetSearch& earlier) {
                                return earlier.nets == nets && earlier.around == ripped_around;
                              });
    ViaNetSearch found;
    if (searched != tally.via_net_searches.end()) {
      found = *searched;
    } else {
      routing::TreeRoutingPolicy policy;
      policy.net_order = routing::TreeNetOrder::BoundingBoxRules;
      policy.net_ids = {nets[i]};
      routing::MazeTreeRouteResult route =
          routing::RouteAllNetTrees(work, search, policy, routing::RoutingTraceContext{}, context.options.control);
      found = ViaNetSearch{nets, ripped_around, std::move(route.preview), route.branch_metrics.expansions,
                           route.branch_metrics.unrouted_connections};
      // Only a trial that rips whole nets has a later trial searching the
      // same, and a stopped run's searches end early.
      if (i == 0 && nets.size() > 1 && !kind.met_copper_only &&
          !routing::CancelRequested(context.options.control)) {
        tally.via_net_searches.push_back(found);
      }
    }
    tally.expansions += found.expansions;
    // A net that leaves more open than the route's board has of it loses a
    // connection, which the judge would refuse: the trial stops there.
    if (found.unrouted > OpenConnections(result.board, nets[i])) {
      return refuse(TrialRefusal::Lost);
    }
    LayRoute(work, found.preview, grid.stackup);
    Append(laid, found.preview);
  }
  // Only the re-routed nets' copper is new: their connections are the ones
  // to check, and a scope of every net would validate the whole board.
  routing::RoutingScope ripped;
  ripped.net_ids = nets;
  std::sort(ripped.net_ids.begin(), ripped.net_ids.end());
  const routing::ViaMinimisationResult reduced = routing::MinimiseVias(cleared, ripped, JudgingConfig(grid), laid);
  if (reduced.preview.vias.size() >= before) return refuse(TrialRefusal::NoFewer);
  Board next = std::move(cleared);
  LayRoute(next, reduced.preview, grid.stackup);
  ScopedValidationTally validation;
  const CandidateVerdict verdict = JudgeCandidate(result.board, BaselineCounts(result.board, grid, context.options),
                                                  next, grid, context.options, validation, CandidateGain::NoneLost);
  result.scoped_validation_checks += validation.checks;
  result.scoped_validation_disagreements += validation.disagreements;
  if (!verdict.Kept()) return refuse(TrialRefusal::Refused);
  result.board = std::move(next);
  result.connections_final = JoinedConnections(result.connections_wanted, result.board);
  ++tally.kept;
  tally.vias_removed += before - reduced.preview.vias.size();
  tally.spent_at_last_kept = tally.expansions;
  // In the order the board was laid: the rest, then the re-routed nets'.
  Append(rest, reduced.preview);
  routed = std::move(rest);
  return true;
}

// Each net with vias kept for another net's track is routed again alone;
// where that keeps them, again with each net whose track refused it in
// turn, and then with all those nets at once. With `around_vias`, the same
// for each of its vias with a pad of the net on every layer nearby, only
// the copper either side of the via ripped of the net. How many trials
// were kept.
std::uint64_t ReRouteViaNets(StageContext& context, const BlockingNets& blocking, TrialPass pass,
                             ReRouteTally& tally) {
  const std::uint64_t via_net_price =
      pass == TrialPass::EveryVia ? kLastPassViaPriceMultiple : kViaPriceMultiple;
  const TrialKind whole{via_net_price, false};
  const TrialKind met{via_net_price, true};
  std::optional<routing::RoutePreview> routed = RoutedCopper(context);
  if (!routed || routed->vias.empty()) return 0;
  const std::uint64_t kept_before = tally.kept;
  for (const auto& [net, blocking_tracks] : blocking) {
    if (routing::CancelRequested(context.options.control)) break;
    // A blocker of the board's own copper is not the route's to move.
    std::set<std::int32_t> blockers;
    for (const std::int32_t blocker : blocking_tracks) {
      if (std::any_of(routed->segments.begin(), routed->segments.end(),
                      [&](const routing::RouteSegment& segment) { return segment.net == blocker; })) {
        blockers.insert(blocker);
      }
    }
    // Alone, with each blocker in turn, then with all of them; in the last
    // pass then again with each blocker and with all of them, only the
    // blockers' copper that the via net's new copper meets ripped. Whether
    // one of those trials was kept.
    const auto ladder = [&](const routing::RouteVia* around) {
      if (ReRouteForFewerVias(context, *routed, {net}, tally, around, whole)) return true;
      for (const std::int32_t blocker : blockers) {
        if (routing::CancelRequested(context.options.control)) return false;
        if (ReRouteForFewerVias(context, *routed, {net, blocker}, tally, around, whole)) return true;
      }
      if (routing::CancelRequested(context.options.control)) return false;
      std::vector<std::int32_t> all = {net};
      all.insert(all.end(), blockers.begin(), blockers.end());
      if (blockers.size() >= 2 && ReRouteForFewerVias(context, *routed, all, tally, around, whole)) return true;
      if (pass != TrialPass::EveryVia) return false;
      for (const std::int32_t blocker : blockers) {
        if (routing::CancelRequested(context.options.control)) return false;
        if (ReRouteForFewerVias(context, *routed, {net, blocker}, tally, around, met)) return true;
      }
      if (blockers.size() < 2 || routing::CancelRequested(context.options.control)) return false;
      return ReRouteForFewerVias(context, *routed, all, tally, around, met);
    };
    if (pass == TrialPass::WholeNets) {
      ladder(nullptr);
      continue;
    }
    std::vector<routing::RouteVia> around;
    for (const routing::RouteVia& via : routed->vias) {
      if (via.net == net &&
          (pass == TrialPass::EveryVia ||
           ThroughPadNear(context.working, context.result.grid.config.stackup, net, via.position))) {
        around.push_back(via);
      }
    }
    for (const routing::RouteVia& via : around) {
      if (routing::CancelRequested(context.options.control)) break;
      if (std::find(routed->vias.begin(), routed->vias.end(), via) != routed->vias.end()) ladder(&via);
    }
  }
  return tally.kept - kept_before;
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
                bool last_pass) {
  // The trials read the board's open connections.
  context.result.board.RebuildDerivedData();
  const routing::RoutingConfig config = JudgingConfig(context.result.grid.config);
  BlockingNets blocking = MinimiseRoutedVias(context, config, nets, after);
  ReRouteTally tally;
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
  for (std::uint64_t round = 0; round < kReRouteRounds && !blocking.empty() && !last_pass; ++round) {
    if (ReRouteViaNets(context, blocking, TrialPass::WholeNets, tally) == 0) break;
    blocking = MinimiseRoutedVias(context, config, nets, after);
  }
  // A via the net's whole route kept may still go where the net can change
  // layer at a through-hole pad nearby, the copper either side of it routed
  // again; after the whole nets' rounds, so it only takes what they left.
  for (std::uint64_t round = 0; round < kReRouteRounds && !blocking.empty() && !last_pass; ++round) {
    if (ReRouteViaNets(context, blocking, TrialPass::ThroughPads, tally) == 0) break;
    blocking = MinimiseRoutedVias(context, config, nets, after);
  }
  // The last pass: every via still kept, the via net at a price that sends
  // it the long way round on one layer, and the blockers' copper ripped
  // where that way meets it. It runs once the search again has joined what
  // it joins: before it, a trial's copper joins no fewer itself but may
  // leave the search again less room, and video lost 2 of its joined
  // connections that way.
  for (std::uint64_t round = 0; round < kReRouteRounds && !blocking.empty() && last_pass; ++round) {
    if (ReRouteViaNets(context, blocking, TrialPass::EveryVia, tally) == 0) break;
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

}  // namespace

StageReport RunViaReductionStage(StageContext& context) {
  const CombinedRoutingOptions& options = context.options;
  if (!context.has_route_board || !context.result.grid.Routed()) return {};
  if (!options.minimise_routed_vias && !options.optimise_routed_copper) return {};
  if (options.minimise_routed_vias) ReduceVias(context, {}, "the route", false);
  if (options.optimise_routed_copper && !routing::CancelRequested(options.control)) {
    OptimiseRoutedCopper(context, JudgingConfig(context.result.grid.config), ScopeOfAllNets(context.working));
  }
  if (options.minimise_routed_vias) context.via_reduced_board = context.result.board;
  return {};
}

StageReport RunSearchedViaReductionStage(StageContext& context) {
  if (!context.via_reduced_board || routing::CancelRequested(context.options.control)) return {};
  context.result.board.RebuildDerivedData();
  const std::vector<std::int32_t> nets = NetsWithDifferentCopper(*context.via_reduced_board, context.result.board);
  context.via_reduced_board.reset();
  if (!nets.empty()) ReduceVias(context, nets, "the search again", false);
  if (!routing::CancelRequested(context.options.control)) ReduceVias(context, {}, "the finished route", true);
  return {};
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
