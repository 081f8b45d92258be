/*
 * Checks how a routing trace is folded into a summary, and how that summary is printed as JSON and
 * as inspection lines. Most tests hand-build envelopes and push them through SummaryBuilder in
 * list order, so the position in the list decides which run is open and which event is the later
 * one. The rest read the committed sample trace through SummariseTrace, or an empty text through
 * SummariseTraceText, and pass the result to SummaryJson or WriteInspection. Many expectations are
 * exact text, so a change of wording, order or spacing in either writer shows up here. The last
 * test ties the committed trace to what WriteSampleRun produces.
 */
#include "trace/trace_analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/fnv1a.h"
#include "core/json.h"
#include "routing/trace/routing_trace.h"
#include "sample_run_trace.h"
#include "trace_test_support.h"
#include "outside_judge.h"

namespace router::trace {
namespace {

using namespace router::trace::testing;
using namespace router::trace::analysis_detail;
using routing::TraceDecision;

// Several tests pin exact counts and text taken from this trace, such as 27 events in 9853 bytes,
// so replacing it means renewing those expectations and the pinned summary document with it.
const fs::path kSampleRun = kData / "two_nets_and_a_refusal.rtrace.jsonl";

using Timed = std::pair<RoutingTraceEnvelope, std::optional<std::uint64_t>>;

// Every event is built with the same first argument, 0, so events differ only in type and fields
// until a test sets more. Their order comes from the list they are put in.
RoutingTraceEnvelope Event(TraceEvent event, std::vector<routing::TraceField> fields = {}) {
  RoutingTraceEnvelope envelope = Envelope(0, event);
  envelope.fields = std::move(fields);
  return envelope;
}

// Takes the envelope by value and returns the changed copy, so it can wrap Event() in one
// expression and leaves a named envelope untouched.
RoutingTraceEnvelope WithNet(RoutingTraceEnvelope envelope, std::int32_t net) {
  envelope.net_id = net;
  return envelope;
}

// Feeds the builder directly, without writing or parsing a trace. Whatever a reader would have
// supplied, such as the header or the findings, has to be placed in `read` by the test; left out,
// the summary is built as for a trace without either.
TraceSummary Summarised(const std::vector<Timed>& events, TraceReadResult read = {}) {
  SummaryBuilder builder;
  for (const auto& [envelope, observed_ns] : events) builder.Add(envelope, observed_ns);
  return builder.Finish(std::move(read), "t");
}

// Gives every event an absent time rather than 0, so tests that use this overload say nothing
// about elapsed spans.
TraceSummary Summarised(const std::vector<RoutingTraceEnvelope>& events) {
  std::vector<Timed> timed;
  for (const RoutingTraceEnvelope& envelope : events) timed.emplace_back(envelope, std::nullopt);
  return Summarised(timed);
}

// Goes through the real writer and splits its output, so tests can pick lines by prefix without
// depending on the lines around them.
std::vector<std::string> LinesOf(const TraceSummary& summary) {
  std::ostringstream out;
  WriteInspection(summary, out);
  return Lines(out.str());
}

// ---------------------------------------------------------------------------
// Summary

TEST(TraceSummary, EventsCountUnderTheEngineOfTheInnermostOpenRun) {
  const TraceSummary summary = Summarised(std::vector<RoutingTraceEnvelope>{
      Event(TraceEvent::BranchSelected),                                          // (outside)
      Event(TraceEvent::RunStarted, {routing::TraceText("engine", "outer")}),     // outer
      Event(TraceEvent::RunStarted, {routing::TraceFlag("engine", true)}),        // unnamed: no text
      Event(TraceEvent::BranchSelected),                                          // unnamed
      Event(TraceEvent::RunTerminal),                                             // unnamed, ends it
      Event(TraceEvent::BranchSelected),                                          // outer
      Event(TraceEvent::RunStarted, {routing::TraceText("engine", "")}),          // the empty name
      Event(TraceEvent::RunTerminal),                                             // ""
      Event(TraceEvent::RunTerminal),                                             // outer
      Event(TraceEvent::RunTerminal),                                             // (outside), pops nothing
  });
  // A start counts under the run it opens and a terminal under the run it closes. So "outer" gets
  // its start, the branch after the inner run ended, and its terminal, which makes 3. "(outside)"
  // gets the first event and the last terminal, which finds no open run. The four counts add up to
  // the ten events.
  EXPECT_EQ(summary.by_engine, (TraceTally{{"", 2}, {"(outside)", 2}, {"outer", 3}, {"unnamed", 3}}));
  // Only starts count here, so "(outside)" has no entry, while the run with the empty name keeps
  // its own entry apart from "unnamed".
  EXPECT_EQ(summary.engines_started, (TraceTally{{"", 1}, {"outer", 1}, {"unnamed", 1}}));
}

TEST(TraceSummary, TopKeepsTheLargestCountsWithTiesInKeyOrder) {
  // A and C tie at 2, so a limit of 2 has to choose between them: B comes first with 5, then A
  // because its key sorts before C. A limit above the size returns all three entries.
  const TraceTally tally{{"A", 2}, {"B", 5}, {"C", 2}};
  using Entries = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(Top(tally, 2), (Entries{{"B", 5}, {"A", 2}}));
  EXPECT_EQ(Top(tally, 9), (Entries{{"B", 5}, {"A", 2}, {"C", 2}}));
  EXPECT_TRUE(Top(tally, 0).empty());
  EXPECT_TRUE(Top({}, 3).empty());
}

TEST(TraceSummary, AHeaderWithoutNetsHashesTheEmptyText) {
  TraceReadResult read;
  read.header.emplace();
  const TraceSummary summary = Summarised(std::vector<Timed>{}, read);
  // With no ids there are no bytes to mix in, and 64-bit FNV-1a then returns its starting value,
  // which is this constant.
  EXPECT_EQ(summary.settings.at("identity.net_ids"), "0 net(s) cbf29ce484222325");
  EXPECT_EQ(summary.settings.at("identity.stages"), "");

  TraceReadResult named;
  named.header.emplace();
  // Two ids but only one name: names pair with ids by position, so 4 gets "GND" and -1 has none.
  // The shorter name list must not be read past its end.
  named.header->identity.net_ids = {4, -1};
  named.header->identity.net_names = {"GND"};
  named.header->identity.stages = {{"ordering", "ascending", ""}, {"repair", "retry", "2 rungs"}};
  const TraceSummary with_nets = Summarised({{WithNet(Event(TraceEvent::BranchSelected), 4), std::nullopt}}, named);
  // Each id is followed by a comma, the last one too, so the hashed text is "4,-1," and not
  // "4,-1". Dropping the trailing comma would change the hash of every list of nets.
  EXPECT_EQ(with_nets.settings.at("identity.net_ids"), "2 net(s) " + Hex16(Fnv1a64("4,-1,")));
  // The third member of a stage appears in parentheses only when it is not empty, so "ordering" is
  // printed without any.
  EXPECT_EQ(with_nets.settings.at("identity.stages"), "ordering=ascending,repair=retry(2 rungs)");
  EXPECT_EQ(with_nets.nets.at(4).name, "GND");
  EXPECT_EQ(with_nets.nets.count(-1), 0u);  // names reach only nets that events concerned
}

// Observation times are expected to grow; when a trace says otherwise the
// spans are 0, never a difference wrapped to about 1.8e19 ns.
TEST(TraceSummary, EarlierLaterTimesGiveNoWrappedSpans) {
  // Both events share net 5 and candidate 2, so the second one closes a span that the first one
  // opened. Their times are 1000 and then 400, and an unsigned 400 - 1000 would wrap.
  RoutingTraceEnvelope first = WithNet(Event(TraceEvent::BranchSelected), 5);
  first.candidate_id = 2;
  RoutingTraceEnvelope later = first;
  later.type = TraceEvent::BranchResult;
  const TraceSummary summary = Summarised({
      {Event(TraceEvent::RunStarted, {routing::TraceText("engine", "e")}), 900},
      {first, 1000},
      {later, 400},
      {Event(TraceEvent::RunTerminal), 100},
  });
  EXPECT_EQ(summary.nets.at(5).elapsed_ns, 0u);
  // The candidate keeps an entry of 0, while the run that goes from 900 back to 100 adds no engine
  // entry at all, as the next check shows.
  EXPECT_EQ(summary.by_candidate_ns, (TraceTally{{"2", 0}}));
  EXPECT_TRUE(summary.by_engine_ns.empty());
  EXPECT_TRUE(summary.event_offsets);
}

TEST(TraceSummary, SumsHoldAtTheirLimitsInsteadOfWrapping) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Each extreme event is added twice, because the second addition is the one that would leave the
  // range: kMin + kMin for the signed cost, kMax + kMax for the unsigned budget.
  RoutingTraceEnvelope popped = Event(TraceEvent::StatePopped);
  popped.cost.g_cost_nm = kMin;
  popped.cost.queue_size_after = kMax;
  RoutingTraceEnvelope goal = WithNet(Event(TraceEvent::GoalReached), 1);
  goal.cost.budget_used = kMax;
  const TraceSummary summary = Summarised(std::vector<RoutingTraceEnvelope>{popped, popped, goal, goal});
  const TraceCostTotals& g = summary.costs.at("state_popped").at("g_cost_nm");
  // The sum stays at the lower limit after the second event, while the count still goes up to 2,
  // so a sum held at its limit does not stop the counting.
  EXPECT_EQ(g.sum, kMin);
  EXPECT_EQ(g.min, kMin);
  EXPECT_EQ(g.count, 2u);
  // The totals clamp a queue size to the signed range; the peak keeps it whole.
  EXPECT_EQ(summary.costs.at("state_popped").at("queue_size_after").max, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(summary.queue_peak, kMax);
  // Expansions are taken from the budget_used of the goal events, both for the whole trace and for
  // net 1, and both totals have to stop at the limit on their own.
  EXPECT_EQ(summary.expansions, kMax);
  EXPECT_EQ(summary.nets.at(1).expansions, kMax);
}

TEST(TraceSummary, EventKindsAddToTheirCounts) {
  // An accepted result with this reason code counts as rescued and not as accepted, which is why
  // branches_accepted is expected to be 0 below.
  RoutingTraceEnvelope rescued = WithNet(Event(TraceEvent::BranchResult), 3);
  rescued.decision = TraceDecision::Accepted;
  rescued.reason_code = "RESCUED_BY_RETRY";
  RoutingTraceEnvelope refused = WithNet(Event(TraceEvent::BranchResult), 3);
  refused.decision = TraceDecision::Refused;  // a failure needs no reason code
  RoutingTraceEnvelope blocked = WithNet(Event(TraceEvent::TransitionEvaluated), 0);  // net 0 still counts
  blocked.decision = TraceDecision::Rejected;
  blocked.reason_code = "CLEARANCE";
  // The same obstacle is named twice and counts twice, so pad:1 is expected at 2. The object of
  // kind "net" is no blocker object, and the blocking net is taken from the obstacle_net field
  // instead, giving GND and not 7.
  blocked.objects = {{"obstacle", "pad:1"}, {"obstacle", "pad:1"}, {"net", "7"}};
  blocked.fields = {routing::TraceText("obstacle_net", "GND")};
  // The finding has no reason code, so it is tallied as UNSPECIFIED. It names its net in a field
  // rather than in the envelope's net_id.
  RoutingTraceEnvelope finding = Event(TraceEvent::ValidationFinding, {routing::TraceCount("net_id", 0)});
  RoutingTraceEnvelope ended = Event(TraceEvent::ValidationEnded, {routing::TraceText("valid", "yes")});
  ended.decision = TraceDecision::Accepted;  // a "valid" field that is no flag leaves the decision to judge
  std::vector<RoutingTraceEnvelope> searches;
  // Three searches with the same net, branch and candidate make one branch that was searched
  // again, with 3 - 1 = 2 extra searches.
  for (int repeat = 0; repeat < 3; ++repeat) {
    RoutingTraceEnvelope budget = WithNet(Event(TraceEvent::BudgetReached), 3);
    budget.branch_id = 1;
    budget.candidate_id = 0;
    searches.push_back(budget);
  }
  // Differs from the repeated search only in its candidate, to show that the candidate is part of
  // what identifies a search. If it were ignored, there would be 3 extra searches instead of 2.
  RoutingTraceEnvelope other_candidate = searches.front();
  other_candidate.candidate_id = 1;

  std::vector<RoutingTraceEnvelope> events = {rescued, refused, blocked, finding, ended,
                                              Event(TraceEvent::StatePopped)};
  events.insert(events.end(), searches.begin(), searches.end());
  events.push_back(other_candidate);
  const TraceSummary summary = Summarised(events);

  EXPECT_EQ(summary.rescued_by_code, (TraceTally{{"RESCUED_BY_RETRY", 1}}));
  EXPECT_EQ(summary.branches_accepted, 0u);
  EXPECT_EQ(summary.branches_refused, 1u);
  // Only the refused branch result lands here. The four exhausted searches are kept apart in
  // failed_by_code, so the two tallies must not be merged.
  EXPECT_EQ(summary.failures_by_code, (TraceTally{{"UNSPECIFIED", 1}}));
  EXPECT_EQ(summary.rejections_by_code, (TraceTally{{"CLEARANCE", 1}}));
  EXPECT_EQ(summary.blocker_objects, (TraceTally{{"pad:1", 2}}));
  EXPECT_EQ(summary.blocker_nets, (TraceTally{{"GND", 1}}));
  EXPECT_EQ(summary.nets.count(0), 1u);
  EXPECT_EQ(summary.findings_by_code, (TraceTally{{"UNSPECIFIED", 1}}));
  EXPECT_EQ(summary.validation_valid, 1u);
  EXPECT_EQ(summary.states_popped, 1u);
  // Three repeats for candidate 0 and one search for candidate 1, none of them with a reason code.
  EXPECT_EQ(summary.failed_by_code, (TraceTally{{"UNSPECIFIED", 4}}));
  EXPECT_EQ(summary.searched_again, 1u);  // the branch of candidate 0; candidate 1 searched it once
  EXPECT_EQ(summary.extra_searches, 2u);
  // Search failures alone do not make a failing net.
  const TraceSummary only_searches = Summarised(searches);
  EXPECT_TRUE(FailingNets(only_searches, 5).empty());
  EXPECT_TRUE(NetsFailingWith(only_searches, "UNSPECIFIED", 10).empty());
}

TEST(TraceSummary, SettingsComeFromTheRuleListingOrElseTheRunsOwnFields) {
  const RoutingTraceEnvelope seed =
      Event(TraceEvent::RuleListed, {routing::TraceText("id", "policy.seed"), routing::TraceCount("set.value", 11)});
  // Uses the same rule id as the entry before it but a negative value, which a seed cannot take.
  // The seed recorded first, 11, has to remain.
  const RoutingTraceEnvelope negative = Event(
      TraceEvent::RuleListed, {routing::TraceText("id", "policy.seed"), routing::TraceNanometres("set.value", -3)});
  // "passes" occurs twice on purpose: the settings keep the first value, 2, and the later 9 does
  // not overwrite it.
  const RoutingTraceEnvelope run =
      Event(TraceEvent::RunStarted, {routing::TraceText("engine", "maze"), routing::TraceCount("passes", 2),
                                     routing::TraceCount("passes", 9)});
  const TraceSummary seed_only = Summarised(std::vector<RoutingTraceEnvelope>{seed, negative, run});
  EXPECT_EQ(seed_only.seed, 11u);
  // A listing that holds nothing but the seed does not count as a rule listing, so the settings
  // fall back to the run's own fields under "run_started.", the engine name and the field name.
  EXPECT_FALSE(seed_only.rule_listing);
  EXPECT_EQ(seed_only.settings,
            (std::map<std::string, std::string>{{"run_started.maze.engine", "maze"}, {"run_started.maze.passes", "2"}}));

  const RoutingTraceEnvelope rule =
      Event(TraceEvent::RuleListed, {routing::TraceText("id", "clearance"), routing::TraceText("source", "board"),
                                     routing::TraceNanometres("set.value", 150), routing::TraceFlag("hard", true)});
  const TraceSummary listed = Summarised(std::vector<RoutingTraceEnvelope>{seed, rule, run});
  EXPECT_TRUE(listed.rule_listing);
  // Once a real rule is listed, the run_started entries disappear and the rule's id becomes the
  // key. Its remaining fields are joined in their order with semicolons, but "source" is left out,
  // so a rule that only moved to another source still compares as the same setting.
  EXPECT_EQ(listed.settings, (std::map<std::string, std::string>{{"clearance", "set.value=150;hard=true"}}));
}

// ---------------------------------------------------------------------------
// The summary document and the inspection text

// jq prints the same document the same way: two blanks per level, one
// member to a line, "key": value. The pinned copy was made by jq 1.6 from
// this fixture's summary.
TEST(TraceSummaryJson, TheFixturesDocumentIsPrintedAsJqPrintsIt) {
  const std::string document = SummaryJson(SummariseTrace(kSampleRun));
  // Compared byte for byte, so a new member, another order or a different blank in the writer
  // needs the pinned copy renewed along with it.
  EXPECT_EQ(document, ReadFile(kData / "two_nets_and_a_refusal.summary.json"));
  std::string error;
  EXPECT_TRUE(json::ParseDocument(document, &error)) << error;
}

// Checks the layout against jq itself rather than a pinned copy: the document is written to a
// file, jq reprints it, and the two texts must match.
TEST_F(TraceFolderTest, TheSummaryDocumentIsItsOwnJqFormatting) {
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("jq", {"--version"}, "jq"));
  const fs::path document = folder_ / "summary.json";
  WriteFile(document, SummaryJson(SummariseTrace(kSampleRun)));
  // The path is quoted because popen hands the command to a shell, which would otherwise split a
  // folder name at its blanks.
  const std::string command = "jq --indent 2 . \"" + document.string() + "\"";
  // Owning the pipe through pclose closes it on every way out of the test, and a null pipe is
  // never passed to pclose because unique_ptr skips its deleter then.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string formatted;
  char buffer[4096];
  // Appends exactly the bytes that were read, since fread does not terminate the buffer, and stops
  // at the first read that returns none.
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) formatted.append(buffer, count);
  // A document that jq cannot parse fails here as well, because jq then prints something other
  // than the file's text.
  EXPECT_EQ(ReadFile(document), formatted);
}

