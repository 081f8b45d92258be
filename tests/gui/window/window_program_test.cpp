// quorvel_gui itself on a display of the test's own: start-up, the window,
// the layout, opening boards through the window, the save chooser, and the
// ways out.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "window_harness.h"
#include "outside_judge.h"

namespace router::gui {
namespace {

const std::filesystem::path kBoard = std::filesystem::path(QUORVEL_TEST_DATA) / "gui" / "four_nets_across_two_headers.kicad_pcb";

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(WindowProgram, StartsWithItsWindowItsLogAndTheBoardOfItsArgument) {
  const std::filesystem::path board = scratch_ / "amp.kicad_pcb";
  std::filesystem::copy_file(kBoard, board);
  const std::string notes = (scratch_ / "items.json").string();
  const std::string board_notes = (scratch_ / "board.json").string();
  const std::string shot = (scratch_ / "shot.png").string();
  const Started started = Launch("wait-log opened 60\nframes 3\nitems " + notes + "\nscreenshot " + shot +
                                     "\nclick Inspector::Board\nframes 3\nitems " + board_notes +
                                     "\nframes 150\nquit\n",
                                 {board.string()});
  ASSERT_GT(started.pid, 0);
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(board_notes); }, std::chrono::seconds(60)));
  // While it still runs: the window's name, class and size as X sees them.
  const std::string name = Ask("xprop", {"-name", "Quorvel", "WM_NAME", "WM_CLASS"});
  const std::string size = Ask("xwininfo", {"-name", "Quorvel"});
  ASSERT_EQ(WaitFor(started.pid, std::chrono::seconds(60)), 0) << ReadText(started.output);
  EXPECT_TRUE(Holds(name, "WM_NAME(STRING) = \"Quorvel\"") || Holds(name, "WM_NAME(UTF8_STRING) = \"Quorvel\"")) << name;
  EXPECT_TRUE(Holds(name, "\"QuorvelViewer\"")) << name;
  EXPECT_TRUE(Holds(size, "Width: 1440")) << size;
  EXPECT_TRUE(Holds(size, "Height: 900")) << size;
  EXPECT_TRUE(Holds(size, "Absolute upper-left X:  100")) << size;

  const std::string log = Log();
  EXPECT_TRUE(Holds(log, "quorvel_gui 0.1.10 started")) << log;
  EXPECT_TRUE(Holds(log, "config: " + (SettingsFolder() / "config.yml").string())) << log;
  EXPECT_TRUE(Holds(log, "opened " + board.string())) << log;

  // The inspector where its notes say, its title drawn in its title bar.
  const json::Value first = Notes(notes);
  const json::Value* inspector = Window(first, "Inspector");
  ASSERT_NE(inspector, nullptr);
  const Box title = BoxOf(Member(*inspector, "title_bar"));
  EXPECT_EQ(BoxOf(Member(*inspector, "rect")).x0, 0);
  EXPECT_EQ(BoxOf(Member(*inspector, "rect")).x1, 340);
  const Picture picture = ReadPng(shot);
  ASSERT_EQ(picture.width, 1440);
  ASSERT_EQ(picture.height, 900);
  const std::array<int, 3> title_fill = picture.At(static_cast<int>(title.x1) - 4, static_cast<int>(title.y0 + 3));
  int text_pixels = 0;
  for (std::int64_t y = title.y0 + 2; y < title.y1 - 2; ++y) {
    for (std::int64_t x = title.x0 + 2; x < title.x0 + 80; ++x) {
      const std::array<int, 3> pixel = picture.At(static_cast<int>(x), static_cast<int>(y));
      if (pixel[0] < title_fill[0] - 60) ++text_pixels;
    }
  }
  EXPECT_GT(text_pixels, 20);
  // A fill, away from every edge: the board view's background between the
  // pads' rows, exact within blending.
  const std::array<int, 3> background = picture.At(900, 600);
  const std::array<int, 3> view_background{22, 24, 28};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(background[i], view_background[i], 2) << i;

  // The Board tab's lines.
  const std::string text = Text(Member(Notes(board_notes), "text"));
  EXPECT_TRUE(Holds(text, "Copper layers: 2")) << text;
  EXPECT_TRUE(Holds(text, "Nets: 5")) << text;
  EXPECT_TRUE(Holds(text, "Source: KiCad board")) << text;
  EXPECT_TRUE(Holds(text, "Pads: 8")) << text;
}

