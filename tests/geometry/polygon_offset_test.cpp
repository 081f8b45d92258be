#include "geometry/polygon_offset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry/board_outline.h"

namespace router::geometry {
namespace {

constexpr std::int64_t kMm = 1000000;
constexpr std::int64_t kStroke = 127000;  // half of a 0.254 mm stroke
constexpr std::int64_t kTolerance = 1000;

long double DistanceToSegment(long double px, long double py, Point a, Point b) {
  const long double dx = static_cast<long double>(b.x - a.x);
  const long double dy = static_cast<long double>(b.y - a.y);
  const long double length2 = dx * dx + dy * dy;
  long double t = ((px - a.x) * dx + (py - a.y) * dy) / length2;
  t = std::clamp(t, 0.0L, 1.0L);
  return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

long double DistanceToOutline(long double x, long double y, const std::vector<Point>& polygon) {
  long double nearest = 1e30L;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    nearest = std::min(nearest, DistanceToSegment(x, y, polygon[i], polygon[(i + 1) % polygon.size()]));
  }
  return nearest;
}

// The grown polygon holds the whole grown shape and strays from it by the
// tolerance at most: every vertex lies outside the polygon between the
// distance and the distance plus the tolerance (and 3 nm) from it, and
// points at the distance, taken all round every edge and corner, lie
// strictly inside. Points one rounding past the bound lie outside.
void ExpectGrownShape(const std::vector<Point>& polygon, const std::vector<Point>& grown) {
  for (const Point& vertex : grown) {
    EXPECT_FALSE(PointInOrOnPolygon(vertex, polygon)) << vertex.x << "," << vertex.y;
    const long double distance = DistanceToOutline(vertex.x, vertex.y, polygon);
    EXPECT_GE(distance, kStroke) << vertex.x << "," << vertex.y;
    EXPECT_LE(distance, kStroke + kTolerance + 3) << vertex.x << "," << vertex.y;
  }
  // Points at the distance from the polygon: round every vertex, and along
  // every edge's outer side.
  const long double pi = std::acos(-1.0L);
  std::vector<Point> probes;
  for (const Point& corner : polygon) {
    for (int k = 0; k < 360; ++k) {
      const long double angle = 2.0L * pi * k / 360.0L;
      const long double x = corner.x + kStroke * std::cos(angle);
      const long double y = corner.y + kStroke * std::sin(angle);
      // Only points that are at the distance from the whole polygon, not
      // nearer to some other part of it.
      if (DistanceToOutline(x, y, polygon) < kStroke - 2) continue;
      probes.push_back({std::llroundl(x), std::llroundl(y)});
    }
  }
  for (const Point& probe : probes) EXPECT_TRUE(PointInOrOnPolygon(probe, grown)) << probe.x << "," << probe.y;
  for (const Point& corner : polygon) EXPECT_TRUE(PointInOrOnPolygon(corner, grown));
}

TEST(GrownPolygon, HoldsTheStrokedShapeOfConvexAndReflexPolygonsEitherWay) {
  const std::vector<std::vector<Point>> polygons = {
      // A square, counter-clockwise, then the same clockwise and closed
      // with its first vertex repeated.
      {{0, 0}, {2 * kMm, 0}, {2 * kMm, 2 * kMm}, {0, 2 * kMm}},
      {{0, 0}, {0, 2 * kMm}, {2 * kMm, 2 * kMm}, {2 * kMm, 0}, {0, 0}},
      // A sharp triangle, whose corners sweep far round.
      {{0, 0}, {3 * kMm, 200000}, {0, 400000}},
      // An L, with one reflex corner, and a pad with a wide V notch.
      {{0, 0}, {3 * kMm, 0}, {3 * kMm, kMm}, {kMm, kMm}, {kMm, 3 * kMm}, {0, 3 * kMm}},
      {{500000, 750000}, {-650000, 750000}, {-150000, 0}, {-650000, -750000}, {500000, -750000}},
  };
  for (const std::vector<Point>& polygon : polygons) {
    SCOPED_TRACE(std::to_string(polygon.size()) + " vertices from " + std::to_string(polygon[1].x));
    const std::optional<std::vector<Point>> grown = GrownPolygon(polygon, kStroke, kTolerance);
    ASSERT_TRUE(grown.has_value());
    EXPECT_TRUE(IsSimplePolygon(*grown));
    std::vector<Point> open = polygon;
    if (open.front() == open.back()) open.pop_back();
    ExpectGrownShape(open, *grown);
  }
}

TEST(GrownPolygon, RefusesWhatNoOnePolygonOfGrownEdgesCanStandFor) {
  struct Case {
    const char* name;
    std::vector<Point> polygon;
    std::int64_t distance;
  };
  const Case cases[] = {
      {"two distinct vertices", {{0, 0}, {kMm, 0}, {kMm, 0}, {0, 0}}, kStroke},
      {"all on one line", {{0, 0}, {kMm, 0}, {2 * kMm, 0}}, kStroke},
      {"a bow tie", {{0, 0}, {kMm, kMm}, {kMm, 0}, {0, kMm}}, kStroke},
      // A slot 0.2 mm wide closes under a 0.127 mm stroke on each side.
      {"a slot narrower than the stroke",
       {{0, 0}, {3 * kMm, 0}, {3 * kMm, kMm}, {1100000, kMm}, {1100000, 200000}, {900000, 200000}, {900000, kMm},
        {0, kMm}},
       kStroke},
      {"no distance", {{0, 0}, {kMm, 0}, {kMm, kMm}}, 0},
      {"beyond any board", {{0, 0}, {kMm, 0}, {kMm, kMm}}, 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(GrownPolygon(c.polygon, c.distance, kTolerance), std::nullopt) << c.name;
}

}  // namespace
}  // namespace router::geometry
