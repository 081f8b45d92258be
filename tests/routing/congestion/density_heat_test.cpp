/*
 * Checks the heat map, which sets the traces wanted in a grid cell against the room left there,
 * and the classing of hot cells by the gap that covers them. BuildHeat spreads airwires over
 * cells, samples pads for free room, divides one by the other and then blurs. ClassifyRelief takes
 * the finished heat together with the gaps of a density map, here both made by hand. Cells are
 * stored row by row, so column c of row r is at r * columns + c.
 */
#include "routing/congestion/density_heat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "congestion_boards.h"

namespace router::routing {
namespace {

using namespace congestion_boards;

// A grid of 1 mm cells from the origin, no gaps.
DensityMap Grid(std::uint64_t columns, std::uint64_t rows) {
  // Gaps and room lists stay empty, as BuildHeat is given only the grid here; ClassifyRelief's
  // test adds them itself.
  DensityMap map;
  map.cell_nm = kMm;
  map.columns = columns;
  map.rows = rows;
  map.layers = {"F.Cu", "B.Cu"};
  return map;
}

Airwire Wire(Point from, Point to, std::int32_t net = 1) {
  Airwire airwire;
  airwire.from = from;
  airwire.to = to;
  airwire.net = net;
  return airwire;
}

HeatParameters Unblurred() {
  HeatParameters parameters;
  // Without blur the heat of a cell is its own wanted traces over its own room, so single cells
  // can be checked exactly.
  parameters.blur_cells = 0;
  return parameters;
}

TEST(BuildHeat, AnAirwireSpreadsItsLengthOverItsBox) {
  Board board = BoardWith({}, 20, 5);
  board.airwires = {Wire({500000, 2500000}, {10500000, 2500000}), Wire({500000, 500000}, {900000, 700000}, 2)};
  const RoutingConfig config = QuarterMillimetreConfig(board);
  const HeatMap heat = BuildHeat(board, config, Grid(20, 5), {}, Unblurred());
  ASSERT_EQ(heat.wanted.size(), 100u);
  // The wire touches columns 0 to 10 of row 2. The value fits (10 + 1) / (10 * 1), the two box
  // sides over the box area in cells, with the flat side taken as one cell. The short wire fits
  // the same sum: (1 + 1) / (1 * 1) = 2.
  for (std::uint64_t column = 0; column <= 10; ++column) EXPECT_DOUBLE_EQ(heat.wanted[2 * 20 + column], 1.1);
  EXPECT_EQ(heat.wanted[2 * 20 + 11], 0.0);
  EXPECT_DOUBLE_EQ(heat.wanted[0], 2.0);  // both ends in one cell
  EXPECT_EQ(heat.wanted[1], 0.0);

  // The set names nets to leave out: net 2 disappears from cell 0 while net 1 keeps its value.
  const HeatMap without = BuildHeat(board, config, Grid(20, 5), {2}, Unblurred());
  EXPECT_EQ(without.wanted[0], 0.0);
  EXPECT_DOUBLE_EQ(without.wanted[2 * 20 + 3], 1.1);
}

TEST(BuildHeat, RoomIsTheFreeShareOfEachLayersSamples) {
  // A pad on F.Cu over cell (1, 1); a pad on every layer over cell (3, 1).
  Footprint through = OnePadPart("J1", {3500000, 1500000});
  // KiCad's wildcard for the copper layers: the pad blocks F.Cu and B.Cu alike, while U1's pad
  // blocks F.Cu alone.
  through.pads[0].layers = {"*.Cu"};
  Board board = BoardWith({OnePadPart("U1", {1500000, 1500000}), through}, 10, 5);
  board.airwires = {Wire({3400000, 1400000}, {3600000, 1600000})};
  const RoutingConfig config = QuarterMillimetreConfig(board);
  const HeatMap heat = BuildHeat(board, config, Grid(10, 5), {}, Unblurred());
  // 1 mm / (0.25 + 0.25) mm = 2 traces per free layer.
  EXPECT_DOUBLE_EQ(heat.room[4 * 10 + 8], 4.0);
  // F.Cu is covered by the pad, so just the 2 traces of B.Cu remain.
  EXPECT_DOUBLE_EQ(heat.room[1 * 10 + 1], 2.0);
  EXPECT_DOUBLE_EQ(heat.room[1 * 10 + 3], 0.0);
  // No room: the wanted traces over the least room of 0.5.
  EXPECT_DOUBLE_EQ(heat.heat[1 * 10 + 3], 4.0);
  EXPECT_DOUBLE_EQ(heat.maximum, 4.0);
  // Counts cells whose wanted traces exceed their room; here that is the one cell under J1's pad.
  EXPECT_EQ(heat.over_full, 1u);

  // Refusals count as wanted traces, two each by default.
  DensityMap refused = Grid(10, 5);
  // One entry for each of the 10 * 5 cells, in the same row order as the heat.
  refused.refusal_counts.assign(50, 0);
  refused.refusal_counts[4 * 10 + 8] = 1;
  const HeatMap weighed = BuildHeat(board, config, refused, {}, Unblurred());
  EXPECT_EQ(weighed.refusals[4 * 10 + 8], 1u);
  // No airwire comes here, so the heat is the one refusal counted as 2 traces, over a room of 4.
  EXPECT_DOUBLE_EQ(weighed.heat[4 * 10 + 8], 0.5);

  // A disabled layer gives no room.
  RoutingConfig front_only = config;
  // B.Cu stays in the stackup but is switched off, so the free cell falls from 4 traces to the 2
  // of F.Cu.
  front_only.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, false});
  EXPECT_DOUBLE_EQ(BuildHeat(board, front_only, Grid(10, 5), {}, Unblurred()).room[4 * 10 + 8], 2.0);
}

