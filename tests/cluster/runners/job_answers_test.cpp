// The answering side of folder and transaction jobs on a real KiCad board:
// a question answered with an outcome when the worker's configuration is
// the sender's, refused when it is not or when the job cannot be read, and
// the job's arguments parsed over the sender's routing defaults, never over
// the worker's own and never naming a file of the worker's machine.

#include "cluster/runners/job_answers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "../../net/scratch_folder.h"
#include "app/records/session_source.h"
#include "app/runs/combined_options.h"
#include "cluster/folder/job_folder.h"
#include "cluster/runners/job_payload.h"
#include "kicad/kicad_reader.h"
#include "pipeline/board_routing.h"
#include "pipeline/copper_text.h"
#include "pipeline/rip_up_texts.h"
#include "routing/escape/unrouted_diagnosis.h"

namespace router::cluster {
namespace {

// A routing-defaults text that differs from the built-in one where it
// changes every route.
constexpr std::string_view kWideDefaults = "trace_width_mm = 0.4\nclearance_mm = 0.3\n";

// A board file in a scratch folder and one transaction question on it, as a
// sender with `defaults` and `args` would ask it.
struct Asked {
  // Members are initialised in the order they are declared, so the folder has to come before
  // board, whose path is built from it.
  net::test::ScratchFolder scratch;
  std::filesystem::path board = scratch.path / "amp.kicad_pcb";
  Board source;

  Asked() {
    std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", board);
    source = kicad::KicadReader{}.Read(board);
    source.RebuildDerivedData();
  }

