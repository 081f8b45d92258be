#pragma once

// The small boards, net records and one-net run the net-tree routing tests
// share.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_internal.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"

namespace router::routing::net_tree_testing {

using fixtures::EmptyBoard;
using fixtures::MakeTrack;

inline constexpr std::int64_t kMm = 1000000;

// The two pads of a two-pad net, in board order.
inline std::array<MazeTerminalRef, 2> PadsOf(const Board& board, std::int32_t net) {
  std::vector<MazeTerminalRef> pads;
  for (std::size_t f = 0; f < board.footprints.size(); ++f) {
    for (std::size_t p = 0; p < board.footprints[f].pads.size(); ++p) {
      if (board.footprints[f].pads[p].net == net) pads.push_back({f, p});
    }
  }
  EXPECT_EQ(pads.size(), 2U);
  pads.resize(2);
  return {pads[0], pads[1]};
}

inline Pad ThroughPad(std::int32_t net) { return fixtures::ThroughPad(net, ""); }

inline Pad SmdPad(std::int32_t net, std::int64_t size) {
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = "rect";
  pad.size = {size, size};
  pad.layers = {"F.Cu"};
  pad.net = net;
  return pad;
}

inline void AddPart(Board& board, Point position, Pad pad) {
  Footprint footprint;
  footprint.reference = "U" + std::to_string(board.footprints.size() + 1);
  footprint.layer = "F.Cu";
  footprint.position = position;
  footprint.pads = {std::move(pad)};
  board.footprints.push_back(std::move(footprint));
}

inline Point Mm(double x, double y) {
  return Point{static_cast<std::int64_t>(x * kMm), static_cast<std::int64_t>(y * kMm)};
}

// A closed square of net-2 track around `centre` on both layers.
inline void Enclose(Board& board, Point centre, std::int64_t half_size) {
  const Point corners[] = {{centre.x - half_size, centre.y - half_size},
                           {centre.x + half_size, centre.y - half_size},
                           {centre.x + half_size, centre.y + half_size},
                           {centre.x - half_size, centre.y + half_size}};
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    for (int i = 0; i < 4; ++i) board.tracks.push_back(MakeTrack(corners[i], corners[(i + 1) % 4], layer, 2));
  }
}

// A net-2 wall across the whole board height at x, on both layers, open
// between y_low and y_high when they differ.
inline void Wall(Board& board, std::int64_t x, std::int64_t height, std::int64_t y_low, std::int64_t y_high) {
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    if (y_low == y_high) {
      board.tracks.push_back(MakeTrack({x, 0}, {x, height}, layer, 2));
    } else {
      board.tracks.push_back(MakeTrack({x, 0}, {x, y_low}, layer, 2));
      board.tracks.push_back(MakeTrack({x, y_high}, {x, height}, layer, 2));
    }
  }
}

// Nets 1 to `net_count` named "N1", "N2", ..., listed in descending order so
// that nothing relies on the board's own net order.
inline Board BoardWith(std::int64_t width_mm, std::int64_t height_mm, std::int32_t net_count,
                       const std::vector<fixtures::NetPads>& nets) {
  std::vector<Net> names;
  for (std::int32_t n = net_count; n >= 1; --n) names.push_back({n, "N" + std::to_string(n)});
  names.push_back({0, ""});
  return fixtures::ThroughHoleBoard(width_mm, height_mm, std::move(names), nets);
}

// One two-pad net per row, pads 20 mm apart.
inline Board RowsBoard(const std::vector<std::int64_t>& rows_mm) {
  std::vector<fixtures::NetPads> nets;
  for (std::size_t i = 0; i < rows_mm.size(); ++i) {
    nets.push_back({static_cast<std::int32_t>(i + 1), {{5, rows_mm[i]}, {25, rows_mm[i]}}});
  }
  return BoardWith(30, 60, static_cast<std::int32_t>(rows_mm.size()), nets);
}

// A quarter-millimetre track of the net on both copper layers.
inline void AddWall(Board& board, Point from, Point to, std::int32_t net) {
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    Track wall = MakeTrack(from, to, layer, net);
    wall.net_name = "N" + std::to_string(net);
    board.tracks.push_back(std::move(wall));
  }
}

// The net's pads in board order as terminals, with the given branches.
inline NetTreeRouteRecord Record(const Board& board, std::int32_t net,
                          std::vector<std::pair<std::uint64_t, std::uint64_t>> branches) {
  NetTreeRouteRecord record;
  record.intent.net_id = net;
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      if (footprint.pads[p].net != net) continue;
      record.intent.terminals.push_back(TreeTerminal{f, p, board.PadBoardPosition(footprint, footprint.pads[p])});
    }
  }
  for (const auto& [first, second] : branches) record.intent.branches.push_back(TreeBranch{first, second});
  return record;
}

// One run with one or more records; routes the record at `index`.
struct Harness {
  Board input;
  Board board;
  RoutingConfig config;
  TreeRoutingPolicy policy;
  std::vector<NetTreeRouteRecord> nets;
  std::vector<ProtectedPad> protected_pads;
  MazeTreeRouteResult result;
  RoutingControl* control = nullptr;
  RoutingTraceContext trace;
  std::uint64_t done = 0;
  std::vector<Bounds> changed;
  NetTurn* turn = nullptr;
  bool stopped = false;

  explicit Harness(Board board_in) : input(std::move(board_in)) {
    input.RebuildDerivedData();
    board = input;
  }

  NetTreeRouteRecord& Net(std::size_t index = 0) { return nets[index]; }

  void Route(std::size_t index = 0, bool serial = true) {
    NetTreeRunContext run;
    run.control = control;
    run.config = &config;
    run.nets = &nets;
    run.protected_pads = &protected_pads;
    run.trace = trace;
    for (const NetTreeRouteRecord& record : nets) run.total_branches += record.intent.branches.size();
    run.policy = &policy;
    run.fixed = FixedCopper{input.tracks.size(), input.track_arcs.size(), input.vias.size()};
    run.input_board = &input;
    stopped = RouteNetTree(board, result, nets[index], index, config, done, serial, &changed, run, turn);
  }
};

// Three free through-hole pads of net 1 on a 20 mm square.
inline Board ThreePads() {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  AddPart(board, Mm(3, 10), ThroughPad(1));
  AddPart(board, Mm(17, 10), ThroughPad(1));
  AddPart(board, Mm(10, 16), ThroughPad(1));
  return board;
}

}  // namespace router::routing::net_tree_testing
