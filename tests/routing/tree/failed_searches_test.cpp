/*
 * Checks that a failed search is answered from memory only where searching again would end the
 * same way. Whole routes run twice over one board, traced so that each search really runs and
 * untraced so that memory may answer, and the two outcomes are compared. Further tests drive the
 * store directly: a failure is kept with its key, the area it read and the board of that moment,
 * and a lookup judges the copper laid since.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/failed_searches.h"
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

// Each call builds its own harness, so both runs of a pair start from the same unrouted board.
Outcome RouteOnce(const Board& board, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& branches,
                  std::uint64_t fine_grid_retries, bool traced) {
  Harness harness(board);
  harness.config.fine_grid_retries = fine_grid_retries;
  harness.policy.tidy_copper = false;
  // The sink is declared outside the if because the trace context built on it is still in use
  // during Route().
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
  // Only the number of tracks is compared here; the exact copper is compared through the preview
  // above.
  EXPECT_EQ(remembered.tracks.size(), searched.tracks.size());
  EXPECT_EQ(remembered.failed, searched.failed);
  EXPECT_EQ(remembered.issues, searched.issues);
  EXPECT_EQ(remembered.changed, searched.changed);
  EXPECT_EQ(remembered.routed_branches, searched.routed_branches);
  EXPECT_EQ(remembered.connected, searched.connected);
  // Zeroing the exempt fields on copies lets a single equality cover all the other metrics.
  BranchMetrics a = remembered.metrics;
  BranchMetrics b = searched.metrics;
  a.runtime = b.runtime = {};
  a.remembered_failures = b.remembered_failures = 0;
  EXPECT_EQ(a, b);
}

// Five pads of net 1, pad 0 walled in, and the others too when `all_walled`.
Board FivePads(bool all_walled) {
  Board board = EmptyBoard(24 * kMm, 24 * kMm);
  // Branches name pads by their index in this list. Pads 1 and 2 are 4 mm apart, as are 3 and 4,
  // and the two pairs lie 12 mm from each other in y.
  const Point centres[] = {Mm(4, 4), Mm(12, 6), Mm(16, 6), Mm(12, 18), Mm(16, 18)};
  for (const Point centre : centres) AddPart(board, centre, ThroughPad(1));
  Enclose(board, centres[0], kMm);
  if (all_walled) {
    for (const Point centre : centres) {
      // Pad 0 has its wall already and must not get a second one.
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
    // The number shown on a failure holds both inputs: two branches with two retries give 22,
    // three branches with one give 31.
    SCOPED_TRACE(c.branches.size() * 10 + c.fine_grid_retries);
    const Outcome searched = RouteOnce(board, c.branches, c.fine_grid_retries, true);
    const Outcome remembered = RouteOnce(board, c.branches, c.fine_grid_retries, false);
    // The traced run is the reference, so memory must not have answered in it. The other run must
    // have used memory at least once, or equal outcomes would prove nothing.
    EXPECT_EQ(searched.metrics.remembered_failures, 0U);
    EXPECT_GT(remembered.metrics.remembered_failures, 0U);
    EXPECT_GT(remembered.metrics.alternate_partner_retries, 4U);
    ExpectSameRoute(remembered, searched);
  }
}

TEST(RememberedFailures, CopperLaidFarFromWhereAFailureReadLeavesItsAnswer) {
  // Branch 0 (pads 0 and 1) fails and is rescued by the pair 3-4, which lays
  // copper 12 mm from pad 1 and further from walled-in pad 0; branch 1 asks
  // for pads 0 and 1 again, takes the failure, and is rescued by the pair
  // 1-2. The traced route searches every time.
  const Board board = FivePads(false);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> branches{{0, 1}, {0, 1}};
  const Outcome searched = RouteOnce(board, branches, 0, true);
  const Outcome remembered = RouteOnce(board, branches, 0, false);
  EXPECT_EQ(remembered.metrics.alternate_partner_rescues, 2U);
  EXPECT_EQ(remembered.metrics.remembered_failures, 1U);
  ExpectSameRoute(remembered, searched);
}

TEST(RememberedFailures, AFailureHoldsOnlyWhileTheRecordsLaidSinceStayClearOfWhereItRead) {
  const Board before = EmptyBoard(60 * kMm, 60 * kMm);
  // The failed search read a 10 mm square, and the near cases test its right edge at x = 10 mm.
  const Bounds read{0, 0, 10 * kMm, 10 * kMm, true};
  const auto track = [](Point a, Point b, std::int64_t width) {
    return fixtures::MakeTrack(a, b, "F.Cu", 1, width);
  };
  const Via near_via = fixtures::MakeVia(Mm(10.3, 5), 1);  // 0.8 mm across
  struct Case {
    const char* name;
    // Without a kept reading there is no area to compare with, so any copper laid since ends the
    // failure, however far away.
    std::optional<Bounds> read;
    std::vector<Track> tracks;
    std::vector<Via> vias;
    bool holds;
  };
  // Half the copper's width counts. A 0.5 mm track at x = 10.2 mm reaches to 9.95 mm and ends the
  // answer, while at 10.3 mm it stops at 10.05 mm and stays clear. The via at 10.3 mm has a radius
  // of 0.4 mm and reaches 9.9 mm.
  const Case cases[] = {
      {"nothing laid", read, {}, {}, true},
      {"nothing laid, reading not kept", std::nullopt, {}, {}, true},
      {"a track far away", read, {track(Mm(20, 20), Mm(30, 20), kMm / 4)}, {}, true},
      {"a track far away, reading not kept", std::nullopt, {track(Mm(20, 20), Mm(30, 20), kMm / 4)}, {}, false},
      {"a track across the reading", read, {track(Mm(20, 20), Mm(30, 20), kMm / 4), track(Mm(5, 20), Mm(5, 5), kMm / 4)},
       {}, false},
      {"a track whose width reaches the reading", read, {track(Mm(10.2, 0), Mm(10.2, 20), kMm / 2)}, {}, false},
      {"a track just clear of it", read, {track(Mm(10.3, 0), Mm(10.3, 20), kMm / 2)}, {}, true},
      {"a via whose pad reaches the reading", read, {}, {near_via}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailedSearches failures;
    const FailedSearchKey key{SearchRequest{1, 500000, 1000, {}, {}, {}, {}}, false, 0};
    MazeRouteResult failure;
    failure.status = RouteRunStatus::Failed;
    failure.expanded.push_back(RefusedCell{Mm(1, 1), 0});
    failures.Remember(key, failure, std::nullopt, c.read, before);
    // Lent, and handed back whole.
    EXPECT_EQ(failure.expanded.size(), 1U);
    // The new records go behind whatever the board held when the failure was stored.
    Board after = before;
    after.tracks.insert(after.tracks.end(), c.tracks.begin(), c.tracks.end());
    after.vias.insert(after.vias.end(), c.vias.begin(), c.vias.end());
    const FailedSearch* found = failures.Find(key, after);
    EXPECT_EQ(found != nullptr, c.holds);
    if (found != nullptr) {
      // A remembered answer comes without the expanded cells, so a caller cannot read them from
      // it.
      EXPECT_TRUE(found->result.expanded.empty());
    }
    // Laying copper lets go of the failures that kept no reading.
    failures.Laid();
    // The lookup uses the board without the new copper, so the case's geometry plays no part and
    // only the call to Laid() can have dropped the failure.
    EXPECT_EQ(failures.Find(key, before) != nullptr, c.read.has_value());
  }
}

TEST(RememberedFailures, AListShorterThanWhenItFailedOrAForgetSearchesAgain) {
  Board board = EmptyBoard(60 * kMm, 60 * kMm);
  // This track lies far outside the 10 mm square read below, so its place cannot affect any lookup
  // here.
  board.tracks.push_back(fixtures::MakeTrack(Mm(40, 40), Mm(50, 40), "F.Cu", 2));
  FailedSearches failures;
  const FailedSearchKey key{SearchRequest{1, 500000, 1000, {}, {}, {}, {}}, false, 0};
  MazeRouteResult failure;
  failures.Remember(key, failure, std::nullopt, Bounds{0, 0, 10 * kMm, 10 * kMm, true}, board);
  ASSERT_NE(failures.Find(key, board), nullptr);
  // One number differs from the first key, which is enough to make it another question.
  const FailedSearchKey other{SearchRequest{1, 250000, 1000, {}, {}, {}, {}}, false, 0};
  EXPECT_EQ(failures.Find(other, board), nullptr);
  Board shorter = board;
  shorter.tracks.clear();
  // The missing track was nowhere near the reading; the shorter list alone is what denies the
  // answer.
  EXPECT_EQ(failures.Find(key, shorter), nullptr);
  failures.Forget();
  EXPECT_EQ(failures.Find(key, board), nullptr);
}

}  // namespace
}  // namespace router::routing
