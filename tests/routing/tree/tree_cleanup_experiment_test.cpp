#include "routing/tree/tree_cleanup_experiment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "core/thread_placement.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"

#include "board_fixtures.h"

namespace router::routing {
namespace {

// ---------------------------------------------------------------------------
// The acceptance rule

struct Figures {
  // These defaults are the baseline that each case below changes in one or two places, so altering
  // one shifts the meaning of the literals there. A length of 999, for example, is a gain only
  // because the default is 1000.
  std::uint64_t nets = 3;
  std::uint64_t connections = 4;
  std::uint64_t vias = 2;
  std::int64_t length_nm = 1000;
  std::uint64_t segments = 10;
  std::uint64_t findings = 0;
};

// Puts the figures where the judge reads them. Segments and findings are counted by list size, so
// blank segments and repeated copies of one finding are enough. The status stays Complete even
// with findings, which leaves the finding count as the only difference in the tests that vary it.
MazeTreeRouteResult ResultWith(const Figures& f) {
  MazeTreeRouteResult result;
  result.status = RouteRunStatus::Complete;
  result.routed_nets = f.nets;
  result.branch_metrics.routed_connections = f.connections;
  result.branch_metrics.via_count = f.vias;
  result.branch_metrics.route_length_nm = f.length_nm;
  result.preview.segments.assign(f.segments, RouteSegment{});
  result.validation.findings.assign(f.findings, RoutingIssue{"ROUTING_SEGMENT_COLLISION", "too close"});
  return result;
}

// Acceptance needs every part of the verdict at once. The row with length 500 and 3 vias counts as
// improved, since it is shorter, yet is refused because the baseline has 2 vias. Length 2000 with
// 1 via is accepted, so a saved via outweighs added length, while fewer segments help only when
// the length is no greater: 1001 with 2 segments is no gain.
TEST(JudgeTreeCleanup, AcceptsOnlyAStrictGainWithTheSameCompletion) {
  const Figures base;
  struct Case {
    std::string name;
    Figures candidate;
    // The flags are filled by position in the rows below, so their order here must not change.
    bool same_completion, no_via_regression, improved, accepted;
  };
  // Changes a copy of the baseline, so no row sees the edits of another.
  auto with = [&](auto&& change) {
    Figures f = base;
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"equal length and vias, fewer segments", with([](Figures& f) { f.segments = 9; }), true, true, true, true},
      {"equal in everything", base, true, true, false, false},
      {"shorter", with([](Figures& f) { f.length_nm = 999; f.segments = 14; }), true, true, true, true},
      {"longer with fewer vias", with([](Figures& f) { f.length_nm = 2000; f.vias = 1; }), true, true, true, true},
      {"longer with fewer segments", with([](Figures& f) { f.length_nm = 1001; f.segments = 2; }), true, true, false,
       false},
      {"shorter with one more via", with([](Figures& f) { f.length_nm = 500; f.vias = 3; }), true, false, true, false},
      {"one more routed connection", with([](Figures& f) { f.connections = 5; f.length_nm = 900; }), false, true,
       true, false},
      {"one net fewer", with([](Figures& f) { f.nets = 2; f.length_nm = 900; }), false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TreeCleanupVerdict verdict = JudgeTreeCleanup(ResultWith(base), ResultWith(c.candidate));
    EXPECT_EQ(verdict.same_completion, c.same_completion);
    EXPECT_EQ(verdict.no_via_regression, c.no_via_regression);
    EXPECT_EQ(verdict.improved, c.improved);
    EXPECT_TRUE(verdict.no_more_findings);
    EXPECT_EQ(verdict.accepted, c.accepted);
  }
}

// Findings are weighed against the baseline's count and not against zero. One finding against none
// refuses a candidate that is 500 shorter; one against one lets the same candidate through.
TEST(JudgeTreeCleanup, RefusesACandidateWithMoreFindingsThanTheBaseline) {
  Figures dirty;
  dirty.length_nm = 500;
  dirty.findings = 1;
  const TreeCleanupVerdict worse = JudgeTreeCleanup(ResultWith(Figures{}), ResultWith(dirty));
  EXPECT_TRUE(worse.improved);
  EXPECT_FALSE(worse.no_more_findings);
  EXPECT_FALSE(worse.accepted);

  // A baseline that already had the finding does not hold the candidate back.
  Figures dirty_base;
  dirty_base.findings = 1;
  EXPECT_TRUE(JudgeTreeCleanup(ResultWith(dirty_base), ResultWith(dirty)).accepted);
}

TEST(TreeCleanupComparison, SelectedFollowsTheVerdict) {
  TreeCleanupComparison comparison;
  comparison.baseline = ResultWith(Figures{});
  Figures shorter;
  shorter.length_nm = 10;
  comparison.cleaned_candidate = ResultWith(shorter);
  // Addresses are compared because equal contents would not show which of the two results was
  // returned. Before any verdict is stored, the choice falls on the baseline.
  EXPECT_EQ(&comparison.Selected(), &comparison.baseline);
  comparison.accepted = true;
  EXPECT_EQ(&comparison.Selected(), &comparison.cleaned_candidate);
}

// ---------------------------------------------------------------------------
// The attempt search, with a stand-in router

struct Call {
  std::uint64_t budget = 0;
  std::uint64_t seed = 0;
  TreeNetOrder order = TreeNetOrder::AscendingId;
  std::vector<std::int32_t> leading;
  bool own_control = false;  // a worker's control, not the caller's
};

// Leaves net 1 unrouted with the caller's leading list empty and net 2
// otherwise, so the sequential phase never stalls; every attempt scores alike.
class FakeRouter {
 public:
  explicit FakeRouter(RoutingControl* caller) : caller_(caller) {}

