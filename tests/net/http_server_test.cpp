#include "net/http_server.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "http_test_support.h"
#include "outside_judge.h"

extern char** environ;

namespace router::net {
namespace {

using test::ClosesWithoutAnswer;
using test::HeaderOf;
using test::RawConnect;
using test::ReadResponse;
using test::StatusOf;

// Requests seen by a test handler, from any connection thread.
struct Seen {
  std::mutex mutex;
  std::vector<HttpRequest> requests;

  void Add(const HttpRequest& request) {
    const std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request);
  }
  std::size_t Count() {
    const std::lock_guard<std::mutex> lock(mutex);
    return requests.size();
  }
};

// Answers by path: /forbidden 403, /throw-standard and /throw-other throw,
// /reply-header answers the auth header in a reply header, /bad-header
// answers with a header holding a line break, anything else 200 with the
// body "ok:" + path. A request with "X-Proof: good" proves its peer; one
// with "X-Proof: bad" is answered 401 and its connection closed.
HttpResponse TestAnswer(const HttpRequest& request) {
  if (const auto proof = request.headers.find("x-proof"); proof != request.headers.end()) {
    if (proof->second != "good") return {401, "application/json", R"({"error":"UNAUTHENTICATED"})", {}, true, false};
    return {200, "text/plain", "ok:" + request.path, {}, false, true};
  }
  if (request.path == "/forbidden") return {403, "application/json", R"({"error":"FORBIDDEN"})", {}};
  if (request.path == "/throw-standard") throw std::runtime_error("a secret the peer must not see");
  if (request.path == "/throw-other") throw 42;
  if (request.path == "/reply-header")
    return {200, "application/json", "{}", {{"X-Quorvel-Reply", "v1 mac=" + request.headers.at("x-quorvel-auth")}}};
  if (request.path == "/bad-header") return {200, "application/json", "{}", {{"X-Reply", "a\r\nSet-Cookie: b"}}};
  return {200, "text/plain", "ok:" + request.path, {}};
}

class HttpServerTest : public ::testing::Test {
 protected:
  void StartServer(HttpServerLimits limits = {}, ThreadStart start_thread = {}) {
    server_ = std::make_unique<HttpServer>(
        [this](const HttpRequest& request) {
          seen_.Add(request);
          return TestAnswer(request);
        },
        limits, std::move(start_thread));
    std::string error;
    ASSERT_TRUE(server_->Start({"127.0.0.1", 0}, &error)) << error;
    port_ = server_->Port();
  }

  // A server with `handler` whose head check finds a head with an X-Proof
  // header proves its peer.
  void StartProvingServer(HttpServerLimits limits, HttpHandler handler) {
    server_ = std::make_unique<HttpServer>(std::move(handler), limits);
    server_->SetHeadCheck([](const HttpRequest& head) {
      HeadVerdict verdict;
      verdict.proven = head.headers.contains("x-proof");
      return verdict;
    });
    std::string error;
    ASSERT_TRUE(server_->Start({"127.0.0.1", 0}, &error)) << error;
    port_ = server_->Port();
  }

  // The server still answers a well-formed request.
  void ExpectServing() {
    Socket socket = RawConnect(port_);
    ASSERT_TRUE(socket.SendAll("GET /alive HTTP/1.1\r\n\r\n"));
    const std::optional<Message> response = ReadResponse(socket);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "ok:/alive");
  }

  Seen seen_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(HttpServerTest, StartsOnAFreePortWhichASecondServerCannotTake) {
  StartServer();
  EXPECT_NE(port_, 0);
  HttpServer second([](const HttpRequest&) { return HttpResponse{}; });
  std::string error;
  EXPECT_FALSE(second.Start({"127.0.0.1", port_}, &error));
  EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(port_) + " (in use, or not an address of this machine)");
}

