#pragma once

// A server on 127.0.0.1 for the targets of HTTP clients: it takes each
// connection, reads the request's head, and hands it to a function that
// says what bytes go back and whether the connection then closes. It runs
// on one thread of its own until it is destroyed.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_message.h"
#include "net/tcp_socket.h"

namespace router::fuzz {

struct RawAnswer {
  std::string bytes;
  bool close = true;  // else the connection stays open until the server goes
};

class RawServer {
 public:
  using Answer = std::function<RawAnswer(const net::MessageHead& request)>;

  explicit RawServer(Answer answer) : answer_(std::move(answer)) {
    std::string error;
    if (!listener_.Open({"127.0.0.1", 0}, &error)) return;
    thread_ = std::thread([this] {
      while (!stopping_.load()) {
        // A short wait: a target makes and ends a server for each input,
        // and its end waits out the Accept in hand.
        std::optional<net::Socket> socket = listener_.Accept(2);
        if (!socket) continue;
        socket->SetTimeouts(1000);
        std::string pending;
        net::MessageHead head;
        const net::ReceiveBytes receive = [&](char* buffer, std::int32_t capacity) {
          return socket->Receive(buffer, capacity);
        };
        if (net::ReadHead(receive, pending, head, nullptr) != net::HeadOutcome::Read) continue;
        const RawAnswer answer = answer_(head);
        (void)socket->SendAll(answer.bytes);
        if (answer.close) {
          socket->ShutDownBoth();
        } else {
          kept_.push_back(std::move(*socket));
        }
      }
    });
  }
  ~RawServer() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  [[nodiscard]] std::uint16_t Port() const { return listener_.Port(); }
  [[nodiscard]] bool Listening() const { return listener_.IsOpen(); }

 private:
  Answer answer_;
  net::Listener listener_;
  std::vector<net::Socket> kept_;  // the server thread's alone
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace router::fuzz