  // Runs on several threads at once in the parallel phase. Only the log is shared and written, so
  // only that is locked; the two hooks below must be set before the search starts and left alone
  // until it ends.
  MazeTreeRouteResult operator()(const RoutingConfig& config, const TreeRoutingPolicy& policy,
                                 RoutingControl* control) {
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back({config.maximum_expansions, config.seed, policy.net_order, policy.leading_net_ids,
                        control != caller_});
    }
    // Thrown after the call is logged and outside the lock, so a failing worker does not hold up
    // the others.
    if (throw_for_seed_ && config.seed == *throw_for_seed_) throw std::runtime_error("worker failed");
    MazeTreeRouteResult result;
    result.status = RouteRunStatus::Partial;
    result.branch_metrics.unrouted_connections = 1;
    // Each attempt leaves one connection open, so the via count is the figure a test can use to
    // make one attempt score better than another.
    result.branch_metrics.via_count = via_count_for_seed_ ? via_count_for_seed_(config.seed) : 0;
    NetTreeRouteRecord record;
    // The unrouted net feeds the next attempt's leading list. An empty list reports net 1, the
    // list {1} reports net 2, and {2} reports net 2 again, which gives the sequence {}, {1}, {2}
    // expected below.
    record.intent.net_id = policy.leading_net_ids.empty() ? 1 : 2;
    record.outcome = NetOutcome::Unrouted;
    result.nets.push_back(record);
    return result;
  }

  std::vector<Call> Calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  std::optional<std::uint64_t> throw_for_seed_;
  std::uint64_t (*via_count_for_seed_)(std::uint64_t) = nullptr;

