#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_clock.h"
#include "core/thread_placement.h"
#include "routing/tree/via_trials.h"
#include "routing/tree/via_trials_internal.h"

namespace router::routing {

struct ViaReRoutes::State {
  ReRouteTally tally;
};

namespace {

// Takes the ladder's trials' turns one after another on this thread from
// its place on; the trial that was kept, none when the pass ended, was
// stopped or spent its work.
std::optional<PlannedTrial> TakeTurns(const ViaTrialRoute& route, RoutePreview& routed, TrialLadder& ladder,
                                      ReRouteTally& tally) {
  if (tally.clock != nullptr) tally.clock->first = true;
  while (std::optional<PlannedTrial> trial = ladder.Next()) {
    if (CancelRequested(route.control) || !TrialWorkLeft(tally)) return std::nullopt;
    if (TakeTrialTurn(route, routed, *trial, tally, std::nullopt)) return trial;
  }
  return std::nullopt;
}

// How many rounds the helpers may search ahead of the turns' own, each on
// its own copies of the board and the routed copper.
constexpr std::size_t kTrialRoundsAhead = 4;

// The turns of the whole pass, the trials after the one whose turn it is
// searched ahead on `workers` helper threads, each a function of the
// boards, the routed copper and the trial alone. The turns are taken in
// ladder order on this thread, with the tally's rules at each turn, so the
// outcome does not depend on the workers: a turn reads what was searched
// ahead of it only where the one-after-another turns would have searched
// the same. A kept trial throws away what was searched after it, which read
// the copper it replaced; but a helper that finds a trial kept opens the
// round after it at once, on copies of the board and the copper the trial
// left and of the ladder resumed after it, and the helpers go on there
// while this thread still takes the turns before it. Such a round stands
// while no trial before it is kept: one that is drops it and the rounds
// opened after it. A round after a kept trial finds the memory of refused
// trials empty, as a turn on the new copper does.
void TakeTurnsAhead(const ViaTrialRoute& route, RoutePreview& routed, const TrialLadder& ladder,
                    ReRouteTally& tally) {
  const std::uint64_t workers = route.workers;
  const ViaTrialCaches& caches = route.caches;
  struct Slot {
    PlannedTrial trial;
    std::optional<ViaChain> ripped_around;
    // Another trial of the round before it rips the same the same way: its
    // turn takes that one's outcome from the memory.
    bool repeat = false;
    std::optional<AheadTrial> ahead;
    std::exception_ptr error;
    bool done = false;
  };
  // What a round's searches read, held by every helper searching it, so
  // that a dropped round outlives the searches still under way on it.
  struct Read {
    Read(const ViaTrialRoute& of, Board on, RoutePreview copper)
        : board(std::move(on)),
          routed(std::move(copper)),
          route{of.working, board, of.grid,  of.judging, of.control, of.memos,
                of.caches,  of.workers, of.lay, of.judge,   nullptr},
          control(of.control) {}
    Board board;
    RoutePreview routed;
    ViaTrialRoute route;  // the stage's, with the round's board
    std::vector<RefusedTrial> refused;  // the memory as the round's trials find it
    std::vector<ViaNetSearch> searches;
    RoutingControl control;  // stops the round's searches, and follows the run's
  };
  struct Round {
    std::uint64_t id = 0;
    std::shared_ptr<Read> read;
    std::optional<TrialLadder> ladder;  // from the round's place on, on its copper
    std::vector<RefusedTrial> planned;  // what the slots rip, as memory keys
    std::map<std::size_t, Slot> slots;  // by place in the round, begun and not taken
    std::size_t places = 0;             // places the ladder gave
    std::size_t split = SIZE_MAX;       // the first place known kept
    bool ended = false;                 // the ladder gave its last
    std::exception_ptr planning_error;
  };
  const Board& working = route.working;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Round> chain;  // the front is this thread's round, each after it opened on a kept trial of the one before
  std::uint64_t rounds = 0;
  std::size_t begun = 0;  // slots in every round
  bool stop = false;
  const std::size_t window = TrialsAheadWindow(workers);
  const bool timed = tally.clock != nullptr;
  if (timed) tally.clock->first = true;

  // Under the lock: a round on its own copies of `board` and `copper`, the
  // ladder `from` started on them, or resumed after the kept trial `after`.
  const auto open = [&](Board board, RoutePreview copper, TrialLadder from, bool with_memory,
                        const std::optional<PlannedTrial>& after) {
    Round round;
    round.id = rounds++;
    round.read = std::make_shared<Read>(route, std::move(board), std::move(copper));
    if (with_memory) {
      round.read->refused = tally.refused_trials;
      round.read->searches = tally.via_net_searches;
    }
    round.ladder.emplace(std::move(from));
    if (after) {
      round.ladder->ResumeAfter(after->net_index, after->via_index, round.read->routed);
    } else {
      round.ladder->Start(round.read->routed);
    }
    chain.push_back(std::move(round));
  };
  const auto count_thrown_away = [&](const Slot& slot) {
    if (!timed || !slot.done || !slot.ahead || !slot.ahead->outcome) return;
    ++tally.thrown_away;
    if (!slot.ahead->outcome->stopped) tally.thrown_away_s += slot.ahead->search_s;
  };
  // Under the lock: no turn is taken from `round` again, so its searches
  // stop and its slots were searched for nothing.
  const auto retire = [&](Round& round) {
    round.read->control.Cancel();
    for (const auto& [place, slot] : round.slots) count_thrown_away(slot);
    begun -= round.slots.size();
  };
  // Under the lock: the rounds from `position` on are worthless.
  const auto drop_from = [&](std::size_t position) {
    while (chain.size() > position) {
      retire(chain.back());
      chain.pop_back();
    }
  };
  const auto find = [&](std::uint64_t id) -> Round* {
    for (Round& round : chain) {
      if (round.id == id) return &round;
    }
    return nullptr;
  };

  const auto work = [&](LegalityCache* cache, TrialGeometries* geometries) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      Round* round = nullptr;
      changed.wait(lock, [&] {
        if (stop) return true;
        if (begun >= window) return false;
        for (Round& r : chain) {
          if (!r.ended && r.places < r.split) {
            round = &r;
            return true;
          }
        }
        return false;
      });
      if (stop) return;
      const std::size_t place = round->places;
      try {
        std::optional<PlannedTrial> trial = round->ladder->Next();
        if (!trial) {
          round->ended = true;
          changed.notify_all();
          continue;
        }
        Slot next;
        next.trial = std::move(*trial);
        if (next.trial.around) next.ripped_around = RippedAround(working, round->read->routed, *next.trial.around);
        next.repeat = RefusedBefore(round->planned, next.trial, next.ripped_around) != nullptr;
        if (!next.repeat) round->planned.push_back(RefusedTrial{next.trial.nets, next.ripped_around, next.trial.kind});
        round->slots[place] = std::move(next);
        ++round->places;
        ++begun;
      } catch (...) {
        round->planning_error = std::current_exception();
        round->ended = true;
        changed.notify_all();
        continue;
      }
      const std::uint64_t id = round->id;
      const std::shared_ptr<Read> read = round->read;
      const Slot& planned = round->slots.at(place);
      const PlannedTrial trial = planned.trial;
      const std::optional<ViaChain> ripped_around = planned.ripped_around;
      const bool repeat = planned.repeat;
      lock.unlock();
      std::optional<AheadTrial> searched;
      std::exception_ptr error;
      try {
        AheadTrial ahead{StartTrial(read->routed, trial, ripped_around), std::nullopt};
        if (ahead.start.before != 0 && !repeat && RefusedBefore(read->refused, trial, ripped_around) == nullptr) {
          const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};
          const double cpu_start = timed ? ThreadProcessorSeconds() : 0;
          ahead.outcome = SearchTrial(read->route, &read->control, read->routed, trial, ahead.start, read->searches,
                                      cache, geometries);
          if (timed) {
            ahead.search_s = SecondsBetween(start, Clock::now());
            ahead.search_cpu_s = ThreadProcessorSeconds() - cpu_start;
          }
          ahead.on_helper = true;
        }
        searched = std::move(ahead);
      } catch (...) {
        error = std::current_exception();
      }
      const bool kept = searched && searched->outcome && searched->outcome->kept;
      // The copies the round after it would start from, made off the lock.
      std::optional<Board> after_board;
      std::optional<RoutePreview> after_routed;
      if (kept) {
        after_board = searched->outcome->board;
        after_routed = searched->outcome->routed;
      }
      lock.lock();
      round = find(id);
      if (round == nullptr) continue;  // a kept trial before it dropped the round
      const auto slot = round->slots.find(place);
      if (slot == round->slots.end()) continue;
      slot->second.ahead = std::move(searched);
      slot->second.error = error;
      slot->second.done = true;
      changed.notify_all();
      if (!kept || place >= round->split) continue;
      // Kept, and no trial before it is known to be: the trials after it,
      // and the rounds opened on them, read copper it replaced.
      round->split = place;
      for (auto later = round->slots.upper_bound(place); later != round->slots.end();) {
        count_thrown_away(later->second);
        later = round->slots.erase(later);
        --begun;
      }
      while (chain.back().id != id) drop_from(chain.size() - 1);
      if (chain.size() > kTrialRoundsAhead) continue;
      open(std::move(*after_board), std::move(*after_routed), *round->ladder, false, slot->second.trial);
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  // However the turns end, the helpers stop and are joined before what
  // they read changes or goes.
  const auto join = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      drop_from(0);
    }
    changed.notify_all();
    const Clock::time_point joined_from = timed ? Clock::now() : Clock::time_point{};
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
    if (timed) tally.join_s += SecondsBetween(joined_from, Clock::now());
    threads.clear();
  };
  struct Joiner {
    const std::function<void()> join;
    ~Joiner() { join(); }
  } joiner{join};
  {
    std::lock_guard<std::mutex> lock(mutex);
    open(route.board, routed, ladder, MemoryIsOf(tally, routed), std::nullopt);
  }
  for (std::uint64_t k = 0; k < workers; ++k) {
    threads.emplace_back(
        Placed([&work, cache = caches.Of(k + 1), geometries = caches.GeometriesOf(k + 1)] { work(cache, geometries); }));
  }
  std::size_t turn = 0;  // the front round's place whose turn it is
  for (;;) {
    std::optional<Slot> taken;
    {
      const Clock::time_point waited_from = timed ? Clock::now() : Clock::time_point{};
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] {
        const Round& front = chain.front();
        const auto slot = front.slots.find(turn);
        return (slot != front.slots.end() && slot->second.done) || (front.ended && front.places <= turn) ||
               turn > front.split;
      });
      if (timed) tally.clock->wait_s += SecondsBetween(waited_from, Clock::now());
      Round& front = chain.front();
      // A trial a helper found kept is kept in its turn: the turn reads the
      // same copper and the same memory.
      if (turn > front.split) throw std::logic_error("a via trial found kept ahead was refused in its turn");
      const auto slot = front.slots.find(turn);
      if (slot == front.slots.end()) {
        if (front.planning_error) std::rethrow_exception(front.planning_error);
        return;  // the pass's end
      }
      taken = std::move(slot->second);
      front.slots.erase(slot);
      --begun;
    }
    changed.notify_all();
    if (taken->error) std::rethrow_exception(taken->error);
    const PlannedTrial& trial = taken->trial;
    std::optional<AheadTrial>& ahead = taken->ahead;
    if (CancelRequested(route.control) || !TrialWorkLeft(tally)) return;
    if (!ahead->outcome && ahead->start.before != 0) {
      // The helpers leave a trial whose twin came before it in the round to
      // the memory; where that one's refusal was not remembered, the trial
      // is searched here, as its own turn would.
      const bool memory_stands_now = MemoryIsOf(tally, routed);
      if (!memory_stands_now || RefusedBefore(tally.refused_trials, trial, ahead->start.ripped_around) == nullptr) {
        static const std::vector<ViaNetSearch> kNoSearches;
        const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};
        const double cpu_start = timed ? ThreadProcessorSeconds() : 0;
        ahead->outcome = SearchTrial(route, route.control, routed, trial, ahead->start,
                                     memory_stands_now ? tally.via_net_searches : kNoSearches, caches.Of(0),
                                     caches.GeometriesOf(0));
        if (timed) {
          ahead->search_s = SecondsBetween(start, Clock::now());
          ahead->search_cpu_s = ThreadProcessorSeconds() - cpu_start;
        }
      }
    }
    if (!TakeTrialTurn(route, routed, trial, tally, std::move(ahead))) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++turn;
      }
      changed.notify_all();
      continue;
    }
    // The round a helper opened on this trial is the turns' next; without
    // one, this thread opens it on the board and copper the trial left.
    {
      std::lock_guard<std::mutex> lock(mutex);
      const bool opened = chain.size() > 1 && chain.front().split == turn;
      TrialLadder from = *chain.front().ladder;
      retire(chain.front());
      chain.pop_front();
      if (!opened) {
        drop_from(0);
        open(route.board, routed, std::move(from), false, trial);
      }
      turn = 0;
    }
    if (timed) tally.clock->first = true;
    changed.notify_all();
  }
}

}  // namespace

