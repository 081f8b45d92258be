#include "routing/topology/taut_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/saturating.h"
#include "geometry/triangulation.h"

namespace router::routing {
namespace {

// X strictly left of the ray from p through q (y up): (q - p) x (x - p) > 0.
bool StrictlyLeft(Point p, Point q, Point x) { return geometry::Orientation(p, q, x) > 0; }
bool StrictlyRight(Point p, Point q, Point x) { return geometry::Orientation(p, q, x) < 0; }

// u . v > 0, exact for any differences of 64-bit points.
bool DotPositive(Int128 ux, Int128 uy, Int128 vx, Int128 vy) {
  return geometry::CompareProducts(ux, vx, -uy, vy) > 0;
}

// X on the ray from p through q, beyond p (not behind it, not at it).
bool OnRay(Point p, Point q, Point x) {
  return geometry::Orientation(p, q, x) == 0 &&
         DotPositive(Int128{q.x} - p.x, Int128{q.y} - p.y, Int128{x.x} - p.x, Int128{x.y} - p.y);
}

// The path runs straight through b: a, b, c collinear with b strictly between.
bool Straight(Point a, Point b, Point c) {
  return a != b && b != c && geometry::Orientation(a, b, c) == 0 &&
         DotPositive(Int128{b.x} - a.x, Int128{b.y} - a.y, Int128{c.x} - b.x, Int128{c.y} - b.y);
}

// Interior points the path passes straight through are no corners: they
// would only give the corner step a vertex without an angle to move along.
std::vector<Point> WithoutStraightPoints(const std::vector<Point>& path) {
  if (path.size() < 3) return path;
  std::vector<Point> kept;
  kept.reserve(path.size());
  kept.push_back(path.front());
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    if (path[i] == kept.back() || Straight(kept.back(), path[i], path[i + 1])) continue;
    kept.push_back(path[i]);
  }
  kept.push_back(path.back());
  return kept;
}

Int128 SquaredLength(Point a, Point b) {
  const Int128 dx = Int128{b.x} - a.x;
  const Int128 dy = Int128{b.y} - a.y;
  return dx * dx + dy * dy;
}

// Moves the corner v of the path p, v, n off the corner it wraps, by
// clearance / sin(theta / 2) capped at four clearances, along the bisector of
// the two legs. The wrapped corner lies inside the angle the legs form (the
// path bends around it), so the move goes the other way: out of that angle,
// where the legs then pass the corner at least a clearance away.
Point MovedCorner(Point p, Point v, Point n, std::int64_t clearance) {
  constexpr Int128 kUnit = 1000000;
  constexpr Int128 kUnitSquaredTimesFour = 4 * kUnit * kUnit;
  const Int128 to_p = IntegerSqrt(SquaredLength(v, p));
  const Int128 to_n = IntegerSqrt(SquaredLength(v, n));
  if (to_p == 0 || to_n == 0) return v;
  const Int128 sx = (Int128{p.x} - v.x) * kUnit / to_p + (Int128{n.x} - v.x) * kUnit / to_n;
  const Int128 sy = (Int128{p.y} - v.y) * kUnit / to_p + (Int128{n.y} - v.y) * kUnit / to_n;
  const Int128 m = IntegerSqrt(sx * sx + sy * sy);
  if (m == 0 || m * m >= kUnitSquaredTimesFour) return v;
  const Int128 q = IntegerSqrt(kUnitSquaredTimesFour - m * m);
  if (q == 0) return v;
  const Int128 c = clearance;
  const Int128 jump = std::min(c * 2 * kUnit / q, 4 * c);
  return {ClampToInt64(Int128{v.x} - sx * jump / m), ClampToInt64(Int128{v.y} - sy * jump / m)};
}

}  // namespace

std::vector<Point> Funnel(Point start, const std::vector<Portal>& portals, Point end) {
  std::vector<Portal> list = portals;
  list.push_back({end, end});
  const std::size_t n = list.size();
  const std::size_t step_cap = 4 * n + 16;

  std::vector<Point> path{start};
  Point apex = start;
  Point left = apex;
  Point right = apex;
  std::size_t left_index = 0;
  std::size_t right_index = 0;
  std::size_t i = 0;
  // A portal end on a side's ray narrows that side (its index moves on, so a
  // restart skips every portal that only touched it); an end at the apex
  // leaves that side at the apex, where it has no direction and can reach
  // over nothing. Fans of portals around one vertex meet both cases.
  for (std::size_t steps = 0; i < n && steps < step_cap; ++steps) {
    const Point l = list[i].left;
    const Point r = list[i].right;

    if (r == apex) {
      right = apex;
      right_index = i;
    } else if (right == apex || StrictlyLeft(apex, right, r) || OnRay(apex, right, r)) {
      if (left == apex || StrictlyRight(apex, left, r)) {
        right = r;
        right_index = i;
      } else {
        path.push_back(left);
        apex = left;
        right = left = apex;
        right_index = left_index;
        i = left_index + 1;
        continue;
      }
    }

    if (l == apex) {
      left = apex;
      left_index = i;
    } else if (left == apex || StrictlyRight(apex, left, l) || OnRay(apex, left, l)) {
      if (right == apex || StrictlyLeft(apex, right, l)) {
        left = l;
        left_index = i;
      } else {
        path.push_back(right);
        apex = right;
        right = left = apex;
        left_index = right_index;
        i = right_index + 1;
        continue;
      }
    }
    ++i;
  }
  if (path.back() != end) path.push_back(end);
  return WithoutStraightPoints(path);
}