 private:
  // Compared with the control passed in but not dereferenced, so a null caller is fine.
  RoutingControl* caller_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Forty requested passes are cut to 32: three sequential ones that double the budget, then 29
// slots at eight times the budget. The slots continue the pass numbering in their seeds, so pass 3
// runs with seed 103 and pass 31 with seed 131.
TEST(SearchTreeAttempts, FortyPassesRunThreeSequentialAttemptsThenTwentyNineSlots) {
  RoutingControl control;
  FakeRouter router(&control);
  RoutingConfig config;
  config.maximum_expansions = 1000;
  config.seed = 100;
  const TreeAttemptSearch search =
      SearchTreeAttempts(config, &control, 40, TreeNetOrder::MostTerminalsFirst, 0, 8,
                         [&](const RoutingConfig& c, const TreeRoutingPolicy& p, RoutingControl* k) {
                           return router(c, p, k);
                         });

  std::vector<Call> calls = router.Calls();
  // Must stop the test on failure, because the code below indexes the first three calls and takes
  // the rest as slots.
  ASSERT_EQ(calls.size(), 32u);
  const std::vector<std::vector<std::int32_t>> sequential_leading = {{}, {1}, {2}};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The shift gives 1000, 2000 and 4000, while the seed stays at the caller's 100 through the
    // sequential phase.
    EXPECT_EQ(calls[k].budget, 1000u << k);
    EXPECT_EQ(calls[k].seed, 100u);
    EXPECT_EQ(calls[k].order, TreeNetOrder::MostTerminalsFirst);
    EXPECT_EQ(calls[k].leading, sequential_leading[k]);
    EXPECT_FALSE(calls[k].own_control);
  }
  // Workers finish in any order; the slots are told apart by their seeds.
  std::vector<Call> slots(calls.begin() + 3, calls.end());
  std::sort(slots.begin(), slots.end(), [](const Call& a, const Call& b) { return a.seed < b.seed; });
  const TreeNetOrder alternatives[] = {TreeNetOrder::BoundingBoxRules, TreeNetOrder::ShortestFirst,
                                       TreeNetOrder::FewestTerminalsFirst, TreeNetOrder::AscendingId};
  for (std::size_t j = 0; j < slots.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(slots[j].seed, 103u + j);
    EXPECT_EQ(slots[j].budget, 8000u);
    EXPECT_TRUE(slots[j].own_control);
    // The first four slots try the orders the caller did not choose, from an empty leading list.
    // The others keep the caller's order and start from the list the sequential phase ended with.
    if (j < 4) {
      EXPECT_EQ(slots[j].order, alternatives[j]);
      EXPECT_TRUE(slots[j].leading.empty());
    } else {
      EXPECT_EQ(slots[j].order, TreeNetOrder::MostTerminalsFirst);
      EXPECT_EQ(slots[j].leading, (std::vector<std::int32_t>{2}));  // a one-id list stays as it is
    }
  }

  EXPECT_EQ(search.unrouted_per_pass, std::vector<std::uint64_t>(32, 1));
  ASSERT_EQ(search.order_per_pass.size(), 32u);
  EXPECT_EQ(search.order_per_pass[3], TreeNetOrder::BoundingBoxRules);
  EXPECT_EQ(search.order_per_pass[31], TreeNetOrder::MostTerminalsFirst);
  // Equal scores: the first attempt stays best, every later one is without gain.
  EXPECT_EQ(search.best_pass, 0u);
  EXPECT_EQ(search.best_seed, 100u);
  EXPECT_EQ(search.best_budget_multiplier, 1u);

