// Many clients and agents over HTTP on 127.0.0.1 at once: every
// acknowledged job is unique, ends completed exactly once, and a late
// result never completes a job twice. Run under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "server_test_host.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::HttpAgent;
using test::SignedCall;
using test::TestHost;

// Runs a server behind real HTTP and drives it from three sorts of threads: clients that submit
// jobs and poll them, agents that acquire and deliver them, and a ticker that keeps the server's
// clock moving. Each client counts itself in finished_clients, and that count is what lets the
// agents leave their loops, so clients are joined first, then agents, then the ticker. The id set,
// its duplicate count and the completions map share one mutex; the other shared counters are
// atomic. The closing checks read the server directly, after the joins, and so take no lock.
constexpr int kClients = 64;
constexpr int kJobsPerClient = 6;
constexpr int kAgents = 16;

TEST(ServerHttpLoad, ClientsAndAgentsOverHttpCompleteEveryJobExactlyOnce) {
  ServerSettings settings;
  settings.lease_ms = 400;  // agents that walk away lose their attempts soon
  settings.offline_after_ms = 2000;
  TestHost host(settings);
  std::atomic<bool> ticking{true};
  // Ticks every 20 ms, far finer than the 400 ms lease, and must outlive the agents, who still
  // need the server to notice lapsed leases while they work.
  std::thread ticker([&] {
    while (ticking.load()) {
      host.server->Tick(WallClockMs());
      std::this_thread::sleep_for(20ms);
    }
  });

  std::mutex mutex;
  std::set<std::int64_t> ids;
  int duplicate_ids = 0;
  std::map<std::int64_t, int> completions;  // accepted, not duplicate, per job
  std::atomic<int> finished_clients{0};
  std::atomic<int> failures{0};

  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      std::vector<std::int64_t> mine;
      for (int job = 0; job < kJobsPerClient; ++job) {
        // The high attempt limit leaves a job room to be walked away from several times and still
        // finish.
        const std::string body = R"({"job_type":"route","max_attempts":50,"payload":{"client":)" +
                                 std::to_string(client) + R"(,"job":)" + std::to_string(job) + "}}";
        const Exchange answer = host.Call("POST", "/v1/jobs", body);
        if (answer.status != 201 || !answer.signed_answer) {
          ++failures;
          continue;
        }
        const std::int64_t id = std::stoll(answer.Member("job_id"));
        mine.push_back(id);
        std::lock_guard lock(mutex);
        if (!ids.insert(id).second) ++duplicate_ids;
      }
      // One deadline covers the client's whole list, not each job. Past it the loops fall through
      // and the client still counts as finished, so a stuck job fails the state check below
      // instead of hanging the agents.
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      for (const std::int64_t id : mine) {
        while (std::chrono::steady_clock::now() < deadline) {
          const Exchange job = host.Call("GET", "/v1/jobs/" + std::to_string(id));
          if (job.Member("state") == "completed") break;
          std::this_thread::sleep_for(20ms);
        }
      }
      ++finished_clients;
    });
  }

  std::vector<std::thread> agents;
  for (int index = 0; index < kAgents; ++index) {
    agents.emplace_back([&, index] {
      HttpAgent agent;
      agent.port = host.Port();
      agent.token = host.token;
      agent.name = "agent-" + std::to_string(index);
      if (!agent.Register()) {
        ++failures;
        return;
      }
      std::vector<std::pair<WorkAssignment, std::chrono::steady_clock::time_point>> walked_away;
      int attempts = 0;
      // Counts only a result that was accepted and is not a repeat, which is why a job's count
      // must end at 1 however many agents delivered it.
      const auto record = [&](std::int64_t job_id, const std::optional<Acknowledgement>& ack) {
        if (!ack || !ack->accepted || ack->duplicate) return;
        std::lock_guard lock(mutex);
        ++completions[job_id];
      };
      while (finished_clients.load() < kClients) {
        // Results of attempts this agent walked away from arrive late.
        for (auto late = walked_away.begin(); late != walked_away.end();) {
          // Waiting 600 ms outlasts the 400 ms lease, so another agent may already hold or have
          // finished the job when this result arrives.
          if (std::chrono::steady_clock::now() - late->second < 600ms) {
            ++late;
            continue;
          }
          record(late->first.job_id, agent.Deliver(late->first, R"({"copper":"late"})"));
          late = walked_away.erase(late);
        }
        const std::optional<WorkAssignment> work = agent.Acquire();
        if (!work) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        agent.Beat(*work, 500);
        // Every seventh attempt of some agents stops mid-way: its lease runs out.
        if (index % 4 == 0 && ++attempts % 7 == 0) {
          walked_away.emplace_back(*work, std::chrono::steady_clock::now());
          continue;
        }
        record(work->job_id, agent.Deliver(*work, R"({"copper":"done"})"));
      }
      // Walks still pending when the clients finish are delivered too, without the 600 ms wait, so
      // that they also face the duplicate check.
      for (const auto& [work, since] : walked_away) {
        record(work.job_id, agent.Deliver(work, R"({"copper":"late"})"));
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (std::thread& agent : agents) agent.join();
  ticking = false;
  ticker.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(duplicate_ids, 0);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kClients * kJobsPerClient));
  for (const std::int64_t id : ids) {
    SCOPED_TRACE("job " + std::to_string(id));
    const std::optional<JobRecord> job = host.server->Job(id);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, JobState::Completed);
    // A job with no recorded completion reads as 0 here and fails, since operator[] inserts a
    // zero.
    EXPECT_EQ(completions[id], 1);
    int completed_attempts = 0;
    for (const AttemptRecord& attempt : host.server->Attempts(id)) completed_attempts += attempt.outcome == "completed";
    EXPECT_EQ(completed_attempts, 1);
  }
  const std::string status = host.server->StatusJson(WallClockMs());
  EXPECT_NE(status.find(R"("queued":0,"running":0)"), std::string::npos);
}

}  // namespace
}  // namespace router::cluster
