/*
 * Runs the fine-pitch fanout on a 16-pin small-outline board and checks which pads get a neck and
 * a via, which are refused and which are passed over. Most cases change one thing about the board
 * or the config, call FanoutFinePitchPackages and then test the totals with ExpectCountsAgree.
 * Boards edited in ways that change nets or copper are rebuilt before the call, so that the
 * derived data matches them.
 */
#include "routing/escape/fine_pitch_fanout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "escape_boards.h"

namespace router::routing {
namespace {

using escape_boards::kMm;

// The bookkeeping a result must keep: a counted pad is fanned under the body, fanned outward or
// refused, and in just one of these ways. The preview holds the same copper as the fanouts, with
// one via per fanout and the segments of all necks. Pads passed over are not in `pads`, so they do
// not upset the sum.
void ExpectCountsAgree(const FinePitchFanoutResult& result) {
  EXPECT_EQ(result.pads, result.under_body + result.outward + result.refusals.size());
  EXPECT_EQ(result.fanouts.size(), result.under_body + result.outward);
  std::size_t segments = 0;
  for (const FinePitchPadFanout& fanout : result.fanouts) segments += fanout.neck.size();
  EXPECT_EQ(result.preview.segments.size(), segments);
  EXPECT_EQ(result.preview.vias.size(), result.fanouts.size());
}

TEST(IsFinePitchPackage, RowFamiliesUpToHalfAMillimetre) {
  struct Case {
    PackageFamily family;
    std::int64_t pitch;
    bool fine;
  };
  // The upper limit is inclusive, so 500000 is fine and 500001 is not. A pitch of 0 is rejected
  // although 1 is accepted, and a grid array or chip is rejected even at a pitch that suits a quad
  // flat part.
  const Case cases[] = {
      {PackageFamily::SmallOutline, 500000, true}, {PackageFamily::SmallOutline, 500001, false},
      {PackageFamily::QuadFlat, 400000, true},     {PackageFamily::QuadNoLead, 1, true},
      {PackageFamily::QuadFlat, 0, false},         {PackageFamily::GridArray, 400000, false},
      {PackageFamily::Chip, 400000, false},
  };
  for (const Case& c : cases) {
    PackageShape shape;
    shape.family = c.family;
    shape.pitch = c.pitch;
    EXPECT_EQ(IsFinePitchPackage(shape), c.fine) << static_cast<int>(c.family) << " " << c.pitch;
  }
}

TEST(FanoutFinePitchPackages, HalfAMillimetreIsFannedAndOneNanometreMoreIsNot) {
  const FinePitchFanoutResult fine =
      FanoutFinePitchPackages(escape_boards::SmallOutlineBoard(500000), escape_boards::FinePitchConfig());
  EXPECT_EQ(fine.packages, 1u);
  EXPECT_EQ(fine.pads, 16u);
  EXPECT_EQ(fine.under_body, 16u);
  EXPECT_TRUE(fine.refusals.empty());
  ExpectCountsAgree(fine);

  // Pin 1 leaves its inner end (toward the origin) for a via on its axis.
  const FinePitchPadFanout& pin1 = fine.fanouts[0];
  EXPECT_EQ(pin1.footprint_index, 0u);
  EXPECT_EQ(pin1.pad_index, 0u);
  EXPECT_EQ(pin1.label, "U2:1 N1");
  EXPECT_TRUE(pin1.under_body);
  EXPECT_EQ(pin1.layer_name, "F.Cu");
  // Pin 1 is in column 0, so its x offset is 0 - 7 * 500000 / 2 = -1750000. Its row is 2 mm below
  // the part's centre, which puts it at y = 18 mm.
  const Point centre{20 * kMm - 1750000, 18 * kMm};
  ASSERT_EQ(pin1.neck.size(), 2u);
  EXPECT_EQ(pin1.neck[0].start, centre);
  // The pad is 1 mm long, so its inner end is 500000 from the centre. The first piece of the neck
  // stops 1 nm beyond that end, and the via stands 500000 from the end, at y = 19 mm.
  EXPECT_EQ(pin1.neck[0].end, (Point{centre.x, centre.y + 500001}));
  EXPECT_EQ(pin1.via_at, (Point{centre.x, 19 * kMm}));
  EXPECT_EQ(pin1.via, (RouteVia{pin1.via_at, 400000, 200000, 1, 0, 1}));
  // The copper is validated on a newly built board of the same shape, so findings could come only
  // from the fanouts and that board.
  EXPECT_EQ(escape_boards::RuleFindings(escape_boards::SmallOutlineBoard(500000), escape_boards::FinePitchConfig(),
                                        fine.preview),
            std::vector<std::string>{});
  // The reduced list must keep the order of the fanouts and carry the footprint, pad and via point
  // of each.
  EXPECT_EQ(PadFanoutsOf(fine), [&] {
    std::vector<PadFanout> expected;
    for (const FinePitchPadFanout& fanout : fine.fanouts) {
      expected.push_back({fanout.footprint_index, fanout.pad_index, fanout.via_at});
    }
    return expected;
  }());

  const FinePitchFanoutResult coarse =
      FanoutFinePitchPackages(escape_boards::SmallOutlineBoard(500001), escape_boards::FinePitchConfig());
  EXPECT_EQ(coarse.packages, 0u);
  EXPECT_EQ(coarse.pads, 0u);
  EXPECT_TRUE(coarse.preview.Empty());
  EXPECT_TRUE(PadFanoutsOf(coarse).empty());
}

TEST(FanoutFinePitchPackages, OutwardOnlyExitRule) {
  RoutingConfig config = escape_boards::FinePitchConfig();
  // With both ends allowed the same board puts all 16 vias under the body. Here that choice is
  // closed, so the vias must leave from the outer ends.
  config.smd_exit.either_end = false;
  const FinePitchFanoutResult result = FanoutFinePitchPackages(escape_boards::SmallOutlineBoard(500000), config);
  EXPECT_EQ(result.outward, 16u);
  EXPECT_EQ(result.under_body, 0u);
  for (const FinePitchPadFanout& fanout : result.fanouts) EXPECT_FALSE(fanout.under_body) << fanout.label;
  ExpectCountsAgree(result);
}

TEST(FanoutFinePitchPackages, PadWithoutAViaSiteIsRefused) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  // Net 0 comes first in the list, so index 7 is net 7, the net of pin 7 at pad index 6. Both
  // copies of the name change, as the refusal text quotes it.
  board.nets[7].name = "VCC";
  board.footprints[0].pads[6].net_name = "VCC";
  // No via anywhere near pin 7's axis, on either side of the pad.
  const Point pin7 = board.PadBoardPosition(board.footprints[0], board.footprints[0].pads[6]);
  Keepout strip;
  strip.layers = {"F.Cu", "B.Cu"};
  // The strip is 0.1 mm wide on the pin's axis and runs 3.5 mm one way and 3.2 mm the other, past
  // the 2.5 mm named in the refusal on both sides.
  strip.outline = {{pin7.x - 50000, pin7.y - 3500000},
                   {pin7.x + 50000, pin7.y - 3500000},
                   {pin7.x + 50000, pin7.y + 3200000},
                   {pin7.x - 50000, pin7.y + 3200000}};
  strip.label = "strip";
  // Tracks may still cross the strip, so it is the via that finds no place, not the neck.
  strip.no_tracks = false;
  board.keepouts.push_back(strip);