  const RoutingProgress progress = control.Snapshot();
  // The worker count in the phase text depends on the machine, as CapHelperThreads may grant fewer
  // than the eight asked for. The expected text applies the same cap, with at least one worker.
  const std::uint64_t workers = std::min<std::uint64_t>(8, std::max<std::uint64_t>(1, CapHelperThreads(8)));
  EXPECT_EQ(progress.phase, "attempts 4 to 32 of 32, " + std::to_string(workers) + " at a time");
  ASSERT_EQ(progress.attempts.size(), 32u);
  EXPECT_TRUE(progress.attempts[0].best);
  EXPECT_FALSE(progress.attempts[1].best);
  EXPECT_EQ(progress.attempts[31].ordinal, 32u);
  // The first attempt sets the best score and the 31 that follow only equal it, so each of them
  // adds to this count.
  EXPECT_EQ(progress.attempts_without_gain, 31u);
}

// A higher seed gives fewer vias and so a better score. Seeds must stay at or below 1000, or the
// unsigned subtraction wraps to a huge count.
std::uint64_t ViasFallingWithSeed(std::uint64_t seed) { return 1000 - seed; }

// With 12 passes from seed 7, three sequential attempts share seed 7 and 993 vias, and nine slots
// run seeds 10 to 18. The last slot has 982 vias and must win with one worker or eight, whichever
// finishes first.
TEST(SearchTreeAttempts, TheRecordDoesNotDependOnTheNumberOfWorkers) {
  RoutingConfig config;
  config.seed = 7;
  auto run = [&](std::uint64_t workers) {
    FakeRouter router(nullptr);
    router.via_count_for_seed_ = &ViasFallingWithSeed;  // later slots score better
    return SearchTreeAttempts(config, nullptr, 12, TreeNetOrder::AscendingId, 0, workers,
                              [&](const RoutingConfig& c, const TreeRoutingPolicy& p, RoutingControl* k) {
                                return router(c, p, k);
                              });
  };
  const TreeAttemptSearch one = run(1);
  const TreeAttemptSearch eight = run(8);
  EXPECT_EQ(one.unrouted_per_pass, eight.unrouted_per_pass);
  EXPECT_EQ(one.order_per_pass, eight.order_per_pass);
  EXPECT_EQ(one.best_pass, 11u);
  EXPECT_EQ(eight.best_pass, 11u);
  EXPECT_EQ(one.best_seed, 7u + 11u);
  EXPECT_EQ(eight.best_seed, one.best_seed);
  EXPECT_EQ(one.best_order, eight.best_order);
  EXPECT_EQ(one.best_leading_net_ids, eight.best_leading_net_ids);
  // Pass 11 is a parallel slot, so the winner carries the slots' multiplier of 8 and not the 1, 2
  // or 4 of the sequential attempts.
  EXPECT_EQ(one.best_budget_multiplier, 8u);
}

// An exception that escapes a std::thread's function ends the process, so the search has to catch
// it in the worker and raise it again on the calling thread, with its type kept.
TEST(SearchTreeAttempts, AWorkersFailureReachesTheCallingThread) {
  FakeRouter router(nullptr);
  router.throw_for_seed_ = 5;  // the third parallel slot
  RoutingConfig config;
  EXPECT_THROW((void)SearchTreeAttempts(config, nullptr, 10, TreeNetOrder::AscendingId, 0, 4,
                                        [&](const RoutingConfig& c, const TreeRoutingPolicy& p, RoutingControl* k) {
                                          return router(c, p, k);
                                        }),
               std::runtime_error);
}

// ---------------------------------------------------------------------------
// The whole call on a small board

Board SmallBoard() {
  // Net 2's middle pad at (15, 25) lies on the straight line between net 3's pads, so net 3 needs
  // a detour. The three nets need four connections in total, two of them for net 2.
  return fixtures::ThroughHoleBoard(30, 30, {{0, ""}, {1, "N1"}, {2, "N2"}, {3, "N3"}},
                                    {{1, {{5, 5}, {25, 5}}}, {2, {{5, 15}, {15, 25}, {25, 15}}}, {3, {{5, 25}, {25, 25}}}});
}

// Gives null for no event as well as for several, so one null check also proves the event was sent
// exactly once.
const RoutingTraceEnvelope* Only(const MemoryTraceSink& sink, TraceEvent event) {
  const auto found = sink.Of(event);
  return found.size() == 1 ? found.front() : nullptr;
}

// A missing field yields a text that fails the comparison visibly. A field that holds another type
// makes std::get throw.
std::string TextField(const RoutingTraceEnvelope& envelope, const std::string& name) {
  for (const TraceField& field : envelope.fields) {
    if (field.name == name) return std::get<std::string>(field.value);
  }
  return "<missing>";
}

TEST(CompareTree45Cleanup, WithoutASearchReplaysTheCallersOrderAndJudgesTheCleanupPass) {
  const Board board = SmallBoard();
  RoutingConfig config;
  config.seed = 9;
  TreeRoutingPolicy plain;
  plain.net_order = TreeNetOrder::DescendingId;
  const MazeTreeRouteResult direct = RouteAllNetTrees(board, config, plain, RoutingTraceContext{}, nullptr);

  // Zero and one pass both mean no search: the call reports one pass, empty per-pass lists and
  // zeroed best values, and the baseline is the plain run of the caller's order.
  for (const std::uint64_t passes : {0u, 1u}) {
    SCOPED_TRACE(passes);
    MemoryTraceSink sink(TraceLevel::Iterations, {});
    RoutingControl control;
    // minimise_vias is read only with the final 45-degree pass.
    const TreeCleanupComparison comparison = CompareTree45Cleanup(
        board, config, RoutingTraceContext(sink), &control, passes, TreeNetOrder::DescendingId, 0, false, true, 0);
    EXPECT_EQ(comparison.passes, 1u);
    EXPECT_TRUE(comparison.unrouted_per_pass.empty());
    EXPECT_TRUE(comparison.order_per_pass.empty());
    EXPECT_EQ(comparison.best_pass, 0u);
    EXPECT_EQ(comparison.best_seed, 0u);
    EXPECT_EQ(comparison.vias_before, 0u);
    EXPECT_EQ(comparison.vias_after, 0u);
    EXPECT_TRUE(comparison.via_refusal.empty());
    EXPECT_TRUE(comparison.smoothing_refusal.empty());

    EXPECT_EQ(comparison.baseline.preview.segments, direct.preview.segments);
    EXPECT_EQ(comparison.baseline.seed, direct.seed);
    EXPECT_TRUE(comparison.baseline.Complete());
    EXPECT_EQ(comparison.accepted,
              JudgeTreeCleanup(comparison.baseline, comparison.cleaned_candidate).accepted);
    EXPECT_GT(comparison.runtime.count(), 0);

    EXPECT_EQ(sink.CountOf(TraceEvent::OrderCandidateStarted), 2u);
    EXPECT_EQ(sink.CountOf(TraceEvent::OrderCandidateResult), 2u);
    const RoutingTraceEnvelope* selected = Only(sink, TraceEvent::OrderSelected);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(TextField(*selected, "strategy"), comparison.accepted ? "45_cleanup" : "orthogonal");
    // The delta is cleaned length minus baseline length, so a shorter candidate gives a negative
    // number. It is reported whether or not the candidate was accepted.
    EXPECT_EQ(selected->cost.length_delta_nm, comparison.cleaned_candidate.branch_metrics.route_length_nm -
                                                  comparison.baseline.branch_metrics.route_length_nm);
    EXPECT_EQ(control.Snapshot().phase, "pass 2 of 2 (45_cleanup)");
  }
}

// With the final pass on, the cleaned candidate is made from the baseline's own segments and not
// by routing the board again. That is why its input segment count must equal the baseline's and
// the routed nets cannot differ.
TEST(CompareTree45Cleanup, TheFinalPassSmoothsTheBaselinesCopper) {
  const Board board = SmallBoard();
  const RoutingConfig config;
  RoutingControl control;
  const TreeCleanupComparison comparison = CompareTree45Cleanup(
      board, config, RoutingTraceContext{}, &control, 1, TreeNetOrder::AscendingId, 0, true, true, 0);
  EXPECT_EQ(control.Snapshot().phase, "smoothing the finished board");
  EXPECT_EQ(comparison.vias_after, comparison.cleaned_candidate.preview.vias.size());
  EXPECT_EQ(comparison.cleaned_candidate.routed_nets, comparison.baseline.routed_nets);
  EXPECT_EQ(comparison.cleaned_candidate.cleanup_metrics.input_segments, comparison.baseline.preview.segments.size());
  EXPECT_EQ(comparison.accepted, JudgeTreeCleanup(comparison.baseline, comparison.cleaned_candidate).accepted);
  // The two lengths are compared only when smoothing was not refused.
  if (comparison.smoothing_refusal.empty()) {
    EXPECT_EQ(comparison.cleaned_candidate.branch_metrics.route_length_nm,
              comparison.cleaned_candidate.cleanup_metrics.output_length_nm);
  }
}

TEST(CompareTree45Cleanup, ACancelBeforeTheCallRoutesOnlyTheStoppedBaseline) {
  const Board board = SmallBoard();
  const RoutingConfig config;
  MemoryTraceSink sink(TraceLevel::Iterations, {});
  RoutingControl control;
  control.Cancel();
  // Five passes are asked for, so the search is entered, but the cancelled control stops it before
  // an attempt is scored. The baseline still runs once and ends as Cancelled, and its copper
  // stands in for the candidate, so there is no second start event and no selection.
  const TreeCleanupComparison comparison = CompareTree45Cleanup(
      board, config, RoutingTraceContext(sink), &control, 5, TreeNetOrder::AscendingId, 0, false, false, 0);
  EXPECT_EQ(comparison.passes, 0u);  // the search ran but scored nothing
  EXPECT_TRUE(comparison.unrouted_per_pass.empty());
  EXPECT_EQ(comparison.baseline.status, RouteRunStatus::Cancelled);
  EXPECT_EQ(comparison.cleaned_candidate.status, RouteRunStatus::Cancelled);
  EXPECT_EQ(comparison.cleaned_candidate.preview.segments, comparison.baseline.preview.segments);
  EXPECT_FALSE(comparison.accepted);
  EXPECT_EQ(sink.CountOf(TraceEvent::OrderCandidateStarted), 1u);
  EXPECT_EQ(sink.CountOf(TraceEvent::OrderSelected), 0u);
}

TEST(CompareTree45Cleanup, OneOrEightAttemptWorkersGiveTheSameComparison) {
  const Board board = SmallBoard();
  RoutingConfig config;
  config.maximum_expansions = 3;  // starved, so no attempt completes and the search runs to its end
  auto run = [&](std::uint64_t workers) {
    return CompareTree45Cleanup(board, config, RoutingTraceContext{}, nullptr, 6, TreeNetOrder::AscendingId, 0,
                                false, false, workers);
  };
  const TreeCleanupComparison one = run(1);
  const TreeCleanupComparison eight = run(8);
  EXPECT_EQ(one.passes, 6u);
  EXPECT_FALSE(one.baseline.Complete());
  EXPECT_EQ(one.passes, eight.passes);
  EXPECT_EQ(one.unrouted_per_pass, eight.unrouted_per_pass);
  EXPECT_EQ(one.order_per_pass, eight.order_per_pass);
  EXPECT_EQ(one.best_pass, eight.best_pass);
  EXPECT_EQ(one.best_seed, eight.best_seed);
  EXPECT_EQ(one.accepted, eight.accepted);
  EXPECT_EQ(one.baseline.preview.segments, eight.baseline.preview.segments);
  EXPECT_EQ(one.cleaned_candidate.preview.segments, eight.cleaned_candidate.preview.segments);
  // The baseline is never worse than the best attempt it replays.
  EXPECT_LE(one.baseline.branch_metrics.unrouted_connections, *std::min_element(one.unrouted_per_pass.begin(),
                                                                                 one.unrouted_per_pass.end()));
}

// Three passes are all sequential, with budgets of 60, 120 and 240 in the first round and 150, 300
// and 600 in the second. The replay must therefore take over the winner's multiplied budget along
// with its order and leading list.
TEST(CompareTree45Cleanup, TheReplayIsAsGoodAsTheBestAttemptItRepeats) {
  // Budgets at which only a later attempt, with a multiplied budget, routes
  // everything; a replay on the caller's budget alone falls short.
  const Board board = SmallBoard();
  for (const std::uint64_t budget : {60u, 150u}) {
    SCOPED_TRACE(budget);
    RoutingConfig config;
    config.maximum_expansions = budget;
    const TreeCleanupComparison comparison = CompareTree45Cleanup(
        board, config, RoutingTraceContext{}, nullptr, 3, TreeNetOrder::AscendingId, 0, false, false, 1);
    // These three checks guard the premise: the first attempt falls short and the last completes.
    // If a router change moved those limits, the test would stop here instead of passing without
    // proving anything, and the budgets would need new values.
    ASSERT_EQ(comparison.unrouted_per_pass.size(), 3u);
    ASSERT_GT(comparison.unrouted_per_pass.front(), 0u);
    ASSERT_EQ(comparison.unrouted_per_pass.back(), 0u);
    EXPECT_EQ(comparison.best_pass, 2u);
    EXPECT_TRUE(comparison.baseline.Complete());
    EXPECT_EQ(comparison.baseline.branch_metrics.unrouted_connections, 0u);
  }
}

}  // namespace
}  // namespace router::routing
