#pragma once

// An HTTP/1.1 server on one TCP endpoint: one accept thread, one thread per
// open connection, keep-alive between requests, pipelined requests answered
// in order, and one handler for every well-formed request. It refuses
// malformed, oversized and excess requests itself and bounds how long a
// request may take to arrive.
//
// Peers that prove nothing cannot hold what proven ones need: a handler
// marks an answer `proven` when its request proved the peer (a valid
// signature), and `close` when it did not; the owner's head check may find
// the head alone proves it, before the body is read. When every connection
// slot is taken, the connection that has proven nothing and was accepted
// longest ago is given up for the newcomer, whatever it is doing, so a
// newcomer has all the time that slots of others take to turn over to
// send its request. Request bodies count against the shared budget by the
// room their buffers hold: a proven peer's body takes its whole room when
// its first bytes arrive, an unproven one's grows with what arrives, and
// large bodies on unproven connections may not take the share kept for
// the others.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "net/endpoint.h"
#include "net/http_message.h"
#include "net/tcp_socket.h"

namespace router::net {

// Called on many connection threads at once, with no lock held.
using HttpHandler = std::function<HttpResponse(const HttpRequest& request)>;

// What the server's owner decides from a request's head, before a byte of
// its body is read (the request passed has no body).
struct HeadVerdict {
  // Answered at once; the body is not read and the connection closes.
  std::optional<HttpResponse> refusal;
  // A longer announced body is answered 413 without being read.
  std::uint64_t max_body_bytes = kMaxBodyBytes;
  // The head proves its peer (a signature that covers the body's digest):
  // the connection is a proven one from here on, before its body is read.
  bool proven = false;
};
using HeadCheck = std::function<HeadVerdict(const HttpRequest& head)>;

// Starts one thread running `body`; throws (std::system_error) when the
// system cannot start one.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// The server's bounds. The defaults are the product's; tests shorten them.
struct HttpServerLimits {
  std::size_t max_connections = 256;               // one more replaces an unproven one, or is answered 503
  std::int64_t head_ms = 30000;                    // a request head must arrive within this, in all
  std::int64_t body_base_ms = 30000;               // a body within this ...
  std::int64_t body_ms_per_mib = 1000;             // ... plus this per MiB it announces
  std::uint64_t buffered_body_bytes = 1ull << 30;  // request body bytes held at once, all connections together
  // Bodies larger than small_body_bytes on connections that have proven
  // nothing hold at most this much together: the rest stays for proven
  // peers and for small bodies (heartbeats, results) of anyone, which
  // together never need more than max_connections * small_body_bytes.
  std::uint64_t unproven_body_bytes = 3ull << 28;  // 768 MiB
  std::uint64_t small_body_bytes = 1u << 20;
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

  // Sets the check of request heads; only while the server is not running.
  void SetHeadCheck(HeadCheck check) { head_check_ = std::move(check); }

  // Listens and starts the accept thread; false with the listener's error
  // text. Never called while the server runs; a stopped server may start again.
  [[nodiscard]] bool Start(const Endpoint& endpoint, std::string* error);
  // Shuts every connection down and returns when no thread of the server
  // runs any more. A handler call under way runs to its end and its answer
  // goes out with Connection: close.
  void Stop();

  // Serves one connection the caller holds on the calling thread until it
  // ends, as a connection thread would: the connection loop without the
  // listener, for tests and fuzzing that bring their own socket pair.
  void ServeConnection(Socket socket);

  // The port actually bound by the last successful Start.
  [[nodiscard]] std::uint16_t Port() const { return listener_.Port(); }

  // The room request bodies hold now, and the most they ever held at once,
  // over all connections; never above HttpServerLimits::buffered_body_bytes.
  [[nodiscard]] std::uint64_t BufferedBodyBytes() const { return buffered_body_bytes_.load(); }
  [[nodiscard]] std::uint64_t PeakBufferedBodyBytes() const { return peak_buffered_body_bytes_.load(); }
  // Connections given up for newcomers so far.
  [[nodiscard]] std::uint64_t Evictions() const { return evictions_.load(); }

 private:
  // Where a connection's thread stands. The accept thread may take a
  // connection that waits for a head, is idle or reads a body (Evicted);
  // the connection thread moves on only from the phase it left it in.
  enum class Phase : std::uint8_t { Head, Idle, Body, Handler, Evicted };
  struct Connection {
    Socket socket;  // shut down by its thread when done, closed when reaped
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<Phase> phase{Phase::Head};
    std::atomic<bool> proven{false};
    std::int64_t accepted = 0;  // steady clock ticks; set before its thread starts
  };
  class BodyReservation;
  class BodyReader;

  void AcceptLoop();
  void Admit(Socket socket);
  bool Room();
  bool EvictOne();
  void ReapConnections(bool all);
  void Serve(Connection& connection);
  bool ServeOne(Connection& connection, const std::string& peer, std::string& pending);
  static bool Enter(Connection& connection, Phase from, Phase to) {
    return connection.phase.compare_exchange_strong(from, to);  // false: given up meanwhile
  }
  HttpResponse CallHandler(const HttpRequest& request) const;

  HttpHandler handler_;
  HttpServerLimits limits_;
  ThreadStart start_thread_;
  HeadCheck head_check_;
  Listener listener_;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  std::list<Connection> connections_;  // the accept thread's while it runs, then Stop's
  std::atomic<std::size_t> open_connections_{0};
  std::atomic<std::size_t> evicted_open_{0};  // given up, thread not ended yet
  std::atomic<std::uint64_t> evictions_{0};
  std::atomic<std::uint64_t> buffered_body_bytes_{0};
  std::atomic<std::uint64_t> unproven_large_body_bytes_{0};
  std::atomic<std::uint64_t> peak_buffered_body_bytes_{0};
};

}  // namespace router::net
