#include "routing/escape/unrouted_diagnosis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "escape_boards.h"

namespace router::routing {
namespace {

using escape_boards::kMm;
using escape_boards::SurfacePad;

std::vector<std::pair<std::int32_t, std::uint64_t>> Counts(const std::vector<BlockingNet>& blockers) {
  std::vector<std::pair<std::int32_t, std::uint64_t>> counts;
  for (const BlockingNet& blocker : blockers) counts.emplace_back(blocker.net_id, blocker.conductors);
  return counts;
}

TEST(DescribeDeadTerminal, OneLineForADesigner) {
  DeadTerminal sda;
  sda.pad = "U3:7";
  sda.net_id = 4;
  sda.net_name = "SDA";
  sda.width_nm = 200000;
  sda.clearance_nm = 150000;
  sda.pad_size = {300000, 1100000};
  sda.has_nearest = true;
  sda.nearest_pad = "U3:8";
  sda.nearest_net_name = "SCL";
  sda.nearest_gap_nm = 100000;

  DeadTerminal unnamed = sda;
  unnamed.net_name.clear();
  unnamed.nearest_net_name.clear();
  unnamed.nearest_gap_nm = 0;
  DeadTerminal alone = sda;
  alone.has_nearest = false;
  alone.width_nm = 1234567;

  struct Case {
    const DeadTerminal& terminal;
    const char* text;
  };
  const Case cases[] = {
      {sda,
       "U3:7 SDA: no way out on the search grid for a 0.20 mm track at 0.15 mm clearance from a 0.30 x 1.10 mm "
       "pad; U3:8 (SCL) is 0.10 mm away"},
      {unnamed,
       "U3:7 net 4: no way out on the search grid for a 0.20 mm track at 0.15 mm clearance from a 0.30 x 1.10 mm "
       "pad; U3:8 (no net) is 0.00 mm away"},
      {alone,
       "U3:7 SDA: no way out on the search grid for a 1.23 mm track at 0.15 mm clearance from a 0.30 x 1.10 mm "
       "pad"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeDeadTerminal(c.terminal), c.text);
}

TEST(FindDeadTerminals, PadsNoTrackOfTheirWidthCanLeave) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  // A pad of another net on the far side, nearer than any neighbour: it
  // shares no layer with the part, so it is never the nearest.
  Pad under = SurfacePad("1", {0, 0}, {250000, 250000}, 0, "");
  under.layers = {"B.Cu"};
  const Point pin1 = board.PadBoardPosition(board.footprints[0], board.footprints[0].pads[0]);
  board.footprints.push_back(fixtures::Part("R1", {pin1.x, pin1.y - 700000}, {under}));
  board.RebuildDerivedData();
  RoutingConfig config;
  config.clearance = 150000;
  config.net_rules.assign(board.nets.size(), NetRule{500000, 0, 0, 0});

  const DeadTerminalReport report = FindDeadTerminals(board, config);
  EXPECT_EQ(report.bare_terminals, 32u);  // the part's pins and their partners
  ASSERT_EQ(report.dead_terminals.size(), 16u);
  const DeadTerminal& first = report.dead_terminals[0];
  EXPECT_EQ(first.footprint_index, 0u);
  EXPECT_EQ(first.pad_index, 0u);
  EXPECT_EQ(first.pad, "U2:1");
  EXPECT_EQ(first.net_id, 1);
  EXPECT_EQ(first.width_nm, 500000);
  EXPECT_EQ(first.clearance_nm, 150000);
  EXPECT_EQ(DescribeDeadTerminal(first),
            "U2:1 N1: no way out on the search grid for a 0.50 mm track at 0.15 mm clearance from a 0.25 x 1.00 mm "
            "pad; U2:2 (N2) is 0.25 mm away");
  // Pin 2 lies as near pin 1 as pin 3: the earlier pad wins.
  EXPECT_EQ(report.dead_terminals[1].nearest_pad, "U2:1");

  // At the board's own width every pin can leave.
  const DeadTerminalReport narrow = FindDeadTerminals(board, RoutingConfig{});
  EXPECT_EQ(narrow.bare_terminals, 32u);
  EXPECT_TRUE(narrow.dead_terminals.empty());
}

// A custom pad is described by its copper, not its anchor: a pad whose
// small anchor sits inside a hooked polygon gives the polygon's extent, and
// its neighbour, whose box the hook's box overlaps, the gap between the two
// copper outlines rather than the 0 of the boxes (a solder jumper's
// interlocking triangles read "0.30 x 0.30 mm pad ... 0.00 mm away").
TEST(FindDeadTerminals, ACustomPadIsDescribedByItsCopper) {
  Board board = escape_boards::SmallOutlineBoard(500000);
  Pad& hooked = board.footprints[0].pads[0];
  hooked.shape = "custom";
  hooked.size = {100000, 100000};
  hooked.polygon = {{-125000, -500000}, {125000, -500000}, {125000, 300000},
                    {425000, 300000},   {425000, 500000},  {-125000, 500000}};
  Pad& shortened = board.footprints[0].pads[1];
  shortened.shape = "custom";
  shortened.size = {100000, 100000};
  shortened.polygon = {{-125000, -500000}, {125000, -500000}, {125000, 200000}, {-125000, 200000}};
  board.RebuildDerivedData();
  RoutingConfig config;
  config.clearance = 150000;
  config.net_rules.assign(board.nets.size(), NetRule{500000, 0, 0, 0});

  const DeadTerminalReport report = FindDeadTerminals(board, config);
  ASSERT_FALSE(report.dead_terminals.empty());
  const DeadTerminal& first = report.dead_terminals[0];
  ASSERT_EQ(first.pad, "U2:1");
  EXPECT_EQ(first.pad_size, (Point{550000, 1000000}));
  EXPECT_EQ(first.nearest_pad, "U2:2");
  EXPECT_EQ(first.nearest_gap_nm, 100000);
  EXPECT_EQ(DescribeDeadTerminal(first),
            "U2:1 N1: no way out on the search grid for a 0.50 mm track at 0.15 mm clearance from a 0.55 x 1.00 mm "
            "pad; U2:2 (N2) is 0.10 mm away");
}

// Net 7 joins U1:9 to U2:1 along y = 10 mm and U1:10 to U2:2 along y = 20 mm,
// both 10 mm long.
struct OpenBoard {
  Board board = escape_boards::BlankBoard(40, 40);
  MazeTreeRouteResult result;

