/*
 * Puts a BoardCanvas into one state after another and checks which actions it then permits and
 * what it records. States come about through the canvas's own calls or by storing its running
 * flags directly; no worker stands behind such a flag, so the test lowers it again itself. Drawing
 * enters only where the inspector width is checked, because there the canvas corrects the setting
 * during a frame.
 */
#include "gui/board_canvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui_test_support.h"

namespace router::gui {
namespace {

class CanvasStates : public FolderTest {};

// The flags share one type and are filled by position in Read and in the case table, so two
// swapped entries would still compile. Keep the order the same here, in Read, in Show and in the
// table's heading.
struct Enablement {
  bool busy, route, step, place, place_dead_end, stop, keep, clear, distribute;

  friend bool operator==(const Enablement&, const Enablement&) = default;
};

// CanPlace is asked for two steps because they need different things: with just a board open
// relieving may start, while dead-end moves wait until a run is held.
Enablement Read(const BoardCanvas& canvas) {
  return Enablement{canvas.Busy(),       canvas.CanRoute(),
                    canvas.CanRunStep(), canvas.CanPlace(app::RoutingStep::Relieving),
                    canvas.CanPlace(app::RoutingStep::TryingDeadEndMoves),
                    canvas.CanStop(),    canvas.CanKeep(),
                    canvas.CanClear(),   canvas.CanDistribute()};
}

// Makes a mismatch readable: the held run gives 011110111, and the position of a digit tells which
// flag differs.
std::string Show(const Enablement& e) {
  std::string text;
  for (const bool flag : {e.busy, e.route, e.step, e.place, e.place_dead_end, e.stop, e.keep, e.clear, e.distribute}) {
    text += flag ? '1' : '0';
  }
  return text;
}

TEST_F(CanvasStates, EnablementFollowsTheBoardTheRunsAndTheCluster) {
  struct Case {
    const char* state;
    std::function<void(BoardCanvas&)> make;
    Enablement expected;
  };
  const auto hold_run = [&](BoardCanvas& canvas) {
    canvas.Load(board_);
    routing::RoutePreview copper;
    copper.segments.push_back(HeaderTrack(1));
    canvas.FinishRun(HeldRun(canvas.product_state.NativeRunConfig(), copper));
  };
  //                       busy route step place dead  stop  keep  clear distribute
  const Case cases[] = {
      {"no board", [](BoardCanvas&) {}, {false, false, false, false, false, false, false, false, false}},
      {"board", [&](BoardCanvas& c) { c.Load(board_); }, {false, true, false, true, false, false, false, false, true}},
      {"held run", hold_run, {false, true, true, true, true, false, true, true, true}},
      {"running",
       [&](BoardCanvas& c) {
         c.Load(board_);
         c.BeginRun();
       },
       {true, false, false, false, false, true, false, false, true}},
      {"running, stop asked",
       [&](BoardCanvas& c) {
         c.Load(board_);
         c.BeginRun();
         // Asking for a stop does not end the run: the canvas stays busy, but a second stop is no
         // longer offered.
         c.StopRun();
       },
       {true, false, false, false, false, false, false, false, true}},
      {"stepping",
       [&](BoardCanvas& c) {
         hold_run(c);
         c.step_running.store(true);
       },
       {true, false, false, false, false, false, false, false, true}},
      // A verb's board is laid on the canvas when it ends: nothing else
      // may start meanwhile.
      {"verb running",
       [&](BoardCanvas& c) {
         hold_run(c);
         c.verb_running.store(true);
       },
       {true, false, false, false, false, false, false, false, true}},
      {"cluster busy",
       [&](BoardCanvas& c) {
         hold_run(c);
         // Of the kinds of work in this table, the cluster is the one that also locks the
         // distribute switch; its stop stays available until it is asked for.
         c.cluster_route_running.store(true);
       },
       {true, false, false, false, false, true, false, false, false}},
      {"cluster busy, stop asked",
       [&](BoardCanvas& c) {
         hold_run(c);
         c.cluster_route_running.store(true);
         c.StopRun();
       },
       {true, false, false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    BoardCanvas canvas;
    c.make(canvas);
    EXPECT_EQ(Show(Read(canvas)), Show(c.expected)) << c.state;
    // No thread will clear the flags set by hand, and the canvas is destroyed at the end of this
    // pass.
    canvas.step_running.store(false);
    canvas.verb_running.store(false);
    canvas.cluster_route_running.store(false);
  }
}

TEST_F(CanvasStates, DistributedFollowsTheSettingAndOnlyAKicadBoardToggles) {
  BoardCanvas canvas;
  canvas.ToggleDistributed();
  EXPECT_FALSE(canvas.Distributed());
  canvas.Load(board_);
  canvas.ToggleDistributed();
  EXPECT_TRUE(canvas.Distributed());
  canvas.cluster_route_running.store(true);
  canvas.ToggleDistributed();
  EXPECT_TRUE(canvas.Distributed());
  canvas.cluster_route_running.store(false);
}

TEST_F(CanvasStates, ShutdownTwiceChangesNothingMoreAndRemovesTheToolsFolder) {
  BoardCanvas canvas;
  canvas.Load(board_);
  std::string error;
  ASSERT_TRUE(canvas.PrepareToolsFolder(error)) << error;
  const std::filesystem::path tools = canvas.ToolsFolder();
  EXPECT_TRUE(std::filesystem::is_directory(tools));
  // The mask leaves just the nine access bits, which must come to exactly 0700.
  EXPECT_EQ(std::filesystem::status(tools).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(tools.filename().string().rfind("pellmark-tools-", 0), 0u);
  canvas.route_result = std::make_shared<app::ProductRun>();
  canvas.Shutdown();
  EXPECT_FALSE(std::filesystem::exists(tools));
  EXPECT_EQ(canvas.route_result, nullptr);
  EXPECT_TRUE(canvas.route_control->Cancelled());
  EXPECT_TRUE(canvas.watch_stop.load());
  canvas.Shutdown();
  EXPECT_TRUE(canvas.HasBoard());
  EXPECT_FALSE(canvas.cluster_host.running.load());
}

TEST_F(CanvasStates, EveryChangeOfTheBoardRaisesItsRevision) {
  BoardCanvas canvas;
  BoardCanvas other;
  std::uint64_t seen = canvas.board_revision;
  const auto raised = [&](const char* what) {
    // The bar moves up with each check, so a step cannot pass on the strength of an earlier rise.
    EXPECT_GT(canvas.board_revision, seen) << what;
    seen = canvas.board_revision;
  };
  canvas.Load(board_);
  raised("load");
  other.Load(board_);
  // Both canvases have loaded the same board once; counters kept per canvas from the same start
  // would agree here.
  EXPECT_NE(other.board_revision, canvas.board_revision);
  // A failed load takes the open board away, which is a change too.
  canvas.Load(folder_ / "missing.kicad_pcb");
  raised("failed load");
  canvas.Load(board_);
  raised("load again");
  canvas.BeginRun();
  raised("begin run");
  routing::RoutePreview copper;
  copper.segments.push_back(HeaderTrack(2));
  canvas.FinishRun(HeldRun(canvas.product_state.NativeRunConfig(), copper));
  raised("finish run");
  canvas.KeepRoute();
  raised("keep");
  canvas.ClearCopper();
  raised("clear");
  ASSERT_TRUE(canvas.AdoptCopper("T 110000000 102000000 130000000 102000000 250000 F.Cu 1\n"));
  raised("adopt");
  (void)canvas.ApplyStep(app::StepOutcome{});
  // The outcome is empty and the returned value is dropped, yet the revision must rise.
  raised("step");
  (void)canvas.ResumeFromSession(1);
  raised("resume");
}

TEST(CanvasCommands, SmallCommandsSetTheirRequests) {
  BoardCanvas canvas;
  EXPECT_TRUE(canvas.fit_requested);
  canvas.fit_requested = false;
  canvas.RequestFit();
  EXPECT_TRUE(canvas.fit_requested);
  EXPECT_FALSE(canvas.TakeOpenRequest());
  canvas.RequestOpen();
  EXPECT_TRUE(canvas.TakeOpenRequest());
  EXPECT_FALSE(canvas.TakeOpenRequest());
  canvas.ShowProgress();
  EXPECT_TRUE(canvas.select_progress_tab);
  Bounds bounds;
  bounds.Include(Point{1, 2});
  canvas.FocusOn(bounds);
  EXPECT_TRUE(canvas.focus_bounds.has_value());
  EXPECT_TRUE(canvas.focus_pending);
  EXPECT_TRUE(canvas.select_board_tab);
}

TEST(CanvasLayout, TheInspectorWidthIsHeldBetweenItsBoundsAndWrittenBack) {
  struct Case {
    float display_width;
    float setting;
    float expected;
  };
  // Below 220 the width rises to 220. The upper bound follows the display: at 1440 a setting of
  // 5000 falls to 1220, at 400 a setting of 300 falls to 230, which still lies above the lower
  // bound.
  const Case cases[] = {
      {1440, 100, 220}, {1440, 219.5F, 220}, {1440, 340, 340}, {1440, 5000, 1220}, {1440, 1220, 1220},
      {400, 300, 230},  {400, 100, 220},
  };
  for (const Case& c : cases) {
    HeadlessFrames frames(ImVec2(c.display_width, 900));
    BoardCanvas canvas;
    canvas.Settings().view.inspector_width = c.setting;
    frames.Frame([&] { canvas.Draw(); });
    EXPECT_EQ(canvas.Settings().view.inspector_width, c.expected) << c.display_width << " " << c.setting;
  }
}

TEST(CanvasLogFolder, AFailedOpenerIsTheCanvasMessage) {
  BoardCanvas canvas;
  canvas.SetLogFolder(std::filesystem::temp_directory_path());
  const char* path = std::getenv("PATH");
  // Copied because the pointer from getenv may not outlive the setenv below.
  const std::string saved = path != nullptr ? path : "";
  ::setenv("PATH", "/nonexistent-folder-for-this-test", 1);
  canvas.OpenLogFolder();
  // The opener runs on its own thread. It has to finish while PATH still names the folder that
  // does not exist, and before PollLogFolder collects its result.
  canvas.folder_open_thread.join();
  ::setenv("PATH", saved.c_str(), 1);
  canvas.PollLogFolder();
  EXPECT_EQ(canvas.message, "The log folder could not be opened: xdg-open was not found on the PATH.");
}

}  // namespace
}  // namespace router::gui
