#pragma once

// Small boards the routing tests share: two copper layers inside a
// rectangular outline, every pad a 1 mm through-hole pad on a footprint of
// its own ("J1", "J2", ... in the order given), derived data rebuilt.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"

namespace router::routing::fixtures {

inline constexpr std::int64_t kMm = 1'000'000;

struct NetPads {
  std::int32_t net = 0;
  std::vector<Point> pads_mm;  // pad centres in whole millimetres
};

// `nets` is the board's net list as given (so a test may list it out of
// order); pads take the name "N<number>".
inline Board ThroughHoleBoard(std::int64_t width_mm, std::int64_t height_mm, std::vector<Net> nets,
                              const std::vector<NetPads>& pads) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = std::move(nets);
  Graphic edge;
  edge.kind = GraphicKind::rect;
  edge.points = {{0, 0}, {width_mm * kMm, height_mm * kMm}};
  edge.layer = "Edge.Cuts";
  board.graphics.push_back(edge);
  for (const NetPads& net : pads) {
    for (const Point at : net.pads_mm) {
      Pad pad;
      pad.number = "1";
      pad.type = "thru_hole";
      pad.shape = "circle";
      pad.size = {kMm, kMm};
      pad.drill = kMm / 2;
      pad.layers = {"*.Cu"};
      pad.net = net.net;
      pad.net_name = "N" + std::to_string(net.net);
      Footprint footprint;
      footprint.reference = "J" + std::to_string(board.footprints.size() + 1);
      footprint.layer = "F.Cu";
      footprint.position = {at.x * kMm, at.y * kMm};
      footprint.pads.push_back(pad);
      board.footprints.push_back(footprint);
    }
  }
  board.RebuildDerivedData();
  return board;
}

}  // namespace router::routing::fixtures
