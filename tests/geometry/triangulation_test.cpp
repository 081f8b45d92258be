/*
 * Tests the exact arithmetic under the triangulation, then the triangulation built on it. Int256
 * products and the Orientation and InCircle signs are compared with worked results or with a
 * second way of computing them, on inputs that reach the ends of the 64-bit and 128-bit ranges.
 * Triangulate is then held to rules that fit any correct answer: no point inside a triangle's
 * circle, no side on more than two triangles, and a total area equal to the convex hull's.
 * TriangulateByFullScan supplies a second result that has to match triangle for triangle.
 */
#include "geometry/triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace router::geometry {
namespace {

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
const Int128 kMax128 = static_cast<Int128>(~UInt128{0} >> 1);
const Int128 kMin128 = -kMax128 - 1;

// A small deterministic generator, so point sets are the same everywhere.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  std::int64_t Next(std::int64_t low, std::int64_t high) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // Subtracting as unsigned keeps the width correct even where high - low would overflow a
    // signed value; -1000 to 1000 gives 2001, with both ends included. The full 64-bit range is
    // not allowed, as its width wraps to 0 and the remainder would divide by zero.
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + (state_ >> 17) % span);
  }

 private:
  std::uint64_t state_;
};

// ---------------------------------------------------------------------------
// Int256

TEST(Int256Test, ProductIsExactAcrossTheWholeRange) {
  struct Case {
    Int128 a;
    Int128 b;
    std::array<std::uint64_t, 4> limbs;
  };
  const std::uint64_t ones = ~std::uint64_t{0};
  // Limbs run from least to most significant, in two's complement. The largest square is (2^127 -
  // 1)^2 = 2^254 - 2^128 + 1: the low limbs are 1 and 0, and the upper half holds 2^126 - 1. In
  // the last case the product is -(2^134 + 3 * 2^70), so limb 1 is -192 and limb 2 is -64 with one
  // borrowed, -65.
  const Case cases[] = {
      {-1, 1, {ones, ones, ones, ones}},
      {0, -5, {0, 0, 0, 0}},
      {kMax128, kMax128, {1, 0, ones, 0x3fffffffffffffffull}},
      {-kMax128, kMax128, {ones, ones, 0, 0xc000000000000000ull}},
      {-kMax128, -kMax128, {1, 0, ones, 0x3fffffffffffffffull}},
      {kMin128, kMin128, {0, 0, 0, 0x4000000000000000ull}},
      {kMin128, 1, {0, 0x8000000000000000ull, ones, ones}},
      {kMin128, kMax128, {0, 0x8000000000000000ull, 0, 0xc000000000000000ull}},
      {(Int128{1} << 64) + 3, -(Int128{1} << 70), {0, 0xffffffffffffff40ull, 0xffffffffffffffbfull, ones}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Int256::Product(c.a, c.b).limbs, c.limbs) << static_cast<double>(c.a) << " * " << static_cast<double>(c.b);
  }
  EXPECT_EQ(Int256::Product(-kMax128, -kMax128).Sign(), 1);
  EXPECT_EQ(Int256::Product(kMin128, kMax128).Sign(), -1);
  EXPECT_EQ(Int256::Product(0, kMin128).Sign(), 0);
}

TEST(Int256Test, ArithmeticAgreesWithNarrowProducts) {
  Lcg random(7);
  for (int i = 0; i < 2000; ++i) {
    // Factors stay within 2^62 in size, so a * b is at most 2^124, and even its sum with c * b
    // fits the 128-bit type that serves as the reference.
    const Int128 a = random.Next(kMin64 / 2, kMax64 / 2);
    const Int128 b = random.Next(kMin64 / 2, kMax64 / 2);
    const Int128 c = random.Next(-1000, 1000);
    const Int256 ab = Int256::Product(a, b);
    const Int256 cb = Int256::Product(c, b);
    // a*b fits in 128 bits here; its words are the sign-extended value.
    const auto expected = static_cast<UInt128>(a * b);
    const std::uint64_t fill = a * b < 0 ? ~std::uint64_t{0} : 0;
    ASSERT_EQ(ab.limbs, (std::array<std::uint64_t, 4>{static_cast<std::uint64_t>(expected),
                                                       static_cast<std::uint64_t>(expected >> 64), fill, fill}));
    // The difference of two comparisons is -1, 0 or 1, so Compare and Sign must return exactly
    // these values and not just something of the right sign.
    ASSERT_EQ(Compare(ab, cb), (a * b > c * b) - (a * b < c * b));
    ASSERT_EQ((ab + cb).Sign(), (a * b + c * b > 0) - (a * b + c * b < 0));
    ASSERT_EQ(ab - ab, Int256{});
    ASSERT_EQ(-(-ab), ab);
  }
}

