#include "gui/canvas_shapes.h"

#include <algorithm>
#include <cmath>

#include "core/int128.h"

namespace router::gui {

namespace {

constexpr std::int64_t kMostHatchLines = 4096;

// (b - a) x (c - a), exact: differences in 64 bits, products in 128.
Int128 Cross(const Point& a, const Point& b, const Point& c) {
  const Int128 bx = b.x - a.x;
  const Int128 by = b.y - a.y;
  const Int128 cx = c.x - a.x;
  const Int128 cy = c.y - a.y;
  return bx * cy - by * cx;
}

float Cross(const ImVec2& a, const ImVec2& b, const ImVec2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Whether `p` lies inside the positively turning triangle or on its border
// without being one of its corners.
bool BlocksEar(const Point& p, const Point& prev, const Point& cur, const Point& next) {
  if (p == prev || p == cur || p == next) return false;
  return Cross(prev, cur, p) >= 0 && Cross(cur, next, p) >= 0 && Cross(next, prev, p) >= 0;
}

// The polygon's indices with runs of equal points and a repeated closing
// point left out.
std::vector<std::uint32_t> DistinctCorners(std::span<const Point> polygon) {
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    if (!kept.empty() && polygon[kept.back()] == polygon[i]) continue;
    kept.push_back(static_cast<std::uint32_t>(i));
  }
  if (kept.size() <= 1) return {};
  while (kept.size() > 1 && polygon[kept.back()] == polygon[kept.front()]) kept.pop_back();
  if (kept.size() <= 1) return {};
  return kept;
}

}  // namespace

std::vector<Triangle> TriangulatePolygon(std::span<const Point> polygon) {
  std::vector<std::uint32_t> ring = DistinctCorners(polygon);
  if (ring.size() < 3) return {};
  Int128 area = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point& a = polygon[ring[i]];
    const Point& b = polygon[ring[(i + 1) % ring.size()]];
    area += static_cast<Int128>(a.x) * b.y - static_cast<Int128>(b.x) * a.y;
  }
  if (area < 0) std::reverse(ring.begin(), ring.end());

  std::vector<Triangle> triangles;
  triangles.reserve(ring.size() - 2);
  std::size_t cursor = 0;
  std::size_t failures = 0;
  const auto remove_at_cursor = [&] {
    ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(cursor));
    failures = 0;
    cursor %= ring.size();
  };
  while (ring.size() > 3) {
    const std::size_t m = ring.size();
    const std::uint32_t prev = ring[(cursor + m - 1) % m];
    const std::uint32_t cur = ring[cursor];
    const std::uint32_t next = ring[(cursor + 1) % m];
    const Int128 turn = Cross(polygon[prev], polygon[cur], polygon[next]);
    if (turn == 0) {
      remove_at_cursor();
      continue;
    }
    if (turn < 0) {
      if (failures <= m) {
        ++failures;
        cursor = (cursor + 1) % m;
      } else {
        remove_at_cursor();
      }
      continue;
    }
    const bool blocked = std::any_of(ring.begin(), ring.end(), [&](std::uint32_t index) {
      return BlocksEar(polygon[index], polygon[prev], polygon[cur], polygon[next]);
    });
    // After more failures than corners no ear is free of points: take it
    // anyway, so the loop always ends.
    if (blocked && failures <= m) {
      ++failures;
      cursor = (cursor + 1) % m;
      continue;
    }
    triangles.push_back(Triangle{prev, cur, next});
    remove_at_cursor();
  }
  if (Cross(polygon[ring[0]], polygon[ring[1]], polygon[ring[2]]) > 0) {
    triangles.push_back(Triangle{ring[0], ring[1], ring[2]});
  }
  return triangles;
}

