#include "routing/transaction/blocking_copper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "board_fixtures.h"

namespace router::routing {
namespace {

using fixtures::EmptyBoard;
using fixtures::kMm;
using fixtures::MakeTrack;
using fixtures::MakeVia;

// Net 1 wants to join (0, 0) to (10 mm, 0); net 2 has three tracks near
// that line and one far from it.
Board CorridorBoard() {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  board.tracks.push_back(MakeTrack({2 * kMm, -kMm}, {2 * kMm, kMm}, "F.Cu", 2));
  board.tracks.push_back(MakeTrack({5 * kMm, -kMm}, {5 * kMm, kMm}, "F.Cu", 2));
  board.tracks.push_back(MakeTrack({8 * kMm, -kMm}, {8 * kMm, kMm}, "B.Cu", 2));
  board.tracks.push_back(MakeTrack({5 * kMm, 9 * kMm}, {6 * kMm, 9 * kMm}, "F.Cu", 2));
  board.tracks.push_back(MakeTrack({5 * kMm, -kMm}, {5 * kMm, kMm}, "B.Cu", 3));  // not a victim
  board.vias.push_back(MakeVia({3 * kMm, 1000}, 2));  // 1 um off the corridor
  return board;
}

UnroutedConnection Connection(std::vector<BlockingNet> blockers) {
  UnroutedConnection connection;
  connection.net_id = 1;
  connection.from = {0, 0};
  connection.to = {10 * kMm, 0};
  connection.blockers = std::move(blockers);
  return connection;
}

BlockingNet Blocker(std::int32_t net) {
  BlockingNet blocker;
  blocker.net_id = net;
  return blocker;
}

TEST(BlockingCopper, CorridorRemovalFollowsTheBlockersRecord) {
  // Bounds that equal one track's box remove exactly that track.
  BlockingNet boxed = Blocker(2);
  boxed.source = "track";
  boxed.bounds = {5 * kMm - kMm / 8, -kMm - kMm / 8, 5 * kMm + kMm / 8, kMm + kMm / 8, true};
  BlockingNet wrong_kind = boxed;
  wrong_kind.source = "via";
  BlockingNet at_point = Blocker(2);
  at_point.refusal_point = Point{8 * kMm, 0};

  struct Case {
    const char* what;
    std::vector<BlockingNet> blockers;
    std::int64_t radius;
    std::size_t tracks_left;
    std::size_t vias_left;
    std::vector<Point> cut_starts;
  };
  const std::vector<Case> cases = {
      {"bounds of one track", {boxed}, 2 * kMm, 4, 1, {{5 * kMm, -kMm}}},
      {"bounds under another kind", {wrong_kind}, 2 * kMm, 5, 1, {}},
      {"a refusal point", {at_point}, kMm / 2, 4, 1, {{8 * kMm, -kMm}}},
      {"neither: the whole corridor", {Blocker(2)}, kMm / 2, 2, 0,
       {{2 * kMm, -kMm}, {5 * kMm, -kMm}, {8 * kMm, -kMm}}},
      {"not named at all: the corridor", {}, kMm / 2, 2, 0, {{2 * kMm, -kMm}, {5 * kMm, -kMm}, {8 * kMm, -kMm}}},
      {"a radius of 0 works as 1 nm", {}, 0, 2, 1, {{2 * kMm, -kMm}, {5 * kMm, -kMm}, {8 * kMm, -kMm}}},
  };
  for (const Case& c : cases) {
    Board board = CorridorBoard();
    const std::vector<Track> cut = RemoveBlockingCorridorCopper(board, {2}, Connection(c.blockers), c.radius, false);
    EXPECT_EQ(board.tracks.size(), c.tracks_left) << c.what;
    EXPECT_EQ(board.vias.size(), c.vias_left) << c.what;
    ASSERT_EQ(cut.size(), c.cut_starts.size()) << c.what;
    for (std::size_t i = 0; i < cut.size(); ++i) EXPECT_EQ(cut[i].start, c.cut_starts[i]) << c.what;
    // The other net's track stays, and what stays keeps its order.
    EXPECT_EQ(board.tracks.back().net, 3) << c.what;
  }

  // Clearing the terminals also takes copper near an end, even with a record.
  Board board = CorridorBoard();
  board.tracks.push_back(MakeTrack({10 * kMm, -kMm}, {10 * kMm, kMm}, "F.Cu", 2));
  const std::vector<Track> cut = RemoveBlockingCorridorCopper(board, {2}, Connection({boxed}), kMm / 2, true);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].start, (Point{10 * kMm, -kMm}));
}