TEST_F(WindowProgram, TheInspectorWidthIsHeldToItsBoundsAndTheSplitterMovesIt) {
  struct Case {
    const char* setting;
    const char* written;
  };
  for (const Case c : {Case{"100", "view_inspector_width = 220"}, Case{"5000", "view_inspector_width = 1220"}}) {
    WriteSettings(std::string("view_inspector_width = ") + c.setting + "\n");
    const Ended ended = Run("frames 5\nquit\n", {kBoard.string()});
    ASSERT_EQ(ended.code, 0) << ended.output;
    EXPECT_TRUE(Holds(Settings(), c.written)) << Settings();
  }

  WriteSettings("view_inspector_width = 340\n");
  const std::string before = (scratch_ / "before.json").string();
  const std::string after = (scratch_ / "after.json").string();
  const Started started = Launch("frames 3\nitems " + before + "\ndrag ##panel-splitter-grip 100 0\nframes 2\nitems " +
                                     after + "\nframes 400\nquit\n",
                                 {kBoard.string()});
  // Written within about 2 seconds of the drag, while the window runs on.
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(after); }, std::chrono::seconds(60)));
  EXPECT_TRUE(Eventually([&] { return Holds(Settings(), "view_inspector_width = 440"); }, std::chrono::seconds(4)))
      << Settings();
  ASSERT_EQ(WaitFor(started.pid, std::chrono::seconds(60)), 0) << ReadText(started.output);
  const json::Value first = Notes(before);
  const json::Value second = Notes(after);
  EXPECT_EQ(BoxOf(Member(*Window(second, "Inspector"), "rect")).x1 - BoxOf(Member(*Window(first, "Inspector"), "rect")).x1,
            100);
  for (const char* tab : {"Board", "Routing progress", "Rules", "Agents", "Cluster"}) {
    EXPECT_NE(Item(second, "##main", tab), nullptr) << tab;
  }
}

TEST_F(WindowProgram, WithoutABoardTheWindowSaysHowToBegin) {
  const std::string notes = (scratch_ / "items.json").string();
  const Ended ended = Run("frames 3\nitems " + notes + "\nquit\n");
  ASSERT_EQ(ended.code, 0) << ended.output;
  const std::string text = Text(Member(Notes(notes), "text"));
  EXPECT_TRUE(Holds(text, "Open a .kicad_pcb board or a .dsn design to begin.")) << text;
  EXPECT_TRUE(Holds(text, "Open a .kicad_pcb board or a .dsn design to begin (File > Open..., Ctrl+O).")) << text;
  EXPECT_FALSE(Holds(Log(), "opened "));
}

TEST_F(WindowProgram, OnlyTheFirstArgumentOpensAndAPlacementItCannotUseIsNotTaken) {
  const std::filesystem::path second = scratch_ / "second.kicad_pcb";
  std::filesystem::copy_file(kBoard, second);
  for (const char* placement : {"view_window_width = 150\nview_window_height = 100\nview_window_x = 300\n",
                                "view_window_x = 5000\nview_window_y = 5000\nview_window_width = 800\n"
                                "view_window_height = 600\n"}) {
    WriteSettings(placement);
    std::filesystem::remove(LogPath());
    const Started started = Launch("wait-log opened 60\nframes 200\nquit\n", {kBoard.string(), second.string()});
    ASSERT_TRUE(Eventually([&] { return Holds(Log(), "opened "); }, std::chrono::seconds(60)));
    const std::string size = Ask("xwininfo", {"-name", "Quorvel"});
    ASSERT_EQ(WaitFor(started.pid, std::chrono::seconds(60)), 0) << ReadText(started.output);
    EXPECT_TRUE(Holds(size, "Absolute upper-left X:  100")) << size;
    EXPECT_TRUE(Holds(size, "Absolute upper-left Y:  100")) << size;
    EXPECT_TRUE(Holds(size, "Width: 1440")) << size;
    EXPECT_TRUE(Holds(Log(), "opened " + kBoard.string()));
    EXPECT_FALSE(Holds(Log(), "opened " + second.string()));
  }
}

