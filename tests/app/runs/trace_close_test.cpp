/*
 * Checks how closing a run's trace affects the printed lines and the exit code. The tests hand
 * CloseTrace a real writer on a scratch folder together with the verb's own code, then compare the
 * returned code and the text of two string streams. A published trace is read back from disk, and
 * a blocked destination must leave a salvage path in the error text.
 */
#include "app/runs/trace_close.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config_test_support.h"
#include "trace/jsonl_trace_reader.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

class CloseTraceTest : public FolderTest {
 protected:
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CloseTraceTest, APublishedTraceKeepsTheVerbsCodeAndNamesItInTheFooter) {
  const fs::path destination = folder_ / "run.rtrace.jsonl";
  trace::JsonlTraceWriter writer(destination, routing::TraceLevel::Summary, {}, {}, {});
  BoardCliOptions options;
  options.trace_required = true;
  EXPECT_EQ(CloseTrace(options, out_, err_, &writer, CliExit::ROUTE_INCOMPLETE), CliExit::ROUTE_INCOMPLETE);
  const trace::TraceReadResult read = trace::ReadTrace(destination);
  ASSERT_TRUE(read.footer.has_value());
  EXPECT_EQ(read.footer->terminal, "ROUTE_INCOMPLETE");
  const std::string lines = out_.str();
  // No event was written, so both counts are 0. The prefix stops before the byte count, whose
  // value is left open.
  EXPECT_TRUE(
      lines.starts_with("trace_outcome: TRACE_VALID\ntrace_events: 0\ntrace_dropped: 0\n"
                        "trace_path: run.rtrace.jsonl\ntrace_bytes: "))
      << lines;
  EXPECT_NE(lines.find("\ntrace_semantic_sha256: " + read.recomputed_sha256 + "\n"), std::string::npos) << lines;
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CloseTraceTest, ADestinationThatAppearedIsReportedWithTheSalvage) {
  for (const bool required : {false, true}) {
    const fs::path destination = folder_ / (required ? "required.rtrace.jsonl" : "plain.rtrace.jsonl");
    trace::JsonlTraceWriter writer(destination, routing::TraceLevel::Summary, {}, {}, {});
    // The file is made after the writer exists, so the collision is met when the trace is closed.
    std::ofstream(destination) << "someone else's";
    BoardCliOptions options;
    options.trace_required = required;
    // Fresh streams for each pass keep the first pass's text out of the starts_with checks.
    std::ostringstream out, err;
    const CliExit code = CloseTrace(options, out, err, &writer, CliExit::SUCCESS);
    EXPECT_EQ(code, required ? CliExit::TRACE_UNPUBLISHED : CliExit::SUCCESS);
    const std::string errors = err.str();
    EXPECT_TRUE(errors.starts_with("error: TRACE_WRITE_EXISTS: " + destination.string() + "\nsalvage: ")) << errors;
    EXPECT_TRUE(errors.ends_with("trace.jsonl\n")) << errors;
    EXPECT_TRUE(out.str().starts_with("trace_outcome: TRACE_WRITE_EXISTS\n"));
    EXPECT_EQ(out.str().find("trace_path: "), std::string::npos);
    // Comparing with required checks both ways: the line must end the output when true and must
    // not when false.
    EXPECT_EQ(out.str().ends_with("trace_required: TRACE_UNPUBLISHED\n"), required) << out.str();
  }
}

TEST_F(CloseTraceTest, WithoutAWriterNothingIsPrintedAndTheCodeStands) {
  BoardCliOptions options;
  options.trace_required = true;
  // Even with trace_required set, a null writer does not turn the code into TRACE_UNPUBLISHED.
  EXPECT_EQ(CloseRunTrace(options, out_, err_, nullptr, CliExit::INTERNAL_INVALID), CliExit::INTERNAL_INVALID);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

}  // namespace
}  // namespace router::app
