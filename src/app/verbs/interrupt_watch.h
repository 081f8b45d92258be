#pragma once

// Ctrl-C during a command-line route: the first interrupt asks the route
// to stop, and the route ends at its next check with what it has routed,
// which the verb then reports and writes like any other run; a second
// interrupt, or a termination request, ends the process at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/interrupts.h"
#include "routing/model/routing_control.h"

namespace router::app {

// Watches the process's interrupt counter for its life (the counting
// handlers are installed meanwhile, the earlier actions put back after)
// and cancels `control` at the first interrupt counted after it began.
class InterruptWatch {
 public:
  explicit InterruptWatch(routing::RoutingControl& control);
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch();

  // Whether an interrupt cancelled the run.
  [[nodiscard]] bool Interrupted() const { return interrupted_.load(); }

 private:
  void Watch();

  routing::RoutingControl& control_;
  platform::CountedInterrupts handlers_;
  const std::int32_t before_;
  std::atomic<bool> interrupted_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace router::app
