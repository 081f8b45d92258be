/*
 * Runs finished copper through FinishForOutput, with and without a session grid, and checks the
 * copper and issues that come back. The boards hold one or two pads of net 1, and the session grid
 * reaches the call through QuantumConfig. A 2 mm grid is coarse enough to break the route, so the
 * fallback shows, while a quantum of 0 leaves an exact arc alone.
 */
#include "pipeline/output_finishing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixtures.h"
#include "pipeline_test_support.h"
#include "pipeline/hard_findings.h"

namespace router::pipeline {
namespace {

using testing::QuantumConfig;
using routing::fixtures::kMm;
using routing::fixtures::ThroughHoleBoard;

constexpr std::int64_t kWidth = 250000;


std::vector<std::string> Codes(const routing::FinishingResult& finishing) {
  std::vector<std::string> codes;
  for (const routing::RoutingIssue& issue : finishing.issues) codes.push_back(issue.code);
  return codes;
}

// No finishing chain is named and the scope is the whole board, so the tests differ only in route,
// grid and the two switches.
OutputFinishing Finish(const Board& board, const routing::RoutingConfig& config, const routing::RoutePreview& route,
                       bool for_session, bool tidy_first = false) {
  routing::FinishingPolicy policy;
  policy.chain = "none";
  return FinishForOutput(board, ScopeOfAllNets(board), config, route, policy, for_session,
                         routing::RoutingTraceContext{}, tidy_first);
}

// Pads of net 1 at (2, 4) and (8.7, 4) mm joined by a track whose end, on a
// 2 mm grid, lands short of the second pad: the connection opens and the end
// dangles.
Board OffGridBoard() { return ThroughHoleBoard(20, 20, {{0, ""}, {1, "A"}}, {{1, {{2, 4}}}}); }

Board WithSecondPad(Board board) {
  Footprint footprint = board.footprints.front();
  footprint.reference = "J2";
  // At 8.7 mm the pad lies between the 2 mm grid's points at 8 and 10 mm. The nearer one is 8, so
  // a track end put on the grid stops 0.7 mm short.
  footprint.position = {8 * kMm + 700000, 4 * kMm};
  board.footprints.push_back(footprint);
  board.RebuildDerivedData();
  return board;
}

routing::RoutePreview OffGridRoute() {
  routing::RoutePreview route;
  route.segments = {{{2 * kMm, 4 * kMm}, {8 * kMm + 700000, 4 * kMm}, 0, kWidth, 1}};
  return route;
}

TEST(FinishForOutput, WithoutASessionNoSessionNotesAndTheRouteComesBackInOrder) {
  const Board board = WithSecondPad(OffGridBoard());
  routing::RoutePreview route = OffGridRoute();
  route.segments.push_back({{kMm, kMm}, {2 * kMm, kMm}, 7, kWidth, 1});  // past the stackup: not read back
  // Two vias share one point but differ in size and bottom layer. Both entries come back, the
  // second with the first's 700000 and bottom 1 instead of its own 900000 and 0.
  route.vias = {{{5 * kMm, 4 * kMm}, 700000, 300000, 1, 0, 1}, {{5 * kMm, 4 * kMm}, 900000, 500000, 1, 0, 0}};
  const OutputFinishing output = Finish(board, QuantumConfig(board, 2 * kMm), route, false);
  EXPECT_EQ(output.tidy.tracks_removed + output.tidy.arcs_removed + output.tidy.vias_removed, 0u);
  for (const std::string& code : Codes(output.finishing)) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_NE(code.rfind("SESSION_", 0), 0u) << code;
    EXPECT_NE(code, "FINISHING_LIMITED_FOR_SESSION");
  }
  EXPECT_EQ(output.finishing.preview.segments.size(), 1u);
  ASSERT_EQ(output.finishing.preview.vias.size(), 2u);
  for (const routing::RouteVia& via : output.finishing.preview.vias) {
    EXPECT_EQ(via.diameter, 700000);  // the first twin's sizes and layers
    EXPECT_EQ(via.bottom, 1);
  }
}

TEST(FinishForOutput, FallsBackAndSaysWhatTheFullFinishingWouldHaveBroken) {
  const Board board = WithSecondPad(OffGridBoard());
  const OutputFinishing output = Finish(board, QuantumConfig(board, 2 * kMm), OffGridRoute(), true);
  ASSERT_FALSE(output.finishing.issues.empty());
  // The note on the fallback is expected as the last issue, after those of the finishing itself.
  const routing::RoutingIssue& last = output.finishing.issues.back();
  EXPECT_EQ(last.code, "FINISHING_LIMITED_FOR_SESSION");
  EXPECT_EQ(last.detail,
            "writing the finished copper on the session's 2000000 nm grid broke 1 rule(s) and parted 1 "
            "connection(s), so idle copper was removed and nothing was curved or pulled");
  // The fallback cannot be put on the grid either: its copper stays as finished.
  EXPECT_EQ(output.finishing.preview, OffGridRoute());
}

TEST(FinishForOutput, QuantumZeroKeepsArcsExactOnTheNanometreGrid) {
  const Board board = OffGridBoard();
  routing::RoutePreview route;
  const Point c{10 * kMm, 10 * kMm};
  // The three points lie exactly 5000 nm from c, as 3000 and 4000 are the legs of a right triangle
  // with hypotenuse 5000. Ends and centre are therefore whole nanometres, and quantum 0 is treated
  // as a 1 nm grid.
  route.arcs = {{{c.x + 5000, c.y}, {c.x + 4000, c.y + 3000}, {c.x + 3000, c.y + 4000}, 0, kWidth, 0}};
  const OutputFinishing output = Finish(board, QuantumConfig(board, 0), route, true);
  EXPECT_EQ(output.finishing.tessellation_exact_arcs, 1u);
  ASSERT_EQ(output.finishing.preview.arcs.size(), 1u);
  ASSERT_FALSE(output.finishing.issues.empty());
  EXPECT_EQ(output.finishing.issues.back().detail,
            "1 arc(s) with ends and centre on the session's 1 nm grid are written as arcs");
}

}  // namespace
}  // namespace router::pipeline
