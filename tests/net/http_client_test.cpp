#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_test_support.h"
#include "net/http_server.h"

namespace router::net {
namespace {

using test::kTestTimeoutMs;

const char* const kKeptAlive = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";

// A server that follows a script, one connection at a time: for each
// connection, one reply per request read (the raw bytes to send; an empty
// reply closes the connection instead of answering), then it closes.
// Connections beyond the script are recorded too, so a test can tell that
// a request was sent again.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::vector<std::string>> script) : script_(std::move(script)) {
    std::string error;
    EXPECT_TRUE(listener_.Open({"127.0.0.1", 0}, &error)) << error;
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedServer() { Finish(); }

  // Waits until the script has run and no connection beyond it came.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

  [[nodiscard]] Endpoint Where() const { return {"127.0.0.1", listener_.Port()}; }

  // "connection number: method path" of every request read.
  std::vector<std::string> Requests() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  void WaitUntilClosed(int connections) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return closed_ >= connections; });
  }

 private:
  void Run() {
    for (std::size_t index = 0;; ++index) {
      // A connection past the script gets a short wait: none is expected.
      std::optional<Socket> socket = listener_.Accept(index < script_.size() ? kTestTimeoutMs : 300);
      if (!socket) return;
      socket->SetTimeouts(kTestTimeoutMs);
      const std::vector<std::string> replies = index < script_.size() ? script_[index] : std::vector<std::string>{""};
      for (const std::string& reply : replies) {
        std::optional<Message> request = test::ReadResponse(*socket);
        if (!request) break;
        Record(std::to_string(index) + ": " + request->start_line.substr(0, request->start_line.rfind(' ')));
        if (reply.empty() || !socket->SendAll(reply)) break;
      }
      socket->Close();
      const std::lock_guard<std::mutex> lock(mutex_);
      ++closed_;
      changed_.notify_all();
    }
  }

  void Record(std::string request) {
    const std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }

  std::vector<std::vector<std::string>> script_;
  Listener listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  int closed_ = 0;
};

TEST(HttpCallTest, FailuresNameTheEndpoint) {
  std::uint16_t closed_port = 0;
  {
    Listener listener;
    std::string error;
    ASSERT_TRUE(listener.Open({"127.0.0.1", 0}, &error)) << error;
    closed_port = listener.Port();
  }
  const std::string port = std::to_string(closed_port);
  const HttpResult refused = HttpCall({"127.0.0.1", closed_port}, "GET", "/", "", "application/json", 2000);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.error, "cannot connect to 127.0.0.1:" + port);

  const HttpResult unwritable = HttpCall({"127.0.0.1", closed_port}, "GET", "/a b", "", "application/json", 2000);
  EXPECT_EQ(unwritable.error, "the request is not valid HTTP for 127.0.0.1:" + port);
  const HttpResult injected = HttpCall({"127.0.0.1", closed_port}, "GET", "/", "", "application/json", 2000,
                                       {{"X-Auth", "v1\r\nX-Other: 1"}});
  EXPECT_EQ(injected.error, "the request is not valid HTTP for 127.0.0.1:" + port);

  struct Case {
    const char* name;
    std::string reply;
    const char* error;
  };
  const Case cases[] = {
      {"closed after the request", "", "no complete response from "},
      {"an unreadable status line", "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n", "an unreadable status line from "},
      {"a refused length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "no complete response from "},
  };
  for (const Case& c : cases) {
    ScriptedServer server({{c.reply}});
    const HttpResult result = HttpCall(server.Where(), "POST", "/p", "{}", "application/json", kTestTimeoutMs);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_TRUE(result.body.empty()) << c.name;
    EXPECT_EQ(result.error, c.error + server.Where().Str()) << c.name;
  }
}

