#pragma once

// Shared by the HTTP tests: a raw loopback client that writes bytes as they
// stand and reads the server's answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/http_message.h"
#include "net/tcp_socket.h"

namespace router::net::test {

inline constexpr std::int32_t kTestTimeoutMs = 10000;

inline Socket RawConnect(std::uint16_t port) {
  std::string error;
  std::optional<Socket> socket = Connect({"127.0.0.1", port}, kTestTimeoutMs, &error);
  EXPECT_TRUE(socket.has_value()) << error;
  if (!socket) return Socket();
  socket->SetTimeouts(kTestTimeoutMs);
  return std::move(*socket);
}

inline ReceiveBytes ReceiverOf(Socket& socket) {
  return [&socket](char* buffer, std::int32_t capacity) { return socket.Receive(buffer, capacity); };
}

// One response as the server frames it (always with Content-Length).
inline std::optional<Message> ReadResponse(Socket& socket) { return ReadMessage(ReceiverOf(socket), false); }

// Whether the peer closes the connection without sending anything more.
inline bool ClosesWithoutAnswer(Socket& socket) {
  char byte;
  return socket.Receive(&byte, 1) == 0;
}

inline std::string HeaderOf(const Message& message, const std::string& name) {
  const auto found = message.headers.find(name);
  return found == message.headers.end() ? std::string() : found->second;
}

inline std::int32_t StatusOf(const Message& response) { return ParseStatusLine(response.start_line).value_or(0); }

}  // namespace router::net::test
