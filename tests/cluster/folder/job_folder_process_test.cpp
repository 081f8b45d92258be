// Claims across processes: claimants race in processes of their own and are
// killed with SIGKILL while they hold a job. Leases are given per call and
// claims made old by setting their files' times, so nothing here waits for
// a lease to run out.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "../../net/scratch_folder.h"
#include "folder_test_support.h"
#include "cluster/folder/job_folder.h"
#include "net/child_process.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::test::ReadText;
using net::test::ScratchFolder;
using net::test::WriteText;
using test::Backdate;
using test::Names;

// Polls until `done`; false when `limit` passed first. The limit only keeps
// a broken run from hanging; no outcome depends on it.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string AnswerOf(const std::string& id, const std::string& claimant) { return "answer of " + id + " by " + claimant; }

// One long text per claimant, written by all of them under one name.
std::string SharedAnswer(const std::string& claimant) { return std::string(64 * 1024, claimant.back()); }

// Run only in processes the tests below start. "race": once the file "go"
// appears beside the queue, claims until nothing is left, answers each job
// it won and writes their ids, one a line; it also writes the shared answer
// again and again. "hold": claims one job, says so, and renews the claim
// until killed.
TEST(JobFolderRole, DISABLED_Claimant) {
  const char* queue = std::getenv("QUORVEL_TEST_QUEUE");
  const char* role = std::getenv("QUORVEL_TEST_QUEUE_ROLE");
  const char* out = std::getenv("QUORVEL_TEST_QUEUE_OUT");
  if (queue == nullptr || role == nullptr || out == nullptr) GTEST_SKIP() << "started only by the claim tests";
  const fs::path folder = queue;
  const std::string name = fs::path(out).filename().string();
  if (std::string_view(role) == "race") {
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder.parent_path() / "go"); }, 60s));
    std::string won;
    int round = 0;
    while (const std::optional<ClusterJob> job = ClaimClusterJob(folder, "")) {
      EXPECT_TRUE(WriteClusterResult(folder, job->id, AnswerOf(job->id, name)));
      won += job->id + "\n";
      if (round++ % 10 == 0) {
        EXPECT_TRUE(WriteClusterResult(folder, "shared", SharedAnswer(name)));
      }
    }
    WriteText(out, won);
    return;
  }
  std::optional<ClusterJob> job;
  ASSERT_TRUE(WaitFor([&] { return (job = ClaimClusterJob(folder, "")).has_value(); }, 60s));
  WriteText(out, job->id);
  for (;;) {
    static_cast<void>(RefreshClusterClaim(folder, job->id));
    std::this_thread::sleep_for(10ms);
  }
}

class Claimant {
 public:
  Claimant(const fs::path& folder, const std::string& role, fs::path out) : out_(std::move(out)) {
    const net::EnvironmentAdditions environment{{"QUORVEL_TEST_QUEUE", folder.string()},
                                                {"QUORVEL_TEST_QUEUE_ROLE", role},
                                                {"QUORVEL_TEST_QUEUE_OUT", out_.string()}};
    std::string error;
    EXPECT_TRUE(process_.Start(net::ExecutablePath(),
                               {"--gtest_filter=JobFolderRole.DISABLED_Claimant", "--gtest_also_run_disabled_tests"},
                               fs::path(out_).concat(".log"), &error, environment))
        << error;
  }
  [[nodiscard]] bool Ended(std::chrono::milliseconds limit) const {
    return WaitFor([&] { return !process_.Running(); }, limit);
  }
  void Kill() {
    ASSERT_EQ(::kill(static_cast<pid_t>(process_.pid), SIGKILL), 0);
    process_.Stop(10000);
  }
  [[nodiscard]] std::string Out() const { return ReadText(out_); }
  [[nodiscard]] std::string Log() const { return ReadText(fs::path(out_).concat(".log")); }

 private:
  fs::path out_;
  net::ChildProcess process_;
};

ClusterJob Job(int n) {
  ClusterJob job;
  job.id = "job-" + std::to_string(n);
  job.mode = "transaction";
  job.copper = "(copper " + std::to_string(n) + ")\n";
  return job;
}

