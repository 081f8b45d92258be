/*
 * Checks the command dispatcher and the trace verbs from two sides. Word lists go straight to
 * ParseTraceCommand, where the verb, the acceptance, the error code and the message are compared;
 * whole runs go through DispatchProductCommand with string streams, where the exit code and the
 * text of both streams are compared. The run tests share a fixture that gives each test its own
 * folder and fills it with sample traces, some of which the tests then damage, copy or link. Files
 * must be written before the verb is dispatched, since each verb reads its trace from disk.
 */
#include "app/verbs/trace_cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../../trace/sample_run_trace.h"
#include "app/dispatch/verb_dispatch.h"
#include "trace/trace_analysis.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;
using trace::testing::SampleRun;

// An empty optional means that no family took the words, which differs from a claimed command that
// failed. Both streams must stay empty too, so that the caller can still decide what to print.
TEST(Dispatch, EmptyWordListIsClaimedByNoFamily) {
  std::ostringstream out, err;
  const CliEntryPoints entries = ProductEntryPoints();
  EXPECT_FALSE(DispatchProductCommand({}, out, err, entries).has_value());
  EXPECT_TRUE(out.str().empty());
  EXPECT_TRUE(err.str().empty());
}

// The words form a complete routing command, so the missing answer comes from the
// default-constructed table and not from a bad command line. An entry without a callable has to be
// passed over, not called.
TEST(Dispatch, TableWithEmptyCallablesClaimsNothing) {
  std::ostringstream out, err;
  const CliEntryPoints entries;
  const CliWords words = {"--route-board", "board.kicad_pcb", "--output", "out.kicad_pcb"};
  EXPECT_FALSE(DispatchProductCommand(words, out, err, entries).has_value());
  EXPECT_TRUE(err.str().empty());
}

