// The "Routing progress" tab over a route's control, drawn without a
// window: the bars, what runs now, the stall notice, the tallies, the
// attempts, the activity list and Stop.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

class ProgressTab : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    canvas_.Load(board_);
    ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
    canvas_.BeginRun();
    canvas_.progress_changed_at = std::chrono::steady_clock::now();
  }
  void TearDown() override {
    canvas_.FinishRun(app::ProductRun{});
    FolderTest::TearDown();
  }
  void Draw() {
    frames_.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 880));
      ui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar);
      canvas_.DrawProgressTab();
      ImGui::End();
    });
  }
  void Click(const std::string& id) {
    ClickOn(frames_, id, [&] { Draw(); });
  }
  routing::RoutingControl& Control() { return *canvas_.route_control; }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
};

TEST_F(ProgressTab, NothingRunningSaysSo) {
  canvas_.FinishRun(app::ProductRun{});
  Draw();
  EXPECT_TRUE(TextHolds("No route is running."));
  canvas_.BeginRun();
}

TEST_F(ProgressTab, BarsNowLineAndTalliesFollowTheControl) {
  Control().SetPhase("Routing on this machine's agent");
  Control().Publish(routing::RoutingStage::Routing, 0, 0, "");
  Draw();
  EXPECT_TRUE(TextHolds("Routing on this machine's agent"));
  EXPECT_FALSE(TextHolds("0 / 0"));
  EXPECT_TRUE(TextHolds("Now: routing"));
  for (const char* row : {"Routed", "Failed", "Copper", "This process", "Elapsed"}) EXPECT_TRUE(TextHolds(row)) << row;
  EXPECT_TRUE(TextHolds(" MB, ")) << LastFrameText();
  EXPECT_TRUE(TextHolds("One attempt. Routing passes above 1 compares orders."));

  Control().Publish(routing::RoutingStage::Routing, 3, 10, "");
  Control().PublishTally(3, 1, 2, 2, 4, 12'345'678);
  Control().PublishNet(2, routing::NetActivityState::Routing, 2, 0, 0);
  Draw();
  // Before the route has counted what it sets out to make: the stage's
  // tally, and no count on the bar.
  EXPECT_FALSE(TextHolds("3 / 10"));
  EXPECT_TRUE(TextHolds("Now: N2, 2 connection(s), ")) << LastFrameText();
  EXPECT_TRUE(TextHolds("3 connection(s) in this stage"));
  EXPECT_TRUE(TextHolds("Nets"));
  EXPECT_TRUE(TextHolds("Grey waiting, blue routing, green routed, red failed, amber part."));
  EXPECT_TRUE(TextHolds("N2 started, 2 connection(s)"));

  Control().PublishNet(3, routing::NetActivityState::Routing, 1, 0, 0);
  Control().PublishNet(9, routing::NetActivityState::Routing, 1, 0, 0);
  Draw();
  EXPECT_TRUE(TextHolds("Now: 3 nets at once; N2 the longest, ")) << LastFrameText();
  EXPECT_TRUE(TextHolds("net 9 started, 1 connection(s)"));
  Control().PublishNet(2, routing::NetActivityState::Routed, 2, 2, 0);
  Control().PublishNet(3, routing::NetActivityState::Failed, 1, 0, 1);
  Draw();
  EXPECT_TRUE(TextHolds("N2 routed in "));
  EXPECT_TRUE(TextHolds("N3 failed 1 of 1 after "));
}

// A route's stages count their own work, each from nothing, each in its
// own unit: the tab told a later stage's restart as the run's ("0
// connection(s)", "0.000 mm"), a via budget as "0 / 3000000 passes over the
// whole board" (the hand-off's unit, kept by the control), an agent's job
// share before its first report as "0 / 1000 connections attempted" on a
// board of 200, and timed the whole run against a stage's count. The counts
// and the main bar are the run's so far, the stage's bar shows the stage's
// own count in its words, and an estimate is the grid stage's own once it
// means something.
TEST_F(ProgressTab, TheCountsAreTheRunsAndTheStageBarTellsTheStagesOwnCount) {
  routing::RoutingControl& control = Control();
  // Before the agent's first report: its job's share, in no one's unit.
  routing::PublishProgress(&control, routing::RoutingStage::Routing, 0, 1000, "");
  Draw();
  EXPECT_FALSE(TextHolds("connections attempted")) << LastFrameText();
  EXPECT_FALSE(TextHolds("1000"));

  control.SetRouteStage("grid");
  control.SetJoined(0, 200);
  control.FollowTally(0);
  routing::PublishProgress(&control, routing::RoutingStage::Routing, 50, 200, routing::kConnectionsAttempted, "");
  control.PublishTally(50, 2, 10, 12, 3, 51'000'000);
  control.ReplaceCopper({HeaderTrack(1), HeaderTrack(2)}, {routing::RouteVia{Point{120'000'000, 104'000'000}, 800'000, 400'000, 2, 0, 1}});
  Draw();
  EXPECT_TRUE(TextHolds("50 / 200 connections joined")) << LastFrameText();
  EXPECT_TRUE(TextHolds("grid - 50 / 200 connections attempted"));
  EXPECT_TRUE(TextHolds("50 of 200 connection(s)"));
  EXPECT_TRUE(TextHolds("150 connection(s) not joined yet"));
  EXPECT_TRUE(TextHolds("40.000 mm, 1 via(s)"));
  EXPECT_FALSE(TextHolds(" left)"));
  // Ten seconds into the grid stage, a quarter done: the grid's estimate.
  canvas_.progress_stage_since -= std::chrono::seconds(10);
  Draw();
  EXPECT_TRUE(TextHolds("(the grid stage: about 30 s left)")) << LastFrameText();

  // The hand-off counts passes; the via reduction after it its trials, with
  // no total; the next round of the grid router starts its tally again
  // from nothing.
  control.FollowTally(std::nullopt);
  control.SetRouteStage("hand-off");
  control.SetPhase("topological pass 2 of 12");
  routing::PublishProgress(&control, routing::RoutingStage::Routing, 1, 12, "passes over the whole board", "");
  control.SetJoined(180, 200);
  Draw();
  EXPECT_TRUE(TextHolds("hand-off: topological pass 2 of 12 - 1 / 12 passes over the whole board")) << LastFrameText();
  control.SetRouteStage("via reduction");
  control.SetPhase("fewer vias after the route");
  routing::PublishProgress(&control, routing::RoutingStage::Routing, 0, 0, "trials tried", "");
  control.PublishTally(0, 0, 0, 0, 0, 0);
  canvas_.progress_stage_since -= std::chrono::seconds(100);
  Draw();
  EXPECT_TRUE(TextHolds("180 / 200 connections joined")) << LastFrameText();
  EXPECT_TRUE(TextHolds("via reduction: fewer vias after the route"));
  EXPECT_FALSE(TextHolds("trials tried")) << "nothing tried yet";
  EXPECT_TRUE(TextHolds("180 of 200 connection(s)"));
  EXPECT_TRUE(TextHolds("40.000 mm, 1 via(s)"));
  EXPECT_FALSE(TextHolds("passes over the whole board"));
  EXPECT_FALSE(TextHolds(" left)"));
  routing::PublishProgress(&control, routing::RoutingStage::Routing, 7, 0, "trials tried", "net 20");
  Draw();
  EXPECT_TRUE(TextHolds("via reduction: fewer vias after the route - 7 trials tried")) << LastFrameText();

  // A grid pass that starts again (a route comparing net orders) does not
  // take the run's count back.
  control.SetRouteStage("search again");
  routing::PublishProgress(&control, routing::RoutingStage::Routing, 0, 20, routing::kConnectionsAttempted, "");
  control.SetJoined(0, 200);
  Draw();
  EXPECT_TRUE(TextHolds("180 / 200 connections joined")) << LastFrameText();
  EXPECT_TRUE(TextHolds("search again - 0 / 20 connections attempted"));
}

