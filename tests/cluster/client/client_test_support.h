#pragma once

// What the client's tests share: a real cluster server in a process of its
// own with a client of it, and raw TCP servers that misbehave in the ways
// a client must survive (silence, trickles, garbage, lost answers), one of
// them a relay in front of the real server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../server/server_process_support.h"
#include "cluster/client/cluster_client.h"
#include "net/http_message.h"
#include "net/tcp_socket.h"

namespace router::cluster::test {

using namespace std::chrono_literals;

// A server process on a scratch state folder and a client holding its
// token, with short time-outs so that a fault shows within a test.
struct ServedClient {
  ServedClient() : process(scratch.path / "server") {
    std::filesystem::create_directories(scratch.path / "server");
  }
  void Start() {
    ASSERT_NO_FATAL_FAILURE(process.Start());
    client = ClusterClient({"127.0.0.1", process.port}, process.token);
    client.timeouts = {5000, 10000, 10000};
  }

  net::test::ScratchFolder scratch;
  ServerProcess process;
  ClusterClient client;
};

// A TCP server on 127.0.0.1 whose connections are handled by a function
// given the connection's number (from 0) and a flag set when the server
// stops; each connection runs on a thread of its own.
class RawServer {
 public:
  using Handler = std::function<void(net::Socket& socket, int index, const std::atomic<bool>& stopping)>;

  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    std::string error;
    EXPECT_TRUE(listener_.Open({"127.0.0.1", 0}, &error)) << error;
    accepting_ = std::thread([this] {
      while (!stopping_.load()) {
        std::optional<net::Socket> socket = listener_.Accept(50);
        if (!socket) continue;
        const int index = accepted_.fetch_add(1);
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, index, s = std::make_shared<net::Socket>(std::move(*socket))] {
          handler_(*s, index, stopping_);
        });
      }
    });
  }
  ~RawServer() {
    stopping_.store(true);
    accepting_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& connection : connections_) connection.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  [[nodiscard]] net::Endpoint Endpoint() const { return {"127.0.0.1", listener_.Port()}; }
  [[nodiscard]] int Accepted() const { return accepted_.load(); }

 private:
  Handler handler_;
  net::Listener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread accepting_;
};

// The request on a raw connection, read whole.
inline std::optional<net::Message> ReadRequest(net::Socket& socket) {
  socket.SetTimeouts(5000);
  return net::ReadMessage([&socket](char* buffer, std::int32_t capacity) { return socket.Receive(buffer, capacity); },
                          false);
}

// Sends one answer with the given status, body and headers, then closes.
inline void Answer(net::Socket& socket, int status, const std::string& body, const net::HeaderLines& headers = {}) {
  const std::string head = net::Head("HTTP/1.1 " + std::to_string(status) + " X", "application/json", body.size(),
                                     false, headers);
  static_cast<void>(socket.SendAll(head + body));
}

// Passes a request read from `socket` on to the real server and gives its
// answer, signature and all.
inline net::HttpResult Forward(const net::Message& request, std::uint16_t server_port) {
  const std::optional<net::RequestLine> line = net::ParseRequestLine(request.start_line);
  if (!line) return {};
  const std::string target = line->query.empty() ? line->path : line->path + "?" + line->query;
  net::HeaderLines headers;
  if (const auto auth = request.headers.find("x-quorvel-auth"); auth != request.headers.end()) {
    headers.emplace_back(std::string(kAuthHeaderName), auth->second);
  }
  const auto type = request.headers.find("content-type");
  return net::HttpCall({"127.0.0.1", server_port}, line->method, target, request.body,
                       type == request.headers.end() ? "application/json" : type->second, 10000, headers);
}

inline void PassBack(net::Socket& socket, const net::HttpResult& answer) {
  net::HeaderLines headers;
  if (const auto reply = answer.headers.find("x-quorvel-reply"); reply != answer.headers.end()) {
    headers.emplace_back(std::string(kReplyHeaderName), reply->second);
  }
  Answer(socket, answer.status, answer.body, headers);
}

// How many jobs the server holds, whatever their state.
inline std::int64_t JobsOnServer(const ClusterClient& client) {
  const net::HttpResult status = client.Call("GET", "/v1/status", "", "application/json", 5000);
  EXPECT_TRUE(status.ok) << status.error;
  const std::optional<json::Value> document = json::ParseDocument(status.body, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return -1;
  const json::Value* counts = json::Find(*std::get<json::kObjectIndex>(document->data), "job_counts");
  if (counts == nullptr || counts->Index() != json::kObjectIndex) return -1;
  std::int64_t total = 0;
  for (const auto& [state, count] : *std::get<json::kObjectIndex>(counts->data)) {
    if (count.Index() == json::kIntegerIndex) total += std::get<json::kIntegerIndex>(count.data);
  }
  return total;
}

}  // namespace router::cluster::test