// The family's number must come back unchanged: 75 goes in as a plain int and is compared as an
// int after its trip through CliExit.
TEST(Dispatch, ClusterFamilyAnswerIsReturnedAsItStands) {
  std::ostringstream out, err;
  CliEntryPoints entries;
  int calls = 0;
  entries.cluster = [&](const CliWords& words, std::ostream&, std::ostream&) -> std::optional<int> {
    ++calls;
    if (!words.empty() && words[0] == "--serve") return 75;
    return std::nullopt;
  };
  const std::optional<CliExit> served = DispatchProductCommand({"--serve", "8888"}, out, err, entries);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(static_cast<int>(*served), 75);
  EXPECT_FALSE(DispatchProductCommand({"--route", "GND", "b.kicad_pcb"}, out, err, entries).has_value());
  // Two dispatches make two calls: the declined --route was offered to the family as well, and a
  // refusal did not lead to a second offer.
  EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------------------
// Trace verb options

TEST(TraceOptions, CommandsAreReadOrRefused) {
  // One command line with all that the parser must report for it. The verb is stated for refused
  // rows too, because a refusal keeps the verb that was recognised.
  struct Case {
    CliWords words;
    TraceVerb verb;
    std::string code;  // empty: accepted
    std::string message;
  };
  // The first three rows hold no exact verb: a cut-off or differently cased word yields None and
  // still counts as accepted, not as an error. 18446744073709551616 is 2^64, one more than an
  // unsigned 64-bit number can hold, and 4x shows that the whole word must be a number. The
  // d/./run.json row needs paths compared in normalised form, as its text differs from d/run.json.
  // A lone dash is taken as a trace, not as an unknown option.
  const Case cases[] = {
      {{}, TraceVerb::None, "", ""},
      {{"--trace-validat", "t"}, TraceVerb::None, "", ""},
      {{"--Trace-validate", "t"}, TraceVerb::None, "", ""},
      {{"--trace-validate"}, TraceVerb::Validate, "CLI_MISSING_INPUT", "--trace-validate requires a trace"},
      {{"--trace-compare", "a"}, TraceVerb::Compare, "CLI_MISSING_INPUT", "--trace-compare requires two traces"},
      {{"--trace-compare", "a", "b", "c"}, TraceVerb::Compare, "CLI_UNEXPECTED_ARGUMENT", "unexpected argument c"},
      {{"--trace-inspect", "a", "b"}, TraceVerb::Inspect, "CLI_UNEXPECTED_ARGUMENT", "unexpected argument b"},
      {{"--trace-validate", "t", "--at", "3"}, TraceVerb::Validate, "CLI_UNKNOWN_OPTION",
       "--at belongs to --trace-replay"},
      {{"--trace-replay", "t", "--at", "18446744073709551616"}, TraceVerb::Replay, "CLI_BAD_NUMBER",
       "--at requires an event sequence number"},
      {{"--trace-replay", "t", "--at", "-1"}, TraceVerb::Replay, "CLI_BAD_NUMBER",
       "--at requires an event sequence number"},
      {{"--trace-replay", "t", "--at", "4x"}, TraceVerb::Replay, "CLI_BAD_NUMBER",
       "--at requires an event sequence number"},
      {{"--trace-replay", "t", "--at"}, TraceVerb::Replay, "CLI_BAD_NUMBER", "--at requires an event sequence number"},
      {{"--trace-summary", "t", "--allow-incompatible"}, TraceVerb::Summary, "CLI_UNKNOWN_OPTION",
       "--allow-incompatible belongs to --trace-compare"},
      {{"--trace-inspect", "t", "--output", "s.json"}, TraceVerb::Inspect, "CLI_UNEXPECTED_OUTPUT",
       "--trace-inspect writes no file; --output belongs to --trace-summary"},
      {{"--trace-summary", "t", "--output"}, TraceVerb::Summary, "CLI_MISSING_VALUE", "--output requires a path"},
      {{"--trace-summary", "t", "--verbose"}, TraceVerb::Summary, "CLI_UNKNOWN_OPTION",
       "unrecognized option --verbose"},
      // The extension test comes before the overlap test.
      {{"--trace-summary", "run.rtrace.jsonl", "--output", "run.rtrace.jsonl"}, TraceVerb::Summary,
       "CLI_OUTPUT_EXTENSION", "--output must end in .json"},
      {{"--trace-summary", "t", "--output", "s.JSON"}, TraceVerb::Summary, "CLI_OUTPUT_EXTENSION",
       "--output must end in .json"},
      {{"--trace-summary", "d/run.json", "--output", "d/./run.json"}, TraceVerb::Summary, "CLI_OUTPUT_IS_INPUT",
       "the summary may not be written over the trace"},
      {{"--trace-summary", "-", "--output", "s.json"}, TraceVerb::Summary, "", ""},
  };
  // The rows share the same assertions, so the joined words are added to each failure to show
  // which row it came from.
  for (const Case& c : cases) {
    const TraceCliOptions options = ParseTraceCommand(c.words);
    std::string shown;
    for (std::string_view word : c.words) shown += std::string(word) + ' ';
    EXPECT_EQ(options.verb, c.verb) << shown;
    // Acceptance and error code must agree: ok is true exactly when the row's code is empty,
    // including the rows without a verb.
    EXPECT_EQ(options.ok, c.code.empty()) << shown;
    EXPECT_EQ(options.error_code, c.code) << shown;
    EXPECT_EQ(options.error_message, c.message) << shown;
  }
}

TEST(TraceOptions, OptionsMayComeBeforeTheTraces) {
  // A repeated option is accepted and the last value wins: 7 is read first, then replaced by 42.
  const TraceCliOptions replay = ParseTraceCommand({"--trace-replay", "--at", "7", "--at", "42", "run.rtrace.jsonl"});
  ASSERT_TRUE(replay.ok);
  EXPECT_EQ(replay.at, 42u);
  EXPECT_EQ(replay.trace, fs::path("run.rtrace.jsonl"));

  // The flag takes no value, so the word after it is still the first trace and b lands in
  // second_trace.
  const TraceCliOptions compare = ParseTraceCommand({"--trace-compare", "--allow-incompatible", "a", "b"});
  ASSERT_TRUE(compare.ok);
  EXPECT_TRUE(compare.allow_incompatible);
  EXPECT_EQ(compare.second_trace, fs::path("b"));

  // The word after --output is its value even when it starts with dashes; otherwise --x.json would
  // be refused as an unknown option.
  const TraceCliOptions summary = ParseTraceCommand({"--trace-summary", "--output", "--x.json", "t"});
  ASSERT_TRUE(summary.ok);
  EXPECT_EQ(summary.output, fs::path("--x.json"));
}

// ---------------------------------------------------------------------------
// Trace verb runs

struct VerbRun {
  // What one run leaves behind: its exit code and the full text of standard output and standard
  // error, kept apart so that a test can require either to be empty.
  CliExit code;
  std::string out;
  std::string err;
};

// Runs a command with an empty entry table, so the answer has to come from the dispatcher's own
// handling of the trace verbs and not from a supplied family.
VerbRun Dispatched(const CliWords& words) {
  std::ostringstream out, err;
  const std::optional<CliExit> code = DispatchProductCommand(words, out, err, CliEntryPoints{});
  EXPECT_TRUE(code.has_value());
  // An unclaimed command has already failed the expectation above; INTERNAL_ERROR merely fills the
  // code so that the function can return. ASSERT_TRUE could not be used here, as it needs a
  // function returning void.
  return {code.value_or(CliExit::INTERNAL_ERROR), out.str(), err.str()};
}

// Splits a report into lines without their newlines and keeps those with the prefix; the empty
// default keeps them all. A final newline adds no empty line: "a\nb\n" gives two.
std::vector<std::string> Lines(const std::string& text, std::string_view prefix = "") {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

// Reads the bytes unchanged for exact comparison. A file that cannot be opened gives an empty
// string, not an error.
std::string Read(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// Gives each test a folder named after the process and the test, so parallel runs of the binary do
// not meet in one place.
class TraceVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel_trace_verbs_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same number may have ended before its TearDown; its remains
    // would upset the checks for existing outputs and the folder listing.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes a sample trace under the given name and returns its full path. A failed write is
  // reported here, next to its cause, though the test goes on.
  std::string Sample(const std::string& name, const SampleRun& run = {}) {
    const fs::path path = folder_ / name;
    EXPECT_TRUE(trace::testing::WriteSampleRun(path, run).published);
    return path.string();
  }

  fs::path folder_;
};

TEST_F(TraceVerbTest, RefusalsAndMissingTracesEndEarly) {
  const VerbRun alone = Dispatched({"--trace-summary"});
  EXPECT_EQ(alone.code, CliExit::USAGE);
  EXPECT_EQ(alone.err, "error: CLI_MISSING_INPUT: --trace-summary requires a trace\n");
  EXPECT_EQ(alone.out, "");

  const std::string folder = folder_.string();
  // A folder exists but is not a trace file, so it gets the same answer as a missing name. In the
  // last list both traces are bad, and the error must name the first.
  for (const CliWords& words : {CliWords{"--trace-validate", folder}, CliWords{"--trace-inspect", "nope.rtrace.jsonl"},
                                CliWords{"--trace-compare", "nope.rtrace.jsonl", folder}}) {
    const VerbRun missing = Dispatched(words);
    EXPECT_EQ(missing.code, CliExit::INPUT_OR_PARSE);
    // With two traces the second is looked at only once the first exists.
    EXPECT_EQ(missing.err, "error: TRACE_NOT_FOUND: " + std::string(words[1]) + "\n");
    EXPECT_EQ(missing.out, "");
  }
  const std::string run = Sample("run.rtrace.jsonl");
  const VerbRun second = Dispatched({"--trace-compare", run, folder});
  EXPECT_EQ(second.err, "error: TRACE_NOT_FOUND: " + folder + "\n");
}

TEST_F(TraceVerbTest, ValidationListsTheFirstTwentyFindings) {
  const std::string run = Sample("run.rtrace.jsonl");
  const VerbRun sound = Dispatched({"--trace-validate", run});
  EXPECT_EQ(sound.code, CliExit::SUCCESS);
  EXPECT_EQ(Lines(sound.out, "trace: "), std::vector<std::string>{"trace: run.rtrace.jsonl"});
  EXPECT_EQ(Lines(sound.out, "trace_findings: "), std::vector<std::string>{"trace_findings: 0"});
  // The recorded digest is printed only when it disagrees with the computed one, so a sound trace
  // shows no such line.
  EXPECT_TRUE(Lines(sound.out, "trace_recorded_sha256: ").empty());

  // The header, then 24 lines that are no records; the missing footer is
  // the 25th finding.
  std::string broken = Read(run).substr(0, Read(run).find('\n') + 1);
  for (int line = 0; line < 24; ++line) broken += "not a record\n";
  // The unnamed stream is closed at the end of this statement, which puts the bytes on disk before
  // the verb opens the file.
  std::ofstream(folder_ / "broken.rtrace.jsonl", std::ios::binary) << broken;
  const VerbRun invalid = Dispatched({"--trace-validate", (folder_ / "broken.rtrace.jsonl").string()});
  EXPECT_EQ(invalid.code, CliExit::INTERNAL_INVALID);
  EXPECT_EQ(Lines(invalid.out, "trace_findings: "), std::vector<std::string>{"trace_findings: 25"});
  // Listing stops at 20 while the count line still tells the full 25. The colon in the prefix
  // keeps that count line, trace_findings, out of this tally.
  EXPECT_EQ(Lines(invalid.out, "trace_finding: ").size(), 20u);

  // A footer whose digest was changed shows both digests.
  std::string tampered = Read(run);
  // The searched key, with its quotes and colon, is 19 characters long, so this is the position of
  // the digest's first digit.
  const std::size_t digest = tampered.find("\"semantic_sha256\":\"") + 19;
  // The replacement differs from the old digit whatever it was, yet remains a hexadecimal digit.
  // The footer thus stays well formed and only the digest is wrong.
  tampered[digest] = tampered[digest] == '0' ? '1' : '0';
  std::ofstream(folder_ / "tampered.rtrace.jsonl", std::ios::binary) << tampered;
  const VerbRun mismatch = Dispatched({"--trace-validate", (folder_ / "tampered.rtrace.jsonl").string()});
  EXPECT_EQ(mismatch.code, CliExit::INTERNAL_INVALID);
  EXPECT_EQ(Lines(mismatch.out, "trace_recorded_sha256: ").size(), 1u);
}

TEST_F(TraceVerbTest, InspectionAndSummaryPrintTheirReports) {
  const std::string run = Sample("run.rtrace.jsonl");
  const VerbRun inspected = Dispatched({"--trace-inspect", run});
  EXPECT_EQ(inspected.code, CliExit::SUCCESS);
  EXPECT_EQ(Lines(inspected.out, "trace: "), std::vector<std::string>{"trace: run.rtrace.jsonl"});
  EXPECT_EQ(Lines(inspected.out, "trace_run: "),
            std::vector<std::string>{"trace_run: maze-tree, default, seed 7, 3 net(s)"});

  const VerbRun printed = Dispatched({"--trace-summary", run});
  EXPECT_EQ(printed.code, CliExit::SUCCESS);
  // Without --output the JSON is the whole of standard output, with no report lines around it, so
  // it can be piped to another program.
  EXPECT_EQ(printed.out, trace::SummaryJson(trace::SummariseTrace(run)));
}

TEST_F(TraceVerbTest, TheSummaryFileIsWrittenOnceAndNeverOverAnything) {
  const std::string run = Sample("run.rtrace.jsonl");
  const fs::path output = folder_ / "summary.json";
  const VerbRun written = Dispatched({"--trace-summary", run, "--output", output.string()});
  EXPECT_EQ(written.code, CliExit::SUCCESS);
  // With --output the JSON goes to the file and standard output holds a short report instead,
  // which gives file names without their folders.
  EXPECT_EQ(written.out, "trace: run.rtrace.jsonl\ntrace_outcome: TRACE_VALID\nsummary_path: summary.json\n");
  EXPECT_EQ(Read(output), trace::SummaryJson(trace::SummariseTrace(run)));

  // Replacing the summary with other text makes an overwrite visible; a second identical summary
  // would look the same as an untouched file.
  std::ofstream(output, std::ios::binary | std::ios::trunc) << "keep me";
  const VerbRun again = Dispatched({"--trace-summary", run, "--output", output.string()});
  EXPECT_EQ(again.code, CliExit::OUTPUT_CONFLICT);
  EXPECT_EQ(again.err, "error: CLI_OUTPUT_EXISTS: " + output.string() + "\n");
  EXPECT_EQ(Read(output), "keep me");

  // A link at the output is never followed to create or replace its target.
  const fs::path target = folder_ / "target.json";
  // The link's target does not exist, so a check that follows links would find nothing there. The
  // name itself is taken, and that alone must count as a conflict.
  fs::create_symlink(target, folder_ / "link.json");
  EXPECT_EQ(Dispatched({"--trace-summary", run, "--output", (folder_ / "link.json").string()}).code,
            CliExit::OUTPUT_CONFLICT);
  EXPECT_FALSE(fs::exists(target));

  const fs::path nowhere = folder_ / "absent" / "summary.json";
  const VerbRun failed = Dispatched({"--trace-summary", run, "--output", nowhere.string()});
  EXPECT_EQ(failed.code, CliExit::OUTPUT_FAILURE);
  // Only the start is compared, because the reason after the path is left open here.
  EXPECT_TRUE(failed.err.starts_with("error: SUMMARY_WRITE_IO: " + nowhere.string() + ": ")) << failed.err;

  // Another name of the trace is the trace.
  const fs::path trace_json = folder_ / "trace.json";
  // The trace needs a name ending in .json, or the extension rule would refuse the output before
  // the overlap is looked at.
  fs::copy_file(run, trace_json);
  fs::create_symlink(trace_json, folder_ / "alias.json");
  // The two words differ and lead to one file only through the link, so comparing their text is
  // not enough. The output also exists already, yet the answer is the usage error and not the
  // conflict.
  const VerbRun over_input =
      Dispatched({"--trace-summary", (folder_ / "alias.json").string(), "--output", trace_json.string()});
  EXPECT_EQ(over_input.code, CliExit::USAGE);
  EXPECT_EQ(over_input.err, "error: CLI_OUTPUT_IS_INPUT: the summary may not be written over the trace\n");

  // Only what is left in the folder: no temporary survives any of the runs.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alias.json", "link.json", "run.rtrace.jsonl", "summary.json",
                                             "trace.json"}));
}

