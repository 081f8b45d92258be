// quorvel_gui routing on its own orchestrator and this machine's agent (a
// quorvel_cli beside the program, as in an installation), on a display of
// the test's own: the route adopted, drawn, reported and saved, a clean-up
// step, the board view's picture, the progress of a longer route and its
// Stop, an agent missing and one killed, the toolbar's tooltips and a route
// thread held while the frames go on.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../cli/cli_child.h"
#include "kicad_judge.h"
#include "window_harness.h"
#include "window_pictures.h"

namespace router::gui {
namespace {

namespace fs = std::filesystem;

const fs::path kFourNets = fs::path(QUORVEL_TEST_DATA) / "gui" / "four_nets_across_two_headers.kicad_pcb";
const fs::path kPicture = fs::path(QUORVEL_TEST_DATA) / "gui" / "pads_track_via_zone_keepout_and_open_nets.kicad_pcb";

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WindowRuns : public WindowProgram {
 protected:
  // quorvel_cli beside the program, as an installation has it.
  void PutAgentBeside() const {
    std::error_code error;
    fs::create_hard_link(QUORVEL_CLI_PROGRAM, scratch_ / "quorvel_cli", error);
    if (error) fs::copy_file(QUORVEL_CLI_PROGRAM, scratch_ / "quorvel_cli");
  }
  [[nodiscard]] fs::path Board(const fs::path& fixture, const std::string& name = "amp.kicad_pcb") const {
    const fs::path board = scratch_ / name;
    fs::copy_file(fixture, board);
    return board;
  }
  [[nodiscard]] std::string File(const std::string& name) const { return (scratch_ / name).string(); }

  // The quorvel_cli child of the program; 0 while there is none.
  [[nodiscard]] static pid_t AgentOf(pid_t program) {
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(program) + "/task")) {
      std::istringstream children(ReadText(task.path() / "children"));
      for (pid_t child = 0; children >> child;) {
        if (router::test::ProcText("/proc/" + std::to_string(child) + "/comm").rfind("quorvel_cli", 0) == 0) {
          return child;
        }
      }
    }
    return 0;
  }
};

