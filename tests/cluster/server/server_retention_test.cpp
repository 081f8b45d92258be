// What the server lets go of: finished jobs' payloads and results, then the
// jobs themselves, and blobs nothing kept names; with the quota counted from
// the folder at every start.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/server/cluster_server.h"
#include "core/sha256.h"
#include "server_test_host.h"
#include "server_test_support.h"

namespace router::cluster {
namespace {

using net::test::ScratchFolder;
using test::kT0;
using test::TestCluster;
using test::Worker;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// A job whose payload names a blob, run to its end by one agent.
struct Finished {
  explicit Finished(TestCluster& cluster, const std::string& blob, std::int64_t now) {
    const Worker agent = cluster.Join("agent-" + std::to_string(++count), now);
    SubmitRequest request;
    request.payload = *json::ParseDocument(R"({"board":")" + blob + R"("})", nullptr);
    job = cluster.Queue("route", now, request);
    const WorkAssignment work = cluster.Ask(agent, now);
    EXPECT_TRUE(cluster.Deliver(agent, work, now + 1000).value->accepted);
  }
  std::int64_t job = 0;
  static inline int count = 0;
};

TEST(ServerRetention, AFinishedJobGivesUpItsPayloadAndResultThenItsRecord) {
  struct Case {
    std::string name;
    bool fetched;
    std::int64_t kept_ms;  // from its end (or its fetch) to the trimming
  };
  for (const Case& c : {Case{"its result read by a client", true, kHour}, Case{"never read", false, 7 * kDay}}) {
    SCOPED_TRACE(c.name);
    TestCluster cluster;
    const Finished done(cluster, std::string(64, 'a'), kT0);
    const std::int64_t ended = kT0 + 1000;
    std::int64_t since = ended;
    if (c.fetched) {
      since = ended + 5000;
      const Answer<JobRecord> read = cluster.server.FetchJob(done.job, since);
      ASSERT_TRUE(read.value);
      EXPECT_EQ(read.value->fetched_ms, since);
      // Only the first read counts.
      EXPECT_EQ(cluster.server.FetchJob(done.job, since + 1000).value->fetched_ms, since);
    }
    // The tick looks once a minute.
    cluster.server.Tick(since + c.kept_ms - 60000);
    EXPECT_FALSE(cluster.inspect.Job(done.job).result.empty());
    cluster.server.Tick(since + c.kept_ms);
    const JobRecord& trimmed = cluster.inspect.Job(done.job);
    EXPECT_TRUE(trimmed.payload.empty());
    EXPECT_TRUE(trimmed.result.empty());
    EXPECT_EQ(trimmed.trimmed_ms, since + c.kept_ms);
    EXPECT_EQ(trimmed.state, JobState::Completed);
    EXPECT_TRUE(cluster.log.Has("[Server] retention: 1 finished job(s) gave up their payload and result, 0 finished "
                                "job(s) removed with their attempts"));
    // The record and its attempts go 30 days after the end, from memory and
    // from the store.
    cluster.server.Tick(ended + 30 * kDay);
    EXPECT_EQ(cluster.inspect.Jobs().count(done.job), 0u);
    EXPECT_TRUE(cluster.inspect.Attempts().empty());
    EXPECT_FALSE(cluster.server.FetchJob(done.job, ended + 30 * kDay).value);
    cluster.store.Settle();
    EXPECT_TRUE(cluster.store.jobs.empty());
    EXPECT_TRUE(cluster.store.attempts.empty());
  }
}

TEST(ServerRetention, JobsStillNeededByTheirSearchOrParentAreKept) {
  TestCluster cluster;
  const Worker agent = cluster.Join("a", kT0);
  const std::int64_t parent = cluster.Queue("route", kT0);
  const WorkAssignment running = cluster.Ask(agent, kT0);
  SubmitRequest child;
  child.parent_job_id = parent;
  child.parent_attempt = running.attempt;
  const std::int64_t asked = cluster.Queue("route", kT0, child);
  ASSERT_TRUE(cluster.server.Cancel(asked, kT0).value.value_or(false));
  ASSERT_TRUE(cluster.Beat(agent, running, kT0 + 40 * kDay).value);
  cluster.server.Tick(kT0 + 40 * kDay);
  EXPECT_EQ(cluster.inspect.Jobs().count(asked), 1u);
  ASSERT_TRUE(cluster.Deliver(agent, running, kT0 + 40 * kDay).value->accepted);
  cluster.server.Tick(kT0 + 40 * kDay + 60000);
  EXPECT_EQ(cluster.inspect.Jobs().count(asked), 0u);
  EXPECT_EQ(cluster.inspect.Jobs().count(parent), 1u);
}

// What finished jobs keep of their payloads and results has a bound of its
// own: past it, those that ended first give theirs up first.
TEST(ServerRetention, FinishedJobsKeepTheirPayloadsAndResultsWithinABound) {
  ServerSettings settings;
  settings.result_retention_bytes = 200;  // two of these jobs' 96 bytes
  TestCluster cluster(settings);
  std::vector<std::int64_t> done;
  for (int n = 0; n < 3; ++n) done.push_back(Finished(cluster, std::string(64, 'a' + n), kT0 + n * 10).job);
  ASSERT_EQ(cluster.inspect.Job(done[0]).payload.size() + cluster.inspect.Job(done[0]).result.size(), 96u);
  cluster.server.Tick(kT0 + 60000);
  EXPECT_EQ(cluster.inspect.Job(done[0]).trimmed_ms, kT0 + 60000);
  EXPECT_EQ(cluster.inspect.Job(done[1]).trimmed_ms, 0);
  EXPECT_EQ(cluster.inspect.Job(done[2]).trimmed_ms, 0);
  EXPECT_TRUE(cluster.log.Has("[Server] retention: 1 finished job(s) gave up their payload and result, 0 finished "
                              "job(s) removed with their attempts"));
  done.push_back(Finished(cluster, std::string(64, 'd'), kT0 + 70000).job);
  cluster.server.Tick(kT0 + 120000);
  EXPECT_NE(cluster.inspect.Job(done[1]).trimmed_ms, 0);
  EXPECT_EQ(cluster.inspect.Job(done[2]).trimmed_ms, 0);
  EXPECT_EQ(cluster.inspect.Job(done[3]).trimmed_ms, 0);
}

// A job of `payload` that the agent took over HTTP and completed; its id.
std::int64_t RunOneJob(test::TestHost& host, test::HttpAgent& agent, const std::string& payload) {
  const std::int64_t job = host.Submit("route", payload);
  const std::optional<WorkAssignment> work = agent.Acquire();
  EXPECT_TRUE(work && agent.Deliver(*work, R"({"copper":"done"})"));
  return job;
}

// A store that refuses the retention's changes, as a full disk refuses a
// large transaction while small ones still fit.
struct RetentionRefusingStore : test::MemoryStore {
  StoreOutcome Save(const StoreChange& change) override {
    const bool retention = !change.removed_jobs.empty() ||
                           std::any_of(change.jobs.begin(), change.jobs.end(),
                                       [](const JobRecord& job) { return job.trimmed_ms != 0; });
    if (retention && refuse) return StoreOutcome{false, "database or disk is full"};
    return MemoryStore::Save(change);
  }
  bool refuse = true;
};

TEST(ServerRetention, ARefusedRetentionHoldsUpNoLeaseExpiry) {
  RetentionRefusingStore store;
  test::TestHost host({}, &store);
  test::HttpAgent agent{host.Port(), host.token, "a", 0, {}};
  ASSERT_TRUE(agent.Register());
  const std::int64_t done = RunOneJob(host, agent, R"({"board":"finished"})");
  const std::int64_t stuck = host.Submit("route", R"({"board":"running"})");
  ASSERT_TRUE(agent.Acquire());

  // Eight days on: the finished job is due to give up its payload, and the
  // running one's lease ran out long ago.
  const std::int64_t later = WallClockMs() + 8 * kDay;
  host.server->Tick(later);
  EXPECT_EQ(host.JobState(stuck), "failed");  // its one attempt is spent
  store.Settle();
  EXPECT_EQ(store.jobs.at(1).state, JobState::Failed);
  EXPECT_NE(host.Call("GET", "/v1/jobs/" + std::to_string(done)).body.find(R"("board":"finished")"),
            std::string::npos);
  const std::vector<std::string> log = host.Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "[Server] error: the store did not save a change, which is not applied: database or disk is full"),
            log.end());