TEST_F(WindowProgram, SigtermEndsItAsTheMenuDoesWithEverythingWritten) {
  const Started started = Launch("frames 100000\n", {kBoard.string()});
  ASSERT_TRUE(Eventually([&] { return Holds(Log(), "opened "); }, std::chrono::seconds(60)));
  ::kill(started.pid, SIGTERM);
  ASSERT_EQ(WaitFor(started.pid, std::chrono::seconds(60)), 0) << ReadText(started.output);
  EXPECT_TRUE(Holds(Log(), "quorvel_gui closing"));
  EXPECT_TRUE(std::filesystem::exists(SettingsFolder() / "settings.txt"));
  EXPECT_TRUE(std::filesystem::exists(SettingsFolder() / "config.yml"));
  EXPECT_TRUE(Holds(Settings(), "view_window_width = 1440")) << Settings();
}

// The frames a script's "frame-times" file lists.
std::size_t FramesIn(const json::Value& times) { return Array(Member(times, "frame_us")).size(); }

// Nothing moves on an open board: over three idle seconds the window draws
// the idle's own first and last frames and no more (it drew sixty a
// second), and once the script is done it waits for events as a user's
// window does, where an end request still reaches it.
TEST_F(WindowProgram, AnIdleWindowDrawsOnlyWhenSomethingChanges) {
  const std::filesystem::path board = scratch_ / "amp.kicad_pcb";
  std::filesystem::copy_file(kBoard, board);
  const std::string before = (scratch_ / "before.json").string();
  const std::string after = (scratch_ / "after.json").string();
  // Sixty frames first: the window's first moments, which settle its
  // layout, are over.
  const Started started = Launch("wait-log opened 60\nframes 60\nframe-times " + before + "\nidle 3\nframe-times " +
                                     after + "\n",
                                 {board.string()});
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(after); }, std::chrono::seconds(120)))
      << ReadText(started.output);
  const std::size_t idle_frames = FramesIn(Notes(after)) - FramesIn(Notes(before));
  EXPECT_LE(idle_frames, 3u);
  ::kill(started.pid, SIGTERM);
  ASSERT_EQ(WaitFor(started.pid, std::chrono::seconds(60)), 0) << ReadText(started.output);
  EXPECT_TRUE(Holds(Log(), "quorvel_gui closing"));
}

// A run killed outright (at a settings rename, say) leaves its temporaries
// and its tools folder: the next start removes them, and nothing of an
// instance that still runs.
TEST_F(WindowProgram, AfterAKillTheNextStartRemovesWhatTheKilledRunLeftAndNothingOfARunningOne) {
  const auto tools_folder_of = [&](const std::string& log, std::size_t from) {
    const std::size_t at = log.find("tools folder: ", from);
    return at == std::string::npos ? std::string() : log.substr(at + 14, log.find('\n', at) - at - 14);
  };
  const Started killed = Launch("frames 100000\n", {kBoard.string()});
  ASSERT_TRUE(Eventually([&] { return !tools_folder_of(Log(), 0).empty(); }, std::chrono::seconds(60))) << Log();
  const std::string killed_folder = tools_folder_of(Log(), 0);
  ::kill(killed.pid, SIGKILL);
  ASSERT_TRUE(WaitFor(killed.pid, std::chrono::seconds(30)).has_value());
  // The temporaries of a writer killed at its rename, named as it names them.
  const std::string pid = std::to_string(killed.pid);
  const std::filesystem::path settings_partial = SettingsFolder() / ("settings.txt." + pid + ".0123456789abcdef.partial");
  const std::filesystem::path config_partial = SettingsFolder() / ("config.yml." + pid + ".fedcba9876543210.partial");
  std::ofstream(settings_partial) << "view_window_x = 1";
  std::ofstream(config_partial) << "routing:";
  ASSERT_TRUE(std::filesystem::exists(killed_folder)) << killed_folder;

  const std::size_t before_running = Log().size();
  const Started running = Launch("frames 100000\n", {kBoard.string()});
  ASSERT_TRUE(Eventually([&] { return !tools_folder_of(Log(), before_running).empty(); }, std::chrono::seconds(60)));
  const std::string running_folder = tools_folder_of(Log(), before_running);
  // The first one that ran also removed what the killed one left; the
  // next start must keep the running one's folder.
  EXPECT_FALSE(std::filesystem::exists(killed_folder)) << killed_folder;
  EXPECT_FALSE(std::filesystem::exists(settings_partial));
  EXPECT_FALSE(std::filesystem::exists(config_partial));
  EXPECT_TRUE(Holds(Log(), "removed, left by a run that ended: " + killed_folder)) << Log();
  EXPECT_TRUE(Holds(Log(), "removed, left by a run that ended: " + settings_partial.string())) << Log();

  const Ended third = Run("frames 3\nquit\n");
  EXPECT_EQ(third.code, 0) << third.output;
  EXPECT_TRUE(std::filesystem::exists(running_folder)) << running_folder;
  ::kill(running.pid, SIGTERM);
  ASSERT_EQ(WaitFor(running.pid, std::chrono::seconds(60)), 0) << ReadText(running.output);
  EXPECT_FALSE(std::filesystem::exists(running_folder)) << running_folder;
}

