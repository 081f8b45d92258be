/*
 * Turns bytes pulled from a receive callback into messages, and builds heads for sending. ReadHead
 * grows a buffer until the blank line shows up, running the optional RequestHeadScreen over it
 * before each search, and ParseHead then splits the part before that line. What arrived beyond the
 * head travels in `rest` and becomes the beginning of the body, so it must be handed on before
 * more is received. ContentLengthOf decides how the body is framed, and ReadBody or ReadToClose
 * fetches it; ReadMessage chains these steps. Only the screen keeps state between calls.
 */
#include "net/http_message.h"

#include <algorithm>
#include <limits>

namespace router::net {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The characters of a method and a header name.
bool IsTokenCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view ends before the literal's terminating zero, so a zero byte is not found here and does
  // not count as a token character.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsDigitCharacter(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives a view into the caller's bytes, so it must not outlive them. A CR is cut only at the end,
// not at the front.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlankOrTab(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Appends one receive of at most `capacity` bytes to `into`; the count, or
// 0 or less when the source ended.
std::int32_t ReceiveInto(const ReceiveBytes& receive, std::string& into, std::size_t capacity) {
  const std::size_t old_size = into.size();
  // The string is grown first so that the callback can write straight into its tail, then cut back
  // to what came. The clamp turns a negative count into 0, which leaves `into` as it was when the
  // receive fails.
  into.resize(old_size + capacity);
  const std::int32_t received = receive(into.data() + old_size, static_cast<std::int32_t>(capacity));
  into.resize(old_size + static_cast<std::size_t>(std::clamp<std::int64_t>(received, 0, capacity)));
  return received;
}

// Where the blank line that ends a head could start at the earliest, in a
// buffer that does not hold it whole: before the part of it the buffer ends
// with, if any.
std::size_t EarliestHeadEnd(std::string_view buffer) {
  // The longest part is tried first because a shorter one can match as well: for "AB\r\n\r" the
  // answer is 2, while testing the lone "\r" first would give 4.
  for (std::size_t part = kHeadEnd.size() - 1; part > 0; --part) {
    if (buffer.ends_with(kHeadEnd.substr(0, part))) return buffer.size() - part;
  }
  return buffer.size();
}

}  // namespace

