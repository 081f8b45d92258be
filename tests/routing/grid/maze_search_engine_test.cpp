#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "routing/grid/maze_search_engine.h"

namespace router::routing::maze_search {
namespace {

// Every pop gives the least waiting entry by (f, g, sequence), through runs
// of pushes between pops and ties of f and of g, until the queue is empty.
TEST(SearchQueue, PopsTheLeastEntryByCostThenDepthThenArrival) {
  std::uint64_t seed = 12345;
  const auto random = [&](std::uint64_t range) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % range;
  };
  SearchQueue queue;
  std::vector<HeapEntry> waiting;  // what the queue should hold
  std::uint64_t sequence = 0;
  std::uint64_t pops = 0;
  for (int round = 0; round < 60; ++round) {
    for (std::uint64_t i = 0, count = random(60); i < count; ++i) {
      const HeapEntry entry{random(8), random(3), sequence++, static_cast<std::uint32_t>(random(1000))};
      waiting.push_back(entry);
      queue.Push(entry);
    }
    const bool drain = round == 59;
    for (std::uint64_t i = 0, count = random(50); (drain || i < count) && !waiting.empty(); ++i) {
      const auto least = std::min_element(waiting.begin(), waiting.end(), SearchQueue::Before);
      ASSERT_FALSE(queue.Empty());
      EXPECT_EQ(queue.Top().sequence, least->sequence) << "pop " << pops;
      queue.Pop();
      waiting.erase(least);
      ++pops;
    }
    EXPECT_EQ(queue.Size(), waiting.size());
  }
  EXPECT_TRUE(queue.Empty());
  EXPECT_GT(pops, 1000u);
}

}  // namespace
}  // namespace router::routing::maze_search
