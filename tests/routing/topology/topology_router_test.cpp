/*
 * Routes small hand-placed boards and checks the status, issue codes, path, counters and trace
 * events that come back. The single-net tests call RouteTopologyTwoTerminalNet, either directly or
 * through a helper that also records the trace; the batch tests call RouteTopologySelectedNets and
 * compare its totals with what the individual nets reported. Three outcomes are kept apart
 * throughout: a refusal before any search is Blocked, a search or terminal that gives no path is
 * Failed, and a batch with mixed results is Partial. Pad positions go in as plain millimetres,
 * while expected points are scaled to board units first.
 */
#include "routing/topology/topology_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixtures.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {
namespace {

using fixtures::kMm;

// The ids are taken as given, with no check, so a test can pass none or two of them to provoke a
// refusal.
RoutingScope ScopeOf(std::vector<std::int32_t> nets) {
  RoutingScope scope;
  scope.net_ids = std::move(nets);
  return scope;
}

// The orthogonal policy leaves an offset pair just two single-bend shapes, which is what lets the
// tests name exact corners. The config comes back by value, so a test can alter its own copy.
RoutingConfig ConfigFor(const Board& board) { return fixtures::ConfigFor(board, AnglePolicy::Orthogonal); }

// Scales whole millimetres to board units for comparison with results: the pad given to PadsBoard
// as {5, 10} is expected back as At(5, 10).
Point At(std::int64_t x_mm, std::int64_t y_mm) { return {x_mm * kMm, y_mm * kMm}; }

// Net 1 ("A") on the pads given, net 2 ("B") on the blockers, 30 by 20 mm.
Board PadsBoard(std::vector<Point> net_pads_mm, std::vector<Point> blockers_mm = {}) {
  // Without blockers net 2 still exists but has no pads, so the net list is the same in all tests
  // that use this board.
  return fixtures::ThroughHoleBoard(30, 20, {{0, ""}, {1, "A"}, {2, "B"}},
                                    {{1, std::move(net_pads_mm)}, {2, std::move(blockers_mm)}});
}

// Holds the events outside the sink, which is local to RouteTraced and gone by the time a test
// looks at them.
struct Traced {
  TopologyRouteResult result;
  std::vector<RoutingTraceEnvelope> events;
};

// The events are collected only after the router has returned, so the list includes the closing
// one that ExpectIntentResultLast looks for.
Traced RouteTraced(const Board& board, const RoutingScope& scope, const RoutingConfig& config) {
  MemoryTraceSink sink(TraceLevel::FullGeometry, {});
  const RoutingTraceContext trace(sink);
  Traced traced;
  traced.result = RouteTopologyTwoTerminalNet(board, scope, config, trace);
  traced.events = sink.Events();
  return traced;
}

// The last event closes the call and agrees with the result.
void ExpectIntentResultLast(const Traced& traced) {
  // Calling back() on an empty vector is undefined, hence the fatal check first. It leaves only
  // this helper; the calling test carries on.
  ASSERT_FALSE(traced.events.empty());
  const RoutingTraceEnvelope& last = traced.events.back();
  EXPECT_EQ(last.type, TraceEvent::IntentResult);
  // Anything short of complete, whether blocked or failed, has to be traced as Refused.
  EXPECT_EQ(last.decision, traced.result.Complete() ? TraceDecision::Accepted : TraceDecision::Refused);
  // The trace repeats the code of the first issue; with no issues it must be an empty string.
  EXPECT_EQ(last.reason_code, traced.result.issues.empty() ? std::string() : traced.result.issues[0].code);
  EXPECT_EQ(last.cost.budget_used, traced.result.expansions);
  std::size_t intents = 0;
  // Each comparison adds 0 or 1. A second closing event earlier in the list would pass the checks
  // on the last one, so the total is checked too.
  for (const RoutingTraceEnvelope& event : traced.events) intents += event.type == TraceEvent::IntentResult;
  EXPECT_EQ(intents, 1u);
}

// A refused call reports no unrouted connection, unlike a failed search, which reports one. Code
// that adds up results must not read a zero here as success.
TEST(VisibilityRouter, RefusalsAreBlockedWithTheirCodeAndDetailAndLeaveNothingUnrouted) {
  const Board three = PadsBoard({{2, 2}, {10, 2}, {20, 2}});
  const Board none = PadsBoard({}, {{2, 2}});
  const Board two = PadsBoard({{2, 2}, {10, 2}});
  // Starts from a config that works for this board and spoils one field, so the refusal can only
  // come from the track width.
  RoutingConfig unusable = ConfigFor(two);
  unusable.trace_width = 0;
  struct Case {
    const char* name;
    // A reference, so the boards above must be declared before the table and outlive it.
    const Board& board;
    RoutingScope scope;
    RoutingConfig config;
    const char* code;
    const char* detail;
  };
  // For a wrong pad count the detail is the number of pads found, "3" or "0". For a wrong number
  // of nets it stays empty, and an unusable config explains itself in words.
  const Case cases[] = {
      {"three pads", three, ScopeOf({1}), ConfigFor(three), "TOPOLOGY_TWO_TERMINALS_REQUIRED", "3"},
      {"no pad", none, ScopeOf({1}), ConfigFor(none), "TOPOLOGY_TWO_TERMINALS_REQUIRED", "0"},
      {"two nets", two, ScopeOf({1, 2}), ConfigFor(two), "TOPOLOGY_SINGLE_NET_SCOPE_REQUIRED", ""},
      {"empty scope", two, ScopeOf({}), ConfigFor(two), "TOPOLOGY_SINGLE_NET_SCOPE_REQUIRED", ""},
      {"capability", two, ScopeOf({1}), unusable, "ROUTING_CONFIG_INVALID", "track width 0 nm is not above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Traced traced = RouteTraced(c.board, c.scope, c.config);
    EXPECT_EQ(traced.result.status, RouteRunStatus::Blocked);
    // Guards the indexing below. Being fatal, it ends the whole test, so later cases are not run
    // after it fails.
    ASSERT_EQ(traced.result.issues.size(), 1u);
    EXPECT_EQ(traced.result.issues[0].code, c.code);
    EXPECT_EQ(traced.result.issues[0].detail, c.detail);
    EXPECT_EQ(traced.result.unrouted_connections, 0u);
    EXPECT_EQ(traced.result.routed_connections, 0u);
    EXPECT_TRUE(traced.result.preview.Empty());
    ExpectIntentResultLast(traced);
  }
}

TEST(VisibilityRouter, AlignedPairIsOneStraightSegment) {
  // Both pads lie at y = 10, so no bend is needed and the length is simply 25 - 5 = 20 mm.
  const Board board = PadsBoard({{5, 10}, {25, 10}});
  const Traced traced = RouteTraced(board, ScopeOf({1}), ConfigFor(board));
  const TopologyRouteResult& result = traced.result;
  ASSERT_TRUE(result.Complete());
  EXPECT_EQ(result.net, 1);
  EXPECT_EQ(result.routed_connections, 1u);
  EXPECT_EQ(result.unrouted_connections, 0u);
  EXPECT_EQ(result.transitions, (std::vector<TopologyTransition>{TopologyTransition::Straight}));
  ASSERT_EQ(result.anchors.size(), 2u);
  EXPECT_EQ(result.anchors[0].kind, TopologyAnchorKind::StartTerminal);
  EXPECT_EQ(result.anchors[1].kind, TopologyAnchorKind::GoalTerminal);
  EXPECT_EQ(result.points, (std::vector<Point>{At(5, 10), At(25, 10)}));
  ASSERT_EQ(result.preview.segments.size(), 1u);
  EXPECT_EQ(result.preview.segments[0], (RouteSegment{At(5, 10), At(25, 10), 0, 250000, 1}));
  EXPECT_TRUE(result.preview.vias.empty());
  EXPECT_EQ(result.length_nm, 20 * kMm);
  EXPECT_EQ(result.vias, 0u);
  // The graph holds more than the two pads even on an empty board, yet the search below expands
  // just two nodes.
  EXPECT_GT(result.graph_nodes, 2u);
  // Start and goal: taking up the goal counts as an expansion too. The budget test below relies on
  // this, since a budget of one is then one short.
  EXPECT_EQ(result.expansions, 2u);
  ExpectIntentResultLast(traced);
  // One anchor_selected per path node, start to goal.
  std::vector<std::uint64_t> positions;
  // The position must be the first field and an unsigned 64-bit count; std::get throws if the
  // field holds another type. Reordering the event's fields therefore breaks this loop.
  for (const RoutingTraceEnvelope& event : traced.events) {
    if (event.type == TraceEvent::AnchorSelected) positions.push_back(std::get<std::uint64_t>(event.fields[0].value));
  }
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{0, 1}));
}

