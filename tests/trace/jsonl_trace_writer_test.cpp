/*
 * Runs JsonlTraceWriter on files under folder_, feeding it events directly or through a
 * RoutingTraceContext, then checks the TraceWriteResult from Close against the bytes on disk. A
 * file is split into lines, the first being the header, the last the footer and the rest events;
 * Member picks one value out of such a line, and ReadTrace adds the reader's verdict. The
 * destination is read after Close, since a trace that was not closed never gets there. The last
 * test checks TraceStagesFor without writing a file.
 */
#include "trace/jsonl_trace_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "routing/trace/routing_trace.h"
#include "trace/jsonl_trace_reader.h"
#include "trace_test_support.h"

namespace router::trace {
namespace {

using namespace router::trace::testing;
using routing::RoutingTraceContext;
using routing::RoutingTraceLimits;

using WriterTest = TraceFolderTest;

// `text` with the digits after every `key` replaced by `digits`.
std::string WithNumber(std::string text, std::string_view key, std::string_view digits) {
  // The search resumes after the matched key, so each match is handled once and the loop ends
  // whatever the length of the new digits. With digits 0, "monotonic_ns":4512 becomes
  // "monotonic_ns":0; where no digit follows the key, end equals start and the new ones are simply
  // inserted.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
    const std::size_t start = at + key.size();
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.replace(start, end - start, digits);
  }
  return text;
}

// The monotonic times of summary and iterations events are the only bytes
// of a closed trace that depend on when it was written (and through their
// digits, the footer's byte count).
std::string WithoutMonotonicTimes(const std::string& text) { return WithNumber(text, "\"monotonic_ns\":", "0"); }

// The trace as if every event had been written at once.
std::string AsWrittenInstantly(const std::string& text) {
  const std::string instant = WithoutMonotonicTimes(text);
  // The text ends in a newline, so the search starts at size - 2 to step over it and find the one
  // before the footer. For "h\nf\n", of size 4, it starts at 2, finds 1 and gives 2, the offset of
  // f.
  const std::size_t footer = instant.rfind('\n', instant.size() - 2) + 1;
  // The footer's offset is also its new byte count: the bytes of the lines before it, newlines
  // included, once the times have been zeroed.
  return instant.substr(0, footer) +
         WithNumber(instant.substr(footer), "\"observation\":{\"bytes\":", std::to_string(footer));
}

// Uses EXPECT_TRUE because gtest's ASSERT macros cannot be used in a function that returns a
// value. A line that does not parse, or that is not an object, gives an empty member list and the
// test goes on.
json::Members Parsed(const std::string& line) {
  std::string error;
  const std::optional<json::Value> value = json::ParseDocument(line, &error);
  EXPECT_TRUE(value) << error << " in " << line;
  if (!value || value->Index() != json::kObjectIndex) return {};
  return *std::get<json::kObjectIndex>(value->data);
}

// Gives the value as JSON text, so strings keep their quotes and expected values must be written
// with them, as in "\"off\"". A missing key gives an empty string, which is not valid JSON and so
// fails a comparison with any expected value.
std::string Member(const std::string& line, std::string_view key) {
  const json::Members members = Parsed(line);
  const json::Value* value = json::Find(members, key);
  return value == nullptr ? std::string() : json::Write(*value);
}

// --- Limits ---------------------------------------------------------------

// 120 ordinary events through a context, then a run terminal and a goal,
// under several limits: where the truncation event lands, what it says and
// what the footer counts.
TEST_F(WriterTest, LimitsDropOrdinaryEventsAMarginBeforeTheEventLimit) {
  struct Case {
    std::uint64_t max_events;
    std::uint64_t max_bytes;
    std::optional<std::uint64_t> truncated_at;  // event lines before the truncation event
  };
  // The expected cut is the event limit less 8, but not under 0: 100 gives 92, 9 gives 1, and both
  // 8 and 1 give 0, so the very first event triggers it. A limit of 0 means no limit.
  const Case cases[] = {
      {100, 0, 92}, {1, 0, 0}, {8, 0, 0}, {9, 0, 1}, {0, 0, std::nullopt},
  };
  constexpr std::uint64_t kOrdinary = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE("events " + std::to_string(c.max_events));
    // The limit goes into the name because the cases share a folder and the writer refuses a
    // destination that exists.
    const fs::path destination = folder_ / ("limits" + std::to_string(c.max_events) + ".rtrace.jsonl");
    JsonlTraceWriter writer(destination, TraceLevel::Decisions, EscapedIdentity(),
                            RoutingTraceLimits{c.max_events, c.max_bytes}, FixedObservation());
    ASSERT_FALSE(writer.Failed());
    const RoutingTraceContext context(writer);
    std::uint64_t fillers = 0;
    for (std::uint64_t i = 0; i < kOrdinary; ++i) {
      context.Emit(TraceEvent::StatePopped, [&](RoutingTraceEnvelope& envelope) {
        ++fillers;
        envelope.fields.push_back(routing::TraceCount("i", i));
      });
    }
    // These two come long after the cut and are still expected in the file, as run terminals and
    // goals are exempt from the event limit. With a limit of 1 the trace therefore holds three
    // event lines.
    context.Emit(TraceEvent::RunTerminal, [](RoutingTraceEnvelope&) {});
    context.ForNet(1).Emit(TraceEvent::GoalReached, [](RoutingTraceEnvelope&) {});
    const TraceWriteResult closed = writer.Close("ok", 0);
    ASSERT_TRUE(closed.published) << closed.message;

    const std::vector<std::string> lines = Lines(ReadFile(destination));
    const std::vector<std::string> events(lines.begin() + 1, lines.end() - 1);
    const std::string footer = lines.back();
    const TraceReadResult read = ReadTrace(destination);
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(read.findings.empty()) << read.findings.front();
    if (!c.truncated_at) {
      EXPECT_EQ(events.size(), kOrdinary + 2);
      EXPECT_EQ(closed.code, "TRACE_VALID");
      EXPECT_EQ(read.code, "TRACE_VALID");
      EXPECT_EQ(Member(footer, "truncated"), "false");
      EXPECT_EQ(Member(footer, "dropped"), "0");
      EXPECT_EQ(Member(footer, "dropped_by_type"), "[]");
      EXPECT_EQ(Member(footer, "trace_health"), "\"complete\"");
      continue;
    }
    const std::uint64_t at = *c.truncated_at;
    // The events kept, the truncation event, the run terminal and the goal: for a limit of 100
    // that is 92 + 3 = 95.
    ASSERT_EQ(events.size(), at + 3);
    // The event whose drop caused it lends its number; its filler never ran.
    const std::string semantic = Member(events[at], "semantic");
    EXPECT_EQ(semantic,
              "{\"sequence\":" + std::to_string(at) +
                  ",\"revision\":0,\"stage\":\"persistence\",\"type\":\"trace_truncated\",\"level\":\"summary\","
                  "\"reason_code\":\"TRACE_TRUNCATED\",\"fields\":[{\"name\":\"events_before_truncation\","
                  "\"unit\":\"count\",\"value\":" +
                  std::to_string(at) + "}]}");
    EXPECT_EQ(fillers, at);
    EXPECT_NE(events[at + 1].find("\"type\":\"run_terminal\""), std::string::npos);
    EXPECT_NE(events[at + 2].find("\"type\":\"goal_reached\""), std::string::npos);
    EXPECT_EQ(closed.code, "TRACE_TRUNCATED");
    EXPECT_EQ(closed.events, at + 3);
    EXPECT_EQ(closed.dropped, kOrdinary - at);
    EXPECT_EQ(read.code, "TRACE_TRUNCATED");
    EXPECT_EQ(Member(footer, "truncated"), "true");
    EXPECT_EQ(Member(footer, "trace_health"), "\"truncated\"");
    EXPECT_EQ(Member(footer, "dropped_by_type"),
              "[{\"type\":\"state_popped\",\"count\":" + std::to_string(kOrdinary - at) + "}]");
    // Dropped events still use up sequence numbers: the fillers take 0 to 119, the run terminal
    // 120 and the goal 121.
    EXPECT_EQ(Member(footer, "last_sequence"), std::to_string(kOrdinary + 1));
  }
}

