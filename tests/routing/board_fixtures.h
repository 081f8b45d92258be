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
#include "routing/model/routing_config.h"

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

// The default configuration on the board's copper layers, all enabled.
inline RoutingConfig ConfigFor(const Board& board, AnglePolicy policy) {
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(board);
  config.angle_policy = policy;
  return config;
}

// A 1 mm square surface pad numbered "1" on one copper layer.
inline Pad SmdPad(std::int32_t net, std::string layer = "F.Cu") {
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = "rect";
  pad.size = {kMm, kMm};
  pad.layers = {std::move(layer)};
  pad.net = net;
  return pad;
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

// A point given in millimetres, rounded down to whole nanometres.
inline Point Mm(double x_mm, double y_mm) {
  return Point{static_cast<std::int64_t>(x_mm * kMm), static_cast<std::int64_t>(y_mm * kMm)};
}

// A plated round pad on every copper layer with a hole half its size.
inline Pad ThroughPad(std::string number, Point offset, std::int32_t net, std::int64_t size = kMm) {
  Pad pad;
  pad.number = std::move(number);
  pad.type = "thru_hole";
  pad.shape = "circle";
  pad.position = offset;
  pad.size = {size, size};
  pad.drill = size / 2;
  pad.layers = {"*.Cu"};
  pad.net = net;
  return pad;
}

// A rectangular surface pad on "F.Cu".
inline Pad SurfacePad(std::string number, Point offset, std::int32_t net, Point size) {
  Pad pad;
  pad.number = std::move(number);
  pad.type = "smd";
  pad.shape = "rect";
  pad.position = offset;
  pad.size = size;
  pad.layers = {"F.Cu"};
  pad.net = net;
  return pad;
}

// A 0.8 mm through via with a 0.4 mm drill.
inline Via MakeVia(Point at, std::int32_t net) {
  Via via;
  via.position = at;
  via.diameter = 800000;
  via.drill = 400000;
  via.layers = {"F.Cu", "B.Cu"};
  via.net = net;
  return via;
}

// A closed square of track of `net` round `centre` on both layers.
inline void Enclose(Board& board, Point centre, std::int64_t half_size, std::int32_t net) {
  const Point corners[] = {{centre.x - half_size, centre.y - half_size},
                           {centre.x + half_size, centre.y - half_size},
                           {centre.x + half_size, centre.y + half_size},
                           {centre.x - half_size, centre.y + half_size}};
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    for (int i = 0; i < 4; ++i) board.tracks.push_back(MakeTrack(corners[i], corners[(i + 1) % 4], layer, net));
  }
}

// The same pad as pad "1" at the footprint's origin, named for its net.
inline Pad ThroughPad(std::int32_t net, std::string net_name) {
  Pad pad = ThroughPad("1", Point{}, net);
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
