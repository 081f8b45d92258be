// The heartbeat thread: its log lines sent once in slices, sent again after
// a refused heartbeat, and the server's orders carried out once.

#include <gtest/gtest.h>

#include "cluster/protocol/cluster_mac.h"
#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace test;

// Runs the heartbeat of a worker's run state against a stand-in server
// until `beats` heartbeats arrived; the log lines of each.
struct Beating {
  explicit Beating(std::vector<std::pair<int, std::string>> answers_in) : answers(std::move(answers_in)) {}

  // `before` runs ahead of the thread's start, so whatever it logs or sets is in place for the
  // first heartbeat. The server lives only for this call, while worker and impl stay behind for
  // the test to examine.
  std::vector<std::vector<std::string>> Run(std::size_t beats, const std::function<void(cluster::Worker::Impl&)>& before) {
    const std::string token = NewClusterToken();
    std::atomic<std::size_t> served{0};
    ScriptedServer server(token, [&](const net::HttpRequest&) {
      // The n-th request gets the n-th answer; later ones get an empty command list, so extra
      // heartbeats give no further orders.
      const std::size_t n = served.fetch_add(1);
      return n < answers.size() ? answers[n] : std::make_pair(200, std::string(R"({"commands":[]})"));
    });
    worker = std::make_unique<cluster::Worker>(SettingsFor(server.Endpoint(), token, folder.path, sink), ExecutorTable{});
    impl = std::make_unique<cluster::Worker::Impl>(*worker);
    impl->heartbeat_interval_ms = 10;
    before(*impl);
    std::thread thread([&] { impl->HeartbeatLoop(); });
    // A failed wait must not leave the function here: destroying a thread that was not joined ends
    // the whole program.
    EXPECT_TRUE(WaitUntil([&] { return server.SeenAt("/v1/agent/heartbeat").size() >= beats; }));
    {
      // The flag is set under the mutex so that a loop between its check and its wait cannot miss
      // the notification.
      std::lock_guard lock(impl->state_mutex);
      impl->stopping = true;
    }
    impl->state_changed.notify_all();
    thread.join();
    std::vector<std::vector<std::string>> lines;
    for (const SeenRequest& request : server.SeenAt("/v1/agent/heartbeat")) {
      std::string error;
      const std::optional<Heartbeat> beat = HeartbeatFromJson(request.body, error);
      EXPECT_TRUE(beat) << error;
      // A body that cannot be read still adds an empty entry, so that index n stays heartbeat n.
      lines.push_back(beat ? beat->log_lines : std::vector<std::string>{});
    }
    return lines;
  }

  // Members are destroyed from the last up: impl goes before the worker it was built on, and both
  // before the sink and folder they were given.
  std::vector<std::pair<int, std::string>> answers;
  net::test::ScratchFolder folder;
  SinkLines sink;
  std::unique_ptr<cluster::Worker> worker;
  std::unique_ptr<cluster::Worker::Impl> impl;
};

void Log450(cluster::Worker::Impl& impl) {
  // 450 lines make two full slices of 200 and a rest of 50.
  for (int i = 0; i < 450; ++i) impl.Log(LogLevel::Info, "waiting line " + std::to_string(i));
}

bool EndsWith(const std::string& line, const std::string& tail) {
  // Without the length check the subtraction would wrap around for a short line, and compare would
  // throw.
  return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(WorkerHeartbeat, WaitingLinesGoInSlicesOfTwoHundred) {
  Beating beating({});
  const auto sent = beating.Run(4, Log450);
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0].size(), 200u);
  EXPECT_EQ(sent[1].size(), 200u);
  EXPECT_EQ(sent[2].size(), 50u);
  // The fourth heartbeat shows that accepted lines are not sent again.
  EXPECT_EQ(sent[3].size(), 0u);
  EXPECT_TRUE(EndsWith(sent[0].front(), "waiting line 0"));
  EXPECT_TRUE(EndsWith(sent[1].front(), "waiting line 200"));
  EXPECT_TRUE(EndsWith(sent[2].back(), "waiting line 449"));
}

TEST(WorkerHeartbeat, ARefusedHeartbeatSendsItsLinesAgain) {
  Beating beating({{503, R"({"error":"BUSY"})"}});
  const auto sent = beating.Run(3, Log450);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_TRUE(EndsWith(sent[2].front(), "waiting line 200"));
}

TEST(WorkerHeartbeat, OrdersAreCarriedOutOnce) {
  // Drain is ordered three times over two answers but logged once. Waiting for a fourth heartbeat
  // makes sure the 409 in the third answer has been dealt with, as one thread sends them in turn.
  Beating beating({{200, R"({"commands":["drain","drain"]})"},
                   {200, R"({"commands":["drain"]})"},
                   {409, R"({"error":"UNKNOWN_INSTANCE"})"}});
  beating.Run(4, [](cluster::Worker::Impl&) {});
  EXPECT_EQ(beating.sink.Count("draining: the current job is finished, then no more are taken"), 1u);
  EXPECT_TRUE(beating.impl->draining.load());
  EXPECT_TRUE(beating.impl->register_again.load());
  EXPECT_TRUE(beating.sink.Mentions("warning: the server no longer knows this instance "
                                    R"(({"error":"UNKNOWN_INSTANCE"}); registering again after the current job)"));
}

TEST(WorkerHeartbeat, JobOrdersApplyOnlyToTheJobInHand) {
  // The first order names attempt 2 while attempt 1 is in hand, so it is passed over; the second
  // fits both job and attempt and gives the single log line.
  Beating beating({{200, R"({"commands":["cancel_job"],"cancel_job_id":4,"cancel_attempt":2})"},
                   {200, R"({"commands":["cancel_job"],"cancel_job_id":4,"cancel_attempt":1})"}});
  beating.Run(2, [](cluster::Worker::Impl& impl) {
    std::lock_guard lock(impl.state_mutex);
    impl.job_running = true;
    impl.job_id = 4;
    impl.job_attempt = 1;
  });
  EXPECT_TRUE(beating.impl->cancel_job.load());
  EXPECT_EQ(beating.sink.Count("the server withdrew Job 4; stopping it"), 1u);
}

}  // namespace
}  // namespace router::cluster
