/*
 * Checks what a process learns about its machine and what it changes for its own threads. The
 * list, core and memory-limit readers are given texts and small folder trees built in a scratch
 * folder, so their answers do not depend on the machine. The other tests ask the running system
 * and compare the answers with each other, with the standard library or with the kernel's own
 * view. Tests that pin or slow a thread do it inside a spawned thread and join it, then check that
 * the calling thread kept its settings.
 */
#include "net/machine_facts.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <set>
#include <thread>

#include "scratch_folder.h"

namespace router::net {
namespace {

using machine_detail::CgroupMemoryLimitBytes;
using machine_detail::CoreThreadsFrom;
using machine_detail::ParseCpuList;
using Numbers = std::vector<std::uint32_t>;

// Reads the mask straight from the system, not through the functions under test, so the pinning
// test has an independent witness. The set is sorted, so its first element is the lowest allowed
// processor.
std::set<std::uint32_t> CurrentThreadMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::pthread_getaffinity_np(::pthread_self(), sizeof set, &set), 0);
  std::set<std::uint32_t> cpus;
  for (std::uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.insert(cpu);
  }
  return cpus;
}

// The parent folders come first: an ofstream does not create them, and its failure to open would
// pass silently here.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  test::WriteText(path, text);
}

TEST(CpuListTest, ReadsTheKernelsListTexts) {
  struct Case {
    std::string text;
    std::optional<Numbers> numbers;
  };
  // An empty text is a valid list of no processors, while nullopt marks a malformed one: a
  // reversed range, a letter, a trailing comma, a bare minus or a range too long to expand.
  const Case cases[] = {
      {"0\n", Numbers{0}},
      {"0-3", Numbers{0, 1, 2, 3}},
      {"0,8\n", Numbers{0, 8}},
      {"0-1,8-9", Numbers{0, 1, 8, 9}},
      {"", Numbers{}},
      {"3-1", std::nullopt},
      {"a", std::nullopt},
      {"1,", std::nullopt},
      {"-1", std::nullopt},
      {"0-99999999", std::nullopt},  // past any processor mask
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCpuList(c.text), c.numbers) << c.text;
}

TEST(CoreThreadsTest, GroupsAllowedProcessorsByCore) {
  test::ScratchFolder scratch;
  const std::filesystem::path smt = scratch.path / "smt";
  // Two threads per core, numbered the way many x86 machines do: 0 and 2 share a core.
  for (const auto& [cpu, siblings] : {std::pair{0, "0,2"}, {1, "1,3"}, {2, "0,2"}, {3, "1,3"}}) {
    WriteFile(smt / ("cpu" + std::to_string(cpu)) / "topology" / "core_cpus_list", std::string(siblings) + "\n");
  }
  // The files of processors 0 and 2 both say 0,2, and the pair must come out as one core, not two.
  EXPECT_EQ(CoreThreadsFrom(smt, {0, 1, 2, 3}), (std::vector<Numbers>{{0, 2}, {1, 3}}));
  // A process limited to some processors sees only those.
  EXPECT_EQ(CoreThreadsFrom(smt, {2, 3}), (std::vector<Numbers>{{2}, {3}}));
  EXPECT_EQ(CoreThreadsFrom(smt, {0, 2}), (std::vector<Numbers>{{0, 2}}));

  const std::filesystem::path single = scratch.path / "single";
  for (int cpu = 0; cpu < 2; ++cpu) {
    // An older kernel's name for the list.
    WriteFile(single / ("cpu" + std::to_string(cpu)) / "topology" / "thread_siblings_list", std::to_string(cpu));
  }
  // Each processor names just itself, which makes two cores of one thread. Processor 2, asked for
  // next, has no folder in this tree, and that empties the whole answer instead of dropping one
  // entry.
  EXPECT_EQ(CoreThreadsFrom(single, {0, 1}), (std::vector<Numbers>{{0}, {1}}));
  // Unreadable topology: the empty list, never a guess.
  EXPECT_TRUE(CoreThreadsFrom(single, {0, 1, 2}).empty());
}

