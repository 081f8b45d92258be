#pragma once

// HTTP/1.1 requests: one exchange on a fresh connection (HttpCall), or
// through a pool of kept-alive connections (HttpClient). Neither throws for
// network conditions; every failure is a result whose error text ends with
// the server's endpoint.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/endpoint.h"
#include "net/http_message.h"
#include "net/tcp_socket.h"

namespace router::net {

struct HttpResult {
  bool ok = false;          // a response with a readable status line arrived, whatever its status
  std::int32_t status = 0;  // 0 unless ok
  std::string body;         // the whole response body; empty unless ok
  std::string error;        // empty when ok
  HttpHeaders headers;      // the response's headers, names lower-case; empty unless ok
};

// One exchange on a fresh connection that is closed afterwards. `path`
// holds the query; the content type is written even for an empty body;
// `timeout_ms` bounds the connection attempt and every single send and
// receive; `headers` are written after the fixed header lines. With
// `whole_ms` above 0 the exchange as a whole, from the connection attempt
// to the answer's last byte, also ends within that many ms, so a server
// that trickles its answer cannot hold the caller longer.
[[nodiscard]] HttpResult HttpCall(const Endpoint& endpoint, std::string_view method, std::string_view path,
                                  std::string_view body, std::string_view content_type, std::int32_t timeout_ms,
                                  const HeaderLines& headers = {}, std::int32_t whole_ms = 0);

// How many idle connections one endpoint keeps, and for how long.
inline constexpr std::size_t kMaxIdlePerEndpoint = 4;
inline constexpr std::chrono::seconds kMaxIdleAge{20};

// Calls over kept-alive connections, shared by any number of threads: each
// call works on a connection no other call holds, and the lock is held only
// while taking or returning one.
class HttpClient {
 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  HttpClient();
  // With the clock that dates idle connections (tests advance their own).
  explicit HttpClient(SteadyNow now);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Like HttpCall, on a pooled connection when one is idle and still open.
  // A failed exchange on a reused connection is repeated once on a fresh
  // one only when the request was not sent whole, or for a GET: any other
  // request may already have been acted on.
  [[nodiscard]] HttpResult Call(const Endpoint& endpoint, std::string_view method, std::string_view path,
                                std::string_view body, std::string_view content_type, std::int32_t timeout_ms,
                                const HeaderLines& headers = {});
  // Closes and drops every pooled connection.
  void Clear();
  [[nodiscard]] std::size_t IdleConnections(const Endpoint& endpoint) const;

 private:
  struct IdleConnection {
    std::string key;  // Endpoint::Str
    Socket socket;
    std::chrono::steady_clock::time_point last_used;
  };

  std::optional<Socket> TakeIdle(const std::string& key);
  void GiveBack(const std::string& key, Socket socket);

  SteadyNow now_;
  mutable std::mutex mutex_;
  std::list<IdleConnection> idle_;  // in the order they were returned
};

}  // namespace router::net