TEST_F(WindowRuns, ARouteOnThisMachinesAgentIsAdoptedDrawnSavedAndCleanedUp) {
  PutAgentBeside();
  const fs::path board = Board(kFourNets);
  const Ended ended = Run("wait-log opened 60\nframes 5\nitems " + File("before.json") + "\nscreenshot " +
                              File("before.png") + "\nclick ##tb-route\nwait-idle 240\nframes 10\nitems " +
                              File("dialog.json") + "\nclick Routing finished::Stop\nclick ##main::Board\nmove 5 890\nframes 10\nitems " +
                              File("after.json") + "\nscreenshot " + File("after.png") +
                              "\nshow Save routed copy (.kicad_pcb)...\nclick Save routed copy (.kicad_pcb)...\n"
                              "frames 3\nitems " + File("chooser.json") + "\nclick Save the routed board::Save\n"
                              "wait-log routed copy written 60\nclick ##tb-vias\nwait-idle 240\nframes 5\nitems " +
                              File("step.json") + "\nquit\n",
                          {board.string()});
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const std::string log = Log();
  EXPECT_TRUE(Holds(log, "[Server] the window's own orchestrator: the window's own, on loopback port ")) << log;
  EXPECT_TRUE(Holds(log, "route started on amp.kicad_pcb, on this machine's agent: ")) << log;
  EXPECT_TRUE(Holds(log, "route finished: 4 of 4 connections routed")) << log;
  EXPECT_TRUE(Holds(log, "result: 4 of 4 connections, 4 of 4 nets")) << log;
  EXPECT_NE(Window(Notes(File("dialog.json")), "Routing finished"), nullptr);
  EXPECT_TRUE(Holds(Text(Member(Notes(File("dialog.json")), "text")), "Every connection routed."));

  // The routed copy, as the chooser offered it beside the board.
  const json::Value chooser = Notes(File("chooser.json"));
  EXPECT_NE(Window(chooser, "Save the routed board"), nullptr);
  const fs::path copy = scratch_ / "amp_routed.kicad_pcb";
  const std::string written = "routed copy written: " + copy.string() + " (";
  const std::size_t at = log.find(written);
  ASSERT_NE(at, std::string::npos) << log;
  int segments = -1;
  int arcs = -1;
  int vias = -1;
  ASSERT_EQ(std::sscanf(log.c_str() + at + written.size(), "%d segments, %d arcs, %d vias)", &segments, &arcs, &vias), 3);
  EXPECT_GT(segments, 0);

  // The run's copper in its layer's bright colour at the middle of each
  // straight piece clear of the pads, where nothing of the kind was before.
  const std::vector<Segment> pieces = SegmentsOf(ReadText(copy));
  ASSERT_EQ(static_cast<int>(pieces.size()), segments);
  const Transform transform = TransformOf(Notes(File("after.json")));
  ASSERT_GT(transform.pixels_per_nm, 0);
  const Picture after = ReadPng(File("after.png"));
  const Picture before = ReadPng(File("before.png"));
  ExpectPiecesDrawn(pieces, transform, before, after, [](const Segment& piece) {
    return piece.layer == "F.Cu" ? Colour{245, 105, 105} : Colour{95, 145, 245};
  }, 0);

  // The clean-up step ran as a job: its note in the log and in the window.
  const std::size_t step = log.find("step: ");
  ASSERT_NE(step, std::string::npos) << log;
  const std::string note = log.substr(step + 6, log.find('\n', step) - step - 6);
  EXPECT_TRUE(Holds(Text(Member(Notes(File("step.json")), "text")), note)) << note;

  // KiCad counts the copy's items as the log does.
  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(false));
  const test_support::RunResult counted = test_support::RunKicadScript("count_items.py", {copy.string()});
  ASSERT_EQ(counted.exit_code, 0) << counted.errors;
  EXPECT_TRUE(Holds(counted.output, "tracks: " + std::to_string(segments) + "\n")) << counted.output;
  EXPECT_TRUE(Holds(counted.output, "track_arcs: " + std::to_string(arcs) + "\n")) << counted.output;
  EXPECT_TRUE(Holds(counted.output, "vias: " + std::to_string(vias) + "\n")) << counted.output;
}

// Saving a second and a third time: the chooser offers its name chosen
// whole again, a name typed without ".kicad_pcb" gets it, and the name
// saved before is replaced once the user says so.
TEST_F(WindowRuns, TheSaveChooserAddsTheExtensionChoosesItsNameAgainAndAsksBeforeReplacing) {
  PutAgentBeside();
  const fs::path board = Board(kFourNets);
  const std::string open_save = "show Save routed copy (.kicad_pcb)...\nclick Save routed copy (.kicad_pcb)...\nframes 3\n";
  const Ended ended = Run("wait-log opened 60\nframes 5\nclick ##tb-route\nwait-idle 240\nframes 5\n"
                          "click Routing finished::Stop\nframes 2\n" + open_save +
                          "click Save the routed board::Save\nwait-log routed copy written 60\n" + open_save +
                          "type second\nframes 1\nkey enter\nwait-log second.kicad_pcb 60\n" + open_save +
                          "click Save the routed board::Save\nframes 2\nitems " + File("asked.json") +
                          "\nclick Save the routed board::Replace\nframes 3\nquit\n",
                          {board.string()});
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const std::string log = Log();
  const fs::path copy = scratch_ / "amp_routed.kicad_pcb";
  EXPECT_TRUE(fs::exists(scratch_ / "second.kicad_pcb")) << log;
  EXPECT_FALSE(fs::exists(scratch_ / "amp_routed.kicad_pcbsecond.kicad_pcb")) << log;
  EXPECT_TRUE(Holds(Text(Member(Notes(File("asked.json")), "text")), "amp_routed.kicad_pcb is there already. Replace it?"));
  const std::string written = "saved: routed copy written: " + copy.string() + " (";
  const std::size_t first = log.find(written);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(written, first + 1), std::string::npos) << log;
  EXPECT_FALSE(Holds(log, "KICAD_WRITE_EXISTS")) << log;
  EXPECT_NE(ReadText(copy).find("(segment"), std::string::npos);
}

