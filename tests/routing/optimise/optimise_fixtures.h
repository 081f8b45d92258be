#pragma once

// Small boards and routes for the optimiser's tests: through-hole pads at
// nanometre positions on a two-layer board, and shorthands for route copper
// and for a policy with every operator switched off.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/optimise/route_optimisation.h"

namespace router::routing::optimise_fixtures {

using fixtures::kMm;
using fixtures::Mm;

struct NetPad {
  std::int32_t net = 0;
  Point at;  // nm
};

// A board of `width_mm` by `height_mm` with a 1 mm through-hole pad on every
// copper layer for each entry, each on a footprint of its own ("J1", ...).
inline Board PadBoard(std::int64_t width_mm, std::int64_t height_mm, const std::vector<NetPad>& pads) {
  Board board = fixtures::EmptyBoard(width_mm * kMm, height_mm * kMm);
  for (const NetPad& entry : pads) {
    Footprint footprint = fixtures::Part("J" + std::to_string(board.footprints.size() + 1), entry.at,
                                         {fixtures::ThroughPad("1", {0, 0}, entry.net)});
    board.footprints.push_back(footprint);
  }
  board.RebuildDerivedData();
  return board;
}

inline RouteSegment Seg(Point a, Point b, RoutingLayer layer, std::int32_t net = 1, std::int64_t width = 250000) {
  return RouteSegment{a, b, layer, width, net};
}

// A 0.8 mm through via with a 0.4 mm drill, as the default configuration asks.
inline RouteVia ThroughVia(Point at, std::int32_t net = 1) { return RouteVia{at, 800000, 400000, net, 0, 1}; }

inline RoutingScope AllNets(const Board& board) {
  RoutingScope scope;
  for (const Net& net : board.nets) {
    if (net.number > 0) scope.net_ids.push_back(net.number);
  }
  return scope;
}

// Every operator and the frontier off; tests switch on what they look at.
inline RouteOptimisationPolicy NothingEnabled() {
  RouteOptimisationPolicy policy;
  policy.shortcuts = false;
  policy.duplicate_vias = false;
  policy.idle_copper = false;
  policy.acute_corner_floor = false;
  policy.layer_excursions = false;
  policy.via_cluster_flips = false;
  policy.close_via_spreads = false;
  policy.relays = false;
  policy.rejoins = false;
  return policy;
}

}  // namespace router::routing::optimise_fixtures
