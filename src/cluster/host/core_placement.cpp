/*
 * Chooses which physical cores agent job slots use and builds, for a slot, the placement that
 * keeps its helper threads there.
 */
#include "cluster/host/core_placement.h"

#include <memory>
#include <utility>

#include "net/machine_facts.h"

namespace router::cluster {

CoreList AgentCores(bool leave_first) {
  return AgentCores(net::CoreThreads(), leave_first);
}

CoreList AgentCores(CoreList cores, bool leave_first) {
  // On a one-core machine this leaves an empty list, for which AgentPlacement gives null.
  if (leave_first && !cores.empty()) cores.erase(cores.begin());
  return cores;
}

ThreadPlacementPtr AgentPlacement(const CoreList& cores, std::uint64_t index) {
  if (cores.empty()) return nullptr;
  // Slots past the last core wrap round: with 4 cores, index 5 gets cores[1]. The copy lets the
  // start routine outlive `cores`.
  std::vector<std::uint32_t> processors = cores[index % cores.size()];
  auto placement = std::make_shared<ThreadPlacement>();
  placement->helper_threads = processors.size();
  placement->on_thread_start = [processors = std::move(processors)] {
    (void)net::PinCurrentThread(processors);
    net::LowerCurrentThreadPriority();
  };
  return placement;
}

}  // namespace router::cluster
