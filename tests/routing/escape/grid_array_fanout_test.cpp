#include "routing/escape/grid_array_fanout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "escape_boards.h"

namespace router::routing {
namespace {

using escape_boards::kMm;

// The ball of `footprint` named `name`.
Pad& Ball(Board& board, const std::string& name, std::size_t footprint = 0) {
  for (Pad& pad : board.footprints[footprint].pads) {
    if (pad.number == name) return pad;
  }
  throw std::runtime_error("no ball " + name);
}

Point BallCentre(const Board& board, const std::string& name) {
  const Footprint& footprint = board.footprints[0];
  for (const Pad& pad : footprint.pads) {
    if (pad.number == name) return board.PadBoardPosition(footprint, pad);
  }
  throw std::runtime_error("no ball " + name);
}

// Renames the ball's net (and the pad's copy of the name).
void RenameNet(Board& board, const std::string& ball, const std::string& name) {
  Pad& pad = Ball(board, ball);
  for (Net& net : board.nets) {
    if (net.number == pad.net) net.name = name;
  }
  pad.net_name = name;
}

// A net class so wide that no dogbone run of it passes between two balls.
void MakeTooWideForDogbones(RoutingConfig& config, const Board& board, std::int32_t net) {
  config.net_rules.resize(board.nets.size());
  config.net_rules[static_cast<std::size_t>(net)].width = 800000;
}

// Keeps vias (not tracks) off a 0.2 mm square round the point.
Keepout NoViasAt(Point at) {
  Keepout keepout;
  keepout.layers = {"F.Cu", "B.Cu"};
  keepout.outline = {{at.x - 100000, at.y - 100000},
                     {at.x + 100000, at.y - 100000},
                     {at.x + 100000, at.y + 100000},
                     {at.x - 100000, at.y + 100000}};
  keepout.label = "keepout";
  keepout.no_tracks = false;
  keepout.no_vias = true;
  return keepout;
}

TEST(FanoutGridArrays, InnerBallsOfASixBySixArray) {
  Board board = escape_boards::SixBySixBoard("U7");
  RoutingConfig config = escape_boards::OneLaneConfig();
  RenameNet(board, "C4", "VCC_IO");
  MakeTooWideForDogbones(config, board, Ball(board, "C4").net);
  const std::int32_t lonely = escape_boards::AddNet(board, "LONELY");
  Ball(board, "D4").net = lonely;  // the net's only pad
  Ball(board, "D4").net_name = "LONELY";
  board.RebuildDerivedData();
  const Board before = board;

  const GridArrayFanoutResult result = FanoutGridArrays(board, config, true);
  EXPECT_EQ(result.arrays, 1u);
  EXPECT_EQ(result.balls, 36u);
  // One trace between balls: rings 0 and 1 escape on the mount layer.
  EXPECT_EQ(result.mount_layer_balls, 32u);
  EXPECT_EQ(result.no_via_needed, 1u);
  EXPECT_EQ(result.dogbones, 2u);
  EXPECT_EQ(result.vias_in_balls, 0u);
  EXPECT_EQ(result.refusals,
            std::vector<std::string>{"U7:C4 VCC_IO: no dogbone fits and the board declares no vias in pads"});
  EXPECT_EQ(result.thin_webs, 0u);
  EXPECT_EQ(result.smallest_web, 0);
  EXPECT_EQ(result.idle_dropped, 0u);

  // C3 lies left of and above the centre: its dogbone goes to the upper left;
  // D3 lies below it: lower left.
  const Point c3 = BallCentre(board, "C3");
  const Point d3 = BallCentre(board, "D3");
  ASSERT_EQ(result.preview.segments.size(), 2u);
  ASSERT_EQ(result.preview.vias.size(), 2u);
  EXPECT_EQ(result.preview.segments[0],
            (RouteSegment{c3, {c3.x - kMm / 2, c3.y - kMm / 2}, 0, 150000, Ball(board, "C3").net}));
  EXPECT_EQ(result.preview.segments[1],
            (RouteSegment{d3, {d3.x - kMm / 2, d3.y + kMm / 2}, 0, 150000, Ball(board, "D3").net}));
  EXPECT_EQ(result.preview.vias[0],
            (RouteVia{{c3.x - kMm / 2, c3.y - kMm / 2}, 450000, 200000, Ball(board, "C3").net, 0, 1}));

  // The input board is not touched.
  EXPECT_TRUE(board.tracks.empty());
  EXPECT_TRUE(board.vias.empty());
  EXPECT_EQ(board.airwires.size(), before.airwires.size());
}

TEST(FanoutGridArrays, WithoutChannelsOnlyTheOuterRingEscapes) {
  const Board board = escape_boards::SixBySixBoard();
  RoutingConfig config = escape_boards::OneLaneConfig();
  config.clearance = 200000;  // 0.5 mm between balls holds no 0.15 mm trace now
  const GridArrayFanoutResult result = FanoutGridArrays(board, config, true);
  EXPECT_EQ(result.mount_layer_balls, 20u);
  EXPECT_EQ(result.dogbones + result.refusals.size(), 16u);
}

// An upper-left ball tries its diagonals away from the array centre first:
// (-h, -h), (-h, +h), (+h, -h), (+h, +h).
TEST(FanoutGridArrays, DogboneDirectionOrderOfAnUpperLeftBall) {
  Board board = escape_boards::SixBySixBoard();
  for (const char* other : {"C4", "D3", "D4"}) Ball(board, other).net = 0;
  board.RebuildDerivedData();
  const Point c3 = BallCentre(board, "C3");
  const std::int64_t h = kMm / 2;
  const Point sites[] = {{c3.x - h, c3.y - h}, {c3.x - h, c3.y + h}, {c3.x + h, c3.y - h}, {c3.x + h, c3.y + h}};
  for (std::size_t blocked = 0; blocked < 4; ++blocked) {
    Board variant = board;
    for (std::size_t i = 0; i < blocked; ++i) variant.keepouts.push_back(NoViasAt(sites[i]));
    const GridArrayFanoutResult result = FanoutGridArrays(variant, escape_boards::OneLaneConfig(), true);
    ASSERT_EQ(result.preview.vias.size(), 1u) << blocked;
    EXPECT_EQ(result.preview.vias[0].position, sites[blocked]) << blocked;
  }
}

TEST(FanoutGridArrays, NarrowerAreaWidthMakesTheDogbone) {
  Board board = escape_boards::SixBySixBoard();
  for (const char* other : {"C4", "D3", "D4"}) Ball(board, other).net = 0;
  board.RebuildDerivedData();
  RoutingConfig config = escape_boards::OneLaneConfig();
  MakeTooWideForDogbones(config, board, Ball(board, "C3").net);
  AreaRule area;
  area.name = "bga";
  area.polygon = {{10 * kMm, 10 * kMm}, {30 * kMm, 10 * kMm}, {30 * kMm, 30 * kMm}, {10 * kMm, 30 * kMm}};
  area.track_width_min = 150000;
  config.area_rules.push_back(area);
  const GridArrayFanoutResult result = FanoutGridArrays(board, config, true);
  ASSERT_EQ(result.preview.segments.size(), 1u);
  EXPECT_EQ(result.preview.segments[0].width, 150000);
}

TEST(FanoutGridArrays, DogboneBesideAViaInABallMakesAThinWeb) {
  Board board = escape_boards::SixBySixBoard();
  RoutingConfig config = escape_boards::OneLaneConfig();
  config.via_drill = 300000;
  config.via_in_pad.mode = 1;                                    // filled and capped
  MakeTooWideForDogbones(config, board, Ball(board, "C3").net);  // C3 gets a via in its ball
  // C4 tries (+h, -h), then (+h, +h); with both closed it takes (-h, -h),
  // half a diagonal from C3's via.
  const Point c4 = BallCentre(board, "C4");
  board.keepouts.push_back(NoViasAt({c4.x + kMm / 2, c4.y - kMm / 2}));
  board.keepouts.push_back(NoViasAt({c4.x + kMm / 2, c4.y + kMm / 2}));

  const GridArrayFanoutResult result = FanoutGridArrays(board, config, true);
  EXPECT_EQ(result.vias_in_balls, 1u);
  EXPECT_EQ(result.dogbones, 3u);
  EXPECT_TRUE(result.refusals.empty());
  EXPECT_EQ(result.thin_webs, 1u);
  EXPECT_EQ(result.smallest_web, 407107);  // 0.7071 mm between centres less two 0.15 mm drill radii
  EXPECT_EQ(escape_boards::RuleFindings(board, config, result.preview), std::vector<std::string>{});

  // Only dogbones: the check does not run.
  config.via_in_pad.mode = 0;
  config.net_rules.clear();
  const GridArrayFanoutResult dogbones_only = FanoutGridArrays(board, config, true);
  EXPECT_EQ(dogbones_only.vias_in_balls, 0u);
  EXPECT_EQ(dogbones_only.thin_webs, 0u);
  EXPECT_EQ(dogbones_only.smallest_web, 0);
}

TEST(FanoutGridArrays, ViasInBallsWithoutDogbones) {
  Board board = escape_boards::SixBySixBoard();
  RoutingConfig config = escape_boards::OneLaneConfig();
  // Without vias in pads and without dogbones there is nothing to do.
  const GridArrayFanoutResult nothing = FanoutGridArrays(board, config, false);
  EXPECT_EQ(nothing.arrays, 0u);
  EXPECT_TRUE(nothing.preview.Empty());

  config.via_in_pad.mode = 1;
  const GridArrayFanoutResult in_balls = FanoutGridArrays(board, config, false);
  EXPECT_EQ(in_balls.vias_in_balls, 4u);
  EXPECT_TRUE(in_balls.preview.segments.empty());
  for (const RouteVia& via : in_balls.preview.vias) {
    EXPECT_EQ(
        std::count_if(board.footprints[0].pads.begin(), board.footprints[0].pads.end(),
                      [&](const Pad& pad) { return board.PadBoardPosition(board.footprints[0], pad) == via.position; }),
        1);
  }

  // A via in the ball whose landing collides with copper of another net.
  const Point c3 = BallCentre(board, "C3");
  board.tracks.push_back(
      fixtures::MakeTrack({c3.x + 350000, c3.y - kMm / 2}, {c3.x + 350000, c3.y + kMm / 2}, "B.Cu", 0, 100000));
  board.RebuildDerivedData();
  const GridArrayFanoutResult collided = FanoutGridArrays(board, config, false);
  EXPECT_EQ(collided.vias_in_balls, 3u);
  ASSERT_EQ(collided.refusals.size(), 1u);
  EXPECT_EQ(collided.refusals[0], "U1:C3 N_C3: ROUTING_VIA_COLLISION");

  // Vias in pads not permitted for grid arrays: the check's code.
  config.via_in_pad.grid_arrays = false;
  const GridArrayFanoutResult refused = FanoutGridArrays(board, config, false);
  ASSERT_EQ(refused.refusals.size(), 4u);
  EXPECT_EQ(refused.refusals[0], "U1:C3 N_C3: ROUTING_VIA_IN_PAD_NOT_PERMITTED");
}

TEST(AreaRuleCovering, LastRuleThatSetsSomethingAndTouchesThePads) {
  const Board board = escape_boards::SixBySixBoard();
  RoutingConfig config;
  const auto square = [](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    return std::vector<Point>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  };
  AreaRule first{"first", square(10 * kMm, 10 * kMm, 30 * kMm, 30 * kMm), 100000, {}, {}};
  AreaRule second{"second", square(19 * kMm, 19 * kMm, 21 * kMm, 21 * kMm), {}, 100000, {}};
  AreaRule silent{"silent", square(10 * kMm, 10 * kMm, 30 * kMm, 30 * kMm), {}, {}, 300000};
  AreaRule far{"far", square(40 * kMm, 0, 45 * kMm, 5 * kMm), 100000, {}, {}};
  config.area_rules = {first, second, silent, far};
  const AreaRule* covering = AreaRuleCovering(board, config, board.footprints[0]);
  ASSERT_NE(covering, nullptr);
  EXPECT_EQ(covering->name, "second");
  config.area_rules = {silent, far};
  EXPECT_EQ(AreaRuleCovering(board, config, board.footprints[0]), nullptr);
}

}  // namespace
}  // namespace router::routing