TEST_F(WindowRuns, TheBoardViewDrawsEachKindOfItemInItsColour) {
  PutAgentBeside();
  const fs::path board = Board(kPicture);
  const Ended ended = Run("wait-log opened 60\nmove 5 890\nframes 10\nitems " + File("board.json") + "\nscreenshot " +
                              File("board.png") + "\nwheel 0 700 450\nframes 2\nitems " + File("near.json") +
                              "\nwheel 2 700 450\nframes 2\nitems " + File("zoomed.json") +
                              "\nwheel 60 700 450\nframes 2\nitems " + File("closest.json") +
                              "\nwheel -150 700 450\nframes 2\nitems " + File("farthest.json") +
                              "\nkey f\nmove 5 890\nclick ##tb-route\nwait-idle 240\nframes 5\n"
                              "click Routing finished::Stop\nclick ##main::Board\nmove 5 890\nframes 10\nitems " +
                              File("routed.json") +
                              "\nscreenshot " + File("routed.png") + "\nquit\n",
                          {board.string()});
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const json::Value notes = Notes(File("board.json"));
  const Transform view = TransformOf(notes);
  ASSERT_GT(view.pixels_per_nm, 0);
  const Picture picture = ReadPng(File("board.png"));
  const Box canvas = BoxOf(Member(*Item(notes, "##main", "board-canvas"), "rect"));

  struct Fill {
    const char* what;
    double x_mm;
    double y_mm;
    Colour expected;
  };
  const Colour copper_f = Over({205, 64, 64}, 210, kBackground);
  const Fill fills[] = {
      {"the outline near its top-left corner", 101, 95, {235, 205, 65}},
      {"the outline near its bottom-right corner", 140, 114, {235, 205, 65}},
      {"the through-hole pad's ring", 108, 100.75, Over({210, 170, 65}, 220, kBackground)},
      {"the surface pad", 132, 100.6, Over({205, 64, 64}, 210, kBackground)},
      {"the via's ring", 118, 110.3, Over({205, 165, 60}, 230, kBackground)},
      {"the via's hole", 118, 110, {25, 25, 28}},
      {"the track", 113, 110, copper_f},
      {"the zone's fill", 120, 104.5, Over({55, 95, 205}, 55, kBackground)},
  };
  for (const Fill& fill : fills) {
    const Colour seen = At(picture, view, fill.x_mm, fill.y_mm);
    EXPECT_LE(Distance(seen, fill.expected), 2) << fill.what << ": " << Show(seen) << " for " << Show(fill.expected);
  }
  const Colour corner = picture.At(static_cast<int>(canvas.x0) + 3, static_cast<int>(canvas.y0) + 3);
  EXPECT_LE(Distance(corner, kBackground), 2) << Show(corner);

  // Thin lines blend: the hatch of the keepout and the ratsnest's line.
  const auto most_tinted = [&](double x0, double y0, double x1, double y1, auto tint) {
    int best = -1000;
    const std::array<int, 2> from = view.Pixel(x0, y0);
    const std::array<int, 2> to = view.Pixel(x1, y1);
    for (int y = from[1]; y <= to[1]; ++y) {
      for (int x = from[0]; x <= to[0]; ++x) best = std::max(best, tint(picture.At(x, y)));
    }
    return best;
  };
  EXPECT_GT(most_tinted(123, 112, 126, 114, [](const Colour& c) { return c[0] - c[1]; }), 40);
  EXPECT_GT(most_tinted(119.8, 99.8, 120.2, 100.2, [](const Colour& c) { return c[1] - c[0]; }), 30);

  // The wheel keeps the board point under the pointer and stops at 0.02
  // and 500 pixels per millimetre.
  const Transform near = TransformOf(Notes(File("near.json")));
  const Transform zoomed = TransformOf(Notes(File("zoomed.json")));
  EXPECT_NEAR(zoomed.pixels_per_nm / near.pixels_per_nm, 1.15 * 1.15, 1e-4);
  for (const Transform* t : {&near, &zoomed}) {
    SCOPED_TRACE(t == &near ? "before" : "after");
    const double x_nm = (700 - t->origin_x) / t->pixels_per_nm;
    const double y_nm = (450 - t->origin_y) / t->pixels_per_nm;
    EXPECT_NEAR(x_nm * near.pixels_per_nm + near.origin_x, 700, 1.5);
    EXPECT_NEAR(y_nm * near.pixels_per_nm + near.origin_y, 450, 1.5);
  }
  EXPECT_NEAR(TransformOf(Notes(File("closest.json"))).pixels_per_nm * 1e6, 500, 1e-6);
  EXPECT_NEAR(TransformOf(Notes(File("farthest.json"))).pixels_per_nm * 1e6, 0.02, 1e-9);

  // The route leaves N4 open behind the keepout: its airwire is drawn
  // orange, two pixels wide.
  EXPECT_TRUE(Holds(Log(), "route finished: 2 of 3 connections routed")) << Log();
  const Transform routed_view = TransformOf(Notes(File("routed.json")));
  ASSERT_GT(routed_view.pixels_per_nm, 0);
  const Picture routed = ReadPng(File("routed.png"));
  const Colour open = Over({230, 90, 40}, 230, kBackground);
  const Colour seen = NearestTo(routed, routed_view, 108.5, 113, open, 1);
  EXPECT_LE(Distance(seen, open), 2) << Show(seen);
}

