#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "routing/grid/maze_search_engine.h"

namespace router::routing::maze_search {
namespace {

// Every pop gives the least waiting entry by (f, g, sequence), through runs
// of pushes between pops and ties of f and of g, until the queue is empty.
// The queue numbers its pushes itself. A g too large for the compact entries
// (a saturated cost among them) turns the queue into full entries mid-way,
// with what it holds, and the order goes on unchanged.
// A neighbour found from its neighbour's cell is the node Find gives, for
// every state and step around the window's edges and corners, on and off
// the lattice, in and out of the window, placed in tiles or hashed; and so
// is the same point on another layer.
TEST(StateTable, FindBesideAgreesWithFind) {
  const std::int64_t step = 100;
  const Bounds window{-300, -200, 1500, 1700, true};
  StateTable table(16);
  table.UseLattice(step, window, 2);
  std::vector<State> states;
  for (std::int64_t y = -600; y <= 2000; y += 50) {
    for (std::int64_t x = -600; x <= 1800; x += 50) {
      for (std::uint8_t layer = 0; layer <= 2; ++layer) states.push_back(State{x, y, layer});
    }
  }
  // Every third state is met, so found and absent neighbours mix.
  for (std::size_t at = 0; at < states.size(); at += 3) table.Insert(states[at]);
  std::uint64_t found = 0;
  for (const State& from : states) {
    const StateTable::Cell cell = table.CellOf(from);
    for (int rows = -1; rows <= 1; ++rows) {
      for (int columns = -1; columns <= 1; ++columns) {
        const State to{from.x + columns * step, from.y + rows * step, from.layer};
        const std::uint32_t want = table.Find(to);
        ASSERT_EQ(table.FindBeside(cell, columns, rows, to), want)
            << from.x << "," << from.y << " layer " << int{from.layer} << " by " << columns << "," << rows;
        found += want != kNoNode;
      }
    }
    // The same point on every layer, the table's two and one beyond them.
    for (std::uint8_t layer = 0; layer <= 2; ++layer) {
      const State across{from.x, from.y, layer};
      ASSERT_EQ(table.FindBeside(table.OnLayer(cell, layer), 0, 0, across), table.Find(across))
          << from.x << "," << from.y << " layer " << int{from.layer} << " to " << int{layer};
    }
  }
  EXPECT_GT(found, 0u);
}

// A state made from its neighbour's cell gets the node Insert gives it, for
// every state and step around the window's edges, on and off the lattice
// (the hashed states outgrow the first slots many times over), and every
// state is then found alike in both tables.
TEST(StateTable, InsertBesideAgreesWithInsert) {
  const std::int64_t step = 100;
  const Bounds window{-300, -200, 1500, 1700, true};
  StateTable plain(16);
  StateTable beside(16);
  plain.UseLattice(step, window, 2);
  beside.UseLattice(step, window, 2);
  std::vector<State> states;
  for (std::int64_t y = -600; y <= 2000; y += 50) {
    for (std::int64_t x = -600; x <= 1800; x += 50) {
      for (std::uint8_t layer = 0; layer <= 2; ++layer) states.push_back(State{x, y, layer});
    }
  }
  for (std::size_t at = 0; at < states.size(); at += 7) {
    const State& from = states[at];
    const StateTable::Cell cell = beside.CellOf(from);
    for (int rows = -1; rows <= 1; ++rows) {
      for (int columns = -1; columns <= 1; ++columns) {
        const State to{from.x + columns * step, from.y + rows * step, from.layer};
        ASSERT_EQ(beside.InsertBeside(cell, columns, rows, to), plain.Insert(to))
            << from.x << "," << from.y << " layer " << int{from.layer} << " by " << columns << "," << rows;
      }
    }
  }
  for (const State& state : states) {
    ASSERT_EQ(beside.Find(state), plain.Find(state)) << state.x << "," << state.y << " layer " << int{state.layer};
  }
}

TEST(SearchQueue, PopsTheLeastEntryByCostThenDepthThenArrival) {
  struct Case {
    const char* name;
    int large_round;  // the round that pushes a g beyond the compact range; -1 none
    std::uint64_t large_g;
    // Whether pushes stay at or above the last entry taken out, as those of a
    // consistent heuristic do, until `low_round` (-1 never) pushes one below.
    bool rising;
    int low_round;
    // A rising push's f and g go up from the last taken out by less than
    // these: the smaller, the more entries share both and part only by
    // their arrival.
    std::uint64_t f_spread = 4;
    std::uint64_t g_spread = 3;
  };
  const Case cases[] = {
      {"compact throughout", -1, 0, false, -1},
      {"widened by a large g", 20, std::uint64_t{1} << 40, false, -1},
      {"widened by a saturated g", 35, std::numeric_limits<std::uint64_t>::max(), false, -1},
      {"rising throughout", -1, 0, true, -1},
      {"rising, then one below the last taken out", -1, 0, true, 30},
      {"rising, then widened by a large g", 25, std::uint64_t{1} << 40, true, -1},
      {"rising, most keys equal", -1, 0, true, -1, 2, 2},
      {"rising, every key equal", -1, 0, true, -1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t seed = 12345;
    const auto random = [&](std::uint64_t range) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % range;
    };
    SearchQueue queue;
    std::vector<HeapEntry> waiting;  // what the queue should hold
    std::uint64_t sequence = 0;
    std::uint64_t pops = 0;
    HeapEntry last;  // the last entry taken out
    for (int round = 0; round < 60; ++round) {
      for (std::uint64_t i = 0, count = random(60); i < count; ++i) {
        std::uint64_t g = random(3);
        std::uint64_t f = random(8);
        if (c.rising) {
          f = last.f + random(c.f_spread);
          g = f == last.f ? last.g + random(c.g_spread) : g;  // equal keys differ by their later arrival
          if (round == c.low_round && i == 0 && last.f > 0) f = last.f - 1;
        }
        if (round == c.large_round && i == count / 2) {
          g = c.large_g;
          f = g;
        }
        const HeapEntry entry{f, g, sequence++, static_cast<std::uint32_t>(random(1000))};
        waiting.push_back(entry);
        queue.Push(entry.f, entry.g, entry.node);
      }
      const bool drain = round == 59;
      for (std::uint64_t i = 0, count = random(50); (drain || i < count) && !waiting.empty(); ++i) {
        const auto least = std::min_element(waiting.begin(), waiting.end(), SearchQueue::Before);
        ASSERT_FALSE(queue.Empty());
        const HeapEntry top = queue.Top();
        EXPECT_EQ(top.sequence, least->sequence) << "pop " << pops;
        EXPECT_EQ(top.f, least->f) << "pop " << pops;
        EXPECT_EQ(top.g, least->g) << "pop " << pops;
        EXPECT_EQ(top.node, least->node) << "pop " << pops;
        last = top;
        queue.Pop();
        waiting.erase(least);
        ++pops;
      }
      EXPECT_EQ(queue.Size(), waiting.size());
      EXPECT_EQ(queue.Compact(), c.large_round < 0 || round < c.large_round);
      if (c.rising) {
        const bool rising_so_far = c.low_round < 0 || round < c.low_round;
        EXPECT_EQ(queue.Radix(), rising_so_far && queue.Compact()) << "round " << round;
      }
    }
    // Pushes at random fall below the last entry taken out soon enough.
    if (!c.rising) {
      EXPECT_FALSE(queue.Radix());
    }
    EXPECT_TRUE(queue.Empty());
    EXPECT_GT(pops, 1000u);
  }
}

}  // namespace
}  // namespace router::routing::maze_search