TEST(BuildHeat, TheBlurIsTheMeanOverTheClippedSquare) {
  Board board = BoardWith({}, 10, 10);
  board.airwires = {Wire({100000, 100000}, {200000, 200000})};  // wanted 2 in the corner cell
  HeatParameters parameters;                                    // blur 2
  const HeatMap heat = BuildHeat(board, QuarterMillimetreConfig(board), Grid(8, 8), {}, parameters);
  // Raw heat 2 / 4 = 0.5 in cell 0 and 0 elsewhere.
  EXPECT_DOUBLE_EQ(heat.heat[0], 0.5 / 9);
  // Blur 2 takes a square of 5 by 5 cells. Around cell (2, 2) it lies wholly inside the grid and
  // just reaches cell 0, hence 25; in the corner only 3 by 3 cells remain, hence 9. From cell (3,
  // 3) it no longer reaches the corner.
  EXPECT_DOUBLE_EQ(heat.heat[2 * 8 + 2], 0.5 / 25);
  EXPECT_DOUBLE_EQ(heat.heat[3 * 8 + 3], 0.0);
  // The maximum is taken after the blur; the raw value was 0.5.
  EXPECT_DOUBLE_EQ(heat.maximum, 0.5 / 9);
  EXPECT_EQ(heat.over_full, 0u);
}