TEST(BlockingCopper, RunsStopAtJunctionsPadsAndVias) {
  Board board = EmptyBoard(30 * kMm, 30 * kMm);
  // A run A-B-C-D of net 2; a pad at D; a T junction at A; a via at E.
  const Point a{0, 0}, b{kMm, 0}, c{2 * kMm, 0}, d{3 * kMm, 0};
  board.footprints.push_back(fixtures::Part("J1", d, {fixtures::SmdPad(2)}));
  board.tracks.push_back(MakeTrack(a, b, "F.Cu", 2));                 // 0: cut on entry
  board.tracks.push_back(MakeTrack(b, c, "F.Cu", 2));                 // 1: its run
  board.tracks.push_back(MakeTrack(c, d, "F.Cu", 2));                 // 2: its run, ends on the pad
  board.tracks.push_back(MakeTrack(d, {3 * kMm, kMm}, "F.Cu", 2));    // 3: beyond the pad
  board.tracks.push_back(MakeTrack(a, {0, kMm}, "F.Cu", 2));          // 4: one arm of the junction at A
  board.tracks.push_back(MakeTrack(a, {0, -kMm}, "F.Cu", 2));         // 5: the other arm
  board.tracks.push_back(MakeTrack(b, {kMm, kMm}, "B.Cu", 2));        // 6: other layer
  board.tracks.push_back(MakeTrack(c, {2 * kMm, kMm}, "F.Cu", 3));    // 7: other net
  board.vias.push_back(MakeVia({0, -kMm}, 2));

  std::vector<Track> cut = {board.tracks[0]};
  board.tracks.erase(board.tracks.begin());
  ExtendCutToRuns(board, cut);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[1].start, b);
  EXPECT_EQ(cut[2].start, c);
  ASSERT_EQ(board.tracks.size(), 5u);
  EXPECT_EQ(board.tracks[0].start, d);
  EXPECT_EQ(board.vias.size(), 1u);

  // A lone arm of the junction reaches the via and stops there.
  std::vector<Track> arm = {board.tracks[1]};  // a to (0, 1 mm)
  board.tracks.erase(board.tracks.begin() + 1);
  ExtendCutToRuns(board, arm);
  ASSERT_EQ(arm.size(), 2u);
  EXPECT_EQ(arm[1].end, (Point{0, -kMm}));
  EXPECT_EQ(board.vias.size(), 1u);
}

TEST(BlockingCopper, WholeNetsAndLonePathLeaveViasAndUnnumberedCopper) {
  using fixtures::Mm;
  Board board = fixtures::ThroughHoleBoard(20, 10, {{0, ""}, {1, "A"}, {2, "B"}, {-1, "odd"}},
                                                    {{1, {{2, 5}, {18, 5}}}});
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    board.tracks.push_back(MakeTrack(Mm(10, 0), Mm(10, 10), layer, 2));
    board.tracks.push_back(MakeTrack(Mm(7, 0), Mm(7, 10), layer, 0));
    board.tracks.push_back(MakeTrack(Mm(13, 0), Mm(13, 10), layer, -1));
  }
  board.vias.push_back(MakeVia(Mm(10, 5), 2));
  board.RebuildDerivedData();
  RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  config.grid_step = kMm / 4;

  Board cut_board = board;
  const PathCut cut = CutAlongLonePath(cut_board, Connection({}), config);
  ASSERT_FALSE(cut.cut.empty());
  EXPECT_EQ(cut.nets, (std::vector<std::int32_t>{2}));
  for (const Track& track : cut.cut) EXPECT_EQ(track.net, 2);
  EXPECT_EQ(cut_board.vias.size(), 1u);
  EXPECT_EQ(cut_board.tracks.size(), board.tracks.size() - cut.cut.size());
  EXPECT_EQ(std::count_if(cut_board.tracks.begin(), cut_board.tracks.end(), [](const Track& t) { return t.net <= 0; }),
            4);

  Board whole = board;
  RemoveWholeNets(whole, {2});
  const auto of_net_2 = [](const auto& item) { return item.net == 2; };
  EXPECT_TRUE(std::none_of(whole.tracks.begin(), whole.tracks.end(), of_net_2));
  EXPECT_TRUE(std::none_of(whole.track_arcs.begin(), whole.track_arcs.end(), of_net_2));
  EXPECT_EQ(whole.vias.size(), 0u);
  EXPECT_EQ(whole.tracks.size(), 4u);
}

}  // namespace
}  // namespace router::routing