  // Makes a question that agrees with itself: args are parsed over defaults, the resulting options
  // become a routing config, and the fingerprint is taken from that same config. A test that edits
  // one field afterwards therefore breaks just that agreement.
  TransactionQuestion Question(std::string defaults, std::vector<std::string> args = {}) const {
    const JobCommand command = ParseJobCommand(board, args, defaults);
    EXPECT_EQ(command.refusal, "");
    std::ostringstream ignored;
    std::optional<pipeline::CombinedRoutingOptions> options =
        app::CombinedOptionsFor(command.options, source, ignored, ignored);
    EXPECT_TRUE(options.has_value());
    const routing::RoutingConfig config = pipeline::BuildNativeRoutingConfig(source, *options);
    // The distance passed here, twice the via diameter, is set again as conductor_pitch below, so
    // the diagnosis and the question rest on the same figure.
    const routing::UnroutedDiagnosis open = routing::DiagnoseBoardAirwires(source, config, 2 * config.via_diameter);
    EXPECT_FALSE(open.connections.empty());
    pipeline::RipUpTransactionInput input;
    // A failed EXPECT does not leave the function, and front() on an empty vector is undefined, so
    // the connection is taken only when there is one.
    if (!open.connections.empty()) input.connection = open.connections.front();
    input.queue_depth = 1;
    input.queue_capacity = 1;
    input.connections_wanted = 2;
    input.conductor_pitch = 2 * config.via_diameter;
    // The values follow the field order of TransactionQuestion. args and defaults can be moved
    // from because the config and its fingerprint were worked out from them earlier.
    return {std::move(args),
            std::move(defaults),
            pipeline::OrderedCopper(source),
            pipeline::RoutingConfigFingerprint(config),
            config.join_net_copper,
            pipeline::SerialiseRipUpInput(input)};
  }
};

// The first loop expects real outcomes. The second starts from a question that would be answered
// and spoils one thing at a time, so a refusal can be put down to that one change.
TEST(TransactionJob, AnswersUnderTheSendersDefaultsAndRefusesWhatItCannotAnswerAlike) {
  const Asked asked;
  // The sender's defaults travel with the question: a worker answers under
  // them whatever its own, built-in or not.
  for (const std::string& defaults : {std::string(), std::string(kWideDefaults)}) {
    const std::string answer = RunTransactionJob(asked.board, asked.Question(defaults));
    EXPECT_TRUE(answer.starts_with("router-rip-up-outcome 1\n")) << answer;
    // The header alone would also pass for a cut-off answer, so the whole text is parsed against
    // the asker's board as well.
    EXPECT_TRUE(pipeline::ParseRipUpOutcome(answer, asked.source).has_value());
  }

  // One way to spoil a question, with the complete answer expected, including its closing newline.
  struct Case {
    const char* what;
    std::function<void(TransactionQuestion&)> change;
    std::string answer;
  };
  // Two kinds of refusal are told apart. A question that reads but whose fingerprint does not fit
  // its settings gets "configuration differs": the first case adds a via drill of 0.5 while the
  // fingerprint still stands for the wide defaults. A question that does not read gets "unreadable
  // job", with the reason after a colon where the arguments are to blame.
  const std::vector<Case> cases = {
      {"a question asked under other settings",
       [](TransactionQuestion& q) { q.routing_defaults = std::string(kWideDefaults) + "via_drill_mm = 0.5\n"; },
       "router-rip-up-refused this worker's configuration differs\n"},
      {"another fingerprint", [](TransactionQuestion& q) { q.fingerprint += "0"; },
       "router-rip-up-refused this worker's configuration differs\n"},
      {"a question of another kind", [](TransactionQuestion& q) { q.question = "router-rip-up-input 2\n"; },
       "router-rip-up-refused unreadable job\n"},
      {"copper that does not read", [](TransactionQuestion& q) { q.root_copper += "T 1 2 3\n"; },
       "router-rip-up-refused unreadable job\n"},
      {"an option the parser refuses", [](TransactionQuestion& q) { q.args = {"--no-such-option"}; },
       "router-rip-up-refused unreadable job: unrecognized option --no-such-option\n"},
      {"a rule script of the worker's machine",
       [&asked](TransactionQuestion& q) {
         // The script does not exist in the folder. The refusal repeats the option's name but not
         // the path given with it.
         q.args = {"--rules", (asked.scratch.path / "x.lua").string()};
       },
       "router-rip-up-refused unreadable job: the job names a file it does not send: --rules\n"},
      {"a copy written on the worker's machine",
       [&asked](TransactionQuestion& q) {
         // A path to be written is refused in the same words as one to be read.
         q.args = {"--output", (asked.scratch.path / "out.kicad_pcb").string()};
       },
       "router-rip-up-refused unreadable job: the job names a file it does not send: --output\n"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that no change carries over into the next one.
    TransactionQuestion question = asked.Question(std::string(kWideDefaults));
    c.change(question);
    EXPECT_EQ(RunTransactionJob(asked.board, question), c.answer) << c.what;
  }
  TransactionQuestion missing = asked.Question({});
  // The middle of this message is the reader's own reason, so only its fixed start and its newline
  // are checked.
  const std::string gone = RunTransactionJob(asked.scratch.path / "gone.kicad_pcb", missing);
  EXPECT_TRUE(gone.starts_with("router-rip-up-refused the board could not be read: ")) << gone;
  EXPECT_TRUE(gone.ends_with("\n"));
}

// The same rule_scripts line goes two ways: RemoteRoutingDefaults must drop the path from the text
// and keep the trace width, and ParseJobCommand must end up with an empty list of scripts.
TEST(TransactionJob, RemoteDefaultsNameNoFileOfThisMachine) {
  const Asked asked;
  const std::string scripts = "rule_scripts = " + (asked.scratch.path / "evil.lua").string() + "\n";
  const std::string remote = RemoteRoutingDefaults(scripts + "trace_width_mm = 0.4\n");
  const JobCommand command = ParseJobCommand(asked.board, {}, scripts);
  // A script named in the defaults is dropped without a refusal, unlike one named with --rules in
  // the arguments, which refuses the job.
  EXPECT_EQ(command.refusal, "");
  EXPECT_TRUE(command.options.rule_scripts.empty());
  EXPECT_EQ(remote.find("evil"), std::string::npos);
  EXPECT_NE(remote.find("0.4"), std::string::npos);
  EXPECT_EQ(RemoteRoutingDefaults(""), "");
}

// Takes jobs through the folder: written, claimed, executed, and the result read back.
// ExecuteClusterJob returns true when an answer was written, even if that answer is a refusal, and
// false when the job was left unanswered.
TEST(ClusterJobAnswer, AJobIsAnsweredOnlyWithItsOwnBoardAPlainIdAndArgumentsThatRead) {
  const Asked asked;
  const std::filesystem::path folder = asked.scratch.path / "jobs";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  const TransactionQuestion question = asked.Question(std::string(kWideDefaults));
  ClusterJob job;
  job.id = "abc-t1-1-0";
  job.source_sha256 = app::SourceDigest(asked.board);
  job.mode = "transaction";
  job.args = question.args;
  job.copper = question.root_copper;
  // The question is split over the job: arguments and copper have fields of their own, and the
  // payload holds the remaining four parts.
  job.payload = *FormatTransactionPayload(
      {question.fingerprint, question.join_net_copper, question.routing_defaults, question.question});
  // A claim that fails gives an empty job instead of an empty optional being dereferenced, so the
  // test fails on an expectation and not by crashing.
  const auto claim = [&](const ClusterJob& written) {
    EXPECT_TRUE(WriteClusterJob(folder, written));
    return ClaimClusterJob(folder, written.id).value_or(ClusterJob{});
  };

  std::ostringstream err;
  EXPECT_TRUE(ExecuteClusterJob(claim(job), folder, asked.board, asked.source, err)) << err.str();
  const std::string answer = ReadClusterResult(folder, job.id).value_or("");
  // The stored answer carries the digest of the job it was made for, and EchoedAnswer gives the
  // text back only for that digest.
  EXPECT_TRUE(EchoedAnswer(JobDigest(job), answer).value_or("").starts_with("router-rip-up-outcome 1\n")) << answer;
  // Taken for another question's, the answer is none.
  ClusterJob asked_again = job;
  // The id and payload stay the same. One more track line is enough to change the digest, so the
  // digest has to cover the copper.
  asked_again.copper += "T 1 2 3 4 5 F.Cu 1\n";
  EXPECT_FALSE(EchoedAnswer(JobDigest(asked_again), answer).has_value());
  EXPECT_EQ(err.str(), "");

  ClusterJob other = job;
  other.id = "abc-t1-1-1";
  other.source_sha256 = std::string(64, '0');
  EXPECT_FALSE(ExecuteClusterJob(claim(other), folder, asked.board, asked.source, err));
  EXPECT_EQ(err.str(), "error: CLUSTER_SOURCE_MISMATCH: job abc-t1-1-1 was made from another board\n");
  // The job is still found among the waiting ones after it was claimed and turned down, so it is
  // not lost.
  EXPECT_TRUE(std::filesystem::exists(folder / "jobs" / "abc-t1-1-1.job"));

  // The stream gathers text over several calls, so the earlier message is cleared before the start
  // of the next one is checked.
  err.str("");
  ClusterJob unparsed = job;
  unparsed.id = "abc-t1-1-2";
  // The option exists but its value is no number. Here such arguments leave the job unanswered
  // with an error, whereas RunTransactionJob answers an option it cannot parse with a refusal.
  unparsed.args = {"--seed", "x"};
  EXPECT_FALSE(ExecuteClusterJob(claim(unparsed), folder, asked.board, asked.source, err));
  EXPECT_TRUE(err.str().starts_with("error: CLUSTER_BAD_JOB: abc-t1-1-2: ")) << err.str();
  EXPECT_TRUE(std::filesystem::exists(folder / "jobs" / "abc-t1-1-2.job"));

  // An unreadable question is answered as one.
  ClusterJob garbled = job;
  garbled.id = "abc-t1-1-3";
  garbled.payload = "fingerprint only\n";
  EXPECT_TRUE(ExecuteClusterJob(claim(garbled), folder, asked.board, asked.source, err));
  // The digest is taken over the garbled job as it was sent, so the sender can match the refusal
  // to its question although the payload could not be read.
  EXPECT_EQ(EchoedAnswer(JobDigest(garbled), ReadClusterResult(folder, garbled.id).value_or("")),
            "router-rip-up-refused unreadable job\n");

  // An id that is no plain name is never answered, nor any file touched.
  for (const char* id : {"../escape", "a/b", "..", ""}) {
    // These jobs are handed over directly, without being written or claimed, so it is
    // ExecuteClusterJob itself that has to turn the id down.
    ClusterJob named = job;
    named.id = id;
    err.str("");
    EXPECT_FALSE(ExecuteClusterJob(named, folder, asked.board, asked.source, err)) << id;
    EXPECT_EQ(err.str(), "") << id;
  }
  EXPECT_FALSE(std::filesystem::exists(asked.scratch.path / "escape.copper"));
  // Joined to the results folder, the id a/b would have needed a subfolder named a.
  EXPECT_FALSE(std::filesystem::exists(folder / "results" / "a"));
}

TEST(ClusterJobAnswer, AGridJobAnswersItsCopperAndWhatTheGridStageAdded) {
  const Asked asked;
  const std::filesystem::path folder = asked.scratch.path / "jobs";
  ASSERT_FALSE(PrepareJobFolder(folder).Refused());
  ClusterJob job;
  job.id = "grid-0";
  job.source_sha256 = app::SourceDigest(asked.board);
  job.mode = "grid";
  job.payload = FormatRouteJobPayload(kWideDefaults);
  // Stops the test on failure, because the claim below is dereferenced without a check.
  ASSERT_TRUE(WriteClusterJob(folder, job));
  std::ostringstream err;
  ASSERT_TRUE(ExecuteClusterJob(*ClaimClusterJob(folder, ""), folder, asked.board, asked.source, err)) << err.str();
  // A missing result and one made for another job both become an empty string here, which the next
  // check reports.
  const std::string copper = EchoedAnswer(JobDigest(job), ReadClusterResult(folder, job.id).value_or("")).value_or("");
  EXPECT_FALSE(copper.empty());
  // A grid answer is bare copper text that begins with a track line, without the header line a
  // transaction's outcome has.
  EXPECT_TRUE(copper.starts_with("T ")) << copper;
}

}  // namespace
}  // namespace router::cluster