TEST(TraceSummaryJson, ATraceWithoutHeaderOrFooterShowsDefaults) {
  const TraceSummary summary = SummariseTraceText("", "empty");
  const std::string document = SummaryJson(summary);
  EXPECT_EQ(document.front(), '{');
  EXPECT_TRUE(document.ends_with("}\n"));
  // An unrecorded seed must be null rather than 0, because 0 could be a real seed, and a missing
  // footer is reported in "health" rather than passed over.
  for (const std::string_view expected :
       {"\"schema_minor\": 0,", "\"level\": \"unknown\",", "\"truncated\": false,", "\"dropped_by_type\": {},",
        "\"health\": \"no footer\",", "\"run\": {\n    \"seed\": null,\n    \"terminal\": \"\",\n    "
        "\"rule_listing\": false\n  },", "\"nets\": [],", "\"bytes\": 0,", "\"slowest_nets_ns\": {}\n"}) {
    EXPECT_NE(document.find(expected), std::string::npos) << expected;
  }

  const std::vector<std::string> lines = LinesOf(summary);
  EXPECT_EQ(LinesStartingWith(lines, "trace_level: "), std::vector<std::string>{"trace_level: unknown (schema 1.0)"});
  EXPECT_EQ(LinesStartingWith(lines, "trace_events: "), std::vector<std::string>{"trace_events: 0"});
  // The source and run lines are left out when nothing is known, but the terminal line is always
  // expected: the text says "none" where the JSON holds an empty string.
  EXPECT_TRUE(LinesStartingWith(lines, "trace_source: ").empty());
  EXPECT_TRUE(LinesStartingWith(lines, "trace_run: ").empty());
  EXPECT_EQ(LinesStartingWith(lines, "trace_terminal: "), std::vector<std::string>{"trace_terminal: none"});
}

