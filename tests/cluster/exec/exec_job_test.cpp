// The exec job executor with blob fetching and uploading stood in by a map:
// payload and command refusals, files the command would touch without
// sending them, and real board runs whose texts, live report and outputs
// come back in the sender's terms.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/exec/exec_job.h"
#include "core/json.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

namespace fs = std::filesystem;

using cluster::FailureKind;
using cluster::JobOutcome;

// Runs ExecJobExecutor in this process over a scratch folder under the system's temporary
// directory, with an in-memory map as its blob store. A test builds a payload, mostly by changing
// the one from RouteBoard, and Run writes it as JSON, reads it back and hands it to the executor
// in a context whose callbacks fetch, upload and record reports on the fixture. ResultOf then
// turns the outcome's text back into an ExecResult. Files are known by the SHA-256 of their bytes,
// so a payload names one by digest and a test can compare what came back by digest too. The
// ExecFormats tests need no fixture and check the naming and the JSON forms alone.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ExecJobTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep the folders of tests that run side by side apart, and
  // the first remove_all clears what an aborted run of the same name may have left. Only scratch
  // itself is created, so a folder named in below it is a sign that the executor began to fetch.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel_exec_job_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(scratch());
    // The bytes come from a test file of another name: the name a file travels under and the
    // digest that finds its bytes are independent.
    board_ = {"amp.kicad_pcb", Store(FileText(fs::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb"))};
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The folder given to the executor. An input ends up in in/<argument index>/<name> and an output
  // in out/<argument index>/<name>, which the tests rely on when they look at files directly.
  [[nodiscard]] fs::path scratch() const { return folder_ / "scratch"; }

  // Takes mutex_ itself, so a caller must not hold it: std::mutex cannot be locked twice by one
  // thread. The same bytes stored twice share one entry and one address.
  std::string Store(const std::string& bytes) {
    const std::lock_guard lock(mutex_);
    const std::string address = Sha256Hexadecimal(bytes);
    blobs_[address] = bytes;
    return address;
  }

  // The sender's command "--route-board <board> --output <routed>", with
  // the board sent along and the routed copy asked back.
  [[nodiscard]] ExecPayload RouteBoard(const std::vector<std::string>& more = {}) const {
    // Inputs and outputs point into arguments by position, counted from the verb at 0: the board
    // is 1, the word --output is 2 and the routed copy is 3. Extra words go to the end so that
    // these positions stay right.
    ExecPayload payload;
    payload.arguments = {"--route-board", "sender/boards/amp.kicad_pcb", "--output", "sender/out/routed.kicad_pcb"};
    payload.arguments.insert(payload.arguments.end(), more.begin(), more.end());
    payload.inputs = {{1, board_, {}}};
    payload.outputs = {{3, "routed.kicad_pcb"}};
    return payload;
  }

  // Text that does not parse is passed on as a JSON string, so the executor still gets a document
  // to refuse. The document and the cancel flag are locals that outlive the executor's call, which
  // ends before this returns.
  JobOutcome Run(const std::string& text) {
    const std::optional<json::Value> value = json::ParseDocument(text, nullptr);
    const json::Value document = value.value_or(json::Value(text));
    std::atomic<bool> cancel{true};  // an exec command runs to its end whatever the server says
    // The context is filled by position, so these values must stay in the order JobContext
    // declares.
    const cluster::JobContext context{
        3,
        1,
        "exec",
        document,
        1,
        scratch(),
        {},
        [this](const std::string& line) {
          // The lock keeps reports_ whole should the executor report from a thread of its own.
          const std::lock_guard lock(mutex_);
          reports_.push_back(line);
        },
        cancel,
        std::nullopt,
        [this](const std::string& sha256, const std::string& name,
               const fs::path& folder) -> std::optional<fs::path> {
          const std::lock_guard lock(mutex_);
          const auto blob = blobs_.find(sha256);
          // A digest that is not in the map plays a failed fetch; tests use this by naming one
          // that was never stored.
          if (blob == blobs_.end()) return std::nullopt;
          // The stream is a temporary that closes at the end of this statement, so the file is
          // complete before its path is returned. It does not create folders: the executor must
          // have made the one it passes.
          std::ofstream(folder / name, std::ios::binary) << blob->second;
          return folder / name;
        },
        [this](const std::string& bytes) -> std::optional<std::string> {
          // No lock is taken here because Store locks mutex_; locking it in both places would
          // deadlock. The flag is set before a run starts, not during one.
          if (refuse_uploads_) return std::nullopt;
          return Store(bytes);
        },
        5000,
    };
    return ExecJobExecutor()(context);
  }
  // Goes through the written form, so each test that passes an ExecPayload exercises
  // WriteExecPayload as well as the reader.
  JobOutcome Run(const ExecPayload& payload) { return Run(WriteExecPayload(payload)); }

  // Asks for an outcome that is ok, which a command with a non-zero exit code also has. The checks
  // are EXPECT because a function that returns a value cannot use ASSERT; after a failure the
  // caller gets a default ExecResult, so its own checks may fail as well.
  [[nodiscard]] static ExecResult ResultOf(const JobOutcome& outcome) {
    EXPECT_TRUE(outcome.ok) << outcome.error;
    const std::optional<json::Value> value = json::ParseDocument(outcome.result, nullptr);
    EXPECT_TRUE(value.has_value()) << outcome.result;
    const std::optional<ExecResult> result = value ? ReadExecResult(*value) : std::nullopt;
    EXPECT_TRUE(result.has_value()) << outcome.result;
    return result.value_or(ExecResult{});
  }

  fs::path folder_;
  ExecFile board_;
  // Guards blobs_ and reports_ while an executor runs. Tests read both without it once Run has
  // returned.
  std::mutex mutex_;
  std::map<std::string, std::string> blobs_;
  std::vector<std::string> reports_;
  // When true, the upload callback answers with no address, as if the blob could not be sent.
  bool refuse_uploads_ = false;
};

TEST_F(ExecJobTest, RefusesPayloadsThatLackPartsOrNameFilesBadly) {
  const std::string lacks = "the exec job's payload lacks its arguments, inputs or outputs";
  const std::string input = "an input of the exec job is named badly";
  const std::string output = "an output of the exec job is named badly";
  // A well-formed file whose bytes are in the store, so that in the rows with a bad index the
  // index alone is wrong.
  const std::string file = R"({"name":"amp.kicad_pcb","sha256":")" + board_.sha256 + R"("})";
  // The rows go from the outside in. First come payloads whose arguments, inputs or outputs are
  // absent, empty where they may not be, or of the wrong type. Then come entries: with two
  // arguments the valid indices are 0 and 1, so 2 and -1 are refused, as are names with a folder,
  // a drive or only dots. The last row differs in kind: a badly named companion reads as a project
  // file that could not be fetched, a Worker failure rather than an Input one.
  const struct {
    std::string payload;
    FailureKind kind;
    std::string error;
  } cases[] = {
      {"[1]", FailureKind::Input, lacks},
      {R"({"inputs":[],"outputs":[]})", FailureKind::Input, lacks},
      {R"({"arguments":[],"inputs":[],"outputs":[]})", FailureKind::Input, lacks},
      {R"({"arguments":["--route-board",1],"inputs":[],"outputs":[]})", FailureKind::Input, lacks},
      {R"({"arguments":["--route-board"],"inputs":{},"outputs":[]})", FailureKind::Input, lacks},
      {R"({"arguments":["--route-board"],"inputs":[]})", FailureKind::Input, lacks},
      {R"({"arguments":["--route-board","b"],"inputs":[{"index":2,"file":)" + file + "}],\"outputs\":[]}",
       FailureKind::Input, input},
      {R"({"arguments":["--route-board","b"],"inputs":[{"index":-1,"file":)" + file + "}],\"outputs\":[]}",
       FailureKind::Input, input},
      {R"({"arguments":["--route-board","b"],"inputs":[{"index":1,"file":{"name":"sub/amp.kicad_pcb","sha256":"ab"}}],"outputs":[]})",
       FailureKind::Input, input},
      {R"({"arguments":["--route-board","b"],"inputs":[{"index":1,"file":{"name":"..","sha256":"ab"}}],"outputs":[]})",
       FailureKind::Input, input},
      {R"({"arguments":["--route-board","b"],"inputs":[{"index":1,"file":{"name":"amp.kicad_pcb"}}],"outputs":[]})",
       FailureKind::Input, input},
      {R"({"arguments":["--route-board","b"],"inputs":[{"index":1}],"outputs":[]})", FailureKind::Input, input},
      {R"({"arguments":["--route-board","b"],"inputs":[],"outputs":[{"index":1,"name":"C:x"}]})", FailureKind::Input,
       output},
      {R"({"arguments":["--route-board","b"],"inputs":[],"outputs":[{"index":2,"name":"x"}]})", FailureKind::Input,
       output},
      {R"({"arguments":["--route-board","b"],"inputs":[{"index":1,"file":)" + file +
           R"(,"companions":[{"name":"/etc/amp.kicad_pro","sha256":"ab"}]}],"outputs":[]})",
       FailureKind::Worker, "a project file of amp.kicad_pcb could not be fetched"},
  };
  for (const auto& c : cases) {
    const JobOutcome outcome = Run(c.payload);
    EXPECT_FALSE(outcome.ok) << c.payload;
    EXPECT_EQ(outcome.kind, c.kind) << c.payload;
    EXPECT_EQ(outcome.error, c.error) << c.payload;
  }
  // The rows share one scratch folder that is not cleared between them, so this single check after
  // the loop covers them all, the badly named companion included.
  EXPECT_FALSE(fs::exists(scratch() / "in")) << "nothing is fetched for a payload that does not read";
}

TEST_F(ExecJobTest, RunsOnlyTheRoutingFamiliesAndNoCommandThatReachesOutside) {
  // The word is the one the error must name. In the first eight rows it is the verb; in the last
  // two the verb is a routing one and a later word is refused, even where it stands after --note
  // and might pass for that option's value.
  const struct {
    std::vector<std::string> arguments;
    std::string word;
  } cases[] = {
      {{"--serve"}, "--serve"},
      {{"--server", "discover"}, "--server"},
      {{"--execute-job", "folder"}, "--execute-job"},
      {{"--release-manifest", "x"}, "--release-manifest"},
      {{"--write-builtin-rules", "x"}, "--write-builtin-rules"},
      {{"--rules-from-trace", "t"}, "--rules-from-trace"},
      {{"--cluster-worker", "folder"}, "--cluster-worker"},
      {{"--version"}, "--version"},
      {{"--route-combined", "b.kicad_pcb", "--source", "b.kicad_pcb", "--cluster-dir", "jobs"}, "--cluster-dir"},
      {{"--route-board", "b.kicad_pcb", "--note", "--write-anything"}, "--write-anything"},
  };
  for (const auto& c : cases) {
    // No inputs are listed, so files such as b.kicad_pcb are not sent either; the refusal of the
    // command is still the error that comes back.
    ExecPayload payload;
    payload.arguments = c.arguments;
    const JobOutcome outcome = Run(payload);
    EXPECT_FALSE(outcome.ok) << c.word;
    EXPECT_EQ(outcome.kind, FailureKind::Input) << c.word;
    EXPECT_EQ(outcome.error, "the exec job's command is not allowed on an agent: " + c.word);
  }
  // An input placed over the verb would leave a command of another kind.
  ExecPayload over = RouteBoard();
  // Index 0 is within the arguments, so the payload reads and it is the command check that has to
  // refuse it. The error gives the word as sent, not the path that would have replaced it.
  over.inputs.push_back({0, board_, {}});
  EXPECT_EQ(Run(over).error, "the exec job's command is not allowed on an agent: --route-board");
}

TEST_F(ExecJobTest, EveryFileTheCommandTouchesMustTravel) {
  const std::string trace_file = "sender/a.rtrace.jsonl";
  // The option column is what the error names: the option when the file is an option's value, as
  // with --output or --rules, and the path itself when it stands alone. The lambdas are called on
  // the spot to take one entry out of a good payload, leaving the command as it was.
  const struct {
    ExecPayload payload;
    std::string option;
  } cases[] = {
      {[&] {
         ExecPayload p = RouteBoard();
         p.outputs.clear();
         return p;
       }(),
       "--output"},
      {[&] {
         ExecPayload p = RouteBoard();
         p.inputs.clear();
         return p;
       }(),
       "sender/boards/amp.kicad_pcb"},
      {RouteBoard({"--rules", "/etc/extra.rules.lua"}), "--rules"},
      {RouteBoard({"--play", "/etc/moves.jsonl"}), "--play"},
      {ExecPayload{{"--route-dsn", "sender/d.dsn", "--output", "x.ses"}, {}, {{3, "x.ses"}}, std::nullopt},
       "sender/d.dsn"},
      {ExecPayload{{"--trace-summary", trace_file}, {}, {}, std::nullopt}, trace_file},
  };
  for (const auto& c : cases) {
    const JobOutcome outcome = Run(c.payload);
    EXPECT_FALSE(outcome.ok) << c.option;
    EXPECT_EQ(outcome.kind, FailureKind::Input) << c.option;
    EXPECT_EQ(outcome.error, "the exec job names a file it does not send: " + c.option);
  }
}

TEST_F(ExecJobTest, RoutesTheSentBoardAndSendsTheCopyBackInTheSendersTerms) {
  ExecPayload payload = RouteBoard();
  payload.inputs[0].companions = {{"amp.rules.lua", Store("disable \"a\"\n")}};
  // This is not readable as YAML, and the command still has to exit with 0: a configuration that
  // does not parse does not fail the job.
  payload.config = "{{{ this is: [no yaml";
  const ExecResult result = ResultOf(Run(payload));
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  // The rule script beside the board is printed by its path: the path it
  // had on the sender's machine.
  EXPECT_NE(result.stdout_text.find("rule_script: sender/boards/amp.rules.lua sha256="), std::string::npos)
      << result.stdout_text;
  // One leftover scratch path anywhere in the text fails this, so it covers every line printed and
  // not only the script's.
  EXPECT_EQ(result.stdout_text.find(scratch().string()), std::string::npos) << result.stdout_text;
  EXPECT_TRUE(fs::exists(scratch() / "in" / "1" / "amp.kicad_pcb"));
  EXPECT_TRUE(fs::exists(scratch() / "in" / "1" / "amp.rules.lua"));
  ASSERT_EQ(result.outputs.size(), 1U);
  // The index is the position of the path after --output in the arguments, which is how the sender
  // knows where the blob belongs.
  EXPECT_EQ(result.outputs[0].index, 3U);
  const std::string copy = FileText(scratch() / "out" / "3" / "routed.kicad_pcb");
  EXPECT_EQ(result.outputs[0].sha256, Sha256Hexadecimal(copy));
  // A segment is a piece of track in a KiCad board, so the copy holds routing and is not just a
  // file of the right name.
  EXPECT_NE(copy.find("(segment"), std::string::npos);
}

// The routed copy's project files, which the verb writes beside it, go
// back with it: without them the copy opens under default rules.
TEST_F(ExecJobTest, TheCopysProjectFilesGoBackBesideIt) {
  ExecPayload payload = RouteBoard();
  // The companions travel under the board's stem, amp, and come back under the output's stem,
  // routed.
  payload.inputs[0].companions = {{"amp.kicad_pro", Store("{}\n")}, {"amp.kicad_dru", Store("(version 1)\n")}};
  const ExecResult result = ResultOf(Run(payload));
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  ASSERT_EQ(result.outputs.size(), 1U);
  // The vectors are compared in order, so the project file has to come before the design rules.
  const std::vector<ExecFile> expected = {
      {"routed.kicad_pro", Sha256Hexadecimal(FileText(scratch() / "out" / "3" / "routed.kicad_pro"))},
      {"routed.kicad_dru", Sha256Hexadecimal(FileText(scratch() / "out" / "3" / "routed.kicad_dru"))}};
  EXPECT_EQ(result.outputs[0].companions, expected);
  // The digests were taken from the files in out/3. Finding the sent text under them shows that
  // the files were renamed but not changed by a byte.
  EXPECT_EQ(blobs_[expected[0].sha256], "{}\n");
  EXPECT_EQ(blobs_[expected[1].sha256], "(version 1)\n");
  EXPECT_NE(result.stdout_text.find("copy_project: routed.kicad_pro\ncopy_project: routed.kicad_dru\n"),
            std::string::npos)
      << result.stdout_text;
}

// An extension is replaced, and a name without one gets the new extension appended. An output that
// is itself a .kicad_dru file gets no companion of that name, since the two would be the same
// file.
TEST(ExecFormats, AnOutputsProjectFilesAreNamedAfterIt) {
  EXPECT_EQ(ExecOutputCompanionNames("routed.kicad_pcb"),
            (std::vector<std::string>{"routed.kicad_pro", "routed.kicad_dru"}));
  EXPECT_EQ(ExecOutputCompanionNames("copy"), (std::vector<std::string>{"copy.kicad_pro", "copy.kicad_dru"}));
  EXPECT_EQ(ExecOutputCompanionNames("rules.kicad_dru"), (std::vector<std::string>{"rules.kicad_pro"}));
}

TEST_F(ExecJobTest, TheSentConfigurationGivesItsRoutingSectionButNoFilesOfTheSender) {
  ExecPayload payload = RouteBoard();
  // The width comes through as 0.3 mm x 1,000,000 = 300000 nm. The script's path means something
  // only on the sender's machine, so it must be dropped rather than looked up here.
  payload.config = "routing:\n  trace_width_mm: 0.3\n  rule_scripts: sender/private.rules.lua\n";
  const ExecResult result = ResultOf(Run(payload));
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  // The line feeds on both sides make this match a whole line, so a longer number or key does not
  // pass.
  EXPECT_NE(result.stdout_text.find("\nrouting_trace_width_nm: 300000\n"), std::string::npos) << result.stdout_text;
  EXPECT_EQ(result.stdout_text.find("private.rules.lua"), std::string::npos) << result.stdout_text;
}

TEST_F(ExecJobTest, AFailingCommandIsAResultWithItsErrorsInTheSendersTermsAndNoOutput) {
  ExecPayload payload = RouteBoard();
  // Only the digest changes: the cut-off board is fetched under the usual name, and it is the
  // command that fails on reading it.
  payload.inputs[0].file.sha256 = Store("(kicad_pcb (version");
  const ExecResult result = ResultOf(Run(payload));
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.stderr_text.find("sender/boards/amp.kicad_pcb"), std::string::npos) << result.stderr_text;
  EXPECT_EQ(result.stderr_text.find(scratch().string()), std::string::npos) << result.stderr_text;
  EXPECT_TRUE(result.outputs.empty());
  // The live report carries the same lines, rewritten the same way, each
  // report the whole text up to its last line feed.
  ASSERT_FALSE(reports_.empty());
  const std::optional<json::Value> last = json::ParseDocument(reports_.back(), nullptr);
  ASSERT_TRUE(last && last->Index() == json::kObjectIndex) << reports_.back();
  // The last report must be made after the command's last error line, or its text would be shorter
  // than the result's.
  EXPECT_EQ(json::TextField(*std::get<json::kObjectIndex>(last->data), "stderr"), result.stderr_text);
}

TEST_F(ExecJobTest, FilesThatCannotBeFetchedOrSentFailTheJobOnTheWorker) {
  ExecPayload missing = RouteBoard();
  missing.inputs[0].file.sha256 = std::string(64, '0');
  JobOutcome outcome = Run(missing);
  EXPECT_EQ(outcome.kind, FailureKind::Worker);
  EXPECT_EQ(outcome.error, "the input amp.kicad_pcb could not be fetched");

  ExecPayload companion = RouteBoard();
  // The digest has the right length but is not in the store, so the payload reads and the fetch is
  // what fails. The board itself can be fetched here, which is why the error speaks of a project
  // file.
  companion.inputs[0].companions = {{"amp.kicad_pro", std::string(64, '1')}};
  outcome = Run(companion);
  EXPECT_EQ(outcome.kind, FailureKind::Worker);
  EXPECT_EQ(outcome.error, "a project file of amp.kicad_pcb could not be fetched");

  // From here on fetching works and the command can run; only sending the routed copy back fails.
  refuse_uploads_ = true;
  // The runs above may have left fetched files behind. The folder is emptied and made again so
  // that this run starts like a first one.
  fs::remove_all(scratch());
  fs::create_directories(scratch());
  outcome = Run(RouteBoard());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.kind, FailureKind::Worker);
  EXPECT_EQ(outcome.error, "the output routed.kicad_pcb could not be sent");
}