// Kinds whose ids and names sort differently; the triggering kind is counted
// under itself, never under trace_truncated.
TEST_F(WriterTest, DroppedEventsAreCountedPerKindInNameOrder) {
  const fs::path destination = folder_ / "kinds.rtrace.jsonl";
  // With a limit of 1 the cut comes before the first event, so all four events of the loop are
  // dropped and counted.
  JsonlTraceWriter writer(destination, TraceLevel::Decisions, {}, RoutingTraceLimits{1, 0}, FixedObservation());
  const RoutingTraceContext context(writer);
  for (const TraceEvent event : {TraceEvent::TransitionEvaluated, TraceEvent::RunStarted, TraceEvent::BranchSelected,
                                 TraceEvent::TransitionEvaluated}) {
    context.Emit(event, [](RoutingTraceEnvelope&) {});
  }
  ASSERT_TRUE(writer.Close("ok", 0).published);
  EXPECT_EQ(Member(Lines(ReadFile(destination)).back(), "dropped_by_type"),
            "[{\"type\":\"branch_selected\",\"count\":1},{\"type\":\"run_started\",\"count\":1},"
            "{\"type\":\"transition_evaluated\",\"count\":2}]");
}

// Close to the byte limit only run terminals and blocks without a net still
// fit; the truncation event is written whatever its size.
TEST_F(WriterTest, NetlessAlwaysWrittenEventsUseTheLastBandBeforeTheByteLimit) {
  const fs::path destination = folder_ / "bytes.rtrace.jsonl";
  const std::uint64_t header_bytes = [&] {
    // Limits of as many digits as the real ones, so the headers are as long.
    JsonlTraceWriter probe(folder_ / "probe.rtrace.jsonl", TraceLevel::Summary, {}, RoutingTraceLimits{0, 99999},
                           FixedObservation());
    return probe.Close("ok", 0).bytes - Lines(ReadFile(folder_ / "probe.rtrace.jsonl")).back().size() - 1;
  }();
  // The limit leaves 81920 bytes past the header, which is already inside the band where ordinary
  // events are refused, so the cut comes at the first event. The sum has five digits, as 99999
  // has, while the header is shorter than 18080 bytes.
  JsonlTraceWriter writer(destination, TraceLevel::Summary, {}, RoutingTraceLimits{0, header_bytes + 81920},
                          FixedObservation());
  const RoutingTraceContext context(writer);
  context.Emit(TraceEvent::RunStarted, [](RoutingTraceEnvelope&) {});
  // A net's goal survives the event limit, but not a byte limit this close, so here it counts as
  // dropped.
  context.ForNet(3).Emit(TraceEvent::GoalReached, [](RoutingTraceEnvelope&) {});
  context.Emit(TraceEvent::RunTerminal, [](RoutingTraceEnvelope&) {});
  const TraceWriteResult closed = writer.Close("ok", 0);
  ASSERT_TRUE(closed.published);
  const std::vector<std::string> lines = Lines(ReadFile(destination));
  // Header, truncation event, run terminal and footer. The truncation event comes first because
  // RunStarted, the first event, is already dropped.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find("\"type\":\"trace_truncated\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"type\":\"run_terminal\""), std::string::npos);
  EXPECT_EQ(Member(lines[3], "dropped_by_type"),
            "[{\"type\":\"goal_reached\",\"count\":1},{\"type\":\"run_started\",\"count\":1}]");
  EXPECT_EQ(ReadTrace(destination).code, "TRACE_TRUNCATED");
}

