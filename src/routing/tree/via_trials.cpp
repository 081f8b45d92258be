#include "routing/tree/via_trials.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/thread_clock.h"
#include "core/thread_placement.h"
#include "routing/legality/legality_cache.h"
#include "routing/model/board_evaluation.h"
#include "routing/model/preview_copper.h"
#include "routing/model/tree_policy.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/via_minimisation.h"
#include "routing/tree/via_trials_internal.h"

namespace router::routing {

ViaTrialCaches::ViaTrialCaches(const RoutingConfig& grid, std::uint64_t threads) {
  for (std::uint64_t k = 0; k < threads; ++k) geometries_.push_back(std::make_unique<TrialGeometries>());
  if (!grid.use_legality_cache || grid.legality_cache != nullptr) return;
  for (std::uint64_t k = 0; k < threads; ++k) caches_.push_back(std::make_unique<LegalityCache>(grid));
}

ViaTrialCaches::~ViaTrialCaches() = default;

SearchMemo* ViaSearchMemos::At(std::uint64_t multiple) {
  return multiple == kLastPassViaPriceMultiple ? &last_pass : &ripped;
}

SearchMemoTally ViaSearchMemos::Tally() const {
  SearchMemoTally all = ripped.Tally();
  const SearchMemoTally more = last_pass.Tally();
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

std::uint64_t ViaTrialBudget(std::uint64_t grid_expansions, std::uint64_t maximum_expansions, std::uint64_t ours,
                             std::uint64_t all) {
  return std::max(kMinimumTrialSearches * std::max<std::uint64_t>(1, maximum_expansions),
                  grid_expansions / kGridWorkShare / std::max<std::uint64_t>(1, all) * ours);
}

// Most vias that go, go early: on the demo boards a kept trial came within
// 2.9 million expansions of the one before, or of the start, but for the
// late few of kit-dev's, one in 4 to 6 million, while its whole budget of 17
// to 21 million took it 31 s and more, and video's 224 s for 2 vias.
std::uint64_t ViaTrialUnrewardedWork(std::uint64_t maximum_expansions, std::uint64_t budget) {
  return std::max(kMinimumTrialSearches * std::max<std::uint64_t>(1, maximum_expansions),
                  budget / kLastPassUnrewardedShare);
}

namespace {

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



}  // namespace

TrialStart StartTrial(const RoutePreview& routed, const PlannedTrial& trial,
                      std::optional<ViaChain> ripped_around) {
  TrialStart start;
  start.ripped_around = std::move(ripped_around);
  start.rest = WithoutRipped(routed, trial.nets, start.ripped_around);
  start.before = routed.vias.size() - start.rest.vias.size();
  return start;
}

TrialStart StartTrial(const Board& working, const RoutePreview& routed, const PlannedTrial& trial) {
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
// replace the route's board with no connection lost. It reads the route
// and `searches`, and writes nothing they hold, so that trials
// may run side by side; its searches stop, and it reads the run as
// stopped, with `control`. Its searches are answered from `memos` where
// they may be, and remembered there; none when null. They keep their
// legality verdicts in `cache`, which no other thread uses meanwhile; each
// search its own when null.
TrialOutcome SearchTrial(const ViaTrialRoute& route, RoutingControl* control, const RoutePreview& routed,
                         const PlannedTrial& trial, TrialStart start, const std::vector<ViaNetSearch>& searches,
                         LegalityCache* cache, TrialGeometries* geometries) {
  const Board& working = route.working;
  const RoutingConfig& grid = route.grid;
  ViaSearchMemos* memos = route.memos;
  const std::vector<std::int32_t>& nets = trial.nets;
  const TrialKind& kind = trial.kind;
  TrialOutcome outcome;
  const auto refuse = [&](TrialRefusal why) {
    outcome.why = why;
    outcome.stopped = CancelRequested(control);
    return std::move(outcome);
  };
  // A trial searched ahead that was thrown away ends at once, as nothing
  // reads its outcome: the turns' thread waits for it. A turn's own trial
  // runs on when the run is stopped, its searches ending early.
  const auto thrown_away = [&] { return control != route.control && CancelRequested(control); };
  const auto earlier_search = std::find_if(searches.begin(), searches.end(), [&](const ViaNetSearch& earlier) {
    return earlier.nets == nets && earlier.around == start.ripped_around;
  });
  // The via net's search is that earlier one: where it lost a connection,
  // the trial ends as the loop below would end it, with no board cleared.
  if (earlier_search != searches.end() && earlier_search->unrouted > OpenConnectionsOf(route.board, nets.front())) {
    outcome.expansions = earlier_search->expansions;
    return refuse(TrialRefusal::Lost);
  }
  RoutePreview& rest = start.rest;
  std::uint64_t before = start.before;
  if (thrown_away()) return refuse(TrialRefusal::Lost);
  Board cleared = working;
  route.lay(cleared, rest);
  RoutePreview laid;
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
      RoutePreview back;
      for (std::size_t n = 1; n < nets.size(); ++n) {
        AppendCopper(back, WithoutChain(routed, nets[n], CopperMeeting(working, routed, nets[n], laid, grid.clearance)));
      }
      route.lay(cleared, back);
      route.lay(*work, back);
      AppendCopper(rest, back);
      before = routed.vias.size() - rest.vias.size();
    }
    RoutingConfig search = grid;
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
      TreeRoutingPolicy policy;
      policy.net_order = TreeNetOrder::BoundingBoxRules;
      policy.net_ids = {nets[i]};
      policy.input_geometry = geometries == nullptr ? nullptr : geometries->At(multiple);
      MazeTreeRouteResult route =
          RouteAllNetTrees(work ? *work : cleared, search, policy, RoutingTraceContext{}, control);
      found = ViaNetSearch{nets, start.ripped_around, std::move(route.preview), route.branch_metrics.expansions,
                           route.branch_metrics.unrouted_connections};
      // Only a trial that rips whole nets has a later trial searching the
      // same, and a stopped run's searches end early.
      if (i == 0 && nets.size() > 1 && !kind.met_copper_only && !CancelRequested(control)) {
        outcome.search = found;
      }
    }
    outcome.expansions += found.expansions;
    if (thrown_away()) return refuse(TrialRefusal::Lost);
    // A net that leaves more open than the route's board has of it loses a
    // connection, which the judge would refuse: the trial stops there.
    if (found.unrouted > OpenConnectionsOf(route.board, nets[i])) return refuse(TrialRefusal::Lost);
    if (i + 1 < nets.size()) {
      if (!work) work = cleared;
      route.lay(*work, found.preview);
    }
    AppendCopper(laid, found.preview);
  }
  // Only the re-routed nets' copper is new: their connections are the ones
  // to check, and a scope of every net would validate the whole board.
  RoutingScope ripped;
  ripped.net_ids = nets;
  std::sort(ripped.net_ids.begin(), ripped.net_ids.end());
  if (thrown_away()) return refuse(TrialRefusal::Lost);
  const ViaMinimisationResult reduced = MinimiseVias(cleared, ripped, route.judging, laid,
                                                                        ViaFindings::WhenJudged, before,
                                                                        geometries == nullptr ? nullptr : &geometries->minimised);
  if (reduced.preview.vias.size() >= before) return refuse(TrialRefusal::NoFewer);
  if (thrown_away()) return refuse(TrialRefusal::Lost);
  Board next = std::move(cleared);
  route.lay(next, reduced.preview);
  const ViaTrialVerdict verdict = route.judge(route.board, next);
  outcome.validation_checks = verdict.validation_checks;
  outcome.validation_disagreements = verdict.validation_disagreements;
  if (!verdict.kept) return refuse(TrialRefusal::Refused);
  outcome.kept = true;
  outcome.vias_removed = before - reduced.preview.vias.size();
  outcome.board = std::move(next);
  // In the order the board was laid: the rest, then the re-routed nets'.
  AppendCopper(rest, reduced.preview);
  outcome.routed = std::move(rest);
  return outcome;
}

