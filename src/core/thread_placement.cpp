/*
 * Keeps one placement pointer per thread, which scopes swap in and put back and the helper counts
 * read. A new thread starts with an empty pointer, so work handed to another thread carries its
 * placement along through Placed. A helper count of 0 means no limit throughout.
 */
#include "core/thread_placement.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace router {

ThreadPlacementPtr& CurrentThreadPlacement() {
  thread_local ThreadPlacementPtr current;
  return current;
}

ScopedThreadPlacement::ScopedThreadPlacement(ThreadPlacementPtr placement)
    : saved_(std::move(CurrentThreadPlacement())) {
  CurrentThreadPlacement() = std::move(placement);
}

ScopedThreadPlacement::~ScopedThreadPlacement() {
  CurrentThreadPlacement() = std::move(saved_);
}

std::uint64_t UsableCpuCount() {
  // The affinity mask, not the machine's CPU count: a container or a pinned
  // agent may be given fewer CPUs than the machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint64_t>(count);
  }
  return 1;
}

std::uint64_t HelperThreads() {
  const ThreadPlacementPtr& placement = CurrentThreadPlacement();
  if (placement && placement->helper_threads != 0) return placement->helper_threads;
  return UsableCpuCount();
}

std::uint64_t CapHelperThreads(std::uint64_t n) {
  const ThreadPlacementPtr& placement = CurrentThreadPlacement();
  // With a limit of 4, a request for 16 gives 4 and one for 2 stays 2.
  if (placement && placement->helper_threads != 0) return std::min(n, placement->helper_threads);
  return n;
}

ThreadPlacementPtr PlacementWithHelperThreads(std::uint64_t n) {
  auto placement = std::make_shared<ThreadPlacement>();
  // Copies into a fresh object, because the current placement is const and may be shared with
  // other threads.
  if (const ThreadPlacementPtr& current = CurrentThreadPlacement()) *placement = *current;
  placement->helper_threads = n;
  return placement;
}

void RunAsBatchWork() {
  sched_param param{};
  param.sched_priority = 0;
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
}

}  // namespace router
