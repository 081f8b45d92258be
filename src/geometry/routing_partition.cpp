#include "geometry/routing_partition.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "geometry/partition_constraints.h"

namespace router::geometry {
namespace {

// Every caller of the outline flattens arcs with this chord error.
constexpr std::int64_t kChordErrorNm = 10000;
constexpr std::uint64_t kMaxVertices = 4294967295u;  // the mesh packs two indices in 64 bits

struct Boundary {
  std::vector<Point> points;  // in drawing order
  bool closed = false;        // the last point also joins the first
};

struct Segment {
  Point start;
  Point end;
  std::size_t boundary = 0;
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
};

struct Overlaps {
  std::vector<Point> points;  // exact crossing points, in the order found
  std::uint64_t off_grid = 0; // crossings that fall between integer points
};

std::vector<Boundary> GatherBoundaries(const Board& board, std::vector<std::string>& errors) {
  std::vector<Boundary> boundaries;
  const auto add_polygon = [&](std::vector<Point> points) {
    if (points.size() > 2) boundaries.push_back({std::move(points), true});
  };
  const BoardOutline outline = BuildBoardOutline(board, kChordErrorNm);
  if (outline.Valid()) {
    add_polygon(outline.points);
  } else {
    errors.push_back("PARTITION_OUTLINE_UNUSABLE");
    // The drawings still say where the board's edge runs; each stands in as
    // drawn, so a rectangle drawing gives only the side between its corners.
    for (const Graphic& graphic : board.graphics) {
      if (graphic.layer != "Edge.Cuts") continue;
      const bool polygon = graphic.kind == GraphicKind::poly;
      if (graphic.points.size() < (polygon ? 3u : 2u)) continue;
      boundaries.push_back({graphic.points, polygon});
    }
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
      add_polygon(std::vector<Point>(corners.begin(), corners.end()));
    }
  }
  // A hole's edge bounds the keepout as much as its outline does.
  for (const Keepout& keepout : board.keepouts) {
    if (!keepout.no_tracks) continue;
    add_polygon(keepout.outline);
    for (const std::vector<Point>& hole : keepout.holes) add_polygon(hole);
  }
  return boundaries;
}

std::vector<Segment> ListSegments(const std::vector<Boundary>& boundaries) {
  std::vector<Segment> segments;
  for (std::size_t b = 0; b < boundaries.size(); ++b) {
    const std::vector<Point>& points = boundaries[b].points;
    const std::size_t n = points.size();
    if (n < 2) continue;
    const std::size_t count = boundaries[b].closed ? n : n - 1;
    for (std::size_t i = 0; i < count; ++i) {
      const Point start = points[i];
      const Point end = points[(i + 1) % n];
      segments.push_back({start, end, b, std::min(start.x, end.x), std::min(start.y, end.y),
                          std::max(start.x, end.x), std::max(start.y, end.y)});
    }
  }
  return segments;
}

bool InPredicateRange(Point p) {
  return p.x >= -kMaxPredicateCoordinate && p.x <= kMaxPredicateCoordinate && p.y >= -kMaxPredicateCoordinate &&
         p.y <= kMaxPredicateCoordinate;
}

bool BoxesTouch(const Segment& q, const Segment& r) {
  return q.min_x <= r.max_x && r.min_x <= q.max_x && q.min_y <= r.max_y && r.min_y <= q.max_y;
}

// The crossing of two properly crossing segments, or nothing when it is not
// an integer point. Coordinates within 2^31 keep every product below 2^98.
std::optional<Point> CrossingPoint(const Segment& q, const Segment& r) {
  const Int128 dx = Int128{q.end.x} - q.start.x;
  const Int128 dy = Int128{q.end.y} - q.start.y;
  const Int128 ex = Int128{r.end.x} - r.start.x;
  const Int128 ey = Int128{r.end.y} - r.start.y;
  const Int128 denominator = dx * ey - dy * ex;
  const Int128 t = (Int128{r.start.x} - q.start.x) * ey - (Int128{r.start.y} - q.start.y) * ex;
  const Int128 x_numerator = dx * t;
  if (x_numerator % denominator != 0) return std::nullopt;
  const Int128 y_numerator = dy * t;
  if (y_numerator % denominator != 0) return std::nullopt;
  return Point{static_cast<std::int64_t>(q.start.x + x_numerator / denominator),
               static_cast<std::int64_t>(q.start.y + y_numerator / denominator)};
}

// Crossings of sides of different boundaries, for every pair in list order;
// sides of one boundary are never compared with each other.
Overlaps GatherOverlapPoints(const std::vector<Boundary>& boundaries) {
  Overlaps overlaps;
  for (const Boundary& boundary : boundaries) {
    // A point beyond the predicates' range makes the triangulation refuse
    // the whole list, so its crossings are never needed; and the crossing
    // arithmetic below is only exact within that range.
    if (!std::all_of(boundary.points.begin(), boundary.points.end(), InPredicateRange)) return overlaps;
  }
  const std::vector<Segment> segments = ListSegments(boundaries);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& q = segments[i];
    for (std::size_t j = i + 1; j < segments.size(); ++j) {
      const Segment& r = segments[j];
      if (q.boundary == r.boundary || !BoxesTouch(q, r)) continue;
      if (!ProperlyCrosses(q.start, q.end, r.start, r.end)) continue;
      if (const std::optional<Point> point = CrossingPoint(q, r)) {
        overlaps.points.push_back(*point);
      } else {
        ++overlaps.off_grid;
      }
    }
  }
  return overlaps;
}

