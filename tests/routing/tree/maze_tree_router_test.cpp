/*
 * Checks the value types and bookkeeping helpers around net-tree routing: enum names, policy
 * defaults, scores, metric sums, changed boxes, progress tallies and copper differences. No test
 * here routes a board; each fills in results, previews or counters by hand and compares what a
 * helper derives from them. Where a rule has several cases, a table of rows drives one loop, and
 * the row's name or value is streamed so that a failure tells which row broke. The inputs are
 * chosen so that mixing up two fields or changing an order alters the expected value.
 */
#include "routing/tree/maze_tree_router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "routing/model/routing_control.h"
#include "routing/tree/maze_tree_internal.h"
#include "routing/tree/maze_tree_result.h"

namespace router::routing {
namespace {

TEST(TreeNetOrder, NamesReadBackAndUnknownValuesHaveNoOrder) {
  struct Case {
    std::int32_t value;
    std::string_view name;
  };
  // The numbers are cast straight to the enum, so the table fixes each order's numeric value as
  // well as its name. Reordering the enumerators fails here even when the set of names stays the
  // same.
  const Case cases[] = {
      {0, "ascending-id"},       {1, "descending-id"},  {2, "most-terminals-first"},
      {3, "fewest-terminals-first"}, {4, "bounding-box-rules"}, {5, "shortest-first"},
      {6, "seeded-shuffle"},
  };
  for (const Case& c : cases) {
    const auto order = static_cast<TreeNetOrder>(c.value);
    EXPECT_EQ(TreeNetOrderName(order), c.name) << c.value;
    EXPECT_EQ(TreeNetOrderFromName(c.name), order) << c.name;
  }
  // 7 is the first value past the table, so a new order that takes it has to move from this list
  // into the table above.
  for (const std::int32_t value : {7, -1, 1000}) {
    EXPECT_EQ(TreeNetOrderName(static_cast<TreeNetOrder>(value)), "unknown") << value;
  }
  // Lookup is exact: a different case, a trailing space or a mere prefix gives no order. The
  // fallback name "unknown" must not parse either, otherwise printing a bad value and reading it
  // back would yield an order.
  for (const std::string_view text : {"unknown", "", "Ascending-id", "ascending-id ", "ascending"}) {
    EXPECT_FALSE(TreeNetOrderFromName(text).has_value()) << '"' << text << '"';
  }
}

TEST(TreeRoutingPolicy, DefaultRoutesAllNetsInAscendingOrderAsSpanningTrees) {
  const TreeRoutingPolicy policy;
  EXPECT_EQ(policy.net_order, TreeNetOrder::AscendingId);
  EXPECT_FALSE(policy.cleanup_45);
  EXPECT_TRUE(policy.leading_net_ids.empty());
  // With gamma zero, attaching a terminal far from the root costs nothing extra, so only branch
  // length decides the tree.
  EXPECT_EQ(policy.tree_gamma, 0u);
  EXPECT_TRUE(policy.net_ids.empty());
  EXPECT_TRUE(policy.tidy_copper);
}


TEST(NetOutcome, NamesAndEveryOtherValueReadsUnrouted) {
  struct Case {
    std::int32_t value;
    std::string_view name;
  };
  // "unrouted" is both the name of value 2 and the fallback for 3 and -1, so the text alone cannot
  // reveal an out-of-range outcome.
  const Case cases[] = {
      {0, "routed"}, {1, "not-routed-because-poured"}, {2, "unrouted"}, {3, "unrouted"}, {-1, "unrouted"},
  };
  for (const Case& c : cases) EXPECT_EQ(NetOutcomeName(static_cast<NetOutcome>(c.value)), c.name) << c.value;
}

TEST(MazeTreeRouteResult, CompleteNeedsStatusNoIssueAndCleanValidation) {
  const RoutingIssue tally{"ROUTING_TALLY_DISAGREES_WITH_BOARD", "the tally is off"};
  const RoutingIssue finding{"TRACK_CLEARANCE", "segment 0 is too close"};
  struct Case {
    const char* name;
    RouteRunStatus status;
    std::vector<RoutingIssue> issues;
    std::vector<RoutingIssue> findings;
    bool complete;
  };
  // Each failing row breaks a single condition, so Complete() cannot drop its check of status,
  // issues or findings without failing a row.
  const Case cases[] = {
      {"clean", RouteRunStatus::Complete, {}, {}, true},
      {"one issue", RouteRunStatus::Complete, {tally}, {}, false},
      {"one finding", RouteRunStatus::Complete, {}, {finding}, false},
      {"partial", RouteRunStatus::Partial, {}, {}, false},
      {"blocked by default", RouteRunStatus::Blocked, {}, {}, false},
  };
  for (const Case& c : cases) {
    MazeTreeRouteResult result;
    result.status = c.status;
    result.issues = c.issues;
    result.validation.findings = c.findings;
    EXPECT_EQ(result.Complete(), c.complete) << c.name;
  }
}

TEST(RouteScore, OrdersByUnroutedThenValidityThenViasThenLength) {
  struct Case {
    const char* name;
    RouteScore a;
    RouteScore b;
    bool a_better;
  };
  // The fields are unrouted connections, validity, vias and length. Where an earlier field
  // decides, the later ones favour the other side: 1 via and length 900 still beats 2 vias and
  // length 100. The last row makes the comparison strict, so neither of two equal scores beats the
  // other.
  const Case cases[] = {
      {"fewer unrouted wins even invalid", {1, false, 9, 900}, {2, true, 0, 0}, true},
      {"valid wins whatever vias and length", {1, true, 9, 900}, {1, false, 0, 0}, true},
      {"invalid loses whatever vias and length", {1, false, 0, 0}, {1, true, 9, 900}, false},
      {"fewer vias wins over length", {0, true, 1, 900}, {0, true, 2, 100}, true},
      {"shorter wins at equal vias", {0, true, 2, 100}, {0, true, 2, 101}, true},
      {"equal scores are not better", {0, true, 2, 100}, {0, true, 2, 100}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.BetterThan(c.b), c.a_better) << c.name;
}

TEST(RouteScore, ScoreReadsBranchCountersAndValidation) {
  MazeTreeRouteResult result;
  result.branch_metrics.unrouted_connections = 3;
  result.branch_metrics.routed_connections = 5;
  result.branch_metrics.via_count = 4;
  result.branch_metrics.route_length_nm = 123456;
  // The 4 vias come from the branch counters; the preview holds none. The 5 routed connections
  // have no place in the score, and validity follows from the empty findings list.
  EXPECT_EQ(ScoreRoute(result), (RouteScore{3, true, 4, 123456}));
  result.validation.findings.push_back({"TRACK_CLEARANCE", "too close"});
  EXPECT_FALSE(ScoreRoute(result).valid);
}

TEST(BranchMetrics, EveryCounterOfASearchIsCarriedAndSummed) {
  MazeRouteResult search;
  search.routed_connections = 1;
  search.unrouted_connections = 2;
  search.expansions = 3;
  search.route_length_nm = 4;
  search.via_count = 5;
  search.fine_grid_retries = 6;
  search.fine_grid_rescues = 7;
  search.alternate_partner_retries = 8;
  search.alternate_partner_rescues = 9;
  search.connections_with_violations = 10;
  search.budget_retries = 11;
  search.budget_rescues = 12;
  search.self_contact_retries = 13;
  search.self_contact_rescues = 14;
  search.search_box_widenings = 15;
  search.runtime = 16;
  const BranchMetrics once = BranchMetricsOf(search);
  // The initializer is positional, so it depends on the declaration order of the fields in
  // BranchMetrics. Every counter has its own value, which exposes two swapped counters as well as
  // a dropped one.
  const BranchMetrics expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, std::chrono::nanoseconds{16}};
  EXPECT_EQ(once, expected);

  BranchMetrics total;
  BranchMetrics more = once;
  // The conversion from a search leaves this counter at its default, so it is set by hand to prove
  // that the sum covers it too: 17 + 17 = 34.
  more.remembered_failures = 17;
  AddBranchMetrics(total, more);
  AddBranchMetrics(total, more);
  const BranchMetrics doubled{2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, std::chrono::nanoseconds{32},
                              34};
  EXPECT_EQ(total, doubled);
}

TEST(RefusedFrontier, CollectsFailedBranchCellsInRecordOrderForOneNetOrAll) {
  const RefusedCell a{{1, 1}, 0};
  const RefusedCell b{{2, 2}, 1};
  const RefusedCell c{{3, 3}, 0};
  MazeTreeRouteResult result;
  NetTreeRouteRecord first;
  first.intent.net_id = 4;
  first.failed_branches = {FailedBranch{0, "NO_PATH", {}, {a, b}}, FailedBranch{2, "NO_PATH", {}, {a}}};
  NetTreeRouteRecord second;
  second.intent.net_id = 2;
  second.failed_branches = {FailedBranch{1, "NO_PATH", {}, {c}}};
  NetTreeRouteRecord routed;
  routed.intent.net_id = 7;
  routed.outcome = NetOutcome::Routed;
  result.nets = {first, second, routed};

  struct Case {
    std::int32_t net;
    std::vector<RefusedCell> cells;
  };
  // Zero and negative ids select all records. Cells follow record order, not net id: net 4's a, b,
  // a precede net 2's c, and the repeated a is kept. A net without failed branches (7) and one
  // without a record (9) both give an empty list.
  const Case cases[] = {
      {0, {a, b, a, c}}, {-1, {a, b, a, c}}, {4, {a, b, a}}, {2, {c}}, {7, {}}, {9, {}},
  };
  for (const Case& k : cases) EXPECT_EQ(RefusedFrontier(result, k.net), k.cells) << k.net;
}


// Only the x ends and the net vary, so calls with equal arguments build equal segments; the list
// comparisons below rely on that.
RouteSegment Seg(std::int64_t x0, std::int64_t x1, std::int32_t net = 1) {
  return RouteSegment{{x0, 0}, {x1, 0}, 0, 200000, net};
}

RouteVia ViaAt(std::int64_t x, std::int32_t net = 1) { return RouteVia{{x, 5}, 600000, 300000, net, 0, 1}; }

TEST(ChangedBox, CoversExpandedCellsSegmentEndsAndViasButNotArcs) {
  MazeRouteResult search;
  search.expanded = {{{10, 10}, 0}, {{-5, 3}, 1}};
  search.preview.segments = {RouteSegment{{0, 0}, {20, -7}, 0, 100, 1}};
  search.preview.vias = {RouteVia{{4, 40}, 60, 30, 1, 0, 1}};
  search.preview.arcs = {RouteArc{{1000, 1000}, {1100, 1100}, {1200, 1000}, 0, 100, 1}};
  std::vector<Bounds> changed = {Bounds{0, 0, 1, 1, true}};
  CollectChangedBox(&changed, search);
  ASSERT_EQ(changed.size(), 2u);
  // The new box is appended and not merged into the one already there. x runs from cell -5 to
  // segment end 20, y from segment end -7 to via centre 40. Via size and track width add nothing,
  // and the arc near 1000 would have stretched the box had it counted.
  EXPECT_EQ(changed[1], (Bounds{-5, -7, 20, 40, true}));

  // A null list is accepted, and a search that touched nothing appends no box at all, so the size
  // stays 2.
  CollectChangedBox(nullptr, search);
  CollectChangedBox(&changed, MazeRouteResult{});
  EXPECT_EQ(changed.size(), 2u);
}

TEST(RunTally, PublishesConnectionsNetsViasAndLength) {
  MazeTreeRouteResult result;
  result.branch_metrics.routed_connections = 5;
  result.branch_metrics.unrouted_connections = 2;
  result.branch_metrics.route_length_nm = 7000;
  result.routed_nets = 3;
  result.unrouted_nets = 1;
  result.preview.vias = {ViaAt(0), ViaAt(10)};
  RoutingControl control;
  // Vias are counted from the preview here, unlike in ScoreRoute: the metrics' via counter is left
  // unset and 2 is still published. Finished nets are routed plus unrouted, 3 + 1 = 4.
  PublishRunTally(&control, result);
  const RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.connections_routed, 5u);
  EXPECT_EQ(progress.connections_failed, 2u);
  EXPECT_EQ(progress.nets_routed, 3u);
  EXPECT_EQ(progress.nets_finished, 4u);
  EXPECT_EQ(progress.vias, 2u);
  EXPECT_EQ(progress.copper_nm, 7000u);
  PublishRunTally(nullptr, result);
}

TEST(PreviewForNet, KeepsTheNetsSegmentsAndViasInOrderAndNoArc) {
  RoutePreview preview;
  preview.segments = {Seg(0, 1, 1), Seg(2, 3, 2), Seg(4, 5, 1)};
  preview.vias = {ViaAt(7, 2), ViaAt(8, 1)};
  // This arc is on net 1 as well, so its absence from the result shows that arcs are left out, not
  // filtered by net.
  preview.arcs = {RouteArc{{0, 0}, {1, 1}, {2, 0}, 0, 100, 1}};
  const RoutePreview net = PreviewForNet(preview, 1);
  EXPECT_EQ(net.segments, (std::vector<RouteSegment>{Seg(0, 1, 1), Seg(4, 5, 1)}));
  EXPECT_EQ(net.vias, (std::vector<RouteVia>{ViaAt(8, 1)}));
  EXPECT_TRUE(net.arcs.empty());
}

// The walk goes through the old list with a cursor on the new one: a match advances the cursor,
// anything else counts as removed. For {a, b, c} against {a, c}, a matches, b differs from c and
// is removed, then c matches. The answer is the true difference only if the survivors keep their
// old order.
TEST(RemovedCopper, FollowsACursorOverTheSurvivors) {
  const RouteSegment a = Seg(0, 1);
  const RouteSegment b = Seg(1, 2);
  const RouteSegment c = Seg(2, 3);
  struct Case {
    const char* name;
    std::vector<RouteSegment> before;
    std::vector<RouteSegment> after;
    std::vector<RouteSegment> removed;
  };
  const Case cases[] = {
      {"itself", {a, b, c}, {a, b, c}, {}},
      {"all gone", {a, b, c}, {}, {a, b, c}},
      {"middle gone", {a, b, c}, {a, c}, {b}},
      // A does not match the cursor's B and counts as removed; B then matches.
      {"reordered", {a, b}, {b, a}, {a}},
  };
  for (const Case& k : cases) {
    RoutePreview before;
    before.segments = k.before;
    RoutePreview after;
    after.segments = k.after;
    EXPECT_EQ(RemovedCopper(before, after).segments, k.removed) << k.name;
  }

  // Each list runs its own cursor.
  RoutePreview before;
  before.segments = {a, b};
  before.vias = {ViaAt(0), ViaAt(9)};
  before.arcs = {RouteArc{{0, 0}, {1, 1}, {2, 0}, 0, 100, 1}};
  RoutePreview after;
  after.segments = {b};
  after.vias = {ViaAt(0), ViaAt(9)};
  const RoutePreview removed = RemovedCopper(before, after);
  EXPECT_EQ(removed.segments, (std::vector<RouteSegment>{a}));
  EXPECT_TRUE(removed.vias.empty());
  // The new preview has no arcs, so that cursor is at its end from the start and the whole old
  // list must be reported.
  EXPECT_EQ(removed.arcs, before.arcs);
}

}  // namespace
}  // namespace router::routing
