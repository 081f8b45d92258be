#include "net/http_message.h"

#include <algorithm>
#include <limits>

namespace router::net {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlankOrTab(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Appends one receive of at most `capacity` bytes to `into`; the count, or
// 0 or less when the source ended.
std::int32_t ReceiveInto(const ReceiveBytes& receive, std::string& into, std::size_t capacity) {
  const std::size_t old_size = into.size();
  into.resize(old_size + capacity);
  const std::int32_t received = receive(into.data() + old_size, static_cast<std::int32_t>(capacity));
  into.resize(old_size + static_cast<std::size_t>(std::clamp<std::int64_t>(received, 0, capacity)));
  return received;
}

}  // namespace

std::string_view StatusText(std::int32_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 426: return "Upgrade Required";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string Lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

void ParseHead(std::string_view head, MessageHead& into) {
  std::size_t line_start = 0;
  bool first = true;
  for (;;) {
    const std::size_t line_end = head.find("\r\n", line_start);
    const std::string_view line =
        head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);
    if (first) {
      into.start_line = std::string(line);
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      into.headers[Lower(Trim(line.substr(0, colon)))] = std::string(Trim(line.substr(colon + 1)));
    }
    if (line_end == std::string_view::npos) return;
    line_start = line_end + 2;
  }
}

std::optional<MessageHead> ReadHead(const ReceiveBytes& receive) {
  std::string buffer;
  std::size_t searched = 0;  // the end marker cannot start before this
  for (;;) {
    if (ReceiveInto(receive, buffer, kReceiveChunkBytes) <= 0) return std::nullopt;
    const std::size_t end = buffer.find(kHeadEnd, searched);
    if (end != std::string::npos) {
      MessageHead head;
      ParseHead(std::string_view(buffer).substr(0, end), head);
      head.rest = buffer.substr(end + kHeadEnd.size());
      return head;
    }
    // A head that has not ended within the limit is never going to be read.
    if (buffer.size() > kMaxHeadBytes) return std::nullopt;
    searched = buffer.size() < kHeadEnd.size() ? 0 : buffer.size() - (kHeadEnd.size() - 1);
  }
}

ContentLength ContentLengthOf(const HttpHeaders& headers) {
  ContentLength length;
  const auto found = headers.find("content-length");
  if (found == headers.end()) return length;
  length.present = true;
  const std::string& text = found->second;
  if (text.empty() || text[0] < '0' || text[0] > '9') {
    length.valid = false;
    return length;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    // Anything past the limit is refused, so the sum stops long before it could wrap.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMaxBodyBytes) {
      length.valid = false;
      return length;
    }
  }
  length.bytes = value;
  return length;
}

bool ReadBody(const ReceiveBytes& receive, std::string& body, std::uint64_t length) {
  while (body.size() < length)
    if (ReceiveInto(receive, body, kReceiveChunkBytes) <= 0) return false;
  body.resize(static_cast<std::size_t>(length));  // bytes beyond the body are dropped: no pipelining
  return true;
}

ToCloseOutcome ReadToClose(const ReceiveBytes& receive, std::string& body) {
  for (;;) {
    if (ReceiveInto(receive, body, kReceiveChunkBytes) <= 0) return ToCloseOutcome::Complete;
    if (body.size() > kMaxBodyBytes) return ToCloseOutcome::Oversized;
  }
}

std::optional<Message> ReadMessage(const ReceiveBytes& receive, bool read_to_close) {
  std::optional<MessageHead> head = ReadHead(receive);
  if (!head) return std::nullopt;
  Message message{std::move(head->start_line), std::move(head->headers), std::move(head->rest), {}};
  const ContentLength length = ContentLengthOf(message.headers);
  if (length.present) {
    if (!length.valid) {
      message.error = kBadContentLength;
      return message;
    }
    if (!ReadBody(receive, message.body, length.bytes)) return std::nullopt;
  } else if (read_to_close) {
    if (ReadToClose(receive, message.body) == ToCloseOutcome::Oversized) message.error = kOversizedBody;
  } else {
    message.body.clear();
  }
  return message;
}

bool IsWritableHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (const char c : name)
    if (c <= ' ' || c == ':' || c == 0x7F) return false;
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string Head(std::string_view start_line, std::string_view content_type, std::uint64_t body_bytes,
                 bool keep_alive, const HeaderLines& extra) {
  std::string head;
  head.reserve(start_line.size() + content_type.size() + 96);
  head.append(start_line);
  head.append("\r\nContent-Type: ").append(content_type);
  head.append("\r\nContent-Length: ").append(std::to_string(body_bytes));
  head.append(keep_alive ? "\r\nConnection: keep-alive" : "\r\nConnection: close");
  for (const auto& [name, value] : extra) head.append("\r\n").append(name).append(": ").append(value);
  head.append("\r\n\r\n");
  return head;
}

std::optional<RequestLine> ParseRequestLine(std::string_view line) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || first + 1 >= line.size()) return std::nullopt;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::size_t question = target.find('?');
  RequestLine request;
  request.method = std::string(line.substr(0, first));
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  return request;
}

std::optional<std::int32_t> ParseStatusLine(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(blank + 1);
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace router::net