// A record line the reader would refuse for its length is dropped instead.
TEST_F(WriterTest, AnEventLongerThanTheReaderTakesIsDropped) {
  const fs::path destination = folder_ / "long.rtrace.jsonl";
  JsonlTraceWriter writer(destination, TraceLevel::Decisions, {}, {}, FixedObservation());
  RoutingTraceEnvelope huge = Envelope(0, TraceEvent::RunTerminal);
  // The label alone is as long as the longest line allowed, so the names and braces around it push
  // the record over.
  huge.fields.push_back(routing::TraceText("label", std::string(kMaxTraceLineBytes, 'x')));
  // RunTerminal is a kind that the other limits let through, which shows that the line length
  // applies to it as well.
  writer.Emit(huge);
  writer.Emit(Envelope(1, TraceEvent::RunTerminal));
  const TraceWriteResult closed = writer.Close("ok", 0);
  ASSERT_TRUE(closed.published);
  EXPECT_EQ(closed.code, "TRACE_TRUNCATED");
  EXPECT_EQ(closed.events, 2u);
  EXPECT_EQ(closed.dropped, 1u);
  EXPECT_EQ(ReadTrace(destination).code, "TRACE_TRUNCATED");
}

// --- Publication --------------------------------------------------------

TEST_F(WriterTest, AnExistingDestinationIsRefusedAndNothingIsMade) {
  const fs::path destination = folder_ / "run.rtrace.jsonl";
  WriteFile(destination, "someone else's");
  JsonlTraceWriter writer(destination, TraceLevel::Summary, {}, {}, FixedObservation());
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(writer.FailureCode(), "TRACE_WRITE_EXISTS");
  // A failed writer can still be called: it reports the level as disabled, discards the event, and
  // Close repeats the first failure.
  EXPECT_FALSE(writer.Enabled(TraceLevel::Summary));
  EXPECT_TRUE(writer.Discards(Envelope(0, TraceEvent::RunTerminal)));
  writer.Emit(Envelope(0, TraceEvent::RunTerminal));
  const TraceWriteResult closed = writer.Close("ok", 0);
  EXPECT_FALSE(closed.published);
  EXPECT_EQ(closed.code, "TRACE_WRITE_EXISTS");
  EXPECT_EQ(closed.message, destination.string());
  EXPECT_EQ(closed.events, 0u);
  EXPECT_FALSE(fs::exists(folder_ / "run.rtrace.jsonl.tmp0"));
  EXPECT_EQ(ReadFile(destination), "someone else's");
}

