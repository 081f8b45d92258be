#pragma once

// The edge-flipping machinery of the routing partition: a triangle mesh with
// a hashed edge index, the flip of one edge, the recovery of a constraint
// edge by repeated flips, and the restoration of the Delaunay condition
// around the constraints. Only the partition build uses it.

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "geometry/routing_partition.h"
#include "geometry/triangulation.h"

namespace router::geometry {

using EdgeSet = std::set<PartitionEdge, EdgeCompare>;

// The triangles on either side of an edge; -1 marks an empty side.
struct MeshEdge {
  std::int64_t first = -1;
  std::int64_t second = -1;
};

// Vertex indices must fit in 32 bits: an edge's key packs both.
struct Mesh {
  // Vertices in stored order (not necessarily ascending once flipped). A
  // triangle's position is its index; flips rewrite entries in place.
  std::vector<Triangle> triangles;
  // Looked up only, never walked, so its order reaches no result.
  std::unordered_map<std::uint64_t, MeshEdge> edges;

  [[nodiscard]] static std::uint64_t Key(std::uint64_t i, std::uint64_t j);

  // Registers triangle t on its three edges, in the first free side.
  void Attach(std::uint64_t t);
  // Takes triangle t off its edges; an edge left with no triangle goes.
  void Detach(std::uint64_t t);

  [[nodiscard]] const MeshEdge* Find(std::uint64_t i, std::uint64_t j) const;
  [[nodiscard]] bool HasEdge(std::uint64_t i, std::uint64_t j) const { return Find(i, j) != nullptr; }
};

// Flips the diagonal (edge.a, edge.b) of the two triangles that share it and
// returns the new diagonal; nothing when the edge has one triangle or the
// quadrilateral is not strictly convex.
[[nodiscard]] std::optional<PartitionEdge> TrySwap(Mesh& mesh, const std::vector<Point>& vertices,
                                                   PartitionEdge edge);

// Flips the edges that cross (edge.a, edge.b) until it is an edge of the
// mesh; false when a constraint edge crosses it or the flip budget runs out.
[[nodiscard]] bool RecoverEdge(Mesh& mesh, const std::vector<Point>& vertices, PartitionEdge edge,
                               const EdgeSet& constraints);

// Flips edges outside `constraints` that fail the in-circle test, smallest
// edge first, until none does or the flip budget runs out.
void RestoreDelaunay(Mesh& mesh, const std::vector<Point>& vertices, const EdgeSet& constraints);

// The sum of |(p1 - p0) x (p2 - p0)| over the triangles.
[[nodiscard]] UInt128 TotalDoubledArea(const std::vector<Triangle>& triangles, const std::vector<Point>& vertices);

// True only when segments a-b and c-d cross at one point interior to both:
// touching, collinear overlap and shared ends are not crossings.
[[nodiscard]] bool ProperlyCrosses(Point a, Point b, Point c, Point d);

}  // namespace router::geometry
