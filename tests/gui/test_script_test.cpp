#include "gui/test_script.h"

#include <filesystem>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

TEST(TestScriptText, ReadsEveryCommand) {
  const ParsedScript parsed = ParseTestScript(
      "# a comment\n\nframes 3\nclick Inspector::Board\nshow Open...\ndrag ##panel-splitter-grip 100 -2\n"
      "key ctrl+o\ntype /tmp/a b.kicad_pcb\nwheel -2 700 400\nwait-log opened /tmp/x y 5\nwait-idle 2.5\n"
      "screenshot a.png\nitems i.json\nframe-times f.json\nmove 12 -30\nwait-text Now: 3\nidle 1.5\nquit\n");
  ASSERT_TRUE(parsed.error.empty()) << parsed.error;
  ASSERT_EQ(parsed.commands.size(), 16u);
  EXPECT_EQ(parsed.commands[0].line, 3u);
  EXPECT_EQ(parsed.commands[0].amount, 3);
  EXPECT_EQ(parsed.commands[1].item, "Inspector::Board");
  EXPECT_EQ(parsed.commands[3].item, "##panel-splitter-grip");
  EXPECT_EQ(parsed.commands[3].dx, 100);
  EXPECT_EQ(parsed.commands[3].dy, -2);
  EXPECT_EQ(parsed.commands[5].text, "/tmp/a b.kicad_pcb");
  EXPECT_EQ(parsed.commands[6].amount, -2);
  EXPECT_EQ(parsed.commands[6].dx, 700);
  EXPECT_EQ(parsed.commands[7].text, "opened /tmp/x y");
  EXPECT_EQ(parsed.commands[7].amount, 5);
  EXPECT_EQ(parsed.commands[8].amount, 2.5);
  EXPECT_EQ(parsed.commands[12].dx, 12);
  EXPECT_EQ(parsed.commands[12].dy, -30);
  EXPECT_EQ(parsed.commands[13].text, "Now:");
  EXPECT_EQ(parsed.commands[13].amount, 3);
  EXPECT_EQ(parsed.commands[14].amount, 1.5);
  EXPECT_EQ(parsed.commands[15].verb, "quit");
}

TEST(TestScriptText, ABadLineIsNamedByItsNumber) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"frames 2\nfly away\n", "test script line 2: unknown command \"fly\""},
      {"frames many\n", "test script line 1: frames needs a count of frames"},
      {"\n\nkey ctrl+q\n", "test script line 3: key knows ctrl+o, f, enter and escape, not \"ctrl+q\""},
      {"drag grip 10\n", "test script line 1: drag needs an item id and two distances in pixels"},
      {"wait-log opened\n", "test script line 1: wait-log needs a time in seconds"},
      {"click\n", "test script line 1: click needs an item id"},
      {"quit now\n", "test script line 1: quit takes nothing after it"},
      {"move 3\n", "test script line 1: move needs a position X Y"},
      {"wait-text 4\n", "test script line 1: wait-text needs a time in seconds"},
      {"idle soon\n", "test script line 1: idle needs a time in seconds"},
  };
  for (const Case& c : cases) {
    const ParsedScript parsed = ParseTestScript(c.script);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_TRUE(parsed.commands.empty());
  }
}

TEST(TestScriptItems, AnIdNamesTheFirstItemOfItsTextOrOfItsWindow) {
  std::vector<NotedItem> items(3);
  items[0].window = "Inspector";
  items[0].id = "Board";
  items[1].window = "##main";
  items[1].id = "Board";
  items[2].window = "Inspector/routing-tab_1234";
  items[2].id = "Save";
  EXPECT_EQ(FindNotedItem(items, "Board"), &items[0]);
  EXPECT_EQ(FindNotedItem(items, "##main::Board"), &items[1]);
  EXPECT_EQ(FindNotedItem(items, "Inspector::Save"), &items[2]);
  EXPECT_EQ(FindNotedItem(items, "Cluster"), nullptr);
  EXPECT_EQ(FindNotedItem(items, "Agents::Board"), nullptr);
}

