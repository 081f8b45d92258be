/*
 * Turns configuration text into a Config, one key=value entry at a time. apply_config_string()
 * cuts the text into entries and wraps each in an Entry, whose methods parse the value and throw
 * std::invalid_argument when it does not fit. apply_entry() then tries the general keys, the
 * layout keys, the console keys and last the keys of the most recent file sink. Order matters: a
 * new file sink copies the layout built up so far, and file keys act on the last file entry.
 * Separately, a static initialiser reads the starting level from the environment.
 */
#include "scrivel/config.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "scrivel/format.h"
#include "scrivel/platform.h"

namespace scrivel {

namespace {

// These constants only fill the "expected" part of the error text; the accepted spellings are in
// the Entry methods, which take more words than are named here.
constexpr const char* kLevelWords = "trace, debug, info, warning, error, critical, fatal or off";
constexpr const char* kBooleanWords = "true or false";
constexpr const char* kCompressionWords = "zstd or none";
constexpr const char* kInteger = "an integer";
constexpr const char* kNumber = "a number";

std::string_view trim(std::string_view text) {
  // std::isspace is undefined for negative values other than EOF, hence the cast for bytes above
  // 127.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One entry being applied: its key and value, for the error texts.
struct Entry {
  std::string key;
  // Points into the caller's text, so an Entry must not outlive it. Whatever is kept in the Config
  // has to be copied or parsed first.
  std::string_view value;

  // Never returns, which is why the parsing methods below can end in a call to it without a return
  // value.
  [[noreturn]] void bad(std::string_view expected) const {
    throw std::invalid_argument("scrivel config: bad value '" + std::string(value) + "' for '" + key +
                                "' (expected " + std::string(expected) + ")");
  }

  Level level() const {
    const std::optional<Level> parsed = parse_level(value);
    if (!parsed) bad(kLevelWords);
    return *parsed;
  }

  bool boolean() const {
    const std::string word = lower(value);
    if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
    if (word == "0" || word == "no" || word == "off" || word == "false") return false;
    bad(kBooleanWords);
  }

  Compression compression() const {
    const std::string word = lower(value);
    if (word == "1" || word == "on" || word == "zstd" || word == "true") return Compression::zstd;
    if (word == "0" || word == "off" || word == "none" || word == "false") return Compression::none;
    bad(kCompressionWords);
  }

  std::int32_t integer() const {
    std::int32_t number = 0;
    const char* end = value.data() + value.size();
    // from_chars takes an optional minus and digits only: no plus, no blanks.
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    // The `stop != end` test refuses trailing characters: "12x" parses as 12 but stops one short
    // of the end.
    if (value.empty() || error != std::errc() || stop != end) bad(kInteger);
    return number;
  }

  // Leading digits and the lower-cased unit after them; "a number" when there
  // is no digit or the digits overflow 64 bits.
  std::pair<std::uint64_t, std::string> number_and_unit() const {
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    std::uint64_t number = 0;
    // Reads just the digits counted above, so the only failure left for a non-empty run of them is
    // overflow.
    const auto [stop, error] = std::from_chars(value.data(), value.data() + digits, number);
    if (digits == 0 || error != std::errc()) bad(kNumber);
    // Blanks between number and unit are allowed: "10 MB" gives 10 and "mb". A fraction is not
    // understood: "1.5G" gives 1 and ".5g", which the callers refuse as a unit.
    return {number, lower(trim(value.substr(digits)))};
  }

  // Bytes, with units in powers of 1024 whichever spelling is used: "10M", "10mb" and "10MiB" all
  // give 10 × 1048576 = 10485760.
  std::uint64_t size() const {
    const auto [number, unit] = number_and_unit();
    std::uint64_t factor = 0;
    if (unit.empty() || unit == "b") {
      factor = 1;
    } else if (unit == "k" || unit == "kb" || unit == "kib") {
      factor = 1024;
    } else if (unit == "m" || unit == "mb" || unit == "mib") {
      factor = 1048576;
    } else if (unit == "g" || unit == "gb" || unit == "gib") {
      factor = 1073741824;
    } else {
      bad("a size such as 512K, 10M or 1G");
    }
    // Dividing the limit avoids the overflow that multiplying first would cause. With "g" the
    // largest count accepted is 17179869183. The factor cannot be 0 here, because an unknown unit
    // has already thrown.
    if (number > std::numeric_limits<std::uint64_t>::max() / factor) bad("a smaller size");
    return number * factor;
  }

  // Milliseconds. A count too large for 64-bit milliseconds is refused.
  std::int64_t duration_ms() const {
    constexpr const char* kDuration = "a duration such as 500ms, 30s, 15m, 1h or 1d";
    const auto [number, unit] = number_and_unit();
    std::uint64_t factor = 0;
    // A bare number means seconds, so "5" gives 5000. Note that "m" is minutes here but mebibytes
    // in size().
    if (unit.empty() || unit == "s") {
      factor = 1000;
    } else if (unit == "ms") {
      factor = 1;
    } else if (unit == "m" || unit == "min") {
      factor = 60000;
    } else if (unit == "h") {
      factor = 3600000;
    } else if (unit == "d") {
      factor = 86400000;
    } else {
      bad(kDuration);
    }
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The limit is the signed maximum, so the cast below cannot turn negative. For days the
    // largest count accepted is 106751991167.
    if (number > kMost / factor) bad(kDuration);
    return static_cast<std::int64_t>(number * factor);
  }

  // The value lower-cased when it is one of the words, else the error.
  std::string word(std::initializer_list<std::string_view> words, std::string_view expected) const {
    std::string found = lower(value);
    for (const std::string_view candidate : words) {
      if (found == candidate) return found;
    }
    bad(expected);
  }
};

Format format_word(const Entry& entry) {
  return entry.word({"text", "json"}, "text or json") == "json" ? Format::json : Format::text;
}

TimestampPrecision timestamp_word(const Entry& entry) {
  const std::string word =
      entry.word({"none", "off", "s", "seconds", "ms", "millis", "us", "micros"}, "none, s, ms or us");
  if (word == "none" || word == "off") return TimestampPrecision::none;
  if (word == "s" || word == "seconds") return TimestampPrecision::seconds;
  if (word == "ms" || word == "millis") return TimestampPrecision::millis;
  // Only "us" and "micros" are left, since word() has thrown for anything outside its list.
  return TimestampPrecision::micros;
}

// Creates the console sink on first use, so a lone "console.level=..." entry is enough to turn a
// console on.
ConsoleSinkConfig& console_of(Config& config) {
  if (!config.console) config.console = ConsoleSinkConfig{};
  return *config.console;
}

// A change of the running layout, which also reaches the console and every
// file sink the Config holds now.
bool apply_layout_key(Config& config, Layout& running, const Entry& entry) {
  // The value is parsed once, while the change is being built, and the same change is then made to
  // each layout. A bad value therefore throws before any layout is touched.
  std::function<void(Layout&)> change;
  if (entry.key == "format") {
    change = [format = format_word(entry)](Layout& layout) { layout.format = format; };
  } else if (entry.key == "timestamp") {
    change = [timestamp = timestamp_word(entry)](Layout& layout) { layout.timestamp = timestamp; };
  } else if (entry.key == "utc") {
    change = [on = entry.boolean()](Layout& layout) { layout.utc = on; };
  } else if (entry.key == "show_level") {
    change = [on = entry.boolean()](Layout& layout) { layout.show_level = on; };
  } else if (entry.key == "thread") {
    change = [on = entry.boolean()](Layout& layout) { layout.thread = on; };
  } else if (entry.key == "source") {
    change = [on = entry.boolean()](Layout& layout) { layout.source = on; };
  } else if (entry.key == "channel") {
    change = [on = entry.boolean()](Layout& layout) { layout.channel = on; };
  } else {
    // Tells apply_entry() that the key is not a layout key, so that it tries the next group.
    return false;
  }
  change(running);
  if (config.console) change(config.console->layout);
  // This also overrides an earlier file.format: after "file=a; file.format=json; format=text" the
  // file sink is back to text.
  for (FileSinkConfig& file : config.files) change(file.layout);
  return true;
}

bool apply_console_key(Config& config, const Entry& entry) {
  if (entry.key == "console") {
    const std::string word = entry.word({"off", "none", "0", "false", "stdout", "out", "on", "true", "1", "stderr", "err"},
                                        "stdout, stderr or off");
    if (word == "off" || word == "none" || word == "0" || word == "false") {
      // Drops the whole console configuration, including a colour or level set by earlier entries;
      // a later console key starts again from the defaults.
      config.console.reset();
    } else {
      console_of(config).stream = (word == "stderr" || word == "err") ? ConsoleStream::err : ConsoleStream::out;
    }
  } else if (entry.key == "console.color") {
    const std::string word =
        entry.word({"auto", "always", "on", "true", "never", "off", "false"}, "auto, always or never");
    ColorMode color = ColorMode::automatic;
    if (word == "always" || word == "on" || word == "true") color = ColorMode::always;
    if (word == "never" || word == "off" || word == "false") color = ColorMode::never;
    console_of(config).color = color;
  } else if (entry.key == "console.level") {
    // Parsed before console_of() is called, so a bad value does not leave a newly created console
    // behind.
    const Level level = entry.level();
    console_of(config).level = level;
  } else {
    return false;
  }
  return true;
}

// Keys that change the last file sink. The value is read before the file
// sink is looked for, so a bad value is named even without a file entry.
std::function<void(FileSinkConfig&)> file_key_change(const Entry& entry) {
  const std::string& key = entry.key;
  if (key == "file.level") return [level = entry.level()](FileSinkConfig& file) { file.level = level; };
  if (key == "file.format") return [format = format_word(entry)](FileSinkConfig& file) { file.layout.format = format; };
  if (key == "file.compress") return [c = entry.compression()](FileSinkConfig& file) { file.compress = c; };
  if (key == "file.compress_level") return [n = entry.integer()](FileSinkConfig& file) { file.compress_level = n; };
  if (key == "file.frame") return [n = entry.size()](FileSinkConfig& file) { file.frame_size = n; };
  if (key == "file.buffer") return [n = entry.size()](FileSinkConfig& file) { file.buffer_size = n; };
  if (key == "file.truncate") return [on = entry.boolean()](FileSinkConfig& file) { file.truncate = on; };
  if (key == "rotate.size") return [n = entry.size()](FileSinkConfig& file) { file.rotate_size = n; };
  if (key == "rotate.interval") {
    // Cut to whole seconds: "15m" gives 900 and "1500ms" gives 1.
    return [s = entry.duration_ms() / 1000](FileSinkConfig& file) { file.rotate_interval_s = s; };
  }
  if (key == "rotate.keep") {
    const std::int32_t keep = entry.integer();
    // Without this check the cast below would turn -1 into the largest 64-bit number.
    if (keep < 0) entry.bad("0 (keep all) or more");
    return [keep](FileSinkConfig& file) { file.rotate_keep = static_cast<std::uint64_t>(keep); };
  }
  if (key == "rotate.on_open") return [on = entry.boolean()](FileSinkConfig& file) { file.rotate_on_open = on; };
  if (key == "rotate.compress") return [c = entry.compression()](FileSinkConfig& file) { file.rotate_compress = c; };
  if (key == "rotate.compress_level") {
    return [n = entry.integer()](FileSinkConfig& file) { file.rotate_compress_level = n; };
  }
  if (key == "rotate.utc") return [on = entry.boolean()](FileSinkConfig& file) { file.rotate_utc = on; };
  return {};
}

void apply_entry(Config& config, Layout& running, const Entry& entry) {
  const std::string& key = entry.key;
  if (key == "mode") {
    config.mode = entry.word({"sync", "async"}, "sync or async") == "async" ? Mode::async : Mode::sync;
  } else if (key == "level") {
    config.level = entry.level();
  } else if (key == "queue") {
    config.queue_bytes = entry.size();
  } else if (key == "flush") {
    config.flush_level = entry.level();
  } else if (key == "flush_interval") {
    config.flush_interval_ms = entry.duration_ms();
  } else if (key == "overflow") {
    config.overflow = entry.word({"block", "drop"}, "block or drop") == "drop" ? Overflow::drop : Overflow::block;
  } else if (key == "file") {
    FileSinkConfig file;
    // The value is used as written: only keys and fixed words are lower-cased, so the case of a
    // path is kept.
    file.path = std::filesystem::path(std::string(entry.value));
    // A copy: later file.format entries change this sink alone and leave the running layout for
    // the next file entry as it was.
    file.layout = running;
    // Each group's function returns false without changing anything when the key is not its own,
    // so the next one can be tried.
    config.files.push_back(std::move(file));
  } else if (!apply_layout_key(config, running, entry) && !apply_console_key(config, entry)) {
    const auto change = file_key_change(entry);
    if (!change) throw std::invalid_argument("scrivel config: unknown key '" + key + "'");
    if (config.files.empty()) {
      throw std::invalid_argument("scrivel config: '" + key + "' needs a preceding file=<path>");
    }
    change(config.files.back());
  }
}

// SCRIVEL_LEVEL sets the level mask before main, so a program's first
// messages already obey it.
[[maybe_unused]] const bool g_level_read_at_start = [] {
  const std::optional<std::string> word = platform::getenv("SCRIVEL_LEVEL");
  // An unset, empty or unreadable value leaves the mask as it was. Nothing is thrown for it,
  // because an exception leaving a static initialiser would end the program.
  if (!word || word->empty()) return false;
  const std::optional<Level> parsed = parse_level(*word);
  if (!parsed) return false;
  detail::g_level_mask.store(detail::threshold_mask(*parsed));
  return true;
}();

}  // namespace

Config parse_config(std::string_view text) {
  Config config;
  apply_config_string(config, text);
  return config;
}

// Entries take effect one by one, so when one throws, those before it have already changed
// `config`. parse_config() works on a local Config, and its caller gets nothing in that case.
void apply_config_string(Config& config, std::string_view text) {
  // Layout keys build on the existing console's layout when there is one, so a second call can
  // continue from an earlier configuration.
  Layout running = config.console ? config.console->layout : Layout{};
  std::size_t position = 0;
  // `<=` is enough to end the loop: the last entry sets position to size + 1. Empty text, or text
  // ending in a separator, gives one empty entry, which is skipped.
  while (position <= text.size()) {
    std::size_t end = text.find_first_of(";\n", position);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = trim(text.substr(position, end - position));
    position = end + 1;
    // A comment is an entry that starts with '#', and it too ends at the next ';' or line break.
    // Elsewhere '#' is part of the value.
    if (entry.empty() || entry.front() == '#') continue;
    // Splits at the first '=', so a value may contain more of them: "file=a=b" names the path
    // "a=b".
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      throw std::invalid_argument("scrivel config: expected key=value, got '" + std::string(entry) + "'");
    }
    apply_entry(config, running, Entry{lower(trim(entry.substr(0, equals))), trim(entry.substr(equals + 1))});
  }
}

}  // namespace scrivel