std::string_view StatusText(std::int32_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

std::string Lower(std::string_view text) {
  std::string lowered(text);
  // Works on ASCII alone, whatever the locale, so lookups such as "content-length" match however
  // the peer spelled the name.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

void ParseHead(std::string_view head, MessageHead& into) {
  std::size_t line_start = 0;
  bool first = true;
  for (;;) {
    // The head comes without its closing CR LF CR LF, so the last line is the one where no CR LF
    // is found, and it is still handled before the return below.
    const std::size_t line_end = head.find("\r\n", line_start);
    const std::string_view line =
        head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);
    if (first) {
      into.start_line = std::string(line);
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name = Lower(Trim(line.substr(0, colon)));
      // Must be asked before the assignment below, which overwrites the earlier value. The map
      // alone cannot show that a name came twice; `repeated` keeps that for ContentLengthOf.
      const bool again = into.headers.contains(name);
      if (again && std::find(into.repeated.begin(), into.repeated.end(), name) == into.repeated.end())
        into.repeated.push_back(name);
      into.headers[std::move(name)] = std::string(Trim(line.substr(colon + 1)));
    }
    if (line_end == std::string_view::npos) return;
    line_start = line_end + 2;
  }
}

RequestHeadScreen::Verdict RequestHeadScreen::Fail(Verdict verdict) {
  verdict_ = verdict;
  return verdict_;
}

// A state machine over single bytes: `part_` and `length_` survive between calls, so a head split
// anywhere among receives gets the same verdict as one that arrives whole. `looked_` is an offset
// from the head's first byte, so each head needs a new screen and a buffer that still begins where
// the head does.
RequestHeadScreen::Verdict RequestHeadScreen::Look(std::string_view bytes) {
  // Each D stands for one digit; the other characters must match exactly.
  static constexpr std::string_view kVersion = "HTTP/D.D";
  for (; looked_ < bytes.size() && verdict_ == Verdict::Plausible && part_ != Part::Done; ++looked_) {
    // Unsigned, so that bytes from 0x80 up compare as large values: they are refused in a target
    // but accepted in a header value, where a signed char could pass for a control byte.
    const auto c = static_cast<unsigned char>(bytes[looked_]);
    switch (part_) {
      case Part::Method:
        if (IsTokenCharacter(c)) {
          // The count only has to show that the part is not empty: a leading blank, or two blanks
          // in a row after the method, fails.
          ++length_;
        } else if (c == ' ' && length_ > 0) {
          part_ = Part::Target;
          length_ = 0;
        } else {
          return Fail(Verdict::BadRequestLine);
        }
        break;
      case Part::Target:
        if (c > ' ' && c < 0x7F) {
          ++length_;
        } else if (c == ' ' && length_ > 0) {
          part_ = Part::Version;
          length_ = 0;
        } else {
          return Fail(Verdict::BadRequestLine);
        }
        break;
      case Part::Version:
        // Tested first, so the pattern is never indexed past its end. With all 8 characters
        // matched only CR may follow; "HTTP/1\r" fails earlier, where the pattern wants a dot.
        if (length_ == kVersion.size()) {
          if (c != '\r') return Fail(Verdict::BadRequestLine);
          part_ = Part::LineFeed;
          after_line_ = Part::LineStart;
        } else if (kVersion[length_] == 'D' ? !IsDigitCharacter(c) : c != static_cast<unsigned char>(kVersion[length_])) {
          return Fail(Verdict::BadRequestLine);
        }
        ++length_;
        break;
      case Part::LineFeed:
        // One state serves the request line and the header lines, so `first_line_` picks which
        // verdict a CR without LF gets.
        if (c != '\n') return Fail(first_line_ ? Verdict::BadRequestLine : Verdict::BadHeader);
        first_line_ = false;
        part_ = after_line_;
        break;
      case Part::LineStart:
        // A CR at the start of a line opens the blank line, so a head without any headers is
        // plausible too.
        if (c == '\r') {
          part_ = Part::HeadEnd;
        } else if (IsTokenCharacter(c)) {
          part_ = Part::Name;
        } else {
          return Fail(Verdict::BadHeader);  // a folded line, a blank before the name, an empty name
        }
        break;
      case Part::Name:
        if (c == ':') {
          part_ = Part::Value;
        } else if (!IsTokenCharacter(c)) {
          return Fail(Verdict::BadHeader);
        }
        break;
      case Part::Value:
        if (c == '\r') {
          part_ = Part::LineFeed;
          after_line_ = Part::LineStart;
        } else if ((c < ' ' && c != '\t') || c == 0x7F) {
          return Fail(Verdict::BadHeader);
        }
        break;
      case Part::HeadEnd:
        if (c != '\n') return Fail(Verdict::BadHeader);
        // Ends the loop for good, so body bytes behind the head in the same buffer are not judged
        // as header text.
        part_ = Part::Done;
        break;
      case Part::Done:
        break;
    }
  }
  return verdict_;
}

HeadOutcome ReadHead(const ReceiveBytes& receive, std::string& buffer, MessageHead& head, RequestHeadScreen* screen) {
  std::size_t searched = 0;  // the end marker cannot start before this
  for (;;) {
    // Runs before the search and the length checks, so a grammar fault is reported even when the
    // same buffer holds the whole head or is too long.
    if (screen != nullptr) {
      const RequestHeadScreen::Verdict verdict = screen->Look(buffer);
      if (verdict == RequestHeadScreen::Verdict::BadRequestLine) return HeadOutcome::BadRequestLine;
      if (verdict == RequestHeadScreen::Verdict::BadHeader) return HeadOutcome::BadHeader;
    }
    const std::size_t end = buffer.find(kHeadEnd, searched);
    if (end != std::string::npos) {
      // Receives stop at kMaxHeadBytes + 4 bytes, so this can only hold for bytes that were in
      // `buffer` at the call.
      if (end > kMaxHeadBytes) return HeadOutcome::TooLong;
      ParseHead(std::string_view(buffer).substr(0, end), head);
      head.rest = buffer.substr(end + kHeadEnd.size());
      buffer.clear();
      return HeadOutcome::Read;
    }
    // A head longer than the limit is never read, however its blank line
    // falls among the receives: nothing past the point where that line
    // would have to start is asked for.
    if (EarliestHeadEnd(buffer) > kMaxHeadBytes) return HeadOutcome::TooLong;
    // The marker may straddle two receives, so the last 3 bytes are searched again: after 100
    // bytes the next search starts at 97.
    searched = buffer.size() < kHeadEnd.size() ? 0 : buffer.size() - (kHeadEnd.size() - 1);
    // Cannot wrap or be 0: the check above lets at most kMaxHeadBytes + 3 bytes through, and then
    // only if they end in "\r\n\r", which leaves room for the one missing byte.
    const std::size_t room = kMaxHeadBytes + kHeadEnd.size() - buffer.size();
    if (ReceiveInto(receive, buffer, std::min(kReceiveChunkBytes, room)) <= 0) return HeadOutcome::Ended;
  }
}

std::optional<MessageHead> ReadHead(const ReceiveBytes& receive) {
  std::string buffer;
  MessageHead head;
  if (ReadHead(receive, buffer, head, nullptr) != HeadOutcome::Read) return std::nullopt;
  return head;
}

ContentLength ContentLengthOf(const HttpHeaders& headers) {
  ContentLength length;
  const auto found = headers.find("content-length");
  if (found == headers.end()) return length;
  length.present = true;
  const std::string& text = found->second;
  // The empty test is needed because all_of is true for an empty range.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return IsDigitCharacter(c); })) {
    length.valid = false;
    return length;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    // Anything past the limit is refused, so the sum stops long before it could wrap.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit: 4294967296 is refused at 429496729, with `bytes` still 0. `valid`
    // stays true here, so callers must test both flags.
    if (value > kMaxBodyBytes) {
      length.too_large = true;
      return length;
    }
  }
  length.bytes = value;
  return length;
}

