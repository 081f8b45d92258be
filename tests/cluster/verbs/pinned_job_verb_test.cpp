// The child's side of a pinned job: whatever the folder holds, a result
// file the worker can read (or exit code 3 when none can be written), and
// progress reports at most every 400 ms.

#include "cluster/verbs/pinned_job_verb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <stdexcept>

#include "../../cli/cli_child.h"
#include "../../net/scratch_folder.h"
#include "cluster/worker/worker_files.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using net::test::ReadText;
using net::test::WriteText;

constexpr std::string_view kServer = R"("server":"127.0.0.1:9")";

// What the executor was handed, kept by the test's executor.
struct Seen {
  std::int64_t job_id = -1;
  std::int64_t attempt = -1;
  std::int64_t threads = -1;
  std::string payload;
  std::filesystem::path scratch;
  bool scratch_existed = false;
  std::string server;
};

ExecutorTable Recording(Seen& seen, JobOutcome outcome) {
  return {{"probe", [&seen, outcome](const JobContext& context) {
             seen = {context.job_id,
                     context.attempt,
                     context.threads,
                     json::Write(context.payload),
                     context.scratch,
                     std::filesystem::is_directory(context.scratch),
                     context.server ? context.server->Str() : ""};
             return outcome;
           }}};
}

TEST(PinnedJob, AFileThatIsMissingOrMalformedFailsAsInput) {
  const std::string malformed =
      R"({"ok":false,"kind":"input","error":"the pinned job file is missing or malformed","result":{}})";
  const std::optional<std::string> cases[] = {
      std::nullopt,  // no file at all
      "",
      "not json",
      "[1,2]",
      R"({"job_type":"probe","payload":{}})",                                // no server
      R"({"job_type":"probe","payload":{},"server":"nowhere"})",             // not HOST:PORT
      R"({"job_type":"probe","payload":{},"server":":80"})",                 // no host
      R"({"job_type":"probe","server":"127.0.0.1:9"})",                      // no payload
      R"({"job_type":7,"payload":{},"server":"127.0.0.1:9"})",               // type of the wrong kind
      R"({"job_type":"probe","payload":{},"server":["127.0.0.1:9"]})",
  };
  Seen seen;
  for (const std::optional<std::string>& text : cases) {
    net::test::ScratchFolder scratch;
    if (text) WriteText(scratch.path / "pinned-job.json", *text);
    EXPECT_EQ(RunPinnedJob(scratch.path, Recording(seen, {}), ""), 0) << text.value_or("(none)");
    EXPECT_EQ(ReadText(scratch.path / "result.json"), malformed) << text.value_or("(none)");
  }
  EXPECT_EQ(seen.job_id, -1);  // no executor ran
}

TEST(PinnedJob, AJobTypeThisBuildDoesNotRunFailsAsInput) {
  net::test::ScratchFolder scratch;
  WriteText(scratch.path / "pinned-job.json", R"({"job_type":"render","payload":{},)" + std::string(kServer) + "}");
  Seen seen;
  EXPECT_EQ(RunPinnedJob(scratch.path, Recording(seen, {}), ""), 0);
  EXPECT_EQ(ReadText(scratch.path / "result.json"),
            R"({"ok":false,"kind":"input","error":"this build runs no render jobs","result":{}})");
}

TEST(PinnedJob, TheExecutorGetsTheJobAndItsOutcomeIsTheResult) {
  JobOutcome done;
  done.ok = true;
  done.result = R"({"echo":[1,"two"],"steps":3})";
  done.kind = FailureKind::Routing;  // written as the outcome carries it
  done.error = "a note";
  const struct {
    std::string members;
    Seen expected;
  } cases[] = {
      {R"("job_id":12,"attempt":3,"threads":8,"cache":"c")", {12, 3, 8, "{\"a\":1}", {}, true, "127.0.0.1:9"}},
      // Without them: job 0, attempt 0, one thread; a count of the wrong type counts as missing.
      {R"("threads":"8")", {0, 0, 1, "{\"a\":1}", {}, true, "127.0.0.1:9"}},
  };
  for (const auto& c : cases) {
    net::test::ScratchFolder scratch;
    WriteText(scratch.path / "pinned-job.json", R"({"job_type":"probe","payload":{"a":1},)" +
                                                    std::string(kServer) + "," + c.members + ",\"extra\":true}");
    Seen seen;
    EXPECT_EQ(RunPinnedJob(scratch.path, Recording(seen, done), ""), 0);
    EXPECT_EQ(ReadText(scratch.path / "result.json"),
              R"({"ok":true,"kind":"routing","error":"a note","result":{"echo":[1,"two"],"steps":3}})");
    EXPECT_EQ(seen.job_id, c.expected.job_id);
    EXPECT_EQ(seen.attempt, c.expected.attempt);
    EXPECT_EQ(seen.threads, c.expected.threads);
    EXPECT_EQ(seen.payload, c.expected.payload);
    EXPECT_EQ(seen.scratch, scratch.path / "work");
    EXPECT_TRUE(seen.scratch_existed);
    EXPECT_EQ(seen.server, c.expected.server);
    // What the worker reads back is what the executor returned.
    const std::optional<PinnedResult> read = PinnedResultFromText(ReadText(scratch.path / "result.json"));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->ok);
    EXPECT_EQ(read->result, done.result);
  }
}