TEST(BuildHeat, DegenerateAndOversizeGrids) {
  Board board = BoardWith({}, 10, 10);
  board.airwires = {Wire({0, 0}, {5 * kMm, 5 * kMm})};
  const RoutingConfig config = QuarterMillimetreConfig(board);
  DensityMap zero_cell = Grid(3, 2);
  zero_cell.cell_nm = 0;
  // A cell size of 0 can't be divided by, so nothing is computed, but the lists still get one zero
  // for each of the 3 * 2 cells and can be indexed as usual.
  const HeatMap copied = BuildHeat(board, config, zero_cell, {}, {});
  EXPECT_EQ(copied.columns, 3u);
  EXPECT_EQ(copied.wanted, std::vector<double>(6, 0.0));
  EXPECT_EQ(copied.heat, std::vector<double>(6, 0.0));

  const HeatMap empty = BuildHeat(board, config, Grid(0, 0), {}, {});
  // An empty grid is a valid input with an empty result, not an error.
  EXPECT_TRUE(empty.heat.empty());
  EXPECT_EQ(empty.maximum, 0.0);
  EXPECT_TRUE(empty.error_code.empty());

  // A grid no memory holds, or a sampling finer than the budget, is refused.
  const HeatMap huge = BuildHeat(board, config, Grid(std::uint64_t{1} << 20, std::uint64_t{1} << 20), {}, {});
  // 2^40 cells, which at 8 bytes for each double would take 8 TiB for a single list.
  EXPECT_EQ(huge.error_code, "HEAT_MAP_TOO_LARGE");
  EXPECT_TRUE(huge.heat.empty());
  HeatParameters fine;
  fine.samples = 16;
  // The same million cells pass with the default sampling on the next line, so here it is the
  // number of samples that is refused, not the grid.
  EXPECT_EQ(BuildHeat(board, config, Grid(1000, 1000), {}, fine).error_code, "HEAT_MAP_TOO_LARGE");
  EXPECT_TRUE(BuildHeat(board, config, Grid(1000, 1000), {}, {}).error_code.empty());
}

PadGap GapBetween(std::uint64_t first, std::uint64_t second, std::uint64_t traces) {
  PadGap gap;
  gap.first_footprint_index = first;
  gap.second_footprint_index = second;
  gap.traces = traces;
  return gap;
}

TEST(ClassifyRelief, HotCellsAreClassedByTheirTightestGap) {
  Board board =
      BoardWith({OnePadPart("U1", {kMm, kMm}), OnePadPart("U2", {3 * kMm, kMm}), OnePadPart("U3", {5 * kMm, kMm})});
  board.footprints[0].locked = true;
  board.footprints[1].locked = true;
  DensityMap map = Grid(5, 1);
  // U1 and U2 are locked and U3 is free: gaps 1 and 3 lie between locked parts, gaps 2 and 4 can
  // be widened by moving U3, and gap 0 lies within U1.
  map.gaps = {GapBetween(0, 0, 0), GapBetween(0, 1, 0), GapBetween(1, 2, 1), GapBetween(0, 1, 2), GapBetween(1, 2, 0)};
  map.room = {{0, 1, kNoGap, kNoGap, 2}, {kNoGap, 4, kNoGap, kNoGap, 3}};
  HeatMap heat;
  // Cell 0 sits exactly on the threshold of 0.75 and still counts as hot; cell 3 falls just short
  // of it.
  heat.heat = {0.75, 0.9, 2.0, 0.7499, 1.0};
  const std::vector<ReliefCell> cells = ClassifyRelief(board, map, heat, {}, 0.75);
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0], (ReliefCell{ReliefClass::InsidePart, 0}));  // even though U1 is locked
  // Gap 1 on F.Cu and gap 4 on B.Cu both pass 0 traces. The tie keeps the earlier layer, so the
  // cell is BothLocked although gap 4 could be relaxed.
  EXPECT_EQ(cells[1], (ReliefCell{ReliefClass::BothLocked, 1}));  // a later layer only replaces with fewer traces
  EXPECT_EQ(cells[2], (ReliefCell{ReliefClass::NoGap, kNoReliefGap}));
  EXPECT_EQ(cells[3], (ReliefCell{ReliefClass::Below, kNoReliefGap}));  // just below the threshold
  // Gap 2 with 1 trace on F.Cu beats gap 3 with 2 traces on B.Cu.
  EXPECT_EQ(cells[4], (ReliefCell{ReliefClass::Relaxable, 2}));         // U3 may move

  DensityMap no_layers = map;
  no_layers.layers.clear();
  no_layers.room.clear();
  // Without room lists even a hot cell has no gap to be classed by.
  EXPECT_EQ(ClassifyRelief(board, no_layers, heat, {}, 0.75)[0].relief_class, ReliefClass::NoGap);
}

}  // namespace
}  // namespace router::routing
