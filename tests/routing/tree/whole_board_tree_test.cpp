#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/thread_placement.h"
#include "routing/grid/maze_router.h"
#include "routing/legality/geometry_edits.h"
#include "routing/model/capability_evaluation.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/search_chain.h"
#include "routing/validate/routing_validator.h"

#include "board_fixtures.h"
#include "net_tree_harness.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using net_tree_testing::AddWall;
using net_tree_testing::BoardWith;
using net_tree_testing::RowsBoard;

std::vector<std::int32_t> NetOrder(const MazeTreeRouteResult& result) {
  std::vector<std::int32_t> order;
  for (const NetTreeRouteRecord& record : result.nets) order.push_back(record.intent.net_id);
  return order;
}

bool HasIssue(const std::vector<RoutingIssue>& issues, const std::string& code) {
  for (const RoutingIssue& issue : issues) {
    if (issue.code == code) return true;
  }
  return false;
}

MazeTreeRouteResult RouteBoard(const Board& board, const RoutingConfig& config,
                               const TreeRoutingPolicy& policy = {}, const RoutingTraceContext& trace = {},
                               RoutingControl* control = nullptr) {
  return RouteAllNetTrees(board, config, policy, trace, control);
}

RoutingConfig Workers(std::uint64_t workers) {
  RoutingConfig config;
  config.net_workers = workers;
  return config;
}

// Everything but thread and cache bookkeeping and run times must agree.
void ExpectSameRouting(const MazeTreeRouteResult& a, const MazeTreeRouteResult& b, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.preview.segments, b.preview.segments);
  EXPECT_EQ(a.preview.arcs, b.preview.arcs);
  EXPECT_EQ(a.preview.vias, b.preview.vias);
  EXPECT_EQ(a.nets, b.nets);
  EXPECT_EQ(a.issues, b.issues);
  EXPECT_EQ(a.validation.findings, b.validation.findings);
  BranchMetrics metrics_a = a.branch_metrics;
  BranchMetrics metrics_b = b.branch_metrics;
  metrics_a.runtime = metrics_b.runtime = std::chrono::nanoseconds{0};
  EXPECT_EQ(metrics_a, metrics_b);
  RouteCleanupMetrics cleanup_a = a.cleanup_metrics;
  RouteCleanupMetrics cleanup_b = b.cleanup_metrics;
  cleanup_a.runtime = cleanup_b.runtime = std::chrono::nanoseconds{0};
  EXPECT_EQ(cleanup_a, cleanup_b);
  EXPECT_EQ(a.zugzwangs, b.zugzwangs);
  EXPECT_EQ(a.reserved_exits, b.reserved_exits);
  EXPECT_EQ(a.tidied_tracks, b.tidied_tracks);
  EXPECT_EQ(a.tidied_vias, b.tidied_vias);
  EXPECT_EQ(a.routed_nets, b.routed_nets);
  EXPECT_EQ(a.unrouted_nets, b.unrouted_nets);
  EXPECT_EQ(a.scope.net_ids, b.scope.net_ids);
}

// ---------------------------------------------------------------------------
// RouteAllNetTrees

TEST(RouteAllNetTrees, RoutesEveryNetAndSetsAsideNetsWithFewerThanTwoPads) {
  // Net 4 has one pad, net 5 none; net 3 has three pads, so two branches.
  const Board board = BoardWith(30, 40, 5,
                                {{1, {{5, 5}, {25, 5}}},
                                 {2, {{5, 15}, {25, 15}}},
                                 {3, {{5, 25}, {15, 25}, {25, 25}}},
                                 {4, {{15, 35}}}});
  const MazeTreeRouteResult result = RouteBoard(board, RoutingConfig{});

  EXPECT_EQ(result.status, RouteRunStatus::Complete);
  EXPECT_TRUE(result.Complete()) << (result.issues.empty() ? "" : result.issues.front().code);
  EXPECT_TRUE(result.validation.Valid());
  EXPECT_FALSE(HasIssue(result.issues, "ROUTING_TALLY_DISAGREES_WITH_BOARD"));
  EXPECT_EQ(result.scope.net_ids, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(result.routed_nets, 3U);
  EXPECT_EQ(result.unrouted_nets, 0U);
  EXPECT_EQ(result.branch_metrics.routed_connections, 4U);
  EXPECT_EQ(result.branch_metrics.unrouted_connections, 0U);
  EXPECT_FALSE(result.preview.segments.empty());
  EXPECT_TRUE(board.tracks.empty());  // the input board is never changed

  ASSERT_EQ(NetOrder(result), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result.nets[i].outcome, NetOutcome::Routed) << i;
    EXPECT_TRUE(result.nets[i].connected) << i;
  }
  for (const auto& [i, text] : {std::pair<std::size_t, const char*>{3, "1"}, {4, "0"}}) {
    const NetTreeRouteRecord& record = result.nets[i];
    EXPECT_EQ(record.outcome, NetOutcome::Unrouted) << i;
    EXPECT_EQ(record.routed_branches + record.unrouted_branches, 0U) << i;
    ASSERT_EQ(record.issues.size(), 1U) << i;
    EXPECT_EQ(record.issues[0].code, "TREE_NET_TERMINALS_INSUFFICIENT") << i;
    EXPECT_EQ(record.issues[0].detail, text) << i;
  }
}