// Folder names carry a counter that starts at tmp0, and the first free one is taken. A folder that
// exists may hold another writer's salvage, so it is neither used nor emptied.
TEST_F(WriterTest, TemporaryFoldersOfEarlierWritersAreSkippedNeverReused) {
  const fs::path destination = folder_ / "run.rtrace.jsonl";
  fs::create_directory(folder_ / "run.rtrace.jsonl.tmp0");
  {
    JsonlTraceWriter writer(destination, TraceLevel::Summary, {}, {}, FixedObservation());
    ASSERT_FALSE(writer.Failed());
    // The trace grows in the temporary folder while the writer is open and reaches the destination
    // only at Close.
    EXPECT_TRUE(fs::exists(folder_ / "run.rtrace.jsonl.tmp1" / "trace.jsonl"));
    const TraceWriteResult closed = writer.Close("ok", 0);
    EXPECT_TRUE(closed.published);
    EXPECT_EQ(closed.path, destination);
    EXPECT_EQ(closed.bytes, fs::file_size(destination));
  }
  EXPECT_FALSE(fs::exists(folder_ / "run.rtrace.jsonl.tmp1"));
  EXPECT_TRUE(fs::is_empty(folder_ / "run.rtrace.jsonl.tmp0"));

  const fs::path crowded = folder_ / "crowded.rtrace.jsonl";
  // Takes tmp0 to tmp15. The writer gives up after those 16 names rather than going on to tmp16,
  // and no trace is made.
  for (int n = 0; n < 16; ++n) fs::create_directory(folder_ / ("crowded.rtrace.jsonl.tmp" + std::to_string(n)));
  JsonlTraceWriter writer(crowded, TraceLevel::Summary, {}, {}, FixedObservation());
  EXPECT_EQ(writer.FailureCode(), "TRACE_WRITE_IO");
  const TraceWriteResult closed = writer.Close("ok", 0);
  EXPECT_EQ(closed.code, "TRACE_WRITE_IO");
  EXPECT_EQ(closed.message, "no temporary directory could be created beside the destination");
  EXPECT_FALSE(fs::exists(crowded));
}

