// Servers a client must survive: one that never answers, one that trickles
// its answer, one that answers garbage or unsigned or wrong things, and a
// relay in front of a real server that turns a request away or loses its
// answer. Every call ends within its time-out with a clear text, and a
// submission is never made twice.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "client_test_support.h"
#include "cluster/client/board_upload.h"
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
      {&silent, "no complete response from " + silent.Endpoint().Str() + " within 400 ms"},
      {&trickle, "no complete response from " + trickle.Endpoint().Str() + " within 400 ms"},
  };
  for (const Case& c : cases) {
    ClusterClient client(c.server->Endpoint(), NewClusterToken());
    client.timeouts.job_ms = 400;
    CallFailure failure;
    EXPECT_FALSE(client.JobState(1, &failure).has_value());
    EXPECT_EQ(failure.text, c.expected) << failure.text;
    EXPECT_FALSE(client.SubmitJob("probe", "{}", "", 0, 0, &failure).has_value());
    EXPECT_EQ(failure.text, c.expected) << failure.text;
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
      {200, R"({"sha256":")" + stored + R"("})", true},
      {201, R"({"sha256":"../../etc"})", true},
      {201, R"({"sha256":")" + stored + R"("})", true},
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
  // 200 where a submission or an upload answers 201 is a refusal, whatever
  // the body.
  EXPECT_FALSE(submit());
  EXPECT_EQ(failure.status, 200);
  EXPECT_FALSE(client.PutBlob("bytes", 1000, &failure));
  EXPECT_EQ(failure.status, 200);
  EXPECT_FALSE(client.PutBlob("bytes", 1000, &failure));
  EXPECT_EQ(failure.text, "an unreadable answer from " + where + " to POST /v1/blobs");
  // A build stored under another address than its own digest pins nothing.
  net::test::ScratchFolder folder;
  net::test::WriteText(folder.path / "quorvel_cli", "a build");
  std::ostringstream err;
  EXPECT_FALSE(UploadBuildPin(client, (folder.path / "quorvel_cli").string(), err).has_value());
  EXPECT_EQ(err.str(), "error: CLUSTER_BUILD: " + (folder.path / "quorvel_cli").string() + " could not be sent to " +
                           where + "\n");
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
enum class First { TurnedAway, AnswerLost };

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

TEST(ClientFaults, EveryCallIsOneRequestSoALostAnswerNeverMakesASecondJob) {
  test::ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  CallFailure failure;

  // The server made the job and its answer was lost: the caller learns of
  // the failure, and the server holds one job, not two.
  std::unique_ptr<RawServer> lossy = Relay(served.process.port, First::AnswerLost);
  ClusterClient via_lossy(lossy->Endpoint(), served.process.token);
  EXPECT_FALSE(via_lossy.SubmitJob("probe", "{}", "", 0, 0, &failure).has_value());
  EXPECT_EQ(failure.text, "no complete response from " + lossy->Endpoint().Str());
  EXPECT_EQ(lossy->Accepted(), 1);
  EXPECT_EQ(test::JobsOnServer(served.client), 1);
  // The next call goes through.
  const std::optional<std::int64_t> id = via_lossy.SubmitJob("probe", "{}", "", 0, 0, &failure);
  EXPECT_TRUE(id.has_value()) << failure.text;
  EXPECT_EQ(test::JobsOnServer(served.client), 2);

  // Turned away unsigned: no answer, and nothing sent again.
  std::unique_ptr<RawServer> busy = Relay(served.process.port, First::TurnedAway);
  ClusterClient via_busy(busy->Endpoint(), served.process.token);
  EXPECT_FALSE(via_busy.JobState(id.value_or(1), &failure).has_value());
  EXPECT_EQ(failure.text, std::string(kUnsignedAnswerError) + " (" + busy->Endpoint().Str() + ", status 503)");
  EXPECT_EQ(busy->Accepted(), 1);
}

}  // namespace
}  // namespace router::cluster
