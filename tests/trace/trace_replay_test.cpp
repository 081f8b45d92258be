/*
 * Builds short traces from hand-made events, writes each to a file, replays it and compares the
 * rebuilt copper, the counters and the printed report with exact values. The builders number their
 * events 0, and the writing step renumbers them by position, so "sequence 3" in an expected text
 * means the fourth event in the list. Deltas change the copper piece by piece, while a checkpoint
 * states it whole and is compared with what the deltas before it arrived at. The last test skips
 * files and calls the copper comparison directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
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
using routing::TraceSegmentShape;

// The sides 3000 and 4000 give a length of exactly 5000 nm, so the lengths expected in reports are
// whole numbers.
const TraceSegmentShape kSegment{{0, 0}, {3000, 4000}, 100, 0, 1};
// The same line with its ends swapped. Replay holds it as a different piece from kSegment, which
// the removal test relies on.
const TraceSegmentShape kReversed{{3000, 4000}, {0, 0}, 100, 0, 1};

// An empty operation leaves the field out altogether, and replay takes such a delta as an
// addition. The candidate decides which scope the copper belongs to.
RoutingTraceEnvelope Delta(const routing::TraceShape& shape, std::optional<std::uint64_t> candidate = std::nullopt,
                           std::string operation = "") {
  RoutingTraceEnvelope envelope = Envelope(0, TraceEvent::PreviewDelta);
  envelope.geometry = shape;
  envelope.candidate_id = candidate;
  if (!operation.empty()) envelope.fields.push_back(routing::TraceText("operation", operation));
  return envelope;
}

RoutingTraceEnvelope Removal(const routing::TraceShape& shape) { return Delta(shape, std::nullopt, "remove"); }

// The shapes carry the copper itself, so replay can take its state from them. The label turns up
// in mismatch texts, as in "sequence 4 (tree)".
RoutingTraceEnvelope Checkpoint(std::vector<routing::TraceShape> shapes, std::optional<std::uint64_t> candidate = {}) {
  RoutingTraceEnvelope envelope = Envelope(0, TraceEvent::PreviewCheckpoint);
  envelope.shapes = std::move(shapes);
  envelope.candidate_id = candidate;
  envelope.fields = {routing::TraceFlag("content", true), routing::TraceText("label", "tree")};
  return envelope;
}

// A checkpoint with numbers but no shapes: always 0 arcs and 1 via. The segment count is signed
// and written as nanometres so that a test can pass a negative one.
RoutingTraceEnvelope Counts(std::int64_t segments) {
  RoutingTraceEnvelope envelope = Envelope(0, TraceEvent::PreviewCheckpoint);
  envelope.fields = {routing::TraceNanometres("segments", segments), routing::TraceCount("arcs", 0),
                     routing::TraceCount("vias", 1)};
  return envelope;
}

class TraceReplayTest : public TraceFolderTest {
 protected:
  // Each call writes its own file, so one test can replay several traces. Without `at` the whole
  // trace is replayed.
  ReplayResult Replayed(TraceLevel level, std::vector<RoutingTraceEnvelope> events,
                        std::optional<std::uint64_t> at = std::nullopt) {
    return ReplayTrace(WrittenEvents(level, std::move(events)), at);
  }

  // A fixed name is printed instead of the real path, which keeps the expected lines independent
  // of the temporary folder.
  static std::vector<std::string> Report(const ReplayResult& result) {
    std::ostringstream out;
    WriteReplay(result, "run.rtrace.jsonl", out);
    return Lines(out.str());
  }
};

TEST_F(TraceReplayTest, ATraceWithoutEventsReplaysNothing) {
  const std::vector<std::string> expected = {
      "replay_trace: run.rtrace.jsonl TRACE_VALID decisions",
      "replay_at: before the first event",
      "replay_scope: no copper accepted yet",
      "replay_from: 0 delta(s), no checkpoint",
      "replay_copper: 0 segment(s), 0 arc(s), 0 via(s), segment length 0 nm, 0 net(s)",
      "replay_checks: 0 checkpoint(s), 0 delta(s), 0 mismatch(es)",
  };
  EXPECT_EQ(Report(Replayed(TraceLevel::Decisions, {})), expected);
}

TEST_F(TraceReplayTest, TheFixtureReplaysToAnyEvent) {
  const fs::path fixture = kData / "two_nets_and_a_refusal.rtrace.jsonl";
  // Sequence 13 is the second delta; the checkpoint at 14 is not reached.
  const std::vector<std::string> expected = {
      "replay_trace: run.rtrace.jsonl TRACE_VALID decisions",
      "replay_at: sequence 13 (snapshot/preview_delta net 1 candidate 0 accepted)",
      "replay_scope: candidate 0",
      "replay_from: 2 delta(s), no checkpoint",
      "replay_copper: 2 segment(s), 0 arc(s), 0 via(s), segment length 3000000 nm, 1 net(s)",
      "replay_checks: 0 checkpoint(s), 2 delta(s), 0 mismatch(es)",
  };
  // The chosen event is included, so sequences 0 to 13 make 14 events.
  const ReplayResult at_delta = ReplayTrace(fixture, 13);
  EXPECT_EQ(at_delta.events, 14u);
  EXPECT_EQ(Report(at_delta), expected);

  // With the checkpoint at 14 reached, the state starts again from it: state.deltas counts only
  // what was applied since then, here 0.
  const ReplayResult whole = ReplayTrace(fixture, std::nullopt);
  EXPECT_EQ(whole.events, 27u);
  EXPECT_EQ(whole.checkpoints, 1u);
  EXPECT_EQ(whole.state.checkpoint, 14u);
  EXPECT_EQ(whole.state.deltas, 0u);
  EXPECT_TRUE(whole.mismatches.empty());
}

TEST_F(TraceReplayTest, DeltasAddAndRemoveExactPieces) {
  // Traced by sequence: 0 and 1 add two copies, 2 takes one away, 3 finds no reversed piece and
  // becomes a mismatch, and 4 adds, because the operation is matched by case and "REMOVE" is not
  // "remove". That leaves 2 segments of 5000 nm, and 4 of the 5 deltas count as applied.
  const ReplayResult result = Replayed(TraceLevel::Decisions, {Delta(kSegment), Delta(kSegment), Removal(kSegment),
                                                               Removal(kReversed), Delta(kReversed, {}, "REMOVE")});
  EXPECT_EQ(result.state.copper.segments.size(), 2u);  // one copy, and the reversed piece added
  EXPECT_EQ(result.deltas, 4u);
  EXPECT_EQ(result.mismatches,
            std::vector<std::string>{"sequence 3: the delta removes copper the replay does not hold"});
  EXPECT_EQ(LinesStartingWith(Report(result), "replay_copper: "),
            std::vector<std::string>{
                "replay_copper: 2 segment(s), 0 arc(s), 0 via(s), segment length 10000 nm, 1 net(s)"});
}

TEST_F(TraceReplayTest, CheckpointsAreCheckedAgainstTheDeltasOfTheirScope) {
  const routing::TraceShape other = TraceSegmentShape{{0, 0}, {10, 0}, 100, 0, 2};
  // Sequence 1 agrees with the delta at 0. Sequence 2 replaces the copper with `other`, sequence 3
  // adds kSegment to it, and so sequence 4, holding 1 segment, meets 2. The replay reports the
  // difference and then goes on from the checkpoint's copper, not from its own.
  const ReplayResult checked =
      Replayed(TraceLevel::Decisions, {Delta(kSegment, 3), Checkpoint({kSegment}, 3), Checkpoint({other}, 3),
                                       Delta(kSegment, 3), Checkpoint({other}, 3)});
  // The second checkpoint follows no delta of its own, so only the third is checked.
  EXPECT_EQ(checked.mismatches,
            std::vector<std::string>{"sequence 4 (tree): the checkpoint holds 1 segment(s), 0 arc(s), 0 via(s); the "
                                     "deltas before it arrive at 2 segment(s), 0 arc(s), 0 via(s)"});
  EXPECT_EQ(checked.state.scope, 3u);
  EXPECT_EQ(LinesStartingWith(Report(checked), "replay_scope: "), std::vector<std::string>{"replay_scope: candidate 3"});
  EXPECT_EQ(LinesStartingWith(Report(checked), "replay_from: "),
            std::vector<std::string>{"replay_from: checkpoint at sequence 4 and 0 delta(s)"});

  // At level iterations no deltas were recorded, so nothing is checked.
  EXPECT_TRUE(Replayed(TraceLevel::Iterations, {Checkpoint({kSegment}), Delta(kSegment), Checkpoint({other})})
                  .mismatches.empty());

  // A branch's checkpoint changes nothing and says nothing.
  RoutingTraceEnvelope branch = Checkpoint({other});
  // The branch number alone sets this checkpoint apart. Were it applied, the copper would be
  // `other` and the checkpoint would be counted.
  branch.branch_id = 1;
  const ReplayResult ignored = Replayed(TraceLevel::Decisions, {Delta(kSegment), branch});
  EXPECT_EQ(ignored.checkpoints, 0u);
  EXPECT_EQ(ignored.state.copper.segments.size(), 1u);
  EXPECT_TRUE(ignored.notes.empty());
}

TEST_F(TraceReplayTest, CountsOnlyCheckpointsAndTruncationLeaveNotes) {
  // The count of -5 comes out as 0 segments in the note.
  const ReplayResult counts = Replayed(TraceLevel::Decisions, {Counts(-5)});
  EXPECT_EQ(counts.notes, std::vector<std::string>{"sequence 0: counts only (0 segment(s), 0 arc(s), 1 via(s)); the "
                                                   "copper is not in the trace"});
  // The segment counts agree at 1. The via that Counts adds, 1 against 0, makes the mismatch.
  const ReplayResult wrong_counts = Replayed(TraceLevel::Decisions, {Delta(kSegment), Counts(1)});
  EXPECT_EQ(wrong_counts.mismatches,
            std::vector<std::string>{"sequence 1: the checkpoint counts 1 segment(s), 0 arc(s), 1 via(s); the "
                                     "deltas before it arrive at 1 segment(s), 0 arc(s), 0 via(s)"});

  // Truncation keeps the copper gathered so far but marks the result as incomplete.
  const ReplayResult truncated =
      Replayed(TraceLevel::Decisions, {Delta(kSegment), Envelope(0, TraceEvent::TraceTruncated)});
  EXPECT_EQ(LinesStartingWith(Report(truncated), "replay_from: "),
            std::vector<std::string>{"replay_from: 1 delta(s), no checkpoint; incomplete: the trace dropped detail"});
  EXPECT_EQ(truncated.notes, std::vector<std::string>{
                                 "sequence 1: the trace dropped detail from here; later copper may miss deltas"});
}

TEST_F(TraceReplayTest, OnlyTheFirstTwentyMismatchesAreListed) {
  // A point is geometry but not copper, so each of the 25 events is a mismatch and none counts as
  // a delta. The printed total stays 25 although only 20 lines are listed, beginning with the
  // earliest.
  const std::vector<RoutingTraceEnvelope> empty_deltas(25, Delta(routing::TracePoint{}));
  const ReplayResult result = Replayed(TraceLevel::Decisions, empty_deltas);
  const std::vector<std::string> lines = Report(result);
  EXPECT_EQ(LinesStartingWith(lines, "replay_checks: "),
            std::vector<std::string>{"replay_checks: 0 checkpoint(s), 0 delta(s), 25 mismatch(es)"});
  const std::vector<std::string> mismatches = LinesStartingWith(lines, "replay_mismatch: ");
  ASSERT_EQ(mismatches.size(), 20u);
  EXPECT_EQ(mismatches.front(), "replay_mismatch: sequence 0: a delta that carries no copper");
}

// Coordinates may span the whole 64-bit range; the length is measured from
// exact differences and stays a count, never a wrapped difference.
TEST_F(TraceReplayTest, SegmentsAcrossTheWholeRangeHaveTheirLength) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The ends lie 2^64 - 1 apart, which no signed 64-bit value can hold and which a double would
  // round up to 2^64. The last digit of the expected length therefore shows whether the arithmetic
  // stayed exact.
  const ReplayResult result =
      Replayed(TraceLevel::Decisions, {Checkpoint({TraceSegmentShape{{kMin, 0}, {kMax, 0}, 100, 0, 1}})});
  EXPECT_EQ(LinesStartingWith(Report(result), "replay_copper: "),
            std::vector<std::string>{"replay_copper: 1 segment(s), 0 arc(s), 0 via(s), segment length "
                                     "18446744073709551615 nm, 1 net(s)"});
}

TEST_F(TraceReplayTest, ReplayStopsAfterTheChosenEvent) {
  // Choosing event 0 applies that event itself and leaves out the one after it.
  const ReplayResult first = Replayed(TraceLevel::Decisions, {Delta(kSegment), Delta(kReversed)}, 0);
  EXPECT_EQ(first.events, 1u);
  EXPECT_EQ(first.at, 0u);
  EXPECT_EQ(first.state.copper.segments.size(), 1u);
}

TEST(TraceReplaySameCopper, PiecesCountWhateverTheirOrderButNotTheirDirection) {
  routing::RoutePreview a;
  a.segments = {{{0, 0}, {5, 0}, 0, 100, 1}, {{5, 0}, {5, 5}, 0, 100, 1}};
  a.arcs = {{{0, 0}, {1, 1}, {2, 0}, 0, 100, 1}};
  routing::RoutePreview shuffled = a;
  std::swap(shuffled.segments[0], shuffled.segments[1]);
  EXPECT_TRUE(SameCopper(a, shuffled));

  // Swapped ends cover the same line on the board but make a different piece, in keeping with
  // removal, which also matches pieces exactly.
  routing::RoutePreview reversed = a;
  std::swap(reversed.segments[0].start, reversed.segments[0].end);
  EXPECT_FALSE(SameCopper(a, reversed));
  routing::RoutePreview reversed_arc = a;
  std::swap(reversed_arc.arcs[0].start, reversed_arc.arcs[0].end);
  EXPECT_FALSE(SameCopper(a, reversed_arc));
  // Everything in `a` is also in `longer`, so a comparison that only looked for a's pieces would
  // wrongly accept this pair.
  routing::RoutePreview longer = a;
  longer.vias.push_back({});
  EXPECT_FALSE(SameCopper(a, longer));
}

}  // namespace
}  // namespace router::trace
