#pragma once

// Boards, searches and printing for the realisation tests: straight
// sections between pads (no partition edge crossed, so a section's taut path
// is the line between its pads) and points printed by their coordinates.

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/topology/layer_assignment.h"
#include "routing/topology/topological_result.h"

namespace router {

inline void PrintTo(const Point& point, std::ostream* out) { *out << "(" << point.x << ", " << point.y << ")"; }

}  // namespace router

namespace router::routing::fixtures {

// The terminal of a pad as the topological search makes it: at the centre
// of the pad's four corners.
inline TopologicalTerminal TerminalOf(const Board& board, std::uint64_t footprint, std::uint64_t pad = 0) {
  const Footprint& part = board.footprints[footprint];
  const std::array<Point, 4> corners = board.PadBoardCorners(part, part.pads[pad]);
  Point sum;
  for (const Point corner : corners) sum = {sum.x + corner.x, sum.y + corner.y};
  return {part.pads[pad].net, footprint, pad, part.reference, part.pads[pad].number, {sum.x / 4, sum.y / 4}, {0}};
}

// A search of straight sections, one per pair of footprints given, each
// crossing no partition edge, and a layer assignment that puts each on one
// layer: the taut path of such a section is the straight line between its
// pads.
struct StraightSections {
  geometry::RoutingPartition partition;  // empty: no section crosses an edge
  TopologicalSearchResult search;
  LayerAssignmentResult layers;
};

inline StraightSections Straight(const Board& board, const std::vector<std::array<std::uint64_t, 2>>& pairs,
                                 RoutingLayer layer = 0) {
  StraightSections made;
  for (const auto& [from, to] : pairs) {
    const std::uint64_t index = made.search.sections.size();
    made.search.terminals.push_back(TerminalOf(board, from));
    made.search.terminals.push_back(TerminalOf(board, to));
    TopologicalSection section;
    section.net = board.footprints[from].pads[0].net;
    section.from_terminal = 2 * index;
    section.to_terminal = 2 * index + 1;
    section.triangles = {0};
    made.search.sections.push_back(section);
    made.layers.runs.push_back({index, 0, 0, layer});
  }
  made.layers.outcome = LayerAssignmentOutcome::assigned;
  return made;
}

}  // namespace router::routing::fixtures