TEST_F(WriterTest, AMissingParentFolderIsReported) {
  // The absent folder is reported, not created. The code is the same TRACE_WRITE_IO as when no
  // temporary folder can be made, so the message is what tells the two apart.
  JsonlTraceWriter writer(folder_ / "absent" / "run.rtrace.jsonl", TraceLevel::Summary, {}, {}, FixedObservation());
  EXPECT_EQ(writer.FailureCode(), "TRACE_WRITE_IO");
  EXPECT_EQ(writer.Close("ok", 0).message, "the destination's parent directory does not exist");
  EXPECT_FALSE(fs::exists(folder_ / "absent"));
}

TEST_F(WriterTest, AWriterDestroyedWithoutCloseLeavesAFooterlessSalvage) {
  const fs::path destination = folder_ / "run.rtrace.jsonl";
  {
    JsonlTraceWriter writer(destination, TraceLevel::Summary, EscapedIdentity(), {}, FixedObservation());
    writer.Emit(Envelope(0, TraceEvent::RunStarted));
  }
  EXPECT_FALSE(fs::exists(destination));
  const fs::path salvage = folder_ / "run.rtrace.jsonl.tmp0" / "trace.jsonl";
  ASSERT_TRUE(fs::exists(salvage));
  const TraceReadResult read = ReadTrace(salvage);
  // The header and the one event can still be read back, but without Close there is no footer, so
  // the reader calls the trace incomplete.
  EXPECT_EQ(read.code, "TRACE_INCOMPLETE");
  EXPECT_EQ(read.findings, std::vector<std::string>{"no footer record"});
  EXPECT_EQ(read.event_count, 1u);

  JsonlTraceWriter abandoned(folder_ / "other.rtrace.jsonl", TraceLevel::Summary, {}, {}, FixedObservation());
  const TraceWriteResult result = abandoned.Abandon("cancelled");
  EXPECT_EQ(result.code, "TRACE_INCOMPLETE");
  EXPECT_EQ(result.message, "cancelled");
  EXPECT_EQ(result.salvage, folder_ / "other.rtrace.jsonl.tmp0" / "trace.jsonl");
}

// The rename itself refuses the destination, so even one made a moment
// before the end is never replaced; the finished trace is kept as salvage.
TEST_F(WriterTest, ADestinationThatAppearsDuringTheRunIsNeverReplaced) {
  const fs::path destination = folder_ / "run.rtrace.jsonl";
  JsonlTraceWriter writer(destination, TraceLevel::Summary, EscapedIdentity(), {}, FixedObservation());
  writer.Emit(Envelope(0, TraceEvent::RunStarted));
  // Made after the constructor has already found the destination free, so it is left to Close to
  // notice it.
  WriteFile(destination, "original");
  const TraceWriteResult closed = writer.Close("ok", 0);
  EXPECT_FALSE(closed.published);
  EXPECT_EQ(closed.code, "TRACE_WRITE_EXISTS");
  EXPECT_EQ(closed.message, destination.string());
  EXPECT_EQ(closed.salvage, folder_ / "run.rtrace.jsonl.tmp0" / "trace.jsonl");
  EXPECT_EQ(closed.semantic_sha256.size(), 64u);
  EXPECT_EQ(ReadFile(destination), "original");
  // Unlike the salvage of a writer destroyed early, this one has its footer and reads as valid,
  // with the same hash that Close returned.
  const TraceReadResult salvage = ReadTrace(closed.salvage);
  EXPECT_EQ(salvage.code, "TRACE_VALID");
  EXPECT_EQ(salvage.recomputed_sha256, closed.semantic_sha256);
}