// ---------------------------------------------------------------------------
// Predicates

TEST(PredicateTest, OrientationIsExactForEverySixtyFourBitPoint) {
  struct Case {
    Point a, b, c;
    int expected;
  };
  // From -h to h - 1 is 2^63 - 1, the widest difference a signed 64-bit value can hold. The cases
  // over the whole range go past that, and one unit off the diagonal must still decide the sign:
  // (max, max - 1) lies just to its right, hence -1.
  const std::int64_t h = std::int64_t{1} << 62;
  const Case cases[] = {
      {{0, 0}, {4, 0}, {0, 4}, 1},
      {{0, 0}, {0, 4}, {4, 0}, -1},
      {{0, 0}, {2, 2}, {5, 5}, 0},
      {{-h, -h}, {h - 1, -h}, {-h, h - 1}, 1},
      {{-h, -h}, {h - 1, -h}, {h - 2, -h}, 0},
      // Differences of 2^64 - 1 need more than 128 bits for their products.
      {{kMin64, kMin64}, {kMax64, kMin64}, {kMin64, kMax64}, 1},
      {{kMin64, kMin64}, {0, 0}, {kMax64, kMax64}, 0},
      {{kMin64, kMin64}, {kMax64, kMax64}, {kMax64, kMax64 - 1}, -1},
      {{kMax64, kMin64}, {kMin64, kMax64}, {kMin64 + 1, kMax64}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Orientation(c.a, c.b, c.c), c.expected) << c.b.x << "," << c.b.y << " " << c.c.x << "," << c.c.y;
  }
}

// Below 2^30 the sign comes from 64-bit products: it matches the wide form's,
// which the same points moved far out take, up to the largest narrow
// coordinates and collinear points.
TEST(PredicateTest, NarrowOrientationMatchesTheWideForm) {
  std::mt19937_64 random(20261221);
  // With coordinates up to 2^30 - 1, differences stay below 2^31 and their products below 2^62, so
  // subtracting one product from another fits in 64 signed bits.
  const std::int64_t edge = (std::int64_t{1} << 30) - 1;
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  const std::int64_t far = std::int64_t{1} << 50;
  const auto shifted = [&](Point p) { return Point{p.x + far, p.y - far}; };
  int collinear = 0;
  for (int trial = 0; trial < 100000; ++trial) {
    // Odd trials draw from -6 to 6, where collinear triples are common; over the wide span they
    // would hardly occur. The count checked after the loop makes sure that the zero sign was
    // really exercised.
    const std::int64_t span = trial % 2 == 0 ? edge : 6;
    const Point a{uniform(-span, span), uniform(-span, span)};
    const Point b{uniform(-span, span), uniform(-span, span)};
    const Point c{uniform(-span, span), uniform(-span, span)};
    const int sign = Orientation(a, b, c);
    collinear += sign == 0 ? 1 : 0;
    ASSERT_EQ(sign, Orientation(shifted(a), shifted(b), shifted(c))) << "trial " << trial;
  }
  EXPECT_GT(collinear, 1000);
  EXPECT_EQ(Orientation({-edge, -edge}, {edge, -edge}, {-edge, edge}), 1);
  EXPECT_EQ(Orientation({-edge, -edge}, {edge, edge}, {edge - 1, edge - 1}), 0);
  EXPECT_EQ(Orientation({-edge, -edge}, {edge, edge}, {edge, edge - 1}), -1);
  EXPECT_EQ(Orientation({-edge - 1, 0}, {edge + 1, 0}, {0, 1}), 1);
}

TEST(PredicateTest, InCircleDecidesOneNanometreOnLargeCircles) {
  struct Case {
    Point a, b, c, d;
    int expected;
  };
  // r = 2^35 takes the wide path; r = 1000 the narrow one. Both must split
  // the points next to the circle by one unit.
  const std::int64_t r = std::int64_t{1} << 35;
  // For a counter-clockwise triangle, 1 means inside, 0 on the circle and -1 outside. The first
  // circle has its centre at (2, 2) and squared radius 8: (1, 1) is at squared distance 2, (4, 4)
  // at 8 and (5, 5) at 18. The last point is on its circle because 600^2 + 800^2 = 1000^2.
  const Case cases[] = {
      {{0, 0}, {4, 0}, {0, 4}, {1, 1}, 1},
      {{0, 0}, {4, 0}, {0, 4}, {4, 4}, 0},
      {{0, 0}, {4, 0}, {0, 4}, {5, 5}, -1},
      {{0, 4}, {4, 0}, {0, 0}, {1, 1}, -1},  // clockwise triangle: the sign turns
      {{r, 0}, {0, r}, {-r, 0}, {0, -r}, 0},
      {{r, 0}, {0, r}, {-r, 0}, {0, -r + 1}, 1},
      {{r, 0}, {0, r}, {-r, 0}, {0, -r - 1}, -1},
      {{1000, 0}, {0, 1000}, {-1000, 0}, {0, -999}, 1},
      {{1000, 0}, {0, 1000}, {-1000, 0}, {0, -1001}, -1},
      {{1000, 0}, {0, 1000}, {-1000, 0}, {600, -800}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InCircle(c.a, c.b, c.c, c.d), c.expected) << c.d.x << "," << c.d.y;
  }
}