  // Once the store takes it, the next pass trims.
  store.refuse = false;
  host.server->Tick(later + 60000);
  const test::Exchange trimmed = host.Call("GET", "/v1/jobs/" + std::to_string(done));
  EXPECT_EQ(trimmed.Member("trimmed_ms"), std::to_string(later + 60000)) << trimmed.body;
}

// A client's read of a finished job is a read: the server answers it
// whatever its store can write, and the fetch still counts for the shorter
// retention, saved once the store writes again.
TEST(ServerRetention, ReadingACompletedJobNeedsNoWriteAndItsFetchStillCounts) {
  test::MemoryStore store;
  test::TestHost host({}, &store);
  test::HttpAgent agent{host.Port(), host.token, "a", 0, {}};
  ASSERT_TRUE(agent.Register());
  const std::int64_t job = RunOneJob(host, agent, R"({"board":"b"})");
  store.failure = "database or disk is full";
  const test::Exchange read = host.Call("GET", "/v1/jobs/" + std::to_string(job));
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_NE(read.body.find(R"("copper":"done")"), std::string::npos);
  const std::int64_t fetched = std::stoll(read.Member("fetched_ms"));
  EXPECT_GT(fetched, 0);
  EXPECT_EQ(host.Call("GET", "/v1/jobs/" + std::to_string(job)).Member("fetched_ms"), std::to_string(fetched));

  host.server->Tick(fetched + 1000);
  store.failure.clear();
  host.server->Tick(fetched + 2000);
  store.Settle();
  ASSERT_EQ(store.jobs.size(), 1u);
  EXPECT_EQ(store.jobs[0].fetched_ms, fetched);
  host.server->Tick(fetched + kHour);
  EXPECT_EQ(host.Call("GET", "/v1/jobs/" + std::to_string(job)).Member("trimmed_ms"), std::to_string(fetched + kHour));
}

