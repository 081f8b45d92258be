// The status block under the view controls and the copyable line boxes,
// drawn without a window.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gui/board_canvas.h"
#include "gui/copyable_lines.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

// Draws only the status block, in a window of fixed place and size, over a canvas that has the
// fixture's board loaded. The tests set the canvas's state by hand, draw a frame and look for the
// text that frame noted.
class CommandStatus : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    canvas_.Load(board_);
    ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  }
  void TearDown() override {
    // The tests raise these two flags with no work behind them. They are lowered before Shutdown,
    // so a test that ended early cannot leave one raised.
    canvas_.step_running.store(false);
    canvas_.cluster_route_running.store(false);
    canvas_.Shutdown();
    FolderTest::TearDown();
  }
  void Frame() {
    frames_.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(500, 600));
      ui::Begin("Inspector");
      canvas_.DrawCommandStatus();
      ImGui::End();
    });
  }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
};

TEST_F(CommandStatus, TheConnectionsLineFollowsTheHeldRouteAndTheBoard) {
  Frame();
  EXPECT_TRUE(TextHolds("4 connection(s) still missing on this board.")) << LastFrameText();
  routing::RoutePreview copper;
  copper.segments.push_back(HeaderTrack(1));
  app::ProductRun run = HeldRun(canvas_.product_state.NativeRunConfig(), copper);
  // The line's "1 of 4" comes from these two numbers: 1 routed out of 1 + 3. Their sum matches the
  // four connections the bare board reported missing.
  run.comparison->baseline.branch_metrics.routed_connections = 1;
  run.comparison->baseline.branch_metrics.unrouted_connections = 3;
  canvas_.FinishRun(std::move(run));
  canvas_.message = "Kept.";
  Frame();
  EXPECT_TRUE(TextHolds("Route on screen: 1 of 4. Not kept yet.")) << LastFrameText();
  EXPECT_TRUE(TextHolds("Kept."));

  // Every pad joined on the board itself.
  const std::filesystem::path routed = folder_ / "routed.kicad_pcb";
  std::string board = FileText(board_);
  std::string tracks;
  // One track for each pad row, at y = 102, 104, 106 and 108. The pad number is also the net
  // number and the last digit of the tstamp, which keeps the four apart.
  for (int pad = 1; pad <= 4; ++pad) {
    const std::string y = std::to_string(102 + 2 * (pad - 1));
    tracks += "  (segment (start 110 " + y + ") (end 130 " + y + ") (width 0.25) (layer \"F.Cu\") (net " +
              std::to_string(pad) + ") (tstamp 44444444-4444-4444-8444-44444444444" + std::to_string(pad) + "))\n";
  }
  // The cut at the last ")" opens the board's outermost expression again, so the tracks land
  // inside it before it is closed anew.
  Write(routed, board.substr(0, board.rfind(')')) + tracks + ")\n");
  canvas_.Load(routed);
  Frame();
  EXPECT_TRUE(TextHolds("Every connection is routed.")) << LastFrameText();
}

TEST_F(CommandStatus, BarsOfTheClusterRouteTheStepAndTheRoute) {
  canvas_.cluster_route_running.store(true);
  {
    const std::lock_guard<std::mutex> lock(canvas_.cluster_progress_mutex);
    canvas_.cluster_progress.jobs_done = 3;
    canvas_.cluster_progress.jobs_total = 12;
  }
  // The cancel is raised while the run still counts as running, so the count and the stopping text
  // must show together.
  canvas_.cluster_route_cancel.store(true);
  canvas_.step_running.store(true);
  routing::RoutingProgress step;
  step.completed = 2;
  step.total = 5;
  step.unit = "nets";  // the step's own; a step's bar once said "nets" of every count
  step.phase = "shortening";
  // Mirror puts the numbers into the control directly; no step has to run for its bar to be drawn.
  canvas_.step_control->Mirror(step);
  Frame();
  EXPECT_TRUE(TextHolds("3 / 12 job(s)")) << LastFrameText();
  EXPECT_TRUE(TextHolds("Stopping the cluster run..."));
  EXPECT_TRUE(TextHolds("2 / 5 nets"));
  EXPECT_TRUE(TextHolds("shortening..."));

  canvas_.cluster_route_running.store(false);
  canvas_.step_running.store(false);
  // From here the block sees a route running, until FinishRun at the end of the test takes an
  // empty run.
  canvas_.BeginRun();
  // The route's bar counts the run's connections joined, not the stage's
  // own count (here a budget of a million steps).
  routing::RoutingProgress route;
  route.completed = 1;
  route.total = 1'000'000;
  route.connections_joined = 3;
  route.connections_wanted = 4;
  route.phase = "routing the grid";
  canvas_.route_control->Mirror(route);
  canvas_.route_control->Cancel();
  Frame();
  EXPECT_TRUE(TextHolds("3 / 4 joined")) << LastFrameText();
  EXPECT_FALSE(TextHolds("1000000"));
  EXPECT_TRUE(TextHolds("routing the grid"));
  EXPECT_TRUE(TextHolds(" s elapsed"));
  EXPECT_TRUE(TextHolds("Stopping; routed copper is kept."));
  EXPECT_FALSE(TextHolds("connection(s) still missing")) << "no connections line while a route runs";
  canvas_.FinishRun(app::ProductRun{});
}

TEST(CopyableLines, ScrollsToItsEndOnceEachTimeItsCountChanges) {
  HeadlessFrames frames;
  std::vector<std::string> lines;
  // Forty lines are more than a box 120 high can show, so there is something to scroll.
  for (int i = 0; i < 40; ++i) lines.push_back("line " + std::to_string(i));
  ImGuiWindow* box = nullptr;
  const auto frame = [&] {
    frames.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ui::Begin("Lines");
      CopyableLines("##lines", lines, ImVec2(-1, 120));
      // ImGui builds a child window's name from its parent's name and its own id, so the box is
      // found by a part of its name.
      for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(window->Name).find("##lines") != std::string_view::npos) box = window;
      }
      ImGui::End();
    });
  };
  frame();
  // ImGui learns a window's content size from the frame before, so the scroll range is read only
  // after a second frame.
  frame();
  ASSERT_NE(box, nullptr);
  EXPECT_NE(Drawn("##lines"), nullptr);
  EXPECT_GT(box->ScrollMax.y, 0.0F);
  EXPECT_EQ(box->Scroll.y, box->ScrollMax.y);
  // Scrolled up by the user: the same count leaves it there.
  box->Scroll.y = 0;
  frame();
  // A scroll asked for in one frame may show only in the next; two frames would reveal an unwanted
  // jump to the end.
  frame();
  EXPECT_EQ(box->Scroll.y, 0.0F);
  // One more line: at the end again, the new line included.
  lines.push_back("the last");
  frame();
  EXPECT_EQ(box->Scroll.y, box->ScrollMax.y);
  // Checked once more a frame later, when the range has been measured with all 41 lines.
  frame();
  EXPECT_EQ(box->Scroll.y, box->ScrollMax.y);
  EXPECT_TRUE(TextHolds("the last"));
}

}  // namespace
}  // namespace router::gui