// Counts the clicks on Go as the script clicks it, with `lines(frame)`
// activity lines above it in each frame; the script's failure, if any.
std::optional<std::string> ClickGoUnder(const std::function<int(int)>& lines, int& clicks) {
  HeadlessFrames frames;
  const ParsedScript parsed = ParseTestScript("frames 2\nclick ##moving::Go\nframes 2\nquit\n");
  EXPECT_TRUE(parsed.error.empty()) << parsed.error;
  TestScript script(parsed.commands, ScriptWindow{[] { return true; }, [] { return std::string(); }, {}});
  clicks = 0;
  for (int frame = 0; frame < 100 && !script.QuitRequested(); ++frame) {
    script.BeforeFrame(ImGui::GetIO(), frame * 0.05);
    frames.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 900));
      ui::Begin("##moving");
      for (int i = 0; i < lines(frame); ++i) ImGui::TextUnformatted("activity");
      if (ui::Button("Go")) ++clicks;
      ImGui::End();
    });
    script.AfterRender();
  }
  EXPECT_TRUE(script.QuitRequested() || script.Failure());
  return script.Failure();
}

// A run's activity lines arrive above its Stop button at any time: a line
// that comes in the frame a click found the button pushes it down before
// the press, and the press and release still land on it. Frames 0 and 1
// run "frames 2"; the click finds Go at the start of frame 2, as frame 1
// drew it, and frame 2 draws it a line lower.
TEST(TestScriptClick, FollowsAnItemThatMovedBetweenItsFrames) {
  int clicks = 0;
  const std::optional<std::string> failure = ClickGoUnder([](int frame) { return frame >= 2 ? 1 : 0; }, clicks);
  EXPECT_FALSE(failure) << *failure;
  EXPECT_EQ(clicks, 1);
}

// Following goes by the frame before, so a line that arrives in the frame
// of the press (3) or of the release (4) itself still moves Go from under
// the pointer: the click is made again and lands once.
TEST(TestScriptClick, AClickThatAnItemMovedFromUnderIsMadeAgain) {
  for (const int moved_in : {3, 4}) {
    int clicks = 0;
    const std::optional<std::string> failure =
        ClickGoUnder([&](int frame) { return (frame >= 2 ? 1 : 0) + (frame >= moved_in ? 1 : 0); }, clicks);
    EXPECT_FALSE(failure) << moved_in << ": " << *failure;
    EXPECT_EQ(clicks, 1) << moved_in;
  }
}

TEST(TestScriptClick, AnItemThatMovesInEveryFrameFailsItsLine) {
  int clicks = 0;
  const std::optional<std::string> failure = ClickGoUnder([](int frame) { return frame; }, clicks);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "test script line 2: ##moving::Go moved from under the pointer at each of 8 clicks");
  EXPECT_EQ(clicks, 0);
}

// The frame times are written as whole microseconds, and the key says so:
// a reader taking "frame_ms" at its word read times a thousand too long.
TEST(TestScriptFrameTimes, TheKeyOfTheTimesNamesTheirUnit) {
  HeadlessFrames frames;
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("quorvel_frame_times_" + std::to_string(::getpid()) + ".json");
  const ParsedScript parsed = ParseTestScript("frame-times " + file.string() + "\nquit\n");
  ASSERT_TRUE(parsed.error.empty()) << parsed.error;
  TestScript script(parsed.commands, ScriptWindow{[] { return true; }, [] { return std::string(); }, {}});
  script.NoteFrameTime(1.5, false);
  script.NoteFrameTime(0.25, true, true);
  script.BeforeFrame(ImGui::GetIO(), 0.0);
  ASSERT_FALSE(script.Failure()) << *script.Failure();
  const std::string text = FileText(file);
  std::filesystem::remove(file);
  EXPECT_EQ(text, "{\"frame_us\":[1500,250],\"load_frames\":[1],\"run_start_frames\":[1]}\n");
}

}  // namespace
}  // namespace router::gui