// Both corners give the same length, so the free case pins down the tie-break: horizontal first.
// The second case puts a pad of net 2 on that corner, at (25, 5), and the path must switch to (5,
// 15).
TEST(VisibilityRouter, OffsetPairBendsHorizontalFirstUnlessThatLegIsBlocked) {
  struct Case {
    const char* name;
    std::vector<Point> blockers_mm;
    TopologyTransition transition;
    Point bend;
  };
  const Case cases[] = {
      {"free", {}, TopologyTransition::HorizontalThenVertical, At(25, 5)},
      {"corner taken", {{25, 5}}, TopologyTransition::VerticalThenHorizontal, At(5, 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Board board = PadsBoard({{5, 5}, {25, 15}}, c.blockers_mm);
    const TopologyRouteResult result = RouteTopologyTwoTerminalNet(board, ScopeOf({1}), ConfigFor(board), {});
    ASSERT_TRUE(result.Complete());
    // A bend is one transition between two anchors but two segments in the preview, so the two
    // counts differ on purpose.
    EXPECT_EQ(result.transitions, (std::vector<TopologyTransition>{c.transition}));
    ASSERT_EQ(result.preview.segments.size(), 2u);
    EXPECT_EQ(result.preview.segments[0].start, At(5, 5));
    EXPECT_EQ(result.preview.segments[0].end, c.bend);
    EXPECT_EQ(result.preview.segments[1].start, c.bend);
    EXPECT_EQ(result.preview.segments[1].end, At(25, 15));
    // 20 mm across plus 10 mm up, whichever leg comes first.
    EXPECT_EQ(result.length_nm, 30 * kMm);
  }
}

// Each surface pad exists on one side only, so the pair cannot be joined without a layer change.
TEST(VisibilityRouter, FrontAndBackPadsJoinThroughOneViaSpanningTheStackup) {
  Board board = fixtures::EmptyBoard(30 * kMm, 20 * kMm);
  board.footprints.push_back(fixtures::Part("U1", At(5, 10), {fixtures::SmdPad(1, "F.Cu")}));
  board.footprints.push_back(fixtures::Part("U2", At(25, 10), {fixtures::SmdPad(1, "B.Cu")}));
  // The footprints were pushed straight into the board, so the data derived from them has to be
  // rebuilt before routing.
  board.RebuildDerivedData();
  const RoutingConfig config = ConfigFor(board);
  const Traced traced = RouteTraced(board, ScopeOf({1}), config);
  const TopologyRouteResult& result = traced.result;
  // The message looks at the first issue only if there is one, as a result can be incomplete with
  // an empty list.
  ASSERT_TRUE(result.Complete()) << (result.issues.empty() ? ""
                                                           : result.issues[0].code + " " + result.issues[0].detail);
  EXPECT_EQ(result.vias, 1u);
  ASSERT_EQ(result.preview.vias.size(), 1u);
  EXPECT_EQ(result.preview.vias[0].top, config.stackup.Front());
  EXPECT_EQ(result.preview.vias[0].bottom, config.stackup.Back());
  EXPECT_EQ(std::count(result.transitions.begin(), result.transitions.end(), TopologyTransition::Via), 1);
  // Anchor layers are positions in the routing stackup, 0 for the front and 1 for the back here.
  EXPECT_EQ(result.anchors.front().layer, 0);
  EXPECT_EQ(result.anchors.back().layer, 1);
  ExpectIntentResultLast(traced);
}

TEST(VisibilityRouter, BudgetOfOneExpandsOnlyTheStartAndFailsWithTheBudgetCode) {
  const Board board = PadsBoard({{5, 10}, {25, 10}});
  RoutingConfig config = ConfigFor(board);
  // The same pair completes with two expansions, so this stops the search after the start, just
  // before the goal.
  config.maximum_expansions = 1;
  const Traced traced = RouteTraced(board, ScopeOf({1}), config);
  const TopologyRouteResult& result = traced.result;
  EXPECT_EQ(result.status, RouteRunStatus::Failed);
  // The net was accepted for routing, so it counts as unrouted, in contrast to the refusals above.
  EXPECT_EQ(result.unrouted_connections, 1u);
  EXPECT_EQ(result.expansions, 1u);
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, "TOPOLOGY_EXPANSION_BUDGET_EXHAUSTED");
  EXPECT_TRUE(result.preview.Empty());
  EXPECT_TRUE(result.anchors.empty());
  ExpectIntentResultLast(traced);
}

TEST(VisibilityRouter, WalledInPadFailsWithNoRealisablePath) {
  // Net 2's track square round the goal on both layers leaves no way in.
  Board board = PadsBoard({{5, 10}, {25, 10}});
  fixtures::Enclose(board, At(25, 10), 2 * kMm, 2);
  // The wall was added after PadsBoard had finished the board, so its derived data is rebuilt
  // here.
  board.RebuildDerivedData();
  const TopologyRouteResult result = RouteTopologyTwoTerminalNet(board, ScopeOf({1}), ConfigFor(board), {});
  EXPECT_EQ(result.status, RouteRunStatus::Failed);
  EXPECT_EQ(result.unrouted_connections, 1u);
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, "TOPOLOGY_NO_REALISABLE_PATH");
  // More than the start was expanded: the search really spread out before giving up, which tells
  // this failure from a covered terminal or a small budget.
  EXPECT_GT(result.expansions, 1u);
}

