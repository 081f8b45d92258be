#include "routing/tree/mitigate_violations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "routing/model/routing_config.h"

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1'000'000;
constexpr std::int64_t kWidth = 250'000;

Point At(std::int64_t x_mm, std::int64_t y_mm) { return {x_mm * kMm, y_mm * kMm}; }

// 30 x 40 mm on F.Cu and B.Cu with nets N1 .. N<count>; list i holds the
// positions of net N<i+1>'s through-hole pads.
Board BoardWithPads(std::int32_t count, const std::vector<std::vector<Point>>& pads) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets.push_back({0, ""});
  for (std::int32_t n = 1; n <= count; ++n) board.nets.push_back({n, "N" + std::to_string(n)});
  Graphic edge;
  edge.kind = GraphicKind::rect;
  edge.points = {{0, 0}, At(30, 40)};
  edge.layer = "Edge.Cuts";
  board.graphics.push_back(edge);
  for (std::size_t i = 0; i < pads.size(); ++i) {
    for (const Point at : pads[i]) {
      Pad pad;
      pad.number = "1";
      pad.type = "thru_hole";
      pad.shape = "circle";
      pad.size = {kMm, kMm};
      pad.drill = kMm / 2;
      pad.layers = {"F.Cu", "B.Cu"};
      pad.net = static_cast<std::int32_t>(i + 1);
      pad.net_name = "N" + std::to_string(i + 1);
      Footprint footprint;
      footprint.reference = "J" + std::to_string(board.footprints.size() + 1);
      footprint.layer = "F.Cu";
      footprint.position = at;
      footprint.pads.push_back(pad);
      board.footprints.push_back(footprint);
    }
  }
  board.RebuildDerivedData();
  return board;
}

void AddTrack(Board& board, Point a, Point b, const char* layer, std::int32_t net) {
  board.tracks.push_back(Track{a, b, kWidth, layer, net, net == 0 ? "" : "N" + std::to_string(net)});
}

// A no-track, no-via area on both layers.
void AddKeepout(Board& board, Point low, Point high) {
  Keepout keepout;
  keepout.layers = {"F.Cu", "B.Cu"};
  keepout.outline = {low, {high.x, low.y}, high, {low.x, high.y}};
  board.keepouts.push_back(keepout);
}

// Two-pad nets N1 and N2 in rows 10 and 30, each joined by one straight
// track (N1 on F.Cu, N2 on B.Cu) that crosses two net-0 walls spanning the
// board on both layers. Net-0 copper is never ripped, and the route laid with
// every track gone crosses the walls again, so no attempt lowers the count.
Board WalledBoard() {
  Board board = BoardWithPads(2, {{At(5, 10), At(25, 10)}, {At(5, 30), At(25, 30)}});
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    AddTrack(board, At(12, 0), At(12, 40), layer, 0);
    AddTrack(board, At(18, 0), At(18, 40), layer, 0);
  }
  AddTrack(board, At(5, 10), At(25, 10), "F.Cu", 1);
  AddTrack(board, At(5, 30), At(25, 30), "B.Cu", 2);
  return board;
}

// Three two-pad nets in rows 10, 20 and 30, each joined by a straight track
// and carrying a loose stub that runs into a keepout below its left pad;
// net N<heavy> has a second stub. Relaying a net drops its stubs.
Board StubbedBoard(std::int32_t heavy = 0) {
  Board board = BoardWithPads(3, {{At(5, 10), At(25, 10)}, {At(5, 20), At(25, 20)}, {At(5, 30), At(25, 30)}});
  for (std::int32_t n = 1; n <= 3; ++n) {
    const std::int64_t row = 10 * n;
    AddTrack(board, At(5, row), At(25, row), "F.Cu", n);
    AddTrack(board, At(5, row), At(5, row + 4), "F.Cu", n);
    if (n == heavy) AddTrack(board, At(5, row), At(5, row + 4), "B.Cu", n);
    AddKeepout(board, At(3, row + 3), At(7, row + 6));
  }
  return board;
}

// N2's right pad sits inside a keepout its track enters: without that track
// the net cannot be routed at all.
Board PadInKeepoutBoard() {
  Board board = BoardWithPads(2, {{At(5, 10), At(25, 10)}, {At(5, 30), At(25, 30)}});
  AddTrack(board, At(5, 10), At(25, 10), "F.Cu", 1);
  AddTrack(board, At(5, 30), At(25, 30), "F.Cu", 2);
  AddKeepout(board, At(20, 27), At(28, 33));
  return board;
}

// Only net-0 copper clashes: a loose net-0 track inside a keepout.
Board NetZeroClashBoard() {
  Board board = BoardWithPads(1, {{At(5, 10), At(25, 10)}});
  AddTrack(board, At(5, 10), At(25, 10), "F.Cu", 1);
  AddTrack(board, At(14, 20), At(16, 20), "F.Cu", 0);
  AddKeepout(board, At(10, 18), At(20, 22));
  return board;
}

Board CleanBoard() {
  Board board = BoardWithPads(1, {{At(5, 10), At(25, 10)}});
  AddTrack(board, At(5, 10), At(25, 10), "F.Cu", 1);
  return board;
}

// What identifies the copper of a board, names included.
std::vector<std::string> Copper(const Board& board) {
  std::vector<std::string> items;
  for (const Track& t : board.tracks) {
    items.push_back("T " + t.layer + " " + std::to_string(t.start.x) + "," + std::to_string(t.start.y) + " " +
                    std::to_string(t.end.x) + "," + std::to_string(t.end.y) + " n" + std::to_string(t.net) + " " +
                    t.net_name);
  }
  for (const TrackArc& a : board.track_arcs) items.push_back("A n" + std::to_string(a.net));
  for (const Via& v : board.vias) {
    items.push_back("V " + std::to_string(v.position.x) + "," + std::to_string(v.position.y) + " n" +
                    std::to_string(v.net) + " " + v.net_name);
  }
  return items;
}