TEST(CgroupMemoryLimitTest, TakesTheTightestLimitOfTheCgroupAndItsAncestors) {
  test::ScratchFolder scratch;
  const std::filesystem::path root = scratch.path;
  // Both cgroup layouts stand side by side in one tree: memory.max under jobs is version 2, and
  // the folder called memory is the version 1 controller's mount.
  WriteFile(root / "jobs" / "memory.max", "1073741824\n");
  WriteFile(root / "jobs" / "one" / "memory.max", "max\n");
  WriteFile(root / "memory" / "memory.limit_in_bytes", "9223372036854771712\n");  // version 1: "no limit"
  WriteFile(root / "memory" / "box" / "memory.limit_in_bytes", "536870912\n");
  WriteFile(root / "memory" / "open" / "memory.limit_in_bytes", "9223372036854771712\n");
  struct Case {
    std::string proc_self_cgroup;
    std::optional<std::uint64_t> limit;
  };
  // For /jobs/one the group itself says max, so the 1073741824 of its parent jobs applies. When
  // both versions give a limit the smaller wins: 9223372036854771712 from open against 1073741824
  // from jobs gives the latter. Alone, the version 1 "no limit" number is returned as it stands,
  // not as nullopt.
  const Case cases[] = {
      {"0::/jobs/one\n", 1073741824},
      {"0::/\n", std::nullopt},
      {"0::/not/there\n", std::nullopt},
      {"4:memory:/box\n1:cpu:/\n0::/\n", 536870912},
      {"4:cpu,memory:/box\n", 536870912},
      {"4:memory:/open\n0::/jobs\n", 1073741824},
      {"4:memory:/open\n", 9223372036854771712U},
      {"garbage", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CgroupMemoryLimitBytes(root, c.proc_self_cgroup), c.limit) << c.proc_self_cgroup;
}

TEST(MachineFactsTest, ProcessorAndMemoryCountsAgree) {
  const std::uint32_t threads = LogicalThreads();
  const std::uint32_t cores = PhysicalCores();
  EXPECT_GE(threads, 1U);
  EXPECT_GE(cores, 1U);
  EXPECT_LE(cores, threads);
  const std::vector<Numbers> core_threads = CoreThreads();
  // The list may be empty where the topology cannot be read, so the counts are compared just when
  // there is one. A processor lost from the groups or listed twice would put the sum off.
  if (!core_threads.empty()) {
    EXPECT_EQ(cores, core_threads.size());
    const std::size_t listed = std::accumulate(core_threads.begin(), core_threads.end(), std::size_t{0},
                                               [](std::size_t sum, const Numbers& core) { return sum + core.size(); });
    EXPECT_EQ(listed, threads);
  }
  EXPECT_GT(MemoryMegabytes(), 0U);
}

TEST(ThreadPinningTest, PinsAndUnpinsOnlyTheCallingThread) {
  const std::set<std::uint32_t> before = CurrentThreadMask();
  ASSERT_FALSE(before.empty());
  const std::uint32_t first = *before.begin();
  // A failed ASSERT leaves this lambda alone, so the join and the last mask check still run.
  std::thread([&] {
    EXPECT_FALSE(PinCurrentThread({}));
    // Numbers from CPU_SETSIZE up do not fit a cpu_set_t. A request with no usable number is
    // refused and leaves the mask as it was; the mixed request further down keeps its usable one.
    EXPECT_FALSE(PinCurrentThread({CPU_SETSIZE, CPU_SETSIZE + 7}));
    EXPECT_EQ(CurrentThreadMask(), before);
    ASSERT_TRUE(PinCurrentThread({first, CPU_SETSIZE + 1}));
    EXPECT_EQ(CurrentThreadMask(), std::set<std::uint32_t>{first});
    ASSERT_TRUE(UnpinCurrentThread());
    EXPECT_EQ(CurrentThreadMask(), before);
  }).join();
  EXPECT_EQ(CurrentThreadMask(), before);
}

TEST(ThreadPriorityTest, LowersOnlyTheCallingThread) {
  // On Linux the nice value belongs to the thread, so a thread id passed as PRIO_PROCESS reads
  // that one thread.
  const auto nice_of = [](pid_t thread) {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  };
  const int here = nice_of(::gettid());
  std::thread([&] {
    const int before = nice_of(::gettid());
    LowerCurrentThreadPriority();
    // Each call adds 5 up to 19: a thread starting at 0 goes to 5, 10 and 15, and the fourth call
    // stops at 19 instead of 20.
    EXPECT_EQ(nice_of(::gettid()), std::min(before + 5, 19));
    LowerCurrentThreadPriority();
    LowerCurrentThreadPriority();
    LowerCurrentThreadPriority();
    EXPECT_EQ(nice_of(::gettid()), 19);  // never past the lowest priority
  }).join();
  EXPECT_EQ(nice_of(::gettid()), here);
}

TEST(RandomUuidTest, IsARandomVersionFourUuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string uuid = RandomUuid();
    ASSERT_EQ(uuid.size(), 36U);
    for (std::size_t at = 0; at < uuid.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(uuid[at], '-') << uuid;
      } else {
        EXPECT_NE(std::string_view("0123456789abcdef").find(uuid[at]), std::string_view::npos) << uuid;
      }
    }
    // Position 14 holds the version digit. Position 19 holds the variant, whose two top bits are 1
    // and 0, which leaves 8, 9, a or b.
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200U);
}

TEST(ExecutablePathTest, NamesTheRunningProgram) {
  const std::filesystem::path path = ExecutablePath();
  EXPECT_TRUE(path.is_absolute());
  // Ties the test to the name of the test binary: renaming that program means changing this line
  // too.
  EXPECT_EQ(path.filename(), "net_tests");
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

}  // namespace
}  // namespace router::net
