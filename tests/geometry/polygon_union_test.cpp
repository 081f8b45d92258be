#include "geometry/polygon_union.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geometry/board_outline.h"

namespace router::geometry {
namespace {

using Polygon = std::vector<Point>;

Polygon Box(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The polygon started at its least vertex (by x, then y), so that two
// outlines that differ only in where they start compare equal.
Polygon FromLeast(Polygon polygon) {
  const auto least = std::min_element(polygon.begin(), polygon.end(), [](Point a, Point b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  std::rotate(polygon.begin(), least, polygon.end());
  return polygon;
}

std::string Text(const std::optional<Polygon>& polygon) {
  if (!polygon) return "none";
  std::string text;
  for (const Point& point : *polygon) text += "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")";
  return text;
}

TEST(PolygonUnion, ExactCasesAndRefusals) {
  const Polygon square = Box(0, 0, 10, 10);
  struct Case {
    const char* name;
    std::vector<Polygon> inputs;
    std::optional<Polygon> expected;
  };
  const std::vector<Case> cases = {
      {"one square, clockwise in", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, square},
      {"overlapping squares", {square, Box(5, 5, 15, 15)},
       Polygon{{0, 0}, {10, 0}, {10, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 10}, {0, 10}}},
      {"side by side", {square, Box(10, 0, 20, 10)}, Box(0, 0, 20, 10)},
      {"sharing part of a side", {square, Box(10, 2, 20, 8)},
       Polygon{{0, 0}, {10, 0}, {10, 2}, {20, 2}, {20, 8}, {10, 8}, {10, 10}, {0, 10}}},
      {"nested", {square, Box(2, 2, 8, 8)}, square},
      {"nested on a side", {Box(0, 2, 5, 8), square}, square},
      {"identical", {square, square}, square},
      {"a corner on a side", {square, {{10, 5}, {20, 0}, {20, 10}}}, std::nullopt},
      {"corners meeting", {square, Box(10, 10, 20, 20)}, std::nullopt},
      {"apart", {square, Box(11, 0, 20, 10)}, std::nullopt},
      {"a frame round a hole", {Box(0, 0, 10, 2), Box(8, 0, 10, 10), Box(0, 8, 10, 10), Box(0, 0, 2, 10)},
       std::nullopt},
      {"a bow tie", {square, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, std::nullopt},
      {"two points", {square, {{0, 0}, {5, 5}}}, std::nullopt},
      {"on one line", {square, {{0, 0}, {5, 5}, {9, 9}}}, std::nullopt},
      {"beyond the coordinate range", {Box(0, 0, 10, 3000000000)}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Polygon> united = UnitedPolygon(c.inputs);
    if (united) united = FromLeast(*united);
    EXPECT_EQ(Text(united), Text(c.expected)) << c.name;
  }
}

long double DistanceToOutline(long double px, long double py, const Polygon& polygon) {
  long double nearest = 1e30L;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point a = polygon[i];
    const Point b = polygon[(i + 1) % polygon.size()];
    const long double dx = static_cast<long double>(b.x - a.x);
    const long double dy = static_cast<long double>(b.y - a.y);
    const long double t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / (dx * dx + dy * dy), 0.0L, 1.0L);
    nearest = std::min(nearest, std::hypot(px - (a.x + t * dx), py - (a.y + t * dy)));
  }
  return nearest;
}

// Holds every input and strays from their union by less than 3 nm: every
// point of a probe grid in the result is in some input or that near one.
void ExpectUnionOf(const Polygon& united, const std::vector<Polygon>& inputs, const std::string& name) {
  ASSERT_TRUE(IsSimplePolygon(united)) << name;
  for (const Polygon& input : inputs) EXPECT_TRUE(PolygonContainsPolygon(united, input, 0)) << name;
  Bounds box;
  for (const Point& point : united) box.Include(point);
  const std::int64_t step_x = std::max<std::int64_t>(1, (box.max_x - box.min_x) / 97);
  const std::int64_t step_y = std::max<std::int64_t>(1, (box.max_y - box.min_y) / 89);
  for (std::int64_t x = box.min_x; x <= box.max_x; x += step_x) {
    for (std::int64_t y = box.min_y; y <= box.max_y; y += step_y) {
      const Point probe{x, y};
      if (!PointInOrOnPolygon(probe, united)) continue;
      bool covered = false;
      long double nearest = 1e30L;
      for (const Polygon& input : inputs) {
        covered = covered || PointInOrOnPolygon(probe, input);
        nearest = std::min(nearest, DistanceToOutline(x, y, input));
      }
      EXPECT_TRUE(covered || nearest < 3.0L) << name << " at " << x << "," << y;
    }
  }
  for (const Point& vertex : united) {
    long double nearest = 1e30L;
    for (const Polygon& input : inputs) nearest = std::min(nearest, DistanceToOutline(vertex.x, vertex.y, input));
    EXPECT_LT(nearest, 3.0L) << name << " vertex " << vertex.x << "," << vertex.y;
  }
}

// The custom pad of a solder jumper: three teeth over a square anchor, the
// teeth meeting each other at their corners inside it and one corner on the
// anchor's side, crossing its edge at whole nanometres.
TEST(PolygonUnion, TeethOverAnAnchor) {
  const std::vector<Polygon> pad = {Box(-750000, -750000, 750000, 750000),
                                    {{250000, -550000}, {-249999, -550000}, {-1, -1050000}},
                                    {{-249999, -550000}, {-750000, -550000}, {-500000, -1049999}},
                                    {{750000, -550001}, {250000, -550000}, {500000, -1050000}}};
  const std::optional<Polygon> united = UnitedPolygon(pad);
  ASSERT_TRUE(united.has_value());
  ExpectUnionOf(*united, pad, "teeth");
  // The square's four corners, and per tooth its tip and the two points
  // where its sides cross the square's side.
  EXPECT_EQ(united->size(), 4U + 3U * 3U);
}

// Off-grid crossings: triangles round a square, each with a corner inside
// it, at random odd coordinates.
TEST(PolygonUnion, OffGridCrossingsOnlyGrowTheUnion) {
  std::mt19937 random(20261219);
  const auto coordinate = [&random](std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(high - low + 1));
  };
  int united_count = 0;
  constexpr int kTrials = 200;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<Polygon> inputs = {Box(-100003, -99991, 100007, 99989)};
    const int teeth = 1 + trial % 3;
    for (int k = 0; k < teeth; ++k) {
      inputs.push_back({{coordinate(-90000, 90000), coordinate(-90000, 90000)},
                        {coordinate(-300000, 300000), coordinate(-300000, 300000)},
                        {coordinate(-300000, 300000), coordinate(-300000, 300000)}});
    }
    const std::optional<Polygon> united = UnitedPolygon(inputs);
    if (!united) continue;
    ++united_count;
    ExpectUnionOf(*united, inputs, "trial " + std::to_string(trial));
  }
  // Refusals are for inputs that are no simple polygons or whose union has
  // holes; most random triangles over the square are neither.
  EXPECT_GT(united_count, kTrials / 2);
}

}  // namespace
}  // namespace router::geometry