TEST_F(WindowRuns, ALongerRouteShowsItsProgressAndStopStillAdoptsTheRun) {
  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
  PutAgentBeside();
  const fs::path board = scratch_ / "pic_programmer.kicad_pcb";
  const test_support::RunResult stripped = test_support::RunKicadScript(
      "strip_copper.py", {std::string(test_support::kKicadDemos) + "/pic_programmer/pic_programmer.kicad_pcb", board.string()});
  ASSERT_EQ(stripped.exit_code, 0) << stripped.errors;
  // A fast machine routes the board in a second or two: the run is held
  // about four seconds after its grid stage (stage hooks run even once the
  // route is stopped), so the Stop clicked once its nets show always finds
  // the run there, and the frame after it the run still going.
  std::ofstream(scratch_ / "pic_programmer.rules.lua")
      << "hook('after_grid', function(view) local big = string.rep('a', 1000000) "
         "for i = 1, 50000 do local _ = string.format('%s%s', big, big) end end)\n";
  const Ended ended = Run("wait-log opened 60\nframes 3\nclick ##tb-route\nwait-log route started 60\nwait-text Activity 120\n"
                          "wait-text Nets 120\nframes 2\nitems " + File("running.json") +
                          "\nclick ##main::Stop\nframes 1\nitems " + File("stopping.json") +
                          "\nwait-idle 300\nframes 10\nitems " + File("done.json") + "\nquit\n",
                          {board.string()});
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  // The phase line is the agent's latest (its first says "Routing on this
  // machine's agent"), so which one shows depends on the machine's speed.
  const std::string running = Text(Member(Notes(File("running.json")), "text"));
  // The run's bar and rows count the board's connections, of the 125 it
  // sets out to make.
  for (const char* part : {"Now: ", "Routed", " of 125 connection(s)", "Open", " not joined yet", "Copper",
                           "This process", " MB, ", " % of one core", "Elapsed", "Nets", "Activity",
                           " / 125 connections joined"}) {
    EXPECT_TRUE(Holds(running, part)) << part << "\n" << running;
  }
  const std::string stopping = Text(Member(Notes(File("stopping.json")), "text"));
  EXPECT_TRUE(Holds(stopping, "Stopping after the current connection.")) << stopping;
  EXPECT_TRUE(Holds(Log(), "route finished: ")) << Log();
  EXPECT_TRUE(Holds(Log(), "combined: Stopped after the ")) << Log();
  EXPECT_NE(Window(Notes(File("done.json")), "Routing finished"), nullptr);
}