std::optional<Portal> CrossingPortal(const geometry::RoutingPartition& partition, const TopologicalSection& section,
                                     std::uint64_t k) {
  if (k >= section.edges.size() || k >= section.triangles.size()) return std::nullopt;
  const geometry::PartitionEdge& edge = section.edges[k];
  if (!TriangleNamesPoints(partition, section.triangles[k]) || edge.a >= partition.vertices.size() ||
      edge.b >= partition.vertices.size()) {
    return std::nullopt;
  }
  const geometry::Triangle& triangle = partition.triangles[section.triangles[k]];
  // The corner before the edge: the first stored corner that is neither end.
  std::uint64_t before = triangle.a;
  for (const std::uint64_t corner : {triangle.a, triangle.b, triangle.c}) {
    if (corner != edge.a && corner != edge.b) {
      before = corner;
      break;
    }
  }
  const Point d = partition.vertices[before];
  const Point e1 = partition.vertices[edge.a];
  const Point e2 = partition.vertices[edge.b];
  return geometry::Orientation(d, e1, e2) > 0 ? Portal{e2, e1} : Portal{e1, e2};
}

TautPath PullTaut(const geometry::RoutingPartition& partition, const TopologicalSection& section, Point start,
                  Point end, std::int64_t clearance_nm, std::uint64_t first, std::uint64_t last) {
  TautPath taut;
  taut.narrowest_width = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t stop = std::min<std::uint64_t>(last, section.edges.size());
  std::vector<Portal> portals;
  if (first < stop) {
    portals.reserve(stop - first);
    for (std::uint64_t k = first; k < stop; ++k) {
      std::optional<Portal> crossing = CrossingPortal(partition, section, k);
      if (!crossing) continue;
      Portal portal = *crossing;

      const Int128 squared = SquaredLength(portal.left, portal.right);
      const Int128 width = IntegerSqrt(squared);
      if (squared == 0) {
        if (taut.narrowest_width > 0) {
          taut.narrowest_width = 0;
          taut.narrowest_edge = k;
        }
        if (clearance_nm > 0) taut.too_narrow = true;
      } else {
        if (width < taut.narrowest_width) {
          taut.narrowest_width = static_cast<std::int64_t>(width);
          taut.narrowest_edge = k;
        }
        if (clearance_nm > 0) {
          if (width > 2 * Int128{clearance_nm}) {
            const Int128 dx = Int128{portal.right.x} - portal.left.x;
            const Int128 dy = Int128{portal.right.y} - portal.left.y;
            const auto mx = static_cast<std::int64_t>(clearance_nm * dx / width);
            const auto my = static_cast<std::int64_t>(clearance_nm * dy / width);
            portal.left = {portal.left.x + mx, portal.left.y + my};
            portal.right = {portal.right.x - mx, portal.right.y - my};
          } else {
            taut.too_narrow = true;
          }
        }
      }
      portals.push_back(portal);
    }
  }

  if (portals.empty()) taut.narrowest_width = 0;
  taut.points = Funnel(start, portals, end);
  if (clearance_nm > 0 && taut.points.size() >= 3) {
    const std::vector<Point> before = taut.points;
    for (std::size_t i = 1; i + 1 < before.size(); ++i) {
      taut.points[i] = MovedCorner(before[i - 1], before[i], before[i + 1], clearance_nm);
    }
  }
  return taut;
}

Int128 IntegerSqrt(Int128 value) {
  if (value <= 0) return 0;
  const auto v = static_cast<UInt128>(value);
  // Squared lengths on a board fit 64 bits, and a 64-bit integer converts to
  // and from a double in one instruction where a 128-bit one calls the
  // runtime: the guess is the same either way.
  auto r = value <= std::numeric_limits<std::int64_t>::max()
               ? static_cast<UInt128>(
                     static_cast<std::uint64_t>(std::sqrt(static_cast<double>(static_cast<std::int64_t>(value)))))
               : static_cast<UInt128>(std::sqrt(static_cast<double>(value)));
  // Past 2^100 the double's guess may be thousands off; one Newton step
  // (from above or below, it lands just above the root) brings it within one.
  if (r > 0 && value > (Int128{1} << 100)) r = (r + v / r) / 2;
  while (r > 0 && r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return static_cast<Int128>(r);
}

RegionBox BoxOf(const std::vector<Point>& points) {
  if (points.empty()) return {};
  RegionBox box{points[0].x, points[0].x, points[0].y, points[0].y};
  for (const Point p : points) {
    box.min_x = std::min(box.min_x, p.x);
    box.max_x = std::max(box.max_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_y = std::max(box.max_y, p.y);
  }
  return box;
}

}  // namespace router::routing
