#pragma once

// Where agent workers run on this machine's cores: one job slot per
// physical core, its helper threads kept within that core and at a lower
// priority, so that several slots on one machine do not crowd each other.
// The first core may be left to the window's interface thread.

#include <cstdint>
#include <vector>

#include "core/thread_placement.h"

namespace router::cluster {

// One entry per physical core, each the core's logical processor numbers.
using CoreList = std::vector<std::vector<std::uint32_t>>;

// This machine's cores in the order the system reports them; with
// `leave_first`, without the first one.
[[nodiscard]] CoreList AgentCores(bool leave_first);

// The same, from a given list instead of the system's.
[[nodiscard]] CoreList AgentCores(CoreList cores, bool leave_first);

// The placement of the job slot numbered `index`: the core at `index`
// modulo the number of cores, as many helper threads as that core has
// processors, and a start routine that pins the calling thread to them and
// lowers its priority (even when the pinning is refused). Null when `cores`
// is empty.
[[nodiscard]] ThreadPlacementPtr AgentPlacement(const CoreList& cores, std::uint64_t index);

}  // namespace router::cluster
