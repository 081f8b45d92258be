/*
 * Carries a test from events in memory to a trace file and back to something it can compare.
 * Envelope makes an event whose stage and level follow from its type, TraceFolderTest writes a
 * list of them into a folder of its own, and the line helpers cut reports into comparable pieces.
 * The fixed identity, observation and edge values give tests the same input on each run. The hash
 * helper starts a Python script, so its result does not come from the C++ writer under test.
 */
#pragma once

// Shared pieces of the trace tests: a fresh folder per test, whole-file
// reads, the run identity and events the fixtures show, and the independent
// recomputation of a trace's semantic hash.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "routing/trace/routing_trace.h"
#include "sample_run_trace.h"
#include "trace/jsonl_trace_writer.h"

namespace router::trace::testing {

namespace fs = std::filesystem;
using routing::RoutingTraceEnvelope;
using routing::TraceEvent;
using routing::TraceLevel;

// The folder comes from a macro that must be defined when the tests are compiled.
inline const fs::path kData = QUORVEL_TEST_DATA;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, without an error.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The text is flushed when the stream goes out of scope, so it
// can be read back once this returns.
inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream stream(path, std::ios::binary);
  stream << text;
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Matching lines keep their order and their prefix.
inline std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

// A new empty folder per test, removed afterwards.
class TraceFolderTest : public ::testing::Test {
 protected:
  // A published trace of the events, numbered in order, in a new file of
  // the folder.
  fs::path WrittenEvents(TraceLevel level, std::vector<RoutingTraceEnvelope> events) {
    // The counter rises with each call, so traces written by one test never overwrite each other.
    const fs::path path = folder_ / ("events" + std::to_string(++traces_written_) + ".rtrace.jsonl");
    const TraceWriteResult written = WriteNumberedEvents(path, level, std::move(events));
    // An ASSERT would need a function returning void. This records the failure and still returns
    // the path, so the test runs on.
    EXPECT_TRUE(written.published) << written.message;
    return path;
  }