TEST(RouteAllNetTrees, RefusesToStartWhenNothingCanBeRouted) {
  // Net 2 has three pads, net 1 two, net 3 one: 2 + 1 + 0 poured branches.
  const Board board = BoardWith(30, 40, 3, {{2, {{5, 5}, {15, 5}, {25, 5}}}, {1, {{5, 15}, {25, 15}}}, {3, {{5, 25}}}});
  RoutingConfig poured;
  poured.poured_nets = {"N3", "N1", "N2"};
  const MazeTreeRouteResult all_poured = RouteBoard(board, poured);
  EXPECT_EQ(all_poured.status, RouteRunStatus::Blocked);
  ASSERT_EQ(all_poured.issues.size(), 1U);
  EXPECT_EQ(all_poured.issues[0].code, "TREE_NO_ROUTABLE_NETS");
  EXPECT_EQ(all_poured.issues[0].detail, "");
  EXPECT_EQ(all_poured.scope.issues, all_poured.issues);
  EXPECT_EQ(all_poured.poured_branches, 3U);
  EXPECT_EQ(all_poured.poured_net_names, (std::vector<std::string>{"N1", "N2", "N3"}));
  ASSERT_EQ(all_poured.nets.size(), 3U);
  for (const NetTreeRouteRecord& record : all_poured.nets) {
    EXPECT_EQ(record.outcome, NetOutcome::NotRoutedBecausePoured) << record.intent.net_id;
  }
  EXPECT_TRUE(all_poured.preview.segments.empty());
  EXPECT_GT(all_poured.branch_metrics.runtime.count(), 0);

  // A configuration the capability check refuses: its issues, no record.
  RoutingConfig broken;
  broken.grid_step = 0;
  const RoutingCapabilityReport report = EvaluateRoutingCapabilities(board, broken);
  ASSERT_FALSE(report.Allowed());
  const MazeTreeRouteResult refused = RouteBoard(board, broken);
  EXPECT_EQ(refused.status, RouteRunStatus::Blocked);
  EXPECT_EQ(refused.issues, report.issues);
  EXPECT_TRUE(refused.nets.empty());
}

// Every net poured, so the run stops after ordering and `nets` shows the order.
std::vector<std::int32_t> OrderOf(const Board& board, TreeRoutingPolicy policy, RoutingConfig config = {}) {
  for (const Net& net : board.nets) {
    if (net.number > 0) config.poured_nets.push_back(net.name);
  }
  return NetOrder(RouteBoard(board, config, policy));
}

