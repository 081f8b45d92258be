// The client against a real cluster server process on 127.0.0.1 with a
// real SQLite store: jobs submitted and read back as a worker runs them;
// finish and cancel; a job the server does not know; a wrong token; a
// server that is killed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "../../net/http_test_support.h"
#include "../server/server_process_role.h"
#include "../worker/worker_test_support.h"
#include "client_test_support.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using test::ServedClient;

// The job's view once it has ended, read as a caller polls it.
JobView EndedView(const ClusterClient& client, std::int64_t job_id) {
  JobView view;
  test::WaitUntil([&] {
    view = client.JobState(job_id).value_or(JobView{});
    return JobEnded(view);
  });
  return view;
}

std::string Member(const json::Value& object, std::string_view key) {
  if (object.Index() != json::kObjectIndex || !std::get<json::kObjectIndex>(object.data)) return {};
  const json::Value* value = json::Find(*std::get<json::kObjectIndex>(object.data), key);
  return value == nullptr ? std::string() : json::Write(*value);
}

// Three forged bodies each hold all but their last byte, as much of the
// room of unproven peers as they can take, and heads with any header
// announce the largest body there is: a signed upload of this client, on a
// connection of its own as every call makes, is served all the while, and
// the bodies held never pass the budget. The server's limits are the
// product's, cut to a sixteenth.
TEST(ClusterClient, ALargeUploadIsServedWhileForgedBodiesHoldTheRoomOfUnprovenPeers) {
  constexpr std::uint64_t kMiB = 1u << 20;
  ServerSettings settings;
  settings.cluster_token = NewClusterToken();
  ClusterServer server(settings, nullptr, [](const std::string&) {});
  net::HttpServerLimits limits;
  limits.buffered_body_bytes = 64 * kMiB;
  limits.unproven_body_bytes = 48 * kMiB;
  net::HttpServer http([&](const net::HttpRequest& request) { return server.Handle(request, WallClockMs()); }, limits);
  http.SetHeadCheck([&](const net::HttpRequest& head) { return server.CheckHead(head); });
  std::string error;
  ASSERT_TRUE(http.Start({"127.0.0.1", 0}, &error)) << error;

  const std::string forged = "X-Quorvel-Auth: v1 ts=" + std::to_string(WallClockMs()) + " nonce=" +
                             std::string(32, 'a') + " mac=" + std::string(64, 'b') + "\r\n";
  std::vector<net::Socket> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(net::test::RawConnect(http.Port()));
    ASSERT_TRUE(holders.back().SendAll("POST /v1/blobs HTTP/1.1\r\nContent-Length: " + std::to_string(12 * kMiB) +
                                       "\r\n" + forged + "\r\n" + std::string(12 * kMiB - 1, 'f')));
  }
  ASSERT_TRUE(test::WaitUntil([&] { return http.BufferedBodyBytes() >= 36 * kMiB - 3; })) << http.BufferedBodyBytes();
  for (int i = 0; i < 3; ++i) {
    net::Socket any = net::test::RawConnect(http.Port());
    ASSERT_TRUE(any.SendAll("POST /v1/blobs HTTP/1.1\r\nX-Quorvel-Auth: x\r\nContent-Length: 268435456\r\n\r\n"));
    const std::optional<net::Message> refused = net::test::ReadResponse(any);
    ASSERT_TRUE(refused);
    EXPECT_EQ(net::test::StatusOf(*refused), 401);
  }

  ClusterClient client({"127.0.0.1", http.Port()}, server.ClusterToken());
  std::string bytes(14 * kMiB, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  CallFailure failure;
  const std::optional<std::string> address = client.PutBlob(bytes, 60000, &failure);
  EXPECT_EQ(address.value_or(""), Sha256Hexadecimal(bytes)) << failure.status << " " << failure.text;
  EXPECT_GT(client.SubmitJob("probe", R"({"duration_ms":1,"steps":1})", "", 0, 0, &failure).value_or(0), 0)
      << failure.text;
  EXPECT_LE(http.PeakBufferedBodyBytes(), limits.buffered_body_bytes);
  http.Stop();
}

TEST(ClusterClient, SubmitsJobsAndReadsTheirResultsAndErrorsAsAWorkerRunsThem) {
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
  const JobView done = EndedView(served.client, *id);
  const JobView failed = EndedView(served.client, *failing);
  stop.store(true);
  EXPECT_EQ(worker.Join(), kWorkerStopFlag);

  EXPECT_EQ(done.state, "completed");
  EXPECT_EQ(done.progress_permille, 1000);
  EXPECT_EQ(Member(done.result, "echo"), R"("from the client")");
  EXPECT_EQ(Member(done.result, "steps"), "4");

  // A failed job carries the executor's error and no result.
  EXPECT_EQ(failed.state, "failed");
  EXPECT_NE(failed.error.find("the probe was asked to fail (input)"), std::string::npos) << failed.error;
  EXPECT_TRUE(failed.result.Index() == json::kNullIndex) << json::Write(failed.result);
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

  // A job the server does not know is unknown to each call.
  EXPECT_FALSE(served.client.CancelJob(999, &failure));
  EXPECT_EQ(failure.status, 404);
  EXPECT_NE(failure.text.find("UNKNOWN_JOB"), std::string::npos) << failure.text;
  EXPECT_FALSE(served.client.FinishJob(999, &failure));
  EXPECT_EQ(failure.status, 404);
  EXPECT_FALSE(served.client.JobState(999, &failure).has_value());
  EXPECT_EQ(failure.status, 404);
  EXPECT_NE(failure.text.find("UNKNOWN_JOB"), std::string::npos) << failure.text;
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

TEST(ClusterClient, AKilledServerGivesEveryCallNoAnswerAndKeepsItsJobsForItsRestart) {
  ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  const std::optional<std::int64_t> id = served.client.SubmitJob("probe", "{}", "", 0, 0);
  ASSERT_TRUE(id.has_value());
  const std::uint16_t port = served.process.port;
  ASSERT_NO_FATAL_FAILURE(served.process.Kill());

  const std::string refused = "cannot connect to " + served.client.server.Str();
  CallFailure failure;
  EXPECT_FALSE(served.client.SubmitJob("probe", "{}", "", 0, 0, &failure));
  EXPECT_EQ(failure.status, 0);
  EXPECT_EQ(failure.text, refused);
  EXPECT_FALSE(served.client.JobState(*id, &failure));
  EXPECT_EQ(failure.text, refused);
  EXPECT_FALSE(served.client.FinishJob(*id, &failure));
  EXPECT_FALSE(served.client.CancelJob(*id, &failure));
  EXPECT_EQ(failure.text, refused);

  // Started again on the same state, the server still holds the job, and
  // the same client reaches it.
  ASSERT_NO_FATAL_FAILURE(served.process.Start(port));
  const std::optional<JobView> view = served.client.JobState(*id, &failure);
  ASSERT_TRUE(view.has_value()) << failure.text;
  EXPECT_EQ(view->state, "queued");
  EXPECT_TRUE(served.client.CancelJob(*id, &failure)) << failure.text;
  EXPECT_EQ(test::JobsOnServer(served.client), 1);
}

}  // namespace
}  // namespace router::cluster
