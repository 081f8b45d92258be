#pragma once

// The via reduction's re-route trials. A via the minimisation keeps for
// another net's track may go when the two nets are routed again, the via
// net first at a raised via price: it may then find a path on one layer,
// and the other net goes round it. A trial rips the copper of the via net
// (whole, or only around one via) and of the nets whose tracks kept the
// via, routes them again one after another, minimises the new copper's vias
// and asks the caller's judge whether the board may replace the route's.
// The trials of a pass are taken in the order of their ladder (whole nets,
// then the copper around each via with a through pad of its net near, then
// in the last pass the copper around every via), bounded in search work;
// with more than one worker the trials after the one whose turn it is are
// searched ahead on helper threads, and the turns are still taken in order,
// so the outcome is the same on any number of them.
//
// The caller (the via reduction stage) keeps the judge, the notes, the
// rounds between the minimisation and the trials, and the timing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/tree/search_memo.h"
#include "routing/tree/trial_turns.h"

namespace router::routing {

class LegalityCache;
struct TrialGeometries;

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
class ViaTrialCaches {
 public:
  ViaTrialCaches(const RoutingConfig& grid, std::uint64_t threads);
  ~ViaTrialCaches();
  // The cache of the thread `thread` (0 the turns'); null with none.
  [[nodiscard]] LegalityCache* Of(std::uint64_t thread) const {
    return thread < caches_.size() ? caches_[thread].get() : nullptr;
  }
  // The geometries of the thread `thread`; null with none.
  [[nodiscard]] TrialGeometries* GeometriesOf(std::uint64_t thread) const {
    return thread < geometries_.size() ? geometries_[thread].get() : nullptr;
  }

 private:
  std::vector<std::unique_ptr<LegalityCache>> caches_;
  std::vector<std::unique_ptr<TrialGeometries>> geometries_;
};

// The searches the trials remember, one memo for each via price they
// search at: a memo answers only runs of one configuration, and the
// trials' configurations differ in their via price alone. The via net of
// the last pass searches at the last pass's price, every other search at
// the earlier passes'.
struct ViaSearchMemos {
  SearchMemo ripped;
  SearchMemo last_pass;

  [[nodiscard]] SearchMemo* At(std::uint64_t multiple);
  [[nodiscard]] SearchMemoTally Tally() const;
};

// The passes of re-route trials: whole nets; the copper around each via
// with a through pad of its net near; the copper around every via, the
// last.
enum class ViaTrialPass : std::uint8_t { WholeNets, ThroughPads, EveryVia };

// For each net with a via kept for another net's track, the nets whose
// tracks kept it (ViaMinimisationResult::blocking_nets).
using BlockingNets = std::map<std::int32_t, std::set<std::int32_t>>;

// The clock of a stage's trial turns, when they are timed: the turns timed
// into `turns`, and the moment the last turn's search ended, or the stage
// started.
struct TurnClock {
  std::vector<TimedTrialTurn>* turns = nullptr;
  std::uint8_t stage = 0;
  std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
  bool first = true;    // the next turn is the first since the turns started over
  double wait_s = 0;    // the turns' thread waited before the next turn
};

// What the judge of a trial's board said, and the scoped validation checks
// it made.
struct ViaTrialVerdict {
  bool kept = false;
  std::uint64_t validation_checks = 0;
  std::uint64_t validation_disagreements = 0;
};
// Whether `candidate` may replace `route`, the route's board; called on any
// thread, several at once, and reads nothing that changes meanwhile. Both
// boards' derived data are current.
using ViaTrialJudge = std::function<ViaTrialVerdict(const Board& route, const Board& candidate)>;
// Lays routed copper on a board and rebuilds its derived data, as the
// route lays its own.
using CopperLaying = std::function<void(Board& board, const RoutePreview& copper)>;

// What the trials read and change of the route.
struct ViaTrialRoute {
  // The board without the route's copper, which every trial clears and
  // routes again on.
  const Board& working;
  // The route's board: a kept trial's board replaces it.
  Board& board;
  const RoutingConfig& grid;     // the route's grid configuration
  const RoutingConfig& judging;  // the configuration the minimisation judges by
  RoutingControl* control = nullptr;  // the run's cancel and deadline
  ViaSearchMemos* memos = nullptr;    // none remembered when null
  const ViaTrialCaches& caches;
  std::uint64_t workers = 1;  // the turns' thread and the helpers searching ahead
  CopperLaying lay;
  ViaTrialJudge judge;
  // Where the turns show the trials they have tried (kViaTrialsTried, with
  // no total); none when null. The trials' own searches report to nobody.
  RoutingControl* progress = nullptr;
};

// The unit of the trials' count.
inline constexpr char kViaTrialsTried[] = "trials tried";

// What the trials of one stage's passes did, added up over the passes.
struct ViaTrialTally {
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
  bool unrewarded_stop = false;
  std::uint64_t validation_checks = 0;         // the judge's scoped validation checks
  std::uint64_t validation_disagreements = 0;  // and disagreements
  // Searched ahead and thrown away, with the turns timed: after a kept
  // trial or the end of the turns. The seconds count finished searches.
  std::uint64_t thrown_away = 0;
  double thrown_away_s = 0;
  double join_s = 0;  // the turns' thread waited for the helpers to stop
};

// The trials of one stage: each Run walks one pass's ladder on the route's
// copper as it stands, and the tally and the memory of refused trials
// carry from one Run to the next.
class ViaReRoutes {
 public:
  // `budget` bounds the expansions the trials may spend in all,
  // `unrewarded_limit` (0 none) those since the last kept; `clock`, when
  // given, times every turn.
  ViaReRoutes(ViaTrialRoute route, std::uint64_t budget, std::uint64_t unrewarded_limit, TurnClock* clock);
  ~ViaReRoutes();
  ViaReRoutes(const ViaReRoutes&) = delete;
  ViaReRoutes& operator=(const ViaReRoutes&) = delete;

  // Walks the pass's ladder over `routed`, the copper the route added to
  // the working board: the trials' turns one after another and, with more
  // than one worker, searched ahead on the helpers. How many trials were
  // kept; each kept trial's board is the route's board.
  std::uint64_t Run(RoutePreview routed, const BlockingNets& blocking, ViaTrialPass pass);

  [[nodiscard]] const ViaTrialTally& Tally() const;

 private:
  struct State;
  ViaTrialRoute route_;
  std::unique_ptr<State> state_;
};

// The expansions the re-route trials of one pass may spend on a route
// whose grid stage searched `grid_expansions` with `maximum_expansions` a
// search, the part in proportion to the grid stage's work taken `ours` of
// `all` times.
[[nodiscard]] std::uint64_t ViaTrialBudget(std::uint64_t grid_expansions, std::uint64_t maximum_expansions,
                                           std::uint64_t ours, std::uint64_t all);

// What the last pass's trials may spend of `budget` since the last they
// kept, or since they started: as much as a small board's whole pass, so
// that a small board's pass runs as before, or a sixteenth of the budget,
// whichever is more.
[[nodiscard]] std::uint64_t ViaTrialUnrewardedWork(std::uint64_t maximum_expansions, std::uint64_t budget);

// The threads the trials are searched on, the turns' own among them: the
// route's net workers. A search that shares a cache or a history through
// the configuration runs one trial at a time.
[[nodiscard]] std::uint64_t ViaTrialWorkers(const RoutingConfig& grid);

}  // namespace router::routing
