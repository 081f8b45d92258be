// The HTTP client's reader of answers under arbitrary bytes from a server on
// 127.0.0.1. The first byte says whether the server closes the connection
// after its bytes or keeps it open, and whether the call goes through the
// pool of kept-alive connections or on a fresh one; the rest is what the
// server sends back, whatever it was asked. Whatever comes, the call ends
// within its bounds, an answer it takes is the one the message reader makes
// of the same bytes, and the pool keeps a connection only when its answer
// allowed that.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_raw_server.h"
#include "fuzz_require.h"
#include "net/http_client.h"

namespace {

using router::fuzz::Require;
namespace net = router::net;

constexpr const char* kTarget = "http client answers";

// What the message reader makes of the bytes when the peer closes after them.
std::optional<net::Message> Reference(std::string_view bytes) {
  return net::ReadMessage(
      [&bytes](char* buffer, std::int32_t capacity) -> std::int32_t {
        const std::size_t count = std::min(bytes.size(), static_cast<std::size_t>(capacity));
        std::memcpy(buffer, bytes.data(), count);
        bytes.remove_prefix(count);
        return static_cast<std::int32_t>(count);
      },
      true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool close = (data[0] & 1) != 0;
  const bool pooled = (data[0] & 2) != 0;
  const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  router::fuzz::RawServer server([&](const net::MessageHead&) { return router::fuzz::RawAnswer{answer, close}; });
  if (!server.Listening()) return 0;
  const net::Endpoint where{"127.0.0.1", server.Port()};

  net::HttpClient pool;
  const net::HttpResult result =
      pooled ? pool.Call(where, "GET", "/v1/status", "", "application/json", 30)
             : net::HttpCall(where, "GET", "/v1/status", "", "application/json", 30, {}, 2000);
  Require(result.ok == result.error.empty(), kTarget, "a call is ok and failed, or neither");
  if (!result.ok) {
    Require(result.status == 0 && result.body.empty(), kTarget, "a failed call carries an answer");
    return 0;
  }
  // Taken whole: the server's bytes, read to their length or to their end.
  const std::optional<net::Message> reference = Reference(answer);
  Require(reference.has_value() && reference->error.empty(), kTarget, "an answer the reader refuses was taken");
  Require(net::ParseStatusLine(reference->start_line) == result.status, kTarget, "the status differs");
  const bool framed = reference->headers.contains("content-length");
  if (framed || close) {
    Require(result.body == reference->body, kTarget, "the body differs from the reader's");
  } else {
    // Read to the time-out of a connection left open: what had arrived.
    Require(reference->body.starts_with(result.body), kTarget, "the body is no part of the server's");
  }
  Require(result.body.size() <= net::kMaxBodyBytes, kTarget, "a body past the largest was taken");
  if (pooled && pool.IdleConnections(where) > 0) {
    const auto connection = reference->headers.find("connection");
    Require(framed && connection != reference->headers.end() && net::Lower(connection->second) == "keep-alive",
            kTarget, "a connection was kept that its answer did not allow");
  }
  return 0;
}
