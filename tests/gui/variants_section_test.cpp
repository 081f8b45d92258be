// The "Via cost" section without a window: the variants job stood in for
// by the analysis seam (the local agent is a program that only waits to be
// stopped), its rows and their words, the rung routed at its cost, a start
// refused while a route runs or without an agent, and a job that fails or
// throws.

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/records/log_file.h"
#include "core/run_guarded.h"
#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

// Costs and lengths are given in whole millimetres and stored in nanometres: a cost of 2 becomes
// 2,000,000 and is drawn as "2.0 mm".
app::VariantRow Row(std::int64_t cost_mm, std::int64_t vias, std::int64_t length_mm, std::int64_t open, bool clean,
                    bool retained) {
  app::VariantRow row;
  row.via_cost_nm = cost_mm * 1'000'000;
  row.vias = vias;
  row.length_nm = length_mm * 1'000'000;
  row.unrouted = open;
  row.clean = clean;
  row.retained = retained;
  return row;
}

// The program folder starts out without an agent, so a test that wants the job to start calls
// PutAgentBack first. The job itself is the seam's, run on variants_thread; the agent only has to
// be there for the start to succeed.
class VariantsSection : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    log_.emplace(folder_ / "gui.log", false);
    program_ = folder_ / "bin";
    std::filesystem::create_directories(program_);
    canvas_.SetClusterHostPaths(folder_ / "server", program_);
    canvas_.seams.host_settings = KeepHostLocal;
    canvas_.Load(board_);
    ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  }
  void TearDown() override {
    // A held job is let go before the canvas joins it, whatever failed.
    release_.store(true);
    canvas_.Shutdown();
    // The log is closed after the canvas has shut down, so lines written up to then still reach
    // it, and before the base class tears the folder down.
    log_.reset();
    FolderTest::TearDown();
  }
  void PutAgentBack() const { PutWaitingAgent(program_); }
  // The variants job answers with what `answer` gives.
  void AnswerWith(std::function<app::VariantTable()> answer) {
    // The answer is called on the job's thread, and what it throws passes through the seam into
    // the canvas, which is how the throwing cases are made.
    canvas_.analysis_seams.variants_job = [answer = std::move(answer)](const cluster::AgentJobRoad&,
                                                                       const app::ProductState&,
                                                                       routing::RoutingControl&) { return answer(); };
  }
  void DrawSection() {
    DrawAlone(frames_, ImVec2(600, 700), [&] { canvas_.DrawVariants(); });
  }
  // Clicks `id` and waits for an orchestrator the click starts on its own
  // thread, which the next frame then takes.
  void Click(std::string_view id) {
    ClickOn(frames_, id, [&] { DrawSection(); });
    // The limit turns a start that never ends into a failed test instead of a hang.
    ASSERT_TRUE(Eventually([&] { return !canvas_.host_starting.load(); }, std::chrono::seconds(60)));
    canvas_.PollOrchestratorStart();
  }
  // Does nothing when no job was started, as joining such a thread would throw.
  void JoinVariants() {
    if (canvas_.variants_thread.joinable()) canvas_.variants_thread.join();
  }
  [[nodiscard]] std::string LogText() const { return FileText(folder_ / "gui.log"); }

  static constexpr const char* kButton = "Try a ladder of via costs";
  // Atomic because the job's thread spins on it while the test's thread sets it.
  std::atomic<bool> release_{false};
  std::optional<app::LogFile> log_;
  HeadlessFrames frames_;
  BoardCanvas canvas_;
  std::filesystem::path program_;
};

TEST_F(VariantsSection, WithoutAnAgentTheErrorShowsAndNothingRuns) {
  DrawSection();
  Click(kButton);
  DrawSection();
  EXPECT_FALSE(canvas_.variants_running.load());
  EXPECT_FALSE(canvas_.variants_thread.joinable());
  // The reason between the two checked pieces is left open; only the words around it are pinned.
  EXPECT_TRUE(TextHolds("No agent could start (could not start this machine's agent: ")) << LastFrameText();
  EXPECT_TRUE(TextHolds(").")) << LastFrameText();
  EXPECT_TRUE(Drawn(kButton)->enabled);
}