TEST(ExecFormats, PayloadsAndResultsReadBackAsWritten) {
  ExecPayload payload;
  // The space and the quotation marks have to survive JSON escaping in the arguments and in the
  // names.
  payload.arguments = {"--route-board", "a b.kicad_pcb", "--output", "\"q\".kicad_pcb"};
  payload.inputs = {{1, {"a b.kicad_pcb", std::string(64, 'a')}, {{"a b.kicad_pro", std::string(64, 'b')}}}};
  payload.outputs = {{3, "\"q\".kicad_pcb"}};
  payload.config = "routing:\n  seed: 1\n";
  const std::optional<json::Value> written = json::ParseDocument(WriteExecPayload(payload), nullptr);
  ASSERT_TRUE(written.has_value());
  const ExecPayloadRead read = ReadExecPayload(*written);
  ASSERT_TRUE(read.payload.has_value()) << read.error;
  EXPECT_EQ(*read.payload, payload);

  // One output has no companions and the other has one, so both forms are compared after the round
  // trip.
  const ExecResult result{
      8, "out\n", "err\n", {{3, std::string(64, 'c'), {}}, {5, std::string(64, 'e'), {{"x.kicad_pro", std::string(64, 'f')}}}}};
  const std::optional<json::Value> answer = json::ParseDocument(WriteExecResult(result), nullptr);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(ReadExecResult(*answer), result);
}

