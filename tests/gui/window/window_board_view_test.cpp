// The board view's pads and holes in the real window, read off its
// picture: oval pads as stadiums (flat and turned upright), and holes with
// no plating as holes, round or slotted, with their edge showing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

#include "window_harness.h"
#include "window_pictures.h"

namespace router::gui {
namespace {

namespace fs = std::filesystem;

const fs::path kOvalsAndHoles = fs::path(QUORVEL_TEST_DATA) / "gui" / "oval_pads_and_holes.kicad_pcb";

TEST_F(WindowProgram, OvalPadsAreStadiumsAndHolesWithoutPlatingShowAsHoles) {
  const fs::path board = scratch_ / "holes.kicad_pcb";
  fs::copy_file(kOvalsAndHoles, board);
  const std::string folder = scratch_.string() + "/";
  const Ended ended =
      Run("wait-log opened 60\nmove 5 890\nframes 10\nitems " + folder + "view.json\nscreenshot " + folder +
              "view.png\nquit\n",
          {board.string()});
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const Transform view = TransformOf(Notes(scratch_ / "view.json"));
  ASSERT_GT(view.pixels_per_nm * 1e6, 10) << "the board is drawn too small to be read";
  const Picture picture = ReadPng(scratch_ / "view.png");

  // The oval pads: 8 by 3 mm flat at (110, 100), 6 by 3 mm upright at
  // (110, 110). Their ends are round: the corners of their rectangles are
  // the board's background, while the ends' middles are copper (off the
  // ratsnest's line between the two, x = 110).
  const Colour pad = Over({205, 64, 64}, 210, kBackground);
  struct Spot {
    const char* what;
    double x_mm;
    double y_mm;
    Colour expected;
  };
  const Spot spots[] = {
      {"the flat oval's middle", 111, 100.5, pad},
      {"the flat oval's left end", 106.3, 100, pad},
      {"the flat oval's right end", 113.7, 100, pad},
      {"the flat oval's top-left corner", 106.3, 98.8, kBackground},
      {"the flat oval's bottom-right corner", 113.7, 101.2, kBackground},
      {"the upright oval's top end", 110.5, 107.4, pad},
      {"the upright oval's bottom end", 109.5, 112.6, pad},
      {"the upright oval's top-left corner", 108.8, 107.3, kBackground},
      {"the upright oval's bottom-right corner", 111.2, 112.7, kBackground},
      // A mounting hole takes all of its pad: no copper about it.
      {"inside the mounting hole", 125, 100, {25, 25, 28}},
      {"inside the slot's end", 122.4, 110, {25, 25, 28}},
  };
  for (const Spot& spot : spots) {
    const Colour seen = At(picture, view, spot.x_mm, spot.y_mm);
    EXPECT_LE(Distance(seen, spot.expected), 3) << spot.what << ": " << Show(seen) << " for " << Show(spot.expected);
  }

  // The holes' edges: round the mounting hole (4 mm at (125, 100)), and
  // round the slot's ends (6 by 2 mm at (125, 110)) clear of the outline of
  // its footprint, which lies on its sides; nowhere between, nor where a
  // 6 mm round hole would have its edge.
  const Colour edge{200, 200, 190};
  const auto edge_near = [&](double x_mm, double y_mm) {
    return Distance(NearestTo(picture, view, x_mm, y_mm, edge, 2), edge) <= 40;
  };
  for (int step = 0; step < 8; ++step) {
    const double angle = step * std::numbers::pi / 4;
    const double x = 125 + 2 * std::cos(angle);
    const double y = 100 + 2 * std::sin(angle);
    EXPECT_TRUE(edge_near(x, y)) << "the mounting hole's edge at " << x << ", " << y;
  }
  for (const double end : {123.0, 127.0}) {
    for (int step = 0; step < 4; ++step) {
      const double angle = (2 * step + 1) * std::numbers::pi / 4;
      const double x = end + std::cos(angle);
      const double y = 110 + std::sin(angle);
      if ((x > end) == (end < 125)) continue;  // towards the middle the slot goes on
      EXPECT_TRUE(edge_near(x, y)) << "the slot's edge at " << x << ", " << y;
    }
  }
  EXPECT_FALSE(edge_near(125, 110)) << "the slot's middle";
  EXPECT_FALSE(edge_near(125, 100)) << "the mounting hole's middle";
  EXPECT_FALSE(edge_near(125, 113)) << "a round hole's edge under the slot";
  EXPECT_LE(Distance(At(picture, view, 125, 112.3), kBackground), 3) << "beside the slot";
}

// The board view keeps its picture of what stands still and shows it again
// while nothing it is drawn from changes: pixel for pixel what drawing the
// board every frame gives, on a board with every kind of item, after a zoom
// and with the ratsnest switched off, and the frames after a change show
// the change. (The software renderer blends into the picture's texture and
// into the window with its own rounding each: an edge's blend may come out
// one level apart, never more.)
TEST_F(WindowProgram, TheKeptBoardPictureIsTheBoardDrawnEveryFrame) {
  const fs::path board = scratch_ / "picture.kicad_pcb";
  fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "gui" / "pads_track_via_zone_keepout_and_open_nets.kicad_pcb", board);
  const std::string folder = scratch_.string() + "/";
  const auto script = [&](const std::string& run) {
    return "wait-log opened 60\nmove 5 890\nframes 10\nscreenshot " + folder + run + "-fitted.png\nframes 3\nscreenshot " +
           folder + run + "-again.png\nwheel 2 700 450\nmove 5 890\nframes 3\nscreenshot " + folder + run +
           "-zoomed.png\nclick Ratsnest\nmove 5 890\nframes 3\nscreenshot " + folder + run + "-bare.png\nquit\n";
  };
  const Ended kept = Run(script("kept"), {board.string()});
  ASSERT_EQ(kept.code, 0) << kept.output << Log();
  // The second run starts as the first did, not with the ratsnest the
  // first switched off.
  fs::remove_all(SettingsFolder());
  fs::create_directories(SettingsFolder());
  const Ended direct = Run(script("direct"), {board.string()}, {{"QUORVEL_GUI_TEST_DRAW_BOARD_EVERY_FRAME", "1"}});
  ASSERT_EQ(direct.code, 0) << direct.output << Log();
  // The pixels whose colour differs by more than `levels` in a channel.
  const auto differing = [](const Picture& a, const Picture& b, int levels = 0) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty()) return std::size_t{1} << 30;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
      for (std::size_t c = 0; c < 3; ++c) {
        if (std::abs(static_cast<int>(a.rgba[i + c]) - static_cast<int>(b.rgba[i + c])) > levels) {
          ++count;
          break;
        }
      }
    }
    return count;
  };
  for (const char* shot : {"fitted", "again", "zoomed", "bare"}) {
    const Picture from_kept = ReadPng(scratch_ / ("kept-" + std::string(shot) + ".png"));
    const Picture from_direct = ReadPng(scratch_ / ("direct-" + std::string(shot) + ".png"));
    EXPECT_EQ(differing(from_kept, from_direct, 1), 0u) << shot;
  }
  // Each change shows: the zoom, then the ratsnest gone.
  EXPECT_GT(differing(ReadPng(scratch_ / "kept-again.png"), ReadPng(scratch_ / "kept-zoomed.png")), 1000u);
  EXPECT_GT(differing(ReadPng(scratch_ / "kept-zoomed.png"), ReadPng(scratch_ / "kept-bare.png")), 100u);
}

}  // namespace
}  // namespace router::gui
