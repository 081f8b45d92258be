/*
 * Log records are serialised into one byte string, and a whole batch changes hands by swapping
 * that string instead of copying it. start() launches run(); enqueue() appends entries under
 * mutex_, and run() passes each non-empty batch to the client with the lock released. Three
 * condition variables carry the signals: work_ wakes the worker, space_ the blocked producers and
 * idle_ the drain callers. submitted_ and completed_ let drain() wait for just the records queued
 * before it. stop() clears running_, after which enqueue() refuses records and the worker makes a
 * last forced pass.
 */
#include "scrivel/async_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace scrivel::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Set once by run() and kept per thread, not per queue: a worker counts as one for any AsyncQueue
// object.
thread_local bool t_is_worker = false;

// Entry layout, little-endian: time 0, thread 8, file pointer 16, function
// pointer 24, line 32, text length 36, channel id 40, level 44, zero 45..47;
// then the text, zero-padded to a multiple of 8.
void put_u64(char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put_u32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint64_t get_u64(const char* at) {
  std::uint64_t value = 0;
  // Starts at the highest byte. The cast to unsigned char keeps a byte such as 0xFF from being
  // sign-extended over the bits already gathered above it.
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}
std::uint32_t get_u32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

// Rounds up to a multiple of 8: 0 stays 0, 5 gives 8, 9 gives 16. enqueue() and for_each_entry()
// must round alike, or the reader would miss the start of the next entry.
constexpr std::uint64_t padded(std::uint64_t length) { return (length + 7) & ~std::uint64_t{7}; }

}  // namespace

AsyncQueue::~AsyncQueue() { stop(false); }

std::uint64_t AsyncQueue::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

bool AsyncQueue::on_worker_thread() noexcept { return t_is_worker; }

void AsyncQueue::start(const QueueSettings& settings) {
  std::unique_lock lock(mutex_);
  settings_ = settings;
  capacity_ = std::max(settings.queue_bytes, kMinimumCapacity);
  queue_.clear();
  queue_.reserve(static_cast<std::size_t>(capacity_ + 1024));
  worker_sleeping_ = false;
  flush_requested_ = false;
  running_ = true;
  submitted_ = 0;
  completed_ = 0;
  exited_.store(false, std::memory_order_release);
  // The new thread blocks on mutex_ in run() until this function returns, so it sees the settings
  // and counters set above.
  worker_ = std::thread([this] { run(); });
  async_.store(true, std::memory_order_release);
}

AsyncQueue::Outcome AsyncQueue::enqueue(Level level, const SourceLocation& location, std::string_view text,
                                        std::uint32_t channel_id, TimePoint time, std::uint64_t thread) {
  std::unique_lock lock(mutex_);
  if (!running_) return Outcome::not_running;
  const auto length =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(text.size(), std::numeric_limits<std::uint32_t>::max()));
  // A 5-byte text takes 48 + 8 = 56 bytes.
  const std::uint64_t entry_bytes = kHeaderBytes + padded(length);
  if (!queue_.empty() && queue_.size() + entry_bytes > capacity_) {
    if (settings_.overflow == Overflow::drop) {
      counters().dropped.fetch_add(1, std::memory_order_relaxed);
      return Outcome::dropped;
    }
    space_.wait(lock, [&] { return queue_.empty() || queue_.size() + entry_bytes <= capacity_ || !running_; });
    // The wait released the lock, so stop() may have run meanwhile; the record is then refused and
    // left to the caller.
    if (!running_) return Outcome::not_running;
  }
  // An empty queue takes any entry, even one larger than the capacity.
  const std::size_t at = queue_.size();
  queue_.resize(at + static_cast<std::size_t>(entry_bytes), '\0');
  char* entry = queue_.data() + at;
  put_u64(entry + 0, static_cast<std::uint64_t>(time.time_since_epoch().count()));
  put_u64(entry + 8, thread);
  // Only the addresses of the file and function names are queued, so those strings must outlive
  // the delivery. The text itself is copied.
  put_u64(entry + 16, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(location.file)));
  put_u64(entry + 24, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(location.function)));
  put_u32(entry + 32, location.line);
  put_u32(entry + 36, length);
  put_u32(entry + 40, channel_id);
  entry[44] = static_cast<char>(level);
  if (length > 0) std::memcpy(entry + kHeaderBytes, text.data(), length);
  ++submitted_;
  counters().records.fetch_add(1, std::memory_order_relaxed);
  // A polling worker finds the entry within a millisecond; wake only a sleeper
  // or when the queue fills up.
  const bool wake = worker_sleeping_ || queue_.size() * 2 >= capacity_;
  lock.unlock();
  if (wake) work_.notify_one();
  return Outcome::queued;
}

