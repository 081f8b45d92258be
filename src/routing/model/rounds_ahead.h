#pragma once

// Tries of a stage's items made ahead of the stage, on helper threads, with
// the rounds after a kept board opened ahead of it too.
//
// As with TriesAhead, the stage walks its items in order and tries each on
// the working board, keeping the board only now and then, and a kept board
// starts a new round of the items after it. There the helpers begin that
// round only when the stage comes to the try that kept the board, so each
// round costs the stage the slowest of the tries begun with it. Here a
// helper that finds a try keeping a board opens the round after it at once,
// on the board the try left, and the helpers go on there while the stage
// still takes the tries before it. Such a round stands while no try before
// it keeps a board: one that does drops it and the rounds opened after it.
// The stage takes every outcome in its own order, each made on the board it
// would have been made on in turn, so the board it ends with does not
// depend on the number of helpers.

#include <algorithm>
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
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_placement.h"

namespace router::routing {

template <typename State, typename Outcome>
class RoundsAhead {
 public:
  // A try is given the state, the item and who tries it: 0 for the caller,
  // 1 to one less than the number of workers for a helper.
  using Try = std::function<Outcome(const State&, std::size_t, std::size_t)>;
  // The items still to take, in the order the stage takes them, all tried
  // on `state`.
  struct Round {
    std::shared_ptr<const State> state;
    std::vector<std::size_t> items;
  };
  // The round the stage would start after keeping the board `outcome` (of
  // `item`, tried on `state`) leaves; none when the outcome keeps nothing.
  // Called on a helper's thread, for every outcome a helper makes.
  using Follow = std::function<std::optional<Round>(const State&, std::size_t, const Outcome&)>;
  // Told of a state no try will be taken on again, so that the tries still
  // made on it may stop; it is never called for a round that may still be
  // taken from.
  using Drop = std::function<void(const State&)>;

  // `workers` threads in all try items, the caller among them. Helpers
  // begin an item only while fewer than `lead` (0: `workers`) tries are
  // begun and not taken, in every round, and open at most `rounds` rounds
  // ahead of the caller's.
  RoundsAhead(std::uint64_t workers, Try attempt, Follow follow, Drop drop, std::uint64_t lead = 0,
              std::size_t rounds = 4)
      : attempt_(std::move(attempt)),
        follow_(std::move(follow)),
        drop_(std::move(drop)),
        lead_(lead != 0 ? lead : workers),
        rounds_(std::max<std::size_t>(rounds, 1)) {
    for (std::uint64_t i = 1; i < workers; ++i) threads_.emplace_back(Placed([this, i] { Work(i); }));
  }

  RoundsAhead(const RoundsAhead&) = delete;
  RoundsAhead& operator=(const RoundsAhead&) = delete;

  ~RoundsAhead() {
    Stop();
    for (std::thread& thread : threads_) thread.join();
  }

