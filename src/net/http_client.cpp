#include "net/http_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace router::net {
namespace {

struct Request {
  std::string_view method;
  std::string_view path;
  std::string_view body;
  std::string_view content_type;
  const HeaderLines& headers;
};

// A method or path with a blank, a line break or another control byte would
// break the request line, or add lines of its own.
bool IsWritableToken(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

bool IsWritable(const Request& request) {
  if (request.method.empty() || !IsWritableToken(request.method) || !IsWritableToken(request.path)) return false;
  if (!IsWritableHeader("Content-Type", request.content_type)) return false;
  return std::all_of(request.headers.begin(), request.headers.end(),
                     [](const auto& header) { return IsWritableHeader(header.first, header.second); });
}

HttpResult Failure(std::string error) {
  HttpResult result;
  result.error = std::move(error);
  return result;
}

// How far one exchange got, for deciding whether it may be repeated.
struct ExchangeOutcome {
  HttpResult result;
  bool sent = false;        // the whole request went out
  bool must_close = true;   // the connection may not carry another request
};

// The bound of one exchange as a whole, beside the bound of each single
// send and receive.
struct WholeBound {
  std::int32_t timeout_ms = 0;  // of each single call
  std::int32_t whole_ms = 0;    // 0: no bound on the whole
  std::chrono::steady_clock::time_point deadline{};

  [[nodiscard]] static WholeBound Starting(std::int32_t timeout_ms, std::int32_t whole_ms) {
    return {timeout_ms, whole_ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(whole_ms)};
  }
  [[nodiscard]] bool Bounded() const { return whole_ms > 0; }
  [[nodiscard]] std::int32_t LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<std::int32_t>(std::max<std::int64_t>(left.count(), 0));
  }
  [[nodiscard]] bool Passed() const { return Bounded() && LeftMs() == 0; }
  // The bound of the next single call: the smaller of the two.
  [[nodiscard]] std::int32_t NextMs() const {
    if (!Bounded()) return timeout_ms;
    const std::int32_t left = std::max(LeftMs(), 1);
    return timeout_ms > 0 ? std::min(timeout_ms, left) : left;
  }
  // Narrows the socket's time-outs to the next call's bound; false when
  // the whole has no time left.
  [[nodiscard]] bool Narrow(Socket& socket) const {
    if (!Bounded()) return true;
    if (Passed()) return false;
    socket.SetTimeouts(NextMs());
    return true;
  }
};

ExchangeOutcome Exchange(Socket& socket, const Endpoint& endpoint, const Request& request, bool keep_alive,
                         const WholeBound& bound = {}) {
  ExchangeOutcome outcome;
  const std::string where = endpoint.Str();
  const std::string start_line = std::string(request.method) + " " + std::string(request.path) +
                                 " HTTP/1.1\r\nHost: " + where;
  std::string head = Head(start_line, request.content_type, request.body.size(), keep_alive, request.headers);
  // A small body travels with the head, so the two never wait on each
  // other's acknowledgement.
  const bool sent = request.body.size() <= kReceiveChunkBytes
                        ? bound.Narrow(socket) && socket.SendAll(head.append(request.body))
                        : bound.Narrow(socket) && socket.SendAll(head) && bound.Narrow(socket) &&
                              socket.SendAll(request.body);
  if (!sent) {
    outcome.result = Failure("the request could not be sent to " + where);
    return outcome;
  }
  outcome.sent = true;
  std::optional<Message> message = ReadMessage(
      [&socket, &bound](char* buffer, std::int32_t capacity) {
        return bound.Narrow(socket) ? socket.Receive(buffer, capacity) : -1;
      },
      true);
  if (!message || !message->error.empty()) {
    outcome.result = Failure(bound.Passed() ? "no complete response from " + where + " within " +
                                                  std::to_string(bound.whole_ms) + " ms"
                                            : "no complete response from " + where);
    return outcome;
  }
  const std::optional<std::int32_t> status = ParseStatusLine(message->start_line);
  if (!status) {
    outcome.result = Failure("an unreadable status line from " + where);
    return outcome;
  }
  const auto connection = message->headers.find("connection");
  // A body read to the close leaves nothing to reuse.
  outcome.must_close = !keep_alive || connection == message->headers.end() ||
                       Lower(connection->second) != "keep-alive" || !message->headers.contains("content-length");
  outcome.result.ok = true;
  outcome.result.status = *status;
  outcome.result.body = std::move(message->body);
  outcome.result.headers = std::move(message->headers);
  return outcome;
}

std::optional<Socket> ConnectWithTimeouts(const Endpoint& endpoint, std::int32_t timeout_ms, std::string* error) {
  std::optional<Socket> socket = Connect(endpoint, timeout_ms, error);
  if (socket) socket->SetTimeouts(timeout_ms);
  return socket;
}

}  // namespace

