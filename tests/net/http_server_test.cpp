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
// anything else 200 with the body "ok:" + path.
HttpResponse TestAnswer(const HttpRequest& request) {
  if (request.path == "/forbidden") return {403, "application/json", R"({"error":"FORBIDDEN"})", {}};
  if (request.path == "/throw-standard") throw std::runtime_error("a secret the peer must not see");
  if (request.path == "/throw-other") throw 42;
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
      {"a malformed request line", "GET /x\r\n\r\n", 400, R"({"error":"MALFORMED_REQUEST_LINE"})", "keep-alive"},
      {"a standard exception", "GET /throw-standard HTTP/1.1\r\n\r\n", 500, R"({"error":"INTERNAL","detail":"exception"})",
       "keep-alive"},
      {"any other exception", "GET /throw-other HTTP/1.1\r\n\r\n", 500, R"({"error":"INTERNAL","detail":"exception"})",
       "keep-alive"},
      {"a body read whole", "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 200, "ok:/b", "keep-alive"},
      {"a status without a phrase", "GET /forbidden HTTP/1.1\r\n\r\n", 403, R"({"error":"FORBIDDEN"})", "keep-alive"},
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

  ASSERT_TRUE(socket.SendAll("GET /last HTTP/1.1\r\nConnection: Close\r\n\r\n"));
  const std::optional<Message> last = ReadResponse(socket);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(HeaderOf(*last, "connection"), "close");
  EXPECT_TRUE(ClosesWithoutAnswer(socket));
}

TEST_F(HttpServerTest, CarriesExtraHeadersBothWays) {
  server_ = std::make_unique<HttpServer>([](const HttpRequest& request) {
    HttpResponse response;
    response.body = "{}";
    response.headers = {{"X-Quorvel-Reply", "v1 mac=" + request.headers.at("x-quorvel-auth")}};
    return response;
  });
  std::string error;
  ASSERT_TRUE(server_->Start({"127.0.0.1", 0}, &error)) << error;
  Socket socket = RawConnect(server_->Port());
  ASSERT_TRUE(socket.SendAll("GET / HTTP/1.1\r\nX-Quorvel-Auth: v1 abc\r\n\r\n"));
  const std::optional<Message> response = ReadResponse(socket);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(HeaderOf(*response, "x-quorvel-reply"), "v1 mac=v1 abc");
}

// A handler that answers with a header that cannot be written gets 500,
// never a response with lines of its own making.
TEST_F(HttpServerTest, UnwritableHandlerHeadersAnswerInternal) {
  server_ = std::make_unique<HttpServer>([](const HttpRequest&) {
    HttpResponse response;
    response.headers = {{"X-Reply", "a\r\nSet-Cookie: b"}};
    return response;
  });
  std::string error;
  ASSERT_TRUE(server_->Start({"127.0.0.1", 0}, &error)) << error;
  Socket socket = RawConnect(server_->Port());
  ASSERT_TRUE(socket.SendAll("GET / HTTP/1.1\r\n\r\n"));
  const std::optional<Message> response = ReadResponse(socket);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(StatusOf(*response), 500);
  EXPECT_FALSE(response->headers.contains("set-cookie"));
}

TEST_F(HttpServerTest, OversizedLengthIsRefusedWithoutReadingOrCallingTheHandler) {
  StartServer();
  for (const char* length : {"300000000", "268435457", "+5", "-1", ""}) {
    Socket socket = RawConnect(port_);
    ASSERT_TRUE(socket.SendAll(std::string("POST /big HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\nsome"));
    const std::optional<Message> response = ReadResponse(socket);
    ASSERT_TRUE(response.has_value()) << length;
    EXPECT_EQ(StatusOf(*response), 413) << length;
    EXPECT_EQ(response->body, R"({"error":"PAYLOAD_TOO_LARGE"})") << length;
    EXPECT_EQ(HeaderOf(*response, "connection"), "close") << length;
    socket.ShutDownSending();
    EXPECT_TRUE(ClosesWithoutAnswer(socket)) << length;
  }
  EXPECT_EQ(seen_.Count(), 0u);
}

// The 257th connection open at once is answered 503 and closed; once one
// closes, the next is served again.
TEST_F(HttpServerTest, RefusesConnectionsBeyondTheLimit) {
  StartServer();
  const std::size_t limit = HttpServerLimits{}.max_connections;
  std::vector<Socket> open;
  for (std::size_t i = 0; i < limit; ++i) {
    open.push_back(RawConnect(port_));
    ASSERT_TRUE(open.back().SendAll("GET /held HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(ReadResponse(open.back()).has_value()) << i;  // admitted and now idle
  }
  Socket extra = RawConnect(port_);
  const std::optional<Message> refusal = ReadResponse(extra);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(StatusOf(*refusal), 503);
  EXPECT_EQ(refusal->body, R"({"error":"SERVER_BUSY","detail":"too many connections"})");
  EXPECT_EQ(HeaderOf(*refusal, "connection"), "close");
  EXPECT_TRUE(ClosesWithoutAnswer(extra));

  ASSERT_TRUE(open.back().SendAll("GET /bye HTTP/1.1\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(ReadResponse(open.back()).has_value());
  EXPECT_TRUE(ClosesWithoutAnswer(open.back()));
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

// Bodies announced at once may not hold more than the budget: those that
// would pass it are refused with 503 before any of their bytes are read.
TEST_F(HttpServerTest, BufferedBodiesStayWithinTheBudget) {
  HttpServerLimits limits;
  limits.buffered_body_bytes = 1000;
  StartServer(limits);
  const std::string body(300, 'b');
  std::vector<Socket> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(RawConnect(port_));
    ASSERT_TRUE(clients.back().SendAll("POST /large HTTP/1.1\r\nContent-Length: 300\r\n\r\n"));
  }
  // Three fit (900 bytes); the other three are answered at once.
  std::vector<bool> refused(clients.size(), false);
  std::size_t refusals = 0;
  for (int round = 0; round < 1000 && refusals < 3; ++round) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (refused[i] || !clients[i].WaitReadable(0)) continue;
      const std::optional<Message> response = ReadResponse(clients[i]);
      ASSERT_TRUE(response.has_value());
      EXPECT_EQ(StatusOf(*response), 503);
      EXPECT_EQ(response->body, R"({"error":"SERVER_BUSY","detail":"too many request bodies at once"})");
      refused[i] = true;
      ++refusals;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(refusals, 3u);
  EXPECT_EQ(server_->BufferedBodyBytes(), 900u);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (refused[i]) continue;
    ASSERT_TRUE(clients[i].SendAll(body));
    const std::optional<Message> response = ReadResponse(clients[i]);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(StatusOf(*response), 200);
  }
  EXPECT_EQ(server_->PeakBufferedBodyBytes(), 900u);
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
      EXPECT_TRUE(status == 400 || status == 413 || status == 200) << "input " << i << ": " << status;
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
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  StartServer();
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  const std::string output =
      RunProgram({curl, "-sS", "-i", "--noproxy", "*", "--max-time", "20", base + "/forbidden", base + "/hello"}, "");
  EXPECT_NE(output.find("HTTP/1.1 403 Status\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("ok:/hello"), std::string::npos) << output;
  ASSERT_EQ(seen_.Count(), 2u);
  EXPECT_EQ(seen_.requests[0].peer, seen_.requests[1].peer);
}

// nc sends a head announcing 300,000,000 bytes and nothing more.
TEST_F(HttpServerTest, NetcatSeesOversizedBodyRefused) {
  const std::string nc = FindProgram("nc");
  if (nc.empty()) GTEST_SKIP() << "nc is not installed";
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
