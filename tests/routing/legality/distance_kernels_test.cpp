#include "routing/legality/distance_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace router::routing {
namespace {

struct PointCase {
  Point p, s, t;
  std::int64_t d;
  bool closer;
};

TEST(DistanceKernels, PointToSegmentIsStrictAndExact) {
  const PointCase cases[] = {
      // Interior foot: 3 away.
      {{5, 3}, {0, 0}, {10, 0}, 3, false},
      {{5, 3}, {0, 0}, {10, 0}, 4, true},
      // Beyond the end: 5 from (10, 0).
      {{13, 4}, {0, 0}, {10, 0}, 5, false},
      {{13, 4}, {0, 0}, {10, 0}, 6, true},
      // Before the start: 5 from (0, 0).
      {{-3, -4}, {0, 0}, {10, 0}, 5, false},
      {{-3, -4}, {0, 0}, {10, 0}, 6, true},
      // Diagonal: sqrt(50) ~ 7.07 from the segment, decided without rounding.
      {{0, 10}, {0, 0}, {10, 10}, 7, false},
      {{0, 10}, {0, 0}, {10, 10}, 8, true},
      // Zero-length segment: the distance to its point.
      {{3, 4}, {0, 0}, {0, 0}, 5, false},
      {{3, 4}, {0, 0}, {0, 0}, 6, true},
      // A limit of 0 or less is never undercut, not even on the segment.
      {{5, 0}, {0, 0}, {10, 0}, 0, false},
      {{5, 0}, {0, 0}, {10, 0}, -1, false},
      // Far from the origin, 1 m along a diagonal, the point 999.84 nm off it.
      {{4'000'000'000'000 + 707, 4'000'000'000'000 - 707},
       {4'000'000'000'000 - 500'000'000, 4'000'000'000'000 - 500'000'000},
       {4'000'000'000'000 + 500'000'000, 4'000'000'000'000 + 500'000'000},
       999,
       false},
      {{4'000'000'000'000 + 707, 4'000'000'000'000 - 707},
       {4'000'000'000'000 - 500'000'000, 4'000'000'000'000 - 500'000'000},
       {4'000'000'000'000 + 500'000'000, 4'000'000'000'000 + 500'000'000},
       1000,
       true},
      // On either side of the sizes where the products leave 128 bits: the
      // point straight above the segment's middle, exactly d away.
      {{0, 1LL << 30}, {-(1LL << 30), 0}, {1LL << 30, 0}, 1LL << 30, false},
      {{0, 1LL << 30}, {-(1LL << 30), 0}, {1LL << 30, 0}, (1LL << 30) + 1, true},
      {{0, 1LL << 33}, {-(1LL << 33), 0}, {1LL << 33, 0}, 1LL << 33, false},
      {{0, 1LL << 33}, {-(1LL << 33), 0}, {1LL << 33, 0}, (1LL << 33) + 1, true},
      {{0, (1LL << 31) + 3}, {-(1LL << 31), 0}, {1LL << 31, 0}, (1LL << 31) + 3, false},
      {{0, (1LL << 31) + 3}, {-(1LL << 31), 0}, {1LL << 31, 0}, (1LL << 31) + 4, true},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "p=(" << c.p.x << "," << c.p.y << ") d=" << c.d);
    EXPECT_EQ(PointCloserThanToSegment(c.p, c.s, c.t, c.d), c.closer);
  }
}

