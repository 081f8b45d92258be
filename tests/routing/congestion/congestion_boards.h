#pragma once

// Boards for the congestion tests: parts of one or a few square surface
// pads on a two-layer board with a rectangular outline.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "routing/model/routing_config.h"

namespace router::routing::congestion_boards {

using fixtures::kMm;

// A square surface pad of `size` at `offset` from the footprint origin.
inline Pad SquarePad(std::string number, Point offset, std::int32_t net, std::int64_t size = kMm,
                     std::string layer = "F.Cu") {
  Pad pad = fixtures::SurfacePad(std::move(number), offset, net, {size, size});
  pad.layers = {std::move(layer)};
  return pad;
}

// A footprint with one 1 mm square pad "1" at its origin.
inline Footprint OnePadPart(std::string reference, Point position, std::int32_t net = 0, std::string layer = "F.Cu") {
  Footprint part = fixtures::Part(std::move(reference), position, {SquarePad("1", {}, net, kMm, layer)});
  part.layer = layer == "B.Cu" ? "B.Cu" : "F.Cu";
  return part;
}

// A board of the given size in millimetres holding the parts, derived data built.
inline Board BoardWith(std::vector<Footprint> parts, std::int64_t width_mm = 100, std::int64_t height_mm = 80) {
  Board board = fixtures::EmptyBoard(width_mm * kMm, height_mm * kMm);
  board.footprints = std::move(parts);
  board.RebuildDerivedData();
  return board;
}

// Trace width and clearance 0.25 mm on the board's copper layers.
inline RoutingConfig QuarterMillimetreConfig(const Board& board) {
  RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  config.trace_width = 250000;
  config.clearance = 250000;
  return config;
}

}  // namespace router::routing::congestion_boards