TEST(ServerRetention, OnlyBlobsNothingKeptNamesAreRemovedAndTheQuotaIsCountedAtEveryStart) {
  ScratchFolder scratch;
  ServerSettings settings;
  settings.blobs_dir = scratch.path / "blobs";
  settings.blob_quota_bytes = 30;
  const std::string board = "board bytes";  // 11 bytes, named by a finished job
  const std::string queued = "queued input";  // 12 bytes, named by a queued job
  const std::string loose = "loose";          // 5 bytes, named by nothing
  const std::string more = "more bytes, fit";  // 15 bytes
  {
    TestCluster cluster(settings);
    for (const std::string* bytes : {&board, &queued, &loose}) {
      ASSERT_TRUE(cluster.server.PutBlob(*bytes, kT0).value);
    }
    EXPECT_EQ(cluster.server.PutBlob(more, kT0).refusal.code, "BLOB_STORE_FULL");
  }
  // A server started again on the folder counts it: the quota still stands.
  TestCluster cluster(settings);
  EXPECT_EQ(cluster.server.PutBlob(more, kT0).refusal.code, "BLOB_STORE_FULL");
  const Finished done(cluster, Sha256Hexadecimal(board), kT0);
  SubmitRequest waiting;
  waiting.payload = *json::ParseDocument(R"({"board":")" + Sha256Hexadecimal(queued) + R"("})", nullptr);
  cluster.Queue("route", kT0, waiting);
  const auto present = [&](const std::string& bytes) {
    return std::filesystem::exists(settings.blobs_dir / Sha256Hexadecimal(bytes));
  };
  // The first pass dates what it found; a day later the loose blob goes,
  // the kept result's and the queued job's stay.
  cluster.server.Tick(kT0 + 2000);
  cluster.server.Tick(kT0 + 2000 + kDay);
  EXPECT_FALSE(present(loose));
  EXPECT_TRUE(present(board));
  EXPECT_TRUE(present(queued));
  EXPECT_TRUE(cluster.log.Has("[Server] retention: 1 blob(s) that nothing kept names removed"));
  EXPECT_EQ(cluster.server.PutBlob(more, kT0 + 2000 + kDay).refusal.code, "BLOB_STORE_FULL");
  // Once the finished job's result is let go, its blob goes with it.
  cluster.server.Tick(kT0 + 8 * kDay);
  EXPECT_TRUE(cluster.inspect.Job(done.job).result.empty());
  cluster.server.Tick(kT0 + 8 * kDay + 60000);
  EXPECT_FALSE(present(board));
  EXPECT_TRUE(present(queued));
  EXPECT_EQ(cluster.server.PutBlob(more, kT0 + 8 * kDay).value, Sha256Hexadecimal(more));
  // An upload of a blob still there dates it again.
  ASSERT_TRUE(cluster.server.PutBlob(queued, kT0 + 8 * kDay).value);
}

}  // namespace
}  // namespace router::cluster