TEST(HttpCallTest, AWholeBoundEndsAnAnswerThatTricklesInsideEachReceiveBound) {
  Listener listener;
  std::string error;
  ASSERT_TRUE(listener.Open({"127.0.0.1", 0}, &error)) << error;
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    std::optional<Socket> socket = listener.Accept(kTestTimeoutMs);
    if (!socket) return;
    socket->SetTimeouts(kTestTimeoutMs);
    static_cast<void>(test::ReadResponse(*socket));
    if (!socket->SendAll("HTTP/1.1 200 OK\r\n")) return;
    while (!done.load() && socket->SendAll("X")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  const Endpoint where{"127.0.0.1", listener.Port()};
  // The trickle never ends on its own: only the whole bound ends the call.
  const HttpResult result = HttpCall(where, "GET", "/", "", "application/json", 1000, {}, 300);
  done.store(true);
  trickle.join();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "no complete response from " + where.Str() + " within 300 ms");
}

TEST(HttpCallTest, ReadsAnswersWhateverTheirStatus) {
  {
    ScriptedServer server({{"HTTP/1.1 404 Not Found\r\nContent-Length: 21\r\nX-Quorvel-Reply: v1 mac=ab\r\n\r\n"
                            R"({"error":"NOT_FOUND"})"}});
    const HttpResult result = HttpCall(server.Where(), "GET", "/v1/agents/7/log", "", "application/json", kTestTimeoutMs);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.body, R"({"error":"NOT_FOUND"})");
    EXPECT_EQ(result.headers.at("x-quorvel-reply"), "v1 mac=ab");
  }
  {
    // Without Content-Length the body runs to the close.
    ScriptedServer server({{"HTTP/1.1 200 OK\r\n\r\nall of the body"}});
    const HttpResult result = HttpCall(server.Where(), "GET", "/", "", "application/json", kTestTimeoutMs);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body, "all of the body");
  }
}

// The request on the wire, as the server reads it, with extra headers.
TEST(HttpCallTest, SendsTheRequestAsFramed) {
  std::mutex mutex;
  HttpRequest seen;
  HttpServer server([&](const HttpRequest& request) {
    const std::lock_guard<std::mutex> lock(mutex);
    seen = request;
    return HttpResponse{};
  });
  std::string error;
  ASSERT_TRUE(server.Start({"127.0.0.1", 0}, &error)) << error;
  const Endpoint where{"127.0.0.1", server.Port()};
  const HttpResult result = HttpCall(where, "POST", "/v1/jobs?x=1", "{\"a\":1}", "application/json", kTestTimeoutMs,
                                     {{"X-Quorvel-Auth", "v1 ts=1 nonce=n mac=m"}});
  ASSERT_TRUE(result.ok) << result.error;
  const std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v1/jobs");
  EXPECT_EQ(seen.query, "x=1");
  EXPECT_EQ(seen.body, "{\"a\":1}");
  const HttpHeaders expected = {{"connection", "close"},
                                {"content-length", "7"},
                                {"content-type", "application/json"},
                                {"host", where.Str()},
                                {"x-quorvel-auth", "v1 ts=1 nonce=n mac=m"}};
  EXPECT_EQ(seen.headers, expected);
}

// Connections the pool handed back, told apart by the peer the server saw.
class PooledServer {
 public:
  // `inside_handler` runs in every handler call.
  explicit PooledServer(std::function<void()> inside_handler = {}) : inside_handler_(std::move(inside_handler)) {
    std::string error;
    EXPECT_TRUE(server_.Start({"127.0.0.1", 0}, &error)) << error;
  }
  [[nodiscard]] Endpoint Where() const { return {"127.0.0.1", server_.Port()}; }

  // The peer of the call's connection.
  std::string PeerOf(HttpClient& client) {
    const HttpResult result = client.Call(Where(), "GET", "/peer", "", "application/json", kTestTimeoutMs);
    EXPECT_TRUE(result.ok) << result.error;
    return result.body;
  }

 private:
  std::function<void()> inside_handler_;
  HttpServer server_{[this](const HttpRequest& request) {
    if (inside_handler_) inside_handler_();
    return HttpResponse{200, "text/plain", request.peer, {}};
  }};
};

