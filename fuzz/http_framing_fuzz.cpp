// The HTTP message reader under arbitrary bytes arriving in arbitrary
// pieces, for requests (no body without Content-Length) and responses (read
// to the close). The first input byte chooses the piece size and the mode.
// Whatever message is read keeps its declared length, and a request read
// whole is written again by the head writer and read back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "net/http_message.h"

namespace {

using router::fuzz::Require;
using namespace router::net;

constexpr const char* kTarget = "http framing";

// Delivers `bytes` in pieces of at most `piece` bytes, then reports a close.
ReceiveBytes PiecesOf(std::string_view bytes, std::size_t piece) {
  return [bytes, piece](char* buffer, std::int32_t capacity) mutable -> std::int32_t {
    const std::size_t count = std::min({bytes.size(), piece, static_cast<std::size_t>(capacity)});
    std::memcpy(buffer, bytes.data(), count);
    bytes.remove_prefix(count);
    return static_cast<std::int32_t>(count);
  };
}

void CheckWrittenAgain(const Message& message) {
  HeaderLines extra;
  HttpHeaders expected = {{"content-type", "text/plain"},
                          {"content-length", std::to_string(message.body.size())},
                          {"connection", "keep-alive"}};
  for (const auto& [name, value] : message.headers) {
    if (expected.contains(name) || !IsWritableHeader(name, value)) continue;
    extra.emplace_back(name, value);
    expected[name] = value;
  }
  const std::string written = Head(message.start_line, "text/plain", message.body.size(), true, extra) + message.body;
  const std::optional<Message> again = ReadMessage(PiecesOf(written, written.size()), false);
  Require(again.has_value(), kTarget, "a written request cannot be read back");
  Require(again->error.empty(), kTarget, "a written request reads back refused");
  Require(again->start_line == message.start_line, kTarget, "the request line reads back differently");
  Require(again->headers == expected, kTarget, "the headers read back differently");
  Require(again->body == message.body, kTarget, "the body reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = (data[0] & 0x3F) + 1u;
  const bool read_to_close = (data[0] & 0x80) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::optional<Message> message = ReadMessage(PiecesOf(bytes, piece), read_to_close);
  if (!message) return 0;
  const ContentLength length = ContentLengthOf(message->headers);
  if (!message->error.empty()) {
    // A length given twice is refused too; the map of headers keeps one.
    const std::string lowered = Lower(bytes.substr(0, bytes.find("\r\n\r\n")));
    const bool twice = lowered.find("content-length") != lowered.rfind("content-length");
    Require(!length.valid || length.too_large || twice || read_to_close, kTarget,
            "a body was refused although its length is good");
    return 0;
  }
  Require(length.valid && !length.too_large, kTarget, "a bad Content-Length was accepted");
  if (length.present) Require(message->body.size() == length.bytes, kTarget, "the body is not its declared length");
  if (!length.present && !read_to_close) Require(message->body.empty(), kTarget, "a request without length has a body");

  if (const std::optional<std::int32_t> status = ParseStatusLine(message->start_line))
    Require(*status != 0, kTarget, "status 0 was read");
  if (!read_to_close && ParseRequestLine(message->start_line)) CheckWrittenAgain(*message);
  return 0;
}