TEST(TraceInspection, FindingsAndGridStepsAreShownInPart) {
  TraceReadResult read;
  // Twelve findings exceed both limits: the text shows the first 3 and the JSON the first 10,
  // numbered 0 to 9, while both still report the full count of 12.
  for (int finding = 0; finding < 12; ++finding) read.findings.push_back("finding " + std::to_string(finding));
  std::vector<Timed> events = {{Event(TraceEvent::RunStarted, {routing::TraceNanometres("grid_step_nm", 100)}), {}},
                               {Event(TraceEvent::GoalReached), {}}};
  const TraceSummary one_step = Summarised(events, read);
  const std::vector<std::string> lines = LinesOf(one_step);
  EXPECT_EQ(LinesStartingWith(lines, "trace_findings: "), std::vector<std::string>{"trace_findings: 12"});
  EXPECT_EQ(LinesStartingWith(lines, "trace_finding: ").size(), 3u);
  // With a single grid step the text line would only repeat the totals, so it is left out. The
  // JSON keeps its by_grid_step_nm entry even then.
  EXPECT_TRUE(LinesStartingWith(lines, "trace_search_by_grid_step:").empty());
  const std::string document = SummaryJson(one_step);
  EXPECT_NE(document.find("\"findings\": 12,"), std::string::npos);
  // The line break directly after the closing quote, with no comma, shows that this finding is the
  // last one in the array.
  EXPECT_NE(document.find("\"finding 9\"\n"), std::string::npos);
  EXPECT_EQ(document.find("\"finding 10\""), std::string::npos);
  EXPECT_NE(document.find("\"by_grid_step_nm\": {\n      \"100\": {"), std::string::npos);

  // The second run starts without the first having ended, and the search that follows counts under
  // the newer step of 50. A goal counts as a search and a path, an exhausted budget as a search
  // only.
  events.push_back({Event(TraceEvent::RunStarted, {routing::TraceNanometres("grid_step_nm", 50)}), {}});
  events.push_back({Event(TraceEvent::BudgetReached), {}});
  EXPECT_EQ(LinesStartingWith(LinesOf(Summarised(events)), "trace_search_by_grid_step:"),
            std::vector<std::string>{"trace_search_by_grid_step: 100 nm 1 searches 1 paths 0 expansions; "
                                     "50 nm 1 searches 0 paths 0 expansions;"});
}

