/*
 * Checks the comparison of a routed board with the source board it started from. Copper found just
 * on the routed board becomes the preview, and source copper that the routed board lacks becomes
 * an issue. The tests start from the same small board, change one side and look at both outputs.
 */
#include "pipeline/added_copper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixtures.h"

namespace router::pipeline {
namespace {

using routing::fixtures::EmptyBoard;
using routing::fixtures::kMm;
using routing::fixtures::MakeTrack;
using routing::fixtures::MakeVia;

// Joins code and detail in the order reported, so a comparison also checks the order of the
// issues.
std::vector<std::string> Codes(const AddedCopperResult& result) {
  std::vector<std::string> codes;
  for (const routing::RoutingIssue& issue : result.issues) codes.push_back(issue.code + " " + issue.detail);
  return codes;
}

// One track, one arc and one via, so each kind has something to match or to lose.
Board Source() {
  Board board = EmptyBoard(10 * kMm, 10 * kMm);
  board.tracks = {MakeTrack({0, 0}, {kMm, 0}, "F.Cu", 1)};
  board.track_arcs = {TrackArc{{0, 0}, {1000, 1000}, {2000, 0}, 100, "B.Cu", 2, "B"}};
  board.vias = {MakeVia({kMm, kMm}, 1)};
  return board;
}

TEST(AddedCopper, SourceEqualToRoutedGivesNothingWhateverTheNetNames) {
  Board routed = Source();
  // The net number stays 1; just the name differs, and that must not make the track a new one.
  routed.tracks[0].net_name = "other";
  const AddedCopperResult result = AddedCopper(routed, Source(), routing::RoutingStackup());
  EXPECT_TRUE(result.preview.Empty());
  EXPECT_TRUE(result.issues.empty());
}

TEST(AddedCopper, MatchesAsMultisetsAndReportsInKindOrder) {
  Board base = Source();
  // Two equal tracks in the source against one on the routed board leave one unanswered, which a
  // comparison of plain sets would overlook.
  base.tracks.push_back(base.tracks[0]);  // two equal source tracks
  Board routed = Source();                // one routed track answers them
  routed.tracks.push_back(MakeTrack({0, kMm}, {kMm, kMm}, "In9.Cu", 1));
  routed.tracks.push_back(MakeTrack({0, 2 * kMm}, {kMm, 2 * kMm}, "B.Cu", 3));
  routed.track_arcs.clear();
  routed.vias.push_back(MakeVia({2 * kMm, kMm}, 4));

  const AddedCopperResult result = AddedCopper(routed, base, routing::RoutingStackup());
  // Track issues come before arc issues, and among the tracks the lost source track comes before
  // the unknown layer.
  EXPECT_EQ(Codes(result), (std::vector<std::string>{"OPTIMISATION_SOURCE_TRACK_MISSING F.Cu",
                                                     "OPTIMISATION_TRACK_LAYER_UNKNOWN In9.Cu",
                                                     "OPTIMISATION_SOURCE_ARC_MISSING B.Cu"}));
  ASSERT_EQ(result.preview.segments.size(), 1u);  // the unknown layer is left out, the rest kept
  // Layers are positions in the default stackup: 0 is F.Cu and 1 is B.Cu, so the via below spans 0
  // to 1.
  EXPECT_EQ(result.preview.segments[0].layer, 1);
  EXPECT_EQ(result.preview.segments[0].net, 3);
  ASSERT_EQ(result.preview.vias.size(), 1u);
  EXPECT_EQ(result.preview.vias[0].net, 4);
  EXPECT_EQ(result.preview.vias[0].top, 0);
  EXPECT_EQ(result.preview.vias[0].bottom, 1);
}

TEST(AddedCopper, RoutedBoardComesFirst) {
  Board routed = Source();
  routed.tracks.push_back(MakeTrack({0, kMm}, {kMm, kMm}, "F.Cu", 1));
  // The same two boards in both orders: the extra track is an addition one way and a loss the
  // other way. Swapped arguments would still compile.
  EXPECT_EQ(AddedCopper(routed, Source(), routing::RoutingStackup()).preview.segments.size(), 1u);
  EXPECT_EQ(Codes(AddedCopper(Source(), routed, routing::RoutingStackup())),
            (std::vector<std::string>{"OPTIMISATION_SOURCE_TRACK_MISSING F.Cu"}));
}

TEST(AddedCopper, ViaWithItsLayersReorderedIsAnotherVia) {
  Board routed = Source();
  // Layer order is part of the match, so one via is reported both as lost and as added.
  routed.vias[0].layers = {"B.Cu", "F.Cu"};
  const AddedCopperResult result = AddedCopper(routed, Source(), routing::RoutingStackup());
  EXPECT_EQ(Codes(result), (std::vector<std::string>{"OPTIMISATION_SOURCE_VIA_MISSING 1"}));
  EXPECT_EQ(result.preview.vias.size(), 1u);
}

}  // namespace
}  // namespace router::pipeline
