#include "app/verbs/interrupt_watch.h"

#include <chrono>

namespace router::app {

namespace {
// How soon an interrupt reaches the route; the route itself notices the
// cancel only at its next check.
constexpr std::chrono::milliseconds kPoll{50};
}  // namespace

InterruptWatch::InterruptWatch(routing::RoutingControl& control)
    : control_(control), before_(platform::Interrupts()), thread_([this] { Watch(); }) {}

InterruptWatch::~InterruptWatch() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void InterruptWatch::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kPoll, [this] { return done_; })) {
    const std::int32_t counted = platform::Interrupts() - before_;
    if (counted >= 1 && !interrupted_.exchange(true)) control_.Cancel();
    // A second Ctrl-C means the user will not wait for the stage in hand.
    if (counted >= 2) platform::EndAsInterrupted();
  }
}

}  // namespace router::app
