#include "routing/legality/distance_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geometry/board_outline.h"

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

Point Shifted(Point p, std::int64_t by) { return {p.x + by, p.y + by}; }

// The distance tests take 64-bit arithmetic below 2^30 and the wide forms
// beyond it, and the segment test decides far pairs by their boxes and
// points by the point test: on random pairs, exact touches and the sizes
// either side of 2^30, each gives what the definition gives (the segments
// share a point, or an end comes closer than the distance to the other
// segment), and the same pair moved far out, where only the wide forms
// run, gives the same.
TEST(DistanceKernels, NarrowAndBoxTestsGiveTheExactVerdicts) {
  std::mt19937_64 random(20261221);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  // The textbook distance, in 128 bits, which coordinates below 2^30 and
  // distances below 2^32 never overflow; no shortcut of the kernels is in it.
  const auto point_closer = [](Point p, Point s, Point t, std::int64_t d) {
    if (d <= 0) return false;
    const __int128 tx = t.x - s.x, ty = t.y - s.y, px = p.x - s.x, py = p.y - s.y;
    const __int128 d2 = static_cast<__int128>(d) * d;
    const __int128 length2 = tx * tx + ty * ty;
    const __int128 k = tx * px + ty * py;
    if (length2 == 0 || k <= 0) return px * px + py * py < d2;
    if (k >= length2) return (px - tx) * (px - tx) + (py - ty) * (py - ty) < d2;
    const __int128 c = px * ty - py * tx;
    return c * c < d2 * length2;
  };
  const auto definition = [&](Point a0, Point a1, Point b0, Point b1, std::int64_t d) {
    if (d <= 0) return false;
    return geometry::SegmentsIntersect(a0, a1, b0, b1) || point_closer(a0, b0, b1, d) || point_closer(a1, b0, b1, d) ||
           point_closer(b0, a0, a1, d) || point_closer(b1, a0, a1, d);
  };
  const auto box_closer = [&](Point a0, Point a1, const Bounds& box, std::int64_t d) {
    const auto inside = [&](Point p) {
      return box.min_x <= p.x && p.x <= box.max_x && box.min_y <= p.y && p.y <= box.max_y;
    };
    if (d <= 0) return false;
    if (inside(a0) || inside(a1)) return true;
    const Point c[4] = {{box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.max_x, box.max_y}, {box.min_x, box.max_y}};
    for (int i = 0; i < 4; ++i) {
      if (definition(a0, a1, c[i], c[(i + 1) % 4], d)) return true;
    }
    return false;
  };
  // Lattice steps and most tracks run along an axis, and the kernels take
  // a shorter road there: a third of the segments are made so.
  const auto along_an_axis = [&](Point from, Point to) {
    switch (uniform(0, 5)) {
      case 0: return Point{from.x, to.y};
      case 1: return Point{to.x, from.y};
      default: return to;
    }
  };
  const std::int64_t far = std::int64_t{1} << 50;
  std::uint64_t closer = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    // Small spans make touches, points, shared ends and axis-parallel
    // pairs common; wide ones reach the 2^30 border.
    const std::int64_t span = trial % 4 == 0 ? (std::int64_t{1} << 30) - 1 : (trial % 4 == 1 ? 8 : 1000);
    const auto point = [&] { return Point{uniform(-span, span), uniform(-span, span)}; };
    const Point a0 = point();
    const Point a1 = uniform(0, 5) == 0 ? a0 : along_an_axis(a0, point());
    const Point b0 = uniform(0, 7) == 0 ? a1 : point();
    const Point b1 = uniform(0, 5) == 0 ? b0 : along_an_axis(b0, point());
    const std::int64_t d = trial % 4 == 0 ? uniform(0, std::int64_t{1} << 31) : uniform(-1, 12);
    const bool expected = definition(a0, a1, b0, b1, d);
    closer += expected ? 1 : 0;
    ASSERT_EQ(SegmentsCloserThan(a0, a1, b0, b1, d), expected) << "trial " << trial;
    ASSERT_EQ(PointCloserThanToSegment(a0, b0, b1, d), point_closer(a0, b0, b1, d)) << "trial " << trial;
    const Bounds box{std::min(b0.x, b1.x), std::min(b0.y, b1.y), std::max(b0.x, b1.x), std::max(b0.y, b1.y), true};
    ASSERT_EQ(SegmentCloserThanToBox(a0, a1, box, d), box_closer(a0, a1, box, d)) << "trial " << trial;
    ASSERT_EQ(SegmentsCloserThan(Shifted(a0, far), Shifted(a1, far), Shifted(b0, far), Shifted(b1, far), d), expected)
        << "trial " << trial;
    ASSERT_EQ(PointCloserThanToSegment(a0, b0, b1, d),
              PointCloserThanToSegment(Shifted(a0, far), Shifted(b0, far), Shifted(b1, far), d))
        << "trial " << trial;
  }
  EXPECT_GT(closer, 20000u);
  EXPECT_LT(closer, 180000u);
}

