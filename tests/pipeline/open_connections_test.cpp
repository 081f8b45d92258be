/*
 * Routes a small crossing board on its front layer and checks the report on the connections left
 * open. The routing result goes through ReportOpenConnections, which counts them by refusal code
 * and names blocking nets, and OpenConnectionLines then turns that report into text.
 */
#include "pipeline/open_connections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/combined_route.h"
#include "rip_up_test_boards.h"

namespace router::pipeline {
namespace {

using routing::fixtures::kMm;

CombinedRoutingResult RouteOnFrontOnly(Board board) {
  CombinedRoutingOptions options;
  options.grid_step_nm = kMm / 4;
  // The second entry closes the back layer, so no net can pass under the other.
  options.layers = {1, 0};
  return RouteBoardCombined(board, options);
}

// A and B must cross on F.Cu alone: one stays open, under the code the grid
// stage refused it with, and the other net's copper lies across it.
TEST(ReportOpenConnections, CountsWhatStaysOpenByItsRefusalAndNamesTheNetAcross) {
  Board board = testing::CrossingBoard();
  // CrossingBoard comes with net B already laid; without its track both nets are left to the
  // router.
  board.tracks.clear();
  board.RebuildDerivedData();
  const CombinedRoutingResult result = RouteOnFrontOnly(board);
  ASSERT_EQ(result.board.airwires.size(), 1u);
  const std::int32_t open_net = result.board.airwires.front().net;
  const OpenConnectionReport report = ReportOpenConnections(result, 5);
  EXPECT_EQ(report.open, 1u);
  ASSERT_EQ(report.by_code.size(), 1u);
  EXPECT_EQ(report.by_code.front().connections, 1u);
  EXPECT_FALSE(report.by_code.front().code.empty());
  ASSERT_FALSE(report.blockers.empty());
  EXPECT_NE(report.blockers.front().net_id, open_net);
  // The second argument caps the list of blockers, so 0 gives none.
  EXPECT_TRUE(ReportOpenConnections(result, 0).blockers.empty());

  const std::vector<std::string> lines = OpenConnectionLines(report);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "open: 1");
  EXPECT_EQ(lines[1], "open_code: " + report.by_code.front().code + " 1");
  EXPECT_EQ(lines[2], "open_dead_terminals: 0");
}

TEST(ReportOpenConnections, AFinishedBoardHasNothingOpen) {
  Board board = testing::CrossingBoard();
  board.tracks.clear();
  board.footprints.resize(2);  // net A alone
  board.RebuildDerivedData();
  const OpenConnectionReport report = ReportOpenConnections(RouteOnFrontOnly(board), 5);
  EXPECT_EQ(report.open, 0u);
  EXPECT_TRUE(report.by_code.empty());
  // With nothing open the open_code lines vanish, but the dead terminal count is still written.
  EXPECT_EQ(OpenConnectionLines(report), (std::vector<std::string>{"open: 0", "open_dead_terminals: 0"}));
}

}  // namespace
}  // namespace router::pipeline