TEST(VisibilityRouter, PadCentreCoveredOnItsFirstLayerFailsAtTheTerminal) {
  // Net 2's track runs over the start pad's centre on the front, the first
  // layer the pad is on; the back is free but never tried.
  Board board = PadsBoard({{5, 10}, {25, 10}});
  // A vertical track at x = 5 from y = 5 to y = 15 passes right over the start pad at (5, 10).
  board.tracks.push_back(fixtures::MakeTrack(At(5, 5), At(5, 15), "F.Cu", 2));
  board.RebuildDerivedData();
  const TopologyRouteResult result = RouteTopologyTwoTerminalNet(board, ScopeOf({1}), ConfigFor(board), {});
  EXPECT_EQ(result.status, RouteRunStatus::Failed);
  EXPECT_EQ(result.unrouted_connections, 1u);
  EXPECT_EQ(result.issues, (std::vector<RoutingIssue>{{"TOPOLOGY_TERMINAL_ACCESS_BLOCKED", ""}}));
  // The graph is already built when the terminal is found covered, but the search has not started,
  // so there are nodes and no expansions.
  EXPECT_GT(result.graph_nodes, 0u);
  EXPECT_EQ(result.expansions, 0u);
}

TEST(VisibilityRouter, SameBoardGivesTheSamePath) {
  // Four blockers between the pads give the search real choices, where an unstable order could
  // show.
  const Board board = PadsBoard({{3, 3}, {27, 17}}, {{10, 3}, {15, 10}, {20, 17}, {25, 8}});
  const TopologyRouteResult first = RouteTopologyTwoTerminalNet(board, ScopeOf({1}), ConfigFor(board), {});
  const TopologyRouteResult second = RouteTopologyTwoTerminalNet(board, ScopeOf({1}), ConfigFor(board), {});
  // Without this, two failed runs with equally empty paths would pass as the same.
  ASSERT_TRUE(first.Complete());
  EXPECT_EQ(first.anchors, second.anchors);
  EXPECT_EQ(first.preview.segments, second.preview.segments);
  EXPECT_EQ(first.expansions, second.expansions);
  // Equal counters show that the search did the same work, not merely that it ended on the same
  // path.
  EXPECT_EQ(first.links_evaluated, second.links_evaluated);
}