TEST_F(ProgressTab, AStallIsNoticedAfterAMinuteAndAnyChangeEndsIt) {
  Control().Publish(routing::RoutingStage::Routing, 5, 10, "net 3");
  Draw();
  EXPECT_FALSE(TextHolds("No change for"));
  canvas_.progress_changed_at -= std::chrono::seconds(59);
  Draw();
  EXPECT_FALSE(TextHolds("No change for"));
  canvas_.progress_changed_at -= std::chrono::seconds(32);
  Draw();
  EXPECT_TRUE(TextHolds("No change for 1 min 31 s.")) << LastFrameText();
  Control().Publish(routing::RoutingStage::Routing, 5, 10, "net 4");
  Draw();
  EXPECT_FALSE(TextHolds("No change for"));
}

TEST_F(ProgressTab, AttemptsAreListedAndOneCanBeShown) {
  Control().PublishAttempt({1, 4, 2, 10'000'000, true}, 0, routing::RoutePreview{});
  Control().PublishAttempt({2, 5, 3, 11'000'000, false}, 1, routing::RoutePreview{});
  Draw();
  EXPECT_TRUE(TextHolds("4  (best)"));
  EXPECT_TRUE(TextHolds("10.0 mm"));
  EXPECT_FALSE(TextHolds("attempts without gain"));
  EXPECT_TRUE(TextHolds("attempt 1 ended, 4 unrouted, best"));
  EXPECT_TRUE(TextHolds("attempt 2 ended, 5 unrouted"));
  Control().PublishAttempt({3, 5, 3, 11'000'000, false}, 2, routing::RoutePreview{});
  Draw();
  EXPECT_TRUE(TextHolds("2 attempts without gain. Stop keeps the best."));
  EXPECT_TRUE(TextHolds("Click an attempt to show its board."));
  Click("##main::##attempt");
  EXPECT_EQ(canvas_.shown_attempt, std::optional<std::uint64_t>(1));
  Draw();
  EXPECT_TRUE(TextHolds("Showing attempt 1. Click it again to follow the run."));
  Click("##main::##attempt");
  EXPECT_FALSE(canvas_.shown_attempt.has_value());
}

TEST_F(ProgressTab, TheActivityListKeepsItsNewestFourHundredLines) {
  for (int line = 0; line < 400; ++line) canvas_.activity_log.push_back(ActivityLine{0, "line " + std::to_string(line)});
  Control().SetPhase("a new phase");
  Draw();
  ASSERT_EQ(canvas_.activity_log.size(), 400u);
  EXPECT_EQ(canvas_.activity_log.front().text, "line 1");
  EXPECT_EQ(canvas_.activity_log.back().text, "a new phase");
  // The newest 14, newest first: the phase, then lines 399 down to 387.
  EXPECT_TRUE(TextHolds("line 387"));
  EXPECT_FALSE(TextHolds("line 386"));
}

TEST_F(ProgressTab, StopAsksTheRunToStopOnce) {
  Draw();
  EXPECT_EQ(Drawn("##main::Stop")->tooltip, "Keeps what is routed.");
  EXPECT_TRUE(Drawn("##main::Stop")->enabled);
  Click("##main::Stop");
  EXPECT_TRUE(Control().Cancelled());
  Draw();
  EXPECT_FALSE(Drawn("##main::Stop")->enabled);
  EXPECT_TRUE(TextHolds("Stopping after the current connection."));
  Click("##main::Watch the board");
  EXPECT_TRUE(canvas_.select_board_tab);
}

}  // namespace
}  // namespace router::gui
