/*
 * Checks the small building blocks of the maze search: status names, the completeness test, the
 * hash and ordering of State, and the rounding of a coordinate to its neighbouring grid lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "routing/grid/maze_router.h"
#include "routing/grid/maze_search_internal.h"

namespace router::routing {
namespace {

TEST(MazeRecords, StatusNamesFallBackToBlocked) {
  // 7 lies beyond the listed statuses and must read the same as 3.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "complete"}, {1, "partial"}, {2, "failed"}, {3, "blocked"}, {4, "cancelled"}, {7, "blocked"},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(RouteRunStatusName(static_cast<RouteRunStatus>(value)), name) << value;
  }
}

TEST(MazeRecords, CompleteNeedsStatusCompleteAndNoIssue) {
  MazeRouteResult fresh;
  EXPECT_EQ(fresh.status, RouteRunStatus::Blocked);
  EXPECT_FALSE(fresh.Complete());

  MazeRouteResult routed;
  routed.status = RouteRunStatus::Complete;
  EXPECT_TRUE(routed.Complete());
  // The status is still Complete here; the issue alone makes the result incomplete.
  routed.issues.push_back({"ROUTING_NO_PATH", ""});
  EXPECT_FALSE(routed.Complete());
}

TEST(MazeRecords, StateHashMixesAllThreeFields) {
  // Reference value worked out independently of the code under test.
  EXPECT_EQ(StateHash{}(State{1000, -2000, 3}), static_cast<std::size_t>(0x963a563bdd2167ffULL));
  EXPECT_NE(StateHash{}(State{1000, -2000, 3}), StateHash{}(State{1000, -2000, 2}));
  // Swapping x and y must change the hash, which a symmetric mix such as a plain XOR of the fields
  // would fail.
  EXPECT_NE(StateHash{}(State{-2000, 1000, 3}), StateHash{}(State{1000, -2000, 3}));
}

TEST(MazeRecords, StateLessOrdersByXThenYThenLayer) {
  const StateLess less;
  // The later fields point the other way, so x has to decide alone.
  EXPECT_TRUE(less(State{1, 9, 9}, State{2, 0, 0}));
  EXPECT_TRUE(less(State{1, 1, 9}, State{1, 2, 0}));
  EXPECT_TRUE(less(State{1, 1, 0}, State{1, 1, 1}));
  // Equal states must not compare as less, or ordered containers would break.
  EXPECT_FALSE(less(State{1, 1, 1}, State{1, 1, 1}));
}

TEST(MazeRecords, AdjacentGridCoordinatesFloorTowardsMinusInfinity) {
  struct Case {
    std::int64_t coordinate;
    std::int64_t step;
    AdjacentCoordinates expected;
  };
  // The multiple of 3 below this value is one less and does not fit, so the lower line stays at
  // kMin and the upper is one step above it.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Expected values are the lower line, the upper line and how many distinct lines that makes. For
  // -1200 / 500, truncation would give -2 and a lower line of -1000; flooring gives -3 and -1500.
  const Case cases[] = {
      {1000, 500, {1000, 1000, 1}},
      {1200, 500, {1000, 1500, 2}},
      {-1200, 500, {-1500, -1000, 2}},
      {-500, 500, {-500, -500, 1}},
      {7, 0, {7, 7, 1}},  // a step below 1 counts as 1
      {7, -5, {7, 7, 1}},
      {kMin, 3, {kMin, kMin + 3, 2}},  // clamps instead of overflowing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdjacentGridCoordinates(c.coordinate, c.step), c.expected) << c.coordinate << " / " << c.step;
  }
}

}  // namespace
}  // namespace router::routing
