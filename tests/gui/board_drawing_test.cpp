/*
 * Checks the board's colours and arcs by value. Layer colours are compared with literal channels,
 * the copper colour with the blend worked out by hand, and arcs first as a list of points and then
 * as the vertices they add to a draw list.
 */
#include "gui/board_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gui_test_support.h"

namespace router::gui {
namespace {

TEST(LayerColour, OuterLayersInnerPaletteAndTheRest) {
  struct Case {
    const char* layer;
    std::uint32_t bright;
    std::uint32_t dim;
  };
  // In7 comes round to the colour of In1. A number that is zero, negative, absent or too large for
  // 32 bits gets that first colour as well, while In12x has a different one in spite of its
  // trailing x.
  const std::uint32_t first_bright = Rgba(244, 220, 50, 255);
  const std::uint32_t first_dim = Rgba(194, 170, 0, 210);
  const Case cases[] = {
      {"F.Cu", Rgba(245, 105, 105, 255), Rgba(205, 64, 64, 210)},
      {"B.Cu", Rgba(95, 145, 245, 255), Rgba(55, 95, 205, 210)},
      {"In1.Cu", first_bright, first_dim},
      {"In7.Cu", first_bright, first_dim},
      {"In0.Cu", first_bright, first_dim},
      {"In-3.Cu", first_bright, first_dim},
      {"In-.Cu", first_bright, first_dim},
      {"Inner.Cu", first_bright, first_dim},
      {"In99999999999.Cu", first_bright, first_dim},
      {"In2.Cu", Rgba(244, 50, 244, 255), Rgba(194, 0, 194, 210)},
      {"In12x.Cu", Rgba(180, 150, 255, 255), Rgba(130, 100, 220, 210)},
      {"In.Cu", Rgba(215, 215, 215, 255), Rgba(165, 165, 165, 180)},
      {"Edge.Cuts", Rgba(215, 215, 215, 255), Rgba(165, 165, 165, 180)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LayerColour(c.layer, false), c.bright) << c.layer;
    EXPECT_EQ(LayerColour(c.layer, true), c.dim) << c.layer;
  }
}

TEST(BoardCopperColour, IsTheDimColourLaidOverTheBackground) {
  HeadlessFrames frames;
  const std::uint32_t copper = BoardCopperColour("F.Cu");
  EXPECT_EQ(copper >> 24, 255u);
  // For red this is 0.8235 * 205 + 0.1765 * 22, about 172.7; 22 and 24 are the background's red
  // and green.
  const double alpha = 210.0 / 255.0;
  const double red = alpha * 205 + (1 - alpha) * 22;
  const double green = alpha * 64 + (1 - alpha) * 24;
  EXPECT_NEAR(static_cast<double>(copper & 0xFF), red, 1.0);
  EXPECT_NEAR(static_cast<double>((copper >> 8) & 0xFF), green, 1.0);
}

TEST(DrawArcThrough, PassesItsMiddlePointAndDrawsLinesForCollinearPoints) {
  const std::vector<ImVec2> straight = ArcThroughPoints(ImVec2(0, 0), ImVec2(5, 5), ImVec2(10, 10));
  ASSERT_EQ(straight.size(), 3u);
  // A quarter circle of radius 10 round (0, 0), either way round.
  for (const bool reversed : {false, true}) {
    const ImVec2 a = reversed ? ImVec2(0, 10) : ImVec2(10, 0);
    const ImVec2 c = reversed ? ImVec2(10, 0) : ImVec2(0, 10);
    const ImVec2 b(static_cast<float>(10 / std::sqrt(2.0)), static_cast<float>(10 / std::sqrt(2.0)));
    const std::vector<ImVec2> arc = ArcThroughPoints(a, b, c);
    // 33 points make 32 steps, so index 16 is halfway, and b lies halfway round the quarter
    // circle, at 45 degrees.
    ASSERT_EQ(arc.size(), 33u);
    EXPECT_NEAR(arc.front().x, a.x, 1e-3);
    EXPECT_NEAR(arc.back().y, c.y, 1e-3);
    EXPECT_NEAR(arc[16].x, b.x, 1e-3);
    EXPECT_NEAR(arc[16].y, b.y, 1e-3);
    for (const ImVec2& point : arc) EXPECT_NEAR(std::hypot(point.x, point.y), 10.0, 1e-3);
  }

  HeadlessFrames frames;
  frames.Frame([] {
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    const int before = draw->VtxBuffer.Size;
    DrawArcThrough(draw, ImVec2(0, 0), ImVec2(5, 5), ImVec2(10, 10), 0xFFFFFFFF, 2.0F);
    // Counted against two AddLine calls rather than a fixed number, since the vertices of a line
    // depend on ImGui's anti-aliasing settings.
    const int two_lines = draw->VtxBuffer.Size - before;
    const int mark = draw->VtxBuffer.Size;
    draw->AddLine(ImVec2(0, 0), ImVec2(5, 5), 0xFFFFFFFF, 2.0F);
    draw->AddLine(ImVec2(5, 5), ImVec2(10, 10), 0xFFFFFFFF, 2.0F);
    EXPECT_EQ(two_lines, draw->VtxBuffer.Size - mark);
  });
}

}  // namespace
}  // namespace router::gui
