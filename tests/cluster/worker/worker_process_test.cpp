// Workers and servers killed with SIGKILL while a job is in hand: no job is
// lost and none completes twice, whichever side dies.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "../server/server_process_role.h"
#include "../server/server_process_support.h"
#include "cluster/protocol/cluster_mac.h"
#include "net/child_process.h"
#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace test;

// Run only by the kill tests, in a process of its own: a worker on the
// state folder and server it is given. With QUORVEL_TEST_WORKER_HOLD set, a
// probe whose payload has "hold" marks its start and runs until withdrawn.
TEST(WorkerProcessRole, DISABLED_WorksUntilKilled) {
  const char* state = std::getenv("QUORVEL_TEST_WORKER_STATE");
  const char* port = std::getenv("QUORVEL_TEST_WORKER_SERVER_PORT");
  const char* token = std::getenv("QUORVEL_CLUSTER_TOKEN");
  if (state == nullptr || port == nullptr || token == nullptr) GTEST_SKIP() << "started only by the kill tests";
  const bool hold = std::getenv("QUORVEL_TEST_WORKER_HOLD") != nullptr;
  const std::filesystem::path folder = state;
  WorkerSettings settings;
  settings.server = {"127.0.0.1", static_cast<std::uint16_t>(std::atoi(port))};
  settings.state_dir = folder;
  settings.cluster_token = token;
  settings.threads = 1;
  std::mutex print;
  settings.log_sink = [&](const std::string& line) {
    std::lock_guard lock(print);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  const JobExecutor probe = ProbeExecutor();
  ExecutorTable executors{{"probe", [&](const JobContext& context) {
                             const auto& members = std::get<json::kObjectIndex>(context.payload.data);
                             if (hold && members && json::Find(*members, "hold") != nullptr) {
                               net::test::WriteText(folder / ("holding-" + std::to_string(context.job_id)), "");
                               while (!context.cancel.load()) std::this_thread::sleep_for(10ms);
                               return JobOutcome{};
                             }
                             return probe(context);
                           }}};
  cluster::Worker worker(settings, executors);
  static_cast<void>(worker.Run());
}

// A worker process of the role above.
class WorkerProcess {
 public:
  WorkerProcess(std::filesystem::path state, std::uint16_t server_port, std::string token)
      : state_(std::move(state)), server_port_(server_port), token_(std::move(token)) {}

  void Start(bool hold) {
    net::EnvironmentAdditions environment{{"QUORVEL_TEST_WORKER_STATE", state_.string()},
                                          {"QUORVEL_TEST_WORKER_SERVER_PORT", std::to_string(server_port_)},
                                          {"QUORVEL_CLUSTER_TOKEN", token_}};
    if (hold) environment.emplace_back("QUORVEL_TEST_WORKER_HOLD", "1");
    std::string error;
    ASSERT_TRUE(process_.Start(net::ExecutablePath(),
                               {"--gtest_filter=WorkerProcessRole.DISABLED_WorksUntilKilled",
                                "--gtest_also_run_disabled_tests"},
                               state_.parent_path() / "worker.log", &error, environment))
        << error;
  }
  void Kill() {
    ASSERT_EQ(::kill(static_cast<pid_t>(process_.pid), SIGKILL), 0);
    process_.Stop(10000);
  }
  [[nodiscard]] std::string Log() const { return net::test::ReadText(state_.parent_path() / "worker.log"); }

 private:
  std::filesystem::path state_;
  std::uint16_t server_port_;
  std::string token_;
  net::ChildProcess process_;
};

// A server in this process whose answers to results can be held back, as a
// link that goes quiet after the worker sent its result. Its clock starts
// at the wall clock's now and moves only when the test moves it, so that a
// lease runs out when the test says and never because the machine is slow.
struct HoldingHost {
  // Leases and offline marks of `lease_ms` on that clock.
  explicit HoldingHost(std::int64_t lease = 2000) : lease_ms(lease) {
    ServerSettings settings;
    settings.heartbeat_interval_ms = 50;
    settings.lease_ms = lease_ms;
    settings.offline_after_ms = lease_ms * 3 / 4;
    settings.cluster_token = NewClusterToken();
    server = std::make_unique<ClusterServer>(settings, nullptr, [this](const std::string& line) {
      std::lock_guard lock(mutex);
      log.push_back(line);
    });
    token = server->ClusterToken();
    http = std::make_unique<net::HttpServer>([this](const net::HttpRequest& request) {
      if (hold_results.load() && request.path.ends_with("/result")) {
        results_held.fetch_add(1);
        while (hold_results.load()) std::this_thread::sleep_for(5ms);
        return net::HttpResponse{503, "application/json", R"({"error":"GONE"})", {}};
      }
      return server->Handle(request, clock.load());
    });
    std::string error;
    EXPECT_TRUE(http->Start({"127.0.0.1", 0}, &error)) << error;
    server->SetListenPort(http->Port());
  }
  ~HoldingHost() {
    hold_results.store(false);
    http->Stop();
  }
  std::size_t Count(const std::string& text) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  Exchange Call(std::string_view method, std::string_view path, std::string_view body = {}) {
    return SignedCall(http->Port(), token, method, path, body);
  }
  std::int64_t Submit(const std::string& payload, std::int64_t max_attempts = 0) {
    SubmitRequest request;
    request.job_type = "probe";
    request.payload = *json::ParseDocument(payload, nullptr);
    request.max_attempts = max_attempts;
    const Exchange answer = Call("POST", "/v1/jobs", ToJson(request));
    return std::stoll(answer.Member("job_id").empty() ? "0" : answer.Member("job_id"));
  }
  std::string State(std::int64_t job) {
    server->Tick(clock.load());
    return Call("GET", "/v1/jobs/" + std::to_string(job)).Member("state");
  }
  // Moves the clock past the lease of every attempt whose worker is silent.
  void PastTheLease() {
    clock.fetch_add(lease_ms);
    server->Tick(clock.load());
  }

  std::int64_t lease_ms;
  // Before the server, which the HTTP server's threads reach it with.
  std::atomic<std::int64_t> clock{WallClockMs()};
  std::unique_ptr<ClusterServer> server;
  std::string token;
  std::unique_ptr<net::HttpServer> http;
  std::atomic<bool> hold_results{false};
  std::atomic<int> results_held{0};
  std::mutex mutex;
  std::vector<std::string> log;
};

TEST(WorkerProcess, AKilledWorkersLeaseExpiresAndAnotherWorkerCompletesTheJob) {
  HoldingHost host;
  net::test::ScratchFolder scratch;
  WorkerProcess child(scratch.path / "first", host.http->Port(), host.token);
  ASSERT_NO_FATAL_FAILURE(child.Start(true));
  const std::int64_t job = host.Submit(R"({"hold":true,"steps":2,"duration_ms":100})");
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(scratch.path / "first" / ("holding-" + std::to_string(job))); }))
      << child.Log();
  ASSERT_NO_FATAL_FAILURE(child.Kill());
  host.PastTheLease();
  SinkLines sink;
  WorkerSettings settings = SettingsFor({"127.0.0.1", host.http->Port()}, host.token, scratch.path / "second", sink);
  settings.max_jobs = 1;
  RunningWorker second(settings, ProbeTable());
  EXPECT_TRUE(WaitUntil([&] { return host.State(job) == "completed"; }));
  EXPECT_EQ(second.Join(), kWorkerStopped);
  EXPECT_EQ(host.Count("[Server] Job " + std::to_string(job) + " completed by Agent"), 1u);
}

