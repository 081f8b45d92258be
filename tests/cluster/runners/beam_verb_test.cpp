// The --route-beam verb through the board verbs' entry: variants of the
// same copper make one branch, variant j routes as the shuffled order with
// the seed + j would, each run over a job folder numbers its jobs after
// the session's count of such runs, an answer left in the folder by
// another job is never taken, and open connections in the best state give
// ROUTE_INCOMPLETE.

#include "cluster/runners/beam_verb.h"

#include <gtest/gtest.h>

#include <sstream>

#include "../../net/scratch_folder.h"
#include "app/records/routing_session.h"
#include "app/records/session_source.h"
#include "cluster/folder/job_folder.h"
#include "cluster/runners/board_verbs.h"

namespace router::cluster {
namespace {

// Runs the verb in-process on a copied board and judges it by its exit code, its printed lines,
// the session file and the job folder. Beam builds the command and captures both streams; StateOf,
// BestLeft and Count then pick values out of the captured text. State ids are not known in
// advance, so tests read one from a run and compare it with other lines or runs. Beam calls within
// one test share the board and the session, so a later run sees what earlier ones recorded, and
// their order matters.
struct BeamOutcome {
  app::CliExit code = app::CliExit::INTERNAL_ERROR;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture object for each test, so the session and the run count start
// afresh there. UseBoard has to come before Beam, since board_ is just a path until a file is
// copied to it.
class BeamVerbTest : public ::testing::Test {
 protected:
  void UseBoard(const char* name) {
    std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / name, board_,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The same file serves as the board and as the --source; the words of the test follow the fixed
  // ones.
  BeamOutcome Beam(std::vector<std::string> more) {
    std::vector<std::string> words = {"--route-beam", board_.string(), "--source", board_.string(),
                                      "--session",    session_.string()};
    words.insert(words.end(), more.begin(), more.end());
    const app::CliWords view(words.begin(), words.end());
    const app::BoardCliOptions options = app::ParseBoardCommand(view, "");
    std::ostringstream out, err;
    BeamOutcome outcome;
    outcome.code = RunBoardVerbs(options, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  // Opens the session file anew. Used as a temporary, the session is closed again at the end of
  // the statement, before the next Beam opens the file.
  std::unique_ptr<app::RoutingSession> Session() const {
    std::string error;
    return app::RoutingSession::Open(session_, error);
  }

  // Members are initialised in declaration order, so scratch_ must stay ahead of the paths built
  // from it.
  net::test::ScratchFolder scratch_;
  std::filesystem::path board_ = scratch_.path / "amp.kicad_pcb";
  std::filesystem::path session_ = scratch_.path / "amp.session.sqlite";
  std::filesystem::path folder_ = scratch_.path / "jobs";
};

// The id of the first "session_state: " line of `stage`.
std::string StateOf(const std::string& out, const std::string& stage) {
  // The closing space keeps beam-grid-1 from matching beam-grid-10.
  const std::string tail = " stage=" + stage + " ";
  for (std::size_t at = out.find(tail); at != std::string::npos; at = out.find(tail, at + 1)) {
    const std::size_t line = out.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
    const std::string head = "session_state: ";
    // With "session_state: ab12 stage=beam-grid-0 left=0" as the first line, line is 0, the head
    // has 15 characters and at is 19, so the id is the 4 characters from 15: "ab12". A line with
    // this stage but another head is passed over and the search goes on.
    if (out.compare(line, head.size(), head) == 0) return out.substr(line + head.size(), at - line - head.size());
  }
  return {};
}

// The open connections of the "beam_best: " line; -1 without one.
long BestLeft(const std::string& out) {
  const std::size_t at = out.find("beam_best: ");
  if (at == std::string::npos) return -1;
  // Searching from the beam_best line on skips the left= values of the state lines printed before
  // it.
  const std::size_t left = out.find(" left=", at);
  // The 6 skipped characters are " left=", and stol stops at the first character after the number:
  // " left=3 hard=0" gives 3.
  return left == std::string::npos ? -1 : std::stol(out.substr(left + 6));
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(BeamVerbTest, RefusesWithoutSessionOrSource) {
  UseBoard("two_nets_unrouted_kicad6.kicad_pcb");
  // Each command lacks one of the two options, and both must get the same message, which names the
  // pair.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--route-beam", board_.string(), "--source", board_.string()},
        std::vector<std::string>{"--route-beam", board_.string(), "--session", session_.string()}}) {
    const app::CliWords view(words.begin(), words.end());
    std::ostringstream out, err;
    EXPECT_EQ(RunBoardVerbs(app::ParseBoardCommand(view, ""), out, err), app::CliExit::USAGE);
    EXPECT_EQ(err.str(),
              "error: CLI_MISSING_SESSION: --route-beam needs --session <file> and --source <unrouted.kicad_pcb>\n");
  }
  // The second command does name a session file, so its absence shows that the refusal comes
  // before the session is created.
  EXPECT_FALSE(std::filesystem::exists(session_));
}

TEST_F(BeamVerbTest, IdenticalVariantsMakeOneBranchCarriedToTheBest) {
  UseBoard("two_nets_unrouted_kicad6.kicad_pcb");
  const std::filesystem::path copy = scratch_.path / "best.kicad_pcb";
  // Width 2 leaves room for a second branch, so the single beam_continue line below comes from
  // merging equal states, not from the width.
  const BeamOutcome run = Beam({"--beam-variants", "3", "--beam-width", "2", "--output", copy.string()});
  ASSERT_EQ(run.code, app::CliExit::SUCCESS) << run.err << run.out;
  const std::string first = StateOf(run.out, "beam-grid-0");
  ASSERT_FALSE(first.empty()) << run.out;
  EXPECT_NE(run.out.find("session_state: " + first + " stage=beam-grid-1 left=0 hard=0 repeated\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Count(run.out, "beam_continue: "), 1u) << run.out;
  EXPECT_NE(run.out.find("beam_continue: " + first + " left=0 hard=0\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("stage=final"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("beam_best: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("session_exported: "), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(copy));
}

// Variant 2 of seed 10 is variant 0 of a command that asks for the shuffled
// order with seed 12 itself: the same copper, so the same state.
TEST_F(BeamVerbTest, VariantsRouteTheShuffledOrderWithTheSeedPlusTheirNumber) {
  UseBoard("one_net_across_eight_that_cross_it.kicad_pcb");
  // With B.Cu barred the nets compete for the remaining copper, so the routing order shows in the
  // result and some connections stay open.
  const std::vector<std::string> one_layer = {"--no-route-layer", "B.Cu", "--beam-width", "1"};
  std::vector<std::string> words = one_layer;
  words.insert(words.end(), {"--seed", "10", "--beam-variants", "3"});
  const BeamOutcome varied = Beam(words);
  ASSERT_EQ(varied.code, app::CliExit::ROUTE_INCOMPLETE) << varied.err << varied.out;
  const std::string shuffled = StateOf(varied.out, "beam-grid-2");
  ASSERT_FALSE(shuffled.empty()) << varied.out;
  // Without this difference the comparison with the second command would also hold if the seed had
  // no effect.
  EXPECT_NE(StateOf(varied.out, "beam-grid-0"), shuffled) << varied.out;
  // The best state leaves connections open: ROUTE_INCOMPLETE above.
  EXPECT_GT(BestLeft(varied.out), 0) << varied.out;

  words = one_layer;
  words.insert(words.end(), {"--net-order", "seeded-shuffle", "--seed", "12", "--beam-variants", "1"});
  const BeamOutcome own = Beam(words);
  ASSERT_EQ(own.code, app::CliExit::ROUTE_INCOMPLETE) << own.err;
  // Variant 0 here uses seed 12 + 0, the earlier variant 2 used 10 + 2. The text ends after the
  // stage, so whether the state is marked repeated does not matter.
  EXPECT_NE(own.out.find("session_state: " + shuffled + " stage=beam-grid-0 "), std::string::npos) << own.out;
}

TEST_F(BeamVerbTest, EachFolderRunNumbersItsJobsAndNeverTakesAnotherJobsAnswer) {
  UseBoard("two_nets_unrouted_kicad6.kicad_pcb");
  // Job ids are these 8 digest characters, then -r with the run's number and -g with the
  // variant's.
  const std::string prefix = app::SourceDigest(board_).substr(0, 8);
  // This run has no job folder and leaves the count alone: the first folder run below is still
  // number 1.
  const BeamOutcome alone = Beam({"--beam-variants", "2"});
  ASSERT_EQ(alone.code, app::CliExit::SUCCESS) << alone.err;

  const std::vector<std::string> folder = {"--beam-variants", "2", "--cluster-dir", folder_.string()};
  const BeamOutcome first = Beam(folder);
  ASSERT_EQ(first.code, app::CliExit::SUCCESS) << first.err;
  EXPECT_NE(first.out.find("cluster_job: " + prefix + "-r1-g0 done here\n"), std::string::npos) << first.out;
  EXPECT_EQ(Session()->Meta("cluster_runs"), std::optional<std::string>("1"));
  // The same copper as the run without a folder: every state repeats.
  EXPECT_EQ(StateOf(first.out, "beam-grid-0"), StateOf(alone.out, "beam-grid-0"));
  EXPECT_NE(first.out.find("stage=final left=0 hard=0 repeated\n"), std::string::npos) << first.out;

  const BeamOutcome second = Beam(folder);
  ASSERT_EQ(second.code, app::CliExit::SUCCESS) << second.err;
  EXPECT_NE(second.out.find("cluster_job: " + prefix + "-r2-g1 done here\n"), std::string::npos) << second.out;
  EXPECT_EQ(Session()->Meta("cluster_runs"), std::optional<std::string>("2"));
  // The first run's answer stays in the folder, so a second run that started again at r1 would
  // meet it under its own id.
  EXPECT_TRUE(ReadClusterResult(folder_, prefix + "-r1-g0").has_value());

  // An answer waiting under the third run's first id, with the claim of
  // that id, both left by some other job.
  ASSERT_TRUE(WriteClusterResult(folder_, prefix + "-r3-g0", "question_sha256 0\nT 0 0 1000000 0 250000 F.Cu 1\n"));
  net::test::WriteText(folder_ / "claimed" / (prefix + "-r3-g0.job"), "another job\n");
  const BeamOutcome third = Beam(folder);
  ASSERT_EQ(third.code, app::CliExit::SUCCESS) << third.err;
  EXPECT_NE(third.err.find("warning: CLUSTER_ANSWER_FOREIGN: the answer of job " + prefix + "-r3-g0"),
            std::string::npos)
      << third.err;
  EXPECT_EQ(StateOf(third.out, "beam-grid-0"), StateOf(alone.out, "beam-grid-0")) << third.out;
}

TEST_F(BeamVerbTest, ASessionCountOfRunsThatIsNoNumberIsRefusedBeforeAnyJob) {
  UseBoard("two_nets_unrouted_kicad6.kicad_pcb");
  // A first run creates the session, so that there is a file in which to spoil the count.
  ASSERT_EQ(Beam({"--beam-variants", "1"}).code, app::CliExit::SUCCESS);
  Session()->SetMeta("cluster_runs", "many");
  const BeamOutcome run = Beam({"--beam-variants", "1", "--cluster-dir", folder_.string()});
  EXPECT_EQ(run.code, app::CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(run.err, "error: SESSION_CLUSTER_RUNS_INVALID: the session's count of cluster runs is not a number\n");
  // is_empty throws on a missing path, so this also shows that the job folder was already laid out
  // when the run was refused.
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "jobs"));
}

}  // namespace
}  // namespace router::cluster
