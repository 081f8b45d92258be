#pragma once

// Tries of a stage's items made ahead of the stage, on helper threads.
//
// A stage that walks its items in order and tries each on the working board,
// keeping the board only now and then, can let helpers try the next items on
// the same board while it waits for the one it needs. When the stage keeps a
// board, every try made on the board it replaced is worthless: the stage
// starts a new round on the kept board and the helpers drop what they were
// doing on the old one as soon as they finish it. The stage takes every
// outcome in its own order, so the board it ends with does not depend on the
// number of helpers.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
#include "routing/model/tries_ahead_tally.h"

namespace router::routing {

template <typename State, typename Outcome>
class TriesAhead {
 public:
  // A try is given the state, the item and who tries it: 0 for the caller,
  // 1 to one less than the number of workers for a helper, so that a try
  // can use what belongs to one thread (a cache, say).
  using Try = std::function<Outcome(const State&, std::size_t, std::size_t)>;

  // The caller is one of the workers: it tries every item no helper has
  // started when it takes it, so `workers` threads in all try items, and
  // with fewer than two every try runs on the caller's thread.
  //
  // Helpers start an item only while it is fewer than `lead` items (0:
  // `workers`) past the next one the caller takes: an item further on is the
  // likelier to be worthless (a board kept before it, a stage that stops
  // early), and tries made far ahead take the cores and memory bandwidth
  // from the ones the caller waits for. A stage whose tries stop once their
  // round is replaced wastes little on them and may lead further.
  TriesAhead(std::uint64_t workers, Try attempt, std::uint64_t lead = 0)
      : attempt_(std::move(attempt)), lead_(lead != 0 ? lead : workers) {
    for (std::uint64_t i = 1; i < workers; ++i) threads_.emplace_back(Placed([this, i] { Work(i); }));
  }

  TriesAhead(const TriesAhead&) = delete;
  TriesAhead& operator=(const TriesAhead&) = delete;

  ~TriesAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // A new round: the items that may be taken, in the order the stage takes
  // them, all tried on this state.
  void Restart(std::shared_ptr<const State> state, std::vector<std::size_t> items) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      replaced_at_.push_back(std::chrono::steady_clock::now());  // when round_ ended
      ++round_;
      state_ = std::move(state);
      queue_ = std::move(items);
      next_ = 0;
      taken_ = 0;
      done_.clear();
    }
    wake_.notify_all();
  }

  // The outcome of the item on the round's state; the item must be one the
  // round named. A helper's exception is thrown here.
  Outcome Take(std::size_t item) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++taken_;
    // The lead moved on by one, so one helper more may begin; they all wait
    // on the same test, so waking one is enough.
    if (!threads_.empty()) wake_.notify_one();
    if (threads_.empty()) {
      ++tally_.own;
      const std::shared_ptr<const State> state = state_;
      lock.unlock();
      return attempt_(*state, item, 0);
    }
    // No helper has started it yet: the caller tries it rather than wait.
    const auto started = done_.find(item);
    if (started == done_.end()) {
      ++tally_.own;
      Claim(item);
      const std::shared_ptr<const State> state = state_;
      lock.unlock();
      return attempt_(*state, item, 0);
    }
    if (started->second.has_value()) {
      ++tally_.ready;
    } else {
      ++tally_.waited;
      const auto wait_start = std::chrono::steady_clock::now();
      done_ready_.wait(lock, [&] {
        const auto found = done_.find(item);
        return found != done_.end() && found->second.has_value();
      });
      tally_.wait_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wait_start).count();
    }
    Finished finished = std::move(*done_.at(item));
    done_.erase(item);
    lock.unlock();
    if (finished.error) std::rethrow_exception(finished.error);
    return std::move(*finished.outcome);
  }

  TriesAheadTally Tally() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tally_;
  }

 private:
  struct Finished {
    std::optional<Outcome> outcome;
    std::exception_ptr error;
  };

  // Under the lock: takes the item out of the round's queue so no helper
  // tries it too.
  void Claim(std::size_t item) {
    const auto found = std::find(queue_.begin() + static_cast<std::ptrdiff_t>(next_), queue_.end(), item);
    if (found == queue_.end()) return;
    // The others keep the order the stage takes them in.
    std::rotate(queue_.begin() + static_cast<std::ptrdiff_t>(next_), found, found + 1);
    ++next_;
  }

  void Work(std::size_t worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stopping_ || (next_ < queue_.size() && next_ < taken_ + lead_); });
      if (stopping_) return;
      const std::size_t item = queue_[next_++];
      const std::uint64_t round = round_;
      const std::shared_ptr<const State> state = state_;
      done_.emplace(item, std::nullopt);
      lock.unlock();
      Finished finished;
      const auto start = std::chrono::steady_clock::now();
      try {
        finished.outcome.emplace(attempt_(*state, item, worker));
      } catch (...) {
        finished.error = std::current_exception();
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      lock.lock();
      if (round != round_) {  // the stage kept another board meanwhile
        ++tally_.stale;
        tally_.stale_seconds += seconds;
        tally_.stale_late_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - replaced_at_[round]).count();
        continue;
      }
      done_[item] = std::move(finished);
      done_ready_.notify_all();
    }
  }

  Try attempt_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_ready_;
  bool stopping_ = false;
  std::uint64_t round_ = 0;
  std::shared_ptr<const State> state_;
  std::vector<std::size_t> queue_;
  std::size_t next_ = 0;
  std::uint64_t lead_ = 0;
  std::uint64_t taken_ = 0;  // items the caller took this round
  TriesAheadTally tally_;
  std::vector<std::chrono::steady_clock::time_point> replaced_at_;  // of each round, by number
  // Items a helper has started (no value yet) or finished, of this round.
  std::map<std::size_t, std::optional<Finished>> done_;
};

}  // namespace router::routing
