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
constexpr const char* kMalformedHeader = R"({"error":"MALFORMED_HEADER"})";
constexpr const char* kHeadTooLarge = R"({"error":"HEAD_TOO_LARGE","detail":"a request head is at most 64 KiB"})";
constexpr const char* kBadContentLengthAnswer =
    R"({"error":"BAD_CONTENT_LENGTH","detail":"Content-Length must be one header of decimal digits"})";
constexpr const char* kNoTransferCoding =
    R"({"error":"NOT_IMPLEMENTED","detail":"Transfer-Encoding is not read; send the body with Content-Length"})";
constexpr const char* kVersionNotServed =
    R"({"error":"HTTP_VERSION_NOT_SUPPORTED","detail":"this server speaks HTTP/1.1 and HTTP/1.0"})";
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
// The longest a newcomer waits for given-up connections to end.
constexpr auto kEvictedEndWait = std::chrono::milliseconds(100);
// After a failed round of the accept loop (memory ran out), before the next.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

constexpr std::uint64_t kMiB = 1u << 20;

std::int64_t Ticks() { return Clock::now().time_since_epoch().count(); }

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

// Answers a request that ends its connection: the rest of it is not read.
bool Refuse(Socket& socket, const HttpResponse& response) {
  if (SendResponse(socket, response, false)) DrainAfterRefusal(socket, kLingerMs);
  return false;
}

// How long a body of `bytes` may take to arrive: a base time and a share
// per MiB, so a large upload on a slow link still gets through.
std::int64_t BodyTimeMs(const HttpServerLimits& limits, std::uint64_t bytes) {
  const auto per_mib = static_cast<std::uint64_t>(std::max<std::int64_t>(limits.body_ms_per_mib, 0));
  return limits.body_base_ms + static_cast<std::int64_t>(bytes * per_mib / kMiB);
}

bool IsWritable(const HttpResponse& response) {
  if (!IsWritableHeader("Content-Type", response.content_type)) return false;
  return std::all_of(response.headers.begin(), response.headers.end(),
                     [](const auto& header) { return IsWritableHeader(header.first, header.second); });
}

// Adds `bytes` to `counter` unless that would pass `cap`.
bool TakeWithin(std::atomic<std::uint64_t>& counter, std::uint64_t bytes, std::uint64_t cap) {
  std::uint64_t current = counter.load();
  do {
    if (current > cap || bytes > cap - current) return false;
  } while (!counter.compare_exchange_weak(current, current + bytes));
  return true;
}

// Whether the request asks for its connection to end after the answer:
// "Connection: close", or HTTP/1.0 without "Connection: keep-alive".
bool AsksToClose(const MessageHead& head) {
  const auto connection = head.headers.find("connection");
  const std::string value = connection == head.headers.end() ? std::string() : Lower(connection->second);
  if (value == "close") return true;
  return head.start_line.ends_with("HTTP/1.0") && value != "keep-alive";
}

}  // namespace

// A share of the server's budget for buffered request bodies, held while
// one body is read and handled: the room its buffer holds, taken before the
// buffer grows and let go once a buffer is freed.
class HttpServer::BodyReservation {
 public:
  BodyReservation(HttpServer& server, bool large_and_unproven)
      : server_(server), large_and_unproven_(large_and_unproven) {}
  ~BodyReservation() { Release(bytes_); }
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;

  // False, holding nothing more, when the bytes would pass the budget.
  [[nodiscard]] bool Grow(std::uint64_t bytes) {
    const HttpServerLimits& limits = server_.limits_;
    if (!TakeWithin(server_.buffered_body_bytes_, bytes, limits.buffered_body_bytes)) return false;
    if (large_and_unproven_ &&
        !TakeWithin(server_.unproven_large_body_bytes_, bytes,
                    std::min(limits.unproven_body_bytes, limits.buffered_body_bytes))) {
      server_.buffered_body_bytes_.fetch_sub(bytes);
      return false;
    }
    bytes_ += bytes;
    const std::uint64_t now = server_.buffered_body_bytes_.load();
    std::uint64_t peak = server_.peak_buffered_body_bytes_.load();
    while (peak < now && !server_.peak_buffered_body_bytes_.compare_exchange_weak(peak, now)) {
    }
    return true;
  }
  void Release(std::uint64_t bytes) {
    bytes = std::min(bytes, bytes_);
    bytes_ -= bytes;
    server_.buffered_body_bytes_.fetch_sub(bytes);
    if (large_and_unproven_) server_.unproven_large_body_bytes_.fetch_sub(bytes);
  }

 private:
  HttpServer& server_;
  bool large_and_unproven_;
  std::uint64_t bytes_ = 0;
};