TEST_F(WindowRuns, WithoutAnAgentNothingRoutesAndOnePutBackRoutesTheNextTime) {
  const fs::path board = Board(kFourNets);
  const Started started = Launch("wait-log opened 60\nframes 3\nclick ##tb-route\nwait-log not routed: no agent could start 60\n"
                                 "frames 5\nitems " + File("refused.json") +
                                 "\nwait-log agent-put-back 60\nclick ##tb-route\nwait-log route finished 240\nquit\n",
                                 {board.string()});
  ASSERT_GT(started.pid, 0);
  ASSERT_TRUE(Eventually([&] { return Holds(Log(), "not routed: no agent could start: "); }, std::chrono::seconds(60)))
      << Log();
  PutAgentBeside();
  std::ofstream(LogPath(), std::ios::app) << "agent-put-back\n";
  ASSERT_EQ(WaitFor(started.pid, std::chrono::seconds(300)), 0) << ReadText(started.output) << Log();
  const json::Value refused = Notes(File("refused.json"));
  const std::string reason =
      "could not start this machine's agent: could not start " + (scratch_ / "quorvel_cli").string() + " (error 2)";
  EXPECT_TRUE(Holds(Text(Member(refused, "text")), "Not routed: no agent could start (" + reason + ").")) << Text(Member(refused, "text"));
  EXPECT_TRUE(Holds(Log(), "not routed: no agent could start: " + reason)) << Log();
  // Not left running: the route can be asked for again.
  const json::Value* route = Item(refused, "##toolbar", "##tb-route");
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(Text(Member(*route, "tooltip")), "Route all nets.");
  EXPECT_TRUE(Holds(Log(), "route finished: 4 of 4 connections routed")) << Log();
}

TEST_F(WindowRuns, AnAgentKilledMidRouteEndsTheRouteAsOneThatDidNotRoute) {
  PutAgentBeside();
  const fs::path board = Board(kFourNets);
  // The route stays in its grid stage's hook long enough to be killed there.
  std::ofstream(scratch_ / "amp.rules.lua")
      << "hook('after_grid', function(view) local s = '' for i = 1, 15000000 do s = string.format('%d', i) end end)\n";
  const Started started =
      Launch("wait-log opened 60\nframes 3\nclick ##tb-route\nwait-log the agent did not route: 120\nframes 10\nitems " +
                 File("dialog.json") + "\nquit\n",
             {board.string()});
  ASSERT_GT(started.pid, 0);
  ASSERT_TRUE(Eventually([&] { return Holds(Log(), "[Server] Assigned Job 1 "); }, std::chrono::seconds(120))) << Log();
  pid_t agent = 0;
  ASSERT_TRUE(Eventually([&] { return (agent = AgentOf(started.pid)) > 0; }, std::chrono::seconds(20)));
  ASSERT_EQ(::kill(agent, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return Holds(Log(), "the agent did not route: "); }, std::chrono::seconds(60))) << Log();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(30));
  ASSERT_EQ(WaitFor(started.pid, std::chrono::seconds(120)), 0) << ReadText(started.output) << Log();
  EXPECT_TRUE(Holds(Log(), "the agent did not route: the agent's job failed: this machine's agent ended")) << Log();
  const std::string dialog = Text(Member(Notes(File("dialog.json")), "text"));
  EXPECT_TRUE(Holds(dialog, "The board was not routed.")) << dialog;
  EXPECT_TRUE(Holds(dialog, "AGENT_DID_NOT_ROUTE: ")) << dialog;
}