TEST(MitigateViolations, KeepsOnlyCandidatesWithFewerClashesAndNoLostConnection) {
  struct Case {
    const char* name;
    Board board;
    MitigationOptions options;
    std::uint64_t before;
    std::uint64_t after;
    std::uint64_t attempts;
    std::uint64_t kept;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"equal clash counts are discarded, the ranking's tail rips fewer nets",
       WalledBoard(),
       {1, 2},
       4,
       4,
       2,
       0,
       {"pass 0: relaying 2 net(s) took clashes 4 to 4; discarded",
        "pass 0: relaying 1 net(s) took clashes 4 to 4; discarded", "pass 0: nothing improved the board"}},
      {"fewer clashes but a net left open",
       PadInKeepoutBoard(),
       {3, 2},
       1,
       1,
       1,
       0,
       {"pass 0: relaying 1 net(s) took clashes 1 to 0 and lost a connection; discarded",
        "pass 0: nothing improved the board"}},
      {"three committing passes stop without a note", StubbedBoard(), {3, 1}, 3, 0, 3, 3, {}},
      {"a clean board after the first commit ends the run", StubbedBoard(), {5, 3}, 3, 0, 1, 1, {}},
      {"no pass", WalledBoard(), {0, 2}, 4, 4, 0, 0, {}},
      {"empty attempts never resolve",
       WalledBoard(),
       {2, 0},
       4,
       4,
       2,
       0,
       {"pass 0: the ripped nets do not resolve to a scope", "pass 0: the ripped nets do not resolve to a scope",
        "pass 0: nothing improved the board"}},
      {"clashes of net-0 copper only",
       NetZeroClashBoard(),
       {3, 2},
       1,
       1,
       0,
       0,
       {"pass 0: the findings name no conductor this pass can move"}},
      {"no clash at all", CleanBoard(), {3, 2}, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = c.board;
    const MitigationResult result = MitigateViolations(board, RoutingConfig{}, c.options);
    EXPECT_EQ(result.violations_before, c.before);
    EXPECT_EQ(result.violations_after, c.after);
    EXPECT_EQ(result.attempts, c.attempts);
    EXPECT_EQ(result.kept, c.kept);
    EXPECT_EQ(result.notes, c.notes);
    // No candidate may leave more open connections than the board had.
    EXPECT_EQ(result.connections_open_before, 0U);
    EXPECT_EQ(result.connections_open_after, 0U);
    if (c.kept == 0) {
      EXPECT_EQ(Copper(board), Copper(c.board));
    }
  }
}

// Segment 0 belongs to N1 and clashes with nothing; via 0 belongs to N2 and
// sits too near N3's lone pad. The only clash names "0", which as a segment
// index would be N1's track: the via's own net must be ripped instead.
TEST(MitigateViolations, ViaClashRipsTheViasNet) {
  Board board = BoardWithPads(3, {{At(5, 10), At(25, 10)}, {At(5, 30), At(25, 30)}, {At(15, 20)}});
  AddTrack(board, At(5, 10), At(25, 10), "F.Cu", 1);
  AddTrack(board, At(5, 30), At(25, 30), "F.Cu", 2);
  AddTrack(board, At(15, 30), At(15, 21), "F.Cu", 2);
  board.vias.push_back(Via{{15 * kMm, 21 * kMm + 100'000}, 800'000, 400'000, {"F.Cu", "B.Cu"}, 2, "N2"});
  const std::vector<std::string> given = Copper(board);

  const MitigationResult result = MitigateViolations(board, RoutingConfig{}, {1, 1});
  EXPECT_EQ(result.violations_before, 1U);
  EXPECT_EQ(result.violations_after, 0U);
  EXPECT_EQ(result.attempts, 1U);
  EXPECT_EQ(result.kept, 1U);
  EXPECT_TRUE(result.notes.empty());
  // N1 keeps its track, name and place; N2's copper, via included, is gone
  // and its new copper follows, without net names.
  const std::vector<std::string> left = Copper(board);
  ASSERT_GE(left.size(), 2U);
  EXPECT_EQ(left.front(), given.front());
  EXPECT_TRUE(board.vias.empty());
  for (std::size_t i = 1; i < board.tracks.size(); ++i) {
    EXPECT_EQ(board.tracks[i].net, 2);
    EXPECT_EQ(board.tracks[i].net_name, "");
  }
  EXPECT_TRUE(board.airwires.empty());
}

// Net N2 has two stubs and so twice the mentions: it is ripped first, ahead
// of the lower-numbered N1 and N3, and the one pass commits only its copper.
TEST(MitigateViolations, RipsTheMostMentionedNetFirst) {
  Board board = StubbedBoard(2);
  const MitigationResult result = MitigateViolations(board, RoutingConfig{}, {1, 1});
  EXPECT_EQ(result.violations_before, 4U);
  EXPECT_EQ(result.violations_after, 2U);
  EXPECT_EQ(result.attempts, 1U);
  EXPECT_EQ(result.kept, 1U);
  ASSERT_EQ(board.tracks.size(), 5U);
  // N1's and N3's tracks and stubs keep their order ahead of N2's new copper.
  const std::vector<std::int32_t> nets = {board.tracks[0].net, board.tracks[1].net, board.tracks[2].net,
                                          board.tracks[3].net, board.tracks[4].net};
  EXPECT_EQ(nets, (std::vector<std::int32_t>{1, 1, 3, 3, 2}));
  EXPECT_EQ(board.tracks[4].net_name, "");
}

}  // namespace
}  // namespace router::routing