TEST(WorkerProcess, ARestartedWorkerSupersedesItsOldAttemptAndRunsTheJobAgain) {
  // However long a loaded machine takes to start the worker again, its
  // registration, not a lease or an offline mark, ends the old attempt.
  HoldingHost host(10 * 60 * 1000);
  net::test::ScratchFolder scratch;
  const std::filesystem::path state = scratch.path / "agent";
  WorkerProcess child(state, host.http->Port(), host.token);
  ASSERT_NO_FATAL_FAILURE(child.Start(true));
  const std::int64_t job = host.Submit(R"({"hold":true,"steps":2,"duration_ms":100})");
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(state / ("holding-" + std::to_string(job))); }))
      << child.Log();
  ASSERT_NO_FATAL_FAILURE(child.Kill());
  ASSERT_NO_FATAL_FAILURE(child.Start(false));
  EXPECT_TRUE(WaitUntil([&] { return host.State(job) == "completed"; })) << child.Log();
  EXPECT_EQ(host.Count("[Server] Job " + std::to_string(job) + " requeued: Agent "), 1u);
  EXPECT_EQ(host.Count("[Server] Job " + std::to_string(job) + " completed by Agent"), 1u);
  ASSERT_NO_FATAL_FAILURE(child.Kill());
}

TEST(WorkerProcess, AResultKeptByAKilledWorkerIsDeliveredAfterItsRestartAndCountsOnce) {
  // With attempts to spare, and on the job's last attempt, which the
  // restarted worker's registration would end, and the job with it; and
  // on the last attempt once its lease ran out while the worker was down,
  // which failed the job.
  struct Case {
    std::string what;
    std::int64_t max_attempts;
    bool past_the_lease;
  };
  for (const Case& c : {Case{"attempts to spare", 0, false}, Case{"the last attempt", 1, false},
                        Case{"the last attempt, back after its lease", 1, true}}) {
    SCOPED_TRACE(c.what);
    const std::int64_t max_attempts = c.max_attempts;
    HoldingHost host;
    net::test::ScratchFolder scratch;
    const std::filesystem::path state = scratch.path / "agent";
    WorkerProcess child(state, host.http->Port(), host.token);
    host.hold_results.store(true);
    ASSERT_NO_FATAL_FAILURE(child.Start(false));
    const std::int64_t job = host.Submit(R"({"steps":1,"duration_ms":10,"echo":"kept"})", max_attempts);
    const std::filesystem::path pending = state / "pending" / (std::to_string(job) + "-1.json");
    ASSERT_TRUE(WaitUntil([&] { return host.results_held.load() > 0; })) << child.Log();
    EXPECT_TRUE(std::filesystem::exists(pending));
    ASSERT_NO_FATAL_FAILURE(child.Kill());
    host.hold_results.store(false);
    if (c.past_the_lease) {
      host.PastTheLease();
      ASSERT_EQ(host.State(job), "failed");
    }
    ASSERT_NO_FATAL_FAILURE(child.Start(false));
    EXPECT_TRUE(WaitUntil([&] { return host.State(job) == "completed"; })) << child.Log();
    EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(pending); })) << child.Log();
    EXPECT_NE(child.Log().find("sending Job " + std::to_string(job) + "'s result kept from the last run"),
              std::string::npos);
    EXPECT_EQ(host.Count("[Server] Job " + std::to_string(job) + " completed by Agent"), 1u);
    EXPECT_EQ(host.Count("[Server] Job " + std::to_string(job) + " failed"), c.past_the_lease ? 1u : 0u);
    ASSERT_NO_FATAL_FAILURE(child.Kill());
  }
}

