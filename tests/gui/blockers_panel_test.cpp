// The blockers panel: the words of a diagnosis (three blockers at most per
// connection, the board's nets most in the way), the corridor it measures
// with, and the panel over held runs: shown only after a route that left
// connections open, one thread per click, its result shown while the
// copper it was made for is held, and a diagnosis that throws.

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "analyses_test_support.h"
#include "core/run_guarded.h"
#include "gui/board_analyses.h"

namespace router::gui {
namespace {

routing::BlockingNet Blocking(const std::string& name, std::uint64_t conductors) {
  routing::BlockingNet net;
  net.name = name;
  net.conductors = conductors;
  return net;
}

TEST(BlockersOf, NameAtMostThreeNetsPerConnectionAndOnTheBoard) {
  routing::UnroutedDiagnosis diagnosis;
  routing::UnroutedConnection clear;
  clear.net_name = "N1";
  clear.from_pad = "J1:1";
  clear.to_pad = "J2:1";
  clear.from = Point{110'000'000, 102'000'000};
  clear.to = Point{130'000'000, 104'000'000};
  routing::UnroutedConnection crowded = clear;
  crowded.net_name = "N2";
  crowded.blockers = {Blocking("A", 3), Blocking("B", 2), Blocking("C", 1), Blocking("D", 1), Blocking("E", 1)};
  diagnosis.connections = {clear, crowded};

  struct Case {
    std::vector<routing::BlockingNet> board;
    const char* most;
  };
  const Case cases[] = {
      {{}, ""},
      {{Blocking("GND", 7)}, "GND (7)"},
      {{Blocking("A", 3), Blocking("B", 2), Blocking("C", 1), Blocking("D", 1)}, "A (3), B (2), C (1)"},
  };
  for (const Case& c : cases) {
    diagnosis.blockers = c.board;
    const BoardCanvas::BlockerView view = BlockersOf(diagnosis);
    EXPECT_EQ(view.most_in_the_way, c.most);
    ASSERT_EQ(view.open_connections.size(), 2u);
    EXPECT_EQ(view.open_connections[0].label, "N1: J1:1 - J2:1");
    EXPECT_EQ(view.open_connections[1].label, "N2: J1:1 - J2:1, in the way: A (3) B (2) C (1)");
    const Bounds& box = view.open_connections[0].box;
    EXPECT_EQ(box.min_x, 110'000'000);
    EXPECT_EQ(box.min_y, 102'000'000);
    EXPECT_EQ(box.max_x, 130'000'000);
    EXPECT_EQ(box.max_y, 104'000'000);
  }
}

TEST(BlockerPitch, IsTwiceTheViaButAtLeastAMillimetre) {
  for (const auto& [via, pitch] : {std::pair<std::int64_t, std::int64_t>{800'000, 1'600'000},
                                   {500'000, 1'000'000},
                                   {300'000, 1'000'000},
                                   {0, 1'000'000}}) {
    routing::RoutingConfig config;
    config.via_diameter = via;
    EXPECT_EQ(BlockerPitchNanometres(config), pitch) << via;
  }
}

class BlockersPanel : public AnalysesTest {
 protected:
  // A held thread is let go before the canvas joins it, whatever failed.
  void TearDown() override {
    release_.store(true);
    AnalysesTest::TearDown();
  }
  void DrawPanel() {
    DrawAlone(frames_, ImVec2(500, 700), [&] { canvas_.DrawBlockers(); });
  }
  void Click(std::string_view id) {
    ClickOn(frames_, id, [&] { DrawPanel(); });
  }
  void JoinBlockers() {
    if (canvas_.blocker_thread.joinable()) canvas_.blocker_thread.join();
  }
  // A run that routed N1 and N2 and left `open` connections open; a piece of
  // N1 runs down across the airwires of N3 and N4 at x 120 mm.
  app::ProductRun Run(std::uint64_t open) {
    routing::RoutePreview copper;
    copper.segments = {HeaderTrack(1), HeaderTrack(2)};
    routing::RouteSegment across = HeaderTrack(1);
    across.start = Point{120'000'000, 102'000'000};
    across.end = Point{120'000'000, 109'000'000};
    copper.segments.push_back(across);
    app::ProductRun run = HeldRun(canvas_.product_state.RunConfig(), copper);
    run.comparison->baseline.branch_metrics.unrouted_connections = open;
    return run;
  }
  static constexpr const char* kButton = "Name what blocks the open connections";
  std::atomic<bool> release_{false};
};

TEST_F(BlockersPanel, ShowsOnlyAfterARouteThatLeftConnectionsOpen) {
  DrawPanel();
  EXPECT_EQ(Drawn(kButton), nullptr);
  canvas_.FinishRun(Run(0));
  DrawPanel();
  EXPECT_EQ(Drawn(kButton), nullptr);
  canvas_.FinishRun(Run(2));
  DrawPanel();
  ASSERT_NE(Drawn(kButton), nullptr);
  EXPECT_TRUE(Drawn(kButton)->enabled);
}

TEST_F(BlockersPanel, OneClickDiagnosesOnItsThreadAndTheResultLastsWhileItsCopperIsHeld) {
  canvas_.FinishRun(Run(2));
  canvas_.analysis_seams.blockers_start = [this] {
    while (!release_.load()) std::this_thread::yield();
  };
  DrawPanel();
  Click(kButton);
  DrawPanel();
  // Running: one thread, the button greyed under its other label.
  EXPECT_TRUE(canvas_.blocker_running.load());
  ASSERT_NE(Drawn("Looking..."), nullptr);
  EXPECT_FALSE(Drawn("Looking...")->enabled);
  const std::thread::id first = canvas_.blocker_thread.get_id();
  Click("Looking...");
  EXPECT_EQ(canvas_.blocker_thread.get_id(), first);
  release_.store(true);
  JoinBlockers();
  EXPECT_FALSE(canvas_.blocker_running.load());

  DrawPanel();
  EXPECT_EQ(Drawn(kButton), nullptr);
  EXPECT_TRUE(TextHolds("Most in the way: N1 (")) << LastFrameText();
  EXPECT_FALSE(TextHolds("Most in the way: N1 (1), ")) << LastFrameText();
  EXPECT_TRUE(TextHolds("Open connections (2)")) << LastFrameText();
  const NotedItem* row = nullptr;
  for (const NotedItem& item : LastFrameItems()) {
    if (item.id.rfind("N3: ", 0) == 0 && item.id.ends_with("##open0")) row = &item;
  }
  ASSERT_NE(row, nullptr) << LastFrameText();
  EXPECT_NE(row->id.find(", in the way: N1 ("), std::string::npos) << row->id;
  const std::string row_id = row->id;
  Click(row_id);
  ASSERT_TRUE(canvas_.focus_bounds.has_value());
  EXPECT_EQ(canvas_.focus_bounds->min_y, 106'000'000);

  // Other copper held: the button again, the old view kept out of sight.
  canvas_.FinishRun(Run(1));
  DrawPanel();
  EXPECT_NE(Drawn(kButton), nullptr);
  EXPECT_FALSE(TextHolds("Most in the way"));
}

TEST_F(BlockersPanel, ADiagnosisThatThrowsPublishesNothingAndTheButtonComesBack) {
  canvas_.FinishRun(Run(2));
  struct Case {
    std::function<void()> start;
    std::string logged;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("the corridor broke"); }, "blockers failed: the corridor broke"},
      {[] { throw 7; }, std::string("blockers failed: ") + kUnknownExceptionText},
  };
  for (const Case& c : cases) {
    canvas_.analysis_seams.blockers_start = c.start;
    DrawPanel();
    Click(kButton);
    JoinBlockers();
    EXPECT_FALSE(canvas_.blocker_running.load());
    EXPECT_EQ(canvas_.blocker_view, nullptr);
    EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
    DrawPanel();
    ASSERT_NE(Drawn(kButton), nullptr);
    EXPECT_TRUE(Drawn(kButton)->enabled);
  }
}

}  // namespace
}  // namespace router::gui