std::vector<CanvasSegment> HatchPolygon(std::span<const CanvasPoint> polygon, float spacing, float offset,
                                        CanvasRect clip) {
  if (polygon.size() < 3 || !(spacing > 0.0F)) return {};
  double smallest = polygon[0].x + static_cast<double>(polygon[0].y);
  double largest = smallest;
  for (const CanvasPoint& point : polygon) {
    const double sum = static_cast<double>(point.x) + point.y;
    smallest = std::min(smallest, sum);
    largest = std::max(largest, sum);
  }
  const double lo = std::max(smallest, static_cast<double>(clip.min.x) + clip.min.y);
  const double hi = std::min(largest, static_cast<double>(clip.max.x) + clip.max.y);
  if (hi < lo) return {};
  const double step = spacing;
  const double shift = offset;
  const double first = std::ceil((lo - shift) / step);
  const double last = std::floor((hi - shift) / step);
  if (last < first || last - first + 1 > static_cast<double>(kMostHatchLines)) return {};

  struct Crossing {
    double x;
    int direction;
  };
  std::vector<Crossing> crossings;
  std::vector<CanvasSegment> segments;
  const std::size_t n = polygon.size();
  for (double k = first; k <= last; k += 1) {
    const double w = step * k + shift;
    crossings.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const CanvasPoint& p = polygon[i];
      const CanvasPoint& q = polygon[(i + 1) % n];
      const double e0 = static_cast<double>(p.x) + p.y - w;
      const double e1 = static_cast<double>(q.x) + q.y - w;
      if ((e0 < 0) == (e1 < 0)) continue;
      const double x = p.x + (static_cast<double>(q.x) - p.x) * e0 / (e0 - e1);
      crossings.push_back(Crossing{x, e0 < 0 ? 1 : -1});
    }
    std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) {
      return a.x != b.x ? a.x < b.x : a.direction < b.direction;
    });
    int winding = 0;
    double opened = 0;
    for (const Crossing& crossing : crossings) {
      const int before = winding;
      winding += crossing.direction;
      if (before == 0 && winding != 0) {
        opened = crossing.x;
      } else if (before != 0 && winding == 0) {
        const double x0 = std::max({opened, w - clip.max.y, static_cast<double>(clip.min.x)});
        const double x1 = std::min({crossing.x, w - clip.min.y, static_cast<double>(clip.max.x)});
        if (x1 > x0) {
          segments.push_back(CanvasSegment{CanvasPoint{static_cast<float>(x0), static_cast<float>(w - x0)},
                                           CanvasPoint{static_cast<float>(x1), static_cast<float>(w - x1)}});
        }
      }
    }
  }
  return segments;
}

std::vector<CanvasCap> RoundCaps(std::span<const CanvasStroke> strokes) {
  std::vector<CanvasCap> caps;
  caps.reserve(strokes.size() * 2);
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const CanvasStroke& stroke = strokes[i];
    const bool continues = i > 0 && strokes[i - 1].b == stroke.a && strokes[i - 1].width == stroke.width &&
                           strokes[i - 1].colour == stroke.colour;
    const float radius = stroke.width * 0.5F;
    if (!continues && !(stroke.a == stroke.b)) caps.push_back(CanvasCap{i, stroke.a, radius, stroke.colour});
    caps.push_back(CanvasCap{i, stroke.b, radius, stroke.colour});
  }
  return caps;
}

std::vector<ImVec2> ConvexHull(std::vector<ImVec2> points) {
  std::sort(points.begin(), points.end(), [](const ImVec2& a, const ImVec2& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }),
               points.end());
  if (points.size() <= 2) return points;
  std::vector<ImVec2> hull;
  hull.reserve(points.size() + 1);
  for (const ImVec2& point : points) {
    while (hull.size() >= 2 && Cross(hull[hull.size() - 2], hull.back(), point) <= 0) hull.pop_back();
    hull.push_back(point);
  }
  const std::size_t lower = hull.size();
  for (std::size_t i = points.size() - 1; i-- > 0;) {
    while (hull.size() > lower && Cross(hull[hull.size() - 2], hull.back(), points[i]) <= 0) hull.pop_back();
    hull.push_back(points[i]);
  }
  hull.pop_back();
  return hull;
}

}  // namespace router::gui
