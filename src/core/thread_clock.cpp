/*
 * Both figures come from the kernel's per-thread accounting, so a call reports only on the thread
 * that makes it, and a failed query reads as 0.
 */
#include "core/thread_clock.h"

#include <sys/resource.h>

#include <ctime>

namespace router {

double ThreadProcessorSeconds() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::uint64_t ThreadPreemptions() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_nivcsw);
}

}  // namespace router