TEST(RouteAllNetTrees, TakesNetsUpInThePolicysOrder) {
  // Tree lengths: net 1 20 mm, net 2 16 mm, net 3 2 mm, net 4 30 mm.
  // Terminals: 2, 3, 2, 4.
  const Board board = BoardWith(60, 60, 4,
                                {{1, {{5, 5}, {25, 5}}},
                                 {2, {{5, 15}, {13, 15}, {21, 15}}},
                                 {3, {{5, 25}, {7, 25}}},
                                 {4, {{5, 35}, {15, 35}, {25, 35}, {35, 35}}}});
  RoutingConfig wide_net_4;
  wide_net_4.net_rules.resize(5);
  wide_net_4.net_rules[4].width = wide_net_4.trace_width + 1;
  RoutingConfig zero_width_rule;  // a rule width of 0 means "not set"
  zero_width_rule.net_rules.resize(5);
  zero_width_rule.net_rules[1].width = 0;

  struct Case {
    const char* name;
    TreeRoutingPolicy policy;
    RoutingConfig config;
    std::vector<std::int32_t> order;
  };
  const auto policy = [](TreeNetOrder order, std::vector<std::int32_t> leading = {},
                         std::vector<std::int32_t> only = {}) {
    TreeRoutingPolicy p;
    p.net_order = order;
    p.leading_net_ids = std::move(leading);
    p.net_ids = std::move(only);
    return p;
  };
  const std::vector<Case> cases = {
      {"ascending", policy(TreeNetOrder::AscendingId), {}, {1, 2, 3, 4}},
      {"descending", policy(TreeNetOrder::DescendingId), {}, {4, 3, 2, 1}},
      {"most terminals, tie to the lower net", policy(TreeNetOrder::MostTerminalsFirst), {}, {4, 2, 1, 3}},
      {"fewest terminals", policy(TreeNetOrder::FewestTerminalsFirst), {}, {1, 3, 2, 4}},
      {"shortest first", policy(TreeNetOrder::ShortestFirst), {}, {3, 2, 1, 4}},
      {"wider trace before shorter tree", policy(TreeNetOrder::ShortestFirst), wide_net_4, {4, 3, 2, 1}},
      {"unset rule width is the default", policy(TreeNetOrder::ShortestFirst), zero_width_rule, {3, 2, 1, 4}},
      {"value past the list acts as ascending", policy(static_cast<TreeNetOrder>(9)), {}, {1, 2, 3, 4}},
      {"leading nets first, absent ones ignored", policy(TreeNetOrder::DescendingId, {3, 99, 1}), {}, {3, 1, 4, 2}},
      {"leading net filtered out has no effect", policy(TreeNetOrder::AscendingId, {4, 2}, {3, 1, 2}), {}, {2, 1, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(OrderOf(board, c.policy, c.config), c.order) << c.name;

  // The shuffle depends on the seed alone.
  const TreeRoutingPolicy shuffle = policy(TreeNetOrder::SeededShuffle);
  std::set<std::vector<std::int32_t>> orders;
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    RoutingConfig config;
    config.seed = seed;
    const std::vector<std::int32_t> order = OrderOf(board, shuffle, config);
    EXPECT_EQ(OrderOf(board, shuffle, config), order) << seed;
    orders.insert(order);
  }
  EXPECT_GT(orders.size(), 1U);
}

TEST(RouteAllNetTrees, BoundingBoxOrderIsConsistentWhereThePairwiseRuleCycles) {
  // Net 3's box (aspect 2) lies inside net 1's (aspect 4); net 2 (aspect 3)
  // nests with neither. Pairwise: 3 before 1 (inner first), 1 before 2 (higher
  // aspect), 2 before 3 (higher aspect) - a cycle. The nested pair must keep
  // its order, and the rest falls to the aspect.
  const Board nested =
      BoardWith(100, 60, 3, {{1, {{0, 0}, {40, 10}}}, {2, {{50, 0}, {53, 1}}}, {3, {{1, 1}, {3, 2}}}});
  TreeRoutingPolicy boxes;
  boxes.net_order = TreeNetOrder::BoundingBoxRules;
  EXPECT_EQ(OrderOf(nested, boxes), (std::vector<std::int32_t>{3, 1, 2}));

  // Boxes on one line have the largest aspect each: the order falls to the
  // foreign terminals enclosed (net 5 holds one of net 6's), then the net.
  const Board lines =
      BoardWith(100, 60, 6, {{6, {{25, 20}, {25, 40}}}, {5, {{20, 20}, {30, 20}}}, {4, {{0, 20}, {10, 20}}}});
  // Nets 1 to 3 have no pads, so no box: they share the largest aspect too.
  EXPECT_EQ(OrderOf(lines, boxes), (std::vector<std::int32_t>{1, 2, 3, 4, 6, 5}));
}

TEST(RouteAllNetTrees, NetWorkersGiveTheSerialResult) {
  // Five nets: two pairs of close rows (each pair clashes in a batch) and a
  // three-pad net far from the rest.
  const Board board = BoardWith(30, 60, 5,
                                {{1, {{5, 5}, {25, 5}}},
                                 {2, {{5, 8}, {25, 9}}},
                                 {3, {{5, 25}, {15, 28}, {25, 25}}},
                                 {4, {{5, 40}, {25, 40}}},
                                 {5, {{5, 43}, {25, 42}}}});
  const MazeTreeRouteResult serial = RouteBoard(board, Workers(1));
  ASSERT_EQ(serial.routed_nets, 5U);
  EXPECT_EQ(serial.net_rounds, 0U);
  EXPECT_EQ(serial.net_rounds_used + serial.net_rounds_recomputed, 0U);

  for (const std::uint64_t workers : {4U, 8U}) {
    const MazeTreeRouteResult parallel = RouteBoard(board, Workers(workers));
    ExpectSameRouting(serial, parallel, std::to_string(workers) + " workers");
    // Every net is routed with searches running ahead; how many of them
    // answer depends on the threads' timing, never what is routed.
    EXPECT_EQ(parallel.net_rounds, 5U) << workers;
  }

  // Tracing routes one net at a time.
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const MazeTreeRouteResult traced = RouteBoard(board, Workers(8), {}, RoutingTraceContext(sink));
  ExpectSameRouting(serial, traced, "traced");
  EXPECT_EQ(traced.net_rounds, 0U);
  ASSERT_FALSE(sink.Events().empty());
  EXPECT_EQ(sink.Events().front().type, TraceEvent::RunStarted);
  EXPECT_EQ(sink.Events().back().type, TraceEvent::RunTerminal);
}

// Net 1's pads lie far from net 2's, but a wall of fixed copper (a net with
// no pads) from the top edge down to 47 mm sends net 1 round its end, close
// to net 2's row at 50 mm.
Board DetourBoard() {
  Board board = BoardWith(30, 60, 3, {{1, {{5, 5}, {25, 5}}}, {2, {{5, 50}, {25, 50}}}});
  AddWall(board, {15 * kMm, 0}, {15 * kMm, 47 * kMm}, 3);
  board.RebuildDerivedData();
  return board;
}

// Net 1's first pad stands inside a closed square of net 2's track.
Board WalledInBoard() {
  Board board = RowsBoard({10, 40});
  net_tree_testing::Enclose(board, {5 * kMm, 10 * kMm}, 2 * kMm);
  board.RebuildDerivedData();
  return board;
}

// Net 2's first pad stands in a square of fixed copper (net 5, which has no
// pads), so its turn lays nothing; net 3's pads lie 4 mm from net 4's, whose
// exits its turn reserves.
Board WalledBetweenBoard() {
  Board board = BoardWith(30, 60, 5,
                          {{1, {{5, 5}, {25, 5}}},
                           {2, {{5, 20}, {25, 20}}},
                           {3, {{5, 40}, {25, 40}}},
                           {4, {{5, 44}, {25, 44}}}});
  const Point corners[] = {{3 * kMm, 18 * kMm}, {7 * kMm, 18 * kMm}, {7 * kMm, 22 * kMm}, {3 * kMm, 22 * kMm}};
  for (int i = 0; i < 4; ++i) AddWall(board, corners[i], corners[(i + 1) % 4], 5);
  board.RebuildDerivedData();
  return board;
}

TEST(RouteAllNetTrees, SearchesRunAheadLeaveTheSerialResult) {
  struct Case {
    const char* name;
    Board board;
    std::uint64_t nets = 2;
  };
  // On sixteen workers the next nets are also routed whole ahead of their
  // turn; three-pad nets ask searches from the copper of their own first
  // branch, some of them near the net before.
  const Case cases[] = {
      {"two nets far apart", RowsBoard({5, 30})},
      {"two nets close together", RowsBoard({5, 8})},
      {"a detour lays copper where the second net reads", DetourBoard()},
      {"three-pad nets, some close together",
       BoardWith(30, 60, 5,
                 {{1, {{5, 5}, {15, 9}, {25, 5}}},
                  {2, {{5, 12}, {15, 16}, {25, 12}}},
                  {3, {{5, 30}, {15, 34}, {25, 30}}},
                  {4, {{5, 50}, {15, 46}, {25, 50}}}}),
       4},
      // Its branch floods all it can reach, and the partner may begin the
      // finer retry beside it.
      {"a pad walled in", WalledInBoard(), 1},
      // With exits reserved, the turn after the net that lays nothing takes
      // the exits planned for it on the same board.
      {"a net walled in between others", WalledBetweenBoard(), 3},
  };
  // With exits reserved, the searches run ahead carry the discs of their
  // net's turn: the net in hand's, and the next net's as the board stands
  // before the net in hand is laid, which that net's copper may change.
  for (const bool reserve : {false, true}) {
    const auto config = [&](std::uint64_t workers) {
      RoutingConfig with = Workers(workers);
      with.zugzwang_reservation = reserve;
      return with;
    };
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + (reserve ? ", exits reserved" : "");
      const MazeTreeRouteResult serial = RouteBoard(c.board, config(1));
      EXPECT_EQ(serial.routed_nets, c.nets) << name;
      for (const std::uint64_t workers : {2U, 16U}) {
        ExpectSameRouting(serial, RouteBoard(c.board, config(workers)),
                          name + ", " + std::to_string(workers) + " workers");
      }
    }
  }
}

// Runs on boards that differ only in their copper, with one kept input
// geometry between them, route and judge as runs that build their own: the
// kept geometry takes each board's copper, walls laid, moved and taken away,
// and a run of one net gives its net's judgement as the run's, failures and
// all.
TEST(RouteAllNetTrees, AKeptInputGeometryRoutesAndJudgesAsAFreshOne) {
  const auto walled = [](std::int64_t wall_end_mm) {
    Board board = BoardWith(30, 60, 3, {{1, {{5, 5}, {25, 5}}}, {2, {{5, 50}, {25, 50}}}});
    if (wall_end_mm > 0) AddWall(board, {15 * kMm, 0}, {15 * kMm, wall_end_mm * kMm}, 3);
    board.RebuildDerivedData();
    return board;
  };
  struct Case {
    const char* name;
    std::int64_t wall_end_mm;  // 0 for none; 60 cuts the board in two
  };
  const Case cases[] = {
      {"a wall to 47 mm", 47}, {"no wall", 0}, {"a wall across the board", 60}, {"a wall to 20 mm", 20},
      {"a wall to 47 mm again", 47},
  };
  const std::vector<std::vector<std::int32_t>> scopes = {{1}, {1, 2}, {2}};
  KeptGeometry kept;
  bool failed_somewhere = false;
  for (const Case& c : cases) {
    const Board board = walled(c.wall_end_mm);
    for (const std::vector<std::int32_t>& nets : scopes) {
      TreeRoutingPolicy policy;
      policy.net_ids = nets;
      const MazeTreeRouteResult fresh = RouteBoard(board, RoutingConfig{}, policy);
      policy.input_geometry = &kept;
      const MazeTreeRouteResult reused = RouteBoard(board, RoutingConfig{}, policy);
      const std::string label =
          std::string(c.name) + ", " + std::to_string(nets.size()) + " net(s) from net " + std::to_string(nets.front());
      ExpectSameRouting(fresh, reused, label);
      // The run's judgement is the validator's on its whole copper.
      EXPECT_EQ(reused.validation.findings,
                ValidateRoutePreview(board, reused.scope, RoutingConfig{}, reused.preview).findings)
          << label;
      failed_somewhere = failed_somewhere || !fresh.validation.Valid();
    }
  }
  // The wall across the board leaves net 1 open, which the judgement finds.
  EXPECT_TRUE(failed_somewhere);
}

// A net-3 wall across the board at x = 10 mm on both layers, open only
// between y = 9.37 and 10.38 mm: a track centre fits between y = 9.87 and
// 9.88 mm, off the 500000 and 250000 nm grids and on the 125000 nm grid.
// Net 1 crosses it twice from the left (two branches that need the finest
// retry, the second after the first's copper is down), net 2 once.
Board GapOnlyTheQuarterGridFits() {
  Board board = BoardWith(20, 20, 3, {{1, {{5, 10}, {15, 10}, {15, 14}}}, {2, {{5, 4}, {15, 4}}}});
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    board.tracks.push_back(fixtures::MakeTrack({10 * kMm, 0}, {10 * kMm, 9370000}, layer, 3));
    board.tracks.push_back(fixtures::MakeTrack({10 * kMm, 10380000}, {10 * kMm, 20 * kMm}, layer, 3));
  }
  board.RebuildDerivedData();
  return board;
}

