// The HTTP server's connection loop under arbitrary bytes from a peer: the
// head screen, the framing refusals, the body budget's reservation as bytes
// arrive, keep-alive and pipelined requests, the handler's proof and close.
// The first byte sets the handler's answers (proven, close) and the budget;
// the rest is what the peer sends before it stops sending. Whatever comes,
// every answer is a well-formed response, the handler's answers come in the
// order of their requests, and the budget is whole again at the end.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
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

constexpr const char* kTarget = "http server";

std::vector<std::int32_t> Statuses(std::string_view bytes, std::vector<std::string>& bodies) {
  std::vector<std::int32_t> statuses;
  for (;;) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      Require(bytes.empty(), kTarget, "the server sent a part of a head");
      return statuses;
    }
    net::MessageHead head;
    net::ParseHead(bytes.substr(0, end), head);
    const std::optional<std::int32_t> status = net::ParseStatusLine(head.start_line);
    Require(status.has_value() && head.start_line.starts_with("HTTP/1.1 "), kTarget, "a status line is unreadable");
    const net::ContentLength length = net::ContentLengthOf(head);
    Require(length.present && length.valid && !length.too_large, kTarget, "an answer has no good length");
    Require(bytes.size() - end - 4 >= length.bytes, kTarget, "an answer's body is cut short");
    bodies.emplace_back(bytes.substr(end + 4, length.bytes));
    statuses.push_back(*status);
    bytes.remove_prefix(end + 4 + length.bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::string_view sent(reinterpret_cast<const char*>(data) + 1, size - 1);

  net::HttpServerLimits limits;
  limits.head_ms = 1000;
  limits.body_base_ms = 1000;
  limits.socket_timeout_ms = 1000;
  limits.idle_waits = 1;
  limits.idle_wait_ms = 1;
  limits.buffered_body_bytes = (options & 4) != 0 ? 64 : 1u << 20;
  limits.unproven_body_bytes = limits.buffered_body_bytes / 2;
  limits.small_body_bytes = 16;
  std::vector<std::string> handled;
  net::HttpServer server(
      [&](const net::HttpRequest& request) {
        handled.push_back(request.path);
        net::HttpResponse response;
        response.content_type = "text/plain";
        response.body = "ok:" + request.path;
        response.proven = (options & 1) != 0;
        response.close = (options & 2) != 0 && handled.size() > 1;
        return response;
      },
      limits);
  server.SetHeadCheck([](const net::HttpRequest& head) {
    net::HeadVerdict verdict;
    if (head.path == "/refuse") {
      verdict.refusal = net::HttpResponse{401, "application/json", R"({"error":"UNAUTHENTICATED"})", {}, true, false};
    }
    if (head.path == "/small") verdict.max_body_bytes = 8;
    return verdict;
  });

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  net::Socket peer(ends[0]);
  // The peer's bytes wait in the socket's buffer; what the server answers
  // is read as it comes, so that no answer waits on a full buffer.
  Require(peer.SendAll(sent), kTarget, "the input does not fit the socket's buffer");
  peer.ShutDownSending();
  std::string answered;
  std::thread reader([&] {
    char buffer[16384];
    for (std::int32_t n; (n = peer.Receive(buffer, sizeof buffer)) > 0;) answered.append(buffer, static_cast<std::size_t>(n));
  });
  server.ServeConnection(net::Socket(ends[1]));
  reader.join();

  std::vector<std::string> bodies;
  const std::vector<std::int32_t> statuses = Statuses(answered, bodies);
  std::size_t next = 0;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const std::int32_t status = statuses[i];
    Require(status == 200 || status == 400 || status == 401 || status == 413 || status == 431 || status == 501 ||
                status == 503 || status == 505,
            kTarget, "an answer has an unexpected status");
    if (status == 200) {
      Require(next < handled.size() && bodies[i] == "ok:" + handled[next], kTarget,
              "the handler's answers are not in the order of their requests");
      ++next;
    }
  }
  Require(next == handled.size(), kTarget, "a request was handled but not answered");
  Require(server.BufferedBodyBytes() == 0, kTarget, "body bytes are still held");
  Require(server.PeakBufferedBodyBytes() <= limits.buffered_body_bytes, kTarget, "the body budget was passed");
  return 0;
}
