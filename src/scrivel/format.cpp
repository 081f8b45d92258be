/*
 * Each record becomes one line appended to the caller's string, either bracketed fields followed
 * by the message or a JSON object. Channel, file name and message pass through an escaping step in
 * both forms, so a line break inside them cannot split a record. Both forms share a timestamp
 * writer that keeps the text of the last second it rendered, so a formatter changes as it is used
 * and concurrent calls on one need outside locking. Level names are printed and parsed from one
 * table.
 */
#include "scrivel/format.h"

#include <array>
#include <cctype>
#include <charconv>
#include <limits>

#include "scrivel/platform.h"

namespace scrivel {
namespace {

// Indexed by the numeric value of Level, for printing and for parsing, so the order must match the
// enumeration.
constexpr std::array<std::string_view, 8> kLevelNames = {
    "trace", "debug", "info", "warning", "error", "critical", "fatal", "off"};

constexpr char kHexDigits[] = "0123456789abcdef";

// The casts to unsigned char here and below are needed because the cctype functions are undefined
// for negative char values.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

template <typename Unsigned>
void append_decimal(std::string& out, Unsigned value) {
  // The longest 64-bit value has 20 digits, so the conversion always fits and its error code needs
  // no check.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Zero-padded, truncated to `width` digits from the right.
void append_padded(std::string& out, std::uint64_t value, int width) {
  // The width must not exceed 20. A value of 42 with width 6 gives 000042.
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// Always fills exactly two characters, which keeps the fixed offsets of the timestamp intact: a
// negative value becomes 00 and 105 becomes 05.
void put_two_digits(char* at, int value) {
  const int v = value < 0 ? 0 : value % 100;
  at[0] = static_cast<char>('0' + v / 10);
  at[1] = static_cast<char>('0' + v % 10);
}

// Tabs pass, and so do bytes from 0x80 up, which leaves UTF-8 sequences whole.
bool is_text_control(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

// Text that enters a text line from outside: control bytes as \xhh.
void append_escaped_text(std::string& out, std::string_view text) {
  // Start of the stretch not copied yet, so ordinary text is appended in blocks. For "a", newline,
  // "b" the loop copies "a", appends \x0a and moves this to 2; the final append adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!is_text_control(byte)) continue;
    out.append(text.data() + run, i - run);
    const char escape[4] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    out.append(escape, 4);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
        out.append(escape, 6);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void open_field(std::string& out) { out.push_back('['); }
void close_field(std::string& out) { out.append("] ", 2); }

}  // namespace

std::string_view to_string(Level level) noexcept {
  const auto index = static_cast<std::size_t>(level);
  // A negative level turns into a huge index and also yields "unknown".
  return index < kLevelNames.size() ? kLevelNames[index] : std::string_view("unknown");
}

// Tries a single digit, then the full names, then the aliases, ignoring case and surrounding
// blanks. " WARN " matches no full name but is found as an alias; "8" and "12" give no level.
std::optional<Level> parse_level(std::string_view word) {
  const std::string_view text = trim_blanks(word);
  if (text.empty()) return std::nullopt;
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') return static_cast<Level>(text[0] - '0');
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (equals_ignoring_case(text, kLevelNames[i])) return static_cast<Level>(i);
  }
  struct Alias {
    std::string_view word;
    Level level;
  };
  static constexpr Alias kAliases[] = {{"warn", Level::warning},
                                       {"err", Level::error},
                                       {"crit", Level::critical},
                                       {"none", Level::off},
                                       {"verbose", Level::trace}};
  for (const Alias& alias : kAliases) {
    if (equals_ignoring_case(text, alias.word)) return alias.level;
  }
  return std::nullopt;
}

void format_record(const Record& record, const Layout& layout, std::string& out) {
  // A fresh formatter starts without a cached second, so a caller with many records does better to
  // keep one Formatter.
  detail::Formatter formatter(layout);
  formatter.format(record, out);
}

namespace detail {

Formatter::Formatter(const Layout& layout) noexcept
    : layout_(layout), cached_second_(std::numeric_limits<std::int64_t>::min()) {}

void Formatter::format(const Record& record, std::string& out) {
  if (layout_.format == Format::json) {
    format_json(record, out);
    return;
  }
  format_prefix(record, out);
  append_text_message(out, record.message);
}

// The result holds the start and end offsets of the level name within the output, equal when the
// level is hidden. Offsets stay valid when the string reallocates, which pointers would not.
std::pair<std::size_t, std::size_t> Formatter::format_prefix(const Record& record, std::string& out) {
  std::pair<std::size_t, std::size_t> level_span{out.size(), out.size()};
  if (layout_.timestamp != TimestampPrecision::none) {
    open_field(out);
    append_timestamp(record.time, layout_.utc, false, out);
    close_field(out);
  }
  if (layout_.show_level) {
    open_field(out);
    level_span.first = out.size();
    out.append(to_string(record.level));
    level_span.second = out.size();
    close_field(out);
  }
  if (layout_.channel && !record.channel.empty()) {
    open_field(out);
    append_escaped_text(out, record.channel);
    close_field(out);
  }
  if (layout_.thread) {
    open_field(out);
    append_decimal(out, record.thread);
    close_field(out);
  }
  if (layout_.source && record.location.file != nullptr) {
    open_field(out);
    append_escaped_text(out, file_name(record.location.file));
    out.push_back(':');
    append_decimal(out, record.location.line);
    close_field(out);
  }
  return level_span;
}

// Time is in UTC whatever the layout says, because a literal Z follows it. Level, thread and
// source location do not depend on the layout switches here; only the channel and the fraction
// digits do. With precision none, "ts" still carries whole seconds.
void Formatter::format_json(const Record& record, std::string& out) {
  out.append("{\"ts\":\"");
  append_timestamp(record.time, true, true, out);
  out.append("Z\",\"level\":\"");
  out.append(to_string(record.level));
  out.push_back('"');
  if (layout_.channel && !record.channel.empty()) {
    out.append(",\"channel\":");
    append_json_string(out, record.channel);
  }
  out.append(",\"thread\":");
  append_decimal(out, record.thread);
  if (record.location.file != nullptr) {
    out.append(",\"file\":");
    append_json_string(out, file_name(record.location.file));
    out.append(",\"line\":");
    append_decimal(out, record.location.line);
    if (record.location.function != nullptr) {
      out.append(",\"func\":");
      append_json_string(out, record.location.function);
    }
  }
  out.append(",\"msg\":");
  append_json_string(out, trim_newline(record.message));
  out.append("}\n", 2);
}

void Formatter::append_timestamp(TimePoint time, bool utc, bool t_separator, std::string& out) {
  // The count is taken as nanoseconds, so TimePoint must have that resolution.
  const std::int64_t nanoseconds = time.time_since_epoch().count();
  // Seconds towards minus infinity, so times before the epoch keep a positive fraction.
  std::int64_t seconds = nanoseconds / 1000000000;
  std::int64_t fraction = nanoseconds % 1000000000;
  // One nanosecond before the epoch first gives second 0 and fraction -1; this turns it into
  // second -1 and fraction 999999999, that is 23:59:59.999 on the day before.
  if (fraction < 0) {
    fraction += 1000000000;
    seconds -= 1;
  }
  // Records within the same second reuse the text and skip the calendar conversion. Both flags
  // belong to the key, since they change the text for the same second.
  if (cached_length_ == 0 || seconds != cached_second_ || utc != cached_utc_ ||
      t_separator != cached_t_separator_) {
    const std::tm fields = utc ? platform::utc_time(seconds) : platform::local_time(seconds);
    // Keeps the year to four digits: 12024 becomes 2024, and a negative remainder is wrapped into
    // range. Widening before the addition avoids int overflow.
    const std::int64_t year = (static_cast<std::int64_t>(fields.tm_year) + 1900) % 10000;
    const int year4 = static_cast<int>(year < 0 ? year + 10000 : year);
    char* text = cached_text_;
    put_two_digits(text, year4 / 100);
    put_two_digits(text + 2, year4 % 100);
    text[4] = '-';
    put_two_digits(text + 5, fields.tm_mon + 1);
    text[7] = '-';
    put_two_digits(text + 8, fields.tm_mday);
    text[10] = t_separator ? 'T' : ' ';
    put_two_digits(text + 11, fields.tm_hour);
    text[13] = ':';
    put_two_digits(text + 14, fields.tm_min);
    text[16] = ':';
    put_two_digits(text + 17, fields.tm_sec);
    cached_second_ = seconds;
    cached_utc_ = utc;
    cached_t_separator_ = t_separator;
    cached_length_ = 19;
  }
  out.append(cached_text_, cached_length_);
  // The fraction differs between records of one second, so it stays out of the cache. It is cut,
  // not rounded, so 999999999 prints as .999 and never carries into the cached seconds.
  if (layout_.timestamp == TimestampPrecision::millis) {
    out.push_back('.');
    append_padded(out, static_cast<std::uint64_t>(fraction / 1000000), 3);
  } else if (layout_.timestamp == TimestampPrecision::micros) {
    out.push_back('.');
    append_padded(out, static_cast<std::uint64_t>(fraction / 1000), 6);
  }
}

// These sequences only switch a colour on; whoever writes one must also write the reset.
// Level::off and unknown values give an empty view.
std::string_view ansi_color(Level level) noexcept {
  switch (level) {
    case Level::trace: return "\x1b[90m";
    case Level::debug: return "\x1b[36m";
    case Level::info: return "\x1b[32m";
    case Level::warning: return "\x1b[1;33m";
    case Level::error: return "\x1b[1;31m";
    case Level::critical: return "\x1b[1;35m";
    case Level::fatal: return "\x1b[1;37;41m";
    default: return {};
  }
}

// Removes at most one line ending: two trailing newlines leave one, and a carriage return without
// a newline stays.
std::string_view trim_newline(std::string_view text) noexcept {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return text;
}

std::string_view file_name(const char* path) noexcept {
  if (path == nullptr) return {};
  const std::string_view text(path);
  // Accepts both separators, since source paths from Windows builds can contain backslashes. The
  // result points into the given string and must not outlive it.
  const std::size_t separator = text.find_last_of("/\\");
  return separator == std::string_view::npos ? text : text.substr(separator + 1);
}

void append_text_message(std::string& out, std::string_view message) {
  // Trimming has to come before escaping, or the message's own final newline would show up as
  // \x0a.
  append_escaped_text(out, trim_newline(message));
  out.push_back('\n');
}

}  // namespace detail
}  // namespace scrivel
