// Servers a client must survive: one that never answers, one that trickles
// its answer, one that answers garbage or unsigned or wrong things, and a
// relay in front of a real server that turns the first request away or
// loses its answer. Every call ends within its time-out with a clear text,
// and a submission is never made twice.

#include <gtest/gtest.h>

#include <chrono>

#include "client_test_support.h"
#include "cluster/protocol/cluster_mac.h"
#include "cluster/protocol/request_signing.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using test::RawServer;

// Waits on the connection until the server stops, answering nothing.
void Silent(net::Socket&, int, const std::atomic<bool>& stopping) {
  while (!stopping.load()) std::this_thread::sleep_for(10ms);
}

TEST(ClientFaults, AServerThatNeverAnswersOrTricklesEndsTheCallWithinItsTimeOut) {
  RawServer silent(Silent);
  // A head that never ends, one byte at a time, each well inside the
  // per-receive time-out.
  RawServer trickle([](net::Socket& socket, int, const std::atomic<bool>& stopping) {
    static_cast<void>(test::ReadRequest(socket));
    if (!socket.SendAll("HTTP/1.1 200 OK\r\n")) return;
    while (!stopping.load() && socket.SendAll("X")) std::this_thread::sleep_for(20ms);
  });
  struct Case {
    RawServer* server;
    std::string expected;
  };
  const Case cases[] = {
      {&silent, "no complete response from " + silent.Endpoint().Str() + " within"},
      {&trickle, "no complete response from " + trickle.Endpoint().Str() + " within"},
  };
  for (const Case& c : cases) {
    ClusterClient client(c.server->Endpoint(), NewClusterToken());
    client.timeouts.job_ms = 400;
    const auto started = std::chrono::steady_clock::now();
    CallFailure failure;
    EXPECT_FALSE(client.JobState(1, &failure).has_value());
    EXPECT_FALSE(client.SubmitJob("probe", "{}", "", 0, 0, &failure).has_value());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_NE(failure.text.find(c.expected), std::string::npos) << failure.text;
    // Two calls of 400 ms each, with room for a slow machine.
    EXPECT_LT(took, 3s) << failure.text;
  }
}

TEST(ClientFaults, GarbageUnsignedOrWrongAnswersAreNoAnswers) {
  const std::string token = NewClusterToken();
  // Answers each request with the connection index's reply; signed ones
  // are signed for the request they answer.
  struct Reply {
    int status;
    std::string body;
    bool sign;
    bool raw = false;  // `body` is sent as it stands, no HTTP
  };
  const std::string stored = std::string(64, 'a');
  const std::vector<Reply> replies = {
      {0, "hello\r\n\r\n", false, true},
      {201, R"({"job_id":7})", false},
      {201, "not json", true},
      {201, R"({"job_id":"7"})", true},
      {200, R"({"job_id":7})", true},
      {201, R"({"sha256":")" + stored + R"("})", true},
      {201, R"({"sha256":"../../etc"})", true},
      {200, "[1,2]", true},
  };
  RawServer server([&](net::Socket& socket, int index, const std::atomic<bool>&) {
    const std::optional<net::Message> request = test::ReadRequest(socket);
    if (!request || index >= static_cast<int>(replies.size())) return;
    const Reply& reply = replies[static_cast<std::size_t>(index)];
    if (reply.raw) {
      static_cast<void>(socket.SendAll(reply.body));
      return;
    }
    net::HeaderLines headers;
    if (reply.sign) {
      const auto auth = request->headers.find("x-quorvel-auth");
      const std::optional<RequestAuth> parsed =
          ParseRequestAuth(auth == request->headers.end() ? "" : auth->second);
      if (parsed) {
        headers.emplace_back(std::string(kReplyHeaderName), ReplyHeader(token, parsed->nonce, reply.status, reply.body));
      }
    }
    test::Answer(socket, reply.status, reply.body, headers);
  });
  ClusterClient client(server.Endpoint(), token);
  const std::string where = server.Endpoint().Str();
  CallFailure failure;
  const auto submit = [&] { return client.SubmitJob("probe", "{}", "", 0, 0, &failure); };

  EXPECT_FALSE(submit());
  EXPECT_EQ(failure.text, "an unreadable status line from " + where);
  EXPECT_FALSE(submit());
  EXPECT_EQ(failure.text, std::string(kUnsignedAnswerError) + " (" + where + ", status 201)");
  EXPECT_FALSE(submit());
  EXPECT_EQ(failure.text, "an unreadable answer from " + where + " to POST /v1/jobs");
  EXPECT_FALSE(submit());
  EXPECT_EQ(failure.text, "an unreadable answer from " + where + " to POST /v1/jobs");
  // 200 where a submission answers 201 is a refusal, whatever the body.
  EXPECT_FALSE(submit());
  EXPECT_EQ(failure.status, 200);
  EXPECT_FALSE(client.PutBlob("bytes", 1000, &failure));
  EXPECT_EQ(failure.text, where + " stored the blob under another address than its SHA-256");
  EXPECT_FALSE(client.PutBlob("bytes", 1000, &failure));
  EXPECT_EQ(failure.text, "an unreadable answer from " + where + " to POST /v1/blobs");
  EXPECT_FALSE(client.JobState(3, &failure));
  EXPECT_EQ(failure.text, "an unreadable answer from " + where + " to GET /v1/jobs/3");
  EXPECT_EQ(server.Accepted(), static_cast<int>(replies.size()));

  // Refused before anything is sent.
  EXPECT_FALSE(client.FetchBlob("../../etc/passwd", &failure));
  EXPECT_EQ(failure.text, "a blob address is 64 lower-case hexadecimal digits");
  EXPECT_FALSE(client.SubmitJob("probe", R"({},"requires":["x"])", "", 0, 0, &failure));
  EXPECT_EQ(failure.text, "the job's payload is not one JSON value");
  EXPECT_EQ(server.Accepted(), static_cast<int>(replies.size()));
}

