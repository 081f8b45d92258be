#include "cluster/verbs/parent_watch.h"

#include <utility>

#include "core/run_guarded.h"
#include "net/child_process.h"

namespace router::cluster {

ParentWatch::ParentWatch(std::int64_t pid, std::atomic<std::int32_t>& interrupts, std::chrono::milliseconds interval,
                         AliveCheck alive)
    : interrupts_(interrupts) {
  if (!alive) alive = [](std::int64_t id) { return net::ProcessAlive(id); };
  thread_ = std::thread([this, pid, interval, alive = std::move(alive)] {
    static_cast<void>(RunGuarded([&] { Watch(pid, interval, alive); }));
  });
}

ParentWatch::~ParentWatch() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ParentWatch::Watch(std::int64_t pid, std::chrono::milliseconds interval, const AliveCheck& alive) {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    const bool running = alive(pid);
    lock.lock();
    if (!running) {
      // Replaces any count: the parent's end outranks a pending Ctrl-C,
      // the running jobs stop now rather than after they finish.
      interrupts_.exchange(2);
      return;
    }
    wake_.wait_for(lock, interval, [this] { return stop_; });
  }
}

}  // namespace router::cluster