TEST_F(WriterTest, AWriterClosesOnce) {
  const fs::path destination = folder_ / "run.rtrace.jsonl";
  // Level Off disables events, not the file: header and footer are still published, with no event
  // line between them.
  JsonlTraceWriter writer(destination, TraceLevel::Off, {}, {}, FixedObservation());
  EXPECT_FALSE(writer.Enabled(TraceLevel::Summary));
  const RoutingTraceContext context(writer);
  context.Emit(TraceEvent::RunStarted, [](RoutingTraceEnvelope&) {});
  const TraceWriteResult first = writer.Close("ok", 0);
  ASSERT_TRUE(first.published);
  const std::string text = ReadFile(destination);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Member(lines[0], "level"), "\"off\"");
  EXPECT_EQ(Member(lines[1], "events"), "0");
  EXPECT_EQ(Member(lines[1], "observation"),
            "{\"bytes\":" + std::to_string(lines[0].size() + 1) + ",\"elapsed_ns\":987654321}");

  // After a published Close a second one reports an error and leaves the file as it was. Abandon
  // then has no salvage to name, since the finished trace is at the destination.
  const TraceWriteResult second = writer.Close("ok", 0);
  EXPECT_EQ(second.code, "TRACE_WRITE_IO");
  EXPECT_EQ(second.message, "the trace was already closed");
  const TraceWriteResult abandoned = writer.Abandon("late");
  EXPECT_EQ(abandoned.code, "TRACE_INCOMPLETE");
  EXPECT_TRUE(abandoned.salvage.empty());
  EXPECT_FALSE(writer.Enabled(TraceLevel::Summary));
  EXPECT_EQ(ReadFile(destination), text);
}

// --- Byte-exact records ---------------------------------------------------

// The whole file of a small run, against a fixture checked by hand: header
// quoting, every shape, both integer extremes, observation members only on
// summary and iterations events.
TEST_F(WriterTest, ATraceMatchesItsFixtureByteForByte) {
  const fs::path destination = folder_ / "run.rtrace.jsonl";
  JsonlTraceWriter writer(destination, TraceLevel::FullGeometry, EscapedIdentity(), RoutingTraceLimits{1000, 0},
                          FixedObservation());
  // Events go straight to the writer, without a context to number them, so each keeps the sequence
  // it was built with.
  for (const RoutingTraceEnvelope& envelope : EdgeValueEvents()) writer.Emit(envelope);
  const TraceWriteResult closed = writer.Close("success", 3);
  ASSERT_TRUE(closed.published) << closed.message;

  const std::string text = ReadFile(destination);
  EXPECT_EQ(AsWrittenInstantly(text), ReadFile(kData / "trace_escapes_and_integer_extremes.rtrace.jsonl"));
  EXPECT_EQ(CanonicalHeaderLine(TraceLevel::FullGeometry, EscapedIdentity()) + "\n",
            ReadFile(kData / "trace_escapes_and_integer_extremes.canonical_header.json"));

  const std::vector<std::string> lines = Lines(text);
  const std::vector<RoutingTraceEnvelope> events = EdgeValueEvents();
  ASSERT_EQ(lines.size(), events.size() + 2);
  EXPECT_EQ(closed.bytes, text.size());
  EXPECT_EQ(Member(lines.back(), "observation"),
            "{\"bytes\":" + std::to_string(text.size() - lines.back().size() - 1) + ",\"elapsed_ns\":987654321}");
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string& line = lines[i + 1];
    const bool observed = events[i].level == TraceLevel::Summary || events[i].level == TraceLevel::Iterations;
    // EventRecordLine is given a time of 0, so the time in the written line is set to 0 before the
    // two are compared.
    EXPECT_EQ(WithoutMonotonicTimes(line), EventRecordLine(events[i], 0));
    // An event without an observation is written exactly as its canonical line; with one, the two
    // must differ.
    EXPECT_EQ(line == CanonicalEventLine(events[i]), !observed) << line;
    EXPECT_EQ(line.find("\"observation\"") != std::string::npos, observed) << line;
  }
}

