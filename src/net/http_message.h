#pragma once

// The system's HTTP/1.1 wire format: the request and response records that
// handlers see, how one message is read, how a head is written, and the
// request and status lines. Every message carries its body length in
// Content-Length; chunked coding, continuation lines and pipelining are not
// part of it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace router::net {

// Header names lower-case, values trimmed; a repeated name keeps its last value.
using HttpHeaders = std::map<std::string, std::string>;
// Extra header lines to write, in order, as name and value.
using HeaderLines = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as received, no case folding
  std::string path;    // the target up to its first '?', not decoded
  std::string query;   // after the first '?', not decoded or split
  HttpHeaders headers;
  std::string body;    // exactly Content-Length bytes
  std::string peer;    // as Socket::Peer writes it
};

struct HttpResponse {
  std::int32_t status = 200;
  std::string content_type = "application/json";
  std::string body;
  HeaderLines headers;  // written after the fixed header lines
};

inline constexpr std::size_t kReceiveChunkBytes = 16384;
inline constexpr std::size_t kMaxHeadBytes = 65536;           // buffered without a complete head
inline constexpr std::uint64_t kMaxBodyBytes = 268435456;     // 256 MiB

inline constexpr const char* kBadContentLength = "bad or oversized Content-Length";
inline constexpr const char* kOversizedBody = "oversized body";

// The reason phrase of a status line; "Status" for codes without one.
[[nodiscard]] std::string_view StatusText(std::int32_t status);

// A copy with A to Z lowered; every other byte unchanged.
[[nodiscard]] std::string Lower(std::string_view text);

// Where messages are read from: one receive of at most `capacity` bytes,
// giving the count, or 0 or less when the peer closed, failed or ran out of
// time. The server and client wrap a socket (and its deadline) in one.
using ReceiveBytes = std::function<std::int32_t(char* buffer, std::int32_t capacity)>;

// A message head as read: the first line whole, the headers, and what
// arrived after the blank line.
struct MessageHead {
  std::string start_line;
  HttpHeaders headers;
  std::string rest;
};

// Receives until CR LF CR LF; empty when the peer stops first or more than
// kMaxHeadBytes arrive without one.
[[nodiscard]] std::optional<MessageHead> ReadHead(const ReceiveBytes& receive);

// Splits a head (the bytes before CR LF CR LF) into its start line and headers.
void ParseHead(std::string_view head, MessageHead& into);

struct ContentLength {
  bool present = false;
  bool valid = true;        // false: no digit first, too large for 64 bits, or above kMaxBodyBytes
  std::uint64_t bytes = 0;
};

// The "content-length" header: leading digits, whatever follows ignored.
[[nodiscard]] ContentLength ContentLengthOf(const HttpHeaders& headers);

// Receives until `body` holds `length` bytes, then cuts it there; false
// when the peer stops first.
[[nodiscard]] bool ReadBody(const ReceiveBytes& receive, std::string& body, std::uint64_t length);

enum class ToCloseOutcome { Complete, Oversized };

// Receives until the peer closes (or stops); Oversized once the body passes
// kMaxBodyBytes.
[[nodiscard]] ToCloseOutcome ReadToClose(const ReceiveBytes& receive, std::string& body);

// One message, request or response.
struct Message {
  std::string start_line;
  HttpHeaders headers;
  std::string body;
  std::string error;  // empty, kBadContentLength or kOversizedBody
};

// Reads one message: empty when none could be read; with `error` set when
// the head arrived but the body is refused. Without Content-Length the body
// is empty, or with `read_to_close` everything until the peer closes.
[[nodiscard]] std::optional<Message> ReadMessage(const ReceiveBytes& receive, bool read_to_close);

// Whether a header line can be written as it stands: a name of visible
// characters without a colon, a value without CR, LF or zero bytes.
[[nodiscard]] bool IsWritableHeader(std::string_view name, std::string_view value);

// The head of a message, ending with the blank line: the start line,
// Content-Type, Content-Length, Connection, then `extra` in order. The body
// is sent apart from it.
[[nodiscard]] std::string Head(std::string_view start_line, std::string_view content_type, std::uint64_t body_bytes,
                               bool keep_alive, const HeaderLines& extra = {});

struct RequestLine {
  std::string method;
  std::string path;
  std::string query;
};

// "METHOD TARGET VERSION": a blank that is not the last character and a
// second blank after it; the version is not examined. Empty when malformed.
[[nodiscard]] std::optional<RequestLine> ParseRequestLine(std::string_view line);

// The code of "VERSION CODE [REASON]": an optional minus and digits right
// after the first blank, fitting 32 bits, not 0. Empty when unreadable.
[[nodiscard]] std::optional<std::int32_t> ParseStatusLine(std::string_view line);

}  // namespace router::net
