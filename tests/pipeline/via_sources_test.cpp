// The via-source note of a combined route: each added via counted by the
// stage that first showed it, the grid stage's vias split into those whose
// neck runs into a surface pad and plain layer changes.

#include <gtest/gtest.h>

#include "board_fixtures.h"
#include "pipeline/via_sources.h"
#include "pipeline_test_support.h"

namespace router::pipeline {
namespace {

using routing::fixtures::kMm;

Via ViaOf(std::int64_t x, std::int64_t y, std::int32_t net) { return Via{{x, y}, 800000, 400000, {"F.Cu", "B.Cu"}, net, ""}; }

Track TrackOf(Point from, Point to, const char* layer, std::int32_t net) { return Track{from, to, 250000, layer, net, ""}; }

// Net 1 has a 1 mm surface pad at the origin on F.Cu and a through pad at
// (20 mm, 0); net 2 has nothing but its copper.
Board PadBoard() {
  Board board = testing::BoardWithNets({"A", "B"});
  board.footprints.push_back(routing::fixtures::Part(
      "U1", {0, 0}, {routing::fixtures::SmdPad(1), routing::fixtures::ThroughPad("2", {20 * kMm, 0}, 1)}));
  return board;
}

TEST(ViaSources, ANeckIntoASurfacePadIsFollowedThroughPlainBendsOnly) {
  Board board = PadBoard();
  // Pad -> (2, 0) -> (3, 1) -> via: a bent neck.
  board.tracks.push_back(TrackOf({0, 0}, {2 * kMm, 0}, "F.Cu", 1));
  board.tracks.push_back(TrackOf({2 * kMm, 0}, {3 * kMm, kMm}, "F.Cu", 1));
  board.tracks.push_back(TrackOf({3 * kMm, kMm}, {3 * kMm, 3 * kMm}, "F.Cu", 1));
  const Via necked = ViaOf(3 * kMm, 3 * kMm, 1);
  EXPECT_TRUE(ViaLeavesSurfacePad(board, necked));
  // The same neck on B.Cu does not reach the F.Cu pad.
  Board back = board;
  for (Track& track : back.tracks) track.layer = "B.Cu";
  EXPECT_FALSE(ViaLeavesSurfacePad(back, necked));
  // A branch at the bend ends the walk: the via is a layer change of a tree.
  Board branched = board;
  branched.tracks.push_back(TrackOf({2 * kMm, 0}, {2 * kMm, -5 * kMm}, "F.Cu", 1));
  EXPECT_FALSE(ViaLeavesSurfacePad(branched, necked));
  // A via inside the pad with its track there leaves it; one of another net does not.
  EXPECT_TRUE(ViaLeavesSurfacePad(board, ViaOf(0, 0, 1)));
  EXPECT_FALSE(ViaLeavesSurfacePad(board, ViaOf(3 * kMm, 3 * kMm, 2)));
}

TEST(ViaSources, TheNoteCountsAddedViasByTheirFirstStage) {
  Board input = PadBoard();
  input.vias.push_back(ViaOf(40 * kMm, 40 * kMm, 2));  // the board's own: never counted

  Board grid = input;
  grid.tracks.push_back(TrackOf({0, 0}, {5 * kMm, 0}, "F.Cu", 1));
  grid.vias.push_back(ViaOf(5 * kMm, 0, 1));  // leaves the surface pad
  grid.tracks.push_back(TrackOf({5 * kMm, 0}, {20 * kMm, 0}, "B.Cu", 1));
  grid.tracks.push_back(TrackOf({30 * kMm, 0}, {30 * kMm, 5 * kMm}, "F.Cu", 2));
  grid.vias.push_back(ViaOf(30 * kMm, 5 * kMm, 2));  // a layer change
  grid.tracks.push_back(TrackOf({30 * kMm, 5 * kMm}, {30 * kMm, 9 * kMm}, "B.Cu", 2));
  grid.vias.push_back(ViaOf(35 * kMm, 5 * kMm, 2));  // removed again before the end

  Board ripped = grid;
  ripped.vias.pop_back();
  ripped.vias.push_back(ViaOf(33 * kMm, 7 * kMm, 2));

  ViaSourceLedger ledger;
  RecordViaSources(ledger, input, "fanout");
  RecordViaSources(ledger, grid, "grid");
  RecordViaSources(ledger, ripped, "rip-up");
  EXPECT_EQ(ViaSourceNote(ledger, input, ripped),
            "Via sources: 3 added; grid 2 (1 leaving surface pads, 1 layer changes), rip-up 1.");

  Board later = ripped;
  later.vias.push_back(ViaOf(37 * kMm, 7 * kMm, 2));
  EXPECT_EQ(ViaSourceNote(ledger, input, later),
            "Via sources: 4 added; grid 2 (1 leaving surface pads, 1 layer changes), rip-up 1, later 1.");
  EXPECT_EQ(ViaSourceNote(ViaSourceLedger{}, input, input), "Via sources: 0 added.");
}

}  // namespace
}  // namespace router::pipeline