TEST_F(TraceVerbTest, IncompatibleRunsAreComparedOnlyWhenAllowed) {
  const std::string a = Sample("a.rtrace.jsonl");
  // Only the seed is set; everything else keeps the sample's defaults, where the seed is 7.
  const std::string b = Sample("b.rtrace.jsonl", {.seed = 8});
  const VerbRun refused = Dispatched({"--trace-compare", a, b});
  EXPECT_EQ(refused.code, CliExit::CAPABILITY_BLOCKED);
  // The refusal still prints its comparison, so the user can see which inputs differ before
  // choosing to allow them.
  EXPECT_EQ(Lines(refused.out).size(), 8u);
  EXPECT_EQ(Lines(refused.out, "compare_seed: "), std::vector<std::string>{"compare_seed: differs (7 / 8)"});
  EXPECT_EQ(refused.err,
            "error: COMPARE_INCOMPATIBLE: the runs differ in what they were given; --allow-incompatible shows "
            "their divergence and deltas\n");

  const VerbRun allowed = Dispatched({"--trace-compare", a, b, "--allow-incompatible"});
  EXPECT_EQ(allowed.code, CliExit::SUCCESS);
  EXPECT_EQ(allowed.err, "");
  EXPECT_EQ(Lines(allowed.out, "compare_verdict: "), std::vector<std::string>{"compare_verdict: diverged at event 0"});
  EXPECT_EQ(Lines(allowed.out, "compare_note: ").size(), 1u);

  const fs::path broken = folder_ / "broken.rtrace.jsonl";
  std::ofstream(broken, std::ios::binary) << "not a trace\n";
  // The option lifts the demand for equal inputs, not the one for sound traces. The file exists,
  // so this is not the TRACE_NOT_FOUND case either.
  const VerbRun unsound = Dispatched({"--trace-compare", a, broken.string(), "--allow-incompatible"});
  EXPECT_EQ(unsound.code, CliExit::INTERNAL_INVALID);
  EXPECT_EQ(unsound.err, "error: COMPARE_TRACE_UNSOUND: only sound traces are compared; see --trace-validate\n");
}