TEST(PinnedJob, FailuresAndEscapedExceptionsAreResultsToo) {
  JobOutcome failed;
  failed.kind = FailureKind::Cancelled;
  failed.error = "cancelled at step 2";
  failed.result = R"({"ignored":true})";
  const struct {
    JobExecutor executor;
    std::string result;
  } cases[] = {
      {[failed](const JobContext&) { return failed; },
       R"({"ok":false,"kind":"cancelled","error":"cancelled at step 2","result":{}})"},
      {[](const JobContext&) -> JobOutcome { throw std::runtime_error("out of cheese"); },
       R"({"ok":false,"kind":"worker","error":"an exception escaped the executor: out of cheese","result":{}})"},
  };
  for (const auto& c : cases) {
    net::test::ScratchFolder scratch;
    WriteText(scratch.path / "pinned-job.json", R"({"job_type":"probe","payload":null,)" + std::string(kServer) + "}");
    EXPECT_EQ(RunPinnedJob(scratch.path, {{"probe", c.executor}}, ""), 0);
    EXPECT_EQ(ReadText(scratch.path / "result.json"), c.result);
  }
}

TEST(PinnedJob, AResultThatCannotBeWrittenExitsThree) {
  net::test::ScratchFolder scratch;
  // A folder in the result's place: tests run as root, so permissions
  // would not stop the write.
  std::filesystem::create_directories(scratch.path / "result.json" / "inside");
  Seen seen;
  EXPECT_EQ(RunPinnedJob(scratch.path, Recording(seen, {}), ""), 3);
  EXPECT_EQ(RunPinnedJob(scratch.path / "no such folder", Recording(seen, {}), ""), 3);
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "no such folder"));
}

TEST(PinnedJob, ProgressIsWrittenAtMostEvery400Milliseconds) {
  net::test::ScratchFolder scratch;
  std::chrono::steady_clock::time_point now{};
  PinnedProgressFile progress(scratch.path, [&now] { return now; });
  const auto file = [&] { return ReadText(scratch.path / "progress.txt"); };
  progress.Report(10, "step 1");  // the first report always lands
  EXPECT_EQ(file(), "10\tstep 1");
  now += 100ms;
  progress.Report(20, "step 2");
  EXPECT_EQ(file(), "10\tstep 1");
  now += 299ms;  // 399 ms after the last one written
  progress.Report(30, "step 3");
  EXPECT_EQ(file(), "10\tstep 1");
  now += 1ms;
  progress.Report(40, "step 4");
  EXPECT_EQ(file(), "40\tstep 4");
  // The worker's reader of the file agrees, and nothing but the file is left.
  const PinnedProgress read = PinnedProgressFromText(file());
  EXPECT_EQ(read.permille, 40);
  EXPECT_EQ(read.detail, "step 4");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path), {}), 1);
}

TEST(PinnedJob, AFinishFileInItsFolderEndsTheJobWithWhatItHas) {
  net::test::ScratchFolder scratch;
  WriteText(scratch.path / "pinned-job.json",
            R"({"job_type":"probe","payload":{"duration_ms":100000,"steps":1000},)" + std::string(kServer) + "}");
  WriteText(scratch.path / std::string(kPinnedFinishFileName), "");  // the worker was asked to finish
  EXPECT_EQ(RunPinnedJob(scratch.path, {{"probe", ProbeExecutor()}}, ""), 0);
  const std::optional<PinnedResult> read = PinnedResultFromText(ReadText(scratch.path / "result.json"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->ok) << read->error;
  const std::optional<json::Value> result = json::ParseDocument(read->result, nullptr);
  ASSERT_TRUE(result);
  EXPECT_LT(json::IntegerField(*ObjectMembersOf(*result), "steps").value_or(1000), 1000);
}

// The program as a worker starts it: the agent's own executors run the job.
TEST(PinnedJob, TheProgramRunsAProbeJobLeftInItsFolder) {
  net::test::ScratchFolder scratch;
  WriteText(scratch.path / "pinned-job.json",
            R"({"job_id":5,"attempt":1,"job_type":"probe","payload":{"duration_ms":0,"steps":2,"echo":"hi"},)"
            R"("threads":3,)" + std::string(kServer) + "}");
  const std::string log = (scratch.path / "child.log").string();
  const pid_t child =
      router::test::StartCliChild({QUORVEL_CLI_PROGRAM, "--execute-job", scratch.path.string()}, log, log);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(log);
  EXPECT_EQ(ReadText(scratch.path / "result.json"),
            R"({"ok":true,"kind":"worker","error":"","result":{"echo":"hi","steps":2,"threads":3}})");
  EXPECT_EQ(ReadText(log), "");  // the verb itself prints nothing
}

}  // namespace
}  // namespace router::cluster