TEST(PredicateTest, TranslatedUnitSquareStaysCocircular) {
  const std::int64_t s = std::int64_t{1} << 36;
  const std::array<Point, 4> square{Point{s, -s}, Point{s + 1, -s}, Point{s + 1, -s + 1}, Point{s, -s + 1}};
  // Each corner in turn is tested against the other three, which stay in counter-clockwise order.
  // The side is 1 while the coordinates are near 2^36, so rounding the large values could easily
  // turn the 0 into a sign.
  for (std::size_t d = 0; d < 4; ++d) {
    EXPECT_EQ(InCircle(square[(d + 1) % 4], square[(d + 2) % 4], square[(d + 3) % 4], square[d]), 0) << d;
  }
}

TEST(PredicateTest, InCircleOutsideItsExactRangeStillReturnsASign) {
  // Beyond 2^41 the sign carries no promise, but computing it must not
  // overflow (the sanitizers would stop here).
  const int sign = InCircle({kMin64, kMin64}, {kMax64, kMin64}, {kMax64, kMax64}, {0, kMin64});
  EXPECT_TRUE(sign == -1 || sign == 0 || sign == 1);
}

// ---------------------------------------------------------------------------
// Triangulate

TEST(TriangulateTest, UnitSquareInEveryInputOrderKeepsTheFirstDiagonal) {
  std::vector<Point> corners{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  // Starts sorted, since next_permutation stops at the last order and would otherwise skip some of
  // the 24. All four corners share one circle, so both diagonals are Delaunay; the result must be
  // 1-2 each time, whatever the input order.
  std::vector<int> order{0, 1, 2, 3};
  do {
    std::vector<Point> input;
    for (int i : order) input.push_back(corners[static_cast<std::size_t>(i)]);
    const TriangulationResult result = Triangulate(input);
    EXPECT_EQ(result.points, corners);
    EXPECT_EQ(result.triangles, (std::vector<Triangle>{{0, 1, 2}, {1, 2, 3}}));
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(result.Valid());
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(TriangulateTest, SquareWithCentreGivesFourTriangles) {
  const TriangulationResult result = Triangulate({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}});
  EXPECT_EQ(result.points, (std::vector<Point>{{0, 0}, {0, 4}, {2, 2}, {4, 0}, {4, 4}}));
  EXPECT_EQ(result.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {1, 2, 4}, {2, 3, 4}}));
  EXPECT_TRUE(result.Valid());
}

TEST(TriangulateTest, ThreePointsGiveOneTriangleWhateverTheWinding) {
  for (const std::vector<Point>& input : {std::vector<Point>{{0, 0}, {5, 1}, {2, 7}}, std::vector<Point>{{2, 7}, {5, 1}, {0, 0}}}) {
    const TriangulationResult result = Triangulate(input);
    // Corners are listed by index, not by winding: the sorted points are (0, 0), (2, 7) and (5,
    // 1), which turn clockwise. Code that needs a turning sense has to ask Orientation.
    EXPECT_EQ(result.triangles, (std::vector<Triangle>{{0, 1, 2}}));
  }
}

