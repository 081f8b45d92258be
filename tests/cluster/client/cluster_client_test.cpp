// The client against a real cluster server process on 127.0.0.1 with a
// real SQLite store: jobs submitted, waited for and read back as a worker
// runs them; finish and cancel; a job the server does not know; a wrong
// token; a server that is down from the start or dies during a wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "../server/server_process_role.h"
#include "../worker/worker_test_support.h"
#include "client_test_support.h"
#include "cluster/client/job_wait.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using test::ServedClient;

std::string Member(const json::Value& object, std::string_view key) {
  if (object.Index() != json::kObjectIndex || !std::get<json::kObjectIndex>(object.data)) return {};
  const json::Value* value = json::Find(*std::get<json::kObjectIndex>(object.data), key);
  return value == nullptr ? std::string() : json::Write(*value);
}

TEST(ClusterClient, SubmitsJobsWaitsForTheirWorkerAndReadsResultsAndErrors) {
  ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  test::SinkLines lines;
  std::atomic<bool> stop{false};
  WorkerSettings settings = test::SettingsFor(served.client.server, served.process.token, served.scratch.path / "agent", lines);
  settings.stop = &stop;
  test::RunningWorker worker(settings, test::ProbeTable());

  const std::optional<std::int64_t> id =
      served.client.SubmitJob("probe", R"({"echo":"from the client","steps":4,"duration_ms":400})", "probe 0", 0, 0);
  const std::optional<std::int64_t> failing =
      served.client.SubmitJob("probe", R"({"steps":1,"duration_ms":0,"fail":"input"})", "probe 1", 0, 0);
  ASSERT_TRUE(id && failing);
  std::vector<std::string> states;
  WaitSettings wait_settings;
  wait_settings.poll_ms = 50;
  wait_settings.seen = [&](const JobView& view) {
    if (states.empty() || states.back() != view.state) states.push_back(view.state);
  };
  const JobWait wait = WaitForJob(served.client, *id, wait_settings);
  wait_settings.seen = nullptr;
  const JobWait failed = WaitForJob(served.client, *failing, wait_settings);
  stop.store(true);
  EXPECT_EQ(worker.Join(), kWorkerStopFlag);

  EXPECT_EQ(wait.end, WaitEnd::Ended) << wait.error;
  EXPECT_EQ(wait.view.state, "completed");
  EXPECT_EQ(Member(wait.view.result, "echo"), R"("from the client")");
  EXPECT_EQ(Member(wait.view.result, "steps"), "4");
  EXPECT_EQ(states.back(), "completed");
  EXPECT_TRUE(wait.error.empty());
  // Read again, the record is the same.
  const std::optional<JobView> again = served.client.JobState(*id);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->state, "completed");
  EXPECT_EQ(again->progress_permille, 1000);

  // A failed job ends its wait too, with the executor's error.
  EXPECT_EQ(failed.end, WaitEnd::Ended);
  EXPECT_EQ(failed.view.state, "failed");
  EXPECT_NE(failed.view.error.find("the probe was asked to fail (input)"), std::string::npos) << failed.view.error;
  EXPECT_TRUE(failed.view.result.Index() == json::kNullIndex) << json::Write(failed.view.result);
  EXPECT_EQ(test::JobsOnServer(served.client), 2);
}

TEST(ClusterClient, CancelAndFinishAnswerForJobsTheServerKnowsAndCanStillChange) {
  ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  // No worker: the jobs stay queued.
  const std::optional<std::int64_t> cancelled = served.client.SubmitJob("probe", "{}", "to cancel", 0, 0);
  const std::optional<std::int64_t> finished = served.client.SubmitJob("probe", "{}", "to finish", 0, 0);
  ASSERT_TRUE(cancelled && finished);
  EXPECT_EQ(served.client.JobState(*cancelled)->state, "queued");

  CallFailure failure;
  EXPECT_TRUE(served.client.CancelJob(*cancelled, &failure)) << failure.text;
  EXPECT_EQ(served.client.JobState(*cancelled)->state, "cancelled");
  // A queued job asked to finish is cancelled instead.
  EXPECT_TRUE(served.client.FinishJob(*finished, &failure)) << failure.text;
  EXPECT_EQ(served.client.JobState(*finished)->state, "cancelled");

  // Ended jobs cannot be cancelled again; the refusal is the server's own.
  EXPECT_FALSE(served.client.CancelJob(*cancelled, &failure));
  EXPECT_NE(failure.status, 200);
  EXPECT_NE(failure.text.find("NOT_CANCELLABLE"), std::string::npos) << failure.text;
  EXPECT_FALSE(served.client.FinishJob(*finished, &failure));
  EXPECT_NE(failure.text.find("NOT_FINISHABLE"), std::string::npos) << failure.text;

  // A job the server does not know.
  EXPECT_FALSE(served.client.CancelJob(999, &failure));
  EXPECT_FALSE(served.client.FinishJob(999, &failure));
  EXPECT_FALSE(served.client.JobState(999, &failure).has_value());
  EXPECT_EQ(failure.status, 404);
  EXPECT_NE(failure.text.find("UNKNOWN_JOB"), std::string::npos) << failure.text;
  const JobWait wait = WaitForJob(served.client, 999);
  EXPECT_EQ(wait.end, WaitEnd::Unknown);
  EXPECT_EQ(wait.view.state, "failed");
  EXPECT_EQ(wait.error, served.client.server.Str() + " does not know job 999");
}