void AsyncQueue::for_each_entry(std::string_view batch, const std::function<void(const QueuedRecord&)>& visit) {
  std::size_t at = 0;
  while (at + kHeaderBytes <= batch.size()) {
    const char* entry = batch.data() + at;
    QueuedRecord record;
    record.time = TimePoint(std::chrono::nanoseconds(static_cast<std::int64_t>(get_u64(entry + 0))));
    record.thread = get_u64(entry + 8);
    record.location.file = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(get_u64(entry + 16)));
    record.location.function = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(get_u64(entry + 24)));
    record.location.line = get_u32(entry + 32);
    const std::uint32_t length = get_u32(entry + 36);
    record.channel_id = get_u32(entry + 40);
    record.level = static_cast<Level>(static_cast<unsigned char>(entry[44]));
    // A view into the batch, valid only as long as the batch's bytes are.
    record.message = batch.substr(at + kHeaderBytes, length);
    visit(record);
    at += kHeaderBytes + static_cast<std::size_t>(padded(length));
  }
}

void AsyncQueue::run() {
  t_is_worker = true;
  std::string spare;
  std::unique_lock lock(mutex_);
  spare.reserve(static_cast<std::size_t>(capacity_ + 1024));
  const auto interval = std::chrono::milliseconds(settings_.flush_interval_ms);
  int idle_polls = 0;
  bool dirty = false;
  auto last_flush = SteadyClock::now();
  for (;;) {
    bool running = running_;
    bool flush_requested = flush_requested_;
    if (!queue_.empty()) {
      idle_polls = 0;
    } else if (!flush_requested && running) {
      if (idle_polls < kIdlePolls) {
        ++idle_polls;
        work_.wait_for(lock, std::chrono::milliseconds(1));
      } else {
        worker_sleeping_ = true;
        // Unflushed data bounds the sleep, so the interval flush comes even when no new record
        // does.
        if (dirty && settings_.flush_interval_ms > 0) {
          work_.wait_until(lock, last_flush + interval);
        } else {
          work_.wait(lock);
        }
        worker_sleeping_ = false;
      }
      // The waits released the lock, so the copies taken before them may be stale.
      running = running_;
      flush_requested = flush_requested_;
      if (!queue_.empty()) idle_polls = 0;
    }

    // Double buffering: the queued bytes become this pass's batch.
    std::string batch;
    batch.swap(queue_);
    queue_.swap(spare);
    // Read under the same lock as the swap: the count ends exactly at this batch's last record,
    // and later ones belong to the next pass.
    const std::uint64_t batch_count = submitted_;
    flush_requested_ = false;
    lock.unlock();
    space_.notify_all();

    Level highest = Level::trace;
    if (!batch.empty()) {
      highest = client_.deliver_batch(batch);
      dirty = true;
    }

    const bool forced = flush_requested || !running;
    const bool due = settings_.flush_interval_ms > 0 && SteadyClock::now() - last_flush >= interval;
    bool complete = true;
    if (forced || due || highest >= settings_.flush_level) {
      // A forced pass reaches the sinks even when nothing is dirty; other passes then skip them.
      if (forced || dirty) {
        client_.flush_sinks(forced);
        dirty = false;
        last_flush = SteadyClock::now();
      }
    } else {
      complete = false;  // delivered but not flushed: a drain keeps waiting
    }

    lock.lock();
    if (complete) completed_ = batch_count;
    idle_.notify_all();
    // Tests the copy, not running_: a stop that arrives during delivery gets one more pass, which
    // is the forced one.
    if (!running && queue_.empty()) {
      exited_.store(true, std::memory_order_release);
      return;
    }
    // The emptied buffer goes back as the spare, so its allocation can serve a later pass.
    batch.clear();
    spare.swap(batch);
  }
}

bool AsyncQueue::drain() {
  if (t_is_worker) return true;  // the worker cannot wait for itself
  std::unique_lock lock(mutex_);
  if (!running_) return false;
  flush_requested_ = true;
  const std::uint64_t target = submitted_;
  work_.notify_one();
  idle_.wait(lock, [&] { return completed_ >= target || !running_; });
  return true;
}

void AsyncQueue::stop(bool process_exiting) {
  {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    // Changed under the lock, so a waiter cannot miss it between testing its predicate and going
    // to sleep.
    running_ = false;
  }
  async_.store(false, std::memory_order_release);
  work_.notify_all();
  space_.notify_all();
  idle_.notify_all();
  if (!worker_.joinable()) return;
  if (t_is_worker) {  // stopped from inside a sink: the worker ends by itself
    worker_.detach();
    return;
  }
  if (process_exiting) {
    // Up to 400 × 5 ms, about 2 seconds, so a sink that hangs cannot hold up the exit for ever.
    for (int check = 0; check < 400 && !exited_.load(std::memory_order_acquire); ++check) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker_.detach();
  } else {
    worker_.join();
  }
}

}  // namespace scrivel::detail