TEST_F(VariantsSection, KeptRowsOfferTheirCostAndTheBeatenAreCounted) {
  PutAgentBack();
  canvas_.analysis_seams.variants_job = [this](const cluster::AgentJobRoad&, const app::ProductState&,
                                               routing::RoutingControl& control) {
    // Published before the job waits, so the test can wait for this detail and then draw a frame
    // that is sure to fall within the run.
    control.Publish(routing::RoutingStage::Routing, 2, 6, "via cost 2 mm: 50% of %d");
    while (!release_.load()) std::this_thread::yield();
    // The 2 and 5 mm rows are retained and get lines; the 0 and 60 mm rows are not and make up the
    // "2 more". The 5 mm row is retained but not clean, so its line ends in "(findings)".
    return app::VariantTable{{Row(0, 0, 0, 0, true, false), Row(2, 3, 41, 0, true, true),
                              Row(5, 1, 44, 1, false, true), Row(60, 1, 44, 1, false, false)},
                             ""};
  };
  DrawSection();
  Click(kButton);
  ASSERT_TRUE(canvas_.variants_running.load());
  while (canvas_.variants_control.Snapshot().detail.empty()) std::this_thread::yield();
  DrawSection();
  // While the job runs the button carries this other label, so it is looked up by it; the null
  // check guards the use of the pointer below.
  ASSERT_NE(Drawn("Routing at each via cost..."), nullptr);
  EXPECT_FALSE(Drawn("Routing at each via cost...")->enabled);
  // The agent's detail is drawn as it stands, never as a format.
  EXPECT_TRUE(TextHolds("via cost 2 mm: 50% of %d")) << LastFrameText();
  // Must come before the join, since the job returns only once this is set.
  release_.store(true);
  JoinVariants();
  EXPECT_FALSE(canvas_.variants_running.load());

  DrawSection();
  EXPECT_TRUE(TextHolds("2.0 mm: 3 vias, 41.0 mm, 0 open")) << LastFrameText();
  EXPECT_FALSE(TextHolds("0 open (findings)")) << LastFrameText();
  EXPECT_TRUE(TextHolds("5.0 mm: 1 vias, 44.0 mm, 1 open (findings)")) << LastFrameText();
  EXPECT_FALSE(TextHolds("0.0 mm:"));
  EXPECT_TRUE(TextHolds("2 more were beaten at every via cost.")) << LastFrameText();

  // The 2 mm rung: the setting, its line, and a route.
  canvas_.seams.route_job = [](const cluster::AgentJobRoad&, const app::ProductState& state, routing::RoutingControl&) {
    app::AgentRouteResult result;
    result.error = "stood in at " + std::to_string(state.Settings().via_cost_mm);
    return result;
  };
  // ImGui does not show what follows "##" but makes it part of the id. The row's own words there
  // tell the buttons of the kept rows apart.
  Click("Route at this cost##2.0 mm: 3 vias, 41.0 mm, 0 open");
  EXPECT_DOUBLE_EQ(canvas_.Settings().via_cost_mm, 2.0);
  EXPECT_NE(LogText().find("via cost set to 2.000000 mm from the ladder"), std::string::npos) << LogText();
  ASSERT_TRUE(canvas_.product_state.Running());
  // The route has to be ended and taken here, because the ladder started below would be refused
  // while it runs.
  canvas_.route_thread.join();
  canvas_.PollRoute();

  // Every row kept: no line for the beaten.
  AnswerWith([] { return app::VariantTable{{Row(2, 3, 41, 0, true, true)}, ""}; });
  canvas_.StartVariants();
  JoinVariants();
  DrawSection();
  EXPECT_TRUE(TextHolds("2.0 mm: 3 vias, 41.0 mm, 0 open")) << LastFrameText();
  EXPECT_FALSE(TextHolds("were beaten"));
}

TEST_F(VariantsSection, NoStartWhileARouteRuns) {
  // With an agent in place, a refusal can only come from the running route.
  PutAgentBack();
  int jobs = 0;
  AnswerWith([&jobs] {
    ++jobs;
    return app::VariantTable{};
  });
  // Marks a route as running with no thread behind it, so the state holds until FinishRun.
  canvas_.BeginRun();
  DrawSection();
  EXPECT_FALSE(Drawn(kButton)->enabled);
  // Goes past the disabled button to check that the start itself refuses as well.
  canvas_.StartVariants();
  EXPECT_FALSE(canvas_.variants_running.load());
  EXPECT_FALSE(canvas_.variants_thread.joinable());
  canvas_.FinishRun(app::ProductRun{});
  EXPECT_EQ(jobs, 0);
}

TEST_F(VariantsSection, AFailedOrThrowingJobShowsItsErrorAndChangesNothing) {
  PutAgentBack();
  const double cost = canvas_.Settings().via_cost_mm;
  const std::string board = FileSha256(board_);
  struct Case {
    std::function<app::VariantTable()> answer;
    std::string shown;
  };
  // Three ways to fail: an error in the returned table, a standard exception, whose "%s" must be
  // shown as it stands, and a thrown int, which has no text of its own and gets the fixed one.
  const Case cases[] = {
      {[] { return app::VariantTable{{}, "the agent returned no variants"}; }, "the agent returned no variants"},
      {[]() -> app::VariantTable { throw std::runtime_error("the ladder broke at %s"); }, "the ladder broke at %s"},
      {[]() -> app::VariantTable { throw 7; }, kUnknownExceptionText},
  };
  // All cases use one canvas, so each also shows that the failure before it did not block a new
  // start.
  for (const Case& c : cases) {
    AnswerWith(c.answer);
    DrawSection();
    Click(kButton);
    JoinVariants();
    EXPECT_FALSE(canvas_.variants_running.load());
    DrawSection();
    EXPECT_TRUE(TextHolds(c.shown)) << LastFrameText();
    EXPECT_TRUE(Drawn(kButton)->enabled);
    ASSERT_TRUE(canvas_.variants_result.has_value());
    EXPECT_EQ(canvas_.variants_result->error, c.shown);
  }
  // Compared exactly: a failed ladder must not touch the setting, and the hash below shows the
  // board's file unchanged too.
  EXPECT_EQ(canvas_.Settings().via_cost_mm, cost);
  EXPECT_EQ(FileSha256(board_), board);
}

}  // namespace
}  // namespace router::gui