namespace {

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

}  // namespace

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
bool MemoryIsOf(const ReRouteTally& tally, const RoutePreview& routed) { return tally.refused_on == routed; }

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
bool TakeTrialTurn(const ViaTrialRoute& route, RoutePreview& routed, const PlannedTrial& trial, ReRouteTally& tally,
                   std::optional<AheadTrial> ahead) {
  // The trials tried so far, which only grow, so the count never goes
  // back. It has no total: the ladder is walked afresh after each kept
  // trial, and the search budget (which the passes may end well short of)
  // is no count of trials.
  PublishProgress(route.progress, RoutingStage::Routing, tally.tried, 0, kViaTrialsTried,
                  trial.nets.empty() ? std::string() : "net " + std::to_string(trial.nets.front()));
  if (!ahead) ahead = AheadTrial{StartTrial(route.working, routed, trial), std::nullopt};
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
    ahead->outcome = SearchTrial(route, route.control, routed, trial, std::move(ahead->start), tally.via_net_searches,
                                 route.caches.Of(0), route.caches.GeometriesOf(0));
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
  tally.validation_checks += outcome.validation_checks;
  tally.validation_disagreements += outcome.validation_disagreements;
  if (!outcome.kept) {
    CountRefusal(tally, outcome.why);
    if (!outcome.stopped) {
      tally.refused_trials.push_back(RefusedTrial{trial.nets, ripped_around, trial.kind, outcome.why, outcome.expansions});
    }
    return false;
  }
  route.board = std::move(outcome.board);
  ++tally.kept;
  tally.vias_removed += outcome.vias_removed;
  tally.spent_at_last_kept = tally.expansions;
  routed = std::move(outcome.routed);
  return true;
}

std::uint64_t ViaTrialWorkers(const RoutingConfig& grid) {
  if (grid.legality_cache != nullptr || grid.refusal_history != nullptr || grid.search_chain != nullptr) return 1;
  return std::max<std::uint64_t>(1, CapHelperThreads(grid.net_workers));
}

}  // namespace router::routing