TEST(DistanceKernels, NarrowFormsHoldAtTheirLimits) {
  const std::int64_t edge = (std::int64_t{1} << 30) - 1;  // the largest narrow coordinate
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Across the whole narrow range: a squared length near 2^62, exactly at
  // the distance and one inside it, beside the middle and beyond an end.
  const std::int64_t half = edge / 2;
  EXPECT_FALSE(PointCloserThanToSegment({0, half}, {-edge, 0}, {edge, 0}, half));
  EXPECT_TRUE(PointCloserThanToSegment({0, half}, {-edge, 0}, {edge, 0}, half + 1));
  EXPECT_FALSE(PointCloserThanToSegment({edge, -edge}, {-edge, -edge}, {edge - half, -edge}, half));
  EXPECT_TRUE(PointCloserThanToSegment({edge, -edge}, {-edge, -edge}, {edge - half, -edge}, half + 1));
  // One past the narrow range, in a coordinate or in the distance.
  EXPECT_FALSE(PointCloserThanToSegment({0, edge + 1}, {-edge, 0}, {edge, 0}, edge + 1));
  EXPECT_TRUE(PointCloserThanToSegment({0, edge + 1}, {-edge, 0}, {edge, 0}, edge + 2));
  // Boxes exactly the distance apart along an axis are not closer, and
  // touching boxes of segments that touch are.
  EXPECT_FALSE(SegmentsCloserThan({0, 0}, {10, 0}, {15, -3}, {15, 3}, 5));
  EXPECT_TRUE(SegmentsCloserThan({0, 0}, {10, 0}, {15, -3}, {15, 3}, 6));
  EXPECT_TRUE(SegmentsCloserThan({0, 0}, {10, 10}, {10, 10}, {20, 0}, 1));
  EXPECT_TRUE(SegmentsCloserThan({0, 0}, {10, 10}, {5, 5}, {5, 5}, 1));
  // Boxes that overlap while the segments pass each other sqrt(18) apart.
  EXPECT_FALSE(SegmentsCloserThan({0, 0}, {10, 10}, {0, 10}, {2, 8}, 2));
  // Saturated coordinates and distances: gaps and products in the wide forms.
  EXPECT_FALSE(SegmentsCloserThan({min, min}, {min, min + 10}, {max, max}, {max - 10, max}, max));
  EXPECT_TRUE(SegmentsCloserThan({min, 0}, {max, 0}, {0, min}, {0, max}, 1));
  EXPECT_TRUE(SegmentsCloserThan({min, min}, {min, min}, {min, -2}, {min, -2}, max));
  EXPECT_FALSE(SegmentsCloserThan({min, min}, {min, min}, {min, -1}, {min, -1}, max));
  EXPECT_FALSE(SegmentsCloserThan({min, 0}, {min, 10}, {max, 0}, {max, 10}, max));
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

// The hull written down directly against the hull the chain finds: runs of
// every direction, of no length and along an axis, short beside the reach
// and long, near the coordinate limit where the chain alone answers.
TEST(DistanceKernels, SweptSquareDirectMatchesTheHull) {
  std::mt19937_64 random(20261221);
  const std::int64_t spans[] = {3, 40, 2'000'000, std::int64_t{1} << 40};
  std::vector<Point> hull;
  for (int i = 0; i < 200'000; ++i) {
    const std::int64_t span = spans[i % 4];
    std::uniform_int_distribution<std::int64_t> coordinate(-span, span);
    std::uniform_int_distribution<std::int64_t> reach(-2, span / 2 + 2);
    const Point start{coordinate(random), coordinate(random)};
    const Point end = i % 7 == 0   ? start
                      : i % 5 == 0 ? Point{start.x, coordinate(random)}
                                   : Point{coordinate(random), coordinate(random)};
    const std::int64_t r = reach(random);
    SweptSquareByHull(start, end, r, hull);
    ASSERT_EQ(SweptSquareSegment(start, end, r), hull)
        << start.x << "," << start.y << " -> " << end.x << "," << end.y << " reach " << r;
  }
  const std::int64_t near_limit = (std::int64_t{1} << 61) + 5;
  for (const Point& end : {Point{near_limit, 0}, Point{0, -near_limit}}) {
    SweptSquareByHull({0, 0}, end, 3, hull);
    EXPECT_EQ(SweptSquareSegment({0, 0}, end, 3), hull);
  }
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