TEST(TriangulateTest, FailuresGiveOneCodeAndWhatTheyKeep) {
  const std::int64_t limit = kMaxPredicateCoordinate;
  struct Case {
    std::string name;
    std::vector<Point> input;
    std::string code;
    std::vector<Point> points;
  };
  // Too few points and collinear points still return the sorted list without duplicates; a range
  // failure returns no points.
  const std::vector<Case> cases = {
      {"empty", {}, "TRIANGULATION_TOO_FEW_POINTS", {}},
      {"duplicates", {{0, 0}, {0, 0}, {5, 5}}, "TRIANGULATION_TOO_FEW_POINTS", {{0, 0}, {5, 5}}},
      {"collinear", {{2, 2}, {0, 0}, {1, 1}}, "TRIANGULATION_ALL_COLLINEAR", {{0, 0}, {1, 1}, {2, 2}}},
      {"x below", {{0, 0}, {-limit - 1, 0}, {0, 5}}, "TRIANGULATION_COORDINATE_OUT_OF_RANGE", {}},
      {"y above", {{0, 0}, {1, 0}, {0, limit + 1}}, "TRIANGULATION_COORDINATE_OUT_OF_RANGE", {}},
      // The range is checked before duplicates go: an out-of-range point
      // among too few points still reports the range.
      {"range first", {{kMax64, 0}, {kMax64, 0}}, "TRIANGULATION_COORDINATE_OUT_OF_RANGE", {}},
  };
  for (const Case& c : cases) {
    const TriangulationResult result = Triangulate(c.input);
    EXPECT_EQ(result.errors, std::vector<std::string>{c.code}) << c.name;
    EXPECT_EQ(result.points, c.points) << c.name;
    EXPECT_TRUE(result.triangles.empty()) << c.name;
    EXPECT_FALSE(result.Valid()) << c.name;
  }
  const TriangulationResult edge = Triangulate({{-limit, -limit}, {limit, -limit}, {-limit, limit}});
  EXPECT_TRUE(edge.Valid());
  EXPECT_EQ(edge.triangles.size(), 1u);
}

// Twice the area of the convex hull, by Andrew's monotone chain.
Int128 DoubledHullArea(std::vector<Point> points) {
  std::sort(points.begin(), points.end(), PointLess{});
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::vector<Point> hull;
  // The first pass builds the lower chain from left to right; the second, over the reversed list,
  // builds the upper chain. base keeps the second pass from popping points of the first.
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t base = hull.size();
    for (const Point& p : points) {
      while (hull.size() >= base + 2 && Orientation(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
      hull.push_back(p);
    }
    // The last point of a pass is the first of the next, so it is dropped here. For the unit
    // square the passes leave (0, 0), (1, 0) and then (1, 1), (0, 1), whose cross products sum to
    // 2. The list must not be empty.
    hull.pop_back();
    std::reverse(points.begin(), points.end());
  }
  Int128 area = 0;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const Point& p = hull[i];
    const Point& q = hull[(i + 1) % hull.size()];
    area += Int128{p.x} * q.y - Int128{q.x} * p.y;
  }
  return area;
}

// Checks what makes a Delaunay triangulation of the points: proper
// triangles, each edge on at most two of them, no point strictly inside any
// circle, and together exactly the convex hull.
void ExpectDelaunayCoveringHull(const std::vector<Point>& input, const std::string& name) {
  const TriangulationResult result = Triangulate(input);
  ASSERT_TRUE(result.Valid()) << name;
  const std::vector<Point>& p = result.points;
  Int128 area = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> uses;
  for (const Triangle& t : result.triangles) {
    ASSERT_TRUE(t.a < t.b && t.b < t.c && t.c < p.size()) << name;
    const int o = Orientation(p[t.a], p[t.b], p[t.c]);
    ASSERT_NE(o, 0) << name << ": flat triangle";
    const Point a = p[t.a];
    // Index order says nothing about winding, so b and c are exchanged when needed. That gives
    // InCircle a counter-clockwise triangle and makes each area term positive.
    const Point b = o > 0 ? p[t.b] : p[t.c];
    const Point c = o > 0 ? p[t.c] : p[t.b];
    area += (Int128{b.x} - a.x) * (Int128{c.y} - a.y) - (Int128{b.y} - a.y) * (Int128{c.x} - a.x);
    for (std::uint64_t k = 0; k < p.size(); ++k) {
      if (k == t.a || k == t.b || k == t.c) continue;
      ASSERT_LE(InCircle(a, b, c, p[k]), 0) << name << ": point " << k << " inside a circle";
    }
    ++uses[{t.a, t.b}];
    ++uses[{t.b, t.c}];
    ++uses[{t.a, t.c}];
  }
  for (const auto& [edge, count] : uses) ASSERT_LE(count, 2) << name;
  // The hull is taken from the raw input and not from result.points, so a hull corner lost by
  // Triangulate would show up as missing area.
  EXPECT_EQ(area, DoubledHullArea(input)) << name << ": the triangles do not cover the hull";
  EXPECT_EQ(result.triangles, TriangulateByFullScan(input).triangles) << name;
}