TEST(RouteAllNetTrees, FinerGridRetriesRouteAsWithoutALegalityCache) {
  const Board board = GapOnlyTheQuarterGridFits();
  RoutingConfig uncached = Workers(1);
  uncached.use_legality_cache = false;
  const MazeTreeRouteResult plain = RouteBoard(board, uncached);
  EXPECT_GE(plain.branch_metrics.fine_grid_retries, 2U);
  EXPECT_GE(plain.branch_metrics.fine_grid_rescues, 1U);
  for (const std::uint64_t workers : {1U, 4U}) {
    ExpectSameRouting(plain, RouteBoard(board, Workers(workers)), std::to_string(workers) + " workers, cached");
  }
}

// The two pads of a two-pad net.
TEST(RouteAllNetTrees, LoggingTheSearchChainLeavesTheRoutesAlone) {
  // Net 2 is routed next to net 1, net 3 far from both.
  const Board board = BoardWith(30, 60, 3,
                                {{1, {{5, 5}, {25, 5}}}, {2, {{5, 8}, {25, 9}}}, {3, {{5, 50}, {25, 50}}}});
  const MazeTreeRouteResult plain = RouteBoard(board, Workers(1));
  ASSERT_EQ(plain.routed_nets, 3U);

  SearchChainLog log;
  RoutingConfig config = Workers(1);
  config.search_chain = &log;
  ExpectSameRouting(plain, RouteBoard(board, config), "logged");
  const SearchChainBound bound = BoundSearchChain(log);
  EXPECT_EQ(bound.searches, 3U);
  EXPECT_EQ(bound.expansions, plain.branch_metrics.expansions);
  // Net 1 and net 3 read no copper laid before them; net 2 reads net 1's.
  EXPECT_EQ(bound.independent_searches, 2U);
  EXPECT_GT(bound.chain_s, 0.0);
  EXPECT_LE(bound.chain_s, bound.run_s);

  // A run with helpers logs nothing.
  SearchChainLog helpers_log;
  config = Workers(4);
  config.search_chain = &helpers_log;
  ExpectSameRouting(plain, RouteBoard(board, config), "with helpers");
  EXPECT_TRUE(helpers_log.events.empty());
}