TEST_F(WindowProgram, AShutdownThatHangsIsCutAfterTenSecondsWithItsToolsFolder) {
  const auto start = std::chrono::steady_clock::now();
  const Ended ended = Run("frames 3\nquit\n", {kBoard.string()}, {{"QUORVEL_GUI_TEST_HANG_SHUTDOWN", "1"}});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(ended.code, 4) << ended.output;
  EXPECT_GT(seconds, 9.5);
  const std::string log = Log();
  EXPECT_TRUE(Holds(log, "quorvel_gui: shutting down took over ten seconds; ending the process")) << log;
  const std::size_t at = log.find("tools folder: ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string folder = log.substr(at + 14, log.find('\n', at) - at - 14);
  EXPECT_EQ(folder.rfind((TemporaryFolder() / "pellmark-tools-").string(), 0), 0u) << folder;
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  EXPECT_TRUE(std::filesystem::exists(SettingsFolder() / "settings.txt"));
}

TEST_F(WindowProgram, WithoutADisplayItSaysThatItNeedsOneAndEndsWithOne) {
  const Ended ended = Run("quit\n", {}, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(ended.code, 1);
  EXPECT_EQ(ended.output.rfind("quorvel_gui: no display: quorvel_gui is a desktop program and needs a graphical "
                               "display (an X server named by DISPLAY, or xvfb-run for one of its own); ",
                               0),
            0u)
      << ended.output;
  EXPECT_TRUE(Holds(ended.output, "The DISPLAY environment variable is missing")) << ended.output;
}

// --help is the usage, never a board, whether a display is there or not;
// an option it does not know is refused with the usage.
TEST_F(WindowProgram, HelpPrintsTheUsageAndAnUnknownOptionIsRefused) {
  struct Case {
    std::vector<std::string> arguments;
    bool display;
    int code;
    const char* begins;
  };
  const Case cases[] = {
      {{"--help"}, true, 0, "usage: quorvel_gui [BOARD]\n"},
      {{"--help"}, false, 0, "usage: quorvel_gui [BOARD]\n"},
      {{"-h"}, false, 0, "usage: quorvel_gui [BOARD]\n"},
      {{kBoard.string(), "--help"}, true, 0, "usage: quorvel_gui [BOARD]\n"},
      {{"--frobnicate"}, true, 2, "quorvel_gui: unknown option --frobnicate\nusage: quorvel_gui [BOARD]\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(LogPath());
    std::map<std::string, std::optional<std::string>> changes;
    if (!c.display) changes["DISPLAY"] = std::nullopt;
    const Ended ended = Run("frames 3\nquit\n", c.arguments, changes);
    EXPECT_EQ(ended.code, c.code) << c.arguments.front() << ": " << ended.output;
    EXPECT_EQ(ended.output.rfind(c.begins, 0), 0u) << c.arguments.front() << ": " << ended.output;
    EXPECT_TRUE(Holds(ended.output, "needs a graphical display")) << ended.output;
    // Nothing was opened, started or written.
    EXPECT_FALSE(std::filesystem::exists(LogPath())) << c.arguments.front();
    EXPECT_FALSE(std::filesystem::exists(SettingsFolder() / "settings.txt")) << c.arguments.front();
    EXPECT_FALSE(std::filesystem::exists(SettingsFolder() / "config.yml")) << c.arguments.front();
  }
}

TEST_F(WindowProgram, ABadBoardIsALoadErrorAndTheChooserOpensAGoodOneAfterIt) {
  const std::filesystem::path missing = scratch_ / "missing.kicad_pcb";
  const std::string notes = (scratch_ / "items.json").string();
  const Ended ended = Run("frames 3\nitems " + notes + "\nkey ctrl+o\nframes 2\ntype " + kBoard.string() +
                              "\nframes 1\nkey enter\nwait-log opened 30\nquit\n",
                          {missing.string()});
  ASSERT_EQ(ended.code, 0) << ended.output;
  const std::string text = Text(Member(Notes(notes), "text"));
  EXPECT_TRUE(Holds(text, "Load error: cannot open KiCad board read-only: " + missing.string())) << text;
  const std::string log = Log();
  EXPECT_TRUE(Holds(log, "open failed: " + missing.string() + ": cannot open KiCad board read-only: ")) << log;
  EXPECT_TRUE(Holds(log, "opened " + kBoard.string())) << log;
  EXPECT_TRUE(Holds(Settings(), "view_open_folder = " + kBoard.parent_path().string())) << Settings();
}

// A board the command line refuses is refused in the window and in its log
// with the same words; a design that opens is logged as a board is.
TEST_F(WindowProgram, ARefusedBoardIsSaidInTheWindowAndItsLogAndAnOpenedDesignIsLogged) {
  const std::filesystem::path old = scratch_ / "microwave.kicad_pcb";
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "kicad5_board_with_modules.kicad_pcb", old);
  const std::filesystem::path design = scratch_ / "two.dsn";
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "specctra" / "two_resistors.dsn", design);
  const std::string notes = (scratch_ / "items.json").string();
  const Ended ended = Run("frames 3\nitems " + notes + "\nkey ctrl+o\nframes 2\ntype " + design.string() +
                              "\nframes 1\nkey enter\nwait-log opened 30\nquit\n",
                          {old.string()});
  ASSERT_EQ(ended.code, 0) << ended.output;
  const std::string refusal =
      "KICAD_FORMAT_VERSION_UNSUPPORTED: board file of format 20171130 is older than this reader reads";
  const std::string text = Text(Member(Notes(notes), "text"));
  EXPECT_TRUE(Holds(text, "Load error: " + refusal)) << text;
  EXPECT_FALSE(Holds(text, "Every connection is routed.")) << text;
  const std::string log = Log();
  EXPECT_TRUE(Holds(log, "open failed: " + old.string() + ": " + refusal)) << log;
  EXPECT_FALSE(Holds(log, "opened " + old.string())) << log;
  EXPECT_TRUE(Holds(log, "opened " + design.string())) << log;
}

// The save chooser, which the Routing tab offers once a route is held, is
// the route tests' (window_runs_test.cpp).
TEST_F(WindowProgram, RealKeysReachTheWindowAndOpenTheChooser) {
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("xdotool", {"--version"}, "xdotool"));
  const std::filesystem::path board = scratch_ / "amp.kicad_pcb";
  std::filesystem::copy_file(kBoard, board);
  const std::string chooser = (scratch_ / "chooser.json").string();
  const std::string ready = (scratch_ / "ready.json").string();
  const Started started = Launch("frames 10\nitems " + ready + "\nwait-log xdotool-sent 60\nwait-text Cancel 60\nframes 3\nitems " + chooser +
                                     "\nclick Cancel\nframes 3\nquit\n",
                                 {board.string()});
  // Drawn and shown: the keys have a window to go to.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(60)));
  // No window manager gives the window the keyboard: xdotool does, then
  // presses the keys through the X server as a keyboard would.
  (void)Ask("xdotool", {"search", "--sync", "--name", "^Quorvel$", "windowfocus", "--sync", "key", "--delay", "100", "f"});
  (void)Ask("xdotool", {"search", "--sync", "--name", "^Quorvel$", "windowfocus", "--sync", "key", "--delay", "100", "ctrl+o"});
  // The script waits for this line, then for the chooser: on a loaded
  // machine the X server may hand the keys over many frames later.
  std::ofstream(LogPath(), std::ios::app) << "xdotool-sent\n";
  // Longer than the script's own wait for the chooser, so that a chooser
  // that never opens ends the script with its own line in the output.
  ASSERT_EQ(WaitOrKill(started.pid, std::chrono::seconds(90)), 0) << ReadText(started.output);
  EXPECT_NE(Window(Notes(chooser), "Open a board"), nullptr);
}

TEST_F(WindowProgram, AScriptStepThatCannotBeDoneEndsItWithItsLine) {
  const Ended unknown = Run("frames 2\nclick No such item\nquit\n");
  EXPECT_EQ(unknown.code, 3);
  EXPECT_TRUE(Holds(unknown.output, "test script line 2: no item \"No such item\" was drawn in the last frame"))
      << unknown.output;
  const Ended waited = Run("wait-log never written 0.2\n");
  EXPECT_EQ(waited.code, 3);
  EXPECT_TRUE(Holds(waited.output, "test script line 1: \"never written\" was not in the log after 0.2 s"))
      << waited.output;
}

}  // namespace
}  // namespace router::gui
