#include "cluster/verbs/verb_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace router::cluster {
namespace {

// The lines of several threads on one stream come out whole, each line
// flushed as it is written.
TEST(VerbOutput, LinesOfSeveralThreadsNeverMix) {
  std::ostringstream out;
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&out, t] {
      const std::string line(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) PrintLine(out, line);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::istringstream lines(out.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), 300u);
    ASSERT_EQ(line.find_first_not_of(line.front()), std::string::npos) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace router::cluster
