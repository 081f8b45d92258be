#include "pipeline/route_laying.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"

namespace router::pipeline {
namespace {

using routing::fixtures::EmptyBoard;
using routing::fixtures::kMm;
using routing::fixtures::MakeTrack;
using routing::fixtures::MakeVia;

routing::RoutingStackup FourLayers() {
  return routing::RoutingStackup({"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}, {true, true, true, true});
}

TEST(ApplyRouteToBoard, AppendsTracksArcsThenViasInPreviewOrderAfterTheBoardsCopper) {
  Board board = EmptyBoard(10 * kMm, 10 * kMm);
  board.tracks.push_back(MakeTrack({0, 0}, {kMm, 0}, "F.Cu", 3));
  board.vias.push_back(MakeVia({kMm, kMm}, 3));
  routing::RoutePreview preview;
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
  EXPECT_EQ(board.vias[1].layers, (std::vector<std::string>{"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}));
  EXPECT_EQ(board.vias[1].diameter, 600);
  EXPECT_EQ(board.vias[1].net, 2);
  for (const Track& t : board.tracks) EXPECT_TRUE(t.net_name.empty() || t.net == 3);
  EXPECT_TRUE(board.track_arcs[0].net_name.empty());
  EXPECT_TRUE(board.vias[1].net_name.empty());
}

TEST(ApplyRouteToBoard, EmptyPreviewLeavesTheBoardAlone) {
  Board board = EmptyBoard(10 * kMm, 10 * kMm);
  board.tracks.push_back(MakeTrack({0, 0}, {kMm, 0}, "F.Cu", 3));
  ApplyRouteToBoard(board, routing::RoutePreview{}, FourLayers());
  EXPECT_EQ(board.tracks.size(), 1u);
  EXPECT_TRUE(board.vias.empty());
}

// Copper on a layer past the stackup would be laid without a layer name and
// never be validated: the whole preview is refused and nothing is laid.
TEST(ApplyRouteToBoard, RefusesCopperOnALayerPastTheStackup) {
  struct Case {
    const char* name;
    routing::RoutePreview preview;
  };
  const std::vector<Case> cases = {
      {"segment", {{{{0, 0}, {1, 0}, 0, 100, 1}, {{0, 0}, {1, 0}, 5, 100, 1}}, {}, {}}},
      {"arc", {{{{0, 0}, {1, 0}, 0, 100, 1}}, {{{0, 0}, {1, 1}, {2, 0}, 2, 100, 1}}, {}}},
  };
  for (const Case& c : cases) {
    Board board = EmptyBoard(10 * kMm, 10 * kMm);
    try {
      ApplyRouteToBoard(board, c.preview, routing::RoutingStackup());
      ADD_FAILURE() << c.name << ": laid";
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(std::string(error.what()).rfind("ROUTE_LAYER_OUTSIDE_STACKUP: ", 0), 0u) << error.what();
    }
    EXPECT_TRUE(board.tracks.empty()) << c.name;
    EXPECT_TRUE(board.track_arcs.empty()) << c.name;
  }
}

TEST(ApplyRejoin, ErasesByTheOldIndexesAndClearsOnlyTheNetsViasAtAPosition) {
  Board board = EmptyBoard(10 * kMm, 10 * kMm);
  for (std::int64_t i = 0; i < 7; ++i) board.tracks.push_back(MakeTrack({i * 1000, 0}, {i * 1000, 500}, "F.Cu", 1));
  board.vias.push_back(MakeVia({2 * kMm, 2 * kMm}, 1));
  board.vias.push_back(MakeVia({2 * kMm, 2 * kMm}, 2));  // another net's via at the cleared point
  routing::RejoinResult rejoin;
  rejoin.removed_tracks = {2, 5};
  rejoin.removed_via_positions = {{2 * kMm, 2 * kMm}};
  rejoin.preview.segments = {{{0, kMm}, {kMm, kMm}, 1, 250000, 1}};
  rejoin.preview.vias = {{{3 * kMm, 3 * kMm}, 800000, 400000, 1, 0, 1}};

  ApplyRejoin(board, rejoin, routing::RoutingStackup(), 1);

  std::vector<std::int64_t> starts;
  for (const Track& t : board.tracks) starts.push_back(t.start.x);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 1000, 3000, 4000, 6000, 0}));
  EXPECT_EQ(board.tracks.back().layer, "B.Cu");
  ASSERT_EQ(board.vias.size(), 2u);
  EXPECT_EQ(board.vias[0].net, 2);
  EXPECT_EQ(board.vias[1].position, (Point{3 * kMm, 3 * kMm}));
}

// A via the route leaves its net's copper by, on a track's run: the track is
// split there so that it ends at the via's centre, and only there.
TEST(SplitTracksAtVias, SplitsTheNetsTracksThroughAViaCentreBetweenTheirEnds) {
  const Point centre{5 * kMm, 0};
  struct Case {
    const char* name;
    Track track;
    std::size_t first_track;
    std::vector<std::pair<Point, Point>> after;  // the tracks, in board order
  };
  const Point a{0, 0};
  const Point b{10 * kMm, 0};
  const std::vector<Case> cases = {
      {"through the centre", MakeTrack(a, b, "B.Cu", 1), 0, {{a, centre}, {centre, b}}},
      {"ending at the centre", MakeTrack(a, centre, "B.Cu", 1), 0, {{a, centre}}},
      {"of another net", MakeTrack(a, b, "B.Cu", 2), 0, {{a, b}}},
      {"passing beside the centre", MakeTrack({0, 1}, {10 * kMm, 1}, "B.Cu", 1), 0, {{{0, 1}, {10 * kMm, 1}}}},
      {"copper the route began with", MakeTrack(a, b, "B.Cu", 1), 1, {{a, b}}},
      {"on a layer outside the stackup", MakeTrack(a, b, "In5.Cu", 1), 0, {{a, b}}},
  };
  routing::RoutePreview preview;
  preview.vias = {{centre, 800000, 400000, 1, 0, 3}};
  for (const Case& c : cases) {
    Board board = EmptyBoard(20 * kMm, 20 * kMm);
    board.tracks.push_back(c.track);
    const std::uint64_t split = SplitTracksAtVias(board, preview, FourLayers(), c.first_track);
    std::vector<std::pair<Point, Point>> after;
    for (const Track& t : board.tracks) after.emplace_back(t.start, t.end);
    EXPECT_EQ(after, c.after) << c.name;
    EXPECT_EQ(split, c.after.size() - 1) << c.name;
    for (const Track& t : board.tracks) EXPECT_EQ(t.layer, c.track.layer) << c.name;
  }

  // Two vias on one track: the half the first split leaves is split again.
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  board.tracks.push_back(MakeTrack(a, b, "F.Cu", 1));
  preview.vias.push_back({{8 * kMm, 0}, 800000, 400000, 1, 0, 3});
  EXPECT_EQ(SplitTracksAtVias(board, preview, FourLayers(), 0), 2u);
  std::vector<std::pair<Point, Point>> after;
  for (const Track& t : board.tracks) after.emplace_back(t.start, t.end);
  EXPECT_EQ(after, (std::vector<std::pair<Point, Point>>{{a, centre}, {centre, {8 * kMm, 0}}, {{8 * kMm, 0}, b}}));
}

}  // namespace
}  // namespace router::pipeline
