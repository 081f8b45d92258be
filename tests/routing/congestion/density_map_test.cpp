/*
 * Checks the density map: a grid over the board that holds the tightest pad gap per cell and
 * layer, the planned connections crossing each cell, and the places where routing was refused.
 * BuildRoom comes first because it sets the grid; AddDemand and AddRefusals then fill their own
 * parts of the same map, and DensityMapJson and EmitDensityMap report what has been added so far.
 * A cell's index is row * columns + column. Capacity adds up the room of the layers, where a layer
 * without a gap gives room_cap traces.
 */
#include "routing/congestion/density_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "congestion_boards.h"
#include "core/json.h"
#include "outside_judge.h"

namespace router::routing {
namespace {

using namespace congestion_boards;

// Cell size and room cap vary from test to test, while trace width and clearance stay at 0.25 mm,
// so a gap passes one trace from 0.75 mm and two from 1.25 mm.
DensityMap RoomOf(const Board& board, std::int64_t cell_nm, std::uint64_t room_cap = 4) {
  return BuildRoom(board, QuarterMillimetreConfig(board), DensityMapParameters{cell_nm, room_cap});
}

TEST(BuildRoom, GridCoversTheBoardBoundsFromTheirMinimumCorner) {
  const Board board = BoardWith({}, 100, 80);
  const DensityMap map = RoomOf(board, 500000);
  // 100 mm / 0.5 mm gives 200 steps, and one more column holds points lying exactly on the far
  // edge. The rows follow the same way: 160 + 1.
  EXPECT_EQ(map.columns, 201u);
  EXPECT_EQ(map.rows, 161u);
  EXPECT_EQ(map.origin_x_nm, 0);
  EXPECT_EQ(map.layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  ASSERT_EQ(map.room.size(), 2u);
  EXPECT_EQ(map.room[0].size(), 201u * 161u);
  EXPECT_TRUE(map.error_code.empty());

  // Cell 0 takes the configuration's grid step; without one there is no grid.
  RoutingConfig config = QuarterMillimetreConfig(board);
  config.grid_step = 500000;
  // The two values are the cell size and the room cap; the 0 hands the choice of cell size to
  // grid_step.
  EXPECT_EQ(BuildRoom(board, config, {0, 4}).cell_nm, 500000);
  config.grid_step = 0;
  const DensityMap none = BuildRoom(board, config, {0, 4});
  EXPECT_EQ(none.columns, 0u);
  EXPECT_TRUE(none.room.empty());
  // The layers are known even without a grid, and the lookups below answer with 0 or nullptr
  // instead of reading an empty list.
  EXPECT_EQ(none.layers.size(), 2u);
  EXPECT_EQ(none.Capacity(0), 0u);
  EXPECT_EQ(none.GapAt(0, 0), nullptr);

  // Bounds exactly one cell wide give two columns.
  EXPECT_EQ(RoomOf(BoardWith({}, 1, 1), kMm).columns, 2u);
}

TEST(BuildRoom, AGridTooLargeToHoldIsRefusedWithACode) {
  const Board board = BoardWith({OnePadPart("R1", {kMm, kMm}), OnePadPart("R2", {2500000, kMm})}, 100, 80);
  const DensityMap map = RoomOf(board, 1);
  EXPECT_EQ(map.error_code, "DENSITY_MAP_TOO_LARGE");
  // One cell per nanometre: 100 mm are 100,000,000 steps, plus the extra column.
  EXPECT_NE(map.error.find("100000001 x 80000001 cells"), std::string::npos) << map.error;
  EXPECT_EQ(map.columns, 0u);
  EXPECT_EQ(map.rows, 0u);
  EXPECT_TRUE(map.room.empty());
  EXPECT_TRUE(map.gaps.empty());
  // What follows on such a map allocates nothing either.
  DensityMap copy = map;
  // The refused map has 0 columns and rows, so the demand list stays empty.
  AddDemand(copy, {}, {});
  EXPECT_TRUE(copy.demand.empty());

  // A map made by hand naming an impossible grid is refused as well.
  DensityMap by_hand;
  by_hand.cell_nm = 1;
  // 2^40 * 2^40 is 2^80, which wraps to 0 in 64 bits. A size check on the plain product would take
  // this grid for an empty one.
  by_hand.columns = std::uint64_t{1} << 40;
  by_hand.rows = std::uint64_t{1} << 40;
  AddDemand(by_hand, {}, {});
  EXPECT_EQ(by_hand.error_code, "DENSITY_MAP_TOO_LARGE");
  EXPECT_TRUE(by_hand.demand.empty());
  UnroutedDiagnosis diagnosis;
  diagnosis.connections.push_back({});
  AddRefusals(by_hand, diagnosis);
  EXPECT_TRUE(by_hand.refusal_counts.empty());
  // The connection is still counted as unplaced although there is no list of cells to put it in.
  EXPECT_EQ(by_hand.unplaced, 1u);

  // Within the budget the same board maps.
  EXPECT_TRUE(RoomOf(board, 100000).error_code.empty());
}

TEST(BuildRoom, GapsBelowTheRoomCapShowInTheCellsTheirCorridorCovers) {
  // R1-R2 is 1 mm wide (1 trace), R2-R3 0.5 mm (0 traces).
  const Board board = BoardWith({OnePadPart("R1", {10 * kMm, 10 * kMm}), OnePadPart("R2", {12 * kMm, 10 * kMm}),
                                 OnePadPart("R3", {13500000, 10 * kMm})});
  // With a cap of 1 the 1 mm gap, which passes exactly one trace, is no tighter than open space
  // and is left out; only the 0.5 mm gap stays.
  const DensityMap capped = RoomOf(board, kMm, 1);
  ASSERT_EQ(capped.gaps.size(), 1u);  // a gap taking exactly room_cap traces is dropped
  EXPECT_EQ(capped.gaps[0].traces, 0u);

  EXPECT_EQ(RoomOf(board, kMm, 2).gaps.size(), 2u);

  // R1-R3 (2.5 mm, 4 traces) spans columns 10 to 13 across R2, under the
  // corridors of R1-R2 (columns 10 and 11) and R2-R3 (12 and 13): each cell
  // shows the tightest gap over it.
  const DensityMap map = RoomOf(board, kMm, 5);
  // The gaps stand with the tightest first: R2-R3 with 0 traces, R1-R2 with 1, R1-R3 with 4. The
  // indexes below rely on this order.
  ASSERT_EQ(map.gaps.size(), 3u);
  EXPECT_EQ(map.gaps[2].traces, 4u);
  const std::uint64_t row = 10;
  // GapAt points into map.gaps, so the addresses can be compared; such a pointer holds only as
  // long as that vector isn't changed.
  EXPECT_EQ(map.GapAt(0, row * map.columns + 10), &map.gaps[1]);
  EXPECT_EQ(map.GapAt(0, row * map.columns + 13), &map.gaps[0]);
  EXPECT_EQ(map.GapAt(1, row * map.columns + 12), nullptr);  // nothing on B.Cu
  EXPECT_EQ(map.GapAt(0, row * map.columns + 14), nullptr);
  // The corridor from 12.5 to 13.0 mm touches columns 12 and 13, as its end on the cell border
  // counts, and the pads' height from 9.5 to 10.5 mm covers rows 9 and 10: 2 * 2 cells.
  EXPECT_EQ(map.ClosedCells(0), 4u);  // rows 9 and 10
  EXPECT_EQ(map.SingleTraceCells(0), 4u);
  EXPECT_EQ(map.ClosedGapsShown(), 1u);
  // A layer index the map doesn't have gives 0.
  EXPECT_EQ(map.ClosedCells(7), 0u);

  const DensityMap four = RoomOf(board, kMm);
  EXPECT_EQ(four.Capacity(0), 8u);  // no gap on either layer
  // 1 trace between R1 and R2 on F.Cu plus the full cap of 4 on B.Cu.
  EXPECT_EQ(four.Capacity(row * four.columns + 11), 5u);
}

TEST(DensityMap, OverflowIsDemandBeyondTheRoomOfAllLayers) {
  DensityMap map;
  map.room_cap = 4;
  map.columns = 3;
  map.rows = 1;
  map.demand = {5, 9, 0};
  // Without room lists the capacity is 0, so the demands of 5 and 9 both overflow.
  EXPECT_EQ(map.OverflowCells(), 2u);  // no room lists: every cell with demand
  // Two layers without gaps give 2 * 4 = 8 traces of room: a demand of 5 fits and 9 is one too
  // many.
  map.room = {{kNoGap, kNoGap, kNoGap}, {kNoGap, kNoGap, kNoGap}};
  EXPECT_EQ(map.Overflow(0), 0u);
  EXPECT_EQ(map.Overflow(1), 1u);
  EXPECT_EQ(map.Overflow(7), 0u);
  EXPECT_EQ(map.OverflowCells(), 1u);
  EXPECT_EQ(map.MaximumDemand(), 9u);

  // A gap on a layer the map does not hold is never shown or counted.
  map.cell_nm = kMm;
  map.layers = {"F.Cu", "B.Cu"};
  PadGap elsewhere;
  elsewhere.layer = "In7.Cu";
  elsewhere.corridor = Bounds{0, 0, kMm, kMm, true};
  map.gaps = {elsewhere};
  EXPECT_EQ(map.ClosedGapsShown(), 0u);
}

// Keeps the points together with the search result, because the edges of a section name points by
// their index in partition.vertices.
struct Search {
  geometry::RoutingPartition partition;
  TopologicalSearchResult result;
};

TEST(AddDemand, EachSectionCountsOncePerCellItsPathTouches) {
  const Board board = BoardWith({}, 10, 10);
  DensityMap map = RoomOf(board, kMm);
  Search search;
  // A path passes an edge at its midpoint. Points 0 and 1 give (5.5, 4.5) mm, in cell (5, 4);
  // points 2 and 3 give (1.5, 8.5) mm, in cell (1, 8).
  search.partition.vertices = {{5500000, 0}, {5500000, 9 * kMm}, {1500000, 8 * kMm}, {1500000, 9 * kMm}};
  for (const Point at : {Point{1200000, 1200000}, Point{1800000, 1700000}, Point{8500000, 1500000}}) {
    TopologicalTerminal terminal;
    terminal.position = at;
    search.result.terminals.push_back(terminal);
  }
  TopologicalSection inside;  // both ends in cell (1, 1)
  inside.from_terminal = 0;
  inside.to_terminal = 1;
  TopologicalSection across;  // through the midpoint (5.5, 4.5) mm
  across.from_terminal = 0;
  across.to_terminal = 2;
  // Index 7 is past the four points, so this edge is skipped, but the section still runs through
  // its other edge and is counted.
  across.edges = {{0, 1}, {7, 1}};  // an edge naming no point adds nothing
  TopologicalSection loop;          // leaves cell (1, 1) for (1, 8) and comes back
  loop.from_terminal = 0;
  loop.to_terminal = 1;
  loop.edges = {{2, 3}, {2, 3}};
  TopologicalSection missing;
  missing.from_terminal = 0;
  // There are three terminals, so this section has no end point and is left out entirely:
  // connections is 3, not 4.
  missing.to_terminal = 9;
  search.result.sections = {inside, across, loop, missing};
  AddDemand(map, search.partition, search.result);
  EXPECT_EQ(map.connections, 3u);
  ASSERT_EQ(map.demand.size(), 121u);
  // One each from `inside`, `across` and `loop`. `loop` starts and ends in this cell yet adds 1,
  // not 2; its edge given twice likewise adds just 1 to cell (1, 8).
  EXPECT_EQ(map.demand[1 * 11 + 1], 3u);  // once per section, however often it enters
  EXPECT_EQ(map.demand[8 * 11 + 1], 1u);
  EXPECT_EQ(map.demand[4 * 11 + 5], 1u);
  EXPECT_EQ(map.demand[1 * 11 + 8], 1u);
  EXPECT_EQ(map.demand[0], 0u);
  EXPECT_EQ(map.MaximumDemand(), 3u);

  // Again with one section: the earlier demand is replaced.
  search.result.sections = {inside};
  AddDemand(map, search.partition, search.result);
  EXPECT_EQ(map.connections, 1u);
  EXPECT_EQ(map.demand[1 * 11 + 1], 1u);
  // The cell `loop` had reached is back at 0, so the list is cleared before counting and not
  // merely added to.
  EXPECT_EQ(map.demand[8 * 11 + 1], 0u);

  DensityMap no_grid;
  AddDemand(no_grid, search.partition, search.result);
  EXPECT_TRUE(no_grid.demand.empty());
  EXPECT_EQ(no_grid.connections, 0u);
}

// The pad names are the same for each connection, so records are told apart by their nets.
UnroutedConnection Open(std::int32_t net, std::vector<BlockingNet> blockers) {
  UnroutedConnection connection;
  connection.net_id = net;
  connection.from_pad = "U1:3";
  connection.to_pad = "J2:1";
  connection.blockers = std::move(blockers);
  return connection;
}

// `at` may be empty: a blocking net can be known without a point where it refused the route.
BlockingNet Blocker(std::int32_t net, std::optional<Point> at) {
  BlockingNet blocker;
  blocker.net_id = net;
  blocker.name = "N" + std::to_string(net);
  blocker.conductors = 2;
  blocker.refusal_point = at;
  return blocker;
}

TEST(AddRefusals, PlacesOneRecordPerPositionedBlockingNet) {
  DensityMap map = RoomOf(BoardWith({}, 10, 10), kMm);
  UnroutedDiagnosis diagnosis;
  // Four cases: two blockers in the same cell, no blocker at all, a blocker without a point, and a
  // point outside the board.
  diagnosis.connections = {Open(4, {Blocker(7, Point{2500000, 3500000}), Blocker(8, Point{2600000, 3600000})}),
                           Open(5, {}), Open(6, {Blocker(9, std::nullopt)}),
                           Open(7, {Blocker(3, Point{-kMm, 40 * kMm})})};
  for (int pass = 0; pass < 2; ++pass) {  // a second call gives the same, not more
    AddRefusals(map, diagnosis);
    ASSERT_EQ(map.refusals.size(), 3u);
    EXPECT_EQ(map.refusal_counts[3 * 11 + 2], 2u);
    // Counts connections, not blockers: net 5 has no blocker and net 6 none with a point. Both
    // points of net 4 fall into column 2, row 3, and give two records there.
    EXPECT_EQ(map.unplaced, 2u);
    EXPECT_EQ(map.refusals[0], (DensityMap::Refusal{3 * 11 + 2, 4, "U1:3", "J2:1", 7, "N7", 2}));
    // x = -1 mm is held to column 0 and y = 40 mm to row 10, so a refusal beyond the grid still
    // gets a valid cell.
    EXPECT_EQ(map.refusals[2].cell, 10u * 11u);  // held to the border: column 0, last row
  }
  DensityMap no_grid;
  AddRefusals(no_grid, diagnosis);
  EXPECT_TRUE(no_grid.refusal_counts.empty());
  // Without a grid no point has a cell, so the four connections all count as unplaced.
  EXPECT_EQ(no_grid.unplaced, 4u);
}

// A 3 x 2 mm board from (-1, -1) mm with 1 mm cells: R"1 and R2 0.5 mm apart.
DensityMap SmallMap() {
  // The quotation mark here and the backslash in the pad number below have to be escaped in JSON.
  Board board = BoardWith({OnePadPart("R\"1", {-500000, 0}, 1), OnePadPart("R2", {kMm, 0}, 2)});
  board.footprints[1].pads[0].number = "B\\1";
  // Replaces the outline made by BoardWith, so the derived data is built again before the map is.
  // The grid then starts at (-1, -1) mm, which shows whether the origin is subtracted, and has 4
  // columns and 3 rows.
  board.graphics[0].points = {{-kMm, -kMm}, {2 * kMm, kMm}};
  board.RebuildDerivedData();
  return RoomOf(board, kMm);
}

TEST(DensityMapJson, WritesTheDocumentByteForByte) {
  DensityMap map = SmallMap();
  // Empty input still sets up the demand list with zeros, which is what makes the "demand" section
  // appear; the call after it does the same for "refusals".
  AddDemand(map, {}, {});
  AddRefusals(map, {});
  // A room cell is written as [cell, gap index]. The corridor lies in column 1 of rows 0 and 1,
  // which gives cells 1 and 5, both showing gap 0. Cells without a gap are left out, so B.Cu has
  // an empty list.
  const std::string expected =
      R"json({"schema":"tamsket-density-map","version":1,"parameters":{"cell_nm":1000000,"room_cap":4,)json"
      R"json("trace_width_nm":250000,"clearance_nm":250000},"grid":{"origin_x_nm":-1000000,"origin_y_nm":-1000000,)json"
      R"json("columns":4,"rows":3,"layers":["F.Cu","B.Cu"]},"closed_gaps_shown":1,"gaps":[{"index":0,)json"
      R"json("layer":"F.Cu","gap_nm":500000,"traces":0,"first":"R\"1:1","second":"R2:B\\1",)json"
      R"json("corridor_min_x_nm":0,"corridor_min_y_nm":-500000,"corridor_max_x_nm":500000,"corridor_max_y_nm":500000}],)json"
      R"json("room":[{"layer":"F.Cu","closed_cells":2,"single_trace_cells":0,"cells":[[1,0],[5,0]]},)json"
      R"json({"layer":"B.Cu","closed_cells":0,"single_trace_cells":0,"cells":[]}],)json"
      R"json("demand":{"connections":0,"maximum":0,"overflow_cells":0,"cells":[]},)json"
      R"json("refusals":{"unplaced":0,"records":[]}})json"
      "\n";
  EXPECT_EQ(DensityMapJson(map), expected);

  // Room only: neither demand nor refusals.
  const std::string room_only = DensityMapJson(SmallMap());
  // A missing section means the step was never run, which differs from a section reporting zeros.
  EXPECT_EQ(room_only.find("\"demand\""), std::string::npos);
  EXPECT_EQ(room_only.find("\"refusals\""), std::string::npos);
  // A map that was never built still gives a complete document with zeros and empty lists.
  EXPECT_EQ(
      DensityMapJson(DensityMap{}),
      R"json({"schema":"tamsket-density-map","version":1,"parameters":{"cell_nm":0,"room_cap":0,)json"
      R"json("trace_width_nm":0,"clearance_nm":0},"grid":{"origin_x_nm":0,"origin_y_nm":0,"columns":0,"rows":0,)json"
      R"json("layers":[]},"closed_gaps_shown":0,"gaps":[],"room":[]})json"
      "\n");
}

TEST(DensityMapJson, DemandCellsAndRefusalRecordsKeepTheirMemberOrder) {
  DensityMap map = SmallMap();
  // Set by hand, without AddDemand, to get an overflow: one entry for each of the 4 * 3 cells.
  map.demand.assign(12, 0);
  map.demand[5] = 5;
  map.connections = 3;
  UnroutedDiagnosis diagnosis;
  // Point (0, 0) lies 1 mm from the origin corner on both axes, so column 1, row 1: cell 1 * 4 + 1
  // = 5, the cell that also has the demand.
  diagnosis.connections = {Open(4, {Blocker(7, Point{0, 0})})};
  AddRefusals(map, diagnosis);
  const std::string text = DensityMapJson(map);
  // A demand cell is written as [cell, demand, overflow]: 5 wanted against a room of 4 leaves 1.
  EXPECT_NE(text.find(R"("demand":{"connections":3,"maximum":5,"overflow_cells":1,"cells":[[5,5,1]]})"),
            std::string::npos)
      << text;  // cell 5 holds a closed gap on F.Cu and nothing on B.Cu: room 4
  EXPECT_NE(text.find(R"("refusals":{"unplaced":0,"records":[{"cell":5,"net_id":4,"from":"U1:3","to":"J2:1",)"
                      R"("blocking_net":7,"blocking_name":"N7","conductors":2}]}})"),
            std::string::npos)
      << text;
  std::string error;
  EXPECT_TRUE(json::ParseDocument(text, &error).has_value()) << error;
}

TEST(DensityMapJson, AWrittenMapParsesWithJq) {
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("jq", {"--version"}, "jq"));
  DensityMap map = SmallMap();
  UnroutedDiagnosis diagnosis;
  diagnosis.connections = {Open(4, {Blocker(7, Point{0, 0})})};
  AddRefusals(map, diagnosis);
  AddDemand(map, {}, {});
  // The process id keeps test runs going on at the same time from writing to one another's file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("density_map_" + std::to_string(::getpid()) + ".json");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before jq opens it.
  std::ofstream(path, std::ios::binary) << DensityMapJson(map);
  // With -e the exit status of jq follows the value of the expression, so a false comparison fails
  // the test just as unreadable JSON does.
  const std::string command = "jq -e '.schema == \"tamsket-density-map\" and .refusals.records[0].from == \"U1:3\"' " +
                              path.string() + " > /dev/null";
  const int status = std::system(command.c_str());
  // Removed before the status is checked, so a failing run leaves no file behind.
  std::filesystem::remove(path);
  EXPECT_EQ(status, 0);
}

TEST(EmitDensityMap, SummarisesTheMapInOneEvent) {
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const RoutingTraceContext context(sink);
  DensityMap map = SmallMap();
  // Emitted once with room alone and once after demand and refusals were added, to compare the
  // fields of the two events.
  EmitDensityMap(context, map);
  AddDemand(map, {}, {});
  AddRefusals(map, {});
  EmitDensityMap(context, map);
  ASSERT_EQ(sink.Events().size(), 2u);
  // Gives the names in order and keeps repeats, since the three layer fields come once for each
  // layer.
  const auto names = [](const RoutingTraceEnvelope& envelope) {
    std::vector<std::string> list;
    for (const TraceField& field : envelope.fields) list.push_back(field.name);
    return list;
  };
  const RoutingTraceEnvelope& room_only = sink.Events()[0];
  EXPECT_EQ(room_only.type, TraceEvent::DensityMapBuilt);
  EXPECT_EQ(room_only.decision, TraceDecision::Generated);
  EXPECT_EQ(
      names(room_only),
      (std::vector<std::string>{"cell_nm", "columns", "rows", "room_cap", "gaps", "closed_gaps_shown", "layer",
                                "closed_cells", "single_trace_cells", "layer", "closed_cells", "single_trace_cells"}));
  EXPECT_EQ(room_only.fields[0], TraceNanometres("cell_nm", kMm));
  // The fields of the first layer start at index 6 here. In the second event the five demand and
  // refusal fields come before them and move them to index 11.
  EXPECT_EQ(room_only.fields[6], TraceText("layer", "F.Cu"));
  EXPECT_EQ(room_only.fields[7], TraceCount("closed_cells", 2));
  EXPECT_EQ(names(sink.Events()[1]),
            (std::vector<std::string>{"cell_nm", "columns", "rows", "room_cap", "gaps", "closed_gaps_shown",
                                      "demand_connections", "demand_maximum", "overflow_cells", "refusals",
                                      "refusals_unplaced", "layer", "closed_cells", "single_trace_cells", "layer",
                                      "closed_cells", "single_trace_cells"}));

  MemoryTraceSink off(TraceLevel::Off, {});
  // Neither a sink that is off nor a context without a sink may record anything or fail.
  EmitDensityMap(RoutingTraceContext(off), map);
  EmitDensityMap(RoutingTraceContext(), map);
  EXPECT_TRUE(off.Events().empty());
}

}  // namespace
}  // namespace router::routing
