#pragma once

// Private vocabulary of net-tree routing, shared between the whole-board
// driver, the per-net routine and their tests: the pads whose exits a run
// protects, the boxes a net's work covered (for the driver's clash test of
// parallel runs), the run's tally, and the copper a tidy removed. Nothing
// here is part of the router's public contract.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/maze_router.h"
#include "routing/maze_tree_result.h"
#include "routing/routing_control.h"
#include "routing/routing_model.h"

namespace router::routing {

// A pad of another net whose exits the run keeps open.
struct ProtectedPad {
  std::uint64_t footprint_index = 0;
  std::uint64_t pad_index = 0;
  Point position;  // Board::PadBoardPosition
  std::int32_t net_id = 0;

  friend bool operator==(const ProtectedPad&, const ProtectedPad&) = default;
};

// Appends to `changed` one box over the points the search expanded, the ends
// of its segments and its via positions (arcs are not read). Nothing for a
// null list or a search that expanded and laid nothing.
void CollectChangedBox(std::vector<Bounds>* changed, const MazeRouteResult& search);

// The run's tally: connections routed and left, nets routed and finished,
// the preview's vias and the route length (a negative length reads 0).
void PublishRunTally(RoutingControl* control, const MazeTreeRouteResult& result);

// The segments and vias of one net, in their order; never arcs.
[[nodiscard]] RoutePreview PreviewForNet(const RoutePreview& preview, std::int32_t net_id);

// The elements of `before` missing from `after`, per list, in the order of
// `before`. One pass: `after` must keep the survivors in their relative
// order; an element equal to the next unmatched one of `after` is taken as
// kept, any other as removed.
[[nodiscard]] RoutePreview RemovedCopper(const RoutePreview& before, const RoutePreview& after);

}  // namespace router::routing
