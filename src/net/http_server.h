#pragma once

// An HTTP/1.1 server on one TCP endpoint: one accept thread, one thread per
// open connection, keep-alive between requests, and one handler for every
// well-formed request. It refuses malformed, oversized and excess requests
// itself and bounds how long a request may take to arrive.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include "net/endpoint.h"
#include "net/http_message.h"
#include "net/tcp_socket.h"

namespace router::net {

// Called on many connection threads at once, with no lock held.
using HttpHandler = std::function<HttpResponse(const HttpRequest& request)>;

// Starts one thread running `body`; throws (std::system_error) when the
// system cannot start one.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// The server's bounds. The defaults are the product's; tests shorten them.
struct HttpServerLimits {
  std::size_t max_connections = 256;               // one more is answered 503 and closed
  std::int64_t head_ms = 30000;                    // a request head must arrive within this, in all
  std::int64_t body_base_ms = 30000;               // a body within this ...
  std::int64_t body_ms_per_mib = 1000;             // ... plus this per MiB it announces
  std::uint64_t buffered_body_bytes = 1ull << 30;  // request bodies held at once, all connections together
  std::int32_t idle_wait_ms = 250;                 // a kept-alive connection waits this long ...
  std::int32_t idle_waits = 240;                   // ... this many times for its next request
  std::int32_t socket_timeout_ms = 30000;          // bounds every single receive and send
};

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HttpServerLimits limits = {}, ThreadStart start_thread = {});
  // Stops the server first when it runs.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens and starts the accept thread; false with the listener's error
  // text. Never called while the server runs; a stopped server may start again.
  [[nodiscard]] bool Start(const Endpoint& endpoint, std::string* error);
  // Shuts every connection down and returns when no thread of the server
  // runs any more. A handler call under way runs to its end and its answer
  // goes out with Connection: close.
  void Stop();

  // The port actually bound by the last successful Start.
  [[nodiscard]] std::uint16_t Port() const { return listener_.Port(); }

  // Request body bytes held now, and the most ever held at once, over all
  // connections; never above HttpServerLimits::buffered_body_bytes.
  [[nodiscard]] std::uint64_t BufferedBodyBytes() const { return buffered_body_bytes_.load(); }
  [[nodiscard]] std::uint64_t PeakBufferedBodyBytes() const { return peak_buffered_body_bytes_.load(); }

 private:
  struct Connection {
    Socket socket;  // shut down by its thread when done, closed when reaped
    std::thread thread;
    std::atomic<bool> done{false};
  };
  class BodyReservation;

  void AcceptLoop();
  void Admit(Socket socket);
  void ReapConnections(bool all);
  void Serve(Connection& connection);
  bool ServeOne(Socket& socket, const std::string& peer);
  HttpResponse CallHandler(const HttpRequest& request) const;

  HttpHandler handler_;
  HttpServerLimits limits_;
  ThreadStart start_thread_;
  Listener listener_;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  std::list<Connection> connections_;  // the accept thread's while it runs, then Stop's
  std::atomic<std::size_t> open_connections_{0};
  std::atomic<std::uint64_t> buffered_body_bytes_{0};
  std::atomic<std::uint64_t> peak_buffered_body_bytes_{0};
};

}  // namespace router::net
