/*
 * Runs the two worker entry points and checks what each hands back to its caller and what it
 * leaves on the given stream. A state without a board returns a blocking code, while an opened one
 * returns a selected route with nothing unrouted.
 */
#include "app/verbs/route_board_run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "product_state_support.h"

namespace router::app {
namespace {

TEST_F(BoardFolderTest, TheRouteComesBackThroughTheSlotWithProgressOnlyWhenAsked) {
  ProductState empty;
  routing::RoutingControl control;
  std::ostringstream quiet;
  const ProductRun refused = RouteOnWorker(empty, control, false, quiet);
  EXPECT_EQ(refused.blocking_codes, std::vector<std::string>{"PRODUCT_NO_BOARD"});
  EXPECT_EQ(quiet.str(), "");

  ProductState state = Opened();
  state.Settings().control = &control;
  std::ostringstream progress;
  const ProductRun run = RouteOnWorker(state, control, true, progress);
  EXPECT_TRUE(run.blocking_codes.empty());
  // Selected() is a pointer, so this has to end the test before the next line dereferences it.
  ASSERT_NE(run.Selected(), nullptr);
  EXPECT_EQ(run.Selected()->branch_metrics.unrouted_connections, 0u);
  EXPECT_NE(progress.str().find("timeline_total_s: "), std::string::npos) << progress.str();
}

TEST_F(BoardFolderTest, TheVariantPortfolioRunsOnItsOwnWorker) {
  ProductState state = Opened();
  routing::RoutingControl control;
  routing::VariantPortfolioOptions options;
  // Two via costs give two variants, which is the count checked below.
  options.via_costs = {1000000, 50000000};
  options.control = &control;
  std::ostringstream err;
  const VariantRun run = VariantsOnWorker(state.BoardData(), state.NativeRunConfig(), options, false, err);
  ASSERT_TRUE(run.portfolio.has_value()) << run.failure;
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.portfolio->variants.size(), 2u);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace router::app
