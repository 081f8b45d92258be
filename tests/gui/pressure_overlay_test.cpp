// The pressure overlay drawn from hand-made density views: the colours at
// the grid's vertices, cells left out when they would not show, the border
// of the relaxable regions, the legend's box and the hover lines of the
// cell under the pointer.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyses_test_support.h"
#include "gui/board_analyses.h"
#include "gui/board_drawing.h"
#include "gui/heat_colours.h"

namespace router::gui {
namespace {

// A grid of 1 mm cells from (100 mm, 100 mm), `columns` wide, one row.
BoardCanvas::DensityView Row(const std::vector<double>& pressure) {
  BoardCanvas::DensityView view;
  routing::HeatMap& heat = view.heat;
  heat.origin_x_nm = 100'000'000;
  heat.origin_y_nm = 100'000'000;
  heat.cell_nm = 1'000'000;
  heat.columns = pressure.size();
  heat.rows = 1;
  heat.heat = pressure;
  heat.wanted.assign(pressure.size(), 2.0);
  heat.room.assign(pressure.size(), 1.0);
  heat.refusals.assign(pressure.size(), 0);
  view.relief.assign(pressure.size(), routing::ReliefCell{});
  view.vertex_colours = PressureVertexColours(heat);
  view.moves_enabled = true;
  return view;
}

class PressureOverlay : public AnalysesTest {
 protected:
  // One frame of the overlay alone, on a canvas item at (50, 50) of
  // 800 x 600 at 10 pixels per millimetre, the board's origin at the
  // canvas's corner less 100 mm; the draw list's vertices afterwards.
  std::vector<ImDrawVert> Draw(const BoardCanvas::DensityView& view) {
    canvas_.view_scale = 10.0F;
    canvas_.view_pan = {-1000.0F, -1000.0F};
    lines_.clear();
    std::vector<ImDrawVert> vertices;
    frames_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 800));
      ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
      ImGui::SetCursorScreenPos(ImVec2(50, 50));
      ImGui::InvisibleButton("board-canvas", ImVec2(800, 600));
      ImDrawList* list = ImGui::GetWindowDrawList();
      const int before = list->VtxBuffer.Size;
      canvas_.DrawPressureOverlay(view, ImVec2(50, 50), ImVec2(800, 600), lines_);
      vertices.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
      ImGui::End();
    });
    return vertices;
  }
  // The screen point of a board point in millimetres.
  static ImVec2 At(double x_mm, double y_mm) {
    return ImVec2(static_cast<float>(50 - 1000 + 10 * x_mm), static_cast<float>(50 - 1000 + 10 * y_mm));
  }
  std::vector<std::string> lines_;
};

TEST_F(PressureOverlay, VertexColoursAreTheMeanOfTheirCellsHeldToTheGrid) {
  const BoardCanvas::DensityView single = Row({0.5});
  EXPECT_EQ(single.vertex_colours, std::vector<std::uint32_t>(4, HeatColourFor(0.5)));
  // Two cells of 0 and 1: the vertices between them take the mean.
  const BoardCanvas::DensityView two = Row({0.0, 1.0});
  const std::uint32_t low = HeatColourFor(0.0);
  const std::uint32_t mid = HeatColourFor(0.5);
  const std::uint32_t high = HeatColourFor(1.0);
  EXPECT_EQ(two.vertex_colours, (std::vector<std::uint32_t>{low, mid, high, low, mid, high}));
  routing::HeatMap none;
  EXPECT_TRUE(PressureVertexColours(none).empty());
}

TEST_F(PressureOverlay, ASingleCellShowsItsColourAtEachCornerAndEmptyViewsDrawNothing) {
  const std::vector<ImDrawVert> single = Draw(Row({0.5}));
  const std::uint32_t colour = HeatColourFor(0.5);
  const std::vector<ImVec2> corners = {At(100, 100), At(101, 100), At(101, 101), At(100, 101)};
  for (const ImVec2& corner : corners) {
    const bool found = std::any_of(single.begin(), single.end(), [&](const ImDrawVert& v) {
      return v.col == colour && v.pos.x == corner.x && v.pos.y == corner.y;
    });
    EXPECT_TRUE(found) << corner.x << ", " << corner.y;
  }
  // Without a pressure list neither field nor legend.
  BoardCanvas::DensityView empty;
  EXPECT_TRUE(Draw(empty).empty());
  // Cells that would not show at any corner are left out; the legend stays.
  const std::size_t legend = Draw(Row({0.0})).size();
  EXPECT_EQ(single.size(), legend + 4);
  EXPECT_EQ(Draw(Row({0.0, 0.0, 0.0})).size(), legend);
}