std::vector<Point> ArcOutline(double radius, std::int64_t half_chord, int segments, int bulge) {
  // Points of a circle of the given radius over a chord on the x axis,
  // rounded to integers: nearly collinear, nearly cocircular hull points.
  std::vector<Point> points;
  // The y computed below is the height above the chord: 0 at both ends and the sagitta in the
  // middle. Radius 1e9 over a half chord of 5e7 rises about 1.25 million on a width of 100
  // million. The radius must not be smaller than half_chord, or the root gets a negative argument.
  const double sagitta = radius - std::sqrt(radius * radius - static_cast<double>(half_chord) * half_chord);
  for (int i = 0; i <= segments; ++i) {
    const double x = -static_cast<double>(half_chord) + 2.0 * static_cast<double>(half_chord) * i / segments;
    const double y = std::sqrt(radius * radius - x * x) - (radius - sagitta);
    points.push_back({std::llround(x), bulge * std::llround(y)});
  }
  return points;
}

TEST(TriangulateTest, TrianglesAreDelaunayAndCoverTheHull) {
  struct Case {
    std::string name;
    std::vector<Point> points;
  };
  std::vector<Case> cases;
  // A board edge drawn as a shallow arc: every circle of its points reaches
  // far beyond the points' bounds.
  cases.push_back({"arc bulging down", ArcOutline(1e9, 50000000, 40, 1)});
  cases.push_back({"arc bulging up", ArcOutline(1e9, 50000000, 40, -1)});
  cases.push_back({"arc with board", ArcOutline(2e9, 100000000, 60, 1)});
  for (const Point& q : std::vector<Point>{{-100000000, -5000000}, {100000000, -5000000}, {0, -2000000}}) {
    cases.back().points.push_back(q);
  }
  cases.push_back({"thin diamond", {{0, 0}, {1000000, 1}, {2000000, 0}, {1000000, -1}}});
  cases.push_back({"collinear hull", {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {15, 7}, {15, -1}}});
  {
    // Many cocircular quadruples: every grid cell.
    std::vector<Point> grid;
    for (int x = 0; x < 9; ++x) {
      for (int y = 0; y < 7; ++y) grid.push_back({x * 1000, y * 1000});
    }
    cases.push_back({"grid", grid});
  }
  {
    Lcg random(42);
    std::vector<Point> scattered;
    // Braced initialisers are evaluated left to right, so x is drawn before y and the points do
    // not depend on the compiler.
    for (int i = 0; i < 400; ++i) scattered.push_back({random.Next(-1000000, 1000000), random.Next(-300, 300)});
    cases.push_back({"flat cloud", scattered});
    std::vector<Point> wide;
    const std::int64_t limit = kMaxPredicateCoordinate;
    for (int i = 0; i < 200; ++i) wide.push_back({random.Next(-limit, limit), random.Next(-limit, limit)});
    wide.push_back({-limit, -limit});
    wide.push_back({limit, limit});
    cases.push_back({"full range", wide});
  }
  for (const Case& c : cases) ExpectDelaunayCoveringHull(c.points, c.name);
}

TEST(TriangulateTest, SkippingFinishedTrianglesChangesNothing) {
  // Clusters of pad-like rectangles plus scattered points: many triangles
  // are finished long before the last insertion.
  Lcg random(2024);
  std::vector<Point> points;
  // 60 parts with 8 pins of 4 corners make 1920 points, and 300 scattered ones follow. Pins stand
  // four across and two down, 1270000 and 5400000 apart.
  for (int part = 0; part < 60; ++part) {
    const std::int64_t cx = random.Next(0, 200000000);
    const std::int64_t cy = random.Next(0, 150000000);
    for (int pin = 0; pin < 8; ++pin) {
      const std::int64_t x = cx + (pin % 4) * 1270000;
      const std::int64_t y = cy + (pin / 4) * 5400000;
      for (const Point& corner : {Point{x - 300000, y - 750000}, Point{x + 300000, y - 750000},
                                  Point{x + 300000, y + 750000}, Point{x - 300000, y + 750000}}) {
        points.push_back(corner);
      }
    }
  }
  for (int i = 0; i < 300; ++i) points.push_back({random.Next(0, 200000000), random.Next(0, 150000000)});
  const TriangulationResult fast = Triangulate(points);
  const TriangulationResult plain = TriangulateByFullScan(points);
  ASSERT_TRUE(fast.Valid());
  EXPECT_EQ(fast.points, plain.points);
  // The lists are compared entry by entry, so skipping may not alter even the order of the
  // triangles.
  EXPECT_EQ(fast.triangles, plain.triangles);
  EXPECT_EQ(fast.errors, plain.errors);
}

}  // namespace
}  // namespace router::geometry
