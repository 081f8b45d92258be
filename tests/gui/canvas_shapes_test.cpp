#include "gui/canvas_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// Twice the polygon's signed area, summed in `Number` (exactly for board
// points in 128 bits), positive when it turns from the x axis towards y.
template <typename Number, typename Corner>
Number TwiceArea(const std::vector<Corner>& points) {
  Number sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Corner& a = points[i];
    const Corner& b = points[(i + 1) % points.size()];
    sum += static_cast<Number>(a.x) * b.y - static_cast<Number>(b.x) * a.y;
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
  EXPECT_TRUE(covered == TwiceArea<Int128>(star));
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

// The distance from `p` to the segment from `a` to `b`.
float FromSegment(ImVec2 p, ImVec2 a, ImVec2 b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float length2 = dx * dx + dy * dy;
  const float t = length2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0F, 1.0F) : 0.0F;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// A stadium is every point at one distance from its middle line: an oval
// pad 8 by 3 (line 5 long, radius 1.5), laid flat, turned upright, turned
// and mirrored, and a square taken past the largest rounding (a circle).
TEST(RoundedQuad, RoundsEachCornerByAFractionOfTheShorterSide) {
  struct Case {
    std::array<ImVec2, 4> corners;
    float fraction;
    ImVec2 line_a;
    ImVec2 line_b;
    float radius;
  };
  const Case cases[] = {
      {{ImVec2(6, 8.5F), ImVec2(14, 8.5F), ImVec2(14, 11.5F), ImVec2(6, 11.5F)}, 0.5F, ImVec2(7.5F, 10), ImVec2(12.5F, 10), 1.5F},
      {{ImVec2(11.5F, 6), ImVec2(11.5F, 14), ImVec2(8.5F, 14), ImVec2(8.5F, 6)}, 0.5F, ImVec2(10, 7.5F), ImVec2(10, 12.5F), 1.5F},
      {{ImVec2(6, 11.5F), ImVec2(14, 11.5F), ImVec2(14, 8.5F), ImVec2(6, 8.5F)}, 0.5F, ImVec2(7.5F, 10), ImVec2(12.5F, 10), 1.5F},
      {{ImVec2(0, 0), ImVec2(4, 0), ImVec2(4, 4), ImVec2(0, 4)}, 0.9F, ImVec2(2, 2), ImVec2(2, 2), 2.0F},
  };
  for (const Case& c : cases) {
    const std::vector<ImVec2> outline = RoundedQuad(c.corners, c.fraction, 6);
    ASSERT_EQ(outline.size(), 28u);
    EXPECT_GT(TwiceArea<double>(outline), 0);
    for (const ImVec2& point : outline) {
      EXPECT_NEAR(FromSegment(point, c.line_a, c.line_b), c.radius, 1e-4) << point.x << ", " << point.y;
    }
  }
  // A rounded rectangle's corner keeps a straight stretch of each side;
  // no rounding gives the corners as they are, turning positively.
  const std::array<ImVec2, 4> box{ImVec2(0, 0), ImVec2(0, 2), ImVec2(8, 2), ImVec2(8, 0)};
  const std::vector<ImVec2> rounded = RoundedQuad(box, 0.25F, 6);
  EXPECT_GT(TwiceArea<double>(rounded), 0);
  for (const ImVec2& point : rounded) {
    const float x = std::min(point.x, 8 - point.x);
    const float y = std::min(point.y, 2 - point.y);
    EXPECT_GE(x, -1e-4F);
    EXPECT_GE(y, -1e-4F);
    if (x < 0.5F && y < 0.5F) {
      EXPECT_NEAR(std::hypot(0.5F - x, 0.5F - y), 0.5F, 1e-4) << point.x << ", " << point.y;
    }
  }
  const std::vector<ImVec2> square = RoundedQuad(box, 0.0F, 6);
  ASSERT_EQ(square.size(), 4u);
  EXPECT_GT(TwiceArea<double>(square), 0);
  EXPECT_EQ(square[0].x, 8);
  EXPECT_EQ(square[0].y, 0);
}

}  // namespace
}  // namespace router::gui
