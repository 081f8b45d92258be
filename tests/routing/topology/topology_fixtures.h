#pragma once

// Hand-made partitions and boards for the topology tests. A hand-made
// partition gives exact control over which edges a path must cross; its
// pads are tiny squares around triangle centroids, so each pad covers the
// one triangle it is put on.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "geometry/triangulation.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/topological_result.h"

namespace router::routing::fixtures {

inline geometry::RoutingPartition HandPartition(std::vector<Point> vertices,
                                                std::vector<geometry::Triangle> triangles) {
  geometry::RoutingPartition partition;
  partition.vertices = std::move(vertices);
  partition.triangles = std::move(triangles);
  return partition;
}

// The partition's triangles whose centroids the predicate accepts are left
// out (holes); the rest keep their order.
template <typename Keep>
geometry::RoutingPartition TriangulatedPartition(std::vector<Point> points, Keep keep) {
  geometry::TriangulationResult triangulation = geometry::Triangulate(std::move(points));
  geometry::RoutingPartition partition;
  partition.vertices = triangulation.points;
  for (const geometry::Triangle& t : triangulation.triangles) {
    const Point a = partition.vertices[t.a];
    const Point b = partition.vertices[t.b];
    const Point c = partition.vertices[t.c];
    if (keep(Point{a.x + b.x + c.x, a.y + b.y + c.y})) partition.triangles.push_back(t);
  }
  return partition;
}

// A strip of 2 * cells triangles between a bottom row B_i = (1000 i, 0) and
// a top row T_i = (1000 i + 170, 1000) (skewed so that no two spines below
// meet on an edge). Points: B_i is 2 i, T_i is 2 i + 1. Triangle 2 i is
// (B_i, B_i+1, T_i), low; triangle 2 i + 1 is (B_i+1, T_i+1, T_i), high.
inline geometry::RoutingPartition Ladder(std::uint64_t cells) {
  std::vector<Point> points;
  for (std::uint64_t i = 0; i <= cells; ++i) {
    points.push_back({static_cast<std::int64_t>(1000 * i), 0});
    points.push_back({static_cast<std::int64_t>(1000 * i + 170), 1000});
  }
  std::vector<geometry::Triangle> triangles;
  for (std::uint64_t i = 0; i < cells; ++i) {
    triangles.push_back({2 * i, 2 * i + 2, 2 * i + 1});
    triangles.push_back({2 * i + 2, 2 * i + 3, 2 * i + 1});
  }
  return HandPartition(points, triangles);
}

// The section through the ladder's triangles first to last.
inline TopologicalSection Along(const geometry::RoutingPartition& ladder, std::int32_t net, std::uint64_t first,
                         std::uint64_t last) {
  TopologicalSection section;
  section.net = net;
  for (std::uint64_t t = first; t <= last; ++t) {
    section.triangles.push_back(t);
    if (t == last) break;
    const geometry::Triangle& a = ladder.triangles[t];
    const geometry::Triangle& b = ladder.triangles[t + 1];
    std::vector<std::uint64_t> shared;
    for (const std::uint64_t p : {a.a, a.b, a.c}) {
      if (p == b.a || p == b.b || p == b.c) shared.push_back(p);
    }
    section.edges.push_back({std::min(shared[0], shared[1]), std::max(shared[0], shared[1])});
  }
  return section;
}

inline Point Centroid(const geometry::RoutingPartition& partition, std::uint64_t triangle) {
  const geometry::Triangle& t = partition.triangles[triangle];
  const Point a = partition.vertices[t.a];
  const Point b = partition.vertices[t.b];
  const Point c = partition.vertices[t.c];
  return {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3};
}

struct PadAt {
  std::int32_t net = 0;
  Point centre;
  std::int64_t size = 30;  // side of the square pad, nm
};

// Nets 1 to 4 named "A" to "D" (net 0 unnamed), two copper layers and a
// rectangular outline; one single-pad part per pad ("P1", "P2", ...).
inline Board PadBoard(Point outline_from, Point outline_to, const std::vector<PadAt>& pads) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}};
  Graphic edge;
  edge.kind = GraphicKind::rect;
  edge.points = {outline_from, outline_to};
  edge.layer = "Edge.Cuts";
  board.graphics.push_back(edge);
  for (const PadAt& at : pads) {
    Pad pad;
    pad.number = "1";
    pad.type = "smd";
    pad.shape = "rect";
    pad.size = {at.size, at.size};
    pad.layers = {"F.Cu"};
    pad.net = at.net;
    Footprint footprint;
    footprint.reference = "P" + std::to_string(board.footprints.size() + 1);
    footprint.layer = "F.Cu";
    footprint.position = at.centre;
    footprint.pads.push_back(pad);
    board.footprints.push_back(footprint);
  }
  board.RebuildDerivedData();
  return board;
}

inline RoutingScope ScopeOf(std::vector<std::int32_t> nets) {
  RoutingScope scope;
  scope.net_ids = std::move(nets);
  return scope;
}

}  // namespace router::routing::fixtures
