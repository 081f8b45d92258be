#include "routing/topology/obstacle_detour.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "routing/legality/conductor_legality.h"

namespace router::routing {
namespace {

constexpr std::int64_t kSide = 10'000'000;
constexpr std::int64_t kReach = 100'000;
constexpr std::uint64_t kPasses = 4;

// A 10 mm square board with box obstacles on layer 0.
RoutingGeometry Square(const std::vector<std::pair<Bounds, std::int32_t>>& boxes) {
  RoutingGeometry geometry;
  geometry.outline = {{0, 0}, {kSide, 0}, {kSide, kSide}, {0, kSide}};
  for (const auto& [bounds, net] : boxes) {
    RoutingObstacle obstacle;
    obstacle.bounds = bounds;
    obstacle.net = net;
    obstacle.source = net < 0 ? "keepout K" : "track";
    geometry.obstacles.push_back(obstacle);
  }
  RebuildObstacleIndex(geometry);
  return geometry;
}

// A block of net 2 in the middle of the board.
const Bounds kBlock{4'000'000, 3'000'000, 6'000'000, 7'000'000, true};

DetourResult Detour(const RoutingGeometry& geometry, const std::vector<Point>& points, std::uint64_t passes = kPasses) {
  return DetourAroundObstacles(geometry, points, 0, 1, kReach, AnglePolicy::AnyAngle, passes);
}

bool EveryPieceLegal(const RoutingGeometry& geometry, const std::vector<Point>& points) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i - 1] != points[i] &&
        !IsRoutingSegmentLegal(geometry, points[i - 1], points[i], 0, 1, kReach, AnglePolicy::AnyAngle)) {
      return false;
    }
  }
  return true;
}

TEST(DetourAroundObstacles, TooShortOrLegalPolylinesComeBackAsTheyAre) {
  const RoutingGeometry geometry = Square({{kBlock, 2}});
  const std::vector<Point> legal = {{1'000'000, 1'000'000}, {9'000'000, 1'000'000}, {9'000'000, 1'000'000},
                                    {9'000'000, 9'000'000}};
  for (const std::vector<Point>& points : std::vector<std::vector<Point>>{{}, {{5, 5}}, legal}) {
    EXPECT_EQ(Detour(geometry, points), (DetourResult{points, 0, 0}));
  }
}

TEST(DetourAroundObstacles, LeadsACollidingPieceAroundTheObstaclesBox) {
  const RoutingGeometry geometry = Square({{kBlock, 2}});
  // Straight through the block, with a repeated point that never counts.
  const std::vector<Point> through = {{1'000'000, 5'000'000}, {1'000'000, 5'000'000}, {9'000'000, 5'000'000}};
  const DetourResult result = Detour(geometry, through);
  EXPECT_EQ(result.detours, 1u);
  EXPECT_EQ(result.illegal_segments, 0u);
  EXPECT_TRUE(EveryPieceLegal(geometry, result.points));
  ASSERT_EQ(result.points.size(), 5u);  // start, its repeat, two corners, end
  EXPECT_EQ(result.points[1], through[1]);
  // Around the bottom of the block (both ways are as long; the bottom
  // corners come first), 1 nm clear of the box grown by the reach.
  EXPECT_EQ(result.points[2], (Point{4'000'000 - kReach - 1, 3'000'000 - kReach - 1}));
  EXPECT_EQ(result.points[3], (Point{6'000'000 + kReach + 1, 3'000'000 - kReach - 1}));
  // A piece that only needs one corner gets one.
  const DetourResult corner = Detour(geometry, {{3'000'000, 5'000'000}, {5'000'000, 8'000'000}});
  EXPECT_EQ(corner.points.size(), 3u);
  EXPECT_EQ(corner.illegal_segments, 0u);
  // Without passes nothing changes.
  EXPECT_EQ(Detour(geometry, through, 0), (DetourResult{through, 0, 1}));
}

TEST(DetourAroundObstacles, DetoursOnlyAroundCopperOfAnotherNet) {
  // The same block as a keepout, and a piece that leaves the board: other
  // refusals are left to the caller.
  const RoutingGeometry keepout = Square({{kBlock, -1}});
  const std::vector<Point> through = {{1'000'000, 5'000'000}, {9'000'000, 5'000'000}};
  ASSERT_EQ(ClassifyRoutingSegment(keepout, through[0], through[1], 0, 1, kReach, AnglePolicy::AnyAngle).code,
            ConductorLegality::EntersKeepout);
  EXPECT_EQ(Detour(keepout, through), (DetourResult{through, 0, 1}));
  const std::vector<Point> outside = {{1'000'000, 5'000'000}, {12'000'000, 5'000'000}};
  EXPECT_EQ(Detour(Square({}), outside), (DetourResult{outside, 0, 1}));
}

TEST(DetourAroundObstacles, KeepsTheInputWhenNoDetourHelps) {
  // The block reaches the board's bottom and top edges: every corner of its
  // grown box lies off the board, so no detour is legal.
  const Bounds wall{4'000'000, 0, 6'000'000, kSide, true};
  const RoutingGeometry geometry = Square({{wall, 2}});
  const std::vector<Point> through = {{1'000'000, 5'000'000}, {9'000'000, 5'000'000}};
  EXPECT_EQ(Detour(geometry, through), (DetourResult{through, 0, 1}));
}

}  // namespace
}  // namespace router::routing