TEST_F(PressureOverlay, RelaxableRegionsAreOutlinedWithoutTheirSharedSides) {
  BoardCanvas::DensityView view = Row({0.0, 0.0, 0.0, 0.0});
  const std::size_t bare = Draw(view).size();
  view.relief[0].relief_class = routing::ReliefClass::Relaxable;
  const std::size_t one = Draw(view).size();
  view.relief[1].relief_class = routing::ReliefClass::Relaxable;
  const std::size_t two = Draw(view).size();
  ASSERT_GT(one, bare);
  // Four sides round one cell, six round two neighbours.
  EXPECT_EQ((one - bare) * 6, (two - bare) * 4);
  // Another kind draws no outline; a relief list of the wrong size none.
  view.relief[0].relief_class = routing::ReliefClass::NoGap;
  view.relief[1].relief_class = routing::ReliefClass::InsidePart;
  EXPECT_EQ(Draw(view).size(), bare);
  view.relief.assign(3, routing::ReliefCell{routing::ReliefClass::Relaxable, 0});
  EXPECT_EQ(Draw(view).size(), bare);
}

TEST_F(PressureOverlay, TheLegendBoxIsWideEnoughForItsTitle) {
  const std::vector<ImDrawVert> vertices = Draw(Row({0.0}));
  float right = -1;
  for (const ImDrawVert& v : vertices) {
    if (v.col == Rgba(255, 255, 255, 210)) right = std::max(right, v.pos.x);
  }
  const float title = ImGui::CalcTextSize("Routing pressure: wanted / fits (1 = full)").x;
  // The box runs from x0 - 8 to x0 + max(262, title + 8), x0 = left + 14;
  // anti-aliasing draws its full colour half a pixel inside.
  EXPECT_NEAR(right, 50 + 14 + std::max(262.0F, title + 8.0F) - 0.5F, 0.01F);
}

TEST_F(PressureOverlay, TheCellUnderThePointerIsExplained) {
  BoardCanvas::DensityView view = Row({1.5, 0.25, 0.75, 2.0});
  view.heat.refusals[0] = 3;
  view.movable = {false, true};
  routing::PadGap gap;
  gap.first_footprint_index = 0;
  gap.second_footprint_index = 1;
  gap.first_reference = "J1";
  gap.second_reference = "J2";
  gap.first_pad_number = "1";
  gap.second_pad_number = "2";
  gap.layer = "F.Cu";
  gap.traces = 0;
  gap.gap_nm = 200000;
  view.map.gaps = {gap};
  view.map.cell_nm = 1'000'000;
  view.map.origin_x_nm = 100'000'000;
  view.map.origin_y_nm = 100'000'000;
  view.map.columns = 4;
  view.map.rows = 1;
  view.map.layers = {"F.Cu", "B.Cu"};
  view.map.room = {{0, routing::kNoGap, routing::kNoGap, routing::kNoGap},
                   {routing::kNoGap, routing::kNoGap, routing::kNoGap, routing::kNoGap}};
  view.relief = {{routing::ReliefClass::Relaxable, 0},
                 {routing::ReliefClass::InsidePart, 0},
                 {routing::ReliefClass::BothLocked, 0},
                 {routing::ReliefClass::NoGap, routing::kNoReliefGap}};
  const auto hover = [&](double x_mm, double y_mm) {
    frames_.PointAt(At(x_mm, y_mm));
    (void)Draw(view);
    (void)Draw(view);
    return lines_;
  };
  const std::string gap_words = "Room for 0 traces: 0.200 mm between J1:1 and J2:2 on F.Cu";
  EXPECT_EQ(hover(100.5, 100.5),
            (std::vector<std::string>{"Pressure 1.50: 2.0 traces wanted, 1.0 fit", "3 refusal(s) here in the last run",
                                      "Relaxable: moving J2 can open it", gap_words}));
  EXPECT_EQ(hover(101.5, 100.2), (std::vector<std::string>{"Pressure 0.25: 2.0 traces wanted, 1.0 fit",
                                                           "Between pins of J1: no move opens it"}));
  EXPECT_EQ(hover(102.5, 100.9), (std::vector<std::string>{"Pressure 0.75: 2.0 traces wanted, 1.0 fit",
                                                           "J1 and J2 are both locked"}));
  EXPECT_EQ(hover(103.5, 100.5), (std::vector<std::string>{"Pressure 2.00: 2.0 traces wanted, 1.0 fit",
                                                           "Crowded by wiring: no tight gap here"}));
  view.movable = {true, true};
  view.moves_enabled = false;
  EXPECT_EQ(hover(100.5, 100.5)[2], "Relaxable: moving J1 or J2 can open it (moves are off in the rules)");
  // Off the grid: left of it, above it, past its last column or row.
  for (const auto& [x, y] : {std::pair{99.5, 100.5}, {100.5, 99.5}, {104.5, 100.5}, {100.5, 101.5}}) {
    EXPECT_TRUE(hover(x, y).empty()) << x << ", " << y;
  }
}

}  // namespace
}  // namespace router::gui
