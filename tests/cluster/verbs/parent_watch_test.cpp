// The watch of the parent process: the counter becomes 2 when the process
// is gone, and is left alone when the watch ends first.

#include "cluster/verbs/parent_watch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "net/child_process.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

// Waits up to a minute for the condition; a failing test gives up.
bool Until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return condition();
}

bool Reaches(const std::atomic<std::int32_t>& counter, std::int32_t value) {
  return Until([&] { return counter.load() == value; });
}

// The id of a process that has ended and been reaped.
std::int64_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(ParentWatch, AProcessThatIsGoneStopsTheWorkersAtTheFirstCheck) {
  // An hour between checks: only the first one can have seen it. A pending
  // Ctrl-C is replaced, not added to.
  std::atomic<std::int32_t> counter{1};
  const ParentWatch watch(EndedProcess(), counter, 1h);
  EXPECT_TRUE(Reaches(counter, 2));
}

TEST(ParentWatch, EndingTheParentStopsTheWorkers) {
  net::ChildProcess parent;
  std::string error;
  ASSERT_TRUE(parent.Start("/bin/sleep", {"600"}, {}, &error)) << error;
  std::atomic<std::int32_t> counter{0};
  std::atomic<int> checks{0};
  const ParentWatch watch(parent.pid, counter, 5ms, [&](std::int64_t pid) {
    checks.fetch_add(1);
    return net::ProcessAlive(pid);
  });
  ASSERT_TRUE(Until([&] { return checks.load() >= 3; }));
  EXPECT_EQ(counter.load(), 0);
  parent.Stop(10000);
  EXPECT_TRUE(Reaches(counter, 2));
}

TEST(ParentWatch, AWatchThatEndsFirstLeavesTheCounterAlone) {
  net::ChildProcess parent;
  std::string error;
  ASSERT_TRUE(parent.Start("/bin/sleep", {"600"}, {}, &error)) << error;
  std::atomic<std::int32_t> counter{0};
  std::atomic<int> checks{0};
  {
    // Its end does not wait out the hour between checks.
    const ParentWatch watch(parent.pid, counter, 1h, [&](std::int64_t pid) {
      checks.fetch_add(1);
      return net::ProcessAlive(pid);
    });
    ASSERT_TRUE(Until([&] { return checks.load() >= 1; }));
  }
  parent.Stop(10000);
  EXPECT_EQ(counter.load(), 0);
  EXPECT_EQ(checks.load(), 1);
}

}  // namespace
}  // namespace router::cluster
