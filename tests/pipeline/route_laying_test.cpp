#include "pipeline/route_laying.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"

namespace router::pipeline {
namespace {

using routing::fixtures::EmptyBoard;
using routing::fixtures::kMm;
using routing::fixtures::MakeTrack;

routing::RoutingStackup FourLayers() {
  return routing::RoutingStackup({"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}, {true, true, true, true});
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
