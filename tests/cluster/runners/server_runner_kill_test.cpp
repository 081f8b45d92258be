// A transaction job running on an agent is waited for, and when the
// agent's process is killed with SIGKILL the run still ends: the server's
// lease puts the job back in the queue, and the runner takes it back and
// answers it here.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "../worker/worker_test_support.h"
#include "cluster/runners/server_runner.h"
#include "net/child_process.h"
#include "net/machine_facts.h"
#include "runner_test_support.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

// Run only by the kill test, in a process of its own: an agent whose
// transaction jobs mark their start and run until the process is killed.
TEST(TransactionAgentRole, DISABLED_HoldsItsTransactions) {
  const char* state = std::getenv("QUORVEL_TEST_AGENT_STATE");
  const char* port = std::getenv("QUORVEL_TEST_AGENT_SERVER_PORT");
  const char* token = std::getenv("QUORVEL_CLUSTER_TOKEN");
  if (state == nullptr || port == nullptr || token == nullptr) GTEST_SKIP() << "started only by the kill test";
  const std::filesystem::path folder = state;
  WorkerSettings settings;
  settings.server = {"127.0.0.1", static_cast<std::uint16_t>(std::atoi(port))};
  settings.state_dir = folder;
  settings.cluster_token = token;
  settings.threads = 1;
  settings.log_sink = [](const std::string&) {};
  ExecutorTable executors{{"transaction", [&](const JobContext& context) {
                             net::test::WriteText(folder / ("holding-" + std::to_string(context.job_id)), "");
                             while (!context.cancel.load()) std::this_thread::sleep_for(10ms);
                             return JobOutcome{};
                           }}};
  cluster::Worker worker(settings, executors);
  static_cast<void>(worker.Run());
}

// A server in this process with a short lease, whose answers to the first
// job's record wait until the agent holds that job (its file `holding`
// appears): the runner's first look at it then finds it running, whatever
// the timing.
struct LeasingHost {
  explicit LeasingHost(std::filesystem::path holding_in) : holding(std::move(holding_in)) {
    ServerSettings settings;
    settings.heartbeat_interval_ms = 50;
    settings.lease_ms = 1500;
    settings.offline_after_ms = 1000;
    settings.cluster_token = NewClusterToken();
    server = std::make_unique<ClusterServer>(settings, nullptr, [](const std::string&) {});
    token = server->ClusterToken();
    http = std::make_unique<net::HttpServer>([this](const net::HttpRequest& request) {
      server->Tick(WallClockMs());
      if (request.method == "GET" && request.path == "/v1/jobs/1" && !seen_running.load()) {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(holding) && std::chrono::steady_clock::now() < give_up) {
          server->Tick(WallClockMs());
          std::this_thread::sleep_for(5ms);
        }
        seen_running.store(true);
      }
      return server->Handle(request, WallClockMs());
    });
    std::string error;
    EXPECT_TRUE(http->Start({"127.0.0.1", 0}, &error)) << error;
    server->SetListenPort(http->Port());
  }
  ~LeasingHost() { http->Stop(); }
  std::string State(std::int64_t job) {
    return test::SignedCall(http->Port(), token, "GET", "/v1/jobs/" + std::to_string(job)).Member("state");
  }

  std::filesystem::path holding;
  std::unique_ptr<ClusterServer> server;
  std::string token;
  std::unique_ptr<net::HttpServer> http;
  std::atomic<bool> seen_running{false};
};

TEST(ServerRunner, ARunningJobIsWaitedForAndAKilledAgentsJobIsTakenBackAndAnsweredHere) {
  net::test::ScratchFolder scratch;
  const std::filesystem::path state = scratch.path / "agent";
  LeasingHost host(state / "holding-1");
  net::ChildProcess agent;
  std::string error;
  ASSERT_TRUE(agent.Start(
      net::ExecutablePath(),
      {"--gtest_filter=TransactionAgentRole.DISABLED_HoldsItsTransactions", "--gtest_also_run_disabled_tests"},
      scratch.path / "agent.log", &error,
      {{"QUORVEL_TEST_AGENT_STATE", state.string()},
       {"QUORVEL_TEST_AGENT_SERVER_PORT", std::to_string(host.http->Port())},
       {"QUORVEL_CLUSTER_TOKEN", host.token}}))
      << error;

  const test::Batch batch = test::FirstBatch(pipeline::testing::DetourBands(3));
  pipeline::CombinedRoutingOptions options = test::RipUpOptions();
  ServerRunnerSettings settings;
  settings.client = std::make_shared<ClusterClient>(net::Endpoint{"127.0.0.1", host.http->Port()}, host.token);
  settings.client->board_json = R"({"name":"bands.kicad_pcb","sha256":")" + std::string(64, 'a') + "\"}";
  settings.client->companions_json = "[]";
  settings.poll = 10ms;
  const pipeline::TransactionRunner runner = MakeServerTransactionRunner(settings, &options);

  // The agent is killed once it holds the first job; the runner meanwhile
  // waits for that job and answers the others.
  std::thread killer([&] {
    if (test::WaitUntil([&] { return std::filesystem::exists(state / "holding-1"); })) {
      ::kill(static_cast<pid_t>(agent.pid), SIGKILL);
    }
  });
  const auto answers =
      runner(batch.board, batch.inputs, batch.config, {nullptr, std::chrono::steady_clock::now() + 1h, {}});
  killer.join();
  agent.Stop(10000);

  EXPECT_TRUE(host.seen_running.load());
  EXPECT_TRUE(std::filesystem::exists(state / "holding-1")) << net::test::ReadText(scratch.path / "agent.log");
  ASSERT_EQ(answers.size(), batch.inputs.size());
  for (const auto& answer : answers) EXPECT_TRUE(answer.has_value());
  EXPECT_EQ(host.State(1), "cancelled");
}

}  // namespace
}  // namespace router::cluster
