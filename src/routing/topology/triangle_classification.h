#pragma once

// What the topological search needs to know of the routing partition before
// it walks it: which triangles lie on the board, which a keepout closes,
// which pads cover them and so which nets may enter them (ClassifyTriangles,
// Enterable); which triangles share each partition edge and which edges are
// constrained (BuildDual); and the partition's own trace events
// (TracePartition).
//
// Centroid questions are asked in tripled coordinates: three times a
// triangle's centroid is the sum of its corners, an integer point. Regions
// and the board outline handed in are tripled for that reason.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/topology/topological_result.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// The key of the undirected partition edge between points p and q:
// (min << 32) | max. Point indices must stay below 2^32.
[[nodiscard]] constexpr std::uint64_t EdgeKey(std::uint64_t p, std::uint64_t q) {
  return p < q ? (p << 32) | q : (q << 32) | p;
}

// Whether the triangle exists and its three corners name points of the partition.
[[nodiscard]] bool TriangleNamesPoints(const geometry::RoutingPartition& partition, std::uint64_t triangle);

// Three times the triangle's centroid: the sum of its corners. The triangle
// must name points of the partition.
[[nodiscard]] Point TripledCentroid(const geometry::RoutingPartition& partition, std::uint64_t triangle);

// Every coordinate times 3; the caller keeps coordinates small enough.
[[nodiscard]] std::vector<Point> Tripled(const std::vector<Point>& points);

struct RegionBox {
  std::int64_t min_x = 0;
  std::int64_t max_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_y = 0;

  friend bool operator==(const RegionBox&, const RegionBox&) = default;
};

// One area that matters to the search: a pad or a keepout, tripled.
struct Region {
  std::vector<Point> polygon;
  std::vector<std::vector<Point>> holes;  // tripled too; a keepout drawn as a frame leaves its hole open
  RegionBox box;  // of `polygon`
  std::int32_t net = 0;
  bool blocks = false;     // closed to every net (a keepout)
  bool exclusive = false;  // only `net` may enter the triangles under it
};

// Indexed by triangle, except `region_triangles` (by region).
struct Classification {
  std::vector<bool> inside;   // centroid in or on the outline; all true without one
  std::vector<bool> blocked;  // a blocking region covers the centroid
  std::vector<std::vector<std::int32_t>> nets;            // of covering non-blocking regions, region order
  std::vector<std::vector<std::int32_t>> exclusive_nets;  // the exclusive ones among them
  std::vector<std::vector<std::uint64_t>> region_triangles;  // ascending; empty for a blocking region
};

struct DualGraph {
  // The first and second triangle having the edge, ascending; the second is
  // kNone on the partition's boundary.
  std::unordered_map<std::uint64_t, std::array<std::uint64_t, 2>> adjacent;
  std::unordered_set<std::uint64_t> constrained;  // EdgeKey of every constrained edge
};

// `outline` is tripled and used only when `use_outline` is set. Every
// triangle must name points of the partition.
[[nodiscard]] Classification ClassifyTriangles(const geometry::RoutingPartition& partition,
                                               const std::vector<Region>& regions, const std::vector<Point>& outline,
                                               bool use_outline);

// Inside, not blocked, and every exclusive net under it is `net`.
[[nodiscard]] bool Enterable(const Classification& classification, std::uint64_t triangle, std::int32_t net);

[[nodiscard]] DualGraph BuildDual(const geometry::RoutingPartition& partition);

// "partition_built" and one "constraint_recovery" per unrecovered edge.
void TracePartition(const RoutingTraceContext& trace, const geometry::RoutingPartition& partition);

}  // namespace router::routing