  const FinePitchFanoutResult result = FanoutFinePitchPackages(board, escape_boards::FinePitchConfig());
  EXPECT_EQ(result.refusals,
            std::vector<std::string>{"U2:7 VCC: no legal via site along the pad's axis within 2500 um"});
  EXPECT_EQ(result.pads, 16u);
  ExpectCountsAgree(result);
}

TEST(FanoutFinePitchPackages, PadsThatNeedNoFanout) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  // The reference stays valid through the AddNet call below, which grows the list of nets and not
  // the pads.
  std::vector<Pad>& pads = board.footprints[0].pads;
  pads[0].net = 0;                                       // no net
  pads[1].net = escape_boards::AddNet(board, "LONELY");  // the net's only pad
  pads[3].shape = "circle";                              // no principal axis
  // A square pad of shape "rect" is still counted, unlike the circle: pin 5 is one of the 11 pads.
  pads[4].size = {250000, 250000};
  board.tracks.push_back(fixtures::MakeTrack(board.PadBoardPosition(board.footprints[0], pads[5]), {17 * kMm, 15 * kMm},
                                             "F.Cu", 6, 100000));  // already joined
  board.RebuildDerivedData();
  RoutingConfig config = escape_boards::FinePitchConfig();
  // This takes out pin 3, whose net is N3.
  config.poured_nets = {"N3"};