// ---------------------------------------------------------------------------
// Selected nets

TEST(VisibilityBatch, FailedNetsAreNamedInTheirIssuesAndCountAsUnrouted) {
  // Net 1 routes; net 2 has three pads; net 3's goal is walled in by net 4.
  Board board =
      fixtures::ThroughHoleBoard(40, 20, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}},
                                 {{1, {{2, 2}, {10, 2}}}, {2, {{2, 8}, {10, 8}, {18, 8}}}, {3, {{2, 15}, {30, 15}}}});
  fixtures::Enclose(board, At(30, 15), 2 * kMm, 4);
  board.RebuildDerivedData();
  // Taken after the wall is drawn, so the wall's own tracks are part of the baseline.
  const std::size_t tracks = board.tracks.size();
  MemoryTraceSink sink(TraceLevel::Decisions, {});
  const TopologyBatchResult result =
      RouteTopologySelectedNets(board, ScopeOf({1, 2, 3}), ConfigFor(board), RoutingTraceContext(sink));
  EXPECT_EQ(result.status, RouteRunStatus::Partial);
  EXPECT_EQ(result.routed_connections, 1u);
  // Net 2 counts as unrouted here although the single-net call reports zero for such a refusal;
  // the batch counts every selected net that has no route.
  EXPECT_EQ(result.unrouted_connections, 2u);
  ASSERT_EQ(result.issues.size(), 2u);
  // The batch puts the net in front of the single-net detail: "3" becomes "net 2: 3". An empty
  // detail leaves just "net 3".
  EXPECT_EQ(result.issues[0], (RoutingIssue{"TOPOLOGY_TWO_TERMINALS_REQUIRED", "net 2: 3"}));
  EXPECT_EQ(result.issues[1], (RoutingIssue{"TOPOLOGY_NO_REALISABLE_PATH", "net 3"}));
  // Only routed nets leave an intent, so positions in this list do not match positions in the
  // scope.
  ASSERT_EQ(result.intents.size(), 1u);
  EXPECT_EQ(result.intents[0].net, 1);
  EXPECT_EQ(result.length_nm, 8 * kMm);
  EXPECT_EQ(result.preview.segments.size(), 1u);
  // The failed search of net 3 is counted with the rest.
  std::uint64_t expansions = 0;
  for (const RoutingTraceEnvelope* event : sink.Of(TraceEvent::IntentResult)) expansions += *event->cost.budget_used;
  EXPECT_EQ(result.expansions, expansions);
  // Net 1 is a straight run like the aligned pair, which takes two expansions, so a larger total
  // has to include net 3.
  EXPECT_GT(result.expansions, 2u);
  // Every net's events carry its id; the batch opens and closes the trace.
  ASSERT_EQ(sink.CountOf(TraceEvent::IntentResult), 3u);
  EXPECT_EQ(sink.Of(TraceEvent::IntentResult)[2]->net_id, std::optional<std::int32_t>{3});
  EXPECT_EQ(sink.Events().front().type, TraceEvent::RunStarted);
  EXPECT_EQ(sink.Events().back().type, TraceEvent::RunTerminal);
  // The board passed in is never changed.
  EXPECT_EQ(board.tracks.size(), tracks);
  EXPECT_TRUE(board.vias.empty());
}

