#include "cluster/host/core_placement.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "net/machine_facts.h"

namespace router::cluster {
namespace {

std::vector<std::uint32_t> ThreadProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(set), &set), 0);
  std::vector<std::uint32_t> processors;
  for (std::uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
  }
  return processors;
}

int ThreadNice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

struct Seen {
  std::vector<std::uint32_t> processors;
  int nice_before = 0;
  int nice_after = 0;
};

// What a fresh thread that runs the placement's routine ends up with.
Seen RunOnThread(const ThreadPlacementPtr& placement) {
  Seen seen;
  std::thread([&] {
    seen.nice_before = ThreadNice();
    placement->on_thread_start();
    seen.processors = ThreadProcessors();
    seen.nice_after = ThreadNice();
  }).join();
  return seen;
}

// Four cores of two made of processors this process may use, so that the
// routine's pinning can be seen.
CoreList FourUsableCoresOfTwo() {
  const std::vector<std::uint32_t> usable = ThreadProcessors();
  if (usable.size() < 8) return {};
  CoreList cores;
  for (std::size_t i = 0; i < 4; ++i) cores.push_back({usable[i], usable[i + 4]});
  return cores;
}

TEST(AgentCoresTest, LeavesOutOnlyTheFirstCoreWhenAsked) {
  const CoreList four = {{0, 8}, {1, 9}, {2, 10}, {3, 11}};
  EXPECT_EQ(AgentCores(four, false), four);
  EXPECT_EQ(AgentCores(four, true), (CoreList{{1, 9}, {2, 10}, {3, 11}}));
  EXPECT_TRUE(AgentCores(CoreList{}, true).empty());
  EXPECT_EQ(AgentCores(false), net::CoreThreads());
}

TEST(AgentPlacementTest, OneCoreLeftOutGivesNoPlacement) {
  EXPECT_EQ(AgentPlacement(AgentCores(CoreList{{0, 1}}, true), 0), nullptr);
}

TEST(AgentPlacementTest, SlotsWrapAroundTheCoresLeftToAgents) {
  const CoreList machine = FourUsableCoresOfTwo();
  if (machine.empty()) GTEST_SKIP() << "this process may use fewer than eight processors";
  const CoreList cores = AgentCores(machine, true);
  const std::size_t expected_core[] = {1, 2, 3, 1};
  const std::vector<std::uint32_t> before = ThreadProcessors();
  const int nice_here = ThreadNice();
  for (std::uint64_t slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    const ThreadPlacementPtr placement = AgentPlacement(cores, slot);
    ASSERT_NE(placement, nullptr);
    EXPECT_EQ(placement->helper_threads, 2u);
    const Seen seen = RunOnThread(placement);
    EXPECT_EQ(seen.processors, machine[expected_core[slot]]);
    EXPECT_EQ(seen.nice_after, std::min(seen.nice_before + 5, 19));
  }
  // The routine acts on the thread that runs it, never on the caller.
  EXPECT_EQ(ThreadProcessors(), before);
  EXPECT_EQ(ThreadNice(), nice_here);
}

TEST(AgentPlacementTest, PriorityIsLoweredEvenWhenPinningIsRefused) {
  const ThreadPlacementPtr placement = AgentPlacement(CoreList{{CPU_SETSIZE + 5}}, 0);
  ASSERT_NE(placement, nullptr);
  EXPECT_EQ(placement->helper_threads, 1u);
  const Seen seen = RunOnThread(placement);
  EXPECT_EQ(seen.processors, ThreadProcessors());
  EXPECT_EQ(seen.nice_after, std::min(seen.nice_before + 5, 19));
  EXPECT_EQ(AgentPlacement(CoreList{{}}, 7)->helper_threads, 0u);
}

}  // namespace
}  // namespace router::cluster
