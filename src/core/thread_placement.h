#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace router {

// How many helper threads a thread may use, and what each thread that
// adopts the placement runs first (pinning, priority). Created once, shared
// read-only between threads.
struct ThreadPlacement {
  std::uint64_t helper_threads = 0;  // 0: no limit given
  std::function<void()> on_thread_start;
};

using ThreadPlacementPtr = std::shared_ptr<const ThreadPlacement>;

// The calling thread's current placement; empty on a thread that never
// adopted one.
ThreadPlacementPtr& CurrentThreadPlacement();

// Makes a placement current for the lifetime of the scope. Scopes nest and
// must end in reverse order on the thread that made them.
class ScopedThreadPlacement {
 public:
  explicit ScopedThreadPlacement(ThreadPlacementPtr placement);
  ~ScopedThreadPlacement();
  ScopedThreadPlacement(const ScopedThreadPlacement&) = delete;
  ScopedThreadPlacement& operator=(const ScopedThreadPlacement&) = delete;

 private:
  ThreadPlacementPtr saved_;
};

// The number of CPUs this process may run on (its affinity mask), at least 1.
std::uint64_t UsableCpuCount();

// Pool size where nothing else asks for one: the placement's count, else the
// CPUs the process may use.
std::uint64_t HelperThreads();

// A count that a setting asks for, lowered to the placement's count.
std::uint64_t CapHelperThreads(std::uint64_t n);

// The calling thread's placement (its start action kept) with a helper
// count of `n`: for a thread that is one of several, each running work of
// its own, so the work spreads no further than its share.
ThreadPlacementPtr PlacementWithHelperThreads(std::uint64_t n);

// Marks the calling thread as batch work: when it wakes it waits for its
// turn instead of taking a processor from a thread that is running, and it
// keeps its share of the processors. Where the system refuses, the thread
// runs as it was.
void RunAsBatchWork();

// Wraps f so that, on whatever thread it runs, the placement of the thread
// that called Placed is current (and its start action has run) during f.
template <typename F>
auto Placed(F f) {
  return [placement = CurrentThreadPlacement(), f = std::move(f)](auto&&... args) mutable -> decltype(auto) {
    ScopedThreadPlacement scope(placement);
    if (placement && placement->on_thread_start) placement->on_thread_start();
    return f(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace router
