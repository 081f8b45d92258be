#include "routing/escape/pad_neck_escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "escape_boards.h"

namespace router::routing {
namespace {

using escape_boards::kMm;

// The 0.5 mm pitch part with nets of a 0.5 mm class width: a track that
// wide comes too near the neighbouring pins anywhere along a pin, while an
// area rule over the part admits 0.1 mm necks.
RoutingConfig NeckConfig(const Board& board) {
  RoutingConfig config;
  config.grid_step = 250000;
  config.trace_width = 100000;
  config.clearance = 150000;
  config.net_rules.assign(board.nets.size(), NetRule{500000, 0, 0, 0});
  AreaRule area;
  area.name = "fine";
  area.polygon = {{15 * kMm, 15 * kMm}, {25 * kMm, 15 * kMm}, {25 * kMm, 25 * kMm}, {15 * kMm, 25 * kMm}};
  area.track_width_min = 100000;
  config.area_rules.push_back(area);
  return config;
}

Keepout NoTracks(Point from, Point to) {
  Keepout keepout;
  keepout.layers = {"F.Cu", "B.Cu"};
  keepout.outline = {from, {to.x, from.y}, to, {from.x, to.y}};
  keepout.label = "keepout";
  keepout.no_tracks = true;
  keepout.no_vias = false;
  return keepout;
}

void ExpectWhole(const PadNeckEscapeResult& result) {
  EXPECT_EQ(result.pads, result.necked + result.refusals.size());
  EXPECT_EQ(result.stubs.size(), result.necked);
  std::vector<RouteSegment> segments;
  std::set<std::tuple<RoutingLayer, std::int64_t, std::int64_t>> ends;
  for (const GridArrayEscapeStub& stub : result.stubs) {
    segments.insert(segments.end(), stub.segments.begin(), stub.segments.end());
    EXPECT_TRUE(ends.emplace(stub.layer, stub.exit.x, stub.exit.y).second) << stub.label << " reuses a stub end";
  }
  EXPECT_EQ(result.preview.segments, segments);
  EXPECT_TRUE(result.preview.vias.empty());
}

TEST(EscapeNeckedPads, NecksWhereOnlyTheAreaWidthGetsOut) {
  const Board board = escape_boards::SmallOutlineBoard(500000);
  const PadNeckEscapeResult result = EscapeNeckedPads(board, NeckConfig(board));
  EXPECT_EQ(result.pads, 16u);
  EXPECT_EQ(result.necked, 16u);
  EXPECT_TRUE(result.refusals.empty());
  ExpectWhole(result);

  const GridArrayEscapeStub& pin1 = result.stubs[0];
  const Point centre{20 * kMm - 1750000, 18 * kMm};
  EXPECT_EQ(pin1.label, "U2:1 N1");
  EXPECT_EQ(pin1.net, 1);
  EXPECT_EQ(pin1.ring, 0u);
  EXPECT_EQ(pin1.side, "outward");
  EXPECT_TRUE(pin1.ends_at_full_width);
  EXPECT_EQ(pin1.pad_position, centre);
  ASSERT_EQ(pin1.segments.size(), 3u);
  // Out of the pad's far end, half the neck width and 1 nm past the copper.
  EXPECT_EQ(pin1.segments[0], (RouteSegment{centre, {centre.x, centre.y - 550001}, 0, 100000, 1}));
  EXPECT_EQ(pin1.segments[1].width, 100000);
  EXPECT_EQ(pin1.segments[2].width, 500000);
  EXPECT_EQ(pin1.segments[2].end, pin1.exit);
  // The full-width step is one grid step along the axis, on the grid.
  EXPECT_EQ(pin1.segments[2].start.x, centre.x);
  EXPECT_EQ(pin1.segments[2].start.y - pin1.exit.y, 250000);
  EXPECT_EQ(pin1.exit.y % 250000, 0);
  EXPECT_EQ(escape_boards::RuleFindings(board, NeckConfig(board), result.preview), std::vector<std::string>{});
}

TEST(EscapeNeckedPads, TheThreeRefusals) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  // Nothing may run beyond the top row's outer ends.
  board.keepouts.push_back(NoTracks({16 * kMm, 12 * kMm}, {24 * kMm, 17200000}));
  // A keep-out inside pin 12: its neck's first run leaves the rules.
  const Point pin12 = board.PadBoardPosition(board.footprints[0], board.footprints[0].pads[11]);
  board.keepouts.push_back(NoTracks({pin12.x - 50000, pin12.y - 50000}, {pin12.x + 50000, pin12.y + 50000}));
  // Pin 16 is round, so it has no axis to neck along; off the grid and
  // walled in by a ring of copper of no net, nothing leaves it.
  board.footprints[0].pads[15].shape = "circle";
  board.footprints[0].pads[15].size = {250000, 250000};
  board.footprints[0].pads[15].position.x += 100000;
  const Point pin16 = board.PadBoardPosition(board.footprints[0], board.footprints[0].pads[15]);
  const Point ring[] = {{pin16.x - 300000, pin16.y - 300000},
                        {pin16.x + 300000, pin16.y - 300000},
                        {pin16.x + 300000, pin16.y + 300000},
                        {pin16.x - 300000, pin16.y + 300000}};
  for (int i = 0; i < 4; ++i) board.tracks.push_back(fixtures::MakeTrack(ring[i], ring[(i + 1) % 4], "F.Cu", 0, 50000));
  board.RebuildDerivedData();