TEST_F(HttpServerTest, AnswersRefusalsAndKeepsTheConnectionWhereItCan) {
  StartServer();
  struct Case {
    const char* name;
    std::string request;
    std::int32_t status;
    std::string body;
    std::string connection;
  };
  const Case cases[] = {
      {"a handler's answer", "GET /x?q=1 HTTP/1.1\r\n\r\n", 200, "ok:/x", "keep-alive"},
      {"a standard exception", "GET /throw-standard HTTP/1.1\r\n\r\n", 500, R"({"error":"INTERNAL","detail":"exception"})",
       "keep-alive"},
      {"any other exception", "GET /throw-other HTTP/1.1\r\n\r\n", 500, R"({"error":"INTERNAL","detail":"exception"})",
       "keep-alive"},
      {"a body read whole", "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 200, "ok:/b", "keep-alive"},
      {"a status with its phrase", "GET /forbidden HTTP/1.1\r\n\r\n", 403, R"({"error":"FORBIDDEN"})", "keep-alive"},
      {"two requests in one send, answered in order",
       "POST /p1 HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /p2 HTTP/1.1\r\n\r\n", 200, "ok:/p1", "keep-alive"},
      {"the second of them", "", 200, "ok:/p2", "keep-alive"},
  };
  // All on one connection: each answer must leave it ready for the next.
  Socket socket = RawConnect(port_);
  for (const Case& c : cases) {
    ASSERT_TRUE(socket.SendAll(c.request)) << c.name;
    const std::optional<Message> response = ReadResponse(socket);
    ASSERT_TRUE(response.has_value()) << c.name;
    EXPECT_EQ(StatusOf(*response), c.status) << c.name;
    EXPECT_EQ(response->body, c.body) << c.name;
    EXPECT_EQ(HeaderOf(*response, "connection"), c.connection) << c.name;
  }
  std::set<std::string> peers;
  for (const HttpRequest& request : seen_.requests) peers.insert(request.peer);
  EXPECT_EQ(peers.size(), 1u);
  EXPECT_EQ(seen_.requests[0].query, "q=1");
  EXPECT_EQ(seen_.requests[3].body, "abc");
  EXPECT_EQ(seen_.requests[5].body, "ab");

  ASSERT_TRUE(socket.SendAll("GET /last HTTP/1.1\r\nConnection: Close\r\n\r\n"));
  const std::optional<Message> last = ReadResponse(socket);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(HeaderOf(*last, "connection"), "close");
  EXPECT_TRUE(ClosesWithoutAnswer(socket));
}

// Extra headers travel both ways; a handler's header that would add lines
// of its own making gets 500 instead.
TEST_F(HttpServerTest, ExtraHeadersTravelBothWaysButCannotAddLines) {
  StartServer();
  Socket socket = RawConnect(port_);
  ASSERT_TRUE(socket.SendAll("GET /reply-header HTTP/1.1\r\nX-Quorvel-Auth: v1 abc\r\n\r\n"));
  const std::optional<Message> signed_answer = ReadResponse(socket);
  ASSERT_TRUE(signed_answer.has_value());
  EXPECT_EQ(HeaderOf(*signed_answer, "x-quorvel-reply"), "v1 mac=v1 abc");

  ASSERT_TRUE(socket.SendAll("GET /bad-header HTTP/1.1\r\n\r\n"));
  const std::optional<Message> refused = ReadResponse(socket);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(StatusOf(*refused), 500);
  EXPECT_FALSE(refused->headers.contains("set-cookie"));
}

// A request whose framing cannot be trusted, or that this server does not
// speak, is answered at once and its connection closed, without reading
// further or calling the handler.
TEST_F(HttpServerTest, RequestsOfDoubtfulFramingAreRefusedAndClosed) {
  StartServer();
  struct Case {
    const char* name;
    std::string request;
    std::int32_t status;
    std::string code;
  };
  const std::string post = "POST /big HTTP/1.1\r\n";
  const Case cases[] = {
      {"too large", post + "Content-Length: 300000000\r\n\r\nsome", 413, "PAYLOAD_TOO_LARGE"},
      {"one past the limit", post + "Content-Length: 268435457\r\n\r\n", 413, "PAYLOAD_TOO_LARGE"},
      {"digits and more", post + "Content-Length: 5abc\r\n\r\nhello", 400, "BAD_CONTENT_LENGTH"},
      {"a list", post + "Content-Length: 5, 5\r\n\r\nhello", 400, "BAD_CONTENT_LENGTH"},
      {"given twice", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 400, "BAD_CONTENT_LENGTH"},
      {"a sign", post + "Content-Length: +5\r\n\r\nhello", 400, "BAD_CONTENT_LENGTH"},
      {"empty", post + "Content-Length:\r\n\r\n", 400, "BAD_CONTENT_LENGTH"},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501, "NOT_IMPLEMENTED"},
      {"chunked beside a length", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\nhello", 501,
       "NOT_IMPLEMENTED"},
      {"another version", "GET / HTTP/2.0\r\n\r\n", 505, "HTTP_VERSION_NOT_SUPPORTED"},
      // Answered before the head could end: no blank line ever comes.
      {"line feeds alone", "GET / HTTP/1.1\nHost: a\n", 400, "MALFORMED_REQUEST_LINE"},
      {"HTTP/0.9", "GET /\r\n", 400, "MALFORMED_REQUEST_LINE"},
      {"random bytes", "\x16\x03\x01\x02\x00", 400, "MALFORMED_REQUEST_LINE"},
      {"a folded header", "GET / HTTP/1.1\r\nA: b\r\n c", 400, "MALFORMED_HEADER"},
      {"a head past 64 KiB", "GET / HTTP/1.1\r\nA: " + std::string(70000, 'a'), 431, "HEAD_TOO_LARGE"},
      {"a head that ends past 64 KiB", "GET / HTTP/1.1\r\nA: " + std::string(70000, 'a') + "\r\n\r\n", 431,
       "HEAD_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    Socket socket = RawConnect(port_);
    ASSERT_TRUE(socket.SendAll(c.request)) << c.name;
    const std::optional<Message> response = ReadResponse(socket);
    ASSERT_TRUE(response.has_value()) << c.name;
    EXPECT_EQ(StatusOf(*response), c.status) << c.name;
    EXPECT_NE(response->body.find("\"error\":\"" + c.code + "\""), std::string::npos) << c.name << ": " << response->body;
    EXPECT_EQ(HeaderOf(*response, "connection"), "close") << c.name;
    socket.ShutDownSending();
    EXPECT_TRUE(ClosesWithoutAnswer(socket)) << c.name;
  }
  EXPECT_EQ(seen_.Count(), 0u);
}

// With every slot taken, a newcomer replaces the unproven connection that
// has waited longest; when every connection has proven itself, the newcomer
// is answered 503 and closed, and once one closes the next is served again.
TEST_F(HttpServerTest, RefusesConnectionsBeyondTheLimit) {
  HttpServerLimits limits;
  limits.max_connections = 8;
  StartServer(limits);
  std::vector<Socket> unproven;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    unproven.push_back(RawConnect(port_));
    ASSERT_TRUE(unproven.back().SendAll("GET /held HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(ReadResponse(unproven.back()).has_value()) << i;  // admitted and now idle
  }
  Socket newcomer = RawConnect(port_);
  ASSERT_TRUE(newcomer.SendAll("GET /new HTTP/1.1\r\n\r\n"));
  const std::optional<Message> served = ReadResponse(newcomer);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(StatusOf(*served), 200);
  EXPECT_TRUE(ClosesWithoutAnswer(unproven.front()));  // the oldest gave way
  EXPECT_EQ(server_->Evictions(), 1u);
  unproven.clear();
  newcomer.Close();

  server_->Stop();
  StartServer(limits);
  std::vector<Socket> proven;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    proven.push_back(RawConnect(port_));
    ASSERT_TRUE(proven.back().SendAll("GET /held HTTP/1.1\r\nX-Proof: good\r\n\r\n"));
    ASSERT_TRUE(ReadResponse(proven.back()).has_value()) << i;
  }
  Socket extra = RawConnect(port_);
  const std::optional<Message> refusal = ReadResponse(extra);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(StatusOf(*refusal), 503);
  EXPECT_EQ(refusal->body, R"({"error":"SERVER_BUSY","detail":"too many connections"})");
  EXPECT_EQ(HeaderOf(*refusal, "connection"), "close");
  EXPECT_TRUE(ClosesWithoutAnswer(extra));

  ASSERT_TRUE(proven.back().SendAll("GET /bye HTTP/1.1\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(ReadResponse(proven.back()).has_value());
  EXPECT_TRUE(ClosesWithoutAnswer(proven.back()));
  // The connection count drops when that thread ends; until then a new
  // connection may still be refused.
  for (int attempt = 0;; ++attempt) {
    Socket next = RawConnect(port_);
    ASSERT_TRUE(next.SendAll("GET /again HTTP/1.1\r\n\r\n"));
    const std::optional<Message> response = ReadResponse(next);
    ASSERT_TRUE(response.has_value());
    if (StatusOf(*response) == 200) break;
    ASSERT_LT(attempt, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// With every slot taken by connections that announced a body and sent
// only some of it, each newcomer gives up the connection accepted longest
// ago, whatever it is doing: a newcomer that has not sent its request yet
// is not given up for the next one, so a peer that reopens its dropped
// connections at once cannot keep others from being served.
TEST_F(HttpServerTest, NewcomersGiveUpTheOldestUnprovenConnectionWhateverItDoes) {
  HttpServerLimits limits;
  limits.max_connections = 8;
  StartServer(limits);
  std::vector<Socket> holders;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    const std::uint64_t before = server_->BufferedBodyBytes();
    holders.push_back(RawConnect(port_));
    ASSERT_TRUE(holders.back().SendAll("POST /held HTTP/1.1\r\nContent-Length: 1000\r\n\r\nsome"));
    // In its body before the next one comes, so the holders' ages are their order.
    for (int round = 0; round < 5000 && server_->BufferedBodyBytes() == before; ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto wait_for_evictions = [&](std::uint64_t count) {
    for (int round = 0; round < 5000 && server_->Evictions() < count; ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return server_->Evictions();
  };
  Socket first = RawConnect(port_);
  ASSERT_EQ(wait_for_evictions(1), 1u);
  Socket second = RawConnect(port_);
  ASSERT_EQ(wait_for_evictions(2), 2u);
  Socket third = RawConnect(port_);
  ASSERT_EQ(wait_for_evictions(3), 3u);
  ASSERT_TRUE(first.SendAll("GET /first HTTP/1.1\r\n\r\n"));
  const std::optional<Message> served = ReadResponse(first);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->body, "ok:/first");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(ClosesWithoutAnswer(holders[i])) << i;
  ASSERT_TRUE(holders[3].SendAll(std::string(996, 'b')));
  const std::optional<Message> finished = ReadResponse(holders[3]);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->body, "ok:/held");
}

// A head the owner's check finds proves its peer makes the connection a
// proven one before a byte of the body is read: the body takes the room
// of proven peers, whole at once, and no newcomer gives the connection up.
TEST_F(HttpServerTest, AHeadThatProvesItsPeerIsReadAsAProvenPeers) {
  HttpServerLimits limits;
  limits.max_connections = 4;
  limits.buffered_body_bytes = 100000;
  limits.unproven_body_bytes = 30000;
  limits.small_body_bytes = 100;
  StartProvingServer(limits, [this](const HttpRequest& request) {
    seen_.Add(request);
    return HttpResponse{200, "text/plain", std::string(request.head_proven ? "proven:" : "unproven:") + request.path, {}};
  });
  // An unproven peer's large body takes the unproven share.
  Socket unproven = RawConnect(port_);
  ASSERT_TRUE(unproven.SendAll("POST /unproven HTTP/1.1\r\nContent-Length: 30000\r\n\r\n" + std::string(20000, 'u')));
  Socket proven = RawConnect(port_);
  ASSERT_TRUE(proven.SendAll("POST /proven HTTP/1.1\r\nX-Proof: yes\r\nContent-Length: 60000\r\n\r\nabc"));
  // Its room is taken whole when its first bytes arrive.
  for (int round = 0; round < 5000 && server_->BufferedBodyBytes() < 90000; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(server_->BufferedBodyBytes(), 90000u);
  // Newcomers give up the unproven peer, never the proven one.
  std::vector<Socket> newcomers;
  for (int i = 0; i < 6; ++i) newcomers.push_back(RawConnect(port_));
  ASSERT_TRUE(proven.SendAll(std::string(60000 - 3, 'p')));
  const std::optional<Message> answer = ReadResponse(proven);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "proven:/proven");
  EXPECT_TRUE(ClosesWithoutAnswer(unproven));
}

// A body counts against the budget by the room its buffer holds, never
// less than what the handler is given, proven or not, and is let go whole.
TEST_F(HttpServerTest, BodiesCountTheRoomTheyHold) {
  HttpServerLimits limits;
  limits.small_body_bytes = 100;
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> held;  // counted, buffer room
  StartProvingServer(limits, [&](const HttpRequest& request) {
    const std::lock_guard<std::mutex> lock(mutex);
    held.emplace_back(server_->BufferedBodyBytes(), request.body.capacity());
    return HttpResponse{200, "text/plain", "ok", {}};
  });
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{40}, std::size_t{70000}, std::size_t{300001},
                                  std::size_t{1} << 20, (std::size_t{3} << 20) + 7}) {
    for (const char* proof : {"", "X-Proof: yes\r\n"}) {
      Socket socket = RawConnect(port_);
      const std::string body(bytes, 'b');
      ASSERT_TRUE(socket.SendAll("POST /b HTTP/1.1\r\n" + std::string(proof) + "Content-Length: " +
                                 std::to_string(bytes) + "\r\n\r\n"));
      // In pieces, as a network delivers a large body.
      for (std::size_t at = 0; at < bytes; at += 50000) ASSERT_TRUE(socket.SendAll(body.substr(at, 50000)));
      const std::optional<Message> answer = ReadResponse(socket);
      ASSERT_TRUE(answer.has_value()) << bytes;
      const std::lock_guard<std::mutex> lock(mutex);
      ASSERT_FALSE(held.empty());
      EXPECT_GE(held.back().first, held.back().second) << bytes << " " << proof;
    }
  }
  server_->Stop();
  EXPECT_EQ(server_->BufferedBodyBytes(), 0u);
  EXPECT_LE(server_->PeakBufferedBodyBytes(), limits.buffered_body_bytes);
}

// A head that trickles in past its deadline, and a body slower than its
// own, end the connection without an answer.
TEST_F(HttpServerTest, SlowHeadsAndBodiesAreCutOff) {
  HttpServerLimits limits;
  limits.head_ms = 300;
  limits.body_base_ms = 300;
  StartServer(limits);

  Socket trickling = RawConnect(port_);
  const std::string head = "GET /slow HTTP/1.1\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  bool closed = false;
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    if (!trickling.SendAll(head.substr(i, 1))) break;
    closed = trickling.WaitReadable(50);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ClosesWithoutAnswer(trickling));

  Socket stalled = RawConnect(port_);
  ASSERT_TRUE(stalled.SendAll("POST /slow HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly a part"));
  EXPECT_TRUE(ClosesWithoutAnswer(stalled));
  EXPECT_EQ(seen_.Count(), 0u);
}

// Bodies hold the budget with the room their bytes take once they arrive,
// never with what their heads announce alone; large bodies of unproven
// peers stop at their share, while a small body and a proven peer's body
// still get through.
TEST_F(HttpServerTest, BufferedBodiesStayWithinTheBudget) {
  HttpServerLimits limits;
  limits.buffered_body_bytes = 1000;
  limits.unproven_body_bytes = 600;
  limits.small_body_bytes = 100;
  StartServer(limits);
  const auto wait_for_held = [&](std::uint64_t bytes) {
    for (int round = 0; round < 2000 && server_->BufferedBodyBytes() != bytes; ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return server_->BufferedBodyBytes();
  };
  // Announcing holds nothing.
  std::vector<Socket> announced;
  for (int i = 0; i < 6; ++i) {
    announced.push_back(RawConnect(port_));
    ASSERT_TRUE(announced.back().SendAll("POST /large HTTP/1.1\r\nContent-Length: 300\r\n\r\n"));
  }
  ExpectServing();
  EXPECT_EQ(server_->BufferedBodyBytes(), 0u);
  // Two unproven large bodies take the room of all 600 of their share; a
  // third passes it.
  const std::string part(250, 'b');
  ASSERT_TRUE(announced[0].SendAll(part));
  ASSERT_EQ(wait_for_held(300), 300u);
  ASSERT_TRUE(announced[1].SendAll(part));
  ASSERT_EQ(wait_for_held(600), 600u);
  ASSERT_TRUE(announced[2].SendAll(part));
  const std::optional<Message> refused = ReadResponse(announced[2]);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(StatusOf(*refused), 503);
  EXPECT_EQ(refused->body, R"({"error":"SERVER_BUSY","detail":"too many request bodies at once"})");
  EXPECT_EQ(HeaderOf(*refused, "connection"), "close");
  // A small body still gets through, and so does a proven peer's large one.
  Socket small = RawConnect(port_);
  ASSERT_TRUE(small.SendAll("POST /small HTTP/1.1\r\nContent-Length: 50\r\n\r\n" + std::string(50, 's')));
  const std::optional<Message> small_answer = ReadResponse(small);
  ASSERT_TRUE(small_answer.has_value());
  EXPECT_EQ(StatusOf(*small_answer), 200);
  Socket proven = RawConnect(port_);
  ASSERT_TRUE(proven.SendAll("GET /proof HTTP/1.1\r\nX-Proof: good\r\n\r\n"));
  ASSERT_TRUE(ReadResponse(proven).has_value());
  ASSERT_TRUE(proven.SendAll("POST /mine HTTP/1.1\r\nContent-Length: 400\r\n\r\n" + std::string(400, 'p')));
  const std::optional<Message> proven_answer = ReadResponse(proven);
  ASSERT_TRUE(proven_answer.has_value());
  EXPECT_EQ(StatusOf(*proven_answer), 200);
  // The first two finish.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(announced[static_cast<std::size_t>(i)].SendAll(std::string(50, 'b')));
    const std::optional<Message> response = ReadResponse(announced[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(StatusOf(*response), 200);
  }
  EXPECT_LE(server_->PeakBufferedBodyBytes(), limits.buffered_body_bytes);
  server_->Stop();
  EXPECT_EQ(server_->BufferedBodyBytes(), 0u);
}

// Garbage, truncated and hostile requests get 400, 413 or a close; the
// server goes on serving.
TEST_F(HttpServerTest, HostileBytesNeverBreakTheServer) {
  HttpServerLimits limits;
  limits.head_ms = 500;
  limits.body_base_ms = 500;
  StartServer(limits);
  std::vector<std::string> inputs = {
      "",
      "GET",
      "GET / HTTP/1.1\r\nHost: a",
      "\r\n\r\n",
      "\r\nGET / HTTP/1.1\r\n\r\n",
      std::string("G\0T / HTTP/1.1\r\n\r\n", 19),
      "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      std::string(70000, 'h'),
      "GET / HTTP/1.1\r\n" + std::string(70000, ':') + "\r\n\r\n",
  };
  std::mt19937 random(20261228);
  for (int i = 0; i < 24; ++i) {
    std::string bytes(static_cast<std::size_t>(random() % 300), '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 256);
    if (i % 2 == 0) bytes += "\r\n\r\n";
    inputs.push_back(bytes);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Socket socket = RawConnect(port_);
    (void)socket.SendAll(inputs[i]);
    socket.ShutDownSending();
    // Answers until the server closes; each one a refusal, or the
    // handler's own answer where the bytes happened to form a request.
    for (;;) {
      const std::optional<Message> response = ReadResponse(socket);
      if (!response) break;
      const std::int32_t status = StatusOf(*response);
      EXPECT_TRUE(status == 400 || status == 413 || status == 431 || status == 501 || status == 505 || status == 200)
          << "input " << i << ": " << status;
    }
  }
  ExpectServing();
}

// A connection whose thread cannot start is closed; the server goes on.
TEST_F(HttpServerTest, FailedThreadStartClosesThatConnectionOnly) {
  std::atomic<int> starts{0};
  std::atomic<bool> failing{true};
  StartServer({}, [&](std::function<void()> body) {
    // The first start is the accept thread's.
    if (starts.fetch_add(1) > 0 && failing.load())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  Socket refused = RawConnect(port_);
  EXPECT_TRUE(ClosesWithoutAnswer(refused));
  failing.store(false);
  ExpectServing();
  EXPECT_EQ(seen_.Count(), 1u);
}

// Stop ends connections that are idle, trickling a head or part way through
// a body, and lets a handler call finish and answer with Connection: close.
TEST_F(HttpServerTest, StopEndsEveryConnectionAndLetsAHandlerFinish) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  // Deadlines far away: only Stop's own shut-down can end these connections.
  HttpServerLimits limits;
  limits.head_ms = 3600000;
  limits.body_base_ms = 3600000;
  limits.socket_timeout_ms = 3600000;
  limits.idle_waits = 1 << 30;
  server_ = std::make_unique<HttpServer>(
      [&](const HttpRequest& request) {
        if (request.path == "/wait") {
          std::unique_lock<std::mutex> lock(mutex);
          entered = true;
          changed.notify_all();
          changed.wait(lock, [&] { return released; });
        }
        return HttpResponse{200, "text/plain", "done", {}};
      },
      limits);
  std::string error;
  ASSERT_TRUE(server_->Start({"127.0.0.1", 0}, &error)) << error;
  const std::uint16_t port = server_->Port();

  Socket idle = RawConnect(port);
  ASSERT_TRUE(idle.SendAll("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(ReadResponse(idle).has_value());
  Socket trickling = RawConnect(port);
  ASSERT_TRUE(trickling.SendAll("GET / HT"));
  Socket mid_body = RawConnect(port);
  ASSERT_TRUE(mid_body.SendAll("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\nsome of it"));
  Socket handled = RawConnect(port);
  ASSERT_TRUE(handled.SendAll("GET /wait HTTP/1.1\r\n\r\n"));
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }

  std::future<void> stopped = std::async(std::launch::async, [&] { server_->Stop(); });
  EXPECT_TRUE(ClosesWithoutAnswer(idle));
  EXPECT_TRUE(ClosesWithoutAnswer(trickling));
  EXPECT_TRUE(ClosesWithoutAnswer(mid_body));
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);  // the handler still runs
  {
    const std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  const std::optional<Message> answer = ReadResponse(handled);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "done");
  EXPECT_EQ(HeaderOf(*answer, "connection"), "close");
  // A guard against a hang, not a speed check: without the shut-down the
  // connections above would hold Stop for an hour.
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The path of a program on PATH, or empty.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Runs a program with `input` on its standard input; its standard output.
std::string RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  int to_child[2];
  int from_child[2];
  EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  EXPECT_EQ(spawned, 0);
  (void)!::write(to_child[1], input.data(), input.size());
  ::close(to_child[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(from_child[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(child, &status, 0);
  return output;
}

// curl, a client we did not write, sees our status lines and reuses one
// connection for two requests.
TEST_F(HttpServerTest, CurlReadsAnswersOverOneConnection) {
  const std::string curl = FindProgram("curl");
  QUORVEL_NEED_JUDGE(router::test_support::ProgramJudgeAbsent("curl", {"--version"}, "curl"));
  StartServer();
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  const std::string output =
      RunProgram({curl, "-sS", "-i", "--noproxy", "*", "--max-time", "20", base + "/forbidden", base + "/hello"}, "");
  EXPECT_NE(output.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("ok:/hello"), std::string::npos) << output;
  ASSERT_EQ(seen_.Count(), 2u);
  EXPECT_EQ(seen_.requests[0].peer, seen_.requests[1].peer);
}

// nc sends a head announcing 300,000,000 bytes and nothing more.
TEST_F(HttpServerTest, NetcatSeesOversizedBodyRefused) {
  const std::string nc = FindProgram("nc");
  QUORVEL_NEED_JUDGE(router::test_support::ProgramJudgeAbsent("nc", {"-h"}, "netcat-openbsd"));
  StartServer();
  const std::string output = RunProgram({nc, "-N", "-w", "20", "127.0.0.1", std::to_string(port_)},
                                        "POST /big HTTP/1.1\r\nContent-Length: 300000000\r\n\r\n");
  EXPECT_EQ(output,
            "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: 29\r\n"
            "Connection: close\r\n\r\n{\"error\":\"PAYLOAD_TOO_LARGE\"}");
  EXPECT_EQ(seen_.Count(), 0u);
}

}  // namespace
}  // namespace router::net
