#include "geometry/polygon_offset.h"

#include <algorithm>
#include <cmath>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "geometry/polygon_basics.h"
#include "geometry/triangulation.h"

namespace router::geometry {
namespace {

// The finest step of a round corner: a turn in 720 edges.
constexpr long double kFinestStep = 6.283185307179586476925L / 720.0L;
// Edges are laid this much past the distance, so rounding each vertex to
// whole nanometres (at most 0.71 nm off) never brings one within it.
constexpr long double kRoundingAllowanceNm = 2.0L;
// Normals this close to opposite turn straight back: their meeting point
// would lie beyond any board.
constexpr long double kLeastOpening = 1e-12L;
// Far more than any pad's outline needs; a polygon grown beyond it is
// refused rather than let the work grow without bound.
constexpr std::size_t kMostGrownVertices = std::size_t{1} << 16;

struct Vector {
  long double x = 0.0L;
  long double y = 0.0L;
};

Vector Between(Point from, Point to) {
  return {static_cast<long double>(Int128{to.x} - from.x), static_cast<long double>(Int128{to.y} - from.y)};
}

long double Dot(Vector a, Vector b) { return a.x * b.x + a.y * b.y; }
long double Cross(Vector a, Vector b) { return a.x * b.y - a.y * b.x; }

Vector Turned(Vector v, long double angle) {
  const long double c = std::cos(angle);
  const long double s = std::sin(angle);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}

Vector Offset(Point from, Vector direction, long double length) {
  return {static_cast<long double>(from.x) + direction.x * length,
          static_cast<long double>(from.y) + direction.y * length};
}

}  // namespace

std::optional<std::vector<Point>> GrownPolygon(const std::vector<Point>& polygon, std::int64_t distance_nm,
                                               std::int64_t tolerance_nm) {
  if (distance_nm < 1 || tolerance_nm < 1) return std::nullopt;
  const std::vector<Point> points = WithoutRepeatedVertices(polygon);
  const std::size_t n = points.size();
  if (n < 3 || !IsSimplePolygon(points)) return std::nullopt;
  const int winding = AreaSign(points);
  if (winding == 0) return std::nullopt;

  // Outward unit normals of the edges: the inside lies to the left of a
  // counter-clockwise edge.
  std::vector<Vector> normals(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vector edge = Between(points[i], points[(i + 1) % n]);
    const long double length = std::hypot(edge.x, edge.y);
    normals[i] = {winding * edge.y / length, -winding * edge.x / length};
  }

  const long double reach = static_cast<long double>(distance_nm) + kRoundingAllowanceNm;
  // A corner polyline whose vertices lie at reach / cos(step / 2) keeps its
  // edges tangent to the arc and strays at most the tolerance from it.
  const long double widest_step = 2.0L * std::acos(reach / (reach + static_cast<long double>(tolerance_nm)));
  const long double step_limit = std::max(widest_step, kFinestStep);

  // The grown outline, and for each edge where its grown copy starts and
  // ends in that list.
  std::vector<Vector> outline;
  std::vector<std::size_t> edge_start(n);
  std::vector<std::size_t> edge_end(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t before = (i + n - 1) % n;
    const Point corner = points[i];
    const Vector in = normals[before];
    const Vector out = normals[i];
    const int turn = Orientation(points[before], corner, points[(i + 1) % n]);
    edge_end[before] = outline.size();
    if (turn == 0) {
      // Straight on; turning straight back was refused as not simple, or
      // here when the two edges fold onto each other.
      if (Dot(Between(points[before], corner), Between(corner, points[(i + 1) % n])) <= 0) return std::nullopt;
      outline.push_back(Offset(corner, out, reach));
    } else if (turn == winding) {
      // A convex corner: the arc from one edge's normal to the next's.
      const long double sweep = std::atan2(std::fabs(Cross(in, out)), Dot(in, out));
      const auto edges = static_cast<std::size_t>(std::max(1.0L, std::ceil(sweep / step_limit)));
      const long double step = sweep / static_cast<long double>(edges);
      const long double direction = Cross(in, out) > 0 ? 1.0L : -1.0L;
      const long double corner_reach = reach / std::cos(step / 2.0L);
      outline.push_back(Offset(corner, in, reach));
      for (std::size_t k = 0; k < edges; ++k) {
        const long double angle = direction * step * (static_cast<long double>(k) + 0.5L);
        outline.push_back(Offset(corner, Turned(in, angle), corner_reach));
      }
      outline.push_back(Offset(corner, out, reach));
    } else {
      // A reflex corner: the two grown edges meet on its bisector.
      const long double opening = 1.0L + Dot(in, out);
      if (opening < kLeastOpening) return std::nullopt;
      const Vector bisector{(in.x + out.x) / opening, (in.y + out.y) / opening};
      outline.push_back(Offset(corner, bisector, reach));
    }
    edge_start[i] = outline.size() - 1;
    if (outline.size() > kMostGrownVertices) return std::nullopt;
  }

  // A grown edge that runs against its edge has vanished between its
  // corners: the shape there is no longer made of grown edges.
  for (std::size_t i = 0; i < n; ++i) {
    const Vector from = outline[edge_start[i]];
    const Vector to = outline[edge_end[i]];
    if (Dot({to.x - from.x, to.y - from.y}, Between(points[i], points[(i + 1) % n])) < 0) return std::nullopt;
  }

  std::vector<Point> grown;
  grown.reserve(outline.size());
  const long double limit = static_cast<long double>(kMaxPredicateCoordinate);
  for (const Vector& vertex : outline) {
    if (!(std::fabs(vertex.x) <= limit && std::fabs(vertex.y) <= limit)) return std::nullopt;
    const Point point{static_cast<std::int64_t>(std::llroundl(vertex.x)),
                      static_cast<std::int64_t>(std::llroundl(vertex.y))};
    if (grown.empty() || grown.back() != point) grown.push_back(point);
  }
  while (grown.size() > 1 && grown.front() == grown.back()) grown.pop_back();
  // Grown edges that cross or touch: an inlet closed, or corners met.
  if (!IsSimplePolygon(grown) || AreaSign(grown) != winding) return std::nullopt;
  return grown;
}

}  // namespace router::geometry