TEST_F(TraceVerbTest, AReplayWithAMismatchIsNoSuccess) {
  const std::string run = Sample("run.rtrace.jsonl");
  const VerbRun replayed = Dispatched({"--trace-replay", run, "--at", "13"});
  EXPECT_EQ(replayed.code, CliExit::SUCCESS);
  EXPECT_EQ(Lines(replayed.out, "replay_trace: "),
            std::vector<std::string>{"replay_trace: run.rtrace.jsonl TRACE_VALID decisions"});

  // A removal of copper the trace never added.
  std::vector<routing::RoutingTraceEnvelope> events(1);
  // A single event keeps the expected count exact: one removal without a matching addition gives
  // one mismatch line.
  events[0].type = routing::TraceEvent::PreviewDelta;
  events[0].stage = routing::TraceStage::Snapshot;
  events[0].level = routing::TraceLevel::Decisions;
  events[0].geometry.emplace<routing::TraceSegmentShape>(routing::TraceSegmentShape{{0, 0}, {1, 1}, 100, 0, 1});
  events[0].fields = {routing::TraceText("operation", "remove")};
  const fs::path path = folder_ / "removal.rtrace.jsonl";
  // The replay below depends on this file, so a failed write ends the test here.
  ASSERT_TRUE(trace::testing::WriteNumberedEvents(path, routing::TraceLevel::Decisions, std::move(events)).published);
  const VerbRun mismatched = Dispatched({"--trace-replay", path.string()});
  // The file can be read and replayed, and the mismatch is still printed as a report line; only
  // the exit code turns the run into a failure.
  EXPECT_EQ(mismatched.code, CliExit::INTERNAL_INVALID);
  EXPECT_EQ(Lines(mismatched.out, "replay_mismatch: ").size(), 1u);
}

}  // namespace
}  // namespace router::app