TEST(DistanceKernels, SegmentsThatShareAPointAreCloserThanAnyPositiveDistance) {
  // Crossing.
  EXPECT_TRUE(SegmentsCloserThan({0, 0}, {10, 10}, {0, 10}, {10, 0}, 1));
  EXPECT_FALSE(SegmentsCloserThan({0, 0}, {10, 10}, {0, 10}, {10, 0}, 0));
  EXPECT_FALSE(SegmentsCloserThan({0, 0}, {10, 10}, {0, 10}, {10, 0}, -5));
  // Collinear, sharing only an end point.
  EXPECT_TRUE(SegmentsCloserThan({0, 0}, {10, 0}, {10, 0}, {20, 0}, 1));
  // An end point touching the other's interior (a T).
  EXPECT_TRUE(SegmentsCloserThan({0, 0}, {10, 0}, {5, 0}, {5, 7}, 1));
  // Collinear and apart: 2 between them.
  EXPECT_FALSE(SegmentsCloserThan({0, 0}, {10, 0}, {12, 0}, {20, 0}, 2));
  EXPECT_TRUE(SegmentsCloserThan({0, 0}, {10, 0}, {12, 0}, {20, 0}, 3));
  // Parallel 3 apart, and skew where only the far end comes near.
  EXPECT_FALSE(SegmentsCloserThan({0, 0}, {10, 0}, {0, 3}, {10, 3}, 3));
  EXPECT_TRUE(SegmentsCloserThan({0, 0}, {10, 0}, {0, 3}, {10, 3}, 4));
  EXPECT_FALSE(SegmentsCloserThan({0, 0}, {10, 0}, {20, 5}, {11, 0 + 5}, 5));
  // Points as segments.
  EXPECT_TRUE(SegmentsCloserThan({4, 0}, {4, 0}, {0, 0}, {10, 0}, 1));
  EXPECT_TRUE(SegmentsTooClose({0, 0}, {10, 0}, 2, {0, 5}, {10, 5}, 4));
  EXPECT_FALSE(SegmentsTooClose({0, 0}, {10, 0}, 2, {0, 5}, {10, 5}, 3));
  EXPECT_TRUE(ViaTooCloseToSegment({5, 5}, 3, {0, 0}, {10, 0}, 3));
  EXPECT_FALSE(ViaTooCloseToSegment({5, 5}, 2, {0, 0}, {10, 0}, 3));
}

TEST(DistanceKernels, SegmentToBox) {
  const Bounds box{0, 0, 10, 10, true};
  EXPECT_TRUE(SegmentCloserThanToBox({5, 5}, {50, 50}, box, 1));    // an end inside
  EXPECT_TRUE(SegmentCloserThanToBox({10, 10}, {50, 50}, box, 1));  // an end on the corner
  EXPECT_TRUE(SegmentCloserThanToBox({-5, 5}, {15, 5}, box, 1));    // passes through
  EXPECT_FALSE(SegmentCloserThanToBox({13, 0}, {13, 10}, box, 3));  // 3 beside the right edge
  EXPECT_TRUE(SegmentCloserThanToBox({13, 0}, {13, 10}, box, 4));
  EXPECT_FALSE(SegmentCloserThanToBox({13, 13}, {20, 20}, box, 4));  // sqrt(18) ~ 4.24 from the corner
  EXPECT_TRUE(SegmentCloserThanToBox({13, 13}, {20, 20}, box, 5));
  EXPECT_FALSE(SegmentCloserThanToBox({5, 5}, {6, 6}, box, 0));
  EXPECT_FALSE(SegmentCloserThanToBox({5, 5}, {6, 6}, Bounds{0, 0, 10, 10, false}, 5));
}

TEST(DistanceKernels, ViaDiscsOverlapOnlyWhenCentresAreCloserThanTheRadii) {
  struct Case {
    Point p;
    std::int64_t dp;
    Point q;
    std::int64_t dq;
    bool overlap;
  } const cases[] = {
      {{0, 0}, 800'000, {800'000, 0}, 800'000, false},
      {{0, 0}, 800'000, {799'999, 0}, 800'000, true},
      {{0, 0}, 600'000, {300'000, 400'000}, 400'000, false},  // 500000 apart, radii 300000 + 200000
      {{0, 0}, 600'000, {300'000, 399'999}, 400'000, true},
      {{0, 0}, 0, {0, 0}, 0, false},
      {{0, 0}, 5, {0, 0}, -5, false},
      {{-4'000'000'000'000'000'000, 0}, 2, {4'000'000'000'000'000'000, 0}, 2, false},
      // Touching and just overlapping, on either side of the sizes where the
      // squares leave 128 bits.
      {{0, 0}, 1LL << 59, {1LL << 59, 0}, 1LL << 59, false},
      {{0, 0}, 1LL << 59, {1LL << 59, 0}, (1LL << 59) + 2, true},
      {{0, 0}, 1LL << 61, {1LL << 61, 0}, 1LL << 61, false},
      {{0, 0}, 1LL << 61, {1LL << 61, 0}, (1LL << 61) + 2, true},
      {{0, 0}, 3LL << 58, {3LL << 57, 1LL << 59}, 1LL << 59, false},  // 5 * 2^57 apart, touching
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ViaBordersOverlap(c.p, c.dp, c.q, c.dq), c.overlap) << c.q.x << "," << c.q.y;
  }
}

