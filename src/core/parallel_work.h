#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace router {

// Runs `work(i)` for every i below `count` on up to `threads` threads, the
// calling thread among them, each taking the lowest i no thread has taken
// yet. Each i's work writes only what is its own, so what the run leaves
// does not depend on which thread ran which i. Once every thread has ended,
// the failure of the lowest i that failed is rethrown; no i is begun after a
// failure. A thread the system refuses leaves its share to the others.
// The threads besides the caller are kept from call to call, and each runs
// `work` under the caller's placement and scheduling class.
void RunIndexed(std::size_t count, std::uint64_t threads, const std::function<void(std::size_t)>& work);

}  // namespace router
