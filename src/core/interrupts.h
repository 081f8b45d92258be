#pragma once

// Ctrl-C and termination requests as a number a long run can poll: the
// signal handlers only count, so nothing unsafe runs inside a handler, and
// the run decides what stopping means (finish the stage in hand, keep what
// it has) on its own threads.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace router::platform {

// The process's interrupt counter, zero at start and never reset: each
// SIGINT adds one; a SIGTERM raises it to at least 2 ("stop at once").
[[nodiscard]] std::int32_t Interrupts();

// The counter itself, for the code that stops a whole process's work
// besides the handlers (a worker whose sub-worker failed stores 1, the
// watch of a parent process 2) and for the runs that poll it through a
// pointer.
[[nodiscard]] std::atomic<std::int32_t>& InterruptCounter();

// The signal counted last (SIGINT before any), so that whoever passes a
// stop on can pass it on as the signal it was.
[[nodiscard]] int LastInterruptSignal();

// Set by every counted SIGINT and SIGTERM and never cleared: the stop flag
// of a program that ends its whole work on the first request.
[[nodiscard]] std::atomic<bool>& StopFlag();

// Installs the counting handlers for SIGINT and SIGTERM (sigaction, kept
// installed after each signal) for the object's life, and puts back the
// actions there were when the last such object of the process ends.
class CountedInterrupts {
 public:
  CountedInterrupts();
  CountedInterrupts(const CountedInterrupts&) = delete;
  CountedInterrupts& operator=(const CountedInterrupts&) = delete;
  ~CountedInterrupts();

  struct Saved;
};

// Keeps SIGINT and SIGTERM from the calling thread for the object's life,
// and from every thread it starts meanwhile, which inherit its mask. A
// program of many threads that holds them before it starts any takes each
// stop on the thread that waits for it (AwaitStopSignal). Otherwise the
// system hands a signal to whichever thread it likes and cuts short the
// call that thread is in (a probe waiting on a silent agent, say); under
// the thread sanitizer, such a stop has gone uncounted. When the object
// ends, a signal still pending goes to the handlers, so CountedInterrupts
// must outlive it.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
  ~StopSignalsHeld();

 private:
  sigset_t saved_{};
};

// Waits up to `wait` for a SIGINT or SIGTERM held by StopSignalsHeld on the
// calling thread and counts it as the handlers do; whether one came. Returns
// at once for a signal already pending.
bool AwaitStopSignal(std::chrono::milliseconds wait);

// Ends the process as the last counted signal would have without a
// handler: its default action is put back and the signal raised again, so
// the parent sees death by SIGINT (or SIGTERM).
[[noreturn]] void EndAsInterrupted();

}  // namespace router::platform