TEST(RouteAllNetTrees, AFailureOnAHelperThreadReachesTheCaller) {
  // Every helper thread inherits this placement and fails as it starts.
  auto placement = std::make_shared<ThreadPlacement>();
  placement->on_thread_start = [] { throw std::runtime_error("helper thread failed"); };
  const ScopedThreadPlacement scope(placement);
  const Board board = RowsBoard({5, 25, 45});
  try {
    static_cast<void>(RouteBoard(board, Workers(3)));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "helper thread failed");
  }
  // Routed one net at a time, nothing starts a thread.
  EXPECT_EQ(RouteBoard(board, Workers(1)).routed_nets, 3U);
}

// Asks the run to stop as soon as the first branch has been accepted.
class CancelAfterFirstBranch final : public RoutingTraceSink {
 public:
  explicit CancelAfterFirstBranch(RoutingControl& control) : control_(control) {}
  [[nodiscard]] bool Enabled(TraceLevel level) const override { return level <= TraceLevel::Summary; }
  void Emit(const RoutingTraceEnvelope& envelope) override {
    if (envelope.type == TraceEvent::BranchResult && envelope.decision == TraceDecision::Accepted) control_.Cancel();
    if (envelope.type == TraceEvent::ValidationEnded) validation_ended = true;
  }
  bool validation_ended = false;