TEST(TraceInspection, TheFixtureReadsAsItsRun) {
  const std::vector<std::string> lines = LinesOf(SummariseTrace(kSampleRun));
  // The stage line holds only the largest counts: its six entries add up to 23 of the 27 events,
  // with ties in name order. Net 3 is listed as failing with 0 refused branches, so a refusal is
  // not the only thing that makes a net fail.
  const std::vector<std::string> expected = {
      "trace: two_nets_and_a_refusal.rtrace.jsonl",
      "trace_outcome: TRACE_VALID",
      "trace_findings: 0",
      "trace_level: decisions (schema 1.1)",
      "trace_events: 27 in 9853 bytes",
      "trace_source: native two_nets.kicad_pcb sha256 5d41402abc4b2a76",
      "trace_run: maze-tree, default, seed 7, 3 net(s)",
      "trace_terminal: ROUTE_INCOMPLETE",
      "trace_stages: grid_search 7 tree_routing 4 validation 4 rules 3 snapshot 3 order_optimizer 2",
      "trace_branches: 2 selected, 1 accepted, 1 refused, 0 rescued",
      "trace_search: 3 search(es), 2 without a path, 10120 expansion(s)",
      "trace_failures: CORRIDOR_BLOCKED 1; NO_PATH 1;",
      "trace_failing_nets: 2 SIG refused 1 (NO_PATH); 3 VCC refused 0 (CORRIDOR_BLOCKED);",
      "trace_failures_by_stage: realisation CORRIDOR_BLOCKED 1; tree_routing NO_PATH 1;",
      "trace_rejections: CLEARANCE_VIOLATION 1; CORRIDOR_BLOCKED 1; NO_PATH 1;",
      "trace_blockers: pad:U1-2 1; pad:U2-3 1;",
      "trace_validation: 1 run(s), 0 valid, 1 finding(s); UNCONNECTED 1",
      "trace_certificates: 1; ENCLOSED 1",
      "trace_observed: 2.3 s (observational)",
  };
  // Compares the whole list, so an added, missing or moved line fails the test too.
  EXPECT_EQ(lines, expected);
}

TEST(TraceInspection, SecondsAreTruncatedToTenths) {
  // The cases sit just below a boundary, where rounding would differ: 1999999999 ns would round to
  // 2.0 but must read 1.9, and 99999999 ns stays at 0.0.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0.0"}, {99999999, "0.0"}, {100000000, "0.1"}, {1999999999, "1.9"}, {12345678901, "12.3"}};
  for (const auto& [nanoseconds, text] : cases) EXPECT_EQ(Seconds(nanoseconds), text) << nanoseconds;
}

// The committed fixture is the sample run with its observed times fixed; it
// must not drift from what the writer makes of that run.
TEST_F(TraceFolderTest, TheFixtureIsTheSampleRun) {
  const fs::path written = folder_ / "run.rtrace.jsonl";
  ASSERT_TRUE(WriteSampleRun(written).published);
  // Compares the hashes recomputed while reading, not the bytes of the two files. After a
  // deliberate change to the sample run, this check fails until the fixture is renewed.
  EXPECT_EQ(ReadTrace(written).recomputed_sha256, ReadTrace(kSampleRun).recomputed_sha256);
}

}  // namespace
}  // namespace router::trace