  void SetUp() override {
    // The process number and the test name keep tests that run at the same time in separate
    // folders.
    folder_ = fs::temp_directory_path() / ("quorvel_trace_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left a folder of the same name, whose files would
    // mix with the new ones.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  int traces_written_ = 0;
};

// An identity whose texts need every kind of quoting.
inline TraceIdentity EscapedIdentity() {
  TraceIdentity identity;
  identity.source_kind = "native";
  identity.source_sha256 = std::string(64, 'a');
  // A backslash, quotes, two control bytes and a two-byte UTF-8 character. A hex escape takes in
  // every hex digit that follows, so the character after "\xa9" must not be one; the dot ends it.
  identity.source_name = "dir\\\"quoted\"\x08\x0c\xc3\xa9.kicad_pcb";
  identity.engine = "maze-tree";
  identity.strategy = "default";
  identity.stages = {{"ordering", "ascending-net-id", ""}, {"repair", "finer-grid-retry", "2 rungs"}};
  // Entry i here belongs to entry i of net_names, so both lists must change together.
  identity.net_ids = {1, -2, 2147483647};
  identity.net_names = {"GND", "/SIG", "VCC"};
  identity.rule_scripts = {"board.rules.lua"};
  return identity;
}

// Nothing in it depends on the clock or the machine, so traces of the same input can be compared.
inline TraceObservation FixedObservation() { return TraceObservation{"quorvel routing-trace v1.1", "", 987654321}; }

// Stage and level are looked up from the event type, so a test cannot pair them wrongly by
// accident. The sequence matters only where the events are not renumbered on writing.
inline RoutingTraceEnvelope Envelope(std::uint64_t sequence, TraceEvent event) {
  RoutingTraceEnvelope envelope;
  envelope.sequence = sequence;
  envelope.type = event;
  envelope.stage = routing::TraceEventStage(event);
  envelope.level = routing::TraceEventLevel(event);
  return envelope;
}

// One event of each level with the values that are hardest to write: control
// bytes, raw UTF-8 and the ends of both integer ranges.
inline std::vector<RoutingTraceEnvelope> EdgeValueEvents() {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::vector<RoutingTraceEnvelope> events;

  RoutingTraceEnvelope started = Envelope(0, TraceEvent::RunStarted);  // summary
  // The zero byte is appended as a string of length 1, because inside the literal it would end the
  // text early. The spaces after the hex escapes are needed too: without one, "\x08ff" would be
  // read as a single escape.
  started.fields.push_back(routing::TraceText("text", std::string("bs\x08 ff\x0c nul") + std::string(1, '\0') +
                                                          " tab\t cr\r lf\n del\x7f \xc3\xa9\xe2\x86\x92"));
  started.fields.push_back(routing::TraceNanometres("smallest", kMin));
  // Beyond 2^53 a double no longer holds every integer, so a number that passes through one would
  // come back changed.
  started.fields.push_back(routing::TraceCount("largest", kMax));
  started.fields.push_back(routing::TraceFlag("flag", false));
  started.fields.push_back(routing::TraceField{"layers", std::int64_t{2}, routing::TraceUnit::Layer});
  events.push_back(started);

  RoutingTraceEnvelope checkpoint = Envelope(1, TraceEvent::PreviewCheckpoint);  // iterations
  // Default shapes stand at positions 0 and 2 and the path has no points. Dropping any of them on
  // writing would shift or shorten the list.
  checkpoint.shapes = {routing::TraceShape{}, routing::TraceSegmentShape{{kMin, 0}, {1, -1}, 250000, 255, -3},
                       routing::TraceShape{}, routing::TracePathShape{{}, 1}};
  events.push_back(checkpoint);

  RoutingTraceEnvelope popped = Envelope(2, TraceEvent::StatePopped);  // decisions
  popped.net_id = -5;
  popped.branch_id = kMax;
  // Candidate 0 is a value that is present, unlike an unset candidate, and the two must stay
  // distinguishable in the file.
  popped.candidate_id = 0;
  popped.decision = routing::TraceDecision::Rejected;
  popped.reason_code = "TAB\tFF\x0c\xc3\xa9";
  popped.cost.g_cost_nm = kMin;
  popped.cost.budget_limit = kMax;
  popped.objects = {{"net", "net:-5"}, {"search_state", "state:0,0@0#1"}};
  routing::TraceViaShape via;
  via.position_nm = {1, 2};
  via.diameter_nm = 800000;
  via.drill_nm = 400000;
  via.net_id = 7;
  via.bottom = 1;
  popped.geometry = via;
  events.push_back(popped);

  RoutingTraceEnvelope sample = Envelope(3, TraceEvent::FrontierSample);  // full_geometry
  sample.revision = kMax;
  sample.geometry = routing::TracePathShape{{{0, 0}, {10, -10}, {kMin, 9223372036854775807}}, 2};
  sample.shapes = {routing::TracePoint{{5, 6}, 0}, routing::TraceArcShape{{0, 0}, {1, 1}, {2, 0}, 100, 1, 4},
                   routing::TraceBoundsShape{{-1, -2}, {3, 4}}, routing::TraceConflictShape{{0, 0}, {7, 7}, 125000}};
  events.push_back(sample);

  RoutingTraceEnvelope goal = Envelope(4, TraceEvent::GoalReached);  // summary
  goal.net_id = 2;
  goal.cost.queue_size_before = 0;
  goal.cost.via_delta = -1;
  events.push_back(goal);
  return events;
}

// The semantic hash of a trace file as a separate program recomputes it
// from the records alone; nothing when the script cannot be run.
inline std::optional<std::string> IndependentSemanticSha256(const fs::path& trace) {
  // The paths are quoted because the command goes through a shell, which would split them at
  // spaces.
  const std::string command = "/usr/bin/python3 \"" + std::string(QUORVEL_TRACE_TEST_SCRIPTS) +
                              "/semantic_sha256.py\" \"" + trace.string() + "\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  // The pipe is released first so that the deleter does not close it a second time. A non-zero
  // status, which the shell also gives when the interpreter is not found, yields no hash even if
  // something was printed.
  if (::pclose(pipe.release()) != 0) return std::nullopt;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

}  // namespace router::trace::testing
