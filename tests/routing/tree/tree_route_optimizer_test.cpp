/*
 * Tests the choice between net orders, first on invented results and then on a routed board. The
 * selection tests turn rows of keys into candidates and check which index wins, pair by pair and
 * over longer lists. The board test routes four fixed orders through the optimizer and repeats
 * each with a direct router call, so it relies on the router giving the same copper for the same
 * input. It then checks that the selected index agrees with the rule tested before.
 */
#include "routing/tree/tree_route_optimizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"

#include "board_fixtures.h"

namespace router::routing {
namespace {

// The keys the selection reads, in rule order.
struct Keys {
  // Rows are written as positional initialisers, so the field order is both the ranking and the
  // meaning of each literal. Keys{true} is a complete result with every count at zero.
  bool complete = false;
  std::uint64_t nets = 0;
  std::uint64_t connections = 0;
  std::uint64_t findings = 0;
  std::uint64_t vias = 0;
  std::int64_t length_nm = 0;
  std::uint64_t segments = 0;
  std::uint64_t expansions = 0;
};

// Complete is the only status that differs from Partial here, and it is set from the flag alone,
// so the other keys can be combined with it freely.
MazeTreeRouteResult ResultWith(const Keys& keys) {
  MazeTreeRouteResult result;
  result.status = keys.complete ? RouteRunStatus::Complete : RouteRunStatus::Partial;
  result.routed_nets = keys.nets;
  result.branch_metrics.routed_connections = keys.connections;
  result.branch_metrics.via_count = keys.vias;
  result.branch_metrics.route_length_nm = keys.length_nm;
  result.branch_metrics.expansions = keys.expansions;
  result.validation.findings.assign(keys.findings, RoutingIssue{"CLEARANCE", "too close"});
  result.preview.segments.assign(keys.segments, RouteSegment{});
  return result;
}

// The orders repeat after four entries and serve as labels only; the tests look at the index that
// wins.
std::vector<TreeOrderCandidate> CandidatesWith(const std::vector<Keys>& keys) {
  constexpr TreeNetOrder kOrders[] = {TreeNetOrder::AscendingId, TreeNetOrder::DescendingId,
                                      TreeNetOrder::MostTerminalsFirst, TreeNetOrder::FewestTerminalsFirst};
  std::vector<TreeOrderCandidate> candidates;
  for (std::size_t i = 0; i < keys.size(); ++i) candidates.push_back({kOrders[i % 4], ResultWith(keys[i])});
  return candidates;
}

// In each of the first eight rows the later candidate leads on one key while the earlier one
// leads, or ties, on the keys ranked below it. In the second row, 6 nets with 10 vias beat 5 nets
// with none. An expected index of 1 means the later candidate took over.
TEST(TreeOrderSelection, EachKeyOutranksEveryLaterOne) {
  // A complete board with findings cannot exist (Complete needs none), so the
  // findings rows compare incomplete results.
  const Keys base{true, 5, 9, 0, 4, 1000, 20, 300};
  Keys partial = base;
  partial.complete = false;
  // Two findings leave room for a candidate with one and another with none, which the findings
  // rows need.
  partial.findings = 2;
  struct Case {
    std::string name;
    Keys earlier;
    Keys later;
    std::uint64_t expected;
  };
  // Takes the keys by value, so base and partial stay unchanged from row to row.
  auto with = [](Keys keys, auto&& change) {
    change(keys);
    return keys;
  };
  const std::vector<Case> cases = {
      {"complete beats more nets",
       with(base, [](Keys& k) { k.complete = false; k.nets = 9; }), base, 1},
      {"more nets beat ten fewer vias",
       with(partial, [](Keys& k) { k.vias = 0; }), with(partial, [](Keys& k) { k.nets = 6; k.vias = 10; }), 1},
      {"more connections beat fewer findings",
       with(partial, [](Keys& k) { k.findings = 0; }), with(partial, [](Keys& k) { k.connections = 10; }), 1},
      {"fewer findings beat fewer vias",
       with(partial, [](Keys& k) { k.vias = 0; }), with(partial, [](Keys& k) { k.findings = 1; }), 1},
      {"fewer vias beat shorter length",
       with(base, [](Keys& k) { k.length_nm = 1; }), with(base, [](Keys& k) { k.vias = 3; }), 1},
      {"shorter length beats fewer segments",
       with(base, [](Keys& k) { k.segments = 1; }), with(base, [](Keys& k) { k.length_nm = 999; }), 1},
      {"fewer segments beat fewer expansions",
       with(base, [](Keys& k) { k.expansions = 1; }), with(base, [](Keys& k) { k.segments = 19; }), 1},
      {"fewer expansions decide last", base, with(base, [](Keys& k) { k.expansions = 299; }), 1},
      {"all equal keeps the earlier", base, base, 0},
      {"worse on the first differing key loses", base, with(base, [](Keys& k) { k.vias = 5; k.length_nm = 1; }), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectTreeOrderCandidate(CandidatesWith({c.earlier, c.later})), c.expected);
    // The rule is strict: swapping the pair must not make both win.
    const bool later_better = TreeOrderCandidateBetter(ResultWith(c.later), ResultWith(c.earlier));
    const bool earlier_better = TreeOrderCandidateBetter(ResultWith(c.earlier), ResultWith(c.later));
    EXPECT_FALSE(later_better && earlier_better);
  }
}

// The choice is carried along the list and replaced only by a strictly better candidate. In the
// third row index 1 replaces 0, index 2 is incomplete and loses despite its 8 nets against 3, and
// index 3 only ties, so 1 stays.
TEST(TreeOrderSelection, RunningChoiceOverFourCandidates) {
  const Keys routed_more{false, 8, 20, 0, 1, 10, 2, 3};
  const Keys complete{true, 3, 4, 0, 50, 90000, 70, 900};
  struct Case {
    std::string name;
    std::vector<Keys> keys;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"four identical results select the first", {complete, complete, complete, complete}, 0},
      {"only the third complete wins whatever the others route", {routed_more, routed_more, complete, routed_more}, 2},
      {"a tie with the selected later candidate keeps it", {routed_more, complete, routed_more, complete}, 1},
      {"empty list", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectTreeOrderCandidate(CandidatesWith(c.keys)), c.expected);
  }
}

// An empty list selects index 0, which is already out of range, so Selected must throw there
// instead of reading past the end. With two candidates, index 1 is the last valid one and 2 the
// first to throw.
TEST(OptimizedTreeRouteResult, SelectedIsRangeChecked) {
  const OptimizedTreeRouteResult empty;
  EXPECT_THROW((void)empty.Selected(), std::out_of_range);

  OptimizedTreeRouteResult result;
  result.candidates = CandidatesWith({Keys{}, Keys{true}});
  result.selected = 1;
  EXPECT_EQ(&result.Selected(), &result.candidates[1]);
  result.selected = 2;
  EXPECT_THROW((void)result.Selected(), std::out_of_range);
}

// Two copper layers, one two-pad net per row; net 2 has a third pad so that
// the terminal-count orders differ from the id orders.
Board SmallBoard() {
  // All three pads of net 2 share the row at 15, so each net can run straight along its own row.
  return fixtures::ThroughHoleBoard(30, 30, {{0, ""}, {1, "N1"}, {2, "N2"}, {3, "N3"}},
                                    {{1, {{5, 5}, {25, 5}}}, {2, {{5, 15}, {15, 15}, {25, 15}}}, {3, {{5, 25}, {25, 25}}}});
}

// Reads the net ids in the order of the result's records, which follow the routing order and not
// the ids: a descending run gives 3, 2, 1.
std::vector<std::int32_t> NetOrder(const MazeTreeRouteResult& result) {
  std::vector<std::int32_t> order;
  for (const NetTreeRouteRecord& record : result.nets) order.push_back(record.intent.net_id);
  return order;
}

TEST(OptimizeTreeNetOrder, RoutesFourFixedOrdersAndSelectsByTheRunningRule) {
  const Board board = SmallBoard();
  const RoutingConfig config;
  const OptimizedTreeRouteResult optimized = OptimizeTreeNetOrder(board, config);

  // Stops the test on a wrong count, since the loop and the checks after it index four candidates.
  ASSERT_EQ(optimized.candidates.size(), 4u);
  const TreeNetOrder expected_orders[] = {TreeNetOrder::AscendingId, TreeNetOrder::DescendingId,
                                          TreeNetOrder::MostTerminalsFirst, TreeNetOrder::FewestTerminalsFirst};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TreeOrderCandidate& candidate = optimized.candidates[i];
    EXPECT_EQ(candidate.order, expected_orders[i]);
    // Each candidate is exactly the plain run of its order.
    TreeRoutingPolicy policy;
    policy.net_order = expected_orders[i];
    const MazeTreeRouteResult direct = RouteAllNetTrees(board, config, policy, RoutingTraceContext{}, nullptr);
    EXPECT_EQ(NetOrder(candidate.result), NetOrder(direct));
    EXPECT_EQ(candidate.result.status, direct.status);
    EXPECT_EQ(candidate.result.preview.segments, direct.preview.segments);
    EXPECT_EQ(candidate.result.preview.vias, direct.preview.vias);
  }
  EXPECT_EQ(NetOrder(optimized.candidates[0].result), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(NetOrder(optimized.candidates[1].result), (std::vector<std::int32_t>{3, 2, 1}));
  // Only net 2's place is checked for the terminal-count orders. Nets 1 and 3 both have two pads,
  // so their order depends on how ties are broken.
  EXPECT_EQ(optimized.candidates[2].result.nets.front().intent.net_id, 2);
  EXPECT_EQ(optimized.candidates[3].result.nets.back().intent.net_id, 2);

  EXPECT_EQ(optimized.selected, SelectTreeOrderCandidate(optimized.candidates));
  EXPECT_TRUE(optimized.Selected().result.Complete());
  EXPECT_GT(optimized.runtime, std::chrono::nanoseconds{0});
}

}  // namespace
}  // namespace router::routing
