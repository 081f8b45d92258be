#include "routing/escape/grid_array_escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "escape_boards.h"
#include "routing/escape/grid_array_fanout.h"

namespace router::routing {
namespace {

using escape_boards::kMm;

const GridArrayEscapeStub* StubOf(const GridArrayEscapeResult& result, const std::string& label) {
  for (const GridArrayEscapeStub& stub : result.stubs) {
    if (stub.label == label) return &stub;
  }
  return nullptr;
}

// No two stubs end at one grid point of one layer.
void ExpectDistinctExits(const GridArrayEscapeResult& result) {
  std::set<std::tuple<RoutingLayer, std::int64_t, std::int64_t>> exits;
  for (const GridArrayEscapeStub& stub : result.stubs) {
    EXPECT_TRUE(exits.emplace(stub.layer, stub.exit.x, stub.exit.y).second) << stub.label;
  }
}

TEST(EscapeGridArrays, ASixBySixArrayRingByRing) {
  const Board board = escape_boards::SixBySixBoard();
  const GridArrayEscapeResult result = EscapeGridArrays(board, escape_boards::OneLaneConfig());
  EXPECT_EQ(result.packages, 1u);
  EXPECT_EQ(result.balls, 36u);
  EXPECT_EQ(result.stub_count, 32u);
  EXPECT_EQ(result.stubs.size(), 32u);
  EXPECT_EQ(result.balls_needing_none, 0u);
  EXPECT_EQ(result.full_width_ends, 0u);
  EXPECT_EQ(result.track_width, 150000);
  EXPECT_EQ(result.clearance, 150000);
  EXPECT_EQ(result.traces_per_lane, 1u);
  EXPECT_EQ(result.stubs_per_layer, (std::map<std::string, std::uint64_t>{{"F.Cu", 32}}));
  // One mount-layer lane: ring 2 has no way out without a fanout via.
  EXPECT_EQ(result.refusals, (std::vector<std::string>{
                                 "U1:C3 N_C3: ring 2 has no fanout via and cannot escape on the mount layer",
                                 "U1:C4 N_C4: ring 2 has no fanout via and cannot escape on the mount layer",
                                 "U1:D3 N_D3: ring 2 has no fanout via and cannot escape on the mount layer",
                                 "U1:D4 N_D4: ring 2 has no fanout via and cannot escape on the mount layer",
                             }));
  EXPECT_EQ(result.capacity_notes, (std::vector<std::string>{
                                       "U1 ring 0: 20 ball(s): 20 on F.Cu",
                                       "U1 ring 1: 12 ball(s): 12 on F.Cu",
                                       "U1 ring 2: 4 ball(s): 4 without a lane",
                                   }));

  // A1, a corner of the outer ring, leaves straight out west in one segment
  // to half a pitch beyond the array, then on along the line to the grid.
  const GridArrayEscapeStub* a1 = StubOf(result, "U1:A1 N_A1");
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->side, "west");
  EXPECT_EQ(a1->ring, 0u);
  EXPECT_EQ(a1->pad_position, (Point{17500000, 17500000}));
  ASSERT_EQ(a1->segments.size(), 2u);
  EXPECT_EQ(a1->segments[0], (RouteSegment{{17500000, 17500000}, {17000000, 17500000}, 0, 150000, a1->net}));
  EXPECT_EQ(a1->segments[1], (RouteSegment{{17000000, 17500000}, {16500000, 17500000}, 0, 150000, a1->net}));
  EXPECT_EQ(a1->exit, (Point{16500000, 17500000}));
  EXPECT_FALSE(a1->ends_at_full_width);

  // B2, ring 1, turns into the gap below it and runs west along it.
  const GridArrayEscapeStub* b2 = StubOf(result, "U1:B2 N_B2");
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->side, "west");
  ASSERT_EQ(b2->segments.size(), 3u);
  EXPECT_EQ(b2->segments[0].end, (Point{18000000, 19000000}));
  EXPECT_EQ(b2->segments[1].end, (Point{17000000, 19000000}));

  EXPECT_EQ(result.preview.segments.size(), 32u * 2 + 12u);
  ExpectDistinctExits(result);
}

TEST(EscapeGridArrays, MountLayerOutsideTheStackup) {
  Board board = escape_boards::SixBySixBoard();
  board.footprints[0].layer = "In5.Cu";
  for (Pad& pad : board.footprints[0].pads) pad.layers = {"In5.Cu"};
  const GridArrayEscapeResult result = EscapeGridArrays(board, escape_boards::OneLaneConfig());
  EXPECT_EQ(result.packages, 1u);
  EXPECT_EQ(result.balls, 0u);
  EXPECT_EQ(result.refusals, std::vector<std::string>{"U1: mount layer In5.Cu is not routable"});
  EXPECT_TRUE(result.stubs.empty());
  EXPECT_TRUE(result.capacity_notes.empty());
}

