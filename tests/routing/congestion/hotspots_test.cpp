#include "routing/congestion/hotspots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace router::routing {
namespace {

constexpr std::int64_t kCell = 1000000;

// A 6 x 6 grid of 1 mm cells from (10, 20) mm with one refusal record in
// each listed cell, all of net 1 from "U1:1" to the given end.
DensityMap Refused(const std::vector<std::pair<std::uint64_t, std::string>>& cells) {
  DensityMap map;
  map.cell_nm = kCell;
  map.origin_x_nm = 10 * kCell;
  map.origin_y_nm = 20 * kCell;
  map.columns = 6;
  map.rows = 6;
  map.refusal_counts.assign(36, 0);
  for (const auto& [cell, to] : cells) {
    ++map.refusal_counts[cell];
    map.refusals.push_back({cell, 1, "U1:1", to, 9, "GND", 1});
  }
  return map;
}

HotspotParameters Joining(std::int64_t join_cells, std::uint64_t margin_cells = 1) {
  HotspotParameters parameters;
  parameters.join_cells = join_cells;
  parameters.margin_cells = margin_cells;
  return parameters;
}

TEST(FindHotspots, RefusedCellsJoinWithinTheJoinDistance) {
  struct Case {
    std::uint64_t second_cell;
    std::int64_t join_cells;
    std::size_t hotspots;
  };
  const Case cases[] = {
      {2, 1, 1},                      // (0, 0) and (0, 2): one empty cell between them
      {2, 0, 2},                      // only touching cells join
      {1, 0, 1},                      //
      {2 * 6 + 2, 1, 1},              // (2, 2) diagonally
      {3 * 6, 1, 2},     {1, -1, 2},  // a negative distance joins nothing
  };
  for (const Case& c : cases) {
    const DensityMap map = Refused({{0, "J1:1"}, {c.second_cell, "J2:1"}});
    EXPECT_EQ(FindHotspots(map, Joining(c.join_cells)).size(), c.hotspots) << c.second_cell << " " << c.join_cells;
  }
  // A chain of close cells joins cells far apart.
  const DensityMap chain = Refused({{0, "J1:1"}, {2, "J2:1"}, {4, "J3:1"}});
  ASSERT_EQ(FindHotspots(chain, Joining(1)).size(), 1u);
  EXPECT_EQ(FindHotspots(chain, Joining(1))[0].cells, (std::vector<std::uint64_t>{0, 2, 4}));
}

TEST(FindHotspots, TheBoxIsTheCellsGrownByTheMargin) {
  const DensityMap map = Refused({{6 + 1, "J1:1"}});  // row 1, column 1
  EXPECT_EQ(FindHotspots(map, Joining(1, 1))[0].box, (Bounds{10 * kCell, 20 * kCell, 13 * kCell, 23 * kCell, true}));
  EXPECT_EQ(FindHotspots(map, Joining(1, 0))[0].box, (Bounds{11 * kCell, 21 * kCell, 12 * kCell, 22 * kCell, true}));
}

TEST(FindHotspots, TightGapsMeetingTheBoxAreListedAndClosedOnesCounted) {
  DensityMap map = Refused({{6 + 1, "J1:1"}});  // box 10..13 x 20..23 mm
  const auto gap = [](std::uint64_t traces, Bounds corridor) {
    PadGap g;
    g.traces = traces;
    g.corridor = corridor;
    return g;
  };
  map.gaps = {gap(0, {13 * kCell, 21 * kCell, 14 * kCell, 22 * kCell, true}),   // touches the box edge
              gap(2, {11 * kCell, 21 * kCell, 12 * kCell, 22 * kCell, true}),   // not tight
              gap(1, {11 * kCell, 21 * kCell, 12 * kCell, 22 * kCell, false}),  // no valid corridor
              gap(1, {11 * kCell, 21 * kCell, 12 * kCell, 22 * kCell, true}),
              gap(0, {14 * kCell, 21 * kCell, 15 * kCell, 22 * kCell, true})};  // beyond the box
  const std::vector<Hotspot> hotspots = FindHotspots(map, Joining(1));
  ASSERT_EQ(hotspots.size(), 1u);
  EXPECT_EQ(hotspots[0].tight_gaps, (std::vector<std::uint64_t>{0, 3}));
  EXPECT_EQ(hotspots[0].closed_gaps, 1u);
  HotspotParameters looser = Joining(1);
  looser.tight_traces = 2;
  EXPECT_EQ(FindHotspots(map, looser)[0].tight_gaps, (std::vector<std::uint64_t>{0, 1, 3}));
}

TEST(FindHotspots, OpenConnectionsCountOnceAndOrderTheHotspots) {
  // Hotspot at cells 0 and 1: one connection refused in both cells. Hotspot
  // at cell 34: two connections. Hotspot at cell 22: one.
  const DensityMap map = Refused({{0, "J1:1"}, {1, "J1:1"}, {22, "J4:1"}, {34, "J2:1"}, {34, "J3:1"}});
  const std::vector<Hotspot> hotspots = FindHotspots(map, Joining(0));
  ASSERT_EQ(hotspots.size(), 3u);
  EXPECT_EQ(hotspots[0].cells, (std::vector<std::uint64_t>{34}));
  EXPECT_EQ(hotspots[0].open_connections, 2u);
  EXPECT_EQ(hotspots[1].cells, (std::vector<std::uint64_t>{0, 1}));  // the lower first cell on a tie
  EXPECT_EQ(hotspots[1].open_connections, 1u);
  EXPECT_EQ(hotspots[1].refusals, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(hotspots[2].cells, (std::vector<std::uint64_t>{22}));
}

TEST(FindHotspots, NothingWithoutRefusalsOrAGrid) {
  EXPECT_TRUE(FindHotspots(Refused({}), Joining(1)).empty());
  DensityMap no_columns = Refused({{0, "J1:1"}});
  no_columns.columns = 0;
  EXPECT_TRUE(FindHotspots(no_columns, Joining(1)).empty());
  DensityMap no_cell = Refused({{0, "J1:1"}});
  no_cell.cell_nm = 0;
  EXPECT_TRUE(FindHotspots(no_cell, Joining(1)).empty());
}

}  // namespace
}  // namespace router::routing
