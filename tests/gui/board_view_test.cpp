// The board view's transform, its fit and focus, its zone cache and its
// pick, drawn without a window.

#include <gtest/gtest.h>

#include <cmath>

#include <imgui_internal.h>

#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

const std::filesystem::path kPicture = kTestData / "gui" / "pads_track_via_zone_keepout_and_open_nets.kicad_pcb";

// Draws the board view alone in a fixed window of 1000 by 700 pixels. Each Draw is one frame and
// leaves behind the transform, the noted items and the vertex count that the tests compare.
class BoardView : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas_.Load(kPicture);
    ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  }
  void Draw() {
    frames_.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 700));
      ui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
      canvas_.DrawBoardView();
      // Read before End, while this window is still the current one.
      vertices_ = ImGui::GetWindowDrawList()->VtxBuffer.Size;
      ImGui::End();
    });
  }
  // The board point under a screen point, by the last frame's transform.
  static std::array<double, 2> BoardAt(double x, double y) {
    // The view maps a board coordinate to origin + nanometres * scale; this is the inverse.
    const NotedBoardTransform& t = LastFrameBoardTransform();
    return {(x - t.origin_x) / t.pixels_per_nm, (y - t.origin_y) / t.pixels_per_nm};
  }
  static double PixelsPerMm() { return LastFrameBoardTransform().pixels_per_nm * 1e6; }
  void Wheel(float notches) {
    ImGui::GetIO().MouseWheel = notches;
    Draw();
    // Without the reset the next Draw would zoom again.
    ImGui::GetIO().MouseWheel = 0;
  }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
  int vertices_ = 0;
};

TEST_F(BoardView, TheWheelKeepsThePointUnderTheMouseWithinItsLimits) {
  Draw();
  ASSERT_TRUE(LastFrameBoardTransform().drawn);
  EXPECT_FALSE(canvas_.fit_requested);
  const NotedItem* board = Drawn("##main::board-canvas");
  ASSERT_NE(board, nullptr);
  // Fitted: the 40 mm board across 90 % of the canvas's width or height.
  const double fitted = PixelsPerMm();
  EXPECT_NEAR(fitted, 0.9 * std::min((board->rect.x1 - board->rect.x0) / 40.0, (board->rect.y1 - board->rect.y0) / 20.0),
              1e-3);

  const ImVec2 mouse(400, 300);
  frames_.PointAt(mouse);
  Draw();
  const std::array<double, 2> before = BoardAt(mouse.x, mouse.y);
  Wheel(3);
  // Each notch multiplies the scale by 1.15, so three give about 1.521.
  EXPECT_NEAR(PixelsPerMm(), fitted * std::pow(1.15, 3), 1e-3);
  const std::array<double, 2> after = BoardAt(mouse.x, mouse.y);
  // Within a hundredth of a pixel.
  EXPECT_NEAR(after[0], before[0], 0.01 / LastFrameBoardTransform().pixels_per_nm);
  EXPECT_NEAR(after[1], before[1], 0.01 / LastFrameBoardTransform().pixels_per_nm);
  Wheel(100);
  // A hundred notches would multiply the scale by more than a million; it stops at 500 pixels per
  // millimetre, and at 0.02 on the way down.
  EXPECT_NEAR(PixelsPerMm(), 500, 1e-3);
  Wheel(-300);
  EXPECT_NEAR(PixelsPerMm(), 0.02, 1e-6);

  // A focus box of 1 mm frames 10 mm; one of 50 mm frames 150 mm.
  for (const double millimetres : {1.0, 50.0}) {
    Bounds box;
    box.Include(Point{110'000'000, 100'000'000});
    box.Include(Point{110'000'000 + static_cast<std::int64_t>(millimetres * 1e6),
                      100'000'000 + static_cast<std::int64_t>(millimetres * 1e6)});
    canvas_.FocusOn(box);
    Draw();
    const double side = std::min(board->rect.x1 - board->rect.x0, board->rect.y1 - board->rect.y0);
    EXPECT_NEAR(PixelsPerMm(), side / std::max(10.0, 3 * millimetres), 1e-3) << millimetres;
    // The draw that frames the box uses the request up, so later frames do not jump back to it.
    EXPECT_FALSE(canvas_.focus_pending);
  }
}

TEST_F(BoardView, ATriangleOfTheCacheThatIndexesPastItsZoneIsDropped) {
  Draw();
  ASSERT_EQ(canvas_.zone_triangles.size(), 1u);
  ASSERT_EQ(canvas_.zone_triangles[0].size(), 1u);
  ASSERT_EQ(canvas_.zone_triangles[0][0].size(), 2u);
  // The first frame fits the view and fills the cache, so the count to compare with is taken from
  // the second.
  Draw();
  const int clean = vertices_;
  // As a cache kept across a change its key missed would hold.
  canvas_.zone_triangles[0][0].push_back(Triangle{0, 1, 4000});
  Draw();
  // A drawn triangle would add vertices, so an equal count shows that the extra one was skipped.
  EXPECT_EQ(vertices_, clean);
}

TEST_F(BoardView, AClickPicksTheNearestFootprintWithinTwentyPixels) {
  Draw();
  const NotedBoardTransform& t = LastFrameBoardTransform();
  // J2 stands at (132, 100) mm.
  const ImVec2 j2(static_cast<float>(t.origin_x + 132e6 * t.pixels_per_nm),
                  static_cast<float>(t.origin_y + 100e6 * t.pixels_per_nm));
  const auto click_at = [&](ImVec2 at) { ClickAt(frames_, at, [&] { Draw(); }); };
  click_at(ImVec2(j2.x + 5, j2.y));
  EXPECT_EQ(canvas_.selected_footprint, 1);
  // Sixty pixels down is outside the reach of twenty, and a click that hits nothing clears the
  // selection.
  click_at(ImVec2(j2.x, j2.y + 60));
  EXPECT_EQ(canvas_.selected_footprint, -1);
}

TEST_F(BoardView, TheKeepoutUnderThePointerIsNamedAfterTheHoverDelay) {
  Draw();
  const NotedBoardTransform& t = LastFrameBoardTransform();
  // Inside the guard area, away from J6.
  frames_.PointAt(ImVec2(static_cast<float>(t.origin_x + 125e6 * t.pixels_per_nm),
                         static_cast<float>(t.origin_y + 112e6 * t.pixels_per_nm)));
  Draw();
  // The text is ready on the first frame over the area; the tooltip window itself waits for the
  // delay.
  ASSERT_EQ(canvas_.tooltip_lines, std::vector<std::string>{"Guard keepout: no tracks, vias"});
  const auto tooltip_shown = [] {
    // ImGui keeps a window after it was last shown, so finding it is not enough: Active tells
    // whether it is in use now. The name is ImGui's internal one for its first tooltip.
    const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    return tooltip != nullptr && tooltip->Active;
  };
  Draw();
  EXPECT_FALSE(tooltip_shown());
  for (int frame = 0; frame < 4; ++frame) Draw();  // 0.25 s
  EXPECT_TRUE(tooltip_shown());
  frames_.PointAt(ImVec2(-100, -100));
  // Leaving the board drops the text in the next frame, with no delay.
  Draw();
  EXPECT_TRUE(canvas_.tooltip_lines.empty());
}

}  // namespace
}  // namespace router::gui
