#pragma once

// One-layer boards on which a rip-up has something to decide. Net A of a
// band joins a pad on the band's left edge to one on its right edge, so on
// one layer nothing can pass from above A to below it.
//   DetourBands: in each band net B joins two pads above A's line by a
//   detour below it, so A is blocked until B is ripped and goes straight.
//   SpurredDetour: one band of DetourBands whose B also reaches a third pad,
//   left of its first, by a loop above that is in nobody's way; a router
//   laying that connection afresh goes straight.
//   BackSpurDetour: SpurredDetour whose first pad of B goes through the
//   board and whose third pad and loop lie on B.Cu, a layer the search does
//   not use: the loop stands for copper another stage laid, which a re-route
//   cannot lay again.
//   CrossingBoard: B joins a pad above A's line to one below it, so A and B
//   can never both be joined.

#include <cstdint>
#include <string>

#include "../routing/board_fixtures.h"
#include "core/board_model.h"
#include "routing/model/routing_config.h"

namespace router::pipeline::testing {

using routing::fixtures::kMm;

inline Footprint PadAt(const std::string& reference, Point at, std::int32_t net) {
  return routing::fixtures::Part(reference, at, {routing::fixtures::SmdPad(net)});
}

inline Board DetourBands(int bands) {
  Board board = routing::fixtures::EmptyBoard(10 * kMm, 10 * kMm * bands);
  board.nets = {{0, ""}};
  for (int k = 0; k < bands; ++k) {
    const std::int32_t a = 2 * k + 1;
    const std::int32_t b = 2 * k + 2;
    board.nets.push_back({a, "A" + std::to_string(k)});
    board.nets.push_back({b, "B" + std::to_string(k)});
    const std::int64_t y = 10 * kMm * k;
    board.footprints.push_back(PadAt("JA" + std::to_string(k) + "L", {kMm / 2, y + 5 * kMm}, a));
    board.footprints.push_back(PadAt("JA" + std::to_string(k) + "R", {19 * kMm / 2, y + 5 * kMm}, a));
    board.footprints.push_back(PadAt("JB" + std::to_string(k) + "L", {3 * kMm, y + 2 * kMm}, b));
    board.footprints.push_back(PadAt("JB" + std::to_string(k) + "R", {7 * kMm, y + 2 * kMm}, b));
    const Point corners[] = {{3 * kMm, y + 2 * kMm}, {3 * kMm, y + 8 * kMm}, {7 * kMm, y + 8 * kMm},
                             {7 * kMm, y + 2 * kMm}};
    for (int i = 0; i < 3; ++i) {
      board.tracks.push_back(routing::fixtures::MakeTrack(corners[i], corners[i + 1], "F.Cu", b));
    }
  }
  for (Footprint& footprint : board.footprints) {
    for (Pad& pad : footprint.pads) pad.net_name = board.nets[static_cast<std::size_t>(pad.net)].name;
  }
  for (Track& track : board.tracks) track.net_name = board.nets[static_cast<std::size_t>(track.net)].name;
  board.RebuildDerivedData();
  return board;
}

inline Board SpurredDetour() {
  Board board = DetourBands(1);
  board.footprints.push_back(PadAt("JB0S", {kMm, 2 * kMm}, 2));
  board.footprints.back().pads[0].net_name = "B0";
  const Point corners[] = {{3 * kMm, 2 * kMm}, {3 * kMm, kMm}, {kMm, kMm}, {kMm, 2 * kMm}};
  for (int i = 0; i < 3; ++i) {
    board.tracks.push_back(routing::fixtures::MakeTrack(corners[i], corners[i + 1], "F.Cu", 2));
    board.tracks.back().net_name = "B0";
  }
  board.RebuildDerivedData();
  return board;
}

inline Board BackSpurDetour() {
  Board board = DetourBands(1);
  Pad& first = board.footprints[2].pads[0];  // JB0L
  first.type = "thru_hole";
  first.shape = "circle";
  first.drill = kMm / 2;
  first.layers = {"*.Cu"};
  board.footprints.push_back(PadAt("JB0S", {kMm, 2 * kMm}, 2));
  board.footprints.back().pads[0].layers = {"B.Cu"};
  board.footprints.back().pads[0].net_name = "B0";
  const Point corners[] = {{3 * kMm, 2 * kMm}, {3 * kMm, kMm}, {kMm, kMm}, {kMm, 2 * kMm}};
  for (int i = 0; i < 3; ++i) {
    board.tracks.push_back(routing::fixtures::MakeTrack(corners[i], corners[i + 1], "B.Cu", 2));
    board.tracks.back().net_name = "B0";
  }
  board.RebuildDerivedData();
  return board;
}

inline Board CrossingBoard() {
  Board board = routing::fixtures::EmptyBoard(10 * kMm, 10 * kMm);
  board.footprints.push_back(PadAt("J1", {kMm / 2, 5 * kMm}, 1));
  board.footprints.push_back(PadAt("J2", {19 * kMm / 2, 5 * kMm}, 1));
  board.footprints.push_back(PadAt("J3", {5 * kMm, kMm}, 2));
  board.footprints.push_back(PadAt("J4", {5 * kMm, 9 * kMm}, 2));
  board.tracks.push_back(routing::fixtures::MakeTrack({5 * kMm, kMm}, {5 * kMm, 9 * kMm}, "F.Cu", 2));
  board.RebuildDerivedData();
  return board;
}

// F.Cu alone.
inline routing::RoutingConfig OneLayerConfig(const Board& board) {
  routing::RoutingConfig config = routing::fixtures::ConfigFor(board, routing::AnglePolicy::Orthogonal);
  config.stackup = routing::RoutingStackup({"F.Cu", "B.Cu"}, {true, false});
  config.grid_step = kMm / 4;
  return config;
}

}  // namespace router::pipeline::testing