 private:
  RoutingControl& control_;
};

TEST(RouteAllNetTrees, CancellationBetweenBranchesStopsTheRunAndStillValidates) {
  const Board board = RowsBoard({5, 25, 45});
  RoutingControl control;
  CancelAfterFirstBranch sink(control);
  const MazeTreeRouteResult result = RouteBoard(board, RoutingConfig{}, {}, RoutingTraceContext(sink), &control);

  EXPECT_EQ(result.status, RouteRunStatus::Cancelled);
  ASSERT_FALSE(result.issues.empty());
  EXPECT_EQ(result.issues.back().code, "ROUTING_CANCELLED");
  EXPECT_EQ(result.issues.back().detail, "the run was stopped after 1 of 3 branch(es)");
  EXPECT_TRUE(sink.validation_ended);
  // Validation ran over the copper laid so far: the nets left open show.
  EXPECT_TRUE(HasIssue(result.validation.findings, "ROUTING_TERMINALS_DISCONNECTED"));
  EXPECT_EQ(result.branch_metrics.routed_connections, 1U);
  ASSERT_EQ(result.nets.size(), 3U);
  EXPECT_TRUE(result.nets[0].connected);
  // The net never taken up keeps its untouched record.
  EXPECT_EQ(result.nets[2].outcome, NetOutcome::Unrouted);
  EXPECT_EQ(result.nets[2].routed_branches + result.nets[2].unrouted_branches, 0U);
  const RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.stage, RoutingStage::Finished);
  EXPECT_EQ(progress.detail, "cancelled");
}

