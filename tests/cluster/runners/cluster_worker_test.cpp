// The --cluster-worker verb and the coordinator's own answers: an idle
// worker ends at once with its count, a job of another board ends it with
// the job given back, a job whose id is no plain name is never answered,
// a job of the source as saved since the worker read it is answered from
// the file as it is now, and a coordinator whose answers are all there
// claims nothing.

#include "cluster/runners/cluster_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "../../net/scratch_folder.h"
#include "app/records/session_source.h"
#include "cluster/folder/job_folder.h"
#include "cluster/runners/board_verbs.h"
#include "cluster/runners/job_payload.h"
#include "kicad/kicad_reader.h"

namespace router::cluster {
namespace {

struct WorkerRun {
  app::CliExit code = app::CliExit::INTERNAL_ERROR;
  std::string out;
  std::string err;
};

class ClusterWorkerTest : public ::testing::Test {
 protected:
  ClusterWorkerTest() {
    std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", board_);
  }

  // The verb through the board verbs' entry, as the program runs it.
  WorkerRun Run(std::vector<std::string> words) {
    const app::CliWords view(words.begin(), words.end());
    const app::BoardCliOptions options = app::ParseBoardCommand(view, "");
    std::ostringstream out, err;
    WorkerRun run;
    run.code = RunBoardVerbs(options, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }
  WorkerRun Work() {
    return Run({"--cluster-worker", folder_.string(), "--source", board_.string(), "--cluster-idle", "0"});
  }

  ClusterJob GridJob(std::string id) const {
    ClusterJob job;
    job.id = std::move(id);
    job.source_sha256 = app::SourceDigest(board_);
    job.mode = "grid";
    job.payload = FormatRouteJobPayload("");
    return job;
  }

  net::test::ScratchFolder scratch_;
  std::filesystem::path folder_ = scratch_.path / "jobs";
  std::filesystem::path board_ = scratch_.path / "amp.kicad_pcb";
};

TEST_F(ClusterWorkerTest, AnEmptyFolderEndsAtOnceWithNoJobDone) {
  const WorkerRun run = Work();
  EXPECT_EQ(run.code, app::CliExit::SUCCESS) << run.err;
  EXPECT_EQ(run.out, "cluster_jobs_done: 0\n");
  EXPECT_EQ(run.err, "");
  // The folder was made for the jobs to come, private to this user.
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "claimed"));
  EXPECT_EQ(std::filesystem::status(folder_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(ClusterWorkerTest, AnswersItsJobsThenStopsAtAJobOfAnotherBoardAndGivesItBack) {
  ASSERT_FALSE(PrepareJobFolder(folder_).Refused());
  ASSERT_TRUE(WriteClusterJob(folder_, GridJob("a-1")));
  ClusterJob other = GridJob("b-1");
  other.source_sha256 = std::string(64, 'f');
  ASSERT_TRUE(WriteClusterJob(folder_, other));

  const WorkerRun run = Work();
  EXPECT_EQ(run.code, app::CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(run.out, "cluster_job: a-1 done\n");
  EXPECT_EQ(run.err, "error: CLUSTER_SOURCE_MISMATCH: job b-1 was made from another board\n");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "jobs" / "b-1.job"));
  EXPECT_TRUE(ReadClusterResult(folder_, "a-1").has_value());
  EXPECT_FALSE(ReadClusterResult(folder_, "b-1").has_value());
}

TEST_F(ClusterWorkerTest, AJobWhoseIdIsNoPlainNameIsNeverAnswered) {
  ASSERT_FALSE(PrepareJobFolder(folder_).Refused());
  // Planted by hand: a file whose job names a path, and one whose name does.
  const std::string text = *FormatClusterJob(GridJob("x"));
  std::string escaping = text;
  escaping.replace(escaping.find("\nid x\n"), 6, "\nid ../x\n");
  net::test::WriteText(folder_ / "jobs" / "x.job", escaping);
  net::test::WriteText(folder_ / "jobs" / "...job", text);

  const WorkerRun run = Work();
  EXPECT_EQ(run.code, app::CliExit::SUCCESS) << run.err;
  EXPECT_EQ(run.out, "cluster_jobs_done: 0\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "results"));
  EXPECT_FALSE(std::filesystem::exists(scratch_.path / "x.copper"));
}

TEST_F(ClusterWorkerTest, RefusesToStartWithoutItsSourceOrOnAnUnreadableOne) {
  const WorkerRun bare = Run({"--cluster-worker", folder_.string()});
  EXPECT_EQ(bare.code, app::CliExit::USAGE);
  EXPECT_EQ(bare.err, "error: CLI_MISSING_SOURCE: --cluster-worker needs --source <unrouted.kicad_pcb>\n");
  const WorkerRun missing =
      Run({"--cluster-worker", folder_.string(), "--source", (scratch_.path / "none.kicad_pcb").string()});
  EXPECT_EQ(missing.code, app::CliExit::INPUT_OR_PARSE);
  EXPECT_TRUE(missing.err.starts_with("error: KICAD_READ_FAILED: ")) << missing.err;
}

// The worker holds the source it read between jobs; a job made from the
// file as saved since is answered from the file as it is now, as a worker
// started on that file answers it.
TEST_F(ClusterWorkerTest, AJobOfTheSourceAsSavedSinceIsAnsweredFromTheFileAsItIsNow) {
  const std::filesystem::path saved = scratch_.path / "saved.kicad_pcb";
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_walled_apart.kicad_pcb", saved);
  ClusterJob later = GridJob("b-1");
  later.source_sha256 = app::SourceDigest(saved);
  const std::filesystem::path fresh = scratch_.path / "fresh";
  ASSERT_FALSE(PrepareJobFolder(fresh).Refused());
  ASSERT_TRUE(WriteClusterJob(fresh, later));
  const WorkerRun first = Run({"--cluster-worker", fresh.string(), "--source", saved.string(), "--cluster-idle", "0"});
  ASSERT_EQ(first.code, app::CliExit::SUCCESS) << first.err;
  const std::optional<std::string> expected = ReadClusterResult(fresh, "b-1");
  ASSERT_TRUE(expected.has_value());

  ASSERT_FALSE(PrepareJobFolder(folder_).Refused());
  ASSERT_TRUE(WriteClusterJob(folder_, GridJob("a-1")));
  WorkerRun run;
  std::thread worker([&] {
    run = Run({"--cluster-worker", folder_.string(), "--source", board_.string(), "--cluster-idle", "300"});
  });
  const auto answered = [&](const std::string& id) {
    for (int look = 0; look < 3000 && !ReadClusterResult(folder_, id); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ReadClusterResult(folder_, id);
  };
  EXPECT_TRUE(answered("a-1").has_value());
  std::filesystem::copy_file(saved, board_, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(WriteClusterJob(folder_, later));
  EXPECT_EQ(answered("b-1"), expected);
  // A job of another board ends the worker.
  ClusterJob other = GridJob("c-1");
  other.source_sha256 = std::string(64, 'f');
  EXPECT_TRUE(WriteClusterJob(folder_, other));
  worker.join();
  EXPECT_EQ(run.code, app::CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(run.out, "cluster_job: a-1 done\ncluster_job: b-1 done\n");
}

TEST_F(ClusterWorkerTest, ACoordinatorWithEveryAnswerClaimsNothingAndAnswersTheRestItself) {
  ASSERT_FALSE(PrepareJobFolder(folder_).Refused());
  Board source = kicad::KicadReader{}.Read(board_);
  source.RebuildDerivedData();
  std::ostringstream out, err;
  EXPECT_TRUE(WorkUntilDone({}, "r-", folder_, board_, source, out, err));
  ASSERT_TRUE(WriteClusterJob(folder_, GridJob("r-0")));
  ASSERT_TRUE(WriteClusterResult(folder_, "r-0", "T 1 2 3 4 5 F.Cu 1\n"));
  EXPECT_TRUE(WorkUntilDone({"r-0"}, "r-", folder_, board_, source, out, err));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "jobs" / "r-0.job"));  // never claimed
  ASSERT_TRUE(WriteClusterJob(folder_, GridJob("s-1")));
  EXPECT_TRUE(WorkUntilDone({"r-0", "s-1"}, "s-", folder_, board_, source, out, err)) << err.str();
  EXPECT_EQ(out.str(), "cluster_job: s-1 done here\n");
  EXPECT_TRUE(ReadClusterResult(folder_, "s-1").has_value());
}

}  // namespace
}  // namespace router::cluster