TEST_F(WindowRuns, ToolbarTooltipsShowUnfadedAndAFailedServerStartSaysWhy) {
  // The shared server's state folder cannot be made: it fails before it
  // listens anywhere.
  std::ofstream(SettingsFolder() / "server") << "not a folder\n";
  const Ended ended = Run("frames 5\nclick ##tb-route\nframes 20\nitems " + File("tip.json") + "\nscreenshot " +
                          File("tip.png") + "\nclick ##tb-server\nframes 5\nitems " + File("server.json") + "\nquit\n");
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const json::Value tip = Notes(File("tip.json"));
  const json::Value* route = Item(tip, "##toolbar", "##tb-route");
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(Text(Member(*route, "tooltip")), "Route all nets. Open a board first.");
  for (const json::Value& item : Array(Member(tip, "items"))) {
    const std::string id = Text(Member(item, "id"));
    if (id.rfind("##tb-", 0) != 0) continue;
    const bool enabled = Member(item, "enabled") != nullptr && Member(item, "enabled")->Index() == json::kBooleanIndex &&
                         std::get<json::kBooleanIndex>(Member(item, "enabled")->data);
    EXPECT_EQ(enabled, id == "##tb-open" || id == "##tb-server") << id;
  }
  // The tooltip's text is as dark as any: not faded with its button.
  const json::Value* window = Window(tip, "##Tooltip_00");
  ASSERT_NE(window, nullptr);
  const Box box = BoxOf(Member(*window, "rect"));
  const Picture picture = ReadPng(File("tip.png"));
  int darkest = 255;
  for (std::int64_t y = box.y0 + 1; y < box.y1 - 1; ++y) {
    for (std::int64_t x = box.x0 + 1; x < box.x1 - 1; ++x) {
      darkest = std::min(darkest, picture.At(static_cast<int>(x), static_cast<int>(y))[0]);
    }
  }
  EXPECT_LT(darkest, 50);

  const json::Value server_notes = Notes(File("server.json"));
  const json::Value* server = Item(server_notes, "##toolbar", "##tb-server");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(Text(Member(*server, "tooltip")).rfind("Server could not start: ", 0), 0u) << Text(Member(*server, "tooltip"));
}

TEST_F(WindowRuns, FramesGoOnWhileTheRouteThreadIsHeld) {
  PutAgentBeside();
  const fs::path board = Board(kFourNets);
  const Ended ended = Run("wait-log opened 60\nframes 3\nclick ##tb-route\nwait-log route started 120\nframes 120\nframe-times " +
                              File("held.json") + "\nitems " + File("held_items.json") + "\nidle 3\nframe-times " +
                              File("idle.json") + "\nclick ##tb-stop\nwait-idle 240\nquit\n",
                          {board.string()}, {{"QUORVEL_GUI_TEST_HOLD_ROUTE", "1"}});
  ASSERT_EQ(ended.code, 0) << ended.output << Log();
  const json::Value times = Notes(File("held.json"));
  const json::Elements& frames = Array(Member(times, "frame_us"));
  const json::Elements& starts = Array(Member(times, "run_start_frames"));
  ASSERT_EQ(starts.size(), 1u);
  const std::int64_t start = Int(&starts[0]);
  ASSERT_GT(static_cast<std::int64_t>(frames.size()), start + 100);
  // Every frame after the one that started the run took its usual time:
  // nothing waited for the held thread.
  for (std::size_t i = static_cast<std::size_t>(start) + 1; i < frames.size(); ++i) {
    EXPECT_LT(Int(&frames[i]), 2'000'000) << "frame " << i;
  }
  // Left alone while the run goes on, the window draws at a modest pace
  // (ten frames a second), not as often as it can, nor not at all.
  const std::size_t idle_frames = Array(Member(Notes(File("idle.json")), "frame_us")).size() - frames.size();
  EXPECT_GE(idle_frames, 5u);
  EXPECT_LE(idle_frames, 45u);
  const json::Value held_items = Notes(File("held_items.json"));
  const json::Value* stop = Item(held_items, "##toolbar", "##tb-stop");
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(Text(Member(*stop, "tooltip")), "Stop; routed copper is kept.");
  EXPECT_TRUE(Holds(Log(), "route finished: ")) << Log();
}

}  // namespace
}  // namespace router::gui
