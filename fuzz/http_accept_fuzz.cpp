// The HTTP server's accept loop and eviction under a script of peers: the
// input opens connections to a server of four slots on 127.0.0.1, sends
// them bytes of its own, reads, waits and closes, so that slots fill, bodies
// stall half sent, proven and unproven peers mix and newcomers give others
// up. Whatever the peers do, every answer a peer reads is a well-formed
// response of the server's, the body budget is never passed and is whole
// again once the peers are gone, and a proven newcomer is served at the end.
//
// Script: one byte per step, its value modulo 5 the step:
//   0 open a connection (at most 12 at once)
//   1 send: a byte naming the connection, a byte giving the count (1-64),
//     then that many bytes of the input, sent as they stand
//   2 close: a byte naming the connection
//   3 read: a byte naming the connection; what has arrived is kept
//   4 wait a millisecond or two, so that the server's threads move on

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_require.h"
#include "net/http_server.h"
#include "net/tcp_socket.h"

namespace {

using router::fuzz::Require;
namespace net = router::net;

constexpr const char* kTarget = "http accept";
constexpr std::size_t kMostPeers = 12;
constexpr std::size_t kMostSteps = 96;

struct Peer {
  net::Socket socket;
  std::string read;
};

// The answers one peer read: each a whole response with a readable status
// line and a length; the last may be cut where the peer stopped reading.
void CheckAnswers(std::string_view bytes) {
  for (;;) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return;
    net::MessageHead head;
    net::ParseHead(bytes.substr(0, end), head);
    const std::optional<std::int32_t> status = net::ParseStatusLine(head.start_line);
    Require(status.has_value() && head.start_line.starts_with("HTTP/1.1 "), kTarget, "a status line is unreadable");
    const std::int32_t code = *status;
    Require(code == 200 || code == 400 || code == 401 || code == 413 || code == 431 || code == 501 || code == 503 ||
                code == 505,
            kTarget, "an answer has an unexpected status");
    const net::ContentLength length = net::ContentLengthOf(head);
    Require(length.present && length.valid && !length.too_large, kTarget, "an answer has no good length");
    if (bytes.size() - end - 4 < length.bytes) return;
    bytes.remove_prefix(end + 4 + length.bytes);
  }
}

void ReadWhatArrived(Peer& peer) {
  char buffer[16384];
  while (peer.socket.IsOpen() && peer.socket.WaitReadable(0)) {
    const std::int32_t received = peer.socket.Receive(buffer, sizeof buffer);
    if (received <= 0) {
      peer.socket.Close();
      return;
    }
    peer.read.append(buffer, static_cast<std::size_t>(received));
  }
}

// A proven newcomer's request once every peer is gone: answered, after the
// threads of the closed connections have ended.
bool ServesANewcomer(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string error;
    std::optional<net::Socket> socket = net::Connect({"127.0.0.1", port}, 1000, &error);
    if (socket) {
      socket->SetTimeouts(1000);
      if (socket->SendAll("GET /alive HTTP/1.1\r\nX-Proof: yes\r\nConnection: close\r\n\r\n")) {
        const std::optional<net::Message> answer =
            net::ReadMessage([&](char* buffer, std::int32_t capacity) { return socket->Receive(buffer, capacity); },
                             false);
        if (answer && answer->body == "ok:/alive") return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One server for every input, as a real one outlives its peers: starting
// and stopping one per input would spend most of the run waiting for its
// accept thread's poll.
struct Served {
  net::HttpServerLimits limits;
  net::HttpServer server;
  std::uint16_t port = 0;

  static net::HttpServerLimits Limits() {
    net::HttpServerLimits limits;
    limits.max_connections = 4;
    limits.head_ms = 200;
    limits.body_base_ms = 200;
    limits.body_ms_per_mib = 0;
    limits.socket_timeout_ms = 200;
    limits.idle_wait_ms = 5;
    limits.idle_waits = 4;
    limits.buffered_body_bytes = 4096;
    limits.unproven_body_bytes = 2048;
    limits.small_body_bytes = 256;
    return limits;
  }

  Served()
      : limits(Limits()),
        server(
            [](const net::HttpRequest& request) {
              net::HttpResponse response;
              response.content_type = "text/plain";
              response.body = "ok:" + request.path;
              response.proven = request.head_proven || request.headers.contains("x-proof");
              response.close = request.path == "/close";
              return response;
            },
            limits) {
    server.SetHeadCheck([](const net::HttpRequest& head) {
      net::HeadVerdict verdict;
      if (head.path == "/refuse") {
        verdict.refusal = net::HttpResponse{401, "application/json", R"({"error":"UNAUTHENTICATED"})", {}, true, false};
      }
      if (head.path == "/small") verdict.max_body_bytes = 512;
      verdict.proven = head.headers.contains("x-head-proof");
      return verdict;
    });
    std::string error;
    Require(server.Start({"127.0.0.1", 0}, &error), kTarget, "the server does not start");
    port = server.Port();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Served* const served = new Served;  // left to the process's end
  net::HttpServer& server = served->server;
  const net::HttpServerLimits& limits = served->limits;
  const std::uint16_t port = served->port;
  std::string error;

  std::vector<Peer> peers;
  std::size_t at = 0;
  const auto next = [&]() -> std::optional<std::uint8_t> {
    if (at >= size) return std::nullopt;
    return data[at++];
  };
  for (std::size_t step = 0; step < kMostSteps; ++step) {
    const std::optional<std::uint8_t> op = next();
    if (!op) break;
    switch (*op % 5) {
      case 0: {
        if (peers.size() >= kMostPeers) break;
        std::optional<net::Socket> socket = net::Connect({"127.0.0.1", port}, 1000, &error);
        if (!socket) break;
        socket->SetTimeouts(200);
        peers.push_back({std::move(*socket), {}});
        break;
      }
      case 1: {
        const std::optional<std::uint8_t> which = next();
        const std::optional<std::uint8_t> count = next();
        if (!which || !count) break;
        const std::size_t bytes = std::min<std::size_t>(*count % 64 + 1, size - at);
        const std::string_view sent(reinterpret_cast<const char*>(data) + at, bytes);
        at += bytes;
        if (peers.empty()) break;
        Peer& peer = peers[*which % peers.size()];
        if (peer.socket.IsOpen()) (void)peer.socket.SendAll(sent);
        break;
      }
      case 2: {
        const std::optional<std::uint8_t> which = next();
        if (!which || peers.empty()) break;
        Peer& peer = peers[*which % peers.size()];
        ReadWhatArrived(peer);
        peer.socket.Close();
        break;
      }
      case 3: {
        const std::optional<std::uint8_t> which = next();
        if (!which || peers.empty()) break;
        ReadWhatArrived(peers[*which % peers.size()]);
        break;
      }
      default:
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + *op % 2));
        break;
    }
    Require(server.BufferedBodyBytes() <= limits.buffered_body_bytes, kTarget, "the body budget was passed");
  }
  for (Peer& peer : peers) {
    ReadWhatArrived(peer);
    CheckAnswers(peer.read);
    peer.socket.Close();
  }
  Require(ServesANewcomer(port), kTarget, "a proven newcomer was not served once the peers were gone");
  // The closed peers' bodies are let go as their threads end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server.BufferedBodyBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Require(server.BufferedBodyBytes() == 0, kTarget, "body bytes are still held once every peer is gone");
  Require(server.PeakBufferedBodyBytes() <= limits.buffered_body_bytes, kTarget, "the body budget was passed");
  return 0;
}