// A request body's buffer, grown within its reservation. A proven peer's
// body gets room for all it announced when its first bytes arrive (one
// buffer, never copied); an unproven one's room starts small and doubles as
// bytes arrive, so that a peer that announces much and sends little holds
// little. While a buffer is copied into a larger one both are counted.
class HttpServer::BodyReader {
 public:
  BodyReader(std::string& body, std::uint64_t length, bool whole, BodyReservation& reservation)
      : body_(body), length_(static_cast<std::size_t>(length)), whole_(whole), reservation_(reservation) {}

  // Appends the bytes; false when their room would pass the budget.
  [[nodiscard]] bool Append(std::string_view bytes) {
    if (!Room(body_.size() + bytes.size())) return false;
    body_.append(bytes);
    return true;
  }

 private:
  // The room the first bytes of an unproven body get.
  static constexpr std::size_t kFirstRoom = 64u << 10;

  bool Room(std::size_t needed) {
    if (needed <= body_.capacity() && (counted_ > 0 || needed == 0)) return true;
    std::size_t room = whole_ ? length_ : std::min(length_, std::max({needed, kFirstRoom, 2 * body_.capacity()}));
    room = std::max(room, needed);
    if (!reservation_.Grow(room)) return false;
    std::string grown;
    grown.reserve(room);
    // The allocator's rounding, counted too.
    if (grown.capacity() > room && !reservation_.Grow(grown.capacity() - room)) {
      reservation_.Release(room);
      return false;
    }
    grown.append(body_);
    body_.swap(grown);
    reservation_.Release(counted_);
    counted_ = body_.capacity();
    return true;
  }

