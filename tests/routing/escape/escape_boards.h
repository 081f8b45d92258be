#pragma once

// Small synthetic boards for the fanout, escape and diagnosis tests: a
// two-layer board with an outline, surface and through-hole pads, ball grid
// arrays with balls "A1".."F6" (row letter, column number) centred on the
// footprint origin, and partner pads that give a net its second pad far from
// the part under test.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/validate/routing_validator.h"

namespace router::routing::escape_boards {

using fixtures::kMm;

inline Pad SurfacePad(std::string number, Point position, Point size, std::int32_t net, std::string net_name,
                      std::string shape = "rect") {
  Pad pad;
  pad.number = std::move(number);
  pad.type = "smd";
  pad.shape = std::move(shape);
  pad.position = position;
  pad.size = size;
  pad.layers = {"F.Cu"};
  pad.net = net;
  pad.net_name = std::move(net_name);
  return pad;
}

// A `width_mm` by `height_mm` two-layer board with only net 0.
inline Board BlankBoard(std::int64_t width_mm, std::int64_t height_mm) {
  Board board = fixtures::EmptyBoard(width_mm * kMm, height_mm * kMm);
  board.nets = {{0, ""}};
  return board;
}

// Adds a net named `name` and returns its number.
inline std::int32_t AddNet(Board& board, std::string name) {
  const auto number = static_cast<std::int32_t>(board.nets.size());
  board.nets.push_back({number, std::move(name)});
  return number;
}

inline std::string NetName(const Board& board, std::int32_t net) {
  for (const Net& candidate : board.nets) {
    if (candidate.number == net) return candidate.name;
  }
  return {};
}

// A footprint "P<n>" of one through-hole pad of the net at `at`: the net's
// second pad, far from the part under test.
inline void AddPartner(Board& board, std::int32_t net, Point at) {
  board.footprints.push_back(fixtures::Part("P" + std::to_string(board.footprints.size() + 1), at,
                                            {fixtures::ThroughPad(net, NetName(board, net))}));
}

inline std::string BallName(std::int64_t row, std::int64_t column) {
  return std::string(1, static_cast<char>('A' + row)) + std::to_string(column + 1);
}

// A rows x columns grid array of circular balls at `pitch`, centred on its
// origin; ball (row, column) takes the net `net_of` gives (0 for none).
template <typename NetOf>
Footprint GridArray(std::string reference, Point origin, std::int64_t rows, std::int64_t columns, std::int64_t pitch,
                    std::int64_t ball, const Board& board, NetOf net_of) {
  std::vector<Pad> balls;
  for (std::int64_t row = 0; row < rows; ++row) {
    for (std::int64_t column = 0; column < columns; ++column) {
      const Point at{(2 * column - (columns - 1)) * pitch / 2, (2 * row - (rows - 1)) * pitch / 2};
      const std::int32_t net = net_of(row, column);
      balls.push_back(
          SurfacePad(BallName(row, column), at, {ball, ball}, net, net > 0 ? NetName(board, net) : "", "circle"));
    }
  }
  return fixtures::Part(std::move(reference), origin, std::move(balls));
}

// A 60 mm square board with a 6 x 6 array "U1" of 0.5 mm balls at 1 mm pitch
// centred at (20, 20) mm; every ball has a net of its own, named after the
// ball, whose partner pad stands on a row at y = 50 mm.
inline Board SixBySixBoard(std::string reference = "U1") {
  Board board = BlankBoard(60, 60);
  std::vector<std::int32_t> nets;
  for (std::int64_t row = 0; row < 6; ++row) {
    for (std::int64_t column = 0; column < 6; ++column) nets.push_back(AddNet(board, "N_" + BallName(row, column)));
  }
  board.footprints.push_back(GridArray(std::move(reference), {20 * kMm, 20 * kMm}, 6, 6, kMm, kMm / 2, board,
                                       [&](std::int64_t row, std::int64_t column) { return nets[row * 6 + column]; }));
  for (std::size_t i = 0; i < nets.size(); ++i) {
    AddPartner(board, nets[i],
               {static_cast<std::int64_t>(2 + i % 18 * 3) * kMm, (47 + static_cast<std::int64_t>(i / 18) * 6) * kMm});
  }
  board.RebuildDerivedData();
  return board;
}

// Rules under which a 1 mm pitch array of 0.5 mm balls has one trace between
// two balls and one between two fanout vias.
inline RoutingConfig OneLaneConfig() {
  RoutingConfig config;
  config.trace_width = 150000;
  config.clearance = 150000;
  config.via_diameter = 450000;
  config.via_drill = 200000;
  return config;
}

}  // namespace router::routing::escape_boards

