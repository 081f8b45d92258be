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
#include "routing/model/routing_config.h"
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

// Net 1 from a pad at (5, 10) to one at (25, 10): on F.Cu to a via at
// (10, 10), on B.Cu to a via at (20, 10), on F.Cu again to the second pad.
struct Excursion {
  Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(25, 10)}});
  RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  RoutePreview route;

  Excursion() {
    route.segments = {Seg(Mm(5, 10), Mm(10, 10), 0), Seg(Mm(10, 10), Mm(20, 10), 1), Seg(Mm(20, 10), Mm(25, 10), 0)};
    route.vias = {ThroughVia(Mm(10, 10)), ThroughVia(Mm(20, 10))};
  }
};

// Two vias of net 1 only 0.3 mm apart at (10, 10) and (10.3, 10), linked on
// F.Cu, each continuing on B.Cu to a pad 8 mm away: the one fault is the
// pair of vias.
struct CloseViaPair {
  Board board = PadBoard(30, 20, {{1, {2'000'000, 10'000'000}}, {1, {18'300'000, 10'000'000}}});
  RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  RoutePreview route;

  CloseViaPair() {
    const Point a{10'000'000, 10'000'000};
    const Point b{10'300'000, 10'000'000};
    route.segments = {Seg({2'000'000, 10'000'000}, a, 1), Seg(a, b, 0), Seg(b, {18'300'000, 10'000'000}, 1)};
    route.vias = {ThroughVia(a), ThroughVia(b)};
  }
};

// Net 1 from a pad at (5, 10) on B.Cu to a via at (15, 10), then on F.Cu to
// a pad at (25, 10) that the caller supplies.
inline RoutePreview ViaBetweenPads() {
  RoutePreview route;
  route.segments = {Seg(Mm(5, 10), Mm(15, 10), 1), Seg(Mm(15, 10), Mm(25, 10), 0)};
  route.vias = {ThroughVia(Mm(15, 10))};
  return route;
}

}  // namespace router::routing::optimise_fixtures