TEST(ClientFaults, TheBodySentNamesAParentOnlyWhenThereIsOne) {
  const std::string token = NewClusterToken();
  std::mutex mutex;
  std::vector<std::string> bodies;
  RawServer server([&](net::Socket& socket, int, const std::atomic<bool>&) {
    const std::optional<net::Message> request = test::ReadRequest(socket);
    if (!request) return;
    std::lock_guard lock(mutex);
    bodies.push_back(request->body);
    test::Answer(socket, 500, "{}");
  });
  ClusterClient client(server.Endpoint(), token);
  static_cast<void>(client.SubmitJob("route", R"({"a":[1, 2]})", "n", 0, 5));
  static_cast<void>(client.SubmitJob("transaction", "{}", "", 12, 3));
  std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], R"({"job_type":"route","payload":{"a":[1, 2]},"note":"n"})");
  EXPECT_EQ(bodies[1], R"({"job_type":"transaction","payload":{},"note":"","parent_job_id":12,"parent_attempt":3})");
}

// A relay in front of a real server: the first connection gets `first`,
// every later one is passed on.
enum class First { TurnedAway, AnswerLost, Passed };

std::unique_ptr<RawServer> Relay(std::uint16_t server_port, First first) {
  return std::make_unique<RawServer>([server_port, first](net::Socket& socket, int index, const std::atomic<bool>&) {
    const std::optional<net::Message> request = test::ReadRequest(socket);
    if (!request) return;
    if (index == 0 && first == First::TurnedAway) {
      // As the HTTP server turns a connection away when it has too many:
      // unsigned, before any handler.
      test::Answer(socket, 503, R"({"error":"SERVER_BUSY","detail":"too many connections"})");
      return;
    }
    const net::HttpResult answer = test::Forward(*request, server_port);
    // The server acted; its answer is lost on the way back.
    if (index == 0 && first == First::AnswerLost) return;
    test::PassBack(socket, answer);
  });
}

TEST(ClientFaults, ARetriedSubmissionNeverMakesASecondJob) {
  test::ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());

  // Turned away unread: sent again, one job.
  std::unique_ptr<RawServer> busy = Relay(served.process.port, First::TurnedAway);
  ClusterClient via_busy(busy->Endpoint(), served.process.token);
  CallFailure failure;
  const std::optional<std::int64_t> first = via_busy.SubmitJob("probe", "{}", "", 0, 0, &failure);
  EXPECT_TRUE(first.has_value()) << failure.text;
  EXPECT_EQ(busy->Accepted(), 2);
  EXPECT_EQ(test::JobsOnServer(served.client), 1);

  // The answer lost after the server made the job: not sent again, so the
  // caller learns of the failure and the server holds one job, not two.
  std::unique_ptr<RawServer> lossy = Relay(served.process.port, First::AnswerLost);
  ClusterClient via_lossy(lossy->Endpoint(), served.process.token);
  EXPECT_FALSE(via_lossy.SubmitJob("probe", "{}", "", 0, 0, &failure).has_value());
  EXPECT_EQ(failure.text, "no complete response from " + lossy->Endpoint().Str());
  EXPECT_EQ(lossy->Accepted(), 1);
  EXPECT_EQ(test::JobsOnServer(served.client), 2);

  // A GET whose answer was lost is simply asked again.
  std::unique_ptr<RawServer> lossy_read = Relay(served.process.port, First::AnswerLost);
  ClusterClient reader(lossy_read->Endpoint(), served.process.token);
  const std::optional<JobView> view = reader.JobState(*first, &failure);
  ASSERT_TRUE(view.has_value()) << failure.text;
  EXPECT_EQ(view->state, "queued");
  EXPECT_EQ(lossy_read->Accepted(), 2);

  // Nothing listens: every attempt fails to connect, none arrives.
  std::uint16_t closed_port = 0;
  {
    RawServer gone(Silent);
    closed_port = gone.Endpoint().port;
  }
  ClusterClient nowhere({"127.0.0.1", closed_port}, served.process.token);
  EXPECT_FALSE(nowhere.SubmitJob("probe", "{}", "", 0, 0, &failure).has_value());
  EXPECT_EQ(failure.text, "cannot connect to 127.0.0.1:" + std::to_string(closed_port));
  EXPECT_EQ(test::JobsOnServer(served.client), 2);
}

}  // namespace
}  // namespace router::cluster
