// The settings panel in the real quorvel_gui: a setting edited through the
// window reaches settings.txt and config.yml, and the board house's check
// shows its status colour.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "window_harness.h"

namespace router::gui {
namespace {

const std::filesystem::path kBoard =
    std::filesystem::path(QUORVEL_TEST_DATA) / "gui" / "four_nets_across_two_headers.kicad_pcb";

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(WindowProgram, ASettingTypedIntoThePanelIsWrittenToBothFiles) {
  const std::string notes = (scratch_ / "items.json").string();
  const Ended ended = Run("wait-log opened 60\nframes 3\n"
                          "show Shove and rip-up\nclick Shove and rip-up\nframes 2\n"
                          "show Blocker rank\nclick Blocker rank\ntype 5000\nkey enter\nframes 2\n"
                          "show Finer-grid retries\nclick Finer-grid retries\ntype -5\nkey enter\nframes 2\n"
                          "show Advanced search\nclick Advanced search\nframes 2\n"
                          "show Ignore custom rules\nclick Ignore custom rules\nframes 2\n"
                          "items " + notes + "\nquit\n",
                          {kBoard.string()});
  ASSERT_EQ(ended.code, 0) << ended.output;
  // The routing keys go to config.yml; settings.txt leaves out what equals
  // it, and holds the window's own keys.
  const std::string config = ReadText(SettingsFolder() / "config.yml");
  EXPECT_TRUE(Holds(config, "rip_up_blocker_rank: 1024  #")) << config;
  EXPECT_TRUE(Holds(config, "fine_grid_retries: 0  #")) << config;
  const std::string settings = Settings();
  EXPECT_FALSE(Holds(settings, "rip_up_blocker_rank =")) << settings;
  EXPECT_FALSE(Holds(settings, "fine_grid_retries =")) << settings;
  EXPECT_TRUE(Holds(settings, "ignore_custom_rules = yes\n")) << settings;
  // The header the script opened stays open while the program runs.
  EXPECT_NE(Item(Notes(notes), "Inspector", "Victims"), nullptr);
}

// A board's project values apply to that board alone: opened and closed
// untouched, it leaves both files holding the user's values.
TEST_F(WindowProgram, ABoardsProjectValuesStayOutOfTheSettingsFiles) {
  const std::filesystem::path board = scratch_ / "pic.kicad_pcb";
  std::filesystem::copy_file(kBoard, board);
  std::ofstream(scratch_ / "pic.kicad_pro")
      << R"({"board":{"design_settings":{"rules":{}}},"meta":{"version":1},"net_settings":{"classes":[{"name":)"
         R"("Default","track_width":0.5,"via_diameter":1.6,"via_drill":0.6}],"meta":{"version":3},)"
         R"("netclass_assignments":null,"netclass_patterns":[]}})";
  const Ended ended = Run("wait-log opened 60\nframes 3\nquit\n", {board.string()});
  ASSERT_EQ(ended.code, 0) << ended.output;
  const std::string settings = Settings();
  for (const char* line : {"trace_width_mm = ", "via_diameter_mm = ", "via_drill_mm = "}) {
    EXPECT_FALSE(Holds(settings, line)) << settings;
  }
  const std::string config = ReadText(SettingsFolder() / "config.yml");
  EXPECT_TRUE(Holds(config, "trace_width_mm: 0.25  #")) << config;
  EXPECT_TRUE(Holds(config, "via_diameter_mm: 0.8  #")) << config;
  EXPECT_TRUE(Holds(config, "via_drill_mm: 0.4  #")) << config;
}

// The line under "Board house": green when every minimum of the house is
// met, red for a finding. Text is no fill, so its pixels are told by their
// hue, not matched exactly.
TEST_F(WindowProgram, TheBoardHouseCheckShowsItsStatusColour) {
  struct Case {
    const char* settings;
    bool green;
  };
  for (const Case c : {Case{"fabrication_preset = JLCPCB 1-2 layer\n", true},
                       Case{"fabrication_preset = JLCPCB 1-2 layer\ntrace_width_mm = 0.1\n", false}}) {
    WriteSettings(c.settings);
    const std::string notes = (scratch_ / "items.json").string();
    const std::string shot = (scratch_ / "shot.png").string();
    const std::string script =
        "wait-log opened 60\nframes 5\nitems " + notes + "\nscreenshot " + shot + "\nframes 1\nquit\n";
    const Ended ended = Run(script, {kBoard.string()});
    ASSERT_EQ(ended.code, 0) << ended.output;
    const json::Value drawn = Notes(notes);
    const json::Value* house = Item(drawn, "Inspector", "Board house");
    ASSERT_NE(house, nullptr);
    const Box combo = BoxOf(Member(*house, "rect"));
    const Picture picture = ReadPng(shot);
    ASSERT_GT(picture.width, 0);
    int green = 0;
    int red = 0;
    for (std::int64_t y = combo.y1 + 1; y < combo.y1 + 20; ++y) {
      for (std::int64_t x = combo.x0; x < combo.x0 + 200; ++x) {
        const std::array<int, 3> pixel = picture.At(static_cast<int>(x), static_cast<int>(y));
        if (pixel[1] > pixel[0] + 40 && pixel[1] > pixel[2] + 40) ++green;
        if (pixel[0] > pixel[1] + 60 && pixel[0] > pixel[2] + 60) ++red;
      }
    }
    if (c.green) {
      EXPECT_GT(green, 20) << c.settings;
      EXPECT_EQ(red, 0) << c.settings;
    } else {
      EXPECT_GT(red, 20) << c.settings;
      EXPECT_EQ(green, 0) << c.settings;
    }
  }
}

}  // namespace
}  // namespace router::gui
