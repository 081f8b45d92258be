#include "net/http_server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/run_guarded.h"
#include "core/thread_placement.h"

namespace router::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPayloadTooLarge = R"({"error":"PAYLOAD_TOO_LARGE"})";
constexpr const char* kMalformedRequestLine = R"({"error":"MALFORMED_REQUEST_LINE"})";
constexpr const char* kInternal = R"({"error":"INTERNAL","detail":"exception"})";
constexpr const char* kTooManyConnections = R"({"error":"SERVER_BUSY","detail":"too many connections"})";
constexpr const char* kTooManyBodies = R"({"error":"SERVER_BUSY","detail":"too many request bodies at once"})";

// How long a refused connection may take to take our answer and be drained.
constexpr std::int32_t kRefusalSendMs = 1000;
constexpr std::int64_t kLingerMs = 500;
constexpr std::size_t kLingerBytes = 1u << 20;
// How long Stop lets connections finish after their receiving side ended
// before it ends their sending side too.
constexpr std::int64_t kStopGraceMs = 1000;
// After a failed round of the accept loop (memory ran out), before the next.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

constexpr std::uint64_t kMiB = 1u << 20;

HttpResponse Refusal(std::int32_t status, const char* body) {
  HttpResponse response;
  response.status = status;
  response.body = body;
  return response;
}

// The status line, head and body; small bodies go in the head's send, so
// that the two never wait on each other's acknowledgement.
bool SendResponse(Socket& socket, const HttpResponse& response, bool keep_alive) {
  const std::string start_line =
      "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(StatusText(response.status));
  std::string head = Head(start_line, response.content_type, response.body.size(), keep_alive, response.headers);
  if (response.body.size() <= kReceiveChunkBytes) return socket.SendAll(head.append(response.body));
  return socket.SendAll(head) && socket.SendAll(response.body);
}

// Before a connection whose request was not read to its end is closed:
// our side stops sending, and what the peer still sends is read and dropped
// for a moment, so that the close does not reset the connection before the
// peer has read our answer. The handle stays open for its owner to close.
void DrainAfterRefusal(Socket& socket, std::int64_t linger_ms) {
  socket.ShutDownSending();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(linger_ms);
  char buffer[kReceiveChunkBytes];
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (!socket.WaitReadable(static_cast<std::int32_t>(std::max<std::int64_t>(left, 0)))) break;
    const std::int32_t received = socket.Receive(buffer, sizeof buffer);
    if (received <= 0) break;
    drained += static_cast<std::size_t>(received);
  }
}

bool IsWritable(const HttpResponse& response) {
  if (!IsWritableHeader("Content-Type", response.content_type)) return false;
  return std::all_of(response.headers.begin(), response.headers.end(),
                     [](const auto& header) { return IsWritableHeader(header.first, header.second); });
}

}  // namespace

// A share of the server's budget for buffered request bodies, held while
// one body is read and handled.
class HttpServer::BodyReservation {
 public:
  BodyReservation(HttpServer& server, std::uint64_t bytes) : server_(server) {
    const std::uint64_t cap = server.limits_.buffered_body_bytes;
    std::uint64_t current = server.buffered_body_bytes_.load();
    do {
      if (current > cap || bytes > cap - current) return;
    } while (!server.buffered_body_bytes_.compare_exchange_weak(current, current + bytes));
    bytes_ = bytes;
    held_ = true;
    const std::uint64_t now = current + bytes;
    std::uint64_t peak = server.peak_buffered_body_bytes_.load();
    while (peak < now && !server.peak_buffered_body_bytes_.compare_exchange_weak(peak, now)) {
    }
  }
  ~BodyReservation() {
    if (held_) server_.buffered_body_bytes_.fetch_sub(bytes_);
  }
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;

  [[nodiscard]] bool Held() const { return held_; }

 private:
  HttpServer& server_;
  std::uint64_t bytes_ = 0;
  bool held_ = false;
};

HttpServer::HttpServer(HttpHandler handler, HttpServerLimits limits, ThreadStart start_thread)
    : handler_(std::move(handler)), limits_(limits), start_thread_(std::move(start_thread)) {
  if (!start_thread_) start_thread_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const Endpoint& endpoint, std::string* error) {
  if (!listener_.Open(endpoint, error)) return false;
  stopping_.store(false);
  try {
    accept_thread_ = start_thread_(Placed([this] { AcceptLoop(); }));
  } catch (const std::exception& failure) {
    listener_.Close();
    if (error != nullptr) *error = "cannot start the server's accept thread: " + std::string(failure.what());
    return false;
  }
  return true;
}