// Timing, limits, tool version, wall clock and net names stay out of the
// hash; a separate program recomputes it from the file alone.
TEST_F(WriterTest, TheSemanticHashIgnoresEverythingButTheDecisions) {
  struct Run {
    std::string name;
    RoutingTraceLimits limits;
    TraceObservation observation;
    std::vector<std::string> net_names;
  };
  // The two runs differ in both limits, in all three observation values and in every net name,
  // while the events they emit are the same.
  const Run runs[] = {
      {"first", {0, 0}, {"quorvel routing-trace v1.1", "", 0}, {"GND", "/SIG", "VCC"}},
      {"second", {500, 1u << 30}, {"quorvel routing-trace v9.9", "2024-01-01T00:00:00Z", 42}, {"A", "B", "C"}},
  };
  std::vector<std::string> hashes;
  std::vector<std::string> texts;
  for (const Run& run : runs) {
    TraceIdentity identity = EscapedIdentity();
    identity.net_names = run.net_names;
    const fs::path destination = folder_ / (run.name + ".rtrace.jsonl");
    JsonlTraceWriter writer(destination, TraceLevel::FullGeometry, identity, run.limits, run.observation);
    for (const RoutingTraceEnvelope& envelope : EdgeValueEvents()) writer.Emit(envelope);
    const TraceWriteResult closed = writer.Close("success", 0);
    ASSERT_TRUE(closed.published);
    EXPECT_EQ(Member(Lines(ReadFile(destination)).back(), "semantic_sha256"), json::Quote(closed.semantic_sha256));
    const std::optional<std::string> independent = IndependentSemanticSha256(destination);
    ASSERT_TRUE(independent) << "the recomputing script could not be run";
    EXPECT_EQ(*independent, closed.semantic_sha256);
    hashes.push_back(closed.semantic_sha256);
    texts.push_back(ReadFile(destination));
  }
  EXPECT_NE(texts[0], texts[1]);
  EXPECT_EQ(hashes[0], hashes[1]);
  // The fixture matches a run closed with 3, where these were closed with 0, so that argument
  // stays out of the hash too.
  EXPECT_EQ(IndependentSemanticSha256(kData / "trace_escapes_and_integer_extremes.rtrace.jsonl"), hashes[0]);

  // A decision of the run does change it.
  JsonlTraceWriter changed(folder_ / "changed.rtrace.jsonl", TraceLevel::FullGeometry, EscapedIdentity(), {},
                           FixedObservation());
  std::vector<RoutingTraceEnvelope> events = EdgeValueEvents();
  // Relies on events[2] not being Accepted already; otherwise nothing would change and the hashes
  // would match.
  events[2].decision = routing::TraceDecision::Accepted;
  for (const RoutingTraceEnvelope& envelope : events) changed.Emit(envelope);
  EXPECT_NE(changed.Close("success", 0).semantic_sha256, hashes[0]);
}

// Each entry is compared with the one at the same index in kRouterStages, which checks the order
// along with the names. The size is asserted first because the loop reads up to index 7.
TEST(TraceStagesFor, ListsAllEightStagesInCatalogueOrder) {
  routing::RouterStageSelection selection;
  selection.repair = 1;
  selection.fine_grid_retries = 2;
  const std::vector<TraceStageMethod> stages = TraceStagesFor(selection);
  ASSERT_EQ(stages.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(stages[i].stage, routing::RouterStageName(routing::kRouterStages[i]));
    EXPECT_EQ(stages[i].method, routing::StageMethodName(selection, routing::kRouterStages[i]));
    EXPECT_EQ(stages[i].detail, routing::StageMethodDetail(selection, routing::kRouterStages[i]));
  }
}

}  // namespace
}  // namespace router::trace
