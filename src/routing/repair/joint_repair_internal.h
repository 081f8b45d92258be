#pragma once

// The clash vocabulary of the joint join solver, shared by its source and
// its tests; nothing here is part of the solver's contract.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// One piece of a route's copper: a segment, or a via as a segment from its
// centre to itself on every layer.
struct CopperPiece {
  Point start;
  Point end;
  std::int64_t half_width = 0;  // (width + 1) / 2, or (diameter + 1) / 2
  bool is_via = false;
  std::optional<RoutingLayer> layer;  // none for a via

  friend bool operator==(const CopperPiece&, const CopperPiece&) = default;
};

// Two routes of different nets closer than the clearance allows.
struct JointConflict {
  std::uint64_t first = 0;   // index of a routable task, the lower one
  std::uint64_t second = 0;  // index of the other
  CopperPiece first_piece;
  CopperPiece second_piece;
  std::int64_t distance = 0;  // required centre-line distance: both half widths plus the clearance
};

// Segments first, then vias, each in preview order; arcs give none.
[[nodiscard]] std::vector<CopperPiece> JointPieces(const RoutePreview& route);

// Every clashing piece pair of every pair of routes of different nets, in
// route pair order and, within, piece order. `nets` and `routes` run in
// parallel, one per routable task.
[[nodiscard]] std::vector<JointConflict> JointConflicts(const std::vector<std::int32_t>& nets,
                                                        const std::vector<RoutePreview>& routes,
                                                        std::int64_t clearance);

// The discs for the first task and for the second that part the clash, both
// on one centre near where the pieces come closest; none when the clash
// cannot be split (a distance of 1 or less, or no centre that both discs
// reach their pieces from).
[[nodiscard]] std::optional<std::pair<SkeletonDisc, SkeletonDisc>> SplitJointConflict(const JointConflict& conflict);

}  // namespace router::routing
