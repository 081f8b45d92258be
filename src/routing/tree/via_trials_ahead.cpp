#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// The same turns, the trials after the one whose turn it is searched ahead
// on `workers` helper threads, each a function of the boards, the routed
// copper and the trial alone. The turns are taken in ladder order on this
// thread, with the tally's rules at each turn, so the outcome does not
// depend on the workers: a turn reads what was searched ahead of it only
// where the one-after-another turns would have searched the same, and a
// kept trial throws away what was searched after it, which read the copper
// it replaced.
std::optional<PlannedTrial> TakeTurnsAhead(const ViaTrialRoute& route, RoutePreview& routed, TrialLadder& ladder,
                                           ReRouteTally& tally) {
  const std::uint64_t workers = route.workers;
  const ViaTrialCaches& caches = route.caches;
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
  const Board& working = route.working;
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
  RoutingControl ahead_control(route.control);
  const std::size_t window = TrialsAheadWindow(workers);
  const bool timed = tally.clock != nullptr;
  if (timed) tally.clock->first = true;
  // The turns taken from the slots: the slots after them were searched for
  // nothing.
  std::size_t used = 0;
  const auto work = [&](LegalityCache* cache, TrialGeometries* geometries) {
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
          ahead.outcome =
              SearchTrial(route, &ahead_control, routed, slot->trial, ahead.start, searches, cache, geometries);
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
      tally.join_s += SecondsBetween(joined_from, Clock::now());
      for (std::size_t k = used; k < slots.size(); ++k) {
        if (!slots[k].ahead || !slots[k].ahead->outcome) continue;
        ++tally.thrown_away;
        if (!slots[k].ahead->outcome->stopped) tally.thrown_away_s += slots[k].ahead->search_s;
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
    if (CancelRequested(route.control) || !TrialWorkLeft(tally)) return std::nullopt;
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
        ahead->outcome = SearchTrial(route, route.control, routed, *trial, ahead->start,
                                     memory_stands_now ? tally.via_net_searches : kNoSearches, caches.Of(0),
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
    if (TakeTrialTurn(route, routed, *trial, tally, std::move(ahead))) return trial;
    if (!threads.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        turn = i + 1;
      }
      changed.notify_all();
    }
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
  ladder.Start(routed);
  for (;;) {
    const std::optional<PlannedTrial> kept = route_.workers > 1 ? TakeTurnsAhead(route_, routed, ladder, tally)
                                                                : TakeTurns(route_, routed, ladder, tally);
    if (!kept) break;
    ladder.ResumeAfter(kept->net_index, kept->via_index, routed);
  }
  return tally.kept - kept_before;
}

}  // namespace router::routing
