#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "tree/net_tree_harness.h"

namespace router::routing {
namespace {

using net_tree_testing::AddPart;
using net_tree_testing::EmptyBoard;
using net_tree_testing::Enclose;
using net_tree_testing::Harness;
using net_tree_testing::kMm;
using net_tree_testing::Mm;
using net_tree_testing::Record;
using net_tree_testing::ThroughPad;

// What one route of the net reports, traced (a traced search is always
// searched) or not.
struct Outcome {
  RoutePreview preview;
  std::vector<Track> tracks;
  BranchMetrics metrics;
  std::vector<FailedBranch> failed;
  std::vector<RoutingIssue> issues;
  std::vector<Bounds> changed;
  std::uint64_t routed_branches = 0;
  bool connected = false;
};

Outcome RouteOnce(const Board& board, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& branches,
                  std::uint64_t fine_grid_retries, bool traced) {
  Harness harness(board);
  harness.config.fine_grid_retries = fine_grid_retries;
  harness.policy.tidy_copper = false;
  MemoryTraceSink sink(TraceLevel::Summary, {});
  if (traced) harness.trace = RoutingTraceContext(sink);
  harness.nets.push_back(Record(harness.input, 1, branches));
  harness.Route();
  Outcome outcome;
  outcome.preview = harness.result.preview;
  outcome.tracks = harness.board.tracks;
  outcome.metrics = harness.result.branch_metrics;
  outcome.failed = harness.Net().failed_branches;
  outcome.issues = harness.Net().issues;
  outcome.changed = harness.changed;
  outcome.routed_branches = harness.Net().routed_branches;
  outcome.connected = harness.Net().connected;
  return outcome;
}

// Everything but the clock and the count of answers taken from memory.
void ExpectSameRoute(const Outcome& remembered, const Outcome& searched) {
  EXPECT_EQ(remembered.preview, searched.preview);
  EXPECT_EQ(remembered.tracks.size(), searched.tracks.size());
  EXPECT_EQ(remembered.failed, searched.failed);
  EXPECT_EQ(remembered.issues, searched.issues);
  EXPECT_EQ(remembered.changed, searched.changed);
  EXPECT_EQ(remembered.routed_branches, searched.routed_branches);
  EXPECT_EQ(remembered.connected, searched.connected);
  BranchMetrics a = remembered.metrics;
  BranchMetrics b = searched.metrics;
  a.runtime = b.runtime = {};
  a.remembered_failures = b.remembered_failures = 0;
  EXPECT_EQ(a, b);
}

// Five pads of net 1, pad 0 walled in, and the others too when `all_walled`.
Board FivePads(bool all_walled) {
  Board board = EmptyBoard(24 * kMm, 24 * kMm);
  const Point centres[] = {Mm(4, 4), Mm(12, 6), Mm(16, 6), Mm(12, 18), Mm(16, 18)};
  for (const Point centre : centres) AddPart(board, centre, ThroughPad(1));
  Enclose(board, centres[0], kMm);
  if (all_walled) {
    for (const Point centre : centres) {
      if (centre != centres[0]) Enclose(board, centre, kMm);
    }
  }
  return board;
}

TEST(RememberedFailures, ASearchThatFailedOnTheSameCopperAnswersAsSearchingAgain) {
  // Every pad walled in: each branch fails, and the next one asks again for
  // the other pairs the one before tried (and, as the second branch repeats
  // the first, for its first attempt and its finer grids too).
  struct Case {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> branches;
    std::uint64_t fine_grid_retries;
  };
  const Board board = FivePads(true);
  for (const Case& c : {Case{{{0, 1}, {0, 2}}, 0}, Case{{{0, 1}, {0, 1}}, 2}, Case{{{0, 1}, {0, 2}, {3, 4}}, 1}}) {
    SCOPED_TRACE(c.branches.size() * 10 + c.fine_grid_retries);
    const Outcome searched = RouteOnce(board, c.branches, c.fine_grid_retries, true);
    const Outcome remembered = RouteOnce(board, c.branches, c.fine_grid_retries, false);
    EXPECT_EQ(searched.metrics.remembered_failures, 0U);
    EXPECT_GT(remembered.metrics.remembered_failures, 0U);
    EXPECT_GT(remembered.metrics.alternate_partner_retries, 4U);
    ExpectSameRoute(remembered, searched);
  }
}

TEST(RememberedFailures, CopperLaidSinceTheFailureIsSearchedAgain) {
  // Branch 0 (pads 0 and 1) fails and is rescued by the pair 3-4, which lays
  // copper; branch 1 asks for pads 0 and 1 again on the changed board, fails
  // again, and is rescued by the pair 1-2.
  const Board board = FivePads(false);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> branches{{0, 1}, {0, 1}};
  const Outcome searched = RouteOnce(board, branches, 0, true);
  const Outcome remembered = RouteOnce(board, branches, 0, false);
  EXPECT_EQ(remembered.metrics.alternate_partner_rescues, 2U);
  EXPECT_EQ(remembered.metrics.remembered_failures, 0U);
  ExpectSameRoute(remembered, searched);
}

}  // namespace
}  // namespace router::routing