TEST(ClusterClient, AWrongOrMissingTokenGetsNoAnswerAndMakesNoJob) {
  ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  ClusterClient stranger(served.client.server, NewClusterToken());
  CallFailure failure;
  EXPECT_FALSE(stranger.SubmitJob("probe", "{}", "", 0, 0, &failure));
  EXPECT_EQ(failure.status, 0);
  EXPECT_EQ(failure.text, served.client.server.Str() +
                              " refused the request: this client's cluster token is not the server's");
  EXPECT_EQ(failure.text.find(stranger.token), std::string::npos);
  EXPECT_EQ(failure.text.find(served.client.token), std::string::npos);

  ClusterClient tokenless(served.client.server, "");
  EXPECT_FALSE(tokenless.JobState(1, &failure));
  EXPECT_EQ(failure.text, kNoTokenError);
  std::ostringstream err;
  EXPECT_FALSE(tokenless.UploadBoard(served.scratch.path / "none.kicad_pcb", err));

  EXPECT_EQ(test::JobsOnServer(served.client), 0);
}

TEST(ClusterClient, AServerThatIsDownOrDiesEndsEveryCallAndWaitWithinItsTimeOut) {
  ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  const std::optional<std::int64_t> id = served.client.SubmitJob("probe", "{}", "", 0, 0);
  ASSERT_TRUE(id.has_value());
  ASSERT_NO_FATAL_FAILURE(served.process.Kill());

  const auto started = std::chrono::steady_clock::now();
  CallFailure failure;
  EXPECT_FALSE(served.client.SubmitJob("probe", "{}", "", 0, 0, &failure));
  EXPECT_EQ(failure.status, 0);
  EXPECT_NE(failure.text.find("cannot connect to " + served.client.server.Str()), std::string::npos) << failure.text;
  EXPECT_FALSE(served.client.CancelJob(*id, &failure));

  WaitSettings wait_settings;
  wait_settings.poll_ms = 50;
  wait_settings.silence_ms = 400;
  const JobWait wait = WaitForJob(served.client, *id, wait_settings);
  EXPECT_EQ(wait.end, WaitEnd::Silent);
  EXPECT_NE(wait.error.find(served.client.server.Str() + " has not answered for job " + std::to_string(*id)),
            std::string::npos)
      << wait.error;
  EXPECT_NE(wait.error.find("cannot connect to"), std::string::npos) << wait.error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // The caller's stop ends a wait at once, answered or not.
  std::atomic<bool> stop{true};
  wait_settings.stop = &stop;
  wait_settings.silence_ms = 60000;
  EXPECT_EQ(WaitForJob(served.client, *id, wait_settings).end, WaitEnd::Stopped);
  std::atomic<std::int32_t> interrupts{1};
  wait_settings.stop = nullptr;
  wait_settings.interrupts = &interrupts;
  EXPECT_EQ(WaitForJob(served.client, *id, wait_settings).end, WaitEnd::Stopped);
}

TEST(ClusterClient, AWaitOutlivesAServerRestartAndSeesTheJobItKept) {
  ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  const std::optional<std::int64_t> id = served.client.SubmitJob("probe", "{}", "", 0, 0);
  ASSERT_TRUE(id.has_value());
  const std::uint16_t port = served.process.port;
  ASSERT_NO_FATAL_FAILURE(served.process.Kill());

  std::atomic<bool> restarted{false};
  std::thread restart([&] {
    std::this_thread::sleep_for(300ms);
    served.process.Start(port);
    restarted.store(true);
  });
  WaitSettings wait_settings;
  wait_settings.poll_ms = 50;
  wait_settings.silence_ms = 60000;
  std::atomic<bool> stop{false};
  wait_settings.stop = &stop;
  // The wait goes on through the silence; once the server is back, the
  // queued job is cancelled and the wait sees it end.
  std::thread cancel([&] {
    while (!restarted.load()) std::this_thread::sleep_for(20ms);
    CallFailure failure;
    for (int tries = 0; tries < 100 && !served.client.CancelJob(*id, &failure); ++tries) std::this_thread::sleep_for(50ms);
  });
  const JobWait wait = WaitForJob(served.client, *id, wait_settings);
  restart.join();
  cancel.join();
  EXPECT_EQ(wait.end, WaitEnd::Ended) << wait.error;
  EXPECT_EQ(wait.view.state, "cancelled");
}

}  // namespace
}  // namespace router::cluster