  std::string& body_;
  std::size_t length_;
  bool whole_;
  BodyReservation& reservation_;
  std::uint64_t counted_ = 0;  // the room of body_'s buffer, as reserved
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

bool HttpServer::Room() {
  const std::size_t ceiling = limits_.max_connections + limits_.max_connections / 4;
  // Connections given up still hold their threads for a moment: a quarter
  // more than the limit bounds how many threads a flood of newcomers makes.
  // At that bound the newcomer waits for them to end rather than be turned
  // away: they end within microseconds of being shut down.
  const auto wait_end = Clock::now() + kEvictedEndWait;
  while (open_connections_.load() >= ceiling && evicted_open_.load() > 0 && Clock::now() < wait_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::size_t open = open_connections_.load();
  const std::size_t live = open - std::min(open, evicted_open_.load());
  return live < limits_.max_connections || (open < ceiling && EvictOne());
}

void HttpServer::Admit(Socket socket) {
  if (!Room()) {
    socket.SetTimeouts(kRefusalSendMs);
    if (SendResponse(socket, Refusal(503, kTooManyConnections), false)) DrainAfterRefusal(socket, 0);
    return;
  }
  Connection& connection = connections_.emplace_back();
  connection.socket = std::move(socket);
  connection.accepted = Ticks();
  open_connections_.fetch_add(1);
  try {
    connection.thread = start_thread_(Placed([this, &connection] {
      (void)RunGuarded([this, &connection] { Serve(connection); });
      // The peer sees the end now; the handle is released when reaped, so
      // Stop never shuts down a handle that has been reused.
      connection.socket.ShutDownBoth();
      // Evicted doubles as the end: nothing moves a connection out of it.
      if (connection.phase.exchange(Phase::Evicted) == Phase::Evicted) evicted_open_.fetch_sub(1);
      open_connections_.fetch_sub(1);
      connection.done.store(true);
    }));
  } catch (...) {
    // No thread to serve it: the connection is closed, and the server goes on.
    open_connections_.fetch_sub(1);
    connections_.pop_back();
  }
}

// Gives up the unproven connection accepted longest ago, whether it waits
// for a request, idles or reads a body; never a proven one, nor one inside
// the handler. Its age since it was accepted, not since its last step, so
// that a peer cannot keep a connection young by trickling, and a newcomer is
// the last to go. False when there is none.
bool HttpServer::EvictOne() {
  for (int attempt = 0; attempt < 4; ++attempt) {
    Connection* victim = nullptr;
    Phase victim_phase = Phase::Head;
    for (Connection& connection : connections_) {
      if (connection.done.load() || connection.proven.load()) continue;
      const Phase phase = connection.phase.load();
      if (phase != Phase::Head && phase != Phase::Idle && phase != Phase::Body) continue;
      if (victim == nullptr || connection.accepted < victim->accepted) {
        victim = &connection;
        victim_phase = phase;
      }
    }
    if (victim == nullptr) return false;
    // The thread may have moved on meanwhile: then look again.
    if (!victim->phase.compare_exchange_strong(victim_phase, Phase::Evicted)) continue;
    evicted_open_.fetch_add(1);
    evictions_.fetch_add(1);
    victim->socket.ShutDownBoth();
    return true;
  }
  return false;
}

void HttpServer::ServeConnection(Socket socket) {
  Connection connection;
  connection.socket = std::move(socket);
  connection.accepted = Ticks();
  open_connections_.fetch_add(1);
  (void)RunGuarded([this, &connection] { Serve(connection); });
  connection.socket.ShutDownBoth();
  open_connections_.fetch_sub(1);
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
  // Bytes received past the last request: the start of the next one.
  std::string pending;
  for (;;) {
    if (!ServeOne(connection, peer, pending) || stopping_.load()) return;
    bool readable = !pending.empty();
    for (std::int32_t wait = 0; wait < limits_.idle_waits && !readable; ++wait) {
      if (stopping_.load() || connection.phase.load() == Phase::Evicted) return;
      readable = socket.WaitReadable(limits_.idle_wait_ms);
    }
    if (!readable || !Enter(connection, Phase::Idle, Phase::Head)) return;
  }
}

bool HttpServer::ServeOne(Connection& connection, const std::string& peer, std::string& pending) {
  Socket& socket = connection.socket;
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

  RequestHeadScreen screen;
  MessageHead head;
  switch (ReadHead(receive, pending, head, &screen)) {
    case HeadOutcome::Read: break;
    case HeadOutcome::Ended: return false;
    case HeadOutcome::TooLong: return Refuse(socket, Refusal(431, kHeadTooLarge));
    case HeadOutcome::BadRequestLine: return Refuse(socket, Refusal(400, kMalformedRequestLine));
    case HeadOutcome::BadHeader: return Refuse(socket, Refusal(400, kMalformedHeader));
  }
  if (!IsServedVersion(head.start_line)) return Refuse(socket, Refusal(505, kVersionNotServed));
  // A body framed otherwise than by its length cannot be told from the
  // next request: such a request is refused, not guessed at.
  if (head.headers.contains("transfer-encoding")) return Refuse(socket, Refusal(501, kNoTransferCoding));
  const ContentLength length = ContentLengthOf(head);
  if (!length.valid) return Refuse(socket, Refusal(400, kBadContentLengthAnswer));
  if (length.too_large) return Refuse(socket, Refusal(413, kPayloadTooLarge));
  std::optional<RequestLine> line = ParseRequestLine(head.start_line);
  if (!line) return Refuse(socket, Refusal(400, kMalformedRequestLine));

  HttpRequest request;
  request.method = std::move(line->method);
  request.path = std::move(line->path);
  request.query = std::move(line->query);
  request.headers = std::move(head.headers);
  request.peer = peer;
  if (head_check_) {
    HeadVerdict verdict;
    try {
      verdict = head_check_(request);
    } catch (...) {
      return Refuse(socket, Refusal(500, kInternal));
    }
    if (verdict.refusal) {
      if (!IsWritable(*verdict.refusal)) return Refuse(socket, Refusal(500, kInternal));
      return Refuse(socket, *verdict.refusal);
    }
    if (length.bytes > verdict.max_body_bytes) return Refuse(socket, Refusal(413, kPayloadTooLarge));
    if (verdict.proven) {
      connection.proven.store(true);
      request.head_proven = true;
    }
  }

  const bool proven = connection.proven.load();
  BodyReservation reservation(*this, !proven && length.bytes > limits_.small_body_bytes);
  if (length.bytes > 0) {
    if (!Enter(connection, Phase::Head, Phase::Body)) return false;
    BodyReader body(request.body, length.bytes, proven, reservation);
    const std::size_t arrived = std::min<std::size_t>(head.rest.size(), static_cast<std::size_t>(length.bytes));
    if (arrived > 0 && !body.Append(std::string_view(head.rest).substr(0, arrived))) {
      return Refuse(socket, Refusal(503, kTooManyBodies));
    }
    pending.assign(head.rest, arrived);
    deadline = Clock::now() + std::chrono::milliseconds(BodyTimeMs(limits_, length.bytes));
    char chunk[kReceiveChunkBytes];
    while (request.body.size() < length.bytes) {
      const std::uint64_t missing = length.bytes - request.body.size();
      const std::int32_t received = receive(chunk, static_cast<std::int32_t>(std::min<std::uint64_t>(missing, sizeof chunk)));
      if (received <= 0) return false;
      if (!body.Append(std::string_view(chunk, static_cast<std::size_t>(received)))) {
        return Refuse(socket, Refusal(503, kTooManyBodies));
      }
    }
    if (!Enter(connection, Phase::Body, Phase::Handler)) return false;
  } else {
    pending = std::move(head.rest);
    if (!Enter(connection, Phase::Head, Phase::Handler)) return false;
  }

  const HttpResponse response = CallHandler(request);
  if (response.proven) connection.proven.store(true);
  head.headers = std::move(request.headers);
  const bool keep_alive = !stopping_.load() && !response.close && !AsksToClose(head);
  // Idle only once the answer is out, so that no newcomer cuts it short.
  const bool sent = SendResponse(socket, response, keep_alive);
  connection.phase.store(Phase::Idle);  // nobody else moves a connection inside the handler
  return sent && keep_alive;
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
