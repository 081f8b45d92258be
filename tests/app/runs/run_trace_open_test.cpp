/*
 * Follows a routing trace from OpenTrace or OpenRunTrace through CloseTrace and back through the
 * trace reader, to check what the header says about the run. The header can be read back once the
 * writer has been closed, so the tests open, close and then compare. Other cases cover a run
 * without a trace path, a destination that already exists and source files that give no digest.
 * Messages from opening and closing collect in one shared err_ stream.
 */
#include "app/runs/run_trace_open.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "app/runs/trace_close.h"
#include "core/sha256.h"
#include "product_state_support.h"
#include "trace/jsonl_trace_reader.h"

namespace router::app {
namespace {

class RunTraceOpenTest : public BoardFolderTest {
 protected:
  [[nodiscard]] BoardCliOptions Options(const std::string& verb, std::vector<std::string> more) {
    // Assigning replaces the words of an earlier call, so a test can build options for two runs in
    // turn.
    words_ = {verb, board_path_.string()};
    if (verb == "--route-board") {
      words_.push_back("--output");
      words_.push_back((folder_ / "amp-routed.kicad_pcb").string());
    }
    words_.insert(words_.end(), more.begin(), more.end());
    BoardCliOptions options = ParseBoardCommand(CliWords(words_.begin(), words_.end()), "");
    EXPECT_TRUE(options.accepted) << options.refusal_message;
    return options;
  }
  [[nodiscard]] trace::TraceHeaderRecord HeaderAfterClosing(const BoardCliOptions& options,
                                                            trace::JsonlTraceWriter& writer) {
    std::ostringstream out;
    // Closing comes first, because the trace is then read from the path in options.trace. A
    // successful trace must also leave the exit code it was given unchanged.
    EXPECT_EQ(CloseTrace(options, out, err_, &writer, CliExit::SUCCESS), CliExit::SUCCESS);
    const trace::TraceReadResult read = trace::ReadTrace(options.trace);
    EXPECT_TRUE(read.Valid()) << read.code;
    // If the read failed, an empty header lets the caller's comparisons fail one by one instead of
    // dereferencing an empty optional.
    return read.header.value_or(trace::TraceHeaderRecord{});
  }
  std::vector<std::string> words_;
  std::ostringstream err_;
};

TEST_F(RunTraceOpenTest, WithoutATracePathThereIsNoWriterAndNoLine) {
  EXPECT_EQ(OpenTrace(Options("--route-combined", {}), ReadBoard(), "combined", err_), nullptr);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(RunTraceOpenTest, TheHeaderNamesTheNativeBoardItsNetsAndScriptsInLoadOrder) {
  Write("amp.rules.lua", "disable \"a\"\n");
  Write("more.lua", "disable \"b\"\n");
  // more.lua is named with --rules and amp.rules.lua is picked up beside the board, so the load
  // order is more.lua first, although amp.rules.lua was written first.
  const BoardCliOptions options =
      Options("--route-combined", {"--trace-output", (folder_ / "run.rtrace.jsonl").string(), "--rules",
                                   (folder_ / "more.lua").string(), "--net-order", "seeded-shuffle"});
  const Board board = ReadBoard();
  std::unique_ptr<trace::JsonlTraceWriter> writer = OpenTrace(options, board, "combined", err_);
  ASSERT_NE(writer, nullptr);
  EXPECT_FALSE(writer->Failed());
  const trace::TraceHeaderRecord header = HeaderAfterClosing(options, *writer);
  EXPECT_EQ(err_.str(), "");
  const trace::TraceIdentity& identity = header.identity;
  EXPECT_EQ(identity.source_kind, "native");
  EXPECT_EQ(identity.source_name, "amp.kicad_pcb");
  std::ifstream file(board_path_, std::ios::binary);
  // The file is read in binary so that the expected digest covers its exact bytes, with no newline
  // translation.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(identity.source_sha256, Sha256Hexadecimal(bytes));
  EXPECT_EQ(identity.source_sha256, SourceDigest(board_path_));
  EXPECT_EQ(identity.engine, "combined");
  // The strategy is the value typed after --net-order.
  EXPECT_EQ(identity.strategy, "seeded-shuffle");
  EXPECT_EQ(identity.net_ids, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(identity.net_names.size(), 2u);
  ASSERT_EQ(identity.rule_scripts.size(), 2u);
  // An entry is the script's file name without its folder, a space, and the SHA-256 of the
  // script's text.
  EXPECT_EQ(identity.rule_scripts[0], "more.lua " + Sha256Hexadecimal("disable \"b\"\n"));
  EXPECT_EQ(identity.rule_scripts[1], "amp.rules.lua " + Sha256Hexadecimal("disable \"a\"\n"));
  EXPECT_EQ(identity.stages.size(), 8u);
  EXPECT_EQ(header.tool_version, "quorvel routing-trace v1.1");
}

TEST_F(RunTraceOpenTest, StrategyAndStagesFollowTheEngine) {
  const BoardCliOptions options =
      Options("--route-topological", {"--trace-output", (folder_ / "topo.rtrace.jsonl").string()});
  // No --net-order is typed here, so the strategy in the header comes from the engine name passed
  // as the third argument.
  std::unique_ptr<trace::JsonlTraceWriter> writer = OpenTrace(options, ReadBoard(), "topological_pipeline", err_);
  ASSERT_NE(writer, nullptr);
  const trace::TraceHeaderRecord header = HeaderAfterClosing(options, *writer);
  EXPECT_EQ(header.identity.strategy, "prim_nearest_then_penalty_feedback");
  EXPECT_TRUE(header.identity.rule_scripts.empty());
  // OpenRunTrace takes the source's kind and name from this record, so the header says "dsn" and
  // "design.dsn" although the board was read from the fixture's own file.
  const RunTraceSource dsn{"dsn", "design.dsn", "ab"};
  const BoardCliOptions other =
      Options("--route-combined", {"--trace-output", (folder_ / "dsn.rtrace.jsonl").string()});
  // The verb is --route-combined but the engine is "maze_tree", and the strategy expected below
  // belongs to that engine: the engine argument decides, not the verb.
  std::unique_ptr<trace::JsonlTraceWriter> dsn_writer = OpenRunTrace(other, ReadBoard(), "maze_tree", dsn, err_);
  const trace::TraceHeaderRecord dsn_header = HeaderAfterClosing(other, *dsn_writer);
  EXPECT_EQ(dsn_header.identity.source_kind, "dsn");
  EXPECT_EQ(dsn_header.identity.source_name, "design.dsn");
  EXPECT_EQ(dsn_header.identity.strategy, "most_terminals_first");
  EXPECT_NE(dsn_header.identity.stages, header.identity.stages);
}

TEST_F(RunTraceOpenTest, AnExistingDestinationIsReportedLeftAloneAndTheWriterStillReturned) {
  Write("run.rtrace.jsonl", "mine");
  const BoardCliOptions options =
      Options("--route-combined", {"--trace-output", (folder_ / "run.rtrace.jsonl").string(), "--trace-required"});
  // The writer comes back in a failed state rather than as null, so routing can go on and
  // CloseTrace can still learn that the trace was lost.
  std::unique_ptr<trace::JsonlTraceWriter> writer = OpenTrace(options, ReadBoard(), "combined", err_);
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(writer->Failed());
  EXPECT_EQ(err_.str(), "error: TRACE_WRITE_EXISTS: the trace could not be started; routing anyway\n");
  std::ostringstream out;
  // Under --trace-required the failed trace turns a SUCCESS exit into TRACE_UNPUBLISHED.
  EXPECT_EQ(CloseTrace(options, out, err_, writer.get(), CliExit::SUCCESS), CliExit::TRACE_UNPUBLISHED);
  std::ifstream file(folder_ / "run.rtrace.jsonl");
  std::string kept;
  std::getline(file, kept);
  EXPECT_EQ(kept, "mine");
}

TEST_F(RunTraceOpenTest, AFileThatCannotBeReadHasNoDigest) {
  EXPECT_EQ(SourceDigest(folder_ / "missing.kicad_pcb"), "");
  // A folder exists but has no bytes to read, so it is treated like a missing file.
  EXPECT_EQ(SourceDigest(folder_), "");
  Write("empty.txt", "");
  // An empty file can be read, so it gets the digest of zero bytes and not the empty result that
  // marks an unreadable one.
  EXPECT_EQ(SourceDigest(folder_ / "empty.txt"), Sha256Hexadecimal(""));
}

}  // namespace
}  // namespace router::app