TEST(HttpClientTest, ReusesConnectionsUntilTheyAgeOrAreCleared) {
  PooledServer server;
  std::chrono::steady_clock::time_point now{};
  HttpClient client([&] { return now; });
  const std::string first = server.PeerOf(client);
  EXPECT_EQ(server.PeerOf(client), first);
  EXPECT_EQ(client.IdleConnections(server.Where()), 1u);

  now += std::chrono::seconds(20);  // exactly the limit is still reused
  EXPECT_EQ(server.PeerOf(client), first);
  now += std::chrono::seconds(19);
  EXPECT_EQ(server.PeerOf(client), first);
  now += std::chrono::seconds(21);
  const std::string second = server.PeerOf(client);
  EXPECT_NE(second, first);

  client.Clear();
  EXPECT_EQ(client.IdleConnections(server.Where()), 0u);
  EXPECT_NE(server.PeerOf(client), second);
}

TEST(HttpClientTest, KeepsAtMostFourIdleConnectionsPerEndpoint) {
  // Every call waits inside the handler until all are there, so each one
  // holds a connection of its own.
  constexpr int kCalls = 6;
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  PooledServer server([&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++inside;
    arrived.notify_all();
    arrived.wait(lock, [&] { return inside >= kCalls; });
  });
  HttpClient client;
  std::vector<std::thread> calls;
  std::vector<std::string> peers(kCalls);
  for (int i = 0; i < kCalls; ++i) calls.emplace_back([&, i] { peers[i] = server.PeerOf(client); });
  for (std::thread& call : calls) call.join();
  EXPECT_EQ(std::set<std::string>(peers.begin(), peers.end()).size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(client.IdleConnections(server.Where()), kMaxIdlePerEndpoint);
}

// What a call does after the server has closed or dropped a pooled
// connection: a connection found closed is never used; a request lost
// after it was sent is repeated only for a GET.
TEST(HttpClientTest, RepeatsOnlyWhatTheServerCannotHaveActedOn) {
  {
    // Answers one request, then closes while the connection idles.
    ScriptedServer server({{kKeptAlive}, {kKeptAlive}});
    HttpClient client;
    ASSERT_TRUE(client.Call(server.Where(), "GET", "/a", "", "application/json", kTestTimeoutMs).ok);
    server.WaitUntilClosed(1);
    const HttpResult post = client.Call(server.Where(), "POST", "/b", "{}", "application/json", kTestTimeoutMs);
    EXPECT_TRUE(post.ok) << post.error;
    server.Finish();
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"0: GET /a", "1: POST /b"}));
  }
  struct Case {
    const char* method;
    std::vector<std::vector<std::string>> script;  // the second request is read, then the connection closed
    bool ok;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"POST", {{kKeptAlive, ""}}, false, {"0: GET /a", "0: POST /b"}},
      {"GET", {{kKeptAlive, ""}, {kKeptAlive}}, true, {"0: GET /a", "0: GET /b", "1: GET /b"}},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.script);
    HttpClient client;
    ASSERT_TRUE(client.Call(server.Where(), "GET", "/a", "", "application/json", kTestTimeoutMs).ok);
    const HttpResult second = client.Call(server.Where(), c.method, "/b", "{}", "application/json", kTestTimeoutMs);
    EXPECT_EQ(second.ok, c.ok) << c.method;
    if (!c.ok) {
      EXPECT_EQ(second.error, "no complete response from " + server.Where().Str());
    }
    server.Finish();
    EXPECT_EQ(server.Requests(), c.requests) << c.method;
  }
}

TEST(HttpClientTest, AnswerWithoutKeepAliveClosesTheConnection) {
  ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
                         {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
                         {kKeptAlive}});
  HttpClient client;
  for (const char* path : {"/a", "/b", "/c"})
    ASSERT_TRUE(client.Call(server.Where(), "GET", path, "", "application/json", kTestTimeoutMs).ok) << path;
  EXPECT_EQ(client.IdleConnections(server.Where()), 1u);
  client.Clear();
  server.Finish();
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"0: GET /a", "1: GET /b", "2: GET /c"}));
}

}  // namespace
}  // namespace router::net