ContentLength ContentLengthOf(const MessageHead& head) {
  ContentLength length = ContentLengthOf(head.headers);
  // The map holds just the last value, so a second header is only visible here. It is refused even
  // when both values agree.
  if (std::find(head.repeated.begin(), head.repeated.end(), "content-length") != head.repeated.end()) {
    length.valid = false;
    length.bytes = 0;
  }
  return length;
}

bool ReadBody(const ReceiveBytes& receive, std::string& body, std::uint64_t length, std::string* after) {
  // `body` may already hold bytes that came with the head. With 4 of 10 there and 20 more
  // received, `after` gets 14 and the body keeps 10. A length of 0 receives nothing.
  while (body.size() < length)
    if (ReceiveInto(receive, body, kReceiveChunkBytes) <= 0) return false;
  if (after != nullptr) after->assign(body, static_cast<std::size_t>(length));
  body.resize(static_cast<std::size_t>(length));
  return true;
}

ToCloseOutcome ReadToClose(const ReceiveBytes& receive, std::string& body) {
  for (;;) {
    if (ReceiveInto(receive, body, kReceiveChunkBytes) <= 0) return ToCloseOutcome::Complete;
    // Checked after the append, so an Oversized body can exceed the limit by part of a chunk.
    if (body.size() > kMaxBodyBytes) return ToCloseOutcome::Oversized;
  }
}

std::optional<Message> ReadMessage(const ReceiveBytes& receive, bool read_to_close) {
  std::optional<MessageHead> head = ReadHead(receive);
  if (!head) return std::nullopt;
  // Must come before the next line, which moves the headers out of `head`.
  const ContentLength length = ContentLengthOf(*head);
  Message message{std::move(head->start_line), std::move(head->headers), std::move(head->rest), {}};
  if (length.present) {
    if (!length.valid || length.too_large) {
      // The body then still holds whatever came with the head, so look at `error` before using it.
      message.error = kBadContentLength;
      return message;
    }
    // A body cut short gives the same empty result as a head that never came.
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
  // The cast keeps bytes from 0x80 up from counting as negative, and so as blanks, where char is
  // signed.
  for (const char c : name)
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == 0x7F) return false;
  // The length is spelled out because the literal contains a zero byte, at which the view would
  // otherwise end.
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
  // Each piece begins with the CR LF that ends the line before it, so `start_line` must come
  // without one. Names and values are written as given; IsWritableHeader is the test to make
  // beforehand.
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
  // Without a '?' the position is npos and the whole target is taken. "/a?x=1?y" gives path "/a"
  // and query "x=1?y".
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  return request;
}

bool IsServedVersion(std::string_view request_line) {
  const std::size_t blank = request_line.rfind(' ');
  const std::string_view version = blank == std::string_view::npos ? request_line : request_line.substr(blank + 1);
  return version == "HTTP/1.1" || version == "HTTP/1.0";
}

std::optional<std::int32_t> ParseStatusLine(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(blank + 1);
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  // Held in 64 bits because the negative limit, 2147483648, does not fit 32. It also keeps the sum
  // below from overflowing, as `value` is at most the limit before each further digit.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (const char c : rest) {
    // Stops at the first other character, so "200 OK" gives 200 and the reason is ignored.
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  // 0 is what HttpResult reports when there is no status, so it cannot also be a code.
  if (value == 0) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace router::net
