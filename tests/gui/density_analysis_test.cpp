// The board view's density analysis: when it starts (once per change of
// its inputs, never two at once, never while the view is off), what its key
// is made of, the cell size it measures with, the view it publishes, and a
// failing analysis that leaves the previous view in place.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "analyses_test_support.h"
#include "core/run_guarded.h"
#include "gui/board_analyses.h"
#include "gui/item_notes.h"

namespace router::gui {
namespace {

class DensityAnalysis : public AnalysesTest {
 protected:
  void SetUp() override {
    AnalysesTest::SetUp();
    canvas_.Settings().view.show_density = true;
  }
  [[nodiscard]] std::uint64_t Starts() const { return canvas_.density_starts; }
};

TEST_F(DensityAnalysis, TheViewOnStartsOneAnalysisAndOffAndOnAgainNone) {
  DrawView();
  EXPECT_EQ(Starts(), 1u);
  EXPECT_EQ(NotedCount("density_analyses"), 1u);
  JoinAnalysis();
  EXPECT_FALSE(canvas_.density_measuring.load());
  const std::shared_ptr<const BoardCanvas::DensityView> first = canvas_.CurrentDensityView();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->has_demand);
  EXPECT_GT(first->heat.rows, 0u);
  EXPECT_EQ(first->movable.size(), canvas_.product_state.BoardData().footprints.size());
  EXPECT_EQ(first->vertex_colours.size(), (first->heat.columns + 1) * (first->heat.rows + 1));
  for (int frame = 0; frame < 3; ++frame) DrawView();
  EXPECT_EQ(Starts(), 1u);

  canvas_.Settings().view.show_density = false;
  // While off nothing starts, whatever changes.
  canvas_.Settings().trace_width_mm = 0.3;
  DrawView();
  EXPECT_EQ(Starts(), 1u);
  canvas_.Settings().trace_width_mm = 0.25;
  canvas_.Settings().view.show_density = true;
  DrawView();
  EXPECT_EQ(Starts(), 1u);
  EXPECT_EQ(canvas_.CurrentDensityView(), first);
}

TEST_F(DensityAnalysis, AChangeWhileOneRunsIsTakenUpOnceItHasEnded) {
  std::atomic<bool> release{false};
  canvas_.analysis_seams.density_start = [&release] {
    while (!release.load()) std::this_thread::yield();
  };
  DrawView();
  ASSERT_EQ(Starts(), 1u);
  const std::string first_key = canvas_.density_request;
  // Two changes while it runs: neither starts one, and only the last is measured.
  canvas_.Settings().trace_width_mm = 0.3;
  DrawView();
  canvas_.Settings().clearance_mm = 0.3;
  DrawView();
  EXPECT_EQ(Starts(), 1u);
  EXPECT_TRUE(canvas_.density_measuring.load());
  EXPECT_EQ(canvas_.density_request, first_key);
  release.store(true);
  JoinAnalysis();
  DrawView();
  EXPECT_EQ(Starts(), 2u);
  EXPECT_NE(canvas_.density_request.find(":300000:300000:"), std::string::npos) << canvas_.density_request;
  JoinAnalysis();
  DrawView();
  EXPECT_EQ(Starts(), 2u);
}

TEST_F(DensityAnalysis, TheCellIsTheSettingOrElseTheGridStep) {
  app::ProductSettings& settings = canvas_.Settings();
  settings.density_cell_nm = 0;
  settings.grid_step_mm = 0.5;
  EXPECT_EQ(DensityCellNanometres(settings), 500000);
  DrawView();
  JoinAnalysis();
  EXPECT_EQ(canvas_.CurrentDensityView()->map.cell_nm, 500000);
  EXPECT_EQ(canvas_.CurrentDensityView()->heat.cell_nm, 500000);
  settings.density_cell_nm = 250000;
  EXPECT_EQ(DensityCellNanometres(settings), 250000);
  DrawView();
  JoinAnalysis();
  EXPECT_EQ(canvas_.CurrentDensityView()->map.cell_nm, 250000);
  EXPECT_EQ(Starts(), 2u);
}

TEST_F(DensityAnalysis, TheKeyTellsDemandARunAndAMovedPart) {
  DrawView();
  JoinAnalysis();
  const std::string plain = canvas_.density_request;
  EXPECT_EQ(plain.rfind(InstanceSignature(canvas_.product_state.BoardData(), canvas_.Settings()) + ":500000:", 0), 0u)
      << plain;
  EXPECT_TRUE(plain.ends_with(":no run")) << plain;
  EXPECT_EQ(plain.find("demand:"), std::string::npos);

  canvas_.density_demand = true;
  DrawView();
  JoinAnalysis();
  EXPECT_NE(canvas_.density_request.find(":demand:no run"), std::string::npos) << canvas_.density_request;
  EXPECT_TRUE(canvas_.CurrentDensityView()->has_demand);
  EXPECT_EQ(Starts(), 2u);

  // A run that left a connection open: its refusals are added.
  routing::RoutePreview copper;
  copper.segments = {HeaderTrack(1), HeaderTrack(2), HeaderTrack(3)};
  app::ProductRun run = HeldRun(canvas_.product_state.RunConfig(), copper);
  run.comparison->baseline.branch_metrics.unrouted_connections = 1;
  canvas_.FinishRun(std::move(run));
  DrawView();
  JoinAnalysis();
  EXPECT_TRUE(canvas_.density_request.ends_with(":demand:" + std::to_string(canvas_.board_revision) + ":1"))
      << canvas_.density_request;
  EXPECT_EQ(Starts(), 3u);

  // A part moved: the counts and the signature stay, the key does not.
  Board moved = canvas_.product_state.BoardData();
  moved.footprints[1].position.x += 2'000'000;
  moved.RebuildDerivedData();
  const std::string signature = InstanceSignature(moved, canvas_.Settings());
  EXPECT_EQ(signature, InstanceSignature(canvas_.product_state.BoardData(), canvas_.Settings()));
  app::StepOutcome outcome;
  outcome.step = app::RoutingStep::Relieving;
  outcome.copper = std::move(moved);
  (void)canvas_.ApplyStep(std::move(outcome));
  DrawView();
  EXPECT_EQ(Starts(), 4u);
}

TEST_F(DensityAnalysis, AFailingAnalysisKeepsThePreviousViewAndSaysWhy) {
  DrawView();
  JoinAnalysis();
  const std::shared_ptr<const BoardCanvas::DensityView> first = canvas_.CurrentDensityView();
  ASSERT_NE(first, nullptr);
  canvas_.analysis_seams.density_start = [] { throw std::runtime_error("the room map ran out of room"); };
  canvas_.Settings().trace_width_mm = 0.3;
  DrawView();
  JoinAnalysis();
  EXPECT_FALSE(canvas_.density_measuring.load());
  EXPECT_EQ(canvas_.CurrentDensityView(), first);
  EXPECT_NE(LogText().find("density analysis failed: the room map ran out of room"), std::string::npos) << LogText();
  // Something that is no std::exception says so.
  canvas_.analysis_seams.density_start = [] { throw 7; };
  canvas_.Settings().trace_width_mm = 0.35;
  DrawView();
  JoinAnalysis();
  EXPECT_NE(LogText().find(std::string("density analysis failed: ") + router::kUnknownExceptionText), std::string::npos);
  // The frames go on drawing the old view, and a later change measures again.
  canvas_.analysis_seams.density_start = nullptr;
  canvas_.Settings().trace_width_mm = 0.25;
  DrawView();
  JoinAnalysis();
  EXPECT_NE(canvas_.CurrentDensityView(), first);
}

}  // namespace
}  // namespace router::gui