  const PadNeckEscapeResult result = EscapeNeckedPads(board, NeckConfig(board));
  std::vector<std::string> expected;
  for (int pin = 1; pin <= 8; ++pin) {
    expected.push_back("U2:" + std::to_string(pin) + " N" + std::to_string(pin) +
                       ": no grid point beyond the pad where its width fits");
  }
  expected.push_back("U2:12 N12: SEGMENT_ENTERS_KEEPOUT");
  expected.push_back("U2:16 N16: the pad has no outward end for a neck");
  EXPECT_EQ(result.refusals, expected);
  EXPECT_EQ(result.pads, 16u);
  EXPECT_EQ(result.necked, 6u);
  ExpectWhole(result);
}

// Pins 2 and 3 share a net, so their copper may meet; on a 1 mm grid both
// round to one grid column, and only the claim keeps the second off the
// first one's stub end.
TEST(EscapeNeckedPads, ClaimedStubEndsAreNotReused) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  board.footprints[0].pads[2].net = 2;
  board.footprints[0].pads[2].net_name = "N2";
  board.RebuildDerivedData();
  RoutingConfig config = NeckConfig(board);
  config.grid_step = kMm;
  const PadNeckEscapeResult result = EscapeNeckedPads(board, config);
  EXPECT_EQ(result.pads, 16u);
  ASSERT_GE(result.stubs.size(), 3u);
  EXPECT_EQ(result.stubs[1].label, "U2:2 N2");
  EXPECT_EQ(result.stubs[2].label, "U2:3 N2");
  EXPECT_EQ(result.stubs[1].exit.x, 19 * kMm);
  ExpectWhole(result);
}

TEST(EscapeNeckedPads, PadsThatNeedNoNeck) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  RoutingConfig config = NeckConfig(board);

  RoutingConfig no_area = config;
  no_area.area_rules.clear();
  EXPECT_EQ(EscapeNeckedPads(board, no_area).pads, 0u);

  RoutingConfig narrow = config;
  narrow.net_rules[3].width = 100000;  // pin 3's net is no wider than the neck
  EXPECT_EQ(EscapeNeckedPads(board, narrow).pads, 15u);

  // Without pin 2 beside it, pin 1 can leave at its net's full width.
  board.footprints[0].pads.erase(board.footprints[0].pads.begin() + 1);
  board.RebuildDerivedData();
  EXPECT_EQ(EscapeNeckedPads(board, config).pads, 14u);

  // A grid array is the grid-array escape's.
  const Board array = escape_boards::SixBySixBoard();
  RoutingConfig array_config = NeckConfig(array);
  array_config.area_rules[0].polygon = {
      {10 * kMm, 10 * kMm}, {30 * kMm, 10 * kMm}, {30 * kMm, 30 * kMm}, {10 * kMm, 30 * kMm}};
  EXPECT_EQ(EscapeNeckedPads(array, array_config).pads, 0u);
}

}  // namespace
}  // namespace router::routing
