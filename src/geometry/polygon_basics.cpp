/*
 * Drops neighbouring repeats from a vertex list and finds its winding in 128-bit integers.
 */
#include "geometry/polygon_basics.h"

#include "core/int128.h"

namespace router::geometry {

std::vector<Point> WithoutRepeatedVertices(const std::vector<Point>& polygon) {
  std::vector<Point> points;
  for (const Point& point : polygon) {
    if (points.empty() || points.back() != point) points.push_back(point);
  }
  while (points.size() > 1 && points.front() == points.back()) points.pop_back();
  return points;
}

int AreaSign(const std::vector<Point>& polygon) {
  if (polygon.size() < 3) return 0;
  Int128 twice = 0;
  const Point origin = polygon.front();
  for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
    const Int128 ax = Int128{polygon[i].x} - origin.x;
    const Int128 ay = Int128{polygon[i].y} - origin.y;
    const Int128 bx = Int128{polygon[i + 1].x} - origin.x;
    const Int128 by = Int128{polygon[i + 1].y} - origin.y;
    // Adds the doubled signed area of one triangle in a fan around the first vertex: (0,0), (4,0),
    // (0,3) gives 4 * 3 - 0 * 0 = 12, hence +1.
    twice += ax * by - ay * bx;
  }
  return (twice > 0) - (twice < 0);
}

}  // namespace router::geometry
