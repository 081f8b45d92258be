// The density overlay's pure parts: the colour ramp of routing pressure,
// its legend, the cells that show a pad gap on the view's layers, and the
// words of a gap under the pointer.

#include "gui/heat_colours.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace router::gui {
namespace {

std::array<int, 4> Channels(std::uint32_t colour) {
  return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
          static_cast<int>((colour >> 16) & 0xFF), static_cast<int>(colour >> 24)};
}

TEST(HeatColourFor, FollowsTheRampAndItsAlpha) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double heat;
    std::array<int, 4> rgba;
  };
  const Case cases[] = {
      {0, {40, 30, 170, 0}},
      {0.1, {24, 88, 194, 0}},
      {0.25, {0, 175, 230, 52}},
      {0.375, {30, 193, 160, 96}},
      {0.5, {60, 210, 90, 140}},
      {1.25, {240, 85, 30, 140}},
      {3, {255, 215, 250, 140}},
      {10, {255, 215, 250, 140}},
      {-2, {40, 30, 170, 0}},
      {std::nan(""), {40, 30, 170, 0}},
      {infinity, {40, 30, 170, 0}},
      {-infinity, {40, 30, 170, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Channels(HeatColourFor(c.heat)), c.rgba) << c.heat;
}

TEST(HeatLegendTicks, AreTheSixLabelledPressures) {
  const std::vector<HeatLegendTick>& ticks = HeatLegendTicks();
  ASSERT_EQ(ticks.size(), 6u);
  const std::array<std::pair<double, const char*>, 6> expected = {
      {{0, "0"}, {0.5, "0.5"}, {1, "1"}, {1.5, "1.5"}, {2, "2"}, {3, "3+"}}};
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].heat, expected[i].first);
    EXPECT_EQ(ticks[i].label, expected[i].second);
  }
}

routing::PadGap Gap(const char* layer, std::uint64_t traces) {
  routing::PadGap gap;
  gap.layer = layer;
  gap.traces = traces;
  gap.gap_nm = 300000;
  gap.first_reference = "U1";
  gap.first_pad_number = "3";
  gap.second_reference = "R7";
  gap.second_pad_number = "1";
  return gap;
}

// Two layers over a grid of 2 x 2 cells of 1 mm from (10 mm, 20 mm).
routing::DensityMap TwoLayerMap() {
  routing::DensityMap map;
  map.cell_nm = 1'000'000;
  map.origin_x_nm = 10'000'000;
  map.origin_y_nm = 20'000'000;
  map.columns = 2;
  map.rows = 2;
  map.layers = {"F.Cu", "B.Cu"};
  map.gaps = {Gap("F.Cu", 2), Gap("B.Cu", 1), Gap("F.Cu", 1), Gap("B.Cu", 1)};
  const std::uint32_t none = routing::kNoGap;
  // Cell 0: F has 2 traces, B 1: B's is tighter. Cell 1: a tie, F's stays.
  // Cell 2: nothing. Cell 3: only B.
  map.room = {{0, 2, none, none}, {1, 3, none, 3}};
  return map;
}

TEST(DensityOverlayCells, TakeTheTightestGapOfTheChosenLayers) {
  const routing::DensityMap map = TwoLayerMap();
  const std::vector<DensityOverlayCell> all = DensityOverlayCells(map, "");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].gap, 1u);
  EXPECT_EQ(all[0].traces, 1);
  EXPECT_EQ(all[0].x0, 10'000'000);
  EXPECT_EQ(all[0].y1, 21'000'000);
  EXPECT_EQ(all[1].gap, 2u) << "a tie keeps the earlier layer's gap";
  EXPECT_EQ(all[1].x0, 11'000'000);
  EXPECT_EQ(all[2].gap, 3u);
  EXPECT_EQ(all[2].y0, 21'000'000);

  const std::vector<DensityOverlayCell> front = DensityOverlayCells(map, "F.Cu");
  ASSERT_EQ(front.size(), 2u);
  EXPECT_EQ(front[0].gap, 0u);
  EXPECT_TRUE(DensityOverlayCells(map, "In1.Cu").empty());

  // The one cell under a point is the list's cell there.
  EXPECT_EQ(DensityOverlayCellAt(map, "", Point{11'500'000, 20'999'999})->gap, 2u);
  EXPECT_FALSE(DensityOverlayCellAt(map, "", Point{10'500'000, 21'500'000}).has_value());
  EXPECT_FALSE(DensityOverlayCellAt(map, "", Point{9'999'999, 20'500'000}).has_value());
  EXPECT_FALSE(DensityOverlayCellAt(map, "", Point{12'000'000, 20'500'000}).has_value());

  // A room list short of the grid is never read past.
  routing::DensityMap short_list = map;
  short_list.room[1].resize(2);
  EXPECT_EQ(DensityOverlayCells(short_list, "").size(), 2u);
  routing::DensityMap no_rows = map;
  no_rows.rows = 0;
  EXPECT_TRUE(DensityOverlayCells(no_rows, "").empty());
}

TEST(DensityCellLabel, NamesTheRoomAndThePads) {
  EXPECT_EQ(DensityCellLabel(Gap("F.Cu", 1)), "Room for 1 trace: 0.300 mm between U1:3 and R7:1 on F.Cu");
  EXPECT_EQ(DensityCellLabel(Gap("B.Cu", 0)), "Room for 0 traces: 0.300 mm between U1:3 and R7:1 on B.Cu");
  EXPECT_EQ(DensityCellLabel(Gap("B.Cu", 2)), "Room for 2 traces: 0.300 mm between U1:3 and R7:1 on B.Cu");
}

}  // namespace
}  // namespace router::gui
