#pragma once

#include <cstdint>

namespace router {

// The processor seconds the calling thread has used: unlike the wall clock,
// they leave out the time the thread waited for a processor on a busy
// machine.
[[nodiscard]] double ThreadProcessorSeconds();

// How many times the calling thread has been made to give up its processor
// before it was done with it.
[[nodiscard]] std::uint64_t ThreadPreemptions();

}  // namespace router
