#pragma once

// The asynchronous mode of the logging core: producers copy records into one
// bounded byte queue and return; one worker thread swaps the queue for a spare
// buffer, delivers the batch to the sinks and decides when to flush.
//
// Producers, the worker and drain callers meet only under the queue lock; the
// worker never holds it while it calls the core, so it is never held together
// with the sinks lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "scrivel/core.h"

namespace scrivel::detail {

// One queued record as the worker reads it back.
struct QueuedRecord {
  TimePoint time{};
  std::uint64_t thread = 0;
  SourceLocation location;
  std::string_view message;
  std::uint32_t channel_id = 0;
  Level level = Level::info;
};

// What the worker needs from the core.
class QueueClient {
 public:
  virtual ~QueueClient() = default;
  // Delivers every entry of the batch in order under the sinks lock (see
  // AsyncQueue::for_each_entry); returns the highest level it saw.
  virtual Level deliver_batch(std::string_view batch) = 0;
  // Flushes every sink under the sinks lock.
  virtual void flush_sinks(bool forced) = 0;
};

struct QueueSettings {
  std::uint64_t queue_bytes = 4194304;
  Overflow overflow = Overflow::block;
  Level flush_level = Level::trace;
  std::int64_t flush_interval_ms = 1000;
};

class AsyncQueue {
 public:
  static constexpr std::size_t kHeaderBytes = 48;
  static constexpr std::uint64_t kMinimumCapacity = 4096;
  // At most 100 polls of 1 ms after the queue last ran empty, then the worker sleeps.
  static constexpr int kIdlePolls = 100;

  explicit AsyncQueue(QueueClient& client) noexcept : client_(client) {}
  ~AsyncQueue();
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // Read by every submission without the lock; set while a worker runs.
  [[nodiscard]] bool active() const noexcept { return async_.load(std::memory_order_acquire); }

  // Starts the worker. The queue must be stopped.
  void start(const QueueSettings& settings);

  enum class Outcome : std::uint8_t {
    queued,       // the worker will deliver it
    dropped,      // full under Overflow::drop; counted in Stats::dropped
    not_running,  // no worker: the caller delivers synchronously
  };
  Outcome enqueue(Level level, const SourceLocation& location, std::string_view text,
                  std::uint32_t channel_id, TimePoint time, std::uint64_t thread);

  // Waits until every record queued before the call is delivered and flushed
  // with the forced flag. Returns false when no worker runs (the caller then
  // flushes itself).
  bool drain();

  // Stops the worker; it delivers what is queued and flushes before it ends.
  // While the process exits the worker gets 400 checks 5 ms apart, then it is
  // detached; otherwise it is joined.
  void stop(bool process_exiting);

  // True on the worker's own thread (a sink that waits for the worker would
  // wait for itself).
  [[nodiscard]] static bool on_worker_thread() noexcept;

  // Calls `visit` for every entry of a batch, in order.
  static void for_each_entry(std::string_view batch, const std::function<void(const QueuedRecord&)>& visit);

  [[nodiscard]] std::uint64_t capacity() const;

 private:
  void run();

  QueueClient& client_;
  std::atomic<bool> async_{false};

  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable space_;
  std::condition_variable idle_;
  std::string queue_;
  std::uint64_t capacity_ = kMinimumCapacity;
  QueueSettings settings_;
  bool running_ = false;
  bool flush_requested_ = false;
  bool worker_sleeping_ = false;
  std::uint64_t submitted_ = 0;
  std::uint64_t completed_ = 0;
  std::thread worker_;
  std::atomic<bool> exited_{true};
};

}  // namespace scrivel::detail