TEST(ExecFormats, TheSenderTakesOnlyWellFormedOutputsOfAResult) {
  const std::string digest(64, 'd');
  // Each bad entry is dropped by itself and its neighbours are kept: a number in place of an
  // object, a negative index, a digest that is a path, and among the companions a number, a name
  // with a folder and a short digest. Index 3 comes twice, and the first one, with the digest of
  // d's, wins.
  const std::optional<json::Value> value = json::ParseDocument(
      R"({"exit_code":4294967296,"outputs":[1,{"index":-1,"sha256":")" + digest + R"("},{"index":2,"sha256":"../x"},)" +
          R"({"index":3,"sha256":")" + digest + R"(","companions":[7,{"name":"../x.kicad_pro","sha256":")" + digest +
          R"("},{"name":"a.kicad_pro","sha256":"short"},{"name":"a.kicad_dru","sha256":")" + digest + R"("}]},)" +
          R"({"index":3,"sha256":")" + std::string(64, 'e') + R"("}]})",
      nullptr);
  ASSERT_TRUE(value.has_value());
  const std::optional<ExecResult> result = ReadExecResult(*value);
  ASSERT_TRUE(result.has_value());
  // 4294967296 is 2^32. Cut to 32 bits it would become 0 and read as success, so a code out of
  // range has to turn into the value for no exit code.
  EXPECT_EQ(result->exit_code, kExecNoExitCode);
  // The answer has no text for standard output, and that reads as empty instead of spoiling the
  // whole result.
  EXPECT_EQ(result->stdout_text, "");
  EXPECT_EQ(result->outputs, (std::vector<ExecOutputBlob>{{3, digest, {{"a.kicad_dru", digest}}}}));
  EXPECT_FALSE(ReadExecResult(json::Value("text")).has_value());
}

}  // namespace
}  // namespace router::cluster