TEST(DistanceKernels, DirectionTestPerPolicy) {
  struct Case {
    Point a, b;
    AnglePolicy policy;
    bool supported;
  } const cases[] = {
      {{0, 0}, {3, 3}, AnglePolicy::Orthogonal, true},
      {{0, 0}, {3, -3}, AnglePolicy::Octilinear, true},
      {{0, 0}, {0, 7}, AnglePolicy::Orthogonal, true},
      {{0, 0}, {3, 4}, AnglePolicy::Orthogonal, false},
      {{0, 0}, {3, 4}, AnglePolicy::Octilinear, false},
      {{0, 0}, {3, 4}, AnglePolicy::AnyAngle, true},
      {{5, 5}, {5, 5}, AnglePolicy::Orthogonal, true},
      {{5, 5}, {5, 5}, AnglePolicy::AnyAngle, false},
      {{0, 0}, {1, 0}, static_cast<AnglePolicy>(7), false},
      {{INT64_MIN, 0}, {INT64_MAX, 0}, AnglePolicy::Orthogonal, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSupportedRouteSegment(c.a, c.b, c.policy), c.supported)
        << c.b.x << "," << c.b.y << " policy " << static_cast<int>(c.policy);
  }
  EXPECT_TRUE(IsSupportedRouteSegment({0, 0}, {3, 3}));
  EXPECT_FALSE(IsSupportedRouteSegment({0, 0}, {3, 4}));
}

TEST(DistanceKernels, SweptSquareShapes) {
  using P = std::vector<Point>;
  EXPECT_EQ(SweptSquareSegment({0, 0}, {10, 0}, 2), (P{{-2, -2}, {12, -2}, {12, 2}, {-2, 2}}));
  EXPECT_EQ(SweptSquareSegment({0, 0}, {10, 10}, 2), (P{{-2, -2}, {2, -2}, {12, 8}, {12, 12}, {8, 12}, {-2, 2}}));
  // Falling diagonal, given end first.
  EXPECT_EQ(SweptSquareSegment({10, -10}, {0, 0}, 1), (P{{-1, -1}, {9, -11}, {11, -11}, {11, -9}, {1, 1}, {-1, 1}}));
  EXPECT_EQ(SweptSquareSegment({3, 4}, {3, 4}, 1), (P{{2, 3}, {4, 3}, {4, 5}, {2, 5}}));
  EXPECT_EQ(SweptSquareSegment({3, 4}, {3, 4}, 0), (P{{3, 4}}));
  EXPECT_EQ(SweptSquareSegment({9, 9}, {3, 4}, 0), (P{{3, 4}, {9, 9}}));
}

TEST(DistanceKernels, PolygonTouchTests) {
  const std::vector<Point> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(SegmentTouchesPolygon({2, 2}, {3, 3}, square));      // wholly inside
  EXPECT_TRUE(SegmentTouchesPolygon({-5, 5}, {15, 5}, square));    // crosses, ends outside
  EXPECT_TRUE(SegmentTouchesPolygon({-5, 10}, {15, 10}, square));  // runs along an edge
  EXPECT_FALSE(SegmentTouchesPolygon({-5, 11}, {15, 11}, square));
  const std::vector<Point> two{{0, 0}, {10, 0}};
  EXPECT_FALSE(SegmentTouchesPolygon({0, 0}, {10, 0}, two));

  EXPECT_TRUE(BoxTouchesPolygon(Bounds{2, 2, 3, 3, true}, square));            // box inside the polygon
  EXPECT_TRUE(BoxTouchesPolygon(Bounds{-100, -100, 100, 100, true}, square));  // polygon inside the box
  EXPECT_TRUE(BoxTouchesPolygon(Bounds{10, 3, 20, 4, true}, square));          // shares part of an edge
  EXPECT_TRUE(BoxTouchesPolygon(Bounds{-5, 4, 15, 6, true}, square));          // a band across, no vertex inside either
  EXPECT_FALSE(BoxTouchesPolygon(Bounds{11, 0, 20, 10, true}, square));
  EXPECT_FALSE(BoxTouchesPolygon(Bounds{-100, -100, 100, 100, true}, two));
}

TEST(DistanceKernels, SegmentWithinPadUsesTheSweptSquare) {
  const std::vector<Point> pad{{0, 0}, {100, 0}, {100, 20}, {0, 20}};
  EXPECT_TRUE(SegmentWithinPad(pad, {10, 10}, {90, 10}, 10));  // touches the pad's long edges: still within
  EXPECT_FALSE(SegmentWithinPad(pad, {10, 10}, {90, 10}, 11));
  EXPECT_FALSE(SegmentWithinPad(pad, {10, 10}, {95, 10}, 6));  // the square passes the short edge
  EXPECT_FALSE(SegmentWithinPad({{0, 0}, {100, 0}}, {10, 0}, {20, 0}, 1));
}

}  // namespace
}  // namespace router::routing
