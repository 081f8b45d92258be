#include "geometry/circular_arc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace router::geometry {
namespace {

constexpr std::int64_t kLimit = 2147483647;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();

struct Arc {
  Point start;
  Point mid;
  Point end;
};

std::string Describe(const Arc& arc) {
  const auto text = [](Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; };
  return text(arc.start) + " " + text(arc.mid) + " " + text(arc.end);
}

// ---------------------------------------------------------------------------
// Circles, turning sense and sweep classes
// ---------------------------------------------------------------------------

TEST(CircularArcTest, CircleThroughThreePointsIsExact) {
  const std::optional<ArcCircle> circle = CircleThrough({0, 0}, {1, 1}, {2, 0});
  ASSERT_TRUE(circle.has_value());
  EXPECT_EQ(circle->origin, (Point{0, 0}));
  EXPECT_TRUE(circle->numerator_x == 4);
  EXPECT_TRUE(circle->numerator_y == 0);
  EXPECT_TRUE(circle->denominator == 4);
  EXPECT_EQ(circle->ScaledRadiusSquared(), (UInt256{{16, 0, 0, 0}}));
  EXPECT_FALSE(ArcOrientationOf({0, 0}, {1, 1}, {2, 0}));
  EXPECT_TRUE(ArcOrientationOf({2, 0}, {1, 1}, {0, 0}));
  EXPECT_EQ(ArcSweepOf({0, 0}, {1, 1}, {2, 0}), 1);
  EXPECT_EQ(IntegerCentre({0, 0}, {1, 1}, {2, 0}), (Point{1, 0}));

  // The denominator stays positive whichever way the arc turns.
  const std::optional<ArcCircle> reversed = CircleThrough({2, 0}, {1, 1}, {0, 0});
  ASSERT_TRUE(reversed.has_value());
  EXPECT_TRUE(reversed->denominator == 4);
  EXPECT_TRUE(reversed->numerator_x == -4);
}

TEST(CircularArcTest, InputRangeAndCollinearPointsGiveNeutralAnswers) {
  const std::vector<Arc> refused = {
      {{-2147483648, 0}, {0, 1000}, {1000, 0}},
      {{0, 0}, {0, -2147483648}, {1000, 0}},
      {{0, 0}, {500, 500}, {kMax, 0}},
      {{0, 0}, {5, 5}, {10, 10}},  // collinear
      {{0, 0}, {0, 0}, {10, 10}},  // two equal points
      {{3, 4}, {10, 0}, {3, 4}},   // start equals end
  };
  for (const Arc& arc : refused) {
    const std::string name = Describe(arc);
    EXPECT_FALSE(CircleThrough(arc.start, arc.mid, arc.end).has_value()) << name;
    EXPECT_EQ(ArcSweepOf(arc.start, arc.mid, arc.end), 0) << name;
    EXPECT_FALSE(DirectionWithinSweep(arc.start, arc.mid, arc.end, {1, 0})) << name;
    EXPECT_FALSE(PointOnArc(arc.start, arc.mid, arc.end, arc.start)) << name;
    EXPECT_FALSE(IntegerCentre(arc.start, arc.mid, arc.end).has_value()) << name;
    const auto [at_start, at_end] = ArcEndpointTangents(arc.start, arc.mid, arc.end);
    EXPECT_EQ(at_start, (Point{0, 0})) << name;
    EXPECT_EQ(at_end, (Point{0, 0})) << name;
    Bounds points;
    points.Include(arc.start);
    points.Include(arc.mid);
    points.Include(arc.end);
    EXPECT_EQ(ArcBounds(arc.start, arc.mid, arc.end), points) << name;
  }
  EXPECT_FALSE(ArcOrientationOf({-2147483648, 0}, {0, -1000}, {1000, 0}));

  // The largest accepted coordinates; then nearly collinear points whose
  // major arc runs round a circle of radius about 2^64.
  EXPECT_TRUE(CircleThrough({kLimit, 0}, {0, kLimit}, {-kLimit, 0}).has_value());
  const Arc flat{{-kLimit, -kLimit}, {kLimit, kLimit - 1}, {0, 0}};
  ASSERT_TRUE(CircleThrough(flat.start, flat.mid, flat.end).has_value());
  const Bounds box = ArcBounds(flat.start, flat.mid, flat.end);
  EXPECT_TRUE(box.valid);
  EXPECT_LE(box.min_x, -kLimit);
  EXPECT_GE(box.max_x, kLimit);
  EXPECT_TRUE(PointOnArc(flat.start, flat.mid, flat.end, flat.mid));
  EXPECT_FALSE(PointOnArc(flat.start, flat.mid, flat.end, {kMax, kMin}));
}

TEST(CircularArcTest, SweepClassOfMinorHalfAndMajorArcs) {
  struct Case {
    Arc arc;
    int sweep;
  };
  const Case cases[] = {
      {{{5, 0}, {4, 3}, {0, 5}}, 0},    // quarter, counter-clockwise
      {{{0, 5}, {4, 3}, {5, 0}}, 0},    // the same quarter, clockwise
      {{{5, 0}, {0, 5}, {-5, 0}}, 1},   // half
      {{{5, 0}, {-3, 4}, {0, -5}}, 2},  // three quarters, counter-clockwise
      {{{0, -5}, {-3, 4}, {5, 0}}, 2},  // three quarters, clockwise
      {{{1600, 800}, {0, 0}, {1600, -800}}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArcSweepOf(c.arc.start, c.arc.mid, c.arc.end), c.sweep) << Describe(c.arc);
  }
}

// ---------------------------------------------------------------------------
// Sweep membership
// ---------------------------------------------------------------------------

TEST(CircularArcTest, DirectionWithinSweepIncludesBothEnds) {
  // A quarter about the origin from +x to +y, drawn both ways round.
  const Arc ccw{{5, 0}, {3, 4}, {0, 5}};
  const Arc cw{{0, 5}, {3, 4}, {5, 0}};
  struct Case {
    Point direction;
    bool within;
  };
  const Case cases[] = {
      {{0, 0}, false},  {{1, 0}, true},   {{7, 0}, true},   {{0, 1}, true},    {{1, 1}, true},    {{1, -1}, false},
      {{-1, 1}, false}, {{-1, 0}, false}, {{0, -1}, false}, {{-1, -1}, false}, {{kMax, 1}, true}, {{kMin, kMin}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectionWithinSweep(ccw.start, ccw.mid, ccw.end, c.direction), c.within)
        << c.direction.x << "," << c.direction.y;
    EXPECT_EQ(DirectionWithinSweep(cw.start, cw.mid, cw.end, c.direction), c.within)
        << c.direction.x << "," << c.direction.y;
  }
  // The major arc the other way round from +x to +y holds every other direction.
  const Arc major{{5, 0}, {0, -5}, {0, 5}};
  EXPECT_TRUE(DirectionWithinSweep(major.start, major.mid, major.end, {-1, -1}));
  EXPECT_TRUE(DirectionWithinSweep(major.start, major.mid, major.end, {1, 0}));
  EXPECT_FALSE(DirectionWithinSweep(major.start, major.mid, major.end, {1, 1}));
}

TEST(CircularArcTest, PointOnArcNeedsTheExactCircleAndTheSweep) {
  const Arc quarter{{5, 0}, {3, 4}, {0, 5}};
  struct Case {
    Point point;
    bool on;
  };
  const Case cases[] = {
      {{5, 0}, true},        {{0, 5}, true},     {{4, 3}, true},
      {{3, 4}, true},        {{-3, 4}, false},   {{4, -3}, false},  // on the circle, outside the sweep
      {{4, 4}, false},       {{5, 1}, false},    {{0, 0}, false},   // off the circle; the centre
      {{kMax, kMax}, false}, {{kMin, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointOnArc(quarter.start, quarter.mid, quarter.end, c.point), c.on) << c.point.x << "," << c.point.y;
  }
  // A centre that is not an integer point: (0, 0), (3, 0), (1, 2) lie on the
  // circle about (1.5, 0.5); (2, 2) and (0, 1) do too, one nanometre off do not.
  EXPECT_TRUE(PointOnArc({0, 0}, {1, 2}, {3, 0}, {2, 2}));
  EXPECT_TRUE(PointOnArc({0, 0}, {1, 2}, {3, 0}, {0, 1}));
  EXPECT_FALSE(PointOnArc({0, 0}, {1, 2}, {3, 0}, {2, 3}));
  EXPECT_FALSE(PointOnArc({0, 0}, {2, 2}, {3, 0}, {1, -1}));  // on the circle, below the chord
}

// ---------------------------------------------------------------------------
// Bounds, lengths, tangents, centres
// ---------------------------------------------------------------------------

TEST(CircularArcTest, ArcBoundsReachTheExtremesTheSweepPasses) {
  struct Case {
    Arc arc;
    Bounds bounds;
  };
  const Case cases[] = {
      // Major arc of radius 1000 about (1000, 0): left, top and bottom extremes.
      {{{1600, 800}, {0, 0}, {1600, -800}}, {0, -1000, 1600, 1000, true}},
      // Quarter: no extreme beyond its ends.
      {{{5, 0}, {3, 4}, {0, 5}}, {0, 0, 5, 5, true}},
      // Centre (1.5, 0.5), radius sqrt(2.5): the extremes round outwards.
      {{{0, 0}, {1, 2}, {3, 0}}, {-1, 0, 4, 3, true}},
      // The same circle's arc below the chord.
      {{{3, 0}, {2, -1}, {0, 0}}, {0, -2, 3, 0, true}},
      // Half circle of radius 1 mm.
      {{{0, 0}, {1000000, 1000000}, {2000000, 0}}, {0, 0, 2000000, 1000000, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArcBounds(c.arc.start, c.arc.mid, c.arc.end), c.bounds) << Describe(c.arc);
  }
}

TEST(CircularArcTest, ArcLengthBoundsEncloseTheLength) {
  struct Case {
    Arc arc;
    std::uint64_t lower;
    std::uint64_t upper;
  };
  const Case cases[] = {
      {{{0, 0}, {1000, 1000}, {2000, 0}}, 2828, 4443},    // half circle, length about 3141.6
      {{{1600, 800}, {0, 0}, {1600, -800}}, 3576, 6284},  // major, length about 4428.6
      {{{0, 0}, {1, 1}, {2, 0}}, 2, 4},                   // chords of floor 1
      // Exact chords of 5 on a major arc about (3, 0.875): its box is 8 wide.
      {{{0, 0}, {3, 4}, {6, 0}}, 10, 26},
      {{{0, 0}, {5, 5}, {10, 10}}, 14, 22},  // collinear: chords only
      // Chords beyond 2^64 nm saturate instead of wrapping.
      {{{kMin, kMin}, {kMax, kMax}, {kMin, kMax}}, kUMax, kUMax},
  };
  for (const Case& c : cases) {
    const auto [lower, upper] = ArcLengthBoundsNm(c.arc.start, c.arc.mid, c.arc.end);
    EXPECT_EQ(lower, c.lower) << Describe(c.arc);
    EXPECT_EQ(upper, c.upper) << Describe(c.arc);
  }
}

TEST(CircularArcTest, EndTangentsPointTheWayTheArcRuns) {
  struct Case {
    Arc arc;
    Point at_start;
    Point at_end;
  };
  const Case cases[] = {
      {{{0, 0}, {1, 1}, {2, 0}}, {0, 4}, {0, -4}},      // clockwise over the top
      {{{2, 0}, {1, 1}, {0, 0}}, {0, 4}, {0, -4}},      // the same circle, reversed
      {{{5, 0}, {3, 4}, {0, 5}}, {0, 100}, {-100, 0}},  // counter-clockwise quarter
      {{{0, 0}, {5, 5}, {10, 10}}, {0, 0}, {0, 0}},     // collinear
  };
  for (const Case& c : cases) {
    const auto [at_start, at_end] = ArcEndpointTangents(c.arc.start, c.arc.mid, c.arc.end);
    EXPECT_EQ(at_start, c.at_start) << Describe(c.arc);
    EXPECT_EQ(at_end, c.at_end) << Describe(c.arc);
  }
  // Scaled lengths past 32 bits are halved, both components together.
  const auto [at_start, at_end] = ArcEndpointTangents({0, 0}, {1000000, 1000000}, {2000000, 0});
  EXPECT_EQ(at_start.x, 0);
  EXPECT_EQ(at_end.x, 0);
  EXPECT_GT(at_start.y, kLimit / 2);
  EXPECT_LE(at_start.y, kLimit);
  EXPECT_EQ(at_end.y, -at_start.y);
  // About (2 mm, -1 mm), clockwise: the start tangent runs along (1, 2).
  const auto [sloped, unused] = ArcEndpointTangents({0, 0}, {1000000, 1000000}, {3000000, 1000000});
  EXPECT_GT(sloped.y, kLimit / 2);
  EXPECT_LE(sloped.y, kLimit);
  EXPECT_LE(std::abs(2 * sloped.x - sloped.y), 1);
}

TEST(CircularArcTest, IntegerCentreOnlyForExactIntegerCentresInRange) {
  EXPECT_EQ(IntegerCentre({5, 0}, {3, 4}, {0, 5}), (Point{0, 0}));
  EXPECT_EQ(IntegerCentre({-kLimit, 0}, {0, kLimit}, {kLimit, 0}), (Point{0, 0}));
  EXPECT_FALSE(IntegerCentre({0, 0}, {1, 2}, {3, 0}).has_value());  // (1.5, 0.5)
  // Radius 5 about (0, -2147483648): every point is in range, the centre is not.
  EXPECT_FALSE(IntegerCentre({3, -kLimit + 3}, {0, -kLimit + 4}, {-3, -kLimit + 3}).has_value());
  EXPECT_FALSE(IntegerCentre({0, 0}, {5, 5}, {10, 10}).has_value());
}

// ---------------------------------------------------------------------------
// Arc covers
// ---------------------------------------------------------------------------

constexpr std::int64_t kToleranceNm = 1000;
constexpr std::uint64_t kBudget = 65536;

double DistanceToSegment(double px, double py, Point a, Point b) {
  const double dx = static_cast<double>(b.x - a.x);
  const double dy = static_cast<double>(b.y - a.y);
  const double t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

// The chain runs from S to E without repeats, and every point of the true
// arc between a piece's ends lies within that piece's allowance.
void ExpectCoversArc(const Arc& arc, const ArcCover& cover) {
  const std::string name = Describe(arc);
  ASSERT_TRUE(cover.ok) << name << ": " << cover.code;
  EXPECT_EQ(cover.code, "") << name;
  ASSERT_FALSE(cover.pieces.empty()) << name;
  EXPECT_EQ(cover.piece_count, static_cast<std::int64_t>(cover.pieces.size())) << name;
  EXPECT_EQ(cover.rounding_nm, 2) << name;
  EXPECT_EQ(cover.pieces.front().from, arc.start) << name;
  EXPECT_EQ(cover.pieces.back().to, arc.end) << name;
  const std::optional<ArcCircle> circle = CircleThrough(arc.start, arc.mid, arc.end);
  ASSERT_TRUE(circle.has_value());
  const double den = static_cast<double>(circle->denominator);
  const double cx = arc.start.x + static_cast<double>(circle->numerator_x) / den;
  const double cy = arc.start.y + static_cast<double>(circle->numerator_y) / den;
  const double radius = std::hypot(cx - arc.start.x, cy - arc.start.y);
  const double turn = ArcOrientationOf(arc.start, arc.mid, arc.end) ? 1.0 : -1.0;
  std::int64_t largest = 0;
  for (std::size_t i = 0; i < cover.pieces.size(); ++i) {
    const ArcCoverPiece& piece = cover.pieces[i];
    EXPECT_NE(piece.from, piece.to) << name << " piece " << i;
    if (i + 1 < cover.pieces.size()) {
      EXPECT_EQ(piece.to, cover.pieces[i + 1].from) << name << " piece " << i;
    }
    largest = std::max(largest, piece.allowance_nm);
    const double a0 = std::atan2(piece.from.y - cy, piece.from.x - cx);
    double span = turn * (std::atan2(piece.to.y - cy, piece.to.x - cx) - a0);
    while (span < 0) span += 2 * M_PI;
    for (int k = 0; k <= 64; ++k) {
      const double theta = a0 + turn * span * k / 64;
      const double distance =
          DistanceToSegment(cx + radius * std::cos(theta), cy + radius * std::sin(theta), piece.from, piece.to);
      ASSERT_LE(distance, static_cast<double>(piece.allowance_nm)) << name << " piece " << i << " sample " << k;
    }
  }
  EXPECT_EQ(cover.max_allowance_nm, largest) << name;
}

TEST(ArcCoverTest, RefusalsNameTheirCause) {
  struct Case {
    Arc arc;
    std::uint64_t budget;
    std::string code;
  };
  const Case cases[] = {
      {{{0, 0}, {5, 5}, {10, 10}}, kBudget, "ARC_COVER_DEGENERATE"},
      {{{0, 0}, {0, 0}, {10, 10}}, kBudget, "ARC_COVER_DEGENERATE"},
      {{{-2147483648, 0}, {0, 1000}, {1000, 0}}, kBudget, "ARC_COVER_DEGENERATE"},
      // Radius about 2^64: straight to within nanometres at board scale.
      {{{-kLimit, -kLimit}, {kLimit, kLimit - 1}, {0, 0}}, kBudget, "ARC_COVER_DEGENERATE"},
      {{{8, 0}, {0, 8}, {-8, 0}}, kBudget, "ARC_COVER_RADIUS_TOO_SMALL"},
      {{{1, 0}, {0, 1}, {-1, 0}}, kBudget, "ARC_COVER_RADIUS_TOO_SMALL"},
      {{{0, 0}, {1000000, 1000000}, {2000000, 0}}, 37, "ARC_COVER_BUDGET_EXCEEDED"},
      {{{0, 0}, {50000, 100}, {100000, 0}}, 1, "ARC_COVER_BUDGET_EXCEEDED"},
      {{{0, 0}, {50000, 100}, {100000, 0}}, 0, "ARC_COVER_BUDGET_EXCEEDED"},
  };
  for (const Case& c : cases) {
    const ArcCover cover = CoverArc(c.arc.start, c.arc.mid, c.arc.end, kToleranceNm, c.budget);
    EXPECT_FALSE(cover.ok) << Describe(c.arc);
    EXPECT_EQ(cover.code, c.code) << Describe(c.arc);
  }
  // Radius 9 passes the radius test; its chords are then too long for it.
  const ArcCover nine = CoverArc({9, 0}, {0, 9}, {-9, 0}, kToleranceNm, kBudget);
  EXPECT_EQ(nine.rounding_nm, 2);
  EXPECT_NE(nine.code, "ARC_COVER_RADIUS_TOO_SMALL");
}

TEST(ArcCoverTest, SemicircleOfOneMillimetreTakesThirtyEightPieces) {
  const Arc arc{{0, 0}, {1000000, 1000000}, {2000000, 0}};
  const ArcCover cover = CoverArc(arc.start, arc.mid, arc.end, kToleranceNm, kBudget);
  ExpectCoversArc(arc, cover);
  EXPECT_EQ(cover.pieces.size(), 38u);
  EXPECT_LE(cover.max_allowance_nm, kToleranceNm);
  const ArcCover exact_budget = CoverArc(arc.start, arc.mid, arc.end, kToleranceNm, 38);
  EXPECT_TRUE(exact_budget.ok) << exact_budget.code;
}

TEST(ArcCoverTest, EveryArcPointLiesWithinItsPieceAllowance) {
  struct Case {
    Arc arc;
    std::int64_t tolerance_nm;
  };
  const Case cases[] = {
      {{{100, 0}, {0, 100}, {-100, 0}}, kToleranceNm},                     // small radius
      {{{0, 0}, {50000, 100}, {100000, 0}}, kToleranceNm},                 // very flat
      {{{5000000, 0}, {-3000000, -4000000}, {0, 5000000}}, kToleranceNm},  // three quarters, clockwise
      {{{0, 5000000}, {-3000000, -4000000}, {5000000, 0}}, kToleranceNm},  // the same, counter-clockwise
      {{{kLimit, 0}, {0, kLimit}, {-kLimit, 0}}, kToleranceNm},            // the largest coordinates
      {{{0, 0}, {1000000, 1000000}, {2000000, 0}}, 1},                     // tolerance below 2
      {{{0, 0}, {1000000, 1000000}, {2000000, 0}}, 100000},
      {{{0, 0}, {1000000, 1000000}, {2000000, 0}}, kMax},
  };
  for (const Case& c : cases) {
    ExpectCoversArc(c.arc, CoverArc(c.arc.start, c.arc.mid, c.arc.end, c.tolerance_nm, kBudget));
  }
  // A flat arc still takes two pieces; a coarse tolerance never lets one
  // piece span more than a radian.
  EXPECT_EQ(CoverArc({0, 0}, {50000, 100}, {100000, 0}, kToleranceNm, kBudget).pieces.size(), 2u);
  EXPECT_EQ(CoverArc({0, 0}, {1000000, 1000000}, {2000000, 0}, kMax, kBudget).pieces.size(), 4u);
}

// ---------------------------------------------------------------------------
// Lattice points on a circle
// ---------------------------------------------------------------------------

TEST(LatticeMidTest, FindsTheSmallestRotationStrictlyInsideTheMinorArc) {
  struct Case {
    Point start;
    Point end;
    Point centre;
    std::int64_t largest_hypotenuse;
    std::optional<Point> mid;
  };
  const Case cases[] = {
      {{5, 0}, {0, 5}, {0, 0}, 5, Point{3, 4}},
      // Clockwise: the first rotation turns the wrong way, the second fits.
      {{0, 5}, {5, 0}, {0, 0}, 5, Point{4, 3}},
      // About another centre, with a larger radius and bound: (3, 4, 5) still
      // comes first.
      {{7 + 1300, -20}, {7, -20 + 1300}, {7, -20}, 5000, Point{7 + 780, -20 + 1040}},
      {{5, 0}, {0, 5}, {0, 0}, 4, std::nullopt},      // bound below 5
      {{0, 0}, {0, 0}, {0, 0}, 5000, std::nullopt},   // start on the centre
      {{5, 0}, {0, 6}, {0, 0}, 5000, std::nullopt},   // end off the circle
      {{5, 0}, {-5, 0}, {0, 0}, 5000, std::nullopt},  // end opposite the start
      {{5, 0}, {5, 0}, {0, 0}, 5000, std::nullopt},   // end equals start
      {{7, 0}, {0, 7}, {0, 0}, 5000, std::nullopt},   // no lattice point on that circle
      {{-2147483648, 0}, {0, 5}, {0, 0}, 5000, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LatticeMidOfMinorArc(c.start, c.end, c.centre, c.largest_hypotenuse), c.mid)
        << c.start.x << "," << c.start.y << " -> " << c.end.x << "," << c.end.y;
  }
}

}  // namespace
}  // namespace router::geometry
