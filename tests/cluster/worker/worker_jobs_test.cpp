// Jobs run by a worker against a real cluster server on 127.0.0.1: the
// probe's progress and result, failures of every origin, and a withdrawal.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "cluster/protocol/cluster_mac.h"
#include "core/thread_placement.h"

#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace test;

// Times short enough for a test, yet with room for a slow heartbeat: at 50 ms each, 30 fit into
// the offline limit and 40 into the lease.
ServerSettings FastServer() {
  ServerSettings settings;
  settings.heartbeat_interval_ms = 50;
  settings.lease_ms = 2000;
  settings.offline_after_ms = 1500;
  return settings;
}

TEST(WorkerJobs, ProbeReportsEachStepAndEchoesItsPayload) {
  TestHost host(FastServer());
  SinkLines sink;
  WorkerSettings settings = SettingsFor({"127.0.0.1", host.Port()}, host.token, host.scratch.path / "agent", sink);
  // With a limit of one job the worker stops by itself after it, which is why Join can be called
  // below without any order to stop.
  settings.max_jobs = 1;
  std::mutex seen_mutex;
  std::vector<std::pair<std::int64_t, std::string>> seen;
  // The spy hands on each member of the context and replaces only progress. The context is filled
  // by position, so this list has to follow the order of JobContext's members.
  ExecutorTable executors{{"probe", [&](const JobContext& context) {
                             // The probe's own calls, observed on their way to the worker.
                             JobContext spied{context.job_id,   context.attempt,    context.job_type,
                                              context.payload,  context.threads,    context.scratch,
                                              [&](std::int64_t permille, const std::string& detail) {
                                                {
                                                  // The lock covers only the push and is released
                                                  // before the call is forwarded, so the worker's own
                                                  // code never runs under the test's mutex.
                                                  std::lock_guard lock(seen_mutex);
                                                  seen.emplace_back(permille, detail);
                                                }
                                                context.progress(permille, detail);
                                              },
                                              context.log,      context.cancel,     context.server,
                                              context.fetch_blob, context.upload_blob, context.heartbeat_ms};
                             // The worker has to make the scratch folder before it calls the
                             // executor; further down the test checks that it is gone again.
                             EXPECT_TRUE(std::filesystem::is_directory(context.scratch));
                             return ProbeExecutor()(spied);
                           }}};
  RunningWorker running(settings, executors);
  const std::int64_t job =
      Submit(host, "probe", R"({"steps":3,"duration_ms":300,"echo":{"board":"a","n":[1,2]}})");
  const json::Value record = WaitForJobEnd(host, job);
  EXPECT_EQ(TextOf(record, "state"), "completed") << json::Write(record);
  const auto& members = *std::get<json::kObjectIndex>(record.data);
  // The echo comes back as it was submitted. The thread count is not in the payload, so it shows
  // what the worker's side gave the probe.
  EXPECT_EQ(json::Write(*json::Find(members, "result")), R"({"echo":{"board":"a","n":[1,2]},"steps":3,"threads":2})");
  // Joining first means that no thread still adds to `seen` when it is read without the lock, and
  // that the job's last log line is written.
  EXPECT_EQ(running.Join(), kWorkerStopped);
  // Permille is rounded down: 1000 / 3 gives 333 and 2000 / 3 gives 666, while the last step
  // reaches exactly 1000.
  const std::vector<std::pair<std::int64_t, std::string>> expected{{333, "step 1"}, {666, "step 2"}, {1000, "step 3"}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(sink.Mentions("Job " + std::to_string(job) + " completed in "));
  // The scratch folder is named by job and attempt, here the first attempt.
  EXPECT_FALSE(std::filesystem::exists(host.scratch.path / "agent" / "scratch" / (std::to_string(job) + "-1")));
  // The token travels in no line the worker wrote.
  for (const std::string& line : sink.All()) EXPECT_EQ(line.find(host.token), std::string::npos) << line;
}

// A route stopped by the server ends with what it has, which the worker
// sends back without calling it completed.
TEST(WorkerJobs, AWithdrawnJobThatKeepsWhatItHadIsNotLoggedAsCompleted) {
  TestHost host(FastServer());
  SinkLines sink;
  WorkerSettings settings = SettingsFor({"127.0.0.1", host.Port()}, host.token, host.scratch.path / "agent", sink);
  settings.max_jobs = 1;
  // This executor ends only when cancelled and then reports success with a result, the one
  // combination in which ok must not be logged as completed.
  ExecutorTable executors{{"keeps", [](const JobContext& context) {
                             while (!context.cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                             JobOutcome outcome;
                             outcome.ok = true;
                             outcome.result = R"({"kept":true})";
                             return outcome;
                           }}};
  RunningWorker running(settings, executors);
  const std::int64_t job = Submit(host, "keeps", "{}");
  // The cancel is sent only when the job runs, so that the order has to reach the executor and
  // does not meet a job still waiting.
  ASSERT_TRUE(WaitUntil([&] { return TextOf(JobRecordOf(host, job), "state") == "running"; }));
  EXPECT_EQ(host.Call("POST", "/v1/jobs/" + std::to_string(job) + "/cancel").status, 200);
  // After the join the log is final, so the missing "completed in" line cannot still turn up.
  EXPECT_EQ(running.Join(), kWorkerStopped);
  EXPECT_TRUE(sink.Mentions("Job " + std::to_string(job) + " withdrawn by the server; what it had is sent back after "));
  EXPECT_FALSE(sink.Mentions("Job " + std::to_string(job) + " completed in "));
}

// One job run by a worker's run state against a stand-in server that takes
// every delivery; the body it was sent.
std::string FailureBodyOf(const WorkAssignment& assignment, ExecutorTable executors) {
  // RunJob is called directly on the test's thread: nothing is registered or acquired, and the
  // assignment comes straight from the caller.
  const std::string token = NewClusterToken();
  ScriptedServer server(token, [](const net::HttpRequest&) { return std::make_pair(200, R"({"accepted":true})"); });
  net::test::ScratchFolder folder;
  SinkLines sink;
  cluster::Worker worker(SettingsFor(server.Endpoint(), token, folder.path, sink), std::move(executors));
  cluster::Worker::Impl impl(worker);
  // Set by hand because Run is not called here; the pending record is looked for under this folder
  // below.
  impl.state_folder = folder.path;
  EXPECT_TRUE(impl.RunJob(assignment));
  const std::vector<SeenRequest> posts = server.SeenAt("/v1/jobs/" + std::to_string(assignment.job_id) + "/failure");
  // The server accepts the first delivery, so a second post would mean that the worker repeated a
  // failure already taken.
  EXPECT_EQ(posts.size(), 1u);
  // Once the server has accepted the failure, no record of it may stay behind to be sent again.
  // The name is job 7, attempt 1, which the caller's assignment uses.
  EXPECT_FALSE(std::filesystem::exists(folder.path / "pending" / "7-1.json"));
  // With no post there is no front element to read; the empty body then fails to parse in the
  // caller, which reports it.
  return posts.empty() ? std::string() : posts.front().body;
}

TEST(WorkerJobs, FailuresCarryTheirKindAndSentence) {
  struct Case {
    const char* job_type;
    const char* payload;
    const char* kind;
    const char* error;
  };
  // An unknown kind name is sent as worker but kept in the sentence, and a negative step count
  // does not keep the probe from failing as asked. A job type without an executor and an exception
  // that escapes one become worker failures too, the latter with the exception's own text.
  const Case cases[] = {
      {"probe", R"({"steps":1,"duration_ms":0,"fail":"routing"})", "routing", "the probe was asked to fail (routing)"},
      {"probe", R"({"steps":1,"duration_ms":0,"fail":"nonsense"})", "worker", "the probe was asked to fail (nonsense)"},
      {"probe", R"({"steps":-5,"duration_ms":0,"fail":"input"})", "input", "the probe was asked to fail (input)"},
      {"route", R"({})", "worker", "this worker has no executor for route"},
      {"throws", R"({})", "worker", "an exception escaped the executor: the board is upside down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ExecutorTable executors = ProbeTable();
    // Added to the probe's table so that an escaping exception is tested along the same path as an
    // ordinary failure.
    executors["throws"] = [](const JobContext&) -> JobOutcome { throw std::runtime_error("the board is upside down"); };
    WorkAssignment assignment;
    assignment.type = "job";
    assignment.job_id = 7;
    assignment.attempt = 1;
    assignment.job_type = c.job_type;
    // Dereferenced without a check because the payloads are the valid literals of the table above.
    assignment.payload = *json::ParseDocument(c.payload, nullptr);
    assignment.lease_token = "lease-7";
    std::string error;
    const std::optional<JobFailure> failure = JobFailureFromJson(FailureBodyOf(assignment, executors), error);
    ASSERT_TRUE(failure) << error;
    EXPECT_EQ(FailureKindName(failure->kind), c.kind);
    EXPECT_EQ(failure->error, c.error);
    EXPECT_EQ(failure->lease_token, "lease-7");
  }
}

// A worker that runs one long probe job of a real server on 127.0.0.1.
struct OneLongProbe {
  // Reads host and sink, so it may be called only once both are constructed.
  WorkerSettings Settings() {
    WorkerSettings settings = SettingsFor({"127.0.0.1", host.Port()}, host.token, host.scratch.path / "agent", sink);
    settings.max_jobs = 1;
    return settings;
  }
  // The order of these members matters: running is built from host and sink, and the job is
  // submitted to the host last. Destruction goes the other way, so the worker ends before the
  // server and the sink it uses.
  TestHost host{FastServer()};
  SinkLines sink;
  RunningWorker running{Settings(), ProbeTable()};
  // 100 steps over 20 s come to 200 ms each on average, which leaves ample time to cancel or
  // finish the job midway.
  std::int64_t job = Submit(host, "probe", R"({"steps":100,"duration_ms":20000})");
};

TEST(WorkerJobs, AWithdrawnJobEndsCancelledSoonAfterTheOrder) {
  OneLongProbe probe;
  TestHost& host = probe.host;
  SinkLines& sink = probe.sink;
  RunningWorker& running = probe.running;
  const std::int64_t job = probe.job;
  ASSERT_TRUE(WaitUntil([&] { return TextOf(JobRecordOf(host, job), "state") == "running"; }));
  // A steady clock, so that a change of the system's time cannot distort the figure.
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Call("POST", "/v1/jobs/" + std::to_string(job) + "/cancel").status, 200);
  // The end is taken from the worker's own log line, so the measured time includes the delay of
  // polling for it.
  ASSERT_TRUE(WaitUntil([&] { return sink.Mentions("failed (cancelled): "); }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled_at);
  EXPECT_EQ(running.Join(), kWorkerStopped);
  EXPECT_TRUE(sink.Mentions("the server withdrew Job " + std::to_string(job) + "; stopping it"));
  // Not timed as a test: the figure is shown for the reader of the log.
  RecordProperty("cancel_to_failure_ms", static_cast<int>(took.count()));
}

TEST(WorkerJobs, AProbeAskedToFinishIsCompletedWithTheStepsItDid) {
  OneLongProbe probe;
  TestHost& host = probe.host;
  RunningWorker& running = probe.running;
  const std::int64_t job = probe.job;
  // Waiting for a step in the job's detail, and not just for the running state, makes sure there
  // is work to keep when the order to finish arrives; the lower bound of 1 below rests on this.
  ASSERT_TRUE(WaitUntil([&] {
    const json::Value record = JobRecordOf(host, job);
    return TextOf(record, "state") == "running" && TextOf(record, "detail").starts_with("step ");
  }));
  EXPECT_EQ(host.Call("POST", "/v1/jobs/" + std::to_string(job) + "/finish").status, 200);
  const json::Value record = WaitForJobEnd(host, job);
  EXPECT_EQ(running.Join(), kWorkerStopped);
  // Stops the test here if the job ended otherwise, since the lines below read its result.
  ASSERT_EQ(TextOf(record, "state"), "completed") << json::Write(record);
  const auto& members = *std::get<json::kObjectIndex>(record.data);
  const json::Value* result = json::Find(members, "result");
  ASSERT_NE(result, nullptr);
  // A missing count becomes -1 and so fails the lower bound instead of passing unnoticed.
  const std::int64_t steps = json::IntegerField(*ObjectMembersOf(*result), "steps").value_or(-1);
  EXPECT_GE(steps, 1);
  // Fewer than 100 steps prove that the probe was cut short, and a single attempt that its partial
  // result was accepted without another run.
  EXPECT_LT(steps, 100);
  EXPECT_EQ(json::IntegerField(members, "attempts"), 1);
  EXPECT_TRUE(probe.sink.Mentions("the server asked Job " + std::to_string(job) + " to finish with what it has"));
}

// The job's first attempt hangs in an executor that never looks at its
// cancel flag; a backup completes the job, and the hung worker, told to
// stop, gives the executor up after its grace and takes the next job.
TEST(WorkerJobs, AnExecutorThatIgnoresItsCancelIsAbandonedAndItsWorkerTakesOtherWork) {
  ServerSettings server_settings = FastServer();
  // A short stall limit, so that the backup is given the hanging job without a long wait.
  server_settings.stall_ms = 300;
  TestHost host(server_settings);
  // The executor holds both flags by reference and outlives its abandonment, so they must exist
  // until it has really returned.
  std::atomic<bool> release{false};
  std::atomic<bool> hung_ended{false};
  const JobExecutor probe = ProbeExecutor();
  ExecutorTable hanging{{"probe", [&](const JobContext& context) {
                           // Both jobs have the type probe; only a payload with a "hang" member
                           // blocks. The second job has none, so the same worker can complete it
                           // with the real probe.
                           const json::Members* members = ObjectMembersOf(context.payload);
                           if (members == nullptr || json::Find(*members, "hang") == nullptr) return probe(context);
                           while (!release.load()) std::this_thread::sleep_for(5ms);
                           hung_ended.store(true);
                           return JobOutcome{};
                         }}};
  SinkLines hung_sink;
  WorkerSettings hung_settings =
      SettingsFor({"127.0.0.1", host.Port()}, host.token, host.scratch.path / "hung", hung_sink);
  // The abandoned job counts as the first of the two, so the worker stops by itself after the
  // second.
  hung_settings.max_jobs = 2;
  // These 200 ms are the 0.20 s in the log line awaited below.
  hung_settings.stop_grace_ms = 200;
  RunningWorker hung(hung_settings, hanging);
  const std::int64_t first = Submit(host, "probe", R"({"hang":true,"steps":1,"duration_ms":10})");
  // The hanging worker must hold the job before the backup exists, or the backup could take it
  // first and nothing would be abandoned.
  ASSERT_TRUE(WaitUntil([&] { return hung_sink.Mentions("Starting Job " + std::to_string(first)); }));

  SinkLines backup_sink;
  WorkerSettings backup_settings =
      SettingsFor({"127.0.0.1", host.Port()}, host.token, host.scratch.path / "backup", backup_sink);
  backup_settings.max_jobs = 1;
  RunningWorker backup(backup_settings, ProbeTable());
  EXPECT_EQ(TextOf(WaitForJobEnd(host, first), "state"), "completed");
  // The backup is gone from here on, which leaves only the worker that hung to take the second
  // job.
  EXPECT_EQ(backup.Join(), kWorkerStopped);
  EXPECT_TRUE(WaitUntil([&] {
    return hung_sink.Mentions("Job " + std::to_string(first) +
                              " did not stop within 0.20 s of being told to and was abandoned; its executor runs "
                              "on unwatched, and this worker goes back to work");
  }));

  const std::int64_t second = Submit(host, "probe", R"({"steps":1,"duration_ms":10})");
  EXPECT_EQ(TextOf(WaitForJobEnd(host, second), "state"), "completed");
  EXPECT_TRUE(hung_sink.Mentions("Job " + std::to_string(second) + " completed in "));
  // Released only now, so the second job was completed while the first executor was still blocked.
  release.store(true);
  EXPECT_EQ(hung.Join(), kWorkerStopped);
  // The test may not return earlier: the abandoned executor still reads flags that live on this
  // stack.
  EXPECT_TRUE(WaitUntil([&] { return hung_ended.load(); }));
}

// An agent pinned to its cores runs its jobs there: the executor, on a
// thread of its own, is placed as the worker's thread is, so that a route
// spreads no wider than its agent's share and runs where it is pinned.
TEST(WorkerJobs, AnExecutorRunsWithThePlacementOfItsWorkersThread) {
  TestHost host(FastServer());
  SinkLines sink;
  WorkerSettings settings = SettingsFor({"127.0.0.1", host.Port()}, host.token, host.scratch.path / "agent", sink);
  settings.max_jobs = 1;
  std::mutex started_mutex;
  std::set<std::thread::id> started;  // the threads the placement's start action ran on
  auto placement = std::make_shared<ThreadPlacement>();
  // The executor asks for 64 helpers and has to be held to these 3.
  placement->helper_threads = 3;
  placement->on_thread_start = [&] {
    // The action can run on several threads, the worker's and the executor's, so the set needs its
    // lock.
    std::lock_guard lock(started_mutex);
    started.insert(std::this_thread::get_id());
  };
  std::atomic<std::uint64_t> helpers{0};
  std::atomic<bool> placed_here{false};
  std::atomic<bool> started_here{false};
  const JobExecutor probe = ProbeExecutor();
  // The executor only records what it finds; the checks follow on the test's thread after the
  // join.
  ExecutorTable executors{{"probe", [&](const JobContext& context) {
                             helpers.store(CapHelperThreads(64));
                             // Compares pointers: it has to be the very placement of the worker's
                             // thread, not one with equal values.
                             placed_here.store(CurrentThreadPlacement() == placement);
                             {
                               std::lock_guard lock(started_mutex);
                               // True only if the start action ran on the executor's own thread;
                               // having run on the worker's alone is not enough.
                               started_here.store(started.count(std::this_thread::get_id()) != 0);
                             }
                             return probe(context);
                           }}};
  cluster::Worker worker(settings, executors);
  std::atomic<int> code{-100};
  // The worker is run by hand here because the placement belongs to a thread and has to be set on
  // the one that calls Run, before the call.
  std::thread agent([&] {
    const ScopedThreadPlacement scope(placement);
    code.store(worker.Run());
  });
  const std::int64_t job = Submit(host, "probe", R"({"steps":1,"duration_ms":10})");
  EXPECT_EQ(TextOf(WaitForJobEnd(host, job), "state"), "completed");
  agent.join();
  EXPECT_EQ(code.load(), kWorkerStopped);
  EXPECT_EQ(helpers.load(), 3u);
  EXPECT_TRUE(placed_here.load());
  EXPECT_TRUE(started_here.load());
}

}  // namespace
}  // namespace router::cluster
