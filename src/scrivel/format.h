#pragma once

// Turning one record into one line: a text line with a bracketed prefix, or a
// one-line JSON object. Also the names of levels and the words that name them.
//
// Text lines carry outside text (messages, channel names) to files and
// terminals, so every control byte below 0x20 except tab, and 0x7F, is written
// as \xhh: a message cannot add lines or send escape sequences to a terminal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "scrivel/core.h"

namespace scrivel {

// "trace" … "off"; "unknown" above off.
[[nodiscard]] std::string_view to_string(Level level) noexcept;

// A digit 0..7, a level name or an alias (warn, err, crit, none, verbose), in
// any case, with blanks around it; nothing for any other word.
[[nodiscard]] std::optional<Level> parse_level(std::string_view word);

// Appends one formatted line of the record, using a fresh formatter.
void format_record(const Record& record, const Layout& layout, std::string& out);

namespace detail {

// Formats records for one sink; it caches the date and time of the last second
// it wrote. Not for concurrent use.
class Formatter {
 public:
  explicit Formatter(const Layout& layout = Layout{}) noexcept;

  [[nodiscard]] const Layout& layout() const noexcept { return layout_; }

  // Appends the JSON line or the text line, each ending with one line feed.
  void format(const Record& record, std::string& out);

  // Appends the bracketed prefix of the text line. Returns where the level name
  // begins and ends in `out`; both are the entry length when the level is not shown.
  std::pair<std::size_t, std::size_t> format_prefix(const Record& record, std::string& out);

  // Appends the whole JSON line, line feed included.
  void format_json(const Record& record, std::string& out);

  // Appends "YYYY-MM-DD hh:mm:ss" (T in place of the blank with `t_separator`)
  // and the fraction the layout asks for.
  void append_timestamp(TimePoint time, bool utc, bool t_separator, std::string& out);

 private:
  Layout layout_;
  std::int64_t cached_second_;
  bool cached_utc_ = false;
  bool cached_t_separator_ = false;
  char cached_text_[19] = {};
  std::uint8_t cached_length_ = 0;
};

// The escape sequence that colours a level; empty for off and above.
[[nodiscard]] std::string_view ansi_color(Level level) noexcept;

// The text without one trailing line feed and a carriage return just before it.
[[nodiscard]] std::string_view trim_newline(std::string_view text) noexcept;

// The part after the last slash or backslash; empty for null.
[[nodiscard]] std::string_view file_name(const char* path) noexcept;

// Appends the message of a text line: one trailing line feed trimmed, control
// bytes (other than tab) and 0x7F written as \xhh, then one line feed.
void append_text_message(std::string& out, std::string_view message);

}  // namespace detail
}  // namespace scrivel
