#include "gui/canvas_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/int128.h"

namespace router::gui {
namespace {

// Twice the signed area of a triangle of the points, positive when it
// turns from the x axis towards the y axis.
long double TurnOf(const std::vector<Point>& points, const Triangle& t) {
  const Point& a = points[t.a];
  const Point& b = points[t.b];
  const Point& c = points[t.c];
  return static_cast<long double>(b.x - a.x) * (c.y - a.y) - static_cast<long double>(b.y - a.y) * (c.x - a.x);
}

TEST(TriangulatePolygon, SquaresGiveTwoPositiveTrianglesAndDegenerateShapesNone) {
  struct Case {
    const char* name;
    std::vector<Point> polygon;
    std::size_t triangles;
    long double area;  // twice the polygon's area
  };
  const Case cases[] = {
      {"square, positive turn", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 2, 200},
      {"square, the other way round", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 2, 200},
      {"square with its closing point repeated", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 2, 200},
      {"runs of equal points", {{0, 0}, {0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}}, 2, 200},
      // The ear at the first corner is cut before the point on the edge is met.
      {"a point on an edge", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 3, 200},
      {"a point on an edge, met first", {{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 2, 200},
      {"triangle the other way round", {{0, 0}, {0, 10}, {10, 0}}, 1, 100},
      {"concave L", {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}, 4, 600},
      {"collinear points", {{0, 0}, {5, 5}, {10, 10}, {20, 20}}, 0, 0},
      {"zero-area triangle", {{0, 0}, {10, 0}, {20, 0}}, 0, 0},
      {"all points equal", {{3, 3}, {3, 3}, {3, 3}}, 0, 0},
      {"two points", {{0, 0}, {1, 1}}, 0, 0},
      {"one point", {{0, 0}}, 0, 0},
      {"nothing", {}, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<Triangle> triangles = TriangulatePolygon(c.polygon);
    EXPECT_EQ(triangles.size(), c.triangles) << c.name;
    long double area = 0;
    for (const Triangle& triangle : triangles) {
      EXPECT_GT(TurnOf(c.polygon, triangle), 0) << c.name;
      area += TurnOf(c.polygon, triangle);
    }
    EXPECT_EQ(area, c.area) << c.name;
  }
  // The repeated closing point is never named.
  for (const Triangle& t : TriangulatePolygon(std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}})) {
    EXPECT_LT(t.a, 4u);
    EXPECT_LT(t.b, 4u);
    EXPECT_LT(t.c, 4u);
  }
}

// Twice the polygon's area, exactly.
Int128 TwiceArea(const std::vector<Point>& points) {
  Int128 sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& a = points[i];
    const Point& b = points[(i + 1) % points.size()];
    sum += static_cast<Int128>(a.x) * b.y - static_cast<Int128>(b.x) * a.y;
  }
  return sum;
}

TEST(TriangulatePolygon, ALargeRaggedPolygonIsCoveredExactlyOnce) {
  // A star-shaped polygon of 2000 corners at uneven distances from its
  // centre, as a zone's fill round pads looks: every triangle turns
  // positively and together they cover its area exactly.
  std::vector<Point> star;
  std::uint64_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double radius = 1e6 * (5.0 + static_cast<double>(state >> 40) / static_cast<double>(1ULL << 24));
    const double angle = 2 * 3.14159265358979323846 * i / 2000;
    star.push_back(Point{std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))});
  }
  const std::vector<Triangle> triangles = TriangulatePolygon(star);
  Int128 covered = 0;
  for (const Triangle& t : triangles) {
    const Int128 turn = static_cast<Int128>(star[t.b].x - star[t.a].x) * (star[t.c].y - star[t.a].y) -
                        static_cast<Int128>(star[t.b].y - star[t.a].y) * (star[t.c].x - star[t.a].x);
    ASSERT_GT(turn, 0);
    covered += turn;
  }
  EXPECT_TRUE(covered == TwiceArea(star));
  EXPECT_EQ(triangles.size(), 1998u);
}

TEST(TriangulatePolygon, LargeCoordinatesAreTestedExactly) {
  const std::int64_t big = 4'000'000'000'000'000'000;
  const std::vector<Point> square{{-big, -big}, {big, -big}, {big, big}, {-big, big}};
  const std::vector<Triangle> triangles = TriangulatePolygon(square);
  EXPECT_EQ(triangles.size(), 2u);
}

TEST(HatchPolygon, SpacingAndLineCountBoundTheHatch) {
  const std::vector<CanvasPoint> square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const CanvasRect clip{{-1000, -1000}, {1000, 1000}};
  EXPECT_TRUE(HatchPolygon(square, 0, 0, clip).empty());
  EXPECT_TRUE(HatchPolygon(square, -5, 0, clip).empty());
  // The square's diagonal extent is 200 pixels: 21 lines at 10, of which
  // the two through its corners have no length; none at 0.04 (5001 lines
  // would be needed).
  EXPECT_EQ(HatchPolygon(square, 10, 0, clip).size(), 19u);
  EXPECT_TRUE(HatchPolygon(square, 0.04F, 0, clip).empty());
  EXPECT_TRUE(HatchPolygon(square, 10, 0, CanvasRect{{500, 500}, {600, 600}}).empty());
  for (const CanvasSegment& segment : HatchPolygon(square, 10, 3, clip)) {
    EXPECT_NEAR(segment.a.x + segment.a.y, segment.b.x + segment.b.y, 1e-3);
    EXPECT_LT(segment.a.x, segment.b.x);
  }
  // A line that only touches the clip's corner gives no segment.
  EXPECT_TRUE(HatchPolygon(square, 10, 0, CanvasRect{{100, 100}, {200, 200}}).empty());
}

TEST(RoundCaps, JoinedStrokesShareTheirCaps) {
  const std::uint32_t colour = 0xFF00FF00;
  const std::vector<CanvasStroke> chain{{{0, 0}, {10, 0}, 4, colour}, {{10, 0}, {10, 10}, 4, colour},
                                        {{10, 10}, {20, 10}, 4, colour}};
  const std::vector<CanvasCap> caps = RoundCaps(chain);
  ASSERT_EQ(caps.size(), 4u);
  EXPECT_EQ(caps[0], (CanvasCap{0, {0, 0}, 2, colour}));
  EXPECT_EQ(caps[3], (CanvasCap{2, {20, 10}, 2, colour}));
  // Another width starts a new chain; a stroke without length is one dot.
  const std::vector<CanvasStroke> broken{{{0, 0}, {10, 0}, 4, colour}, {{10, 0}, {10, 10}, 6, colour}};
  EXPECT_EQ(RoundCaps(broken).size(), 4u);
  EXPECT_EQ(RoundCaps(std::vector<CanvasStroke>{{{5, 5}, {5, 5}, 2, colour}}).size(), 1u);
}

TEST(ConvexHull, KeepsOnlyTheCorners) {
  const std::vector<ImVec2> points{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}, {5, 0}, {10, 5}, {5, 10}, {0, 5}, {0, 0}};
  const std::vector<ImVec2> hull = ConvexHull(points);
  ASSERT_EQ(hull.size(), 4u);
  const std::vector<std::pair<float, float>> corners{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hull[i].x, corners[i].first) << i;
    EXPECT_EQ(hull[i].y, corners[i].second) << i;
  }
  EXPECT_EQ(ConvexHull({{3, 1}, {1, 2}}).front().x, 1);
}

}  // namespace
}  // namespace router::gui
