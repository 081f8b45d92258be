/*
 * Feeds traces to the reader and checks the code, the findings, the events and the hash it
 * recomputes. ParseTrace and ReadTrace keep the events of a text and of a file, while
 * ScanTraceText hands them to a callback and keeps none. The inputs are mostly traces from the
 * real writer or the stored fixture, many of them damaged by replacing text, so a case differs
 * from a valid trace in a known way. The code names the first failure; the findings list later
 * ones as well.
 */
#include "trace/jsonl_trace_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/sha256.h"
#include "routing/trace/routing_trace.h"
#include "trace/jsonl_trace_writer.h"
#include "trace_test_support.h"

namespace router::trace {
namespace {

using namespace router::trace::testing;

using ReaderTest = TraceFolderTest;

// Its events must stay equal to EdgeValueEvents() and its identity to EscapedIdentity(); a change
// to what either helper returns needs the stored file made anew.
const fs::path kFixture = kData / "trace_escapes_and_integer_extremes.rtrace.jsonl";

// What a reader gives back for the events: shapes that are nothing are not written.
std::vector<RoutingTraceEnvelope> AsRead(std::vector<RoutingTraceEnvelope> events) {
  for (RoutingTraceEnvelope& envelope : events) {
    std::erase_if(envelope.shapes,
                  [](const routing::TraceShape& shape) { return std::holds_alternative<std::monostate>(shape); });
  }
  return events;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so turning a line feed into CR LF does not find
  // its own line feed again. from must not be empty, since the empty match would never end. Where
  // from does not occur the text comes back unchanged, and a case built on it would test a valid
  // trace.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Makes traces with the real writer for the tests to damage, so the hash and the footer agree with
// the events before a text is changed.
class ReaderOutcomeTest : public TraceFolderTest {
 protected:
  // The text of a trace the writer closed, its events numbered as given.
  std::string Closed(const std::vector<std::uint64_t>& sequences, const std::vector<routing::TraceField>& fields = {}) {
    const fs::path destination = folder_ / ("trace" + std::to_string(++written_) + ".rtrace.jsonl");
    JsonlTraceWriter writer(destination, TraceLevel::Summary, EscapedIdentity(), {}, FixedObservation());
    for (const std::uint64_t sequence : sequences) {
      RoutingTraceEnvelope envelope = Envelope(sequence, TraceEvent::BranchResult);
      envelope.fields = fields;
      // Gives each event one field with the unit count, which the unit cases rewrite; fields
      // passed in come before it.
      envelope.fields.push_back(routing::TraceCount("count", 3));
      // The writer takes the sequence as given, gaps and repeats included, so the reader is what
      // has to notice 0, 1, 3.
      writer.Emit(envelope);
    }
    const TraceWriteResult closed = writer.Close("success", 0);
    EXPECT_TRUE(closed.published) << closed.message;
    return ReadFile(destination);
  }

  int written_ = 0;
};

// Each expected finding is the start of the finding in the same place; the
// counts must agree.
TEST_F(ReaderOutcomeTest, ReadsGiveTheFirstFailureAsTheirCodeAndEveryFinding) {
  const std::string valid = Closed({0, 1, 2});
  const std::vector<std::string> lines = Lines(valid);
  struct Case {
    std::string name;
    std::string text;
    std::string code;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"empty", "", "TRACE_SCHEMA_INVALID", {"no header record", "no footer record"}},
      {"CRLF copy", Replaced(valid, "\n", "\r\n"), "TRACE_VALID", {}},
      {"gap", Closed({0, 1, 3}), "TRACE_SEQUENCE_GAP", {"expected sequence 2, found 3"}},
      {"repeat", Closed({0, 1, 1}), "TRACE_SEQUENCE_GAP", {"sequence 1 follows 1"}},
      {"minor 2", Replaced(valid, "\"minor\":1", "\"minor\":2"), "TRACE_VALID", {"TRACE_SCHEMA_MINOR_NEWER"}},
      {"major 2",
       Replaced(valid, "\"major\":1,\"minor\"", "\"major\":2,\"minor\""),
       "TRACE_SCHEMA_MAJOR_UNSUPPORTED",
       {"quorvel-routing-trace major 2", "recorded "}},
      {"other schema",
       Replaced(valid, "\"name\":\"quorvel-routing-trace\"", "\"name\":\"other\""),
       "TRACE_SCHEMA_MAJOR_UNSUPPORTED",
       {"other major 1", "recorded "}},
      {"footer truncated without its event",
       Replaced(valid, "\"truncated\":false", "\"truncated\":true"),
       "TRACE_SCHEMA_INVALID",
       {"a footer claiming truncation with no truncation record"}},
      {"largest unsigned field",
       Closed({0, 1}, {routing::TraceCount("largest", std::numeric_limits<std::uint64_t>::max())}),
       "TRACE_VALID",
       {}},
      {"no footer", lines[0] + "\n" + lines[1] + "\n", "TRACE_INCOMPLETE", {"no footer record"}},
      {"blank lines count", "\n\n{\n" + valid, "TRACE_SCHEMA_INVALID", {"line 3: "}},
      {"not an object",
       lines[0] + "\n[1]\n",
       "TRACE_SCHEMA_INVALID",
       {"line 2: a record must be an object", "no footer record"}},
      {"no record kind", "{\"x\":1}\n" + valid, "TRACE_SCHEMA_INVALID", {"line 1: no record kind"}},
      {"unknown record kind",
       "{\"record\":\"note\"}\n" + valid,
       "TRACE_SCHEMA_INVALID",
       {"unrecognized record kind note"}},
      {"second header", valid + lines[0] + "\n", "TRACE_SCHEMA_INVALID", {"a second header record"}},
      {"header without schema",
       "{\"record\":\"header\"}\n" + Replaced(valid, lines[0] + "\n", ""),
       "TRACE_SCHEMA_INVALID",
       {"the header carries no schema", "recorded "}},
      {"event before the header",
       lines[1] + "\n" + Replaced(valid, lines[1] + "\n", ""),
       "TRACE_SCHEMA_INVALID",
       {"an event before the header", "recorded "}},
      {"event without semantic body",
       lines[0] + "\n{\"record\":\"event\"}\n",
       "TRACE_SCHEMA_INVALID",
       {"line 2: an event with no semantic body", "no footer record"}},
      {"event without type",
       Replaced(valid, "\"type\":\"branch_result\",\"level\"", "\"level\""),
       "TRACE_SCHEMA_INVALID",
       {"line 2: an event with no type", "line 3: an event with no type", "line 4: an event with no type",
        "the footer counts 3 events; 0 are present", "recorded "}},
      {"unknown event type",
       Replaced(valid, "branch_result", "future_event"),
       "TRACE_SCHEMA_INVALID",
       {"unknown event type future_event", "unknown event type future_event", "unknown event type future_event",
        "the footer counts 3 events; 0 are present", "recorded "}},
      {"unrecognised unit",
       Replaced(valid, "\"unit\":\"count\"", "\"unit\":\"mm\""),
       "TRACE_SCHEMA_INVALID",
       {"a field with an unrecognized unit mm", "a field with an unrecognized unit mm",
        "a field with an unrecognized unit mm", "recorded "}},
      {"field without unit",
       Replaced(valid, "\"unit\":\"count\",", ""),
       "TRACE_SCHEMA_INVALID",
       {"a field with no unit", "a field with no unit", "a field with no unit", "recorded "}},
      {"footer counts differ",
       Replaced(valid, "\"events\":3,", "\"events\":4,"),
       "TRACE_SCHEMA_INVALID",
       {"the footer counts 4 events; 3 are present"}},
      {"hash differs",
       Replaced(valid, "\"semantic_sha256\":\"", "\"semantic_sha256\":\"0"),
       "TRACE_HASH_MISMATCH",
       {"recorded 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TraceReadResult read = ParseTrace(c.text);
    EXPECT_EQ(read.code, c.code);
    // ASSERT and not EXPECT: the loop below indexes both lists by the same i. A failure here ends
    // the whole test, so later cases are not run.
    ASSERT_EQ(read.findings.size(), c.findings.size()) << (read.findings.empty() ? "" : read.findings.back());
    for (std::size_t i = 0; i < c.findings.size(); ++i) {
      EXPECT_EQ(read.findings[i].rfind(c.findings[i], 0), 0u) << read.findings[i];
    }
  }
}

TEST_F(ReaderOutcomeTest, AnEmptyReadHashesNothing) {
  const TraceReadResult read = ParseTrace("");
  EXPECT_FALSE(read.header);
  EXPECT_FALSE(read.footer);
  EXPECT_EQ(read.event_count, 0u);
  // A read without events still gives a hash, that of no bytes. A file that cannot be opened
  // leaves the hash empty instead.
  EXPECT_EQ(read.recomputed_sha256, Sha256Hexadecimal(""));
  EXPECT_FALSE(read.Sound());
}

TEST_F(ReaderOutcomeTest, AnUnsupportedHeaderKeepsOnlyItsSchema) {
  bool header_called = false;
  const TraceReadResult read = ScanTraceText(Replaced(Closed({0}), "\"major\":1,\"minor\"", "\"major\":2,\"minor\""),
                                             {}, [&](const TraceHeaderRecord&) { header_called = true; });
  ASSERT_TRUE(read.header);
  EXPECT_EQ(read.header->major, 2);
  // The writer recorded Summary, but nothing past the schema is taken from a major version the
  // reader does not support, so the level stays Off and the header callback is not called.
  EXPECT_EQ(read.header->level, TraceLevel::Off);
  EXPECT_TRUE(read.header->identity.source_name.empty());
  EXPECT_FALSE(header_called);
}

// Every member of every shape and both integer extremes come back as they
// were emitted, so the reader's projection hashes as the writer's did.
TEST(TraceReader, AWrittenTraceReadsBackEventForEvent) {
  const TraceReadResult read = ReadTrace(kFixture);
  EXPECT_EQ(read.code, "TRACE_VALID");
  EXPECT_TRUE(read.findings.empty());
  EXPECT_EQ(read.events, AsRead(EdgeValueEvents()));
  ASSERT_TRUE(read.header);
  EXPECT_EQ(read.header->identity, EscapedIdentity());
  EXPECT_EQ(read.header->level, TraceLevel::FullGeometry);
  EXPECT_EQ(read.header->limits.max_events, 1000u);
  EXPECT_EQ(read.header->tool_version, "quorvel routing-trace v1.1");
  ASSERT_TRUE(read.footer);
  EXPECT_EQ(read.footer->terminal, "success");
  EXPECT_EQ(read.footer->final_revision, 3u);
  EXPECT_EQ(read.footer->events, read.event_count);
  EXPECT_EQ(read.footer->semantic_sha256, read.recomputed_sha256);
  EXPECT_EQ(read.footer->elapsed_ns, 987654321u);
  EXPECT_EQ(read.CountOf(TraceEvent::StatePopped), 1u);
  EXPECT_EQ(read.monotonic_ns.size(), read.events.size());
  // A time of 0 is a recorded time; the third event has none at all, which the optional keeps
  // apart.
  EXPECT_EQ(read.monotonic_ns[0], 0u);
  EXPECT_FALSE(read.monotonic_ns[2]);
}

TEST(TraceReader, ScanningHandsOverEventsAndKeepsNone) {
  const std::string text = ReadFile(kFixture);
  std::vector<RoutingTraceEnvelope> seen;
  std::vector<std::optional<std::uint64_t>> times;
  int headers = 0;
  const TraceReadResult scanned = ScanTraceText(
      text,
      [&](const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> monotonic_ns) {
        seen.push_back(envelope);
        times.push_back(monotonic_ns);
      },
      [&](const TraceHeaderRecord&) { ++headers; });
  EXPECT_EQ(scanned.code, "TRACE_VALID");
  EXPECT_TRUE(scanned.events.empty());
  // CountOf goes by the kept events, so it gives 0 after a scan although event_count has the full
  // number.
  EXPECT_EQ(scanned.CountOf(TraceEvent::StatePopped), 0u);
  EXPECT_EQ(scanned.event_count, seen.size());
  EXPECT_EQ(seen, AsRead(EdgeValueEvents()));
  EXPECT_EQ(headers, 1);
  // Both callbacks may be empty; the records are still read and hashed.
  const TraceReadResult from_file = ScanTrace(kFixture, {}, {});
  EXPECT_EQ(from_file.recomputed_sha256, scanned.recomputed_sha256);
  EXPECT_EQ(times, ParseTrace(text).monotonic_ns);
}

TEST(TraceReader, ShapesAreReadByTheirKind) {
  const std::string text = ReadFile(kFixture);
  // A layer given as text reads as 0 and one past a byte is reported; an
  // unknown kind is a finding among "shapes" and silence as "geometry".
  const TraceReadResult texts = ParseTrace(Replaced(text, "\"layer\":255", "\"layer\":\"top\""));
  ASSERT_EQ(texts.events.size(), 5u);
  EXPECT_EQ(std::get<routing::TraceSegmentShape>(texts.events[1].shapes[0]).layer, 0);
  EXPECT_EQ(texts.findings.size(), 1u);
  EXPECT_EQ(texts.code, "TRACE_HASH_MISMATCH");

  const TraceReadResult wide = ParseTrace(Replaced(text, "\"layer\":255", "\"layer\":256"));
  ASSERT_FALSE(wide.findings.empty());
  EXPECT_EQ(wide.findings[0], "line 3: a shape layer outside 0 to 255");
  EXPECT_EQ(wide.code, "TRACE_SCHEMA_INVALID");

  const TraceReadResult unknown = ParseTrace(Replaced(text, "\"kind\":\"bounds\"", "\"kind\":\"blob\""));
  ASSERT_FALSE(unknown.findings.empty());
  EXPECT_EQ(unknown.findings[0], "line 5: a shape of no kind this schema knows");
  EXPECT_EQ(unknown.events[3].shapes.size(), 3u);

  const TraceReadResult geometry =
      ParseTrace(Replaced(text, "\"geometry\":{\"kind\":\"via\"", "\"geometry\":{\"kind\":\"blob\""));
  EXPECT_EQ(geometry.findings.size(), 1u);  // only the hash
  EXPECT_EQ(geometry.code, "TRACE_HASH_MISMATCH");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(geometry.events[2].geometry));
}

TEST_F(ReaderTest, AFileThatCannotBeOpenedIsNamed) {
  const fs::path missing = folder_ / "missing.rtrace.jsonl";
  const TraceReadResult read = ReadTrace(missing);
  EXPECT_EQ(read.code, "TRACE_SCHEMA_INVALID");
  EXPECT_EQ(read.findings, std::vector<std::string>{"the trace could not be opened: " + missing.string()});
  EXPECT_TRUE(read.recomputed_sha256.empty());
  EXPECT_FALSE(read.Sound());
}

// A line past the bound is reported and skipped without being held, from a
// text and from a file alike; the records around it still count.
TEST_F(ReaderTest, AnOverlongLineIsAFindingNotABuffer) {
  const std::string text = ReadFile(kFixture);
  const std::vector<std::string> lines = Lines(text);
  // The long line goes between the header and the first event, so the five events and the footer
  // behind it show whether reading picks up again after the skip.
  const std::string overlong =
      lines[0] + "\n" + std::string(kMaxTraceLineBytes + 1, ' ') + "\n" + text.substr(lines[0].size() + 1);
  const fs::path path = folder_ / "long.rtrace.jsonl";
  WriteFile(path, overlong);
  for (const TraceReadResult& read : {ParseTrace(overlong), ReadTrace(path)}) {
    EXPECT_EQ(read.code, "TRACE_SCHEMA_INVALID");
    // One finding in all: the skipped line takes no part in the hash or in the event count.
    EXPECT_EQ(read.findings, std::vector<std::string>{"line 2: a record longer than " +
                                                      std::to_string(kMaxTraceLineBytes) + " bytes"});
    EXPECT_EQ(read.event_count, 5u);
  }
  // A line of exactly the bound is read as usual: here a second copy of the
  // footer, which replaces the first without a finding.
  const std::string footer = lines.back();
  // The footer and its padding add up to exactly kMaxTraceLineBytes, one byte less than the line
  // refused above. Spaces after a JSON value change nothing. The text has to end in a line break,
  // or the copy would not start a line of its own.
  const std::string longest = text + footer + std::string(kMaxTraceLineBytes - footer.size(), ' ');
  const TraceReadResult padded = ParseTrace(longest);
  EXPECT_EQ(padded.code, "TRACE_VALID");
  EXPECT_TRUE(padded.findings.empty());
}

}  // namespace
}  // namespace router::trace
