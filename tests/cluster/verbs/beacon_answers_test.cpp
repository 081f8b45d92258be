// The beacon's answers for the workers of one process: three real workers
// of a real server in this process, listed and taken over through the
// answers and through the beacon's socket on 127.0.0.1.

#include "cluster/verbs/beacon_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "../lan/lan_test_support.h"
#include "../server/server_test_host.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using test::TestHost;

// One worker of the server on a thread of its own, with its own stop flag
// and log.
struct RunningWorker {
  RunningWorker(const TestHost& host, const std::filesystem::path& state, const std::string& token) {
    WorkerSettings settings;
    settings.server = {"127.0.0.1", host.Port()};
    settings.state_dir = state;
    settings.cluster_token = token;
    settings.threads = 1;
    settings.stop = &stop;
    settings.log_sink = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      log.push_back(line);
    };
    worker = std::make_unique<Worker>(settings, ExecutorTable{{"probe", ProbeExecutor()}});
    thread = std::thread([this] { static_cast<void>(worker->Run()); });
  }
  ~RunningWorker() { End(); }
  void End() {
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
  // The machine id once the run has its identity.
  std::string MachineId() const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const std::optional<LanAgent> agent = worker->Describe(); agent && !agent->machine_id.empty()) {
        return agent->machine_id;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the worker never described itself";
    return {};
  }
  std::size_t Taken() {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
      return line.find("taken by 127.0.0.1:") != std::string::npos;
    }));
  }

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> log;
  std::unique_ptr<Worker> worker;
  std::thread thread;
};

class BeaconAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      running_.push_back(
          std::make_unique<RunningWorker>(host_, host_.scratch.path / ("w" + std::to_string(i)), host_.token));
      workers_.push_back(running_.back()->worker.get());
    }
    for (const auto& running : running_) ids_.push_back(running->MachineId());
  }

  // A take to this same server, so that the workers taken stay with it.
  TakeRequest Take(std::vector<std::string> ids, const std::string& token) const {
    return SignedTake(std::move(ids), host_.Port(), "", "", token, WallClockMs());
  }

  TestHost host_;
  std::vector<std::unique_ptr<RunningWorker>> running_;
  WorkerList workers_;
  std::vector<std::string> ids_;
};

TEST_F(BeaconAnswers, AListingHoldsTheRunningWorkersInOrder) {
  std::vector<std::string> listed;
  for (const LanAgent& agent : ListWorkers(workers_)) listed.push_back(agent.machine_id);
  EXPECT_EQ(listed, ids_);
  running_[1]->End();
  listed.clear();
  for (const LanAgent& agent : ListWorkers(workers_)) listed.push_back(agent.machine_id);
  EXPECT_EQ(listed, (std::vector<std::string>{ids_[0], ids_[2]}));
}

TEST_F(BeaconAnswers, ATakeMovesExactlyTheWorkersItNamesOnceEachWhenItsMacVerifies) {
  // Signed with another token, or naming no worker here: nobody moves.
  EXPECT_TRUE(TakeWorkers(workers_, Take({ids_[0], ids_[2]}, NewClusterToken()), "127.0.0.1").empty());
  EXPECT_TRUE(TakeWorkers(workers_, Take({"elsewhere"}, host_.token), "127.0.0.1").empty());
  TakeRequest altered = Take({ids_[0]}, host_.token);
  altered.machine_ids.push_back(ids_[1]);  // added after signing
  EXPECT_TRUE(TakeWorkers(workers_, altered, "127.0.0.1").empty());

  const TakeRequest take = Take({ids_[2], ids_[0], ids_[2], "elsewhere"}, host_.token);
  EXPECT_EQ(TakeWorkers(workers_, take, "127.0.0.1"), (std::vector<std::string>{ids_[0], ids_[2]}));
  EXPECT_EQ(running_[0]->Taken(), 1U);
  EXPECT_EQ(running_[1]->Taken(), 0U);
  EXPECT_EQ(running_[2]->Taken(), 1U);

  // A stopped worker is not taken.
  running_[0]->End();
  EXPECT_EQ(TakeWorkers(workers_, Take({ids_[0], ids_[1]}, host_.token), "127.0.0.1"),
            std::vector<std::string>{ids_[1]});
}

TEST_F(BeaconAnswers, TheBeaconAnswersThroughItsSocket) {
  // A port that was free a moment ago.
  std::uint16_t port = 0;
  {
    net::UdpSocket probe;
    std::string error;
    ASSERT_TRUE(probe.Open({"127.0.0.1", 0}, &error)) << error;
    port = probe.Port();
  }
  AgentBeacon beacon;
  std::ostringstream out;
  ASSERT_TRUE(StartWorkerBeacon(beacon, "127.0.0.1", port, workers_, out)) << out.str();
  EXPECT_EQ(out.str(), "");
  test::Peer peer;
  peer.Send(port, LanListingQuery());
  for (const std::string& id : ids_) {
    const std::optional<std::string> answer = peer.Next();
    ASSERT_TRUE(answer);
    const std::optional<LanAgent> agent = LanAgentAnswerFromJson(test::MembersOf(*answer));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->machine_id, id);
  }
  peer.Send(port, ToJson(Take({ids_[1]}, host_.token)));
  EXPECT_EQ(peer.Next(), TakeReply({ids_[1]}));
  EXPECT_EQ(running_[1]->Taken(), 1U);
  beacon.Stop();
}

TEST(WorkerBeacon, PortZeroOpensNothingAndAFailedStartOnlyWarns) {
  AgentBeacon beacon;
  std::ostringstream out;
  EXPECT_FALSE(StartWorkerBeacon(beacon, "127.0.0.1", 0, {}, out));
  EXPECT_FALSE(beacon.Running());
  EXPECT_EQ(out.str(), "");
  // An address of no machine here (TEST-NET-1) cannot be bound.
  EXPECT_FALSE(StartWorkerBeacon(beacon, "192.0.2.1", 45678, {}, out));
  EXPECT_FALSE(beacon.Running());
  const std::string line = out.str();
  EXPECT_NE(line.find("[Worker] warning: not answering the LAN on UDP 45678 ("), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(")\n")) << line;
  EXPECT_GT(line.find(" ("), line.find("UDP 45678")) << line;
}

}  // namespace
}  // namespace router::cluster