std::optional<std::uint64_t> VertexIndex(const std::vector<Point>& vertices, Point p) {
  const auto found = std::lower_bound(vertices.begin(), vertices.end(), p, PointLess{});
  if (found == vertices.end() || !(*found == p)) return std::nullopt;
  return static_cast<std::uint64_t>(found - vertices.begin());
}

bool StrictlyBetween(std::int64_t value, std::int64_t a, std::int64_t b) {
  return std::min(a, b) < value && value < std::max(a, b);
}

// Adds the side from vertex i to vertex j, split at every vertex that lies
// strictly inside it, so that no constraint edge passes over a vertex.
void InsertConstrainedEdge(EdgeSet& constraints, const std::vector<Point>& vertices, std::uint64_t i,
                           std::uint64_t j) {
  const Point a = vertices[i];
  const Point b = vertices[j];
  struct Inner {
    Int128 t;
    std::uint64_t index;
  };
  std::vector<Inner> inner;
  // The vertices are sorted by x, so those within the side's x range are
  // one run; vertices outside it are never collected.
  const auto first = std::lower_bound(vertices.begin(), vertices.end(), Point{std::min(a.x, b.x), std::numeric_limits<std::int64_t>::min()},
                                      PointLess{});
  for (auto it = first; it != vertices.end() && it->x <= std::max(a.x, b.x); ++it) {
    const Point p = *it;
    if (p.y < std::min(a.y, b.y) || p.y > std::max(a.y, b.y)) continue;
    if (Orientation(a, b, p) != 0) continue;
    bool between = false;
    if (a.x == b.x) {
      between = StrictlyBetween(p.y, a.y, b.y);
    } else if (a.y == b.y) {
      between = StrictlyBetween(p.x, a.x, b.x);
    } else {
      between = StrictlyBetween(p.x, a.x, b.x) && StrictlyBetween(p.y, a.y, b.y);
    }
    if (!between) continue;
    const Int128 t = (Int128{p.x} - a.x) * (Int128{b.x} - a.x) + (Int128{p.y} - a.y) * (Int128{b.y} - a.y);
    inner.push_back({t, static_cast<std::uint64_t>(it - vertices.begin())});
  }
  const auto insert = [&](std::uint64_t u, std::uint64_t v) { constraints.insert({std::min(u, v), std::max(u, v)}); };
  if (inner.empty()) {
    insert(i, j);
    return;
  }
  // The index ends every key, so the order is total.
  std::sort(inner.begin(), inner.end(),
            [](const Inner& p, const Inner& q) { return p.t < q.t || (p.t == q.t && p.index < q.index); });
  insert(i, inner.front().index);
  for (std::size_t k = 1; k < inner.size(); ++k) insert(inner[k - 1].index, inner[k].index);
  insert(inner.back().index, j);
}

