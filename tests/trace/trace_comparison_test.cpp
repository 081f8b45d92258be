/*
 * Checks how two traces are judged against each other: whether their runs were given the same
 * things, where their events first part, and which counts and failing nets differ. Most tests
 * write one or two traces, compare them by path or by text, and look up single report lines by
 * prefix. Others fill TraceComparison by hand to test the ordering and cutting of long lists
 * alone. Compatibility and identity are separate verdicts throughout: runs may match event for
 * event and still not be comparable, so a test often checks both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "routing/trace/routing_trace.h"
#include "sample_run_trace.h"
#include "trace/trace_analysis.h"
#include "trace_test_support.h"

namespace router::trace {
namespace {

using namespace router::trace::testing;
using routing::TraceDecision;

// Adds two steps to the folder fixture: Sample writes a variant of the sample run to disk, and
// Report turns a comparison into lines.
class TraceComparisonTest : public TraceFolderTest {
 protected:
  fs::path Sample(const SampleRun& run) {
    // The number goes up with each call, so two samples in one test get separate files. When both
    // are made inside one CompareTraces call, C++ leaves open which is written first, so such
    // tests must not expect run1 on side a.
    const fs::path path = folder_ / ("run" + std::to_string(++traces_written_) + ".rtrace.jsonl");
    const TraceWriteResult result = WriteSampleRun(path, run);
    // This has to be EXPECT, because ASSERT returns without a value and cannot be used in a
    // function that returns a path. After a failed write the test goes on, and the message says
    // why.
    EXPECT_TRUE(result.published) << result.message;
    return path;
  }


  // With `detailed` false the report ends after the compatibility lines, leaving out the verdict,
  // the divergence and the deltas.
  static std::vector<std::string> Report(const TraceComparison& comparison, bool detailed = true) {
    std::ostringstream out;
    WriteComparison(comparison, out, detailed);
    return Lines(out.str());
  }
};

TEST_F(TraceComparisonTest, TwoCopiesOfOneRunAreCompatibleAndIdentical) {
  // One file serves as both sides, which is why both header lines below name run1.
  const fs::path run = Sample({});
  const std::vector<std::string> lines = Report(CompareTraces(run, run));
  const std::vector<std::string> expected = {
      "compare_a: run1.rtrace.jsonl TRACE_VALID decisions 27 event(s)",
      "compare_b: run1.rtrace.jsonl TRACE_VALID decisions 27 event(s)",
      "compare_input: same (native two_nets.kicad_pcb 5d41402abc4b2a76)",
      "compare_configuration: same (6 setting(s))",
      "compare_engine: same (maze-tree)",
      "compare_seed: same (7)",
      "compare_level: same (decisions)",
      "compare_compatible: yes",
      "compare_level_compared: decisions",
      "compare_verdict: identical at decisions",
      "compare_observed_elapsed: 2.3 s -> 2.3 s (observational)",
  };
  EXPECT_EQ(lines, expected);

  // Without a listed seed neither run records one, and the runs are not
  // known to be compatible.
  const fs::path unseeded = Sample({.list_seed = false});
  const TraceComparison without_seed = CompareTraces(unseeded, unseeded);
  EXPECT_FALSE(without_seed.compatible);
  // Identity rests on the events alone, so the missing seed removes compatibility but not the
  // identical verdict.
  EXPECT_TRUE(without_seed.identical);
  const std::vector<std::string> report = Report(without_seed);
  // The seed is missing on both sides, but the line names only a, the first side found without it.
  EXPECT_EQ(LinesStartingWith(report, "compare_seed: "), std::vector<std::string>{"compare_seed: unrecorded (not recorded by a)"});
  EXPECT_EQ(LinesStartingWith(report, "compare_note: "),
            std::vector<std::string>{
                "compare_note: incompatible (seed): the deltas describe the two runs, they do not rank them"});
}

TEST_F(TraceComparisonTest, ALongerRunDivergesWhereTheShorterEnds) {
  const TraceComparison comparison = CompareTraces(Sample({}), Sample({.extra_event = true}));
  ASSERT_TRUE(comparison.divergence);
  // The index counts from 0: events 0 to 26 match, and 27 is the first position where only b still
  // has an event.
  EXPECT_EQ(comparison.divergence->event_index, 27u);
  const std::vector<std::string> lines = Report(comparison);
  EXPECT_EQ(LinesStartingWith(lines, "compare_verdict: "), std::vector<std::string>{"compare_verdict: diverged at event 27"});
  EXPECT_EQ(LinesStartingWith(lines, "compare_divergence_a: "),
            std::vector<std::string>{"compare_divergence_a: (the trace ends here)"});
  EXPECT_EQ(LinesStartingWith(lines, "compare_divergence_b: "),
            std::vector<std::string>{"compare_divergence_b: sequence 27 rules/hook_called"});
  EXPECT_EQ(LinesStartingWith(lines, "compare_divergence_detail: "),
            std::vector<std::string>{"compare_divergence_detail: a ends first"});
  // The one extra event shows up twice, in the total and in its stage's count. Counts that are
  // equal on both sides get no delta line.
  EXPECT_EQ(LinesStartingWith(lines, "compare_delta: "),
            (std::vector<std::string>{"compare_delta: events 27 -> 28 (+1)", "compare_delta: stage.rules 3 -> 4 (+1)"}));
}

TEST_F(TraceComparisonTest, RunsAtTwoLevelsAreComparedAtTheLowerOne) {
  const TraceComparison comparison =
      CompareTraces(Sample({}), Sample({.level = TraceLevel::Summary}));
  // Events above the lower level are left out on both sides before comparing. Otherwise the more
  // detailed trace would seem to diverge at the first event the other one never recorded.
  EXPECT_EQ(comparison.level_compared, TraceLevel::Summary);
  EXPECT_TRUE(comparison.identical);  // the decisions-level events play no part
  // The difference in level is enough to make the runs incompatible, even though the events they
  // share are identical.
  EXPECT_FALSE(comparison.compatible);
  const std::vector<std::string> lines = Report(comparison);
  EXPECT_EQ(LinesStartingWith(lines, "compare_level: "),
            std::vector<std::string>{"compare_level: differs (decisions / summary)"});
  EXPECT_EQ(LinesStartingWith(lines, "compare_verdict: "), std::vector<std::string>{"compare_verdict: identical at summary"});
}

TEST_F(TraceComparisonTest, WhatTheRunsWereGivenIsJudgedPerDimension) {
  const TraceComparison comparison =
      CompareTraces(Sample({}), Sample({.seed = 8, .engine = "topo", .clearance_nm = 250000}));
  const std::vector<std::string> lines = Report(comparison, false);
  // Two lines for the traces, five for input, configuration, engine, seed and level, and one for
  // the verdict on compatibility.
  EXPECT_EQ(lines.size(), 8u);  // the compatibility lines only
  // Names only the setting that differs, with its full text from each side, rather than listing
  // all settings.
  EXPECT_EQ(LinesStartingWith(lines, "compare_configuration: "),
            std::vector<std::string>{
                "compare_configuration: differs (clearance.default set.value 200000 / clearance.default set.value "
                "250000)"});
  EXPECT_EQ(LinesStartingWith(lines, "compare_engine: "), std::vector<std::string>{"compare_engine: differs (maze-tree / topo)"});
  EXPECT_EQ(LinesStartingWith(lines, "compare_seed: "), std::vector<std::string>{"compare_seed: differs (7 / 8)"});
  EXPECT_EQ(lines.back(), "compare_compatible: no");

  // Traces without headers record nothing and compare at off.
  const TraceComparison bare = CompareTraceTexts("", "");
  // Two traces without events have nowhere to diverge, so they count as identical even though
  // nothing is known about either run.
  EXPECT_TRUE(bare.identical);
  EXPECT_EQ(bare.level_compared, TraceLevel::Off);
  const std::vector<std::string> bare_lines = Report(bare);
  for (const std::string_view name : {"input", "configuration", "engine", "seed", "level"}) {
    EXPECT_EQ(LinesStartingWith(bare_lines, "compare_" + std::string(name) + ": "),
              std::vector<std::string>{"compare_" + std::string(name) + ": unrecorded (not recorded by a)"});
  }
  EXPECT_EQ(LinesStartingWith(bare_lines, "compare_verdict: "), std::vector<std::string>{"compare_verdict: identical at off"});
}

TEST_F(TraceComparisonTest, DivergentEventsListWhatDiffers) {
  // The two events differ in nine compared things: type, net, branch, candidate, decision, reason,
  // travelled cost, fields and objects. The detail names the first six and sums up the other three
  // as "and 3 more".
  RoutingTraceEnvelope a = Envelope(0, TraceEvent::TransitionEvaluated);
  a.net_id = 1;
  a.branch_id = 1;
  a.candidate_id = 1;
  a.decision = TraceDecision::Accepted;
  a.cost.g_cost_nm = 1;
  // Set on a only, and yet not part of that count: if congestion cost were compared, the detail
  // would end in "and 4 more".
  a.cost.congestion_cost_units = 5;
  RoutingTraceEnvelope b = Envelope(0, TraceEvent::StatePopped);
  b.net_id = 2;
  b.branch_id = 2;
  b.candidate_id = 2;
  b.decision = TraceDecision::Rejected;
  b.reason_code = "X";
  b.cost.g_cost_nm = 2;
  b.fields = {routing::TraceCount("n", 3)};
  b.objects = {{"obstacle", "pad:1"}};
  const TraceComparison comparison =
      CompareTraces(WrittenEvents(TraceLevel::Decisions, {a}), WrittenEvents(TraceLevel::Decisions, {b}));
  ASSERT_TRUE(comparison.divergence);
  // The tag consists of stage, type, ids and decision. It has no reason here because a carries
  // none.
  EXPECT_EQ(comparison.divergence->a, "grid_search/transition_evaluated net 1 branch 1 candidate 1 accepted");
  EXPECT_EQ(comparison.divergence->b_sequence, 0u);
  EXPECT_EQ(comparison.divergence->detail,
            "type transition_evaluated / state_popped; net 1 / 2; branch 1 / 2; candidate 1 / 2; "
            "decision accepted / rejected; reason - / X; and 3 more");

  // Stage, congestion cost and numbering are not compared: the tags differ,
  // the events do not.
  RoutingTraceEnvelope moved = a;
  // The stage is part of the tag, so changing it alone is enough for a divergence, but the detail
  // then finds no compared value to name and falls back to "the same event".
  moved.stage = routing::TraceStage::Cleanup;
  moved.cost.congestion_cost_units = 9;
  const TraceComparison same =
      CompareTraces(WrittenEvents(TraceLevel::Decisions, {a}), WrittenEvents(TraceLevel::Decisions, {moved}));
  ASSERT_TRUE(same.divergence);
  EXPECT_EQ(same.divergence->detail, "the same event");
  RoutingTraceEnvelope renumbered = a;
  // The revision is neither in the tag nor among the compared values, so this pair yields no
  // divergence at all, unlike the pair before it.
  renumbered.revision = 4;
  EXPECT_TRUE(CompareTraces(WrittenEvents(TraceLevel::Decisions, {a}), WrittenEvents(TraceLevel::Decisions, {renumbered}))
                  .identical);
}

TEST(TraceComparisonDeltas, LargestDifferencesComeFirstInTheirOrderOfCounting) {
  TraceSummary a;
  TraceSummary b;
  b.branches_selected = 5;    // +5, counted first
  // Two differences of size 7 with opposite signs: they are ranked by size without the sign, and
  // the tie keeps the order of counting. Sorting ties by name would put failure.X before searches.
  a.searches = 7;             // -7
  b.failures_by_code["X"] = 7;  // +7, a count present only in b
  TraceComparison comparison;
  comparison.compatible = true;
  comparison.identical = true;
  // Calls the counting step directly on bare summaries, so only the three counts set above can
  // differ and no trace has to be written.
  comparison.deltas = analysis_detail::Deltas(a, b);
  std::ostringstream out;
  WriteComparison(comparison, out, true);
  const std::vector<std::string> deltas = LinesStartingWith(Lines(out.str()), "compare_delta: ");
  EXPECT_EQ(deltas, (std::vector<std::string>{"compare_delta: searches 7 -> 0 (-7)",
                                              "compare_delta: failure.X 0 -> 7 (+7)",
                                              "compare_delta: branches_selected 0 -> 5 (+5)"}));
}

TEST(TraceComparisonDeltas, LongListsAreCut) {
  TraceComparison comparison;
  comparison.identical = true;
  TraceSummary b;
  // All 25 differences have size 1, so the cut at 20 lines leaves 5, which the compare_deltas_more
  // line reports.
  for (int code = 0; code < 25; ++code) b.failures_by_code["C" + std::to_string(code)] = 1;
  comparison.deltas = analysis_detail::Deltas(TraceSummary{}, b);
  // One more than the 30 nets a line shows, so the last net, 31, turns into "and 1 more".
  for (std::int32_t net = 1; net <= 31; ++net) comparison.nets_failing_only_in_a.push_back(net);
  std::ostringstream out;
  WriteComparison(comparison, out, true);
  const std::vector<std::string> lines = Lines(out.str());
  EXPECT_EQ(LinesStartingWith(lines, "compare_delta: ").size(), 20u);
  EXPECT_EQ(LinesStartingWith(lines, "compare_deltas_more: "), std::vector<std::string>{"compare_deltas_more: 5"});
  const std::vector<std::string> nets = LinesStartingWith(lines, "compare_nets_failing_only_in_a:");
  // Must be an ASSERT, since the next line reads nets[0] and would go out of bounds if no line
  // were found.
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_TRUE(nets[0].ends_with(" 29 30 and 1 more")) << nets[0];
  // A side without such nets gets no line at all, rather than an empty one.
  EXPECT_TRUE(LinesStartingWith(lines, "compare_nets_failing_only_in_b:").empty());
}

// Net 2 fails in a only, net 4 in b only; net 1 fails in both, and net 3
// only searched in vain in a, which is no failure.
TEST_F(TraceComparisonTest, NetsFailingInOneRunOnlyAreListed) {
  // Builds the refused branch result that makes a net count as failing. No reason code is set, as
  // the refusal alone is enough.
  const auto refused = [](std::int32_t net) {
    RoutingTraceEnvelope envelope = Envelope(0, TraceEvent::BranchResult);
    envelope.net_id = net;
    envelope.decision = TraceDecision::Refused;
    return envelope;
  };
  RoutingTraceEnvelope searched = Envelope(0, TraceEvent::BudgetReached);
  searched.net_id = 3;
  const TraceComparison comparison =
      CompareTraces(WrittenEvents(TraceLevel::Summary, {refused(1), refused(2), searched}),
                    WrittenEvents(TraceLevel::Summary, {refused(1), refused(3), refused(4)}));
  EXPECT_EQ(comparison.nets_failing_only_in_a, std::vector<std::int32_t>{2});
  // Net 3 belongs here with net 4: b refused it, while a's exhausted search does not make it a
  // failing net there.
  EXPECT_EQ(comparison.nets_failing_only_in_b, (std::vector<std::int32_t>{3, 4}));
  const std::vector<std::string> lines = Report(comparison);
  // The prefix stops before the side's letter, so it picks up both lines and also checks that a's
  // comes first.
  EXPECT_EQ(LinesStartingWith(lines, "compare_nets_failing_only_in_"),
            (std::vector<std::string>{"compare_nets_failing_only_in_a: 2", "compare_nets_failing_only_in_b: 3 4"}));
}

}  // namespace
}  // namespace router::trace
