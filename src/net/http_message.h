#pragma once

// The system's HTTP/1.1 wire format: the request and response records that
// handlers see, how one message is read, how a head is written, and the
// request and status lines. Every message carries its body length in
// Content-Length; chunked coding and continuation lines are not part of it,
// and a request head that breaks the grammar is told apart as soon as its
// first wrong byte arrives.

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
  // The server's owner found that the head alone proves the peer (HeadVerdict::proven),
  // before the body was read; the handler then checks only that the body is the one the head named.
  bool head_proven = false;
};

struct HttpResponse {
  std::int32_t status = 200;
  std::string content_type = "application/json";
  std::string body;
  HeaderLines headers;  // written after the fixed header lines
  // The connection ends after this answer (a peer that could not prove
  // itself keeps no connection open).
  bool close = false;
  // The request proved that its peer holds the server's credential: the
  // connection is then kept before others when connections or body room
  // run short.
  bool proven = false;
};

inline constexpr std::size_t kReceiveChunkBytes = 16384;
inline constexpr std::size_t kMaxHeadBytes = 65536;           // the longest head, its blank line aside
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

// A message head as read: the first line whole, the headers, what arrived
// after the blank line, and the names that came more than once (lower-case,
// each once, in the order of their second line).
struct MessageHead {
  std::string start_line;
  HttpHeaders headers;
  std::string rest;
  std::vector<std::string> repeated;
};

// Watches the bytes of a request head as they arrive and says, as soon as
// a byte breaks it, that no request head can follow from them: the request
// line "METHOD SP TARGET SP HTTP/D.D" (a method of token characters, a
// target of visible characters), header lines "name:value" with a name of
// token characters right before the colon and no line starting with a
// blank, every line ended by CR LF, no other control byte than a tab in a
// value.
class RequestHeadScreen {
 public:
  enum class Verdict : std::uint8_t { Plausible, BadRequestLine, BadHeader };

  // Looks at `bytes` from where the last call stopped (`bytes` only grows
  // between calls); the first fault found is kept.
  [[nodiscard]] Verdict Look(std::string_view bytes);

 private:
  enum class Part : std::uint8_t { Method, Target, Version, LineFeed, LineStart, Name, Value, HeadEnd, Done };
  Verdict Fail(Verdict verdict);

  std::size_t looked_ = 0;
  Part part_ = Part::Method;
  Part after_line_ = Part::LineStart;  // what follows the CR LF being read
  std::size_t length_ = 0;             // bytes in the current part
  bool first_line_ = true;
  Verdict verdict_ = Verdict::Plausible;
};

enum class HeadOutcome : std::uint8_t { Read, Ended, TooLong, BadRequestLine, BadHeader };

// Receives until CR LF CR LF, starting from the bytes already in `buffer`
// (what followed an earlier message on the connection), which it uses up.
// Ended when the peer stops first; TooLong as soon as the head is sure to
// be longer than kMaxHeadBytes before its blank line, without asking for
// more; with a screen, a request head that breaks the grammar ends the
// read at once.
[[nodiscard]] HeadOutcome ReadHead(const ReceiveBytes& receive, std::string& buffer, MessageHead& head,
                                   RequestHeadScreen* screen);
// The same from an empty buffer and without a screen; empty unless Read.
[[nodiscard]] std::optional<MessageHead> ReadHead(const ReceiveBytes& receive);

// Splits a head (the bytes before CR LF CR LF) into its start line and headers.
void ParseHead(std::string_view head, MessageHead& into);

struct ContentLength {
  bool present = false;
  bool valid = true;       // false: not digits alone, or the header came twice
  bool too_large = false;  // digits alone, but above kMaxBodyBytes
  std::uint64_t bytes = 0;
};

// The "content-length" header: one header of decimal digits alone, at most
// kMaxBodyBytes. Anything else would let two readers of one message frame
// it differently.
[[nodiscard]] ContentLength ContentLengthOf(const HttpHeaders& headers);
[[nodiscard]] ContentLength ContentLengthOf(const MessageHead& head);

// Receives until `body` holds `length` bytes, then cuts it there, moving
// what lies beyond into `after` (dropped when null); false when the peer
// stops first.
[[nodiscard]] bool ReadBody(const ReceiveBytes& receive, std::string& body, std::uint64_t length,
                            std::string* after = nullptr);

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

// The version after the request line's last blank: 1.0 and 1.1 are this
// server's, any other HTTP/D.D is answered 505.
[[nodiscard]] bool IsServedVersion(std::string_view request_line);

// The code of "VERSION CODE [REASON]": an optional minus and digits right
// after the first blank, fitting 32 bits, not 0. Empty when unreadable.
[[nodiscard]] std::optional<std::int32_t> ParseStatusLine(std::string_view line);

}  // namespace router::net