TEST(JobFolderProcesses, RacingClaimantsEachWinADifferentJobAndNeverAPartialOne) {
  ScratchFolder scratch;
  const fs::path folder = scratch.path / "queue";
  constexpr int kJobs = 300;
  for (int n = 0; n < kJobs; ++n) ASSERT_TRUE(WriteClusterJob(folder, Job(n)));
  // Jobs still being written, under the names writers give them.
  WriteText(folder / "jobs" / "job-x.job.partial", *FormatClusterJob(Job(0)));
  WriteText(folder / "jobs" / "job-y.job.4242.00ab12cd.partial", *FormatClusterJob(Job(0)));
  std::vector<std::unique_ptr<Claimant>> claimants;
  for (int c = 0; c < 6; ++c) {
    claimants.push_back(std::make_unique<Claimant>(folder, "race", scratch.path / ("claimant-" + std::to_string(c))));
  }
  WriteText(scratch.path / "go", "");
  std::map<std::string, std::vector<std::string>> winners;
  for (int c = 0; c < 6; ++c) {
    ASSERT_TRUE(claimants[c]->Ended(120s)) << claimants[c]->Log();
    std::istringstream lines(claimants[c]->Out());
    for (std::string id; std::getline(lines, id);) winners[id].push_back("claimant-" + std::to_string(c));
  }
  ASSERT_EQ(winners.size(), static_cast<std::size_t>(kJobs));
  for (const auto& [id, won_by] : winners) {
    ASSERT_EQ(won_by.size(), 1u) << id;
    EXPECT_EQ(ReadClusterResult(folder, id), AnswerOf(id, won_by.front()));
  }
  EXPECT_EQ(Names(folder / "jobs"), (std::set<std::string>{"job-x.job.partial", "job-y.job.4242.00ab12cd.partial"}));
  EXPECT_FALSE(ClaimClusterJob(folder, "").has_value());
  // Writers of one answer in several processes each used a temporary of
  // their own: what is left is one writer's whole text and no temporary.
  const std::optional<std::string> shared = ReadClusterResult(folder, "shared");
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(*shared, SharedAnswer(std::string(1, shared->front())));
  EXPECT_EQ(Names(folder / "results").size(), static_cast<std::size_t>(kJobs + 1));
}

TEST(JobFolderProcesses, AKilledClaimantsJobWaitsAgainAfterItsLeaseAndIsAnsweredOnce) {
  ScratchFolder scratch;
  const fs::path folder = scratch.path / "queue";
  const fs::path claim = folder / "claimed" / "job-1.job";
  constexpr auto kLease = 1h;
  ASSERT_TRUE(WriteClusterJob(folder, Job(1)));
  Claimant holder(folder, "hold", scratch.path / "holder");
  ASSERT_TRUE(WaitFor([&] { return holder.Out() == "job-1"; }, 60s)) << holder.Log();

  // A claimant that renews its claim keeps it past the lease.
  Backdate(claim, 2h);
  ASSERT_TRUE(WaitFor([&] { return fs::file_time_type::clock::now() - fs::last_write_time(claim) < kLease; }, 60s));
  EXPECT_FALSE(ClaimClusterJob(folder, "", kLease).has_value());

  holder.Kill();
  // Until the lease is over, the dead claimant's job is still its own.
  EXPECT_FALSE(ClaimClusterJob(folder, "", kLease).has_value());
  Backdate(claim, 2h);
  const std::optional<ClusterJob> job = ClaimClusterJob(folder, "", kLease);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(*job, Job(1));
  ASSERT_TRUE(WriteClusterResult(folder, job->id, "answer"));

  // Answered, it never goes back, however old its claim grows.
  Backdate(claim, 2h);
  EXPECT_FALSE(ClaimClusterJob(folder, "", kLease).has_value());
  EXPECT_EQ(ReadClusterResult(folder, "job-1"), "answer");
  EXPECT_EQ(Names(folder / "claimed"), std::set<std::string>{"job-1.job"});
  EXPECT_EQ(Names(folder / "jobs"), std::set<std::string>{});
}

}  // namespace
}  // namespace router::cluster