// Three columns 1 mm apart but rows 2 um apart classify as a grid array of
// 2 um pitch: a lane grid of a thousand columns for nine balls is refused.
TEST(EscapeGridArrays, BallsFarTooSparseForTheirPitch) {
  Board board = escape_boards::BlankBoard(20, 20);
  const std::int32_t net = escape_boards::AddNet(board, "N");
  std::vector<Pad> balls;
  for (int i = 0; i < 9; ++i) {
    balls.push_back(escape_boards::SurfacePad(std::to_string(i + 1), {(i % 3) * kMm, (i / 3) * 2000}, {1000, 1000}, net,
                                              "N", "circle"));
  }
  board.footprints.push_back(fixtures::Part("U9", {10 * kMm, 10 * kMm}, std::move(balls)));
  board.RebuildDerivedData();
  const GridArrayEscapeResult result = EscapeGridArrays(board, escape_boards::OneLaneConfig());
  EXPECT_EQ(result.packages, 1u);
  EXPECT_EQ(result.balls, 9u);
  EXPECT_EQ(result.refusals, std::vector<std::string>{"U9: 9 ball(s) are too sparse for a grid of 1001 x 3"});
  EXPECT_TRUE(result.stubs.empty());
}

TEST(EscapeGridArrays, FanoutViasEscapeOnTheInnerLayer) {
  Board board = escape_boards::SixBySixBoard();
  const RoutingConfig config = escape_boards::OneLaneConfig();
  const GridArrayFanoutResult fanout = FanoutGridArrays(board, config, true);
  ASSERT_EQ(fanout.dogbones, 4u);
  LayPreview(board, fanout.preview, config.stackup);
  board.RebuildDerivedData();

  const GridArrayEscapeResult result = EscapeGridArrays(board, config);
  EXPECT_TRUE(result.refusals.empty());
  EXPECT_EQ(result.stub_count, 36u);
  EXPECT_EQ(result.capacity_notes.back(), "U1 ring 2: 4 ball(s): 4 on B.Cu");
  const GridArrayEscapeStub* c3 = StubOf(result, "U1:C3 N_C3");
  ASSERT_NE(c3, nullptr);
  EXPECT_EQ(c3->layer, 1);
  // It starts at the dogbone via half a pitch up and left of the ball.
  EXPECT_EQ(c3->segments.front().start, (Point{19000000, 19000000}));
  ExpectDistinctExits(result);
}

// A ball as far from every edge tries east, west, south and north in turn.
TEST(EscapeGridArrays, CentreBallSideOrder) {
  Board board = escape_boards::BlankBoard(40, 40);
  std::vector<std::int32_t> nets;
  for (int i = 0; i < 25; ++i) nets.push_back(escape_boards::AddNet(board, "N" + std::to_string(i)));
  board.footprints.push_back(escape_boards::GridArray("U1", {20 * kMm, 20 * kMm}, 5, 5, kMm, kMm / 2, board,
                                                      [&](std::int64_t r, std::int64_t c) { return nets[r * 5 + c]; }));
  for (std::size_t i = 0; i < nets.size(); ++i) {
    escape_boards::AddPartner(board, nets[i], {static_cast<std::int64_t>(2 + i) * kMm, 37 * kMm});
  }
  // The centre ball C3 has a via in its pad.
  const Point centre{20 * kMm, 20 * kMm};
  board.vias.push_back(Via{centre, 450000, 200000, {"F.Cu", "B.Cu"}, nets[12], "N12"});
  board.RebuildDerivedData();

  // Closes the lane of a side on the inner layer: a track keep-out beside the
  // corner the stub turns at.
  const auto close = [](Point at) {
    Keepout keepout;
    keepout.layers = {"B.Cu"};
    keepout.outline = {{at.x - 50000, at.y - 50000},
                       {at.x + 50000, at.y - 50000},
                       {at.x + 50000, at.y + 50000},
                       {at.x - 50000, at.y + 50000}};
    keepout.label = "lane";
    keepout.no_tracks = true;
    keepout.no_vias = false;
    return keepout;
  };
  const Point lanes[] = {{centre.x + 1500000, centre.y + 500000},   // east
                         {centre.x - 1500000, centre.y + 500000},   // west
                         {centre.x + 500000, centre.y + 1500000},   // south
                         {centre.x + 500000, centre.y - 1500000}};  // north
  const char* sides[] = {"east", "west", "south", "north"};
  for (std::size_t closed = 0; closed < 4; ++closed) {
    Board variant = board;
    for (std::size_t i = 0; i < closed; ++i) variant.keepouts.push_back(close(lanes[i]));
    const GridArrayEscapeResult result = EscapeGridArrays(variant, escape_boards::OneLaneConfig());
    const GridArrayEscapeStub* stub = StubOf(result, "U1:C3 N12");
    ASSERT_NE(stub, nullptr) << closed;
    EXPECT_EQ(stub->side, sides[closed]) << closed;
    EXPECT_EQ(stub->layer, 1) << closed;
    EXPECT_EQ(result.lanes_closed, closed);
  }
}