EdgeSet ConstraintEdges(const std::vector<Boundary>& boundaries, const std::vector<Point>& vertices) {
  EdgeSet constraints;
  for (const Segment& segment : ListSegments(boundaries)) {
    const std::optional<std::uint64_t> i = VertexIndex(vertices, segment.start);
    const std::optional<std::uint64_t> j = VertexIndex(vertices, segment.end);
    if (i && j && *i != *j) InsertConstrainedEdge(constraints, vertices, *i, *j);
  }
  return constraints;
}

bool TriangleLess(const Triangle& s, const Triangle& t) {
  if (s.a != t.a) return s.a < t.a;
  if (s.b != t.b) return s.b < t.b;
  return s.c < t.c;
}

}  // namespace

bool RoutingPartition::Valid() const { return errors.empty() && !triangles.empty() && unrecovered_edges.empty(); }

RoutingPartition BuildRoutingPartition(const Board& board) {
  RoutingPartition partition;
  const std::vector<Boundary> boundaries = GatherBoundaries(board, partition.errors);
  if (boundaries.empty()) {
    partition.errors.push_back("PARTITION_NO_FIXED_ELEMENTS");
    return partition;
  }
  const Overlaps overlaps = GatherOverlapPoints(boundaries);

  std::vector<Point> points;
  for (const Boundary& boundary : boundaries) points.insert(points.end(), boundary.points.begin(), boundary.points.end());
  points.insert(points.end(), overlaps.points.begin(), overlaps.points.end());
  TriangulationResult triangulation = Triangulate(std::move(points));
  const bool triangulated = triangulation.Valid();
  partition.vertices = std::move(triangulation.points);
  partition.triangles = std::move(triangulation.triangles);
  partition.errors.insert(partition.errors.end(), triangulation.errors.begin(), triangulation.errors.end());
  if (!triangulated) return partition;
  if (partition.vertices.size() > kMaxVertices) {
    partition.errors.push_back("PARTITION_TOO_MANY_VERTICES");
    return partition;
  }

  const EdgeSet constraints = ConstraintEdges(boundaries, partition.vertices);
  partition.constrained_edges.assign(constraints.begin(), constraints.end());

  Mesh mesh;
  mesh.triangles = partition.triangles;
  for (std::uint64_t t = 0; t < mesh.triangles.size(); ++t) mesh.Attach(t);
  const UInt128 area_before = TotalDoubledArea(mesh.triangles, partition.vertices);

  for (const PartitionEdge& edge : partition.constrained_edges) {
    if (mesh.HasEdge(edge.a, edge.b)) continue;
    if (!RecoverEdge(mesh, partition.vertices, edge, constraints)) partition.unrecovered_edges.push_back(edge);
  }
  RestoreDelaunay(mesh, partition.vertices, constraints);

  // Flips never change the covered area; a change means a flip went wrong.
  if (TotalDoubledArea(mesh.triangles, partition.vertices) != area_before) {
    partition.errors.push_back("PARTITION_AREA_MISMATCH");
  }
  partition.triangles.clear();
  for (const Triangle& t : mesh.triangles) {
    std::array<std::uint64_t, 3> sorted{t.a, t.b, t.c};
    std::sort(sorted.begin(), sorted.end());
    partition.triangles.push_back({sorted[0], sorted[1], sorted[2]});
  }
  // Equal triangles are equal values, so an unstable sort is deterministic.
  std::sort(partition.triangles.begin(), partition.triangles.end(), TriangleLess);
  if (overlaps.off_grid > 0) partition.errors.push_back("PARTITION_OVERLAP_NOT_ON_GRID");
  if (!partition.unrecovered_edges.empty()) partition.errors.push_back("PARTITION_CONSTRAINTS_UNRECOVERED");
  return partition;
}

}  // namespace router::geometry
