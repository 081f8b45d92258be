/*
 * Sorts the triangles of a partition by what covers their centroids, and maps each triangle edge
 * to the triangles beside it. Centroids are kept at three times board scale so that they stay
 * whole numbers, so the outline and regions given to ClassifyTriangles must be tripled too.
 * Enterable then answers from that classification, while BuildDual and TracePartition need only
 * the partition.
 */
#include "routing/topology/triangle_classification.h"

#include "geometry/board_outline.h"
#include "routing/trace/trace_identifiers.h"

namespace router::routing {
namespace {

// Borders count as inside, so a point on the polygon's edge still reaches the exact test.
bool InBox(Point p, const RegionBox& box) {
  return p.x >= box.min_x && p.x <= box.max_x && p.y >= box.min_y && p.y <= box.max_y;
}

}  // namespace

// TripledCentroid indexes without checks, so bad indices have to be caught here before it runs.
bool TriangleNamesPoints(const geometry::RoutingPartition& partition, std::uint64_t triangle) {
  if (triangle >= partition.triangles.size()) return false;
  const geometry::Triangle& t = partition.triangles[triangle];
  const std::uint64_t n = partition.vertices.size();
  return t.a < n && t.b < n && t.c < n;
}

// The corner sum is left undivided: (0,0), (10,0), (0,5) gives (10,5), where the true centroid
// (3.33, 1.67) would need rounding.
Point TripledCentroid(const geometry::RoutingPartition& partition, std::uint64_t triangle) {
  const geometry::Triangle& t = partition.triangles[triangle];
  const Point a = partition.vertices[t.a];
  const Point b = partition.vertices[t.b];
  const Point c = partition.vertices[t.c];
  return {a.x + b.x + c.x, a.y + b.y + c.y};
}

std::vector<Point> Tripled(const std::vector<Point>& points) {
  std::vector<Point> tripled;
  tripled.reserve(points.size());
  for (const Point p : points) tripled.push_back({p.x * 3, p.y * 3});
  return tripled;
}

// One point decides for the whole triangle, which is exact only where no outline or region border
// cuts through it.
Classification ClassifyTriangles(const geometry::RoutingPartition& partition, const std::vector<Region>& regions,
                                 const std::vector<Point>& outline, bool use_outline) {
  const std::size_t count = partition.triangles.size();
  Classification classification;
  // Without an outline this default stands and every triangle counts as inside.
  classification.inside.assign(count, true);
  classification.blocked.assign(count, false);
  classification.nets.resize(count);
  classification.exclusive_nets.resize(count);
  classification.region_triangles.resize(regions.size());
  for (std::uint64_t t = 0; t < count; ++t) {
    const Point centroid = TripledCentroid(partition, t);
    if (use_outline) classification.inside[t] = geometry::PointInOrOnPolygon(centroid, outline);
    for (std::size_t r = 0; r < regions.size(); ++r) {
      const Region& region = regions[r];
      // The box test spares almost every triangle the polygon test.
      if (!InBox(centroid, region.box) || !geometry::PointInOrOnArea(centroid, region.polygon, region.holes)) continue;
      // A blocking region records no net and no triangle of its own, but later regions are still
      // examined.
      if (region.blocks) {
        classification.blocked[t] = true;
        continue;
      }
      // Overlapping regions of one net add that net once each, so the list can hold duplicates.
      classification.nets[t].push_back(region.net);
      if (region.exclusive) classification.exclusive_nets[t].push_back(region.net);
      classification.region_triangles[r].push_back(t);
    }
  }
  return classification;
}

// With exclusive nets {5} only net 5 may enter; with {5, 7} nobody may, since each net meets the
// other. Plain entries in `nets` never bar the way.
bool Enterable(const Classification& classification, std::uint64_t triangle, std::int32_t net) {
  if (!classification.inside[triangle] || classification.blocked[triangle]) return false;
  for (const std::int32_t other : classification.exclusive_nets[triangle]) {
    if (other != net) return false;
  }
  return true;
}

DualGraph BuildDual(const geometry::RoutingPartition& partition) {
  DualGraph dual;
  dual.adjacent.reserve(partition.triangles.size() * 2);
  for (std::uint64_t t = 0; t < partition.triangles.size(); ++t) {
    const geometry::Triangle& triangle = partition.triangles[t];
    const std::uint64_t corners[3] = {triangle.a, triangle.b, triangle.c};
    for (int k = 0; k < 3; ++k) {
      // An edge already entered by a neighbour is kept as it is, which relies on EdgeKey ignoring
      // the order of the two corners.
      auto [entry, added] = dual.adjacent.try_emplace(EdgeKey(corners[k], corners[(k + 1) % 3]),
                                                      std::array<std::uint64_t, 2>{kNone, kNone});
      (void)added;
      // The first triangle takes slot 0 and its neighbour slot 1; a slot 1 still at kNone marks an
      // edge with a triangle on one side only.
      if (entry->second[0] == kNone) {
        entry->second[0] = t;
      } else {
        entry->second[1] = t;
      }
    }
  }
  for (const geometry::PartitionEdge& edge : partition.constrained_edges) dual.constrained.insert(EdgeKey(edge.a, edge.b));
  return dual;
}

void TracePartition(const RoutingTraceContext& trace, const geometry::RoutingPartition& partition) {
  trace.Emit(TraceEvent::PartitionBuilt, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = partition.Valid() ? TraceDecision::Accepted : TraceDecision::Refused;
    const std::uint64_t constrained = partition.constrained_edges.size();
    const std::uint64_t unrecovered = partition.unrecovered_edges.size();
    envelope.fields.push_back(TraceCount("vertices", partition.vertices.size()));
    envelope.fields.push_back(TraceCount("triangles", partition.triangles.size()));
    envelope.fields.push_back(TraceCount("constrained_edges", constrained));
    envelope.fields.push_back(TraceCount("unrecovered_edges", unrecovered));
    // The counts are unsigned, so 2 constrained and 3 unrecovered must give 0 instead of wrapping
    // round.
    envelope.fields.push_back(TraceCount("recovered_edges", constrained > unrecovered ? constrained - unrecovered : 0));
    for (const std::string& issue : partition.errors) envelope.fields.push_back(TraceText("issue", issue));
  });
  for (const geometry::PartitionEdge& edge : partition.unrecovered_edges) {
    trace.Emit(TraceEvent::ConstraintRecovery, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "PARTITION_EDGE_UNRECOVERED";
      envelope.objects.push_back({"partition_edge", TracePartitionEdgeId(edge.a, edge.b)});
      // An edge naming a vertex out of range is still reported, just without geometry.
      if (edge.a < partition.vertices.size() && edge.b < partition.vertices.size()) {
        envelope.geometry = TracePathShape{{partition.vertices[edge.a], partition.vertices[edge.b]}, 0};
      }
    });
  }
}

}  // namespace router::routing
