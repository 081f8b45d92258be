#pragma once

// A worker started by another program ends with it: the watch looks at
// that process from a thread of its own and, once it is gone, raises the
// interrupt counter to 2, which makes every worker of this process stop its
// running job at once and end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace router::cluster {

inline constexpr std::chrono::milliseconds kParentCheckInterval{250};

class ParentWatch {
 public:
  // Whether the process with this id still runs; net::ProcessAlive unless a
  // test gives another.
  using AliveCheck = std::function<bool(std::int64_t pid)>;

  // Starts watching `pid` at once and then every `interval`. `interrupts`
  // is the counter the workers poll (the process's own in the verb) and
  // must outlive the watch.
  ParentWatch(std::int64_t pid, std::atomic<std::int32_t>& interrupts,
              std::chrono::milliseconds interval = kParentCheckInterval, AliveCheck alive = {});
  // Ends the thread without touching the counter; it does not wait out the
  // rest of an interval.
  ~ParentWatch();
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

 private:
  void Watch(std::int64_t pid, std::chrono::milliseconds interval, const AliveCheck& alive);

  std::atomic<std::int32_t>& interrupts_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // under mutex_
  std::thread thread_;
};

}  // namespace router::cluster
