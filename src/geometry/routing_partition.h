#pragma once

// The routing partition: a constrained Delaunay triangulation of the board's
// fixed geometry. Its vertices are the corners of the board outline, of every
// pad's size rectangle and of every keepout that forbids tracks (its outline
// and its holes), plus the exact crossing points of those outlines; the
// sides of those outlines are its constrained edges. It covers the convex
// hull of its vertices and marks no triangle as inside or outside anything:
// users classify triangles themselves.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "geometry/triangulation.h"

namespace router::geometry {

// An edge between two vertices, a < b.
struct PartitionEdge {
  std::uint64_t a = 0;
  std::uint64_t b = 0;

  friend bool operator==(const PartitionEdge&, const PartitionEdge&) = default;
};

// Lexicographic on (a, b), unsigned: the order of every edge set.
struct EdgeCompare {
  [[nodiscard]] bool operator()(const PartitionEdge& p, const PartitionEdge& q) const {
    return p.a < q.a || (p.a == q.a && p.b < q.b);
  }
};

struct RoutingPartition {
  std::vector<Point> vertices;                     // sorted by x, then y, distinct
  std::vector<Triangle> triangles;                 // ascending indices, sorted
  std::vector<PartitionEdge> constrained_edges;    // after splitting, EdgeCompare order
  std::vector<PartitionEdge> unrecovered_edges;    // in the order of constrained_edges
  std::vector<std::string> errors;                 // failure codes, in the order they arose

  // No error, at least one triangle and every constraint recovered.
  [[nodiscard]] bool Valid() const;
};

// Never throws for bad geometry: failures are codes in `errors`
// ("PARTITION_OUTLINE_UNUSABLE", "PARTITION_NO_FIXED_ELEMENTS", the
// triangulation's codes, "PARTITION_TOO_MANY_VERTICES",
// "PARTITION_AREA_MISMATCH", "PARTITION_OVERLAP_NOT_ON_GRID",
// "PARTITION_CONSTRAINTS_UNRECOVERED"), and a partition with errors may still
// carry vertices and triangles.
[[nodiscard]] RoutingPartition BuildRoutingPartition(const Board& board);

}  // namespace router::geometry