namespace router::routing::escape_boards {

// A 16-pin small-outline part "U2" centred at (20, 20) mm: pins 1 to 8 left
// to right in the row at y = -2 mm, 9 to 16 right to left at y = +2 mm, each
// 0.25 x 1 mm along y at `pitch`. Pin n is on net "N<n>", with a partner
// pad on a row at y = 35 mm.
inline Board SmallOutlineBoard(std::int64_t pitch) {
  Board board = BlankBoard(40, 40);
  std::vector<Pad> pads;
  for (int pin = 1; pin <= 16; ++pin) {
    const std::int32_t net = AddNet(board, "N" + std::to_string(pin));
    const std::int64_t column = pin <= 8 ? pin - 1 : 16 - pin;
    const Point at{column * pitch - 7 * pitch / 2, pin <= 8 ? -2 * kMm : 2 * kMm};
    pads.push_back(SurfacePad(std::to_string(pin), at, {250000, kMm}, net, "N" + std::to_string(pin)));
  }
  board.footprints.push_back(fixtures::Part("U2", {20 * kMm, 20 * kMm}, std::move(pads)));
  for (int pin = 1; pin <= 16; ++pin) AddPartner(board, pin, {(2 + 2 * pin) * kMm, 35 * kMm});
  board.RebuildDerivedData();
  return board;
}

inline RoutingConfig FinePitchConfig() {
  RoutingConfig config;
  config.grid_step = 250000;
  config.trace_width = 100000;
  config.clearance = 100000;
  config.via_diameter = 400000;
  config.via_drill = 200000;
  return config;
}

// Copper that joins the pad at `centre` to net `net` with a via whose
// number, not the pad's, names the copper group: an F.Cu track from the pad
// centre out along -y through the via's point, and a B.Cu track from that
// point. A rebuild after copper of the net is appended renumbers the group.
inline void JoinThroughAVia(Board& board, std::int32_t net, Point centre) {
  const Point via{centre.x, centre.y - 2 * kMm};
  board.tracks.push_back(fixtures::MakeTrack(centre, {centre.x, centre.y - 3 * kMm}, "F.Cu", net, 100000));
  board.tracks.push_back(fixtures::MakeTrack(via, {centre.x + kMm, via.y}, "B.Cu", net, 100000));
  board.vias.push_back(Via{via, 400000, 200000, {"F.Cu", "B.Cu"}, net, NetName(board, net)});
}

}  // namespace router::routing::escape_boards

namespace router::routing::escape_boards {

// The findings ("CODE: detail") of validating `copper` on the board over
// every net, less what fanouts and stubs leave open by design: connections,
// track ends and vias that routing has yet to reach.
inline std::vector<std::string> RuleFindings(const Board& board, const RoutingConfig& config,
                                             const RoutePreview& copper) {
  RoutingScope scope;
  for (const Net& net : board.nets) {
    if (net.number > 0) scope.net_ids.push_back(net.number);
  }
  std::vector<std::string> findings;
  for (const RoutingIssue& finding : ValidateRoutePreview(board, scope, config, copper).findings) {
    if (finding.code != "ROUTING_TERMINALS_DISCONNECTED" && finding.code != "ROUTING_TRACK_END_DANGLING" &&
        finding.code != "ROUTING_VIA_DISCONNECTED") {
      findings.push_back(finding.code + ": " + finding.detail);
    }
  }
  return findings;
}

}  // namespace router::routing::escape_boards