ViaReRoutes::ViaReRoutes(ViaTrialRoute route, std::uint64_t budget, std::uint64_t unrewarded_limit, TurnClock* clock)
    : route_(std::move(route)), state_(std::make_unique<State>()) {
  state_->tally.budget = budget;
  state_->tally.unrewarded_limit = unrewarded_limit;
  state_->tally.clock = clock;
}

ViaReRoutes::~ViaReRoutes() = default;

const ViaTrialTally& ViaReRoutes::Tally() const { return state_->tally; }

std::uint64_t ViaReRoutes::Run(RoutePreview routed, const BlockingNets& blocking, ViaTrialPass pass) {
  if (routed.vias.empty()) return 0;
  ReRouteTally& tally = state_->tally;
  const std::uint64_t kept_before = tally.kept;
  TrialLadder ladder(route_.working, route_.grid.stackup, blocking, pass);
  if (route_.workers > 1) {
    // Its rounds start their own copies of the ladder on their own copper.
    TakeTurnsAhead(route_, routed, ladder, tally);
  } else {
    ladder.Start(routed);
    while (const std::optional<PlannedTrial> kept = TakeTurns(route_, routed, ladder, tally)) {
      ladder.ResumeAfter(kept->net_index, kept->via_index, routed);
    }
  }
  return tally.kept - kept_before;
}

}  // namespace router::routing