  OpenBoard() {
    for (const char* name : {"A", "B", "C", "D", "E", "F", "SIG"}) escape_boards::AddNet(board, name);
    board.footprints.push_back(fixtures::Part(
        "U1", {5 * kMm, 0},
        {SurfacePad("9", {0, 10 * kMm}, {kMm, kMm}, 7, "SIG"), SurfacePad("10", {0, 20 * kMm}, {kMm, kMm}, 7, "SIG")}));
    board.footprints.push_back(fixtures::Part(
        "U2", {15 * kMm, 0},
        {SurfacePad("1", {0, 10 * kMm}, {kMm, kMm}, 7, "SIG"), SurfacePad("2", {0, 20 * kMm}, {kMm, kMm}, 7, "SIG")}));
    // Across the first line: three tracks of net 5, one of net 2, one of
    // the connection's own net.
    for (const std::int64_t x : {8, 9, 10}) {
      board.tracks.push_back(fixtures::MakeTrack({x * kMm, 9 * kMm}, {x * kMm, 11 * kMm}, "F.Cu", 5));
    }
    board.tracks.push_back(fixtures::MakeTrack({12 * kMm, 9 * kMm}, {12 * kMm, 11 * kMm}, "B.Cu", 2));
    board.tracks.push_back(fixtures::MakeTrack({13 * kMm, 9 * kMm}, {13 * kMm, 11 * kMm}, "F.Cu", 7));
    // Near U2:1 (within the 0.8 mm via reach) but off the line's corridor.
    board.tracks.push_back(fixtures::MakeTrack({15500000, 9 * kMm}, {15500000, 9500000}, "F.Cu", 3));
    board.RebuildDerivedData();

    NetTreeRouteRecord record;
    record.intent.net_id = 7;
    record.intent.terminals = {{0, 0, {5 * kMm, 10 * kMm}},
                               {0, 1, {5 * kMm, 20 * kMm}},
                               {1, 0, {15 * kMm, 10 * kMm}},
                               {1, 1, {15 * kMm, 20 * kMm}}};
    record.intent.branches = {{0, 2}, {1, 3}, {0, 9}};
    record.failed_branches = {{0, "ROUTING_NO_PATH", {}, {}},
                              {1, "ROUTING_NO_PATH", {}, {}},
                              {2, "ROUTING_NO_PATH", {}, {}},
                              {5, "ROUTING_NO_PATH", {}, {}}};
    result.nets.push_back(record);
  }
};

TEST(DiagnoseUnrouted, ConnectionsWithTheNetsAcrossThem) {
  const OpenBoard open;
  const UnroutedDiagnosis diagnosis = DiagnoseUnrouted(open.board, open.result, RoutingConfig{}, 0);
  // Branches naming a missing terminal or branch are left out.
  ASSERT_EQ(diagnosis.connections.size(), 2u);
  // Equal length and net: by the first pad's name, byte-wise.
  EXPECT_EQ(diagnosis.connections[0].from_pad, "U1:10");
  const UnroutedConnection& crossed = diagnosis.connections[1];
  EXPECT_EQ(crossed.from_pad, "U1:9");
  EXPECT_EQ(crossed.to_pad, "U2:1");
  EXPECT_EQ(crossed.net_id, 7);
  EXPECT_EQ(crossed.net_name, "SIG");
  EXPECT_EQ(crossed.length_nm, 10 * kMm);
  EXPECT_EQ(crossed.code, "ROUTING_NO_PATH");
  EXPECT_FALSE(crossed.blockers_met);
  EXPECT_EQ(Counts(crossed.blockers), (std::vector<std::pair<std::int32_t, std::uint64_t>>{{5, 3}, {2, 1}}));
  EXPECT_EQ(crossed.blockers[0].name, "E");
  EXPECT_FALSE(crossed.blockers[0].refusal_point.has_value());
  EXPECT_EQ(crossed.conductors_across, 4u);
  EXPECT_EQ(crossed.near_from, 0u);
  EXPECT_EQ(crossed.near_to, 1u);
  EXPECT_EQ(Counts(diagnosis.blockers), (std::vector<std::pair<std::int32_t, std::uint64_t>>{{5, 3}, {2, 1}}));
}

TEST(DiagnoseUnrouted, BlockersTheSearchMetKeepItsOrder) {
  OpenBoard open;
  NetTreeRouteRecord& record = open.result.nets[0];
  record.failed_branches.resize(1);
  record.failed_branches[0].code = "ROUTING_TERMINAL_ACCESS_BLOCKED";
  MazeRouteResult::BlockingNet first{4, 2, Point{kMm, kMm}, "via", {}};
  MazeRouteResult::BlockingNet second{3, 7, std::nullopt, "track", {}};
  record.failed_branches[0].blocked_by = {first, second};
  // A terminal off the board's pads names what it can.
  record.intent.terminals[2] = {1, 5, {15 * kMm, 10 * kMm}};

  const UnroutedDiagnosis diagnosis = DiagnoseUnrouted(open.board, open.result, RoutingConfig{}, 0);
  ASSERT_EQ(diagnosis.connections.size(), 1u);
  const UnroutedConnection& connection = diagnosis.connections[0];
  EXPECT_EQ(connection.to_pad, "U2:?");
  EXPECT_TRUE(connection.blockers_met);
  EXPECT_EQ(Counts(connection.blockers), (std::vector<std::pair<std::int32_t, std::uint64_t>>{{4, 2}, {3, 7}}));
  EXPECT_EQ(connection.blockers[0].refusal_point, (Point{kMm, kMm}));
  EXPECT_EQ(connection.blockers[0].source, "via");
  EXPECT_EQ(connection.conductors_across, 4u);  // still counted geometrically
  EXPECT_EQ(Counts(diagnosis.blockers), (std::vector<std::pair<std::int32_t, std::uint64_t>>{{3, 7}, {4, 2}}));
}

TEST(DiagnoseBoardAirwires, EveryOpenAirwire) {
  OpenBoard open;
  // Beside the airwire from U1:9 down to U1:10: a track of net 1 at exactly
  // the pitch (trace width plus clearance, 0.5 mm), one of net 6 1 nm farther.
  open.board.tracks.push_back(fixtures::MakeTrack({5500000, 12 * kMm}, {5500000, 14 * kMm}, "F.Cu", 1));
  open.board.tracks.push_back(fixtures::MakeTrack({5500001, 15 * kMm}, {5500001, 17 * kMm}, "F.Cu", 6));
  open.board.RebuildDerivedData();
  const UnroutedDiagnosis diagnosis = DiagnoseBoardAirwires(open.board, RoutingConfig{}, 0);
  // A star from U1:9: the two 10 mm airwires first, then the diagonal.
  ASSERT_EQ(diagnosis.connections.size(), 3u);
  EXPECT_EQ(diagnosis.connections[2].length_nm, 14142135);
  EXPECT_EQ(diagnosis.connections[2].to_pad, "U2:2");
  for (const UnroutedConnection& connection : diagnosis.connections) {
    EXPECT_EQ(connection.from_pad, "U1:9");
    EXPECT_EQ(connection.code, "ROUTING_NO_PATH");
    EXPECT_EQ(connection.near_from, 0u);
    EXPECT_EQ(connection.near_to, 0u);
    EXPECT_FALSE(connection.blockers_met);
    if (connection.to_pad == "U1:10") {
      EXPECT_EQ(Counts(connection.blockers), (std::vector<std::pair<std::int32_t, std::uint64_t>>{{1, 1}}));
    } else if (connection.to_pad == "U2:1") {
      EXPECT_EQ(Counts(connection.blockers), (std::vector<std::pair<std::int32_t, std::uint64_t>>{{5, 3}, {2, 1}}));
      EXPECT_EQ(connection.conductors_across, 4u);
    }
  }
  EXPECT_EQ(diagnosis.blockers.front().net_id, 5);

  // An airwire end on no pad of its net.
  Board moved = open.board;
  moved.airwires[0].to = {1, 1};
  bool unnamed = false;
  for (const UnroutedConnection& connection : DiagnoseBoardAirwires(moved, RoutingConfig{}, 0).connections) {
    unnamed = unnamed || connection.to_pad == "?";
  }
  EXPECT_TRUE(unnamed);

  moved.airwires.clear();
  const UnroutedDiagnosis none = DiagnoseBoardAirwires(moved, RoutingConfig{}, 0);
  EXPECT_TRUE(none.connections.empty());
  EXPECT_TRUE(none.blockers.empty());
}

}  // namespace
}  // namespace router::routing