// ---------------------------------------------------------------------------
// RouteSelectedNets

// Net 1 runs straight down the middle; net 3 must cross it; net 2's right
// pad is walled in by net 4 on both layers, so net 2 cannot be routed.
Board CrossingBoard() {
  Board board = BoardWith(30, 40, 4, {{1, {{15, 5}, {15, 35}}}, {2, {{5, 10}, {25, 10}}}, {3, {{5, 20}, {25, 20}}}});
  const Point centre{25 * kMm, 10 * kMm};
  const std::int64_t half = 3 * kMm / 2;
  const Point corners[] = {{centre.x - half, centre.y - half},
                           {centre.x + half, centre.y - half},
                           {centre.x + half, centre.y + half},
                           {centre.x - half, centre.y + half}};
  for (int i = 0; i < 4; ++i) AddWall(board, corners[i], corners[(i + 1) % 4], 4);
  board.RebuildDerivedData();
  return board;
}

TEST(RouteSelectedNets, RoutesEachNetAroundTheCopperOfTheNetsBeforeIt) {
  const Board board = CrossingBoard();
  const RoutingConfig config;
  struct Case {
    const char* name;
    std::vector<std::int32_t> nets;
    RouteRunStatus status;
    std::uint64_t routed;
    std::uint64_t unrouted;
  };
  const Case cases[] = {
      {"all routed", {1, 3}, RouteRunStatus::Complete, 2, 0},
      {"the middle net fails", {1, 2, 3}, RouteRunStatus::Partial, 2, 1},
      {"every net fails", {2}, RouteRunStatus::Failed, 0, 1},
  };
  for (const Case& c : cases) {
    const MazeRouteResult result = RouteSelectedNets(board, RoutingScope{c.nets, {}}, config);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.routed_connections, c.routed) << c.name;
    EXPECT_EQ(result.unrouted_connections, c.unrouted) << c.name;
    // Expansions and expanded states are summed over every net, failed ones too.
    EXPECT_GT(result.expansions, 0U) << c.name;
    EXPECT_EQ(result.expanded.size(), result.expansions) << c.name;
    EXPECT_TRUE(result.refused.empty() && result.blocking_nets.empty()) << c.name;
    for (const RouteSegment& segment : result.preview.segments) EXPECT_NE(segment.net, 2) << c.name;
    if (c.unrouted == 0) {
      EXPECT_TRUE(result.issues.empty()) << c.name;
    } else {
      ASSERT_FALSE(result.issues.empty()) << c.name;
      for (const RoutingIssue& issue : result.issues) {
        EXPECT_EQ(issue.detail.rfind("net 2: ", 0), 0U) << c.name << ": " << issue.detail;
      }
    }
    if (c.routed == 0) {
      EXPECT_TRUE(result.preview.Empty()) << c.name;
      continue;
    }
    // Net 3 was routed on a board that held net 1's copper, so the two
    // nets' copper together is clean.
    const RouteValidationReport report = ValidateRoutePreview(board, RoutingScope{{1, 3}, {}}, config, result.preview);
    EXPECT_TRUE(report.Valid()) << c.name << ": " << report.findings.front().code;
  }
  EXPECT_EQ(board.tracks.size(), 8U);  // the input board is never changed
}

