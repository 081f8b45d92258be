#include "core/parallel_work.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/thread_placement.h"

namespace router {
namespace {

// Work for two indices that each wait, up to a deadline, for the other to
// be under way: the call only ends in time when a second thread ran one.
struct MetPair {
  std::atomic<int> arrived{0};
  std::atomic<bool> met{true};

  void Arrive() {
    arrived.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < 2) {
      if (std::chrono::steady_clock::now() > deadline) {
        met.store(false);
        return;
      }
      std::this_thread::yield();
    }
  }
};

int SchedulingPolicy() {
  int policy = -1;
  sched_param param{};
  (void)pthread_getschedparam(pthread_self(), &policy, &param);
  return policy;
}

TEST(RunIndexed, EveryIndexRunsOnceWhateverTheThreadCount) {
  struct Case {
    std::size_t count;
    std::uint64_t threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 16}, Case{7, 0}, Case{7, 1}, Case{100, 3}, Case{1000, 16}}) {
    std::vector<std::atomic<int>> runs(c.count);
    RunIndexed(c.count, c.threads, [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << c.count << " on " << c.threads;
  }
}

TEST(RunIndexed, TheLowestFailingIndexIsRethrownAfterAllHaveEnded) {
  for (const std::uint64_t threads : {1U, 8U}) {
    std::atomic<int> running{0};
    try {
      RunIndexed(64, threads, [&](std::size_t i) {
        running.fetch_add(1);
        // A later index fails first in time; the earlier one still wins.
        if (i == 9) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          running.fetch_sub(1);
          throw std::runtime_error("nine");
        }
        if (i == 11) {
          running.fetch_sub(1);
          throw std::runtime_error("eleven");
        }
        running.fetch_sub(1);
      });
      ADD_FAILURE() << "no failure rethrown on " << threads;
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()), "nine") << threads;
    }
    EXPECT_EQ(running.load(), 0) << "work still running after the rethrow on " << threads;
  }
}

TEST(RunIndexed, TheThreadsBesideTheCallerAreKeptFromCallToCall) {
  // A run of two indices that each wait for the other cannot end without a
  // second thread. After a first run, every thread that joins a later one
  // is a thread the process already had: none is started afresh.
  const pid_t caller = gettid();
  const auto run_pair = [caller](std::set<pid_t>& beside) {
    MetPair pair;
    std::mutex mutex;
    RunIndexed(2, 2, [&](std::size_t) {
      if (gettid() != caller) {
        const std::lock_guard<std::mutex> lock(mutex);
        beside.insert(gettid());
      }
      pair.Arrive();
    });
    return pair.met.load();
  };
  std::set<pid_t> first;
  ASSERT_TRUE(run_pair(first));
  std::set<pid_t> before;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    before.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  std::set<pid_t> beside;
  for (int call = 0; call < 40; ++call) ASSERT_TRUE(run_pair(beside)) << "call " << call << " ran on one thread";
  ASSERT_FALSE(beside.empty());
  for (const pid_t tid : beside) EXPECT_TRUE(before.contains(tid)) << "thread " << tid << " was started for a call";
}

TEST(RunIndexed, AThreadBesideRunsUnderTheCallersPlacementAndSchedulingClass) {
  struct Seen {
    std::uint64_t helpers = 0;
    int policy = -1;
  };
  // Each caller on a thread of its own, so the batch class does not stay on
  // the test's thread; the kept threads serve both callers in turn.
  const auto run_on_caller = [](bool batch, std::uint64_t helpers) {
    Seen seen;
    bool met = false;
    std::thread caller([&] {
      if (batch) RunAsBatchWork();
      ScopedThreadPlacement scope(std::make_shared<const ThreadPlacement>(ThreadPlacement{helpers, {}}));
      const pid_t self = gettid();
      MetPair pair;
      RunIndexed(2, 2, [&](std::size_t) {
        if (gettid() != self) seen = Seen{CurrentThreadPlacement() ? CurrentThreadPlacement()->helper_threads : 0,
                                          SchedulingPolicy()};
        pair.Arrive();
      });
      met = pair.met.load();
    });
    caller.join();
    EXPECT_TRUE(met);
    return seen;
  };
  const Seen batch = run_on_caller(true, 7);
  EXPECT_EQ(batch.helpers, 7u);
  EXPECT_EQ(batch.policy, SCHED_BATCH);
  const Seen normal = run_on_caller(false, 3);
  EXPECT_EQ(normal.helpers, 3u);
  EXPECT_EQ(normal.policy, SCHED_OTHER) << "a kept thread kept an earlier caller's class";
}

TEST(RunIndexed, CallersAtOnceAndCallsWithinCallsEachRunEveryIndexOnce) {
  constexpr std::size_t kCallers = 6;
  constexpr std::size_t kOuter = 20;
  constexpr std::size_t kInner = 30;
  std::vector<std::vector<std::atomic<int>>> runs(kCallers);
  for (auto& of : runs) of = std::vector<std::atomic<int>>(kOuter * kInner);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 5; ++round) {
        RunIndexed(kOuter, 4, [&](std::size_t outer) {
          RunIndexed(kInner, 3, [&](std::size_t inner) { runs[c][outer * kInner + inner].fetch_add(1); });
        });
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (std::size_t c = 0; c < kCallers; ++c) {
    for (std::size_t i = 0; i < kOuter * kInner; ++i) ASSERT_EQ(runs[c][i].load(), 5) << c << " " << i;
  }
}

}  // namespace
}  // namespace router
