#include "core/interrupts.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace router::platform {
namespace {

std::atomic<std::int32_t> g_interrupts{0};
std::atomic<int> g_last_signal{SIGINT};

static_assert(std::atomic<std::int32_t>::is_always_lock_free, "the handler may only touch lock-free atomics");

void Count(int signal_number) {
  g_last_signal.store(signal_number, std::memory_order_relaxed);
  if (signal_number == SIGTERM) {
    std::int32_t seen = g_interrupts.load(std::memory_order_relaxed);
    while (seen < 2 && !g_interrupts.compare_exchange_weak(seen, 2, std::memory_order_relaxed)) {
    }
    return;
  }
  g_interrupts.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

struct CountedInterrupts::Saved {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

std::int32_t Interrupts() { return g_interrupts.load(std::memory_order_relaxed); }

CountedInterrupts::CountedInterrupts() : saved_(std::make_unique<Saved>()) {
  struct sigaction action {};
  action.sa_handler = Count;
  sigemptyset(&action.sa_mask);
  // Restarted system calls: a route's helper threads never see EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &saved_->interrupt);
  ::sigaction(SIGTERM, &action, &saved_->terminate);
}

CountedInterrupts::~CountedInterrupts() {
  ::sigaction(SIGINT, &saved_->interrupt, nullptr);
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
}

void EndAsInterrupted() {
  const int signal_number = g_last_signal.load(std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace router::platform
