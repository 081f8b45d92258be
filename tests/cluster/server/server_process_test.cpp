// A server process on 127.0.0.1, killed with SIGKILL after it acknowledged
// jobs and started again on the same state folder: it holds every job it
// acknowledged, with its payload, continues its ids, and completes each job
// once when its agents come back.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "cluster/pairing/pairing_file.h"
#include "cluster/server/cluster_store.h"
#include "net/machine_facts.h"
#include "server_test_host.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::HttpAgent;
using test::SignedCall;

// Run only by the kill test, in a process of its own: a server with a real
// store in the state folder, serving on 127.0.0.1 until it is killed. It
// reports its port through a file that appears whole.
TEST(ServerProcessRole, DISABLED_ServesUntilKilled) {
  const char* state = std::getenv("QUORVEL_TEST_SERVER_STATE");
  const char* report = std::getenv("QUORVEL_TEST_SERVER_REPORT");
  if (state == nullptr || report == nullptr) GTEST_SKIP() << "started only by the kill test";
  const std::filesystem::path folder = state;
  std::string error;
  std::unique_ptr<ClusterStore> store = OpenClusterStore(folder / "cluster.sqlite", error);
  ASSERT_TRUE(store) << error;
  ServerSettings settings;
  settings.pairing_file = folder / "pairing.json";
  settings.blobs_dir = folder / "blobs";
  ClusterServer server(settings, store.get(), {});
  net::HttpServer http([&](const net::HttpRequest& request) { return server.Handle(request, WallClockMs()); });
  ASSERT_TRUE(http.Start({"127.0.0.1", 0}, &error)) << error;
  server.SetListenPort(http.Port());
  const std::filesystem::path partial = std::string(report) + ".partial";
  net::test::WriteText(partial, std::to_string(http.Port()));
  std::filesystem::rename(partial, report);
  for (;;) {
    server.Tick(WallClockMs());
    std::this_thread::sleep_for(250ms);
  }
}

// A server process of the role above.
class ServerProcess {
 public:
  explicit ServerProcess(std::filesystem::path state) : state_(std::move(state)) {}

  void Start() {
    const std::filesystem::path report = state_ / ("port-" + std::to_string(++starts_));
    std::string error;
    ASSERT_TRUE(process_.Start(net::ExecutablePath(),
                               {"--gtest_filter=ServerProcessRole.DISABLED_ServesUntilKilled",
                                "--gtest_also_run_disabled_tests"},
                               state_ / "server.log", &error,
                               {{"QUORVEL_TEST_SERVER_STATE", state_.string()},
                                {"QUORVEL_TEST_SERVER_REPORT", report.string()}}))
        << error;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(process_.Running()) << net::test::ReadText(state_ / "server.log");
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(report)) << net::test::ReadText(state_ / "server.log");
    port = static_cast<std::uint16_t>(std::stoi(net::test::ReadText(report)));
    std::string pairing_error;
    const std::optional<PairingFile> pairing = LoadPairingFile(state_ / "pairing.json", pairing_error);
    ASSERT_TRUE(pairing) << pairing_error;
    token = pairing->token;
  }

  // SIGKILL: no destructor, no flush, nothing of a clean end.
  void Kill() {
    ASSERT_EQ(::kill(static_cast<pid_t>(process_.pid), SIGKILL), 0);
    process_.Stop(10000);
    ++killed;
  }

  std::uint16_t port = 0;
  std::string token;
  int killed = 0;

 private:
  std::filesystem::path state_;
  net::ChildProcess process_;
  int starts_ = 0;
};

std::string Payload(int index) { return R"({"board":"board-)" + std::to_string(index) + R"(.kicad_pcb"})"; }

std::int64_t SubmitJob(const ServerProcess& server, int index) {
  const Exchange answer =
      SignedCall(server.port, server.token, "POST", "/v1/jobs", R"({"job_type":"route","payload":)" + Payload(index) + "}");
  EXPECT_EQ(answer.status, 201) << answer.body;
  EXPECT_TRUE(answer.signed_answer);
  return std::stoll(answer.Member("job_id").empty() ? "0" : answer.Member("job_id"));
}

TEST(ServerProcess, AKilledServerKeepsEveryAcknowledgedJobAndCompletesEachOnce) {
  net::test::ScratchFolder scratch;
  ServerProcess server(scratch.path);
  ASSERT_NO_FATAL_FAILURE(server.Start());

  std::map<std::int64_t, int> acknowledged;  // job id -> payload index
  int next_payload = 0;
  const auto submit = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int index = next_payload++;
      const std::int64_t id = SubmitJob(server, index);
      ASSERT_GT(id, 0);
      ASSERT_TRUE(acknowledged.emplace(id, index).second) << "job id " << id << " given twice";
    }
  };

  submit(12);
  // Some jobs are running on an agent when the server dies.
  HttpAgent agent;
  agent.port = server.port;
  agent.token = server.token;
  agent.name = "survivor";
  ASSERT_TRUE(agent.Register());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(agent.Acquire());
  ASSERT_NO_FATAL_FAILURE(server.Kill());
  ASSERT_NO_FATAL_FAILURE(server.Start());
  submit(8);
  ASSERT_NO_FATAL_FAILURE(server.Kill());
  ASSERT_NO_FATAL_FAILURE(server.Start());
  submit(1);
  // Ids continue above every acknowledged one, never reused.
  EXPECT_EQ(acknowledged.rbegin()->first, static_cast<std::int64_t>(acknowledged.size()));

  for (const auto& [id, index] : acknowledged) {
    const Exchange job = SignedCall(server.port, server.token, "GET", "/v1/jobs/" + std::to_string(id));
    ASSERT_EQ(job.status, 200) << "job " << id;
    EXPECT_NE(job.body.find(R"("payload":)" + Payload(index)), std::string::npos) << job.body;
  }

  // The agent comes back as a new process and works everything off.
  agent.port = server.port;
  ASSERT_TRUE(agent.Register());
  std::set<std::int64_t> completed;
  for (int guard = 0; guard < 200 && completed.size() < acknowledged.size(); ++guard) {
    const std::optional<WorkAssignment> work = agent.Acquire();
    if (!work) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    const std::optional<Acknowledgement> ack = agent.Deliver(*work, R"({"copper":"done"})");
    ASSERT_TRUE(ack);
    EXPECT_TRUE(ack->accepted);
    EXPECT_FALSE(ack->duplicate);
    EXPECT_TRUE(completed.insert(work->job_id).second) << "job " << work->job_id << " completed twice";
  }
  EXPECT_EQ(completed.size(), acknowledged.size());
  const Exchange status = SignedCall(server.port, server.token, "GET", "/v1/status");
  EXPECT_NE(status.body.find(R"("job_counts":{"queued":0,"running":0,"completed":21,"failed":0,"cancelled":0})"),
            std::string::npos)
      << status.body.substr(0, 400);
  EXPECT_EQ(server.killed, 2);
  ASSERT_NO_FATAL_FAILURE(server.Kill());
}

}  // namespace
}  // namespace router::cluster
