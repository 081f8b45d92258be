#pragma once

// Shared by the LAN tests: a datagram peer on 127.0.0.1 that plays a
// searcher, a scanner, a server or a beacon by hand. Nothing here
// broadcasts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/udp_socket.h"

namespace router::cluster::test {

// Long enough for a loaded machine; a datagram that is expected arrives at
// once, so this bounds only a failing test.
inline constexpr std::int32_t kArrivalMs = 5000;

class Peer {
 public:
  Peer() {
    std::string error;
    EXPECT_TRUE(socket_.Open({"127.0.0.1", 0}, &error)) << error;
  }

  [[nodiscard]] std::uint16_t Port() const { return socket_.Port(); }

  void Send(std::uint16_t port, const std::string& text) { EXPECT_TRUE(socket_.SendTo({"127.0.0.1", port}, text)); }

  // The next datagram's text, or nothing within the time.
  [[nodiscard]] std::optional<std::string> Next(std::int32_t timeout_ms = kArrivalMs) {
    std::optional<net::UdpSocket::Datagram> datagram = socket_.Receive(timeout_ms);
    if (!datagram) return std::nullopt;
    last_sender_port_ = datagram->sender_port;
    return std::move(datagram->text);
  }

  // The UDP port the last datagram came from.
  [[nodiscard]] std::uint16_t LastSenderPort() const { return last_sender_port_; }

 private:
  net::UdpSocket socket_;
  std::uint16_t last_sender_port_ = 0;
};

// The members of a JSON object text; empty for anything else.
inline json::Members MembersOf(const std::string& text) {
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return {};
  const auto& members = std::get<json::kObjectIndex>(document->data);
  return members ? *members : json::Members{};
}

}  // namespace router::cluster::test