TEST(VisibilityBatch, LaterNetMeetsTheCopperOfEarlierOnesOnASingleLayer) {
  // The nets cross at (15, 10). Net 1 runs from x = 1 to x = 29 on a 30 mm wide board, which
  // leaves net 2 no way round its ends on one layer.
  Board board = fixtures::ThroughHoleBoard(30, 20, {{0, ""}, {1, "A"}, {2, "B"}},
                                           {{1, {{1, 10}, {29, 10}}}, {2, {{15, 3}, {15, 17}}}});
  RoutingConfig config = ConfigFor(board);
  // Both layers stay in the stackup, but only the front is enabled for routing.
  config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, false});
  const TopologyBatchResult crossing = RouteTopologySelectedNets(board, ScopeOf({1, 2}), config, {});
  EXPECT_EQ(crossing.status, RouteRunStatus::Partial);
  EXPECT_EQ(crossing.routed_connections, 1u);
  ASSERT_EQ(crossing.intents.size(), 1u);
  // Nets are routed in scope order, so net 1 gets the free board and net 2 meets its copper.
  EXPECT_EQ(crossing.intents[0].net, 1);
  ASSERT_FALSE(crossing.issues.empty());
  EXPECT_TRUE(crossing.issues[0].detail.starts_with("net 2")) << crossing.issues[0].detail;
  // Net 1 blocked net 2 without its track being written to the caller's board.
  EXPECT_TRUE(board.tracks.empty());

  // With the back enabled the second net takes vias round the first.
  const TopologyBatchResult both = RouteTopologySelectedNets(board, ScopeOf({1, 2}), ConfigFor(board), {});
  EXPECT_TRUE(both.Complete()) << (both.issues.empty() ? "" : both.issues[0].code + " " + both.issues[0].detail);
  EXPECT_EQ(both.routed_connections, 2u);
  // A pad is entered on the first layer it is on, the front, so net 2 goes down before net 1 and
  // comes back up after it: two vias, even though its pads reach both layers.
  EXPECT_EQ(both.vias, 2u);
}

TEST(VisibilityBatch, UnresolvedScopeIsBlockedBetweenTheRunEvents) {
  const Board board = PadsBoard({{5, 10}, {25, 10}});
  RoutingScope named_badly = ScopeOf({1});
  // The net list is still valid; a recorded issue alone is enough to block the batch.
  named_badly.issues.push_back({"ROUTING_NET_UNKNOWN", "X"});
  for (const RoutingScope& scope : {ScopeOf({}), named_badly}) {
    MemoryTraceSink sink(TraceLevel::Decisions, {});
    const TopologyBatchResult result =
        RouteTopologySelectedNets(board, scope, ConfigFor(board), RoutingTraceContext(sink));
    EXPECT_EQ(result.status, RouteRunStatus::Blocked);
    EXPECT_EQ(result.issues, (std::vector<RoutingIssue>{{"ROUTING_SCOPE_UNRESOLVED", ""}}));
    // Just the opening and closing events: no net was attempted, so no IntentResult lies between
    // them.
    ASSERT_EQ(sink.Events().size(), 2u);
    EXPECT_EQ(sink.Events()[0].type, TraceEvent::RunStarted);
    EXPECT_EQ(sink.Events()[1].type, TraceEvent::RunTerminal);
  }
}

}  // namespace
}  // namespace router::routing
