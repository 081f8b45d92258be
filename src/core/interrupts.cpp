/*
 * Counts SIGINT and SIGTERM in process-wide atomics that running work polls. A signal reaches
 * Count by one of two ways: through the handler that CountedInterrupts installs, or through
 * AwaitStopSignal, which takes a signal blocked by StopSignalsHeld and calls Count itself.
 * EndAsInterrupted ends the process by the signal stored last.
 */
#include "core/interrupts.h"

#include <signal.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <mutex>

namespace router::platform {
namespace {

std::atomic<std::int32_t> g_interrupts{0};
std::atomic<int> g_last_signal{SIGINT};
std::atomic<bool> g_stop{false};

static_assert(std::atomic<std::int32_t>::is_always_lock_free, "the handler may only touch lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch lock-free atomics");

void Count(int signal_number) {
  g_last_signal.store(signal_number, std::memory_order_relaxed);
  g_stop.store(true);
  if (signal_number == SIGTERM) {
    // Raises the counter to 2 without lowering it: 0 or 1 becomes 2, while 3 stays 3. A failed
    // exchange reloads seen, so an increment made meanwhile by another thread is not overwritten.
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

namespace {
// Several commands of one process (jobs of a worker) may count at once:
// the first installs the handlers, the last puts back what was there.
std::mutex g_installing;
// Number of living CountedInterrupts objects, guarded by g_installing. The saved actions are
// shared rather than held per object, so the objects may end in any order.
int g_installed = 0;
CountedInterrupts::Saved g_saved;
}  // namespace

std::int32_t Interrupts() { return g_interrupts.load(std::memory_order_relaxed); }

std::atomic<std::int32_t>& InterruptCounter() { return g_interrupts; }

int LastInterruptSignal() { return g_last_signal.load(std::memory_order_relaxed); }

std::atomic<bool>& StopFlag() { return g_stop; }

CountedInterrupts::CountedInterrupts() {
  const std::lock_guard<std::mutex> lock(g_installing);
  if (g_installed++ > 0) return;
  struct sigaction action {};
  action.sa_handler = Count;
  sigemptyset(&action.sa_mask);
  // Restarted system calls: a route's helper threads never see EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_saved.interrupt);
  ::sigaction(SIGTERM, &action, &g_saved.terminate);
}

CountedInterrupts::~CountedInterrupts() {
  const std::lock_guard<std::mutex> lock(g_installing);
  if (--g_installed > 0) return;
  ::sigaction(SIGINT, &g_saved.interrupt, nullptr);
  ::sigaction(SIGTERM, &g_saved.terminate, nullptr);
}

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

StopSignalsHeld::StopSignalsHeld() {
  const sigset_t signals = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, &saved_);
}

StopSignalsHeld::~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

bool AwaitStopSignal(std::chrono::milliseconds wait) {
  const sigset_t signals = StopSignals();
  const auto count = wait.count() < 0 ? 0 : wait.count();
  // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns. A
  // negative wait has become 0, which only polls.
  const timespec timeout{static_cast<std::time_t>(count / 1000), static_cast<long>(count % 1000) * 1000000L};
  int taken = -1;
  do {
    taken = ::sigtimedwait(&signals, nullptr, &timeout);
    // Another signal's handler cut the wait short: the wait starts over,
    // which a caller polling in a loop does not notice.
  } while (taken < 0 && errno == EINTR);
  // A timeout ends here, with errno at EAGAIN.
  if (taken < 0) return false;
  Count(taken);
  return true;
}

void EndAsInterrupted() {
  const int signal_number = g_last_signal.load(std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
  // Reached when raise returns, as it does while the calling thread blocks the signal; SIGINT,
  // number 2, then gives exit code 130.
  std::_Exit(128 + signal_number);
}

}  // namespace router::platform
