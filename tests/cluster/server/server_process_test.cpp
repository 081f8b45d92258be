// A server process on 127.0.0.1, killed with SIGKILL after it acknowledged
// jobs and started again on the same state folder: it holds every job it
// acknowledged, with its payload, continues its ids, and completes each job
// once when its agents come back.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster/pairing/pairing_file.h"
#include "cluster/server/cluster_store.h"
#include "net/machine_facts.h"
#include "server_process_role.h"
#include "server_process_support.h"
#include "server_test_host.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::HttpAgent;
using test::SignedCall;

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

TEST(ServerProcess, KilledWhileTwentyClientsSubmitItKeepsEveryJobItAnswered) {
  net::test::ScratchFolder scratch;
  ServerProcess server(scratch.path);
  ASSERT_NO_FATAL_FAILURE(server.Start());
  constexpr int kClients = 20;
  constexpr std::size_t kAnsweredBeforeTheKill = 60;
  std::mutex mutex;
  std::map<std::int64_t, int> acknowledged;  // job id -> payload index, from the 201 answers
  std::vector<std::string> twice;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      for (int n = 0; !stop.load(); ++n) {
        const int index = client * 100000 + n;
        const Exchange answer = SignedCall(server.port, server.token, "POST", "/v1/jobs",
                                           R"({"job_type":"route","payload":)" + Payload(index) + "}");
        // A request the kill cut off got no answer, or no answer signed.
        if (answer.status != 201 || !answer.signed_answer) continue;
        const std::int64_t id = std::stoll(answer.Member("job_id"));
        std::lock_guard lock(mutex);
        if (!acknowledged.emplace(id, index).second) twice.push_back(std::to_string(id));
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (acknowledged.size() >= kAnsweredBeforeTheKill) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  // The clients are still sending: the kill falls among requests in flight.
  ASSERT_NO_FATAL_FAILURE(server.Kill());
  stop.store(true);
  for (std::thread& client : clients) client.join();
  ASSERT_GE(acknowledged.size(), kAnsweredBeforeTheKill);
  EXPECT_EQ(twice, std::vector<std::string>{});

  ASSERT_NO_FATAL_FAILURE(server.Start());
  for (const auto& [id, index] : acknowledged) {
    const Exchange job = SignedCall(server.port, server.token, "GET", "/v1/jobs/" + std::to_string(id));
    ASSERT_EQ(job.status, 200) << "job " << id << " was answered 201 and is gone";
    EXPECT_NE(job.body.find(R"("payload":)" + Payload(index)), std::string::npos) << job.body;
  }
  // The next id lies above every one answered, whatever the kill cut off.
  EXPECT_GT(SubmitJob(server, -1), acknowledged.rbegin()->first);
  ASSERT_NO_FATAL_FAILURE(server.Kill());
}

}  // namespace
}  // namespace router::cluster
