#include "core/parallel_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace router {
namespace {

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

}  // namespace
}  // namespace router