HttpResult HttpCall(const Endpoint& endpoint, std::string_view method, std::string_view path, std::string_view body,
                    std::string_view content_type, std::int32_t timeout_ms, const HeaderLines& headers,
                    std::int32_t whole_ms) {
  const Request request{method, path, body, content_type, headers};
  if (!IsWritable(request)) return Failure("the request is not valid HTTP for " + endpoint.Str());
  const WholeBound bound = WholeBound::Starting(timeout_ms, std::max(whole_ms, 0));
  std::string error;
  std::optional<Socket> socket = ConnectWithTimeouts(endpoint, bound.NextMs(), &error);
  if (!socket) return Failure(std::move(error));
  return Exchange(*socket, endpoint, request, false, bound).result;
}

HttpClient::HttpClient() : HttpClient([] { return std::chrono::steady_clock::now(); }) {}

HttpClient::HttpClient(SteadyNow now) : now_(std::move(now)) {}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::Call(const Endpoint& endpoint, std::string_view method, std::string_view path,
                            std::string_view body, std::string_view content_type, std::int32_t timeout_ms,
                            const HeaderLines& headers) {
  const Request request{method, path, body, content_type, headers};
  const std::string key = endpoint.Str();
  if (!IsWritable(request)) return Failure("the request is not valid HTTP for " + key);
  std::optional<Socket> socket = TakeIdle(key);
  bool reused = socket.has_value();
  for (;;) {
    if (!socket) {
      std::string error;
      socket = ConnectWithTimeouts(endpoint, timeout_ms, &error);
      if (!socket) return Failure(std::move(error));
    } else {
      socket->SetTimeouts(timeout_ms);
    }
    ExchangeOutcome outcome = Exchange(*socket, endpoint, request, true);
    if (!outcome.result.ok) {
      socket.reset();
      // Only a request the server cannot have acted on is sent again.
      const bool repeatable = !outcome.sent || method == "GET";
      if (reused && repeatable) {
        reused = false;
        continue;
      }
      return std::move(outcome.result);
    }
    if (!outcome.must_close) GiveBack(key, std::move(*socket));
    return std::move(outcome.result);
  }
}

std::optional<Socket> HttpClient::TakeIdle(const std::string& key) {
  for (;;) {
    std::optional<Socket> taken;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto now = now_();
      // Exactly the age limit is still young enough.
      idle_.remove_if([&](const IdleConnection& idle) { return now - idle.last_used > kMaxIdleAge; });
      const auto found = std::find_if(idle_.begin(), idle_.end(), [&](const IdleConnection& idle) { return idle.key == key; });
      if (found == idle_.end()) return std::nullopt;
      taken = std::move(found->socket);
      idle_.erase(found);
    }
    // An idle connection has nothing to read unless the server closed it
    // (or sent what nobody asked for): such a one is never used, so no
    // request is sent on a connection that cannot answer.
    if (!taken->WaitReadable(0)) return taken;
  }
}

void HttpClient::GiveBack(const std::string& key, Socket socket) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto same_key = std::count_if(idle_.begin(), idle_.end(), [&](const IdleConnection& idle) { return idle.key == key; });
  if (static_cast<std::size_t>(same_key) >= kMaxIdlePerEndpoint) return;  // `socket` closes here
  idle_.push_back({key, std::move(socket), now_()});
}

void HttpClient::Clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  idle_.clear();
}

std::size_t HttpClient::IdleConnections(const Endpoint& endpoint) const {
  const std::string key = endpoint.Str();
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(idle_.begin(), idle_.end(), [&](const IdleConnection& idle) { return idle.key == key; }));
}

}  // namespace router::net