TEST(WorkerProcess, ARecordAKilledWorkerLeftHalfWrittenIsRemovedAtItsNextStart) {
  HoldingHost host;
  net::test::ScratchFolder scratch;
  const std::filesystem::path state = scratch.path / "agent";
  // As a worker killed while writing its record leaves it: the temporary
  // beside the record it never published.
  const std::filesystem::path partial = state / "pending" / "7-1.json.4242.1234567.partial";
  std::filesystem::create_directories(partial.parent_path());
  net::test::WriteText(partial, R"({"kind":"result","job_id":7,"bo)");
  ASSERT_TRUE(std::filesystem::exists(partial));
  WorkerProcess child(state, host.http->Port(), host.token);
  ASSERT_NO_FATAL_FAILURE(child.Start(false));
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(partial); })) << child.Log();
  EXPECT_TRUE(WaitUntil([&] { return child.Log().find("removed 1 unfinished record(s)") != std::string::npos; }));
  EXPECT_TRUE(std::filesystem::is_empty(state / "pending"));
  ASSERT_NO_FATAL_FAILURE(child.Kill());
}

TEST(WorkerProcess, AKilledServerLosesNoJobOfAWorkingWorker) {
  net::test::ScratchFolder scratch;
  ServerProcess server(scratch.path / "server");
  std::filesystem::create_directories(scratch.path / "server");
  ASSERT_NO_FATAL_FAILURE(server.Start(0, 50));
  SinkLines sink;
  WorkerSettings settings = SettingsFor({"127.0.0.1", server.port}, server.token, scratch.path / "agent", sink);
  std::atomic<bool> stop{false};
  settings.stop = &stop;
  RunningWorker running(settings, ProbeTable());
  const auto submit = [&](const std::string& payload) {
    SubmitRequest request;
    request.job_type = "probe";
    request.payload = *json::ParseDocument(payload, nullptr);
    const Exchange answer = SignedCall(server.port, server.token, "POST", "/v1/jobs", ToJson(request));
    EXPECT_EQ(answer.status, 201) << answer.body;
    return std::stoll(answer.Member("job_id").empty() ? "0" : answer.Member("job_id"));
  };
  const std::int64_t long_job = submit(R"({"steps":10,"duration_ms":2000})");
  std::vector<std::int64_t> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(submit(R"({"steps":1,"duration_ms":10})"));
  ASSERT_TRUE(WaitUntil([&] { return sink.Mentions("Starting Job " + std::to_string(long_job)); }));
  const std::uint16_t port = server.port;
  ASSERT_NO_FATAL_FAILURE(server.Kill());
  // The result is finished while the server is gone and waits on disk.
  ASSERT_TRUE(WaitUntil([&] { return sink.Mentions("Job " + std::to_string(long_job) + " completed in "); }));
  const std::filesystem::path pending = scratch.path / "agent" / "pending" / (std::to_string(long_job) + "-1.json");
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(pending); }));
  ASSERT_NO_FATAL_FAILURE(server.Start(port, 50));
  const auto state_of = [&](std::int64_t job) {
    return SignedCall(server.port, server.token, "GET", "/v1/jobs/" + std::to_string(job)).Member("state");
  };
  EXPECT_TRUE(WaitUntil([&] { return state_of(long_job) == "completed"; }));
  for (const std::int64_t job : queued) EXPECT_TRUE(WaitUntil([&] { return state_of(job) == "completed"; })) << job;
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(pending); }));
  EXPECT_EQ(sink.Count("Job " + std::to_string(long_job) + " completed in "), 1u);
  stop.store(true);
  EXPECT_EQ(running.Join(), kWorkerStopFlag);
  ASSERT_NO_FATAL_FAILURE(server.Kill());
}

}  // namespace
}  // namespace router::cluster