  // Drops every round, so the tries under way on them may stop, and begins
  // no more; for a stage done with its turns. Nothing is taken after it.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      DropFrom(0);
    }
    wake_.notify_all();
  }

  // The stage's round, in place of every round it had or that was opened
  // ahead of it.
  void Restart(Round round) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      DropFrom(0);
      Open(std::move(round));
    }
    wake_.notify_all();
  }

  // The state of the stage's round: the one the next Take tries on.
  [[nodiscard]] std::shared_ptr<const State> Front() {
    std::lock_guard<std::mutex> lock(mutex_);
    return chain_.front().state;
  }

  // The outcome of `item` on the stage's round; items are taken in the
  // round's order, and one the round does not name is tried on its state.
  // A helper's exception is thrown here.
  Outcome Take(std::size_t item) {
    std::unique_lock<std::mutex> lock(mutex_);
    Chained& round = chain_.front();
    const std::shared_ptr<const State> state = round.state;
    const auto named = std::find(round.items.begin() + static_cast<std::ptrdiff_t>(round.taken), round.items.end(), item);
    if (named == round.items.end()) {
      lock.unlock();
      return attempt_(*state, item, 0);
    }
    const std::size_t position = static_cast<std::size_t>(named - round.items.begin());
    round.taken = position + 1;
    const auto slot = round.slots.find(position);
    if (slot == round.slots.end()) {
      // No helper has begun it: the caller tries it rather than wait.
      round.next = std::max(round.next, position + 1);
      lock.unlock();
      return attempt_(*state, item, 0);
    }
    // Every try before it is taken, so no kept try before it drops its slot.
    ready_.wait(lock, [&] { return slot->second.done; });
    Slot finished = std::move(slot->second);
    round.slots.erase(slot);
    --begun_;
    lock.unlock();
    // One try more may begin, and every helper waits on the same test: a
    // broadcast woke all fifteen to fight for the lock, and cost the stage's
    // thread a fifth of its busy time in the hand-off.
    wake_.notify_one();
    if (finished.error) std::rethrow_exception(finished.error);
    return std::move(*finished.outcome);
  }

  // The stage kept the board the outcome of `item` (taken last) left. When
  // a helper opened the round after it, that round is now the stage's and
  // this returns true; otherwise the stage must Restart.
  [[nodiscard]] bool Advance(std::size_t item) {
    bool ahead = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const Chained& front = chain_.front();
      ahead = chain_.size() > 1 && front.split < front.items.size() && front.items[front.split] == item &&
              front.taken == front.split + 1;
      if (!ahead) {
        DropFrom(0);
        return false;
      }
      DropFront();
    }
    wake_.notify_all();
    return true;
  }

 private:
  struct Slot {
    bool done = false;
    std::optional<Outcome> outcome;
    std::exception_ptr error;
  };
  struct Chained {
    std::uint64_t id = 0;
    std::shared_ptr<const State> state;
    std::vector<std::size_t> items;
    std::size_t split = 0;  // position of the earliest try known to keep a board; items.size() while none is
    std::size_t next = 0;   // where the helpers look for a try to begin
    std::size_t taken = 0;  // positions the caller has passed
    std::map<std::size_t, Slot> slots;  // tries begun, by position, and not yet taken
  };

  // Under the lock.
  void Open(Round round) {
    Chained chained;
    chained.id = rounds_opened_++;
    chained.state = std::move(round.state);
    chained.items = std::move(round.items);
    chained.split = chained.items.size();
    chain_.push_back(std::move(chained));
  }
  void DropFront() {
    drop_(*chain_.front().state);
    begun_ -= chain_.front().slots.size();
    chain_.pop_front();
  }
  void DropFrom(std::size_t position) {
    while (chain_.size() > position) {
      drop_(*chain_.back().state);
      begun_ -= chain_.back().slots.size();
      chain_.pop_back();
    }
  }
  [[nodiscard]] Chained* Find(std::uint64_t id) {
    for (Chained& round : chain_) {
      if (round.id == id) return &round;
    }
    return nullptr;
  }
  [[nodiscard]] bool Last(std::uint64_t id) const { return !chain_.empty() && chain_.back().id == id; }

  void Work(std::size_t worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      Chained* round = nullptr;
      wake_.wait(lock, [&] {
        if (stopping_) return true;
        if (begun_ >= lead_) return false;
        for (Chained& r : chain_) {
          r.next = std::max(r.next, r.taken);
          while (r.next < r.split && r.slots.contains(r.next)) ++r.next;
          if (r.next < r.split) {
            round = &r;
            return true;
          }
        }
        return false;
      });
      if (stopping_) return;
      const std::size_t position = round->next++;
      const std::size_t item = round->items[position];
      const std::uint64_t id = round->id;
      const std::shared_ptr<const State> state = round->state;
      round->slots[position];
      ++begun_;
      lock.unlock();
      Slot finished;
      finished.done = true;
      std::optional<Round> after;
      try {
        finished.outcome.emplace(attempt_(*state, item, worker));
        after = follow_(*state, item, *finished.outcome);
      } catch (...) {
        finished.error = std::current_exception();
      }
      lock.lock();
      round = Find(id);
      if (round == nullptr) continue;  // a kept try before it dropped the round
      const auto slot = round->slots.find(position);
      if (slot == round->slots.end()) continue;
      slot->second = std::move(finished);
      ready_.notify_all();
      if (!after || position >= round->split) continue;
      // The try keeps a board, and none before it is known to: the tries
      // after it, and the rounds opened on them, are worthless.
      round->split = position;
      for (auto later = round->slots.upper_bound(position); later != round->slots.end();) {
        later = round->slots.erase(later);
        --begun_;
      }
      while (!Last(id)) DropFrom(chain_.size() - 1);
      if (chain_.size() <= rounds_) {
        Open(std::move(*after));
        wake_.notify_all();
      }
    }
  }

  Try attempt_;
  Follow follow_;
  Drop drop_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;   // a try may be begun, or the helpers must stop
  std::condition_variable ready_;  // a try ended
  bool stopping_ = false;
  std::uint64_t lead_ = 0;
  std::size_t rounds_ = 0;
  std::uint64_t rounds_opened_ = 0;
  std::size_t begun_ = 0;     // tries begun and not taken, in every round
  std::deque<Chained> chain_;  // the front is the caller's round, each after it opened on a try of the one before
};

}  // namespace router::routing
