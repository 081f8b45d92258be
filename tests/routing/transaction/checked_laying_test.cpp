/*
 * Checks how routed copper is written into a board: a preview's layer indexes become layer names
 * through the stackup, and its items go behind the copper already there. A preview that uses a
 * layer the stackup lacks is refused before any of it is laid. A rejoin adds the removal side,
 * where old tracks go by index and old vias by position and net, and then the new copper is
 * appended.
 */
#include "routing/transaction/checked_laying.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_fixtures.h"

namespace router::routing {
namespace {

using fixtures::EmptyBoard;
using fixtures::kMm;
using fixtures::MakeTrack;
using fixtures::MakeVia;

// Indexes 0 to 3 stand for these names in order, so a preview item on layer 2 must come out on
// In2.Cu.
RoutingStackup FourLayers() { return RoutingStackup({"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}, {true, true, true, true}); }

TEST(ApplyRouteToBoard, AppendsTracksArcsThenViasInPreviewOrderAfterTheBoardsCopper) {
  Board board = EmptyBoard(10 * kMm, 10 * kMm);
  board.tracks.push_back(MakeTrack({0, 0}, {kMm, 0}, "F.Cu", 3));
  board.vias.push_back(MakeVia({kMm, kMm}, 3));
  RoutePreview preview;
  preview.vias = {{{5, 5}, 600, 300, 2, 0, 1}};
  preview.segments = {{{1, 1}, {2, 2}, 1, 100, 1}, {{3, 3}, {3, 3}, 3, 200, 2}};
  preview.arcs = {{{0, 0}, {1, 1}, {2, 0}, 2, 150, 4}};

  ApplyRouteToBoard(board, preview, FourLayers());

  ASSERT_EQ(board.tracks.size(), 3u);
  EXPECT_EQ(board.tracks[0].net, 3);  // the board's own copper stays first
  EXPECT_EQ(board.tracks[1].layer, "In1.Cu");
  EXPECT_EQ(board.tracks[1].net, 1);
  EXPECT_EQ(board.tracks[2].layer, "B.Cu");  // zero length, laid as it is
  EXPECT_EQ(board.tracks[2].start, board.tracks[2].end);
  ASSERT_EQ(board.track_arcs.size(), 1u);
  EXPECT_EQ(board.track_arcs[0].layer, "In2.Cu");
  EXPECT_EQ(board.track_arcs[0].mid, (Point{1, 1}));
  ASSERT_EQ(board.vias.size(), 2u);
  // The board's via lists all four layers it passes, inner ones included, not just its two ends.
  EXPECT_EQ(board.vias[1].layers, (std::vector<std::string>{"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}));
  EXPECT_EQ(board.vias[1].diameter, 600);
  EXPECT_EQ(board.vias[1].net, 2);
  // Laid copper carries the net number only; the exemption for net 3 covers the fixture's own
  // track.
  for (const Track& t : board.tracks) EXPECT_TRUE(t.net_name.empty() || t.net == 3);
  EXPECT_TRUE(board.track_arcs[0].net_name.empty());
  EXPECT_TRUE(board.vias[1].net_name.empty());
}

TEST(ApplyRouteToBoard, EmptyPreviewLeavesTheBoardAlone) {
  Board board = EmptyBoard(10 * kMm, 10 * kMm);
  board.tracks.push_back(MakeTrack({0, 0}, {kMm, 0}, "F.Cu", 3));
  ApplyRouteToBoard(board, RoutePreview{}, FourLayers());
  EXPECT_EQ(board.tracks.size(), 1u);
  EXPECT_TRUE(board.vias.empty());
}

// Copper on a layer past the stackup would be laid without a layer name and
// never be validated: the whole preview is refused and nothing is laid.
TEST(ApplyRouteToBoard, RefusesCopperOnALayerPastTheStackup) {
  struct Case {
    const char* name;
    RoutePreview preview;
  };
  // The default stackup ends at layer 1, so 5 and 2 lie past it. Each case puts a good segment on
  // layer 0 first, so an empty board afterwards shows that the layers are checked before the first
  // item is laid.
  const std::vector<Case> cases = {
      {"segment", {{{{0, 0}, {1, 0}, 0, 100, 1}, {{0, 0}, {1, 0}, 5, 100, 1}}, {}, {}}},
      {"arc", {{{{0, 0}, {1, 0}, 0, 100, 1}}, {{{0, 0}, {1, 1}, {2, 0}, 2, 100, 1}}, {}}},
  };
  for (const Case& c : cases) {
    Board board = EmptyBoard(10 * kMm, 10 * kMm);
    try {
      ApplyRouteToBoard(board, c.preview, RoutingStackup());
      ADD_FAILURE() << c.name << ": laid";
    } catch (const std::out_of_range& error) {
      // A result of 0 from rfind with start 0 means the message begins with this code; the text
      // after it is free.
      EXPECT_EQ(std::string(error.what()).rfind("ROUTE_LAYER_OUTSIDE_STACKUP: ", 0), 0u) << error.what();
    }
    EXPECT_TRUE(board.tracks.empty()) << c.name;
    EXPECT_TRUE(board.track_arcs.empty()) << c.name;
  }
}

TEST(ApplyRejoin, ErasesByTheOldIndexesAndClearsOnlyTheNetsViasAtAPosition) {
  Board board = EmptyBoard(10 * kMm, 10 * kMm);
  // Track i starts at x = i * 1000, so a survivor's start tells its old index.
  for (std::int64_t i = 0; i < 7; ++i) board.tracks.push_back(MakeTrack({i * 1000, 0}, {i * 1000, 500}, "F.Cu", 1));
  board.vias.push_back(MakeVia({2 * kMm, 2 * kMm}, 1));
  board.vias.push_back(MakeVia({2 * kMm, 2 * kMm}, 2));  // another net's via at the cleared point
  RejoinResult rejoin;
  // Both indexes count in the list before any removal. Erasing 2 and then 5 from the shortened
  // list would take the track at 6000 instead of the one at 5000.
  rejoin.removed_tracks = {2, 5};
  rejoin.removed_via_positions = {{2 * kMm, 2 * kMm}};
  rejoin.preview.segments = {{{0, kMm}, {kMm, kMm}, 1, 250000, 1}};
  rejoin.preview.vias = {{{3 * kMm, 3 * kMm}, 800000, 400000, 1, 0, 1}};

  ApplyRejoin(board, rejoin, RoutingStackup(), 1);

  std::vector<std::int64_t> starts;
  for (const Track& t : board.tracks) starts.push_back(t.start.x);
  // The closing 0 is the new segment, which starts at x = 0.
  EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 1000, 3000, 4000, 6000, 0}));
  EXPECT_EQ(board.tracks.back().layer, "B.Cu");
  ASSERT_EQ(board.vias.size(), 2u);
  EXPECT_EQ(board.vias[0].net, 2);
  EXPECT_EQ(board.vias[1].position, (Point{3 * kMm, 3 * kMm}));
}

}  // namespace
}  // namespace router::routing
