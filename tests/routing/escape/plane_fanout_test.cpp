#include "routing/escape/plane_fanout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "escape_boards.h"

namespace router::routing {
namespace {

using escape_boards::kMm;
using escape_boards::SurfacePad;

Zone Plane(std::string net, std::vector<std::string> layers, Point from, Point to) {
  Zone zone;
  zone.net_name = std::move(net);
  zone.layers = std::move(layers);
  zone.outline = {from, {to.x, from.y}, to, {from.x, to.y}};
  return zone;
}

// GND poured on B.Cu over (5, 5) to (30, 30) mm. U3 pin 7 is a 1.2 x 0.6 mm
// pad 2 mm right of its part's origin at (10, 10) mm; U4 pin 1 stands at
// (37, 36) mm, out of the plane's reach.
struct PlaneBoard {
  Board board = escape_boards::BlankBoard(40, 40);
  std::int32_t gnd = escape_boards::AddNet(board, "GND");

  PlaneBoard() {
    board.zones.push_back(Plane("GND", {"B.Cu"}, {5 * kMm, 5 * kMm}, {30 * kMm, 30 * kMm}));
    board.footprints.push_back(
        fixtures::Part("U3", {10 * kMm, 10 * kMm}, {SurfacePad("7", {2 * kMm, 0}, {1200000, 600000}, gnd, "GND")}));
    board.footprints.push_back(
        fixtures::Part("U4", {36 * kMm, 36 * kMm}, {SurfacePad("1", {kMm, 0}, {600000, 600000}, gnd, "GND")}));
    board.RebuildDerivedData();
  }
};

TEST(FanoutToPlanes, NeckToAViaInThePlaneOrARefusal) {
  const PlaneBoard fixture;
  const PlaneFanoutResult result = FanoutToPlanes(fixture.board, RoutingConfig{}, {"GND"});
  EXPECT_EQ(result.tried, 2u);
  EXPECT_EQ(result.already_joined, 0u);
  EXPECT_EQ(result.fanned, std::vector<std::string>{"U3:7 GND"});
  EXPECT_EQ(result.refused, std::vector<std::string>{"U4:1 GND: no legal via site within reach of the pad"});
  EXPECT_TRUE(result.no_plane.empty());
  // k = 0: the via's disc just reaches the pad's 0.6 mm extent along +x, so
  // it stands 0.4 + 0.6 mm from the pad centre.
  const Point centre{12 * kMm, 10 * kMm};
  const Point via{13 * kMm, 10 * kMm};
  ASSERT_EQ(result.preview.segments.size(), 1u);
  EXPECT_EQ(result.preview.segments[0], (RouteSegment{centre, via, 0, 250000, fixture.gnd}));
  ASSERT_EQ(result.preview.vias.size(), 1u);
  EXPECT_EQ(result.preview.vias[0], (RouteVia{via, 800000, 400000, fixture.gnd, 0, 1}));
  EXPECT_TRUE(result.preview.arcs.empty());
  EXPECT_TRUE(fixture.board.tracks.empty());
  EXPECT_EQ(escape_boards::RuleFindings(fixture.board, RoutingConfig{}, result.preview), std::vector<std::string>{});
}

TEST(FanoutToPlanes, NamesWithoutNetsOrPlanes) {
  PlaneFanoutResult empty = FanoutToPlanes(PlaneBoard{}.board, RoutingConfig{}, {});
  EXPECT_EQ(empty.tried, 0u);
  EXPECT_TRUE(empty.preview.Empty());

  PlaneBoard fixture;
  escape_boards::AddNet(fixture.board, "VCC");
  const std::int32_t inner = escape_boards::AddNet(fixture.board, "INNER");
  fixture.board.zones.push_back(Plane("INNER", {"In1.Cu"}, {5 * kMm, 5 * kMm}, {30 * kMm, 30 * kMm}));
  Zone line = Plane("INNER", {"B.Cu"}, {0, 0}, {kMm, kMm});
  line.net = inner;
  line.outline.resize(2);  // no area
  fixture.board.zones.push_back(line);
  const PlaneFanoutResult result = FanoutToPlanes(fixture.board, RoutingConfig{}, {"NOPE", "VCC", "INNER", "VCC"});
  EXPECT_EQ(result.no_plane, (std::vector<std::string>{"VCC", "INNER", "VCC"}));
  EXPECT_EQ(result.tried, 0u);
  EXPECT_TRUE(result.preview.Empty());
}

TEST(FanoutToPlanes, PadsThatNeedNoVia) {
  PlaneBoard fixture;
  Board& board = fixture.board;
  // A through-hole pad meets the plane on B.Cu itself.
  escape_boards::AddPartner(board, fixture.gnd, {20 * kMm, 20 * kMm});
  // A copy of U3 whose pad's copper group already holds a track of the net.
  Footprint joined = board.footprints[0];
  joined.reference = "U5";
  joined.position = {10 * kMm, 20 * kMm};
  board.footprints.push_back(joined);
  board.tracks.push_back(fixtures::MakeTrack({12 * kMm, 20 * kMm}, {12 * kMm, 23 * kMm}, "F.Cu", fixture.gnd));
  board.RebuildDerivedData();
  const PlaneFanoutResult result = FanoutToPlanes(board, RoutingConfig{}, {"GND"});
  EXPECT_EQ(result.tried, 2u);  // U3:7 and U4:1 as before
  EXPECT_EQ(result.already_joined, 1u);
  EXPECT_EQ(result.fanned, std::vector<std::string>{"U3:7 GND"});
}

TEST(FanoutToPlanes, ViaInAPadThatMayHostIt) {
  PlaneBoard fixture;
  Board& board = fixture.board;
  board.footprints.resize(1);
  const std::int32_t other = escape_boards::AddNet(board, "SIG");
  board.footprints.push_back(fixtures::Part("C1", {20 * kMm, 20 * kMm},
                                            {SurfacePad("1", {-kMm, 0}, {kMm, kMm}, fixture.gnd, "GND"),
                                             SurfacePad("2", {kMm, 0}, {kMm, kMm}, other, "SIG")}));
  board.RebuildDerivedData();
  RoutingConfig config;
  config.via_in_pad.mode = 1;
  config.via_in_pad.chips = true;
  const PlaneFanoutResult result = FanoutToPlanes(board, config, {"GND"});
  EXPECT_EQ(result.fanned, (std::vector<std::string>{"U3:7 GND", "C1:1 GND"}));
  ASSERT_EQ(result.preview.vias.size(), 2u);
  EXPECT_EQ(result.preview.vias[1].position, (Point{19 * kMm, 20 * kMm}));
  EXPECT_EQ(result.preview.segments.size(), 1u);  // only U3:7 has a neck
}

// A pad joined at the start is still joined after the fanouts of its net
// laid before it renumber the copper groups.
TEST(FanoutToPlanes, JoinedPadStaysJoinedAcrossRebuilds) {
  PlaneBoard fixture;
  Board& board = fixture.board;
  board.footprints.resize(1);
  board.footprints.push_back(
      fixtures::Part("U6", {20 * kMm, 20 * kMm}, {SurfacePad("1", {kMm, 0}, {600000, 600000}, fixture.gnd, "GND")}));
  escape_boards::JoinThroughAVia(board, fixture.gnd, {21 * kMm, 20 * kMm});
  board.RebuildDerivedData();
  const PlaneFanoutResult result = FanoutToPlanes(board, RoutingConfig{}, {"GND"});
  EXPECT_EQ(result.already_joined, 1u);
  EXPECT_EQ(result.tried, 1u);
  EXPECT_EQ(result.fanned, std::vector<std::string>{"U3:7 GND"});
}

}  // namespace
}  // namespace router::routing