  const FinePitchFanoutResult result = FanoutFinePitchPackages(board, config);
  EXPECT_EQ(result.pads, 11u);  // pins 1, 2, 3, 4 and 6 are passed over
  EXPECT_TRUE(result.refusals.empty());
  for (const FinePitchPadFanout& fanout : result.fanouts) EXPECT_NE(fanout.pad_index, 5u);
  ExpectCountsAgree(result);

  // A part on a layer the stackup does not hold, or that is disabled.
  config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {false, true});
  EXPECT_EQ(FanoutFinePitchPackages(board, config).packages, 0u);
  config.grid_step = 0;
  EXPECT_EQ(FanoutFinePitchPackages(board, config).packages, 0u);
}

// A pad joined at the start stays joined, though laying the fanouts of its
// net renumbers the copper groups.
TEST(FanoutFinePitchPackages, JoinedPadStaysJoinedAcrossRebuilds) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  std::vector<Pad>& pads = board.footprints[0].pads;
  pads[2].net = 1;  // pin 3 shares pin 1's net and is joined by copper
  pads[2].net_name = "N1";
  escape_boards::JoinThroughAVia(board, 1, board.PadBoardPosition(board.footprints[0], pads[2]));
  board.RebuildDerivedData();

  const FinePitchFanoutResult result = FanoutFinePitchPackages(board, escape_boards::FinePitchConfig());
  // Pin 3 alone drops out of the 16. Pin 1 is on the same net but is not joined by that copper, so
  // it still counts: being joined is a matter of the pad, not of its net.
  EXPECT_EQ(result.pads, 15u);
  for (const FinePitchPadFanout& fanout : result.fanouts) EXPECT_NE(fanout.pad_index, 2u) << fanout.label;
  ExpectCountsAgree(result);
}

TEST(FanoutFinePitchPackages, NeighboursOfOneNetKeepClearOfEachOther) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  board.footprints[0].pads[1].net = 1;  // pins 1 and 2 on one net
  board.footprints[0].pads[1].net_name = "N1";
  board.RebuildDerivedData();
  const FinePitchFanoutResult result = FanoutFinePitchPackages(board, escape_boards::FinePitchConfig());
  ASSERT_GE(result.fanouts.size(), 2u);
  const FinePitchPadFanout& first = result.fanouts[0];
  const FinePitchPadFanout& second = result.fanouts[1];
  // The comparison needs pin 2's fanout in second place, behind the one it has to avoid.
  ASSERT_EQ(second.pad_index, 1u);
  EXPECT_NE(first.via_at, second.via_at);
  // The second via keeps clear of the first one's disc.
  const double dx = static_cast<double>(first.via_at.x - second.via_at.x);
  const double dy = static_cast<double>(first.via_at.y - second.via_at.y);
  // The vias are 400000 across, so centres that far apart have discs that just touch, and anything
  // less would overlap. Sharing a net does not excuse an overlap.
  EXPECT_GE(std::hypot(dx, dy), 400000.0);
  ExpectCountsAgree(result);
}

}  // namespace
}  // namespace router::routing
