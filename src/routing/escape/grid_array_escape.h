#pragma once

// Leads the balls of every grid-array package out of the array: for each
// ball whose net needs routing, a short stub from the ball (or from its
// fanout via) along the gaps between balls to a free grid point just beyond
// the array edge, on the mount layer or on an inner layer. The grid router
// then only has to reach the stub ends.
//
// The room between balls is modelled as lanes: as many traces fit between
// two balls of the mount layer as TracesThroughGap gives for the gap the
// largest pad leaves, and between two fanout vias as many as fit beside the
// largest via. Stubs are planned ring by ring from the outside in, each stub
// of an inner ring booking one lane in every lane cell it passes; the planned
// stubs are then drawn one by one against the real copper, each drawn stub an
// obstacle for the next. Sides are taken in the footprint's frame: east is
// its +x, south its +y.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// One drawn stub. The pipeline's clean-up of idle stubs reads `net`,
// `layer`, `exit` and `segments`.
struct GridArrayEscapeStub {
  std::string label;  // "U1:C4 VCC_IO"
  std::int32_t net = 0;
  std::uint64_t ring = 0;
  RoutingLayer layer = 0;
  std::string side;  // "east", "west", "south", "north"; "outward" for a necked pad
  Point pad_position;
  Point exit;  // end of the last segment
  // The net's own width is wider than the lane gap of the stub's layer, so
  // the stub ends with one grid step at full width.
  bool ends_at_full_width = false;
  std::vector<RouteSegment> segments;  // from the ball outwards
};

struct GridArrayEscapeResult {
  RoutePreview preview;        // every stub segment, in drawing order
  std::uint64_t packages = 0;  // grid arrays with a pitch
  std::uint64_t balls = 0;     // of those whose mount layer is routable
  std::uint64_t stub_count = 0;
  std::uint64_t full_width_ends = 0;
  std::uint64_t balls_needing_none = 0;  // no net, a net of one pad, or a poured net
  std::uint64_t lanes_closed = 0;        // planned sides whose stub was not legal
  std::uint64_t stubs_on_other_lane = 0;
  std::vector<std::string> refusals;
  std::vector<GridArrayEscapeStub> stubs;  // in drawing order
  std::map<std::string, std::uint64_t> stubs_per_layer;
  // The lanes of the last package whose lanes were computed.
  std::int64_t track_width = 0;
  std::int64_t clearance = 0;
  std::uint64_t traces_per_lane = 0;  // between two fanout vias
  // Per ring of each package: "U1 ring 0: 20 ball(s): 20 on F.Cu", then
  // " N without a lane" where balls found none. They report the plan.
  std::vector<std::string> capacity_notes;
};

// Works on its own copy of the board; the input is never changed. A
// stackup of more than 256 layers throws as MakeRoutingLayer does.
[[nodiscard]] GridArrayEscapeResult EscapeGridArrays(const Board& board, const RoutingConfig& config);

}  // namespace router::routing
