#include "routing/legality/obstacle_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace router::routing {
namespace {

Bounds Box(std::int64_t min_x, std::int64_t min_y, std::int64_t max_x, std::int64_t max_y) {
  return Bounds{min_x, min_y, max_x, max_y, true};
}

std::vector<std::uint64_t> Query(const ObstacleIndex& index, const Bounds& query) {
  std::vector<std::uint64_t> out{999};  // the query clears what was there
  index.Overlapping(query, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint64_t> BruteForce(const std::vector<Bounds>& boxes, const Bounds& q) {
  std::vector<std::uint64_t> out;
  if (!q.valid) return out;
  for (std::uint64_t i = 0; i < boxes.size(); ++i) {
    const Bounds& b = boxes[i];
    if (b.valid && b.min_x < q.max_x && q.min_x < b.max_x && b.min_y < q.max_y && q.min_y < b.max_y) {
      out.push_back(i);
    }
  }
  return out;
}

std::uint64_t Depth(const ObstacleIndex& index, std::uint64_t node) {
  const ObstacleIndex::Node& n = index.nodes[node];
  if (n.leaf) return 1;
  return 1 + std::max(Depth(index, n.left), Depth(index, n.right));
}

TEST(ObstacleIndex, EmptyListsAndInvalidQueriesFindNothing) {
  const ObstacleIndex empty{{}};
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_EQ(empty.count, 0u);
  EXPECT_TRUE(Query(empty, Box(-10, -10, 10, 10)).empty());

  const ObstacleIndex full{{Box(-1000, -1000, 1000, 1000)}};
  EXPECT_TRUE(Query(full, Bounds{-10, -10, 10, 10, false}).empty());
  EXPECT_EQ(Query(full, Box(-10, -10, 10, 10)), (std::vector<std::uint64_t>{0}));
}

TEST(ObstacleIndex, EightBoxesMakeOneLeafAndNineSplitFourAndFive) {
  std::vector<Bounds> boxes;
  for (std::int64_t i = 0; i < 8; ++i) boxes.push_back(Box(i * 10, 0, i * 10 + 5, 5));
  const ObstacleIndex eight{boxes};
  ASSERT_EQ(eight.nodes.size(), 1u);
  EXPECT_TRUE(eight.nodes[0].leaf);
  EXPECT_EQ(eight.nodes[0].bounds, Box(0, 0, 75, 5));

  boxes.push_back(Box(80, 0, 85, 5));
  const ObstacleIndex nine{boxes};
  ASSERT_EQ(nine.nodes.size(), 3u);
  const ObstacleIndex::Node& root = nine.nodes[0];
  ASSERT_FALSE(root.leaf);
  const ObstacleIndex::Node& left = nine.nodes[root.left];
  const ObstacleIndex::Node& right = nine.nodes[root.right];
  EXPECT_TRUE(left.leaf && right.leaf);
  EXPECT_EQ(left.last - left.first, 4u);
  EXPECT_EQ(right.last - right.first, 5u);
  // Split along x (the wider axis): the four leftmost boxes go left.
  std::vector<std::uint64_t> left_items(nine.order.begin() + static_cast<std::ptrdiff_t>(left.first),
                                        nine.order.begin() + static_cast<std::ptrdiff_t>(left.last));
  std::sort(left_items.begin(), left_items.end());
  EXPECT_EQ(left_items, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(ObstacleIndex, EqualCentresAreSplitByItemIndex) {
  const std::vector<Bounds> boxes(9, Box(0, 0, 10, 10));
  const ObstacleIndex index{boxes};
  const ObstacleIndex::Node& left = index.nodes[index.nodes[0].left];
  std::vector<std::uint64_t> left_items(index.order.begin() + static_cast<std::ptrdiff_t>(left.first),
                                        index.order.begin() + static_cast<std::ptrdiff_t>(left.last));
  std::sort(left_items.begin(), left_items.end());
  EXPECT_EQ(left_items, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(ObstacleIndex, TouchingAndInvalidBoxesAreNotReturned) {
  std::vector<Bounds> boxes{Box(0, 0, 10, 10), Box(10, 0, 20, 10), Box(0, 10, 10, 20), Box(5, 5, 15, 15)};
  boxes.push_back(Bounds{0, 0, 10, 10, false});
  const ObstacleIndex index{boxes};
  EXPECT_EQ(Query(index, Box(0, 0, 10, 10)), (std::vector<std::uint64_t>{0, 3}));

  // A range whose boxes are all invalid is never split, whatever its size.
  const ObstacleIndex invalid{std::vector<Bounds>(40, Bounds{0, 0, 10, 10, false})};
  ASSERT_EQ(invalid.nodes.size(), 1u);
  EXPECT_TRUE(invalid.nodes[0].leaf);
  EXPECT_FALSE(invalid.nodes[0].bounds.valid);
  EXPECT_TRUE(Query(invalid, Box(-100, -100, 100, 100)).empty());
}

TEST(ObstacleIndex, QueriesMatchABruteForceScan) {
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<std::int64_t> coordinate(-1000, 1000);
  std::uniform_int_distribution<std::int64_t> extent(0, 120);
  for (const std::size_t n : {1u, 7u, 9u, 17u, 100u, 1000u}) {
    std::vector<Bounds> boxes;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t x = coordinate(random);
      const std::int64_t y = coordinate(random);
      Bounds b = Box(x, y, x + extent(random), y + extent(random));
      b.valid = random() % 10 != 0;
      boxes.push_back(b);
    }
    const ObstacleIndex index{boxes};
    EXPECT_EQ(index.count, n);
    std::vector<std::uint64_t> out;
    for (int q = 0; q < 200; ++q) {
      const std::int64_t x = coordinate(random);
      const std::int64_t y = coordinate(random);
      const Bounds query = Box(x, y, x + 4 * extent(random), y + 4 * extent(random));
      index.Overlapping(query, out);
      std::vector<std::uint64_t> sorted = out;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "an item reported twice";
      EXPECT_EQ(sorted, BruteForce(boxes, query)) << "n=" << n << " query " << q;
    }
  }
}

TEST(ObstacleIndex, DegenerateInputsKeepTheTreeShallowAndTheQueryComplete) {
  // Identical boxes, boxes nested inside one another and a line of
  // vanishing slivers: the split is by position, so the depth stays
  // logarithmic in the count whatever the shapes.
  constexpr std::int64_t kCount = 100'000;
  std::vector<std::vector<Bounds>> inputs(3);
  for (std::int64_t i = 0; i < kCount; ++i) {
    inputs[0].push_back(Box(0, 0, 10, 10));
    inputs[1].push_back(Box(-i - 1, -i - 1, i + 1, i + 1));
    inputs[2].push_back(Box(i, 0, i + 1, 1'000'000'000));
  }
  for (const std::vector<Bounds>& boxes : inputs) {
    const ObstacleIndex index{boxes};
    EXPECT_LE(Depth(index, 0), 15u);  // ceil(log2(100000 / 8)) + 1
    EXPECT_EQ(Query(index, Box(-1, -1, 1'000'000, 1'000'000)).size(), boxes.size());
  }
}

TEST(ObstacleIndex, AnOverDeepTreeIsScannedRatherThanCut) {
  // A hand-made chain 100 levels deep whose left children are one-item
  // leaves: a walk that pushed every left sibling would need 100 stack
  // entries. Every item must still be found, once.
  constexpr std::uint64_t kLevels = 100;
  ObstacleIndex index;
  index.count = kLevels + 1;
  for (std::uint64_t i = 0; i <= kLevels; ++i) {
    index.order.push_back(i);
    index.boxes.push_back(Box(static_cast<std::int64_t>(i), 0, static_cast<std::int64_t>(i) + 1, 1));
  }
  const Bounds all = Box(0, 0, static_cast<std::int64_t>(kLevels) + 1, 1);
  for (std::uint64_t level = 0; level < kLevels; ++level) {
    const std::uint64_t inner = index.nodes.size();
    index.nodes.push_back({all, inner + 1, inner + 2, level, kLevels + 1, false});
    index.nodes.push_back({index.boxes[level], 0, 0, level, level + 1, true});
    // Inner node k sits at 2k, its leaf at 2k + 1, its inner child at 2k + 2;
    // the last inner node's right child is the final leaf.
    if (level + 1 == kLevels) index.nodes.push_back({index.boxes[kLevels], 0, 0, kLevels, kLevels + 1, true});
  }
  std::vector<std::uint64_t> out;
  index.Overlapping(Box(-5, -5, 1000, 5), out);
  std::sort(out.begin(), out.end());
  std::vector<std::uint64_t> expected(kLevels + 1);
  for (std::uint64_t i = 0; i <= kLevels; ++i) expected[i] = i;
  EXPECT_EQ(out, expected);
}

// The plane grid's lists, filtered by the overlap test, hold every item of
// the plane whose box overlaps the query and no other; each list ascends.
// A cell's box is its side's span from the grid's origin, clamped to the
// coordinates only where a grid at their limits runs past them.
TEST(PlaneGrid, CellBoxesAreExactAndClampedOnlyPastTheCoordinateLimits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t origin_x;
    std::int64_t origin_y;
    unsigned shift;
    std::uint64_t column;
    std::uint64_t row;
    Bounds box;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, Bounds{0, 0, 0, 0, true}},
      {-1000, 5000, 10, 3, 2, Bounds{2072, 7048, 3095, 8071, true}},
      {kMin, kMin, 20, 1, 0, Bounds{kMin + (1 << 20), kMin, kMin + (2 << 20) - 1, kMin + (1 << 20) - 1, true}},
      // The high corner alone runs past the largest coordinate.
      {kMax - 10, 0, 4, 0, 0, Bounds{kMax - 10, 0, kMax, 15, true}},
      // The low corner too: a cell past the largest coordinate.
      {kMax - 10, 0, 4, 1, 0, Bounds{kMax, 0, kMax, 15, true}},
      // A side of 2^62 fits; its cells soon do not.
      {0, 0, 62, 1, 1, Bounds{std::int64_t{1} << 62, std::int64_t{1} << 62, kMax, kMax, true}},
      {0, 0, 62, 2, 0, Bounds{kMax, 0, kMax, (std::int64_t{1} << 62) - 1, true}},
      // A side of 2^63 is summed wide whatever the cell.
      {-(std::int64_t{1} << 62), 0, 63, 1, 0, Bounds{std::int64_t{1} << 62, 0, kMax, kMax, true}},
  };
  for (const Case& c : cases) {
    PlaneGrid grid;
    grid.origin_x = c.origin_x;
    grid.origin_y = c.origin_y;
    grid.shift = c.shift;
    const Bounds box = grid.CellBox(c.column, c.row);
    EXPECT_EQ(box.min_x, c.box.min_x) << c.origin_x << " " << c.shift << " " << c.column;
    EXPECT_EQ(box.min_y, c.box.min_y) << c.origin_y << " " << c.shift << " " << c.row;
    EXPECT_EQ(box.max_x, c.box.max_x) << c.origin_x << " " << c.shift << " " << c.column;
    EXPECT_EQ(box.max_y, c.box.max_y) << c.origin_y << " " << c.shift << " " << c.row;
  }
}

TEST(PlaneGrid, ListsHoldExactlyThePlanesOverlappingItemsInOrder) {
  std::mt19937_64 random(2026121801);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<Bounds> boxes;
    std::vector<std::uint32_t> planes;
    const int count = static_cast<int>(uniform(0, 400));
    for (int i = 0; i < count; ++i) {
      const std::int64_t x = uniform(-50'000, 50'000);
      const std::int64_t y = uniform(-50'000, 50'000);
      // Mostly small boxes, some spanning much of the area, some lines and
      // points, some invalid.
      const std::int64_t w = uniform(0, 9) == 0 ? uniform(0, 80'000) : uniform(0, 3'000);
      const std::int64_t h = uniform(0, 9) == 0 ? uniform(0, 80'000) : uniform(0, 3'000);
      boxes.push_back(Bounds{x, y, x + w, y + h, uniform(0, 19) != 0});
      planes.push_back(static_cast<std::uint32_t>(uniform(0, 3)));
    }
    const PlaneGrid grid(boxes, planes);
    ASSERT_EQ(grid.count, boxes.size());
    for (int query = 0; query < 200; ++query) {
      const std::int64_t x = uniform(-60'000, 60'000);
      const std::int64_t y = uniform(-60'000, 60'000);
      const Bounds q = Box(x, y, x + uniform(0, 5'000), y + uniform(0, 5'000));
      const auto plane = static_cast<std::uint32_t>(uniform(0, 4));
      std::vector<std::uint64_t> found;
      grid.ForLists(plane, q, [&](const std::uint32_t* first, const std::uint32_t* last) {
        ASSERT_TRUE(std::is_sorted(first, last));
        for (const std::uint32_t* item = first; item != last; ++item) {
          ASSERT_EQ(planes[*item], plane);
          if (OverlapWithArea(boxes[*item], q)) found.push_back(*item);
        }
      });
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
      std::vector<std::uint64_t> expected;
      for (const std::uint64_t i : BruteForce(boxes, q)) {
        if (planes[i] == plane) expected.push_back(i);
      }
      ASSERT_EQ(found, expected) << "round " << round << " query " << query;
    }
  }
  // Nothing to list, and extreme boxes that must not overflow the cells.
  const PlaneGrid none({}, {});
  EXPECT_EQ(none.planes, 0u);
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const PlaneGrid wide({Box(-big, -big, big, big), Box(0, 0, 1, 1)}, {0, 0});
  std::uint64_t seen = 0;
  wide.ForLists(0, Box(-1, -1, 2, 2), [&](const std::uint32_t* first, const std::uint32_t* last) {
    seen += static_cast<std::uint64_t>(last - first);
  });
  EXPECT_GE(seen, 2u);
}


void ExpectSameGrid(const PlaneGrid& a, const PlaneGrid& b, int round) {
  EXPECT_TRUE(a.origin_x == b.origin_x && a.origin_y == b.origin_y && a.shift == b.shift && a.columns == b.columns &&
              a.rows == b.rows && a.planes == b.planes && a.count == b.count)
      << "round " << round;
  EXPECT_EQ(a.starts, b.starts) << "round " << round;
  EXPECT_EQ(a.items, b.items) << "round " << round;
  EXPECT_EQ(a.large_starts, b.large_starts) << "round " << round;
  EXPECT_EQ(a.large_items, b.large_items) << "round " << round;
  EXPECT_EQ(a.extent, b.extent) << "round " << round;
  EXPECT_EQ(a.plane_items, b.plane_items) << "round " << round;
}

// The grid of `boxes` keeping them, as a geometry's layer index does.
PlaneGrid KeepingBoxes(const std::vector<Bounds>& boxes, const std::vector<std::uint32_t>& planes) {
  PlaneGrid grid(boxes, planes);
  grid.boxes = boxes;
  grid.item_planes = planes;
  return grid;
}

// A grid made from the earlier one by placing only the spliced items equals
// a build over the later list, list by list; a later list whose extent
// gives other cells gets none.
TEST(PlaneGrid, SplicedGridEqualsAFreshBuild) {
  std::mt19937_64 random(2026122001);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  const auto item = [&](std::vector<Bounds>& boxes, std::vector<std::uint32_t>& planes) {
    const std::int64_t x = uniform(-40'000, 40'000);
    const std::int64_t y = uniform(-40'000, 40'000);
    const std::int64_t w = uniform(0, 9) == 0 ? uniform(0, 60'000) : uniform(0, 3'000);
    boxes.push_back(Bounds{x, y, x + w, y + uniform(0, 3'000), uniform(0, 19) != 0});
    planes.push_back(static_cast<std::uint32_t>(uniform(0, 3)));
  };
  int spliced = 0;
  for (int round = 0; round < 60; ++round) {
    // A frame on every plane holds the extent (and so the cells) still
    // while the items inside it change.
    std::vector<Bounds> boxes;
    std::vector<std::uint32_t> planes;
    for (std::uint32_t plane = 0; plane < 4; ++plane) {
      boxes.push_back(Box(-50'000, -50'000, -49'000, -49'000));
      planes.push_back(plane);
    }
    // Every fourth round replaces long runs by as many items, which keeps
    // the cells: splices of hundreds of items sort their lists otherwise
    // than a few do.
    const bool long_runs = round % 4 == 0;
    const int count = static_cast<int>(long_runs ? uniform(1'500, 2'500) : uniform(50, 400));
    for (int i = 0; i < count; ++i) item(boxes, planes);
    boxes.push_back(Box(49'000, 49'000, 50'000, 50'000));
    planes.push_back(3);
    const PlaneGrid before(boxes, planes);

    // Up to three runs replaced by runs of other lengths, none touching the
    // frame; some rounds change one item more or fewer so the cell size may
    // change with the count, which the splice must refuse or match.
    std::vector<Bounds> later_boxes;
    std::vector<std::uint32_t> later_planes;
    std::vector<ItemSplice> splices;
    std::uint64_t at = 0;
    const auto keep_to = [&](std::uint64_t last) {
      for (; at < last; ++at) {
        later_boxes.push_back(boxes[at]);
        later_planes.push_back(planes[at]);
      }
    };
    const std::uint64_t runs = static_cast<std::uint64_t>(uniform(0, 3));
    std::uint64_t first = 4;
    for (std::uint64_t run = 0; run < runs; ++run) {
      const std::uint64_t from = first + static_cast<std::uint64_t>(uniform(0, 40));
      const std::uint64_t length = static_cast<std::uint64_t>(long_runs ? uniform(300, 600) : uniform(0, 5));
      const std::uint64_t to = std::min<std::uint64_t>(from + length, boxes.size() - 1);
      if (from > to) break;
      keep_to(from);
      const std::uint64_t new_first = later_boxes.size();
      const int added = long_runs ? static_cast<int>(to - from) : static_cast<int>(uniform(0, 5));
      for (int i = 0; i < added; ++i) item(later_boxes, later_planes);
      splices.push_back({from, to, new_first, later_boxes.size()});
      at = to;
      first = to + 1;
    }
    keep_to(boxes.size());
    const PlaneGrid fresh(later_boxes, later_planes);
    // With the earlier boxes kept, only the lists the splices touch are
    // merged; without, every list is.
    const PlaneGrid kept = KeepingBoxes(boxes, planes);
    for (const PlaneGrid* earlier : {&before, &kept}) {
      const std::optional<PlaneGrid> grid = SplicedPlaneGrid(*earlier, later_boxes, later_planes, splices);
      if (!grid) {
        EXPECT_FALSE(fresh.shift == before.shift && fresh.columns == before.columns && fresh.rows == before.rows)
            << "round " << round << ": refused a splice that keeps the cells";
        continue;
      }
      ++spliced;
      ExpectSameGrid(*grid, fresh, round);
    }
  }
  EXPECT_GT(spliced, 60);

  // Kept boxes, items taken out at the extent's edge: with a twin left there
  // the cells stay, with none the extent shrinks; either way the splice
  // matches a fresh build or is refused for other cells.
  {
    const std::vector<Bounds> earlier{Box(0, 0, 10, 10),         Box(0, 0, 10, 10),      Box(3'000, 3'000, 3'400, 3'100),
                                      Box(9'990, 9'990, 10'000, 10'000), Box(500, 700, 900, 800)};
    const std::vector<std::uint32_t> earlier_planes{0, 1, 1, 1, 0};
    struct Case {
      std::vector<Bounds> later;
      std::vector<std::uint32_t> planes;
      ItemSplice splice;
    };
    const std::vector<Case> cases{
        {{Box(0, 0, 10, 10), Box(3'000, 3'000, 3'400, 3'100), Box(9'990, 9'990, 10'000, 10'000), Box(500, 700, 900, 800)},
         {0, 1, 1, 0},
         {1, 2, 1, 1}},  // the twin of the corner item goes; plane 1 keeps two items
        {{Box(0, 0, 10, 10), Box(0, 0, 10, 10), Box(3'000, 3'000, 3'400, 3'100), Box(500, 700, 900, 800)},
         {0, 1, 1, 0},
         {3, 4, 3, 3}},  // the only item at the far corner goes: the extent shrinks
        {{Box(0, 0, 10, 10), Box(0, 0, 10, 10), Box(3'000, 3'000, 3'400, 3'100), Box(9'990, 9'990, 10'000, 10'000),
          Box(200, 200, 300, 300), Box(9'000, 100, 9'100, 200), Box(500, 700, 900, 800)},
         {0, 1, 1, 1, 2, 0, 0},
         {4, 4, 4, 6}},  // items added inside the extent, one on a new plane
        {{Box(0, 0, 10, 10), Box(0, 0, 10, 10), Box(9'990, 9'990, 10'000, 10'000), Box(500, 700, 900, 800)},
         {0, 1, 1, 0},
         {2, 3, 2, 2}},  // an inner item goes
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const PlaneGrid before = KeepingBoxes(earlier, earlier_planes);
      const PlaneGrid fresh(cases[k].later, cases[k].planes);
      const std::optional<PlaneGrid> grid = SplicedPlaneGrid(before, cases[k].later, cases[k].planes, {cases[k].splice});
      if (grid) {
        ExpectSameGrid(*grid, fresh, static_cast<int>(k));
      } else {
        EXPECT_FALSE(fresh.shift == before.shift && fresh.columns == before.columns && fresh.rows == before.rows &&
                     fresh.planes == before.planes && fresh.origin_x == before.origin_x)
            << "case " << k;
      }
    }
  }

  // The frame's corner moved out: other cells, so no splice.
  std::vector<Bounds> boxes{Box(0, 0, 10, 10), Box(5'000, 5'000, 5'010, 5'010)};
  std::vector<std::uint32_t> planes{0, 0};
  const PlaneGrid before(boxes, planes);
  boxes[1] = Box(900'000, 900'000, 900'010, 900'010);
  EXPECT_FALSE(SplicedPlaneGrid(before, boxes, planes, {{1, 2, 1, 2}}).has_value());
  EXPECT_FALSE(SplicedPlaneGrid(PlaneGrid{}, boxes, planes, {}).has_value());
}

}  // namespace
}  // namespace router::routing
