#pragma once

// Owners of TCP sockets over IPv4: a connected socket, a listening socket
// that accepts with a time-out, and an outgoing connection with a time-out.
// Every time-out is in milliseconds: 0 returns at once, a negative value
// waits without limit. Failures are values with an English text that ends
// with the endpoint; nothing here throws for network conditions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/endpoint.h"

namespace router::net {

// One connected stream socket, blocking, closed when destroyed. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int handle) : handle_(handle) {}
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }
  void Close();

  // Sends every byte, in chunks of at most 1 MiB, never raising SIGPIPE;
  // false when the connection fails or the send time-out passes.
  [[nodiscard]] bool SendAll(std::string_view bytes);
  // One receive: the bytes read, 0 when the peer closed, -1 on error or
  // time-out.
  [[nodiscard]] std::int32_t Receive(char* buffer, std::int32_t capacity);
  // Whether data (or the peer's close, or a failure) waits to be read.
  [[nodiscard]] bool WaitReadable(std::int32_t timeout_ms) const;
  // Bounds every later blocking receive and send; 0 or less: no bound.
  void SetTimeouts(std::int32_t timeout_ms);
  // The peer's dotted address and port ("192.168.1.20:51734"); "?" when
  // unknown.
  [[nodiscard]] std::string Peer() const;

  // Ends the receiving side (a blocked receive or wait returns at once, as
  // if the peer had closed) or both sides, without releasing the handle, so
  // another thread may call it while the owner is blocked on the socket.
  void ShutDownReceiving() const;
  void ShutDownSending() const;
  void ShutDownBoth() const;

 private:
  int handle_ = -1;
};

// A listening socket. Move-only; closed when destroyed.
class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens (backlog 128). No second listener can share the
  // address and port while this one is open. On failure `error` is "cannot
  // listen on " + the endpoint + " (in use, or not an address of this
  // machine)", or the resolver's text.
  [[nodiscard]] bool Open(const Endpoint& endpoint, std::string* error);
  // The next connection within the time-out, or nothing.
  [[nodiscard]] std::optional<Socket> Accept(std::int32_t timeout_ms);
  void Close();
  [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }
  // The port actually bound (how a listener asked for port 0 learns its
  // port); 0 before the first successful Open, kept after Close.
  [[nodiscard]] std::uint16_t Port() const { return port_; }

 private:
  int handle_ = -1;
  std::uint16_t port_ = 0;
};

// Connects within the time-out. Refusal, time-out and unreachable networks
// all give "cannot connect to " + the endpoint.
[[nodiscard]] std::optional<Socket> Connect(const Endpoint& endpoint, std::int32_t timeout_ms, std::string* error);

}  // namespace router::net
