// The Density view in the real window: switched on, it starts one analysis
// and paints the board's routing pressure over the board with its legend
// box in the canvas's bottom-left corner; the density panel of the Board
// tab saves the map beside the board as JSON that jq reads. The colours are
// checked against the same analysis made here on the same board.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "gui/board_analyses.h"
#include "gui/board_canvas.h"
#include "gui/heat_colours.h"
#include "window_harness.h"
#include "window_pictures.h"
#include "outside_judge.h"

namespace router::gui {
namespace {

namespace fs = std::filesystem;

const fs::path kFourNets = fs::path(QUORVEL_TEST_DATA) / "gui" / "four_nets_across_two_headers.kicad_pcb";

Colour ColourOf(std::uint32_t packed) {
  return {static_cast<int>(packed & 0xFF), static_cast<int>((packed >> 8) & 0xFF),
          static_cast<int>((packed >> 16) & 0xFF)};
}
int AlphaOf(std::uint32_t packed) { return static_cast<int>(packed >> 24); }

TEST_F(WindowProgram, TheDensityViewPaintsThePressureWithItsLegendAndSavesTheMap) {
  const fs::path board = scratch_ / "amp.kicad_pcb";
  fs::copy_file(kFourNets, board);
  // A class too wide for most gaps between the headers' pads: the
  // pressure there shows strongly.
  WriteSettings("trace_width_mm = 0.5\nclearance_mm = 0.4\n");
  const std::string folder = scratch_.string() + "/";
  const Ended ended = Run("wait-log opened 60\nmove 5 890\nframes 10\nscreenshot " + folder +
                              "before.png\nclick Inspector::Density\nmove 5 890\nframes 2\nwait-idle 120\nframes 5\n"
                              "items " + folder + "density.json\nscreenshot " + folder +
                              "density.png\nclick Inspector::Board\nshow Save the map\nclick Save the map\n"
                              "wait-log density map saved: 20\nquit\n",
                          {board.string()});
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const json::Value notes = Notes(scratch_ / "density.json");
  EXPECT_EQ(Int(Member(*Member(notes, "counts"), "density_analyses")), 1);

  // The same analysis here, under the window's settings.
  BoardCanvas canvas;
  canvas.Load(board);
  ASSERT_TRUE(canvas.HasBoard()) << canvas.Error();
  canvas.Settings().view.show_density = true;
  canvas.Settings().trace_width_mm = 0.5;
  canvas.Settings().clearance_mm = 0.4;
  (void)canvas.RequestDensityView();
  canvas.density_thread.join();
  const std::shared_ptr<const BoardCanvas::DensityView> view = canvas.CurrentDensityView();
  canvas.Shutdown();
  ASSERT_NE(view, nullptr);
  const routing::HeatMap& heat = view->heat;
  ASSERT_GT(heat.rows, 0u);

  const Picture before = ReadPng(scratch_ / "before.png");
  const Picture after = ReadPng(scratch_ / "density.png");
  const Transform transform = TransformOf(notes);
  ASSERT_GT(transform.pixels_per_nm, 0);
  const double cell_pixels = static_cast<double>(heat.cell_nm) * transform.pixels_per_nm;
  ASSERT_GE(cell_pixels, 6) << "the cells are too small on screen to be read";

  // Each cell is a gradient between its corners' colours, drawn as two
  // triangles split along the diagonal from its top-left corner: at its
  // middle it shows the mean of that corner's and the bottom-right one's
  // colour over what was there before.
  ASSERT_EQ(view->vertex_colours.size(), (heat.columns + 1) * (heat.rows + 1));
  const auto vertex = [&](std::uint64_t column, std::uint64_t row) {
    return view->vertex_colours[static_cast<std::size_t>(row * (heat.columns + 1) + column)];
  };
  int checked = 0;
  for (std::uint64_t row = 0; row < heat.rows; ++row) {
    for (std::uint64_t column = 0; column < heat.columns; ++column) {
      const std::uint32_t upper = vertex(column, row);
      const std::uint32_t lower = vertex(column + 1, row + 1);
      const double alpha = (AlphaOf(upper) + AlphaOf(lower)) / 2.0;
      if (alpha < 40) continue;
      Colour mean{};
      const Colour a = ColourOf(upper);
      const Colour b = ColourOf(lower);
      for (std::size_t i = 0; i < 3; ++i) mean[i] = static_cast<int>(std::lround((a[i] + b[i]) / 2.0));
      const double x_mm = (static_cast<double>(heat.origin_x_nm) +
                           (static_cast<double>(column) + 0.5) * static_cast<double>(heat.cell_nm)) / 1e6;
      const double y_mm = (static_cast<double>(heat.origin_y_nm) +
                           (static_cast<double>(row) + 0.5) * static_cast<double>(heat.cell_nm)) / 1e6;
      const Colour under = At(before, transform, x_mm, y_mm);
      const Colour wanted = Over(mean, static_cast<int>(std::lround(alpha)), under);
      const Colour seen = At(after, transform, x_mm, y_mm);
      EXPECT_LE(Distance(seen, wanted), 3) << "cell " << column << ", " << row << ": " << Show(seen) << " for "
                                           << Show(wanted) << " over " << Show(under);
      ++checked;
    }
  }
  EXPECT_GT(checked, 10) << "too few cells of the board are under a pressure that shows";

  // The legend's box: white at 210 over the canvas, left of its colour bar
  // and right of it, clear of its texts.
  const Box canvas_box = BoxOf(Member(*Item(notes, "##main", "board-canvas"), "rect"));
  const int x0 = static_cast<int>(canvas_box.x0) + 14;
  const int y0 = static_cast<int>(canvas_box.y1) - 56;
  for (const auto& [x, y] : {std::pair<int, int>{x0 - 4, y0 - 3}, {x0 + 255, y0 + 6}, {x0 + 250, y0 - 2}}) {
    const Colour wanted = Over({255, 255, 255}, 210, before.At(x, y));
    EXPECT_LE(Distance(after.At(x, y), wanted), 2) << x << ", " << y << ": " << Show(after.At(x, y));
  }
  // Outside the box the canvas is as it was.
  EXPECT_LE(Distance(after.At(x0 + 420, y0 + 6), before.At(x0 + 420, y0 + 6)), 2);

  // The map beside the board, read by jq when it is installed.
  const fs::path map = scratch_ / "amp.density.json";
  EXPECT_NE(Log().find("density map saved: " + map.string()), std::string::npos) << Log();
  ASSERT_TRUE(fs::exists(map));
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("jq", {"--version"}, "jq"));
  const fs::path jq = OnPath("jq");
  const fs::path cells = scratch_ / "cells.txt";
  const Started read = Start(jq, {"-e", ".parameters.cell_nm", map.string()}, {}, cells);
  ASSERT_EQ(WaitFor(read.pid, std::chrono::seconds(20)), 0) << ReadText(cells);
  EXPECT_EQ(ReadText(cells), std::to_string(heat.cell_nm) + "\n");
}

}  // namespace
}  // namespace router::gui