void HttpServer::Stop() {
  stopping_.store(true);
  if (accept_thread_.joinable()) accept_thread_.join();
  listener_.Close();
  // Readers wake at once and end; a connection inside its handler sends
  // its answer and closes.
  for (Connection& connection : connections_) connection.socket.ShutDownReceiving();
  const Clock::time_point grace_end = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
  auto all_done = [this] {
    return std::all_of(connections_.begin(), connections_.end(),
                       [](const Connection& connection) { return connection.done.load(); });
  };
  while (!all_done() && Clock::now() < grace_end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A peer that does not take our answer must not hold the stop up.
  for (Connection& connection : connections_)
    if (!connection.done.load()) connection.socket.ShutDownBoth();
  ReapConnections(true);
}

void HttpServer::AcceptLoop() {
  while (!stopping_.load()) {
    const GuardedOutcome outcome = RunGuarded([this] {
      ReapConnections(false);
      std::optional<Socket> socket = listener_.Accept(200);
      if (socket && !stopping_.load()) Admit(std::move(*socket));
    });
    if (outcome.failed) std::this_thread::sleep_for(kAcceptRetryPause);
  }
}

void HttpServer::Admit(Socket socket) {
  if (open_connections_.load() >= limits_.max_connections) {
    socket.SetTimeouts(kRefusalSendMs);
    if (SendResponse(socket, Refusal(503, kTooManyConnections), false)) DrainAfterRefusal(socket, 0);
    return;
  }
  Connection& connection = connections_.emplace_back();
  connection.socket = std::move(socket);
  open_connections_.fetch_add(1);
  try {
    connection.thread = start_thread_(Placed([this, &connection] {
      (void)RunGuarded([this, &connection] { Serve(connection); });
      // The peer sees the end now; the handle is released when reaped, so
      // Stop never shuts down a handle that has been reused.
      connection.socket.ShutDownBoth();
      open_connections_.fetch_sub(1);
      connection.done.store(true);
    }));
  } catch (...) {
    // No thread to serve it: the connection is closed, and the server goes on.
    open_connections_.fetch_sub(1);
    connections_.pop_back();
  }
}

void HttpServer::ReapConnections(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (all || it->done.load()) {
      if (it->thread.joinable()) it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::Serve(Connection& connection) {
  Socket& socket = connection.socket;
  socket.SetTimeouts(limits_.socket_timeout_ms);
  const std::string peer = socket.Peer();
  if (stopping_.load()) return;
  for (;;) {
    if (!ServeOne(socket, peer) || stopping_.load()) return;
    bool readable = false;
    for (std::int32_t wait = 0; wait < limits_.idle_waits && !readable; ++wait) {
      if (stopping_.load()) return;
      readable = socket.WaitReadable(limits_.idle_wait_ms);
    }
    if (!readable) return;
  }
}

bool HttpServer::ServeOne(Socket& socket, const std::string& peer) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits_.head_ms);
  // Every receive waits only until the deadline of the part being read, so a
  // peer that trickles bytes cannot hold the connection past it; a stopping
  // server reads no further.
  const ReceiveBytes receive = [&](char* buffer, std::int32_t capacity) -> std::int32_t {
    if (stopping_.load()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    const auto wait_ms = static_cast<std::int32_t>(std::min<std::int64_t>(left, std::numeric_limits<std::int32_t>::max()));
    if (!socket.WaitReadable(wait_ms) || stopping_.load()) return -1;
    return socket.Receive(buffer, capacity);
  };

  std::optional<MessageHead> head = ReadHead(receive);
  if (!head) return false;
  const ContentLength length = ContentLengthOf(head->headers);
  if (length.present && !length.valid) {
    // The body is not read, so the connection cannot carry another request.
    if (SendResponse(socket, Refusal(413, kPayloadTooLarge), false)) DrainAfterRefusal(socket, kLingerMs);
    return false;
  }
  const BodyReservation reservation(*this, length.bytes);
  if (!reservation.Held()) {
    if (SendResponse(socket, Refusal(503, kTooManyBodies), false)) DrainAfterRefusal(socket, kLingerMs);
    return false;
  }
  deadline = Clock::now() + std::chrono::milliseconds(
                                limits_.body_base_ms +
                                static_cast<std::int64_t>(length.bytes * static_cast<std::uint64_t>(limits_.body_ms_per_mib) / kMiB));
  std::string body = length.present ? std::move(head->rest) : std::string();
  if (!ReadBody(receive, body, length.bytes)) return false;

  HttpResponse response;
  if (std::optional<RequestLine> line = ParseRequestLine(head->start_line)) {
    HttpRequest request;
    request.method = std::move(line->method);
    request.path = std::move(line->path);
    request.query = std::move(line->query);
    request.headers = std::move(head->headers);
    request.body = std::move(body);
    request.peer = peer;
    response = CallHandler(request);
    head->headers = std::move(request.headers);
  } else {
    response = Refusal(400, kMalformedRequestLine);
  }
  bool keep_alive = !stopping_.load();
  if (const auto connection = head->headers.find("connection");
      connection != head->headers.end() && Lower(connection->second) == "close")
    keep_alive = false;
  return SendResponse(socket, response, keep_alive) && keep_alive;
}

HttpResponse HttpServer::CallHandler(const HttpRequest& request) const {
  // Whatever escapes the handler, standard or not, answers 500 with a fixed
  // text: an exception's own words never reach the peer.
  try {
    if (!handler_) throw std::logic_error("the server has no handler");
    HttpResponse response = handler_(request);
    if (!IsWritable(response)) throw std::logic_error("the handler's answer has a header that cannot be written");
    return response;
  } catch (...) {
    return Refusal(500, kInternal);
  }
}

}  // namespace router::net