TEST(RouteSelectedNets, RefusesBoardsAndScopesItCannotRoute) {
  const Board board = CrossingBoard();
  RoutingConfig broken;
  broken.grid_step = 0;
  const RoutingCapabilityReport report = EvaluateRoutingCapabilities(board, broken);
  ASSERT_FALSE(report.Allowed());
  const std::vector<RoutingIssue> unresolved = {{"ROUTING_SCOPE_UNRESOLVED", ""}};
  struct Case {
    const char* name;
    RoutingScope scope;
    RoutingConfig config;
    std::vector<RoutingIssue> issues;
  };
  const std::vector<Case> cases = {
      {"capability refusal", RoutingScope{{1}, {}}, broken, report.issues},
      {"unresolved name", RoutingScope{{}, {{"ROUTING_NET_UNKNOWN", "X"}}}, RoutingConfig{}, unresolved},
      {"no net", RoutingScope{}, RoutingConfig{}, unresolved},
  };
  for (const Case& c : cases) {
    const MazeRouteResult result = RouteSelectedNets(board, c.scope, c.config);
    EXPECT_EQ(result.status, RouteRunStatus::Blocked) << c.name;
    EXPECT_EQ(result.issues, c.issues) << c.name;
    EXPECT_EQ(result.expansions, 0U) << c.name;
    EXPECT_TRUE(result.preview.Empty()) << c.name;
    EXPECT_GT(result.runtime, 0U) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Open limits

// On the crossing board net 2 cannot be routed: it ends its turn with one
// airwire, and net 3 comes after it.
TEST(RouteAllNetTrees, StopsAtTheEndOfTheFirstNetLeftOverItsOpenLimit) {
  const Board board = CrossingBoard();
  TreeRoutingPolicy free;
  free.net_ids = {1, 2, 3};
  const MazeTreeRouteResult unlimited = RouteBoard(board, RoutingConfig{}, free);
  ASSERT_EQ(NetOrder(unlimited), (std::vector<std::int32_t>{1, 2, 3}));
  ASSERT_EQ(unlimited.nets[1].unrouted_branches, 1U);
  EXPECT_FALSE(unlimited.over_open_limit.has_value());

  struct Case {
    const char* name;
    std::vector<NetOpenLimit> limits;
    bool check;
    std::optional<OpenLimitExceeded> over;
  };
  const std::vector<Case> cases = {
      {"the net keeps to its limit", {{1, 0}, {2, 1}}, false, std::nullopt},
      {"checked only", {{2, 0}}, true, OpenLimitExceeded{2, 1, 0, false}},
      {"stopped", {{1, 0}, {2, 0}, {3, 0}}, false, OpenLimitExceeded{2, 1, 0, true}},
  };
  for (const Case& c : cases) {
    TreeRoutingPolicy policy = free;
    policy.open_limits = c.limits;
    policy.check_open_limits = c.check;
    const MazeTreeRouteResult result = RouteBoard(board, RoutingConfig{}, policy);
    EXPECT_EQ(result.over_open_limit, c.over) << c.name;
    if (!c.over || !c.over->stopped) {
      ExpectSameRouting(result, unlimited, c.name);
      continue;
    }
    EXPECT_EQ(result.status, RouteRunStatus::Cancelled) << c.name;
    ASSERT_FALSE(result.issues.empty()) << c.name;
    EXPECT_EQ(result.issues.back().code, "ROUTING_STOPPED_OVER_OPEN_LIMIT") << c.name;
    // Net 3 is never taken up, and nothing validates copper the caller drops.
    EXPECT_EQ(result.nets[2].routed_branches + result.nets[2].unrouted_branches, 0U) << c.name;
    EXPECT_TRUE(result.validation.findings.empty()) << c.name;
    EXPECT_EQ(result.nets[0], unlimited.nets[0]) << c.name;
    EXPECT_EQ(result.nets[1], unlimited.nets[1]) << c.name;
  }
}

}  // namespace
}  // namespace router::routing
