#pragma once

// Small boards and parts the routing tests share. The boards have two copper
// layers inside a rectangular outline; ThroughHoleBoard puts every pad, a
// 1 mm through-hole pad, on a footprint of its own ("J1", "J2", ... in the
// order given) and rebuilds the derived data.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"

namespace router::routing::fixtures {

inline constexpr std::int64_t kMm = 1'000'000;

struct NetPads {
  std::int32_t net = 0;
  std::vector<Point> pads_mm;  // pad centres in whole millimetres
};

// Two copper layers inside a rectangular outline from (0, 0); nets 1 to 3
// named "A", "B" and "C". Nothing else, derived data not built.
inline Board EmptyBoard(std::int64_t width_nm, std::int64_t height_nm) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}};
  Graphic edge;
  edge.kind = GraphicKind::rect;
  edge.points = {{0, 0}, {width_nm, height_nm}};
  edge.layer = "Edge.Cuts";
  board.graphics.push_back(edge);
  return board;
}

inline Footprint Part(std::string reference, Point position, std::vector<Pad> pads) {
  Footprint footprint;
  footprint.reference = std::move(reference);
  footprint.layer = "F.Cu";
  footprint.position = position;
  footprint.pads = std::move(pads);
  return footprint;
}

inline Track MakeTrack(Point a, Point b, std::string layer, std::int32_t net, std::int64_t width = kMm / 4) {
  Track track;
  track.start = a;
  track.end = b;
  track.width = width;
  track.layer = std::move(layer);
  track.net = net;
  return track;
}

// A 1 mm through-hole pad "1" of the net on every copper layer, with a 0.5 mm hole.
inline Pad ThroughPad(std::int32_t net, std::string net_name) {
  Pad pad;
  pad.number = "1";
  pad.type = "thru_hole";
  pad.shape = "circle";
  pad.size = {kMm, kMm};
  pad.drill = kMm / 2;
  pad.layers = {"*.Cu"};
  pad.net = net;
  pad.net_name = std::move(net_name);
  return pad;
}

// `nets` is the board's net list as given (so a test may list it out of
// order); pads take the name "N<number>".
inline Board ThroughHoleBoard(std::int64_t width_mm, std::int64_t height_mm, std::vector<Net> nets,
                              const std::vector<NetPads>& pads) {
  Board board = EmptyBoard(width_mm * kMm, height_mm * kMm);
  board.nets = std::move(nets);
  for (const NetPads& net : pads) {
    for (const Point at : net.pads_mm) {
      const Pad pad = ThroughPad(net.net, "N" + std::to_string(net.net));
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