TEST(EscapeGridArrays, CoincidingGridPointsGetDifferentExits) {
  const Board board = escape_boards::SixBySixBoard();
  RoutingConfig config = escape_boards::OneLaneConfig();
  config.grid_step = 2 * kMm;  // A3 and A4 both round to x = 20 mm
  const GridArrayEscapeResult result = EscapeGridArrays(board, config);
  const GridArrayEscapeStub* a3 = StubOf(result, "U1:A3 N_A3");
  const GridArrayEscapeStub* a4 = StubOf(result, "U1:A4 N_A4");
  ASSERT_NE(a3, nullptr);
  ASSERT_NE(a4, nullptr);
  EXPECT_EQ(a3->exit, (Point{20 * kMm, 16 * kMm}));
  EXPECT_EQ(a4->exit, (Point{20 * kMm, 14 * kMm}));  // drawn later: farther out on the same line
  ExpectDistinctExits(result);
}

TEST(EscapeGridArrays, WideNetEndsAtFullWidthAndIsDrawnLast) {
  const Board board = escape_boards::SixBySixBoard();
  RoutingConfig config = escape_boards::OneLaneConfig();
  const std::int32_t wide = board.footprints[0].pads[2].net;  // A3
  config.net_rules.resize(board.nets.size());
  config.net_rules[static_cast<std::size_t>(wide)].width = 600000;
  AreaRule area;
  area.name = "bga";
  area.polygon = {{15 * kMm, 15 * kMm}, {25 * kMm, 15 * kMm}, {25 * kMm, 25 * kMm}, {15 * kMm, 25 * kMm}};
  area.track_width_min = 150000;
  config.area_rules.push_back(area);

  const GridArrayEscapeResult result = EscapeGridArrays(board, config);
  EXPECT_EQ(result.full_width_ends, 1u);
  ASSERT_FALSE(result.stubs.empty());
  const GridArrayEscapeStub& last = result.stubs.back();
  EXPECT_EQ(last.label, "U1:A3 N_A3");
  EXPECT_TRUE(last.ends_at_full_width);
  ASSERT_EQ(last.segments.size(), 3u);
  EXPECT_EQ(last.segments[0].width, 150000);
  EXPECT_EQ(last.segments[1].width, 150000);
  EXPECT_EQ(last.segments[2].width, 600000);
  EXPECT_EQ(last.exit, last.segments[2].end);
}

TEST(EscapeGridArrays, BallsThatNeedNoStub) {
  Board board = escape_boards::SixBySixBoard();
  board.footprints[0].pads[0].net = 0;  // A1: no net
  const std::int32_t lonely = escape_boards::AddNet(board, "LONELY");
  board.footprints[0].pads[1].net = lonely;  // A2: the net's only pad
  board.RebuildDerivedData();
  RoutingConfig config = escape_boards::OneLaneConfig();
  config.poured_nets = {"N_A3"};
  const GridArrayEscapeResult result = EscapeGridArrays(board, config);
  EXPECT_EQ(result.balls_needing_none, 3u);
  EXPECT_EQ(result.stub_count, 29u);
  EXPECT_EQ(result.capacity_notes.front(), "U1 ring 0: 17 ball(s): 17 on F.Cu");

  // A board without grid arrays.
  const GridArrayEscapeResult none = EscapeGridArrays(escape_boards::BlankBoard(10, 10), config);
  EXPECT_EQ(none.packages, 0u);
  EXPECT_TRUE(none.preview.Empty());
  EXPECT_TRUE(none.refusals.empty());
}

}  // namespace
}  // namespace router::routing

namespace router::routing {
namespace {

// The copper of the fanout and of the escape together breaks no rule of the
// board: the stubs only end in the open, short of the nets' other pads.
TEST(EscapeGridArrays, FanoutAndEscapeCopperValidates) {
  const Board board = escape_boards::SixBySixBoard();
  const RoutingConfig config = escape_boards::OneLaneConfig();
  const GridArrayFanoutResult fanout = FanoutGridArrays(board, config, true);
  Board fanned = board;
  LayPreview(fanned, fanout.preview, config.stackup);
  fanned.RebuildDerivedData();
  const GridArrayEscapeResult escape = EscapeGridArrays(fanned, config);
  ASSERT_EQ(escape.stub_count, 36u);

  RoutePreview copper = fanout.preview;
  copper.segments.insert(copper.segments.end(), escape.preview.segments.begin(), escape.preview.segments.end());
  EXPECT_EQ(escape_boards::RuleFindings(board, config, copper), std::vector<std::string>{});
}

}  // namespace
}  // namespace router::routing
