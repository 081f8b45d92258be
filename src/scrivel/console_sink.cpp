/*
 * Gathers formatted records in one string and hands it to the console in large pieces. The colour
 * choice is made during construction; after that write appends and flush empties the buffer. No
 * lock is taken here, since the core calls both under its sinks lock. Destruction writes out what
 * is left.
 */
#include "scrivel/console_sink.h"

namespace scrivel {
namespace {

constexpr std::size_t kReservedBytes = 4096;
// A burst of records costs one console write per flush, or per this much text.
constexpr std::size_t kWriteOutBytes = 32768;
constexpr std::string_view kColorReset = "\x1b[0m";

// JSON wins even over ColorMode::always, so no escape sequences enter JSON lines. NO_COLOR counts
// only in automatic mode.
bool decide_color(const ConsoleSinkConfig& config, const platform::Console& console) {
  if (config.layout.format == Format::json) return false;
  switch (config.color) {
    case ColorMode::always: return true;
    case ColorMode::never: return false;
    case ColorMode::automatic: break;
  }
  if (const auto no_color = platform::getenv("NO_COLOR"); no_color && !no_color->empty()) return false;
  return console.is_console() && console.ansi();
}

}  // namespace

std::shared_ptr<Sink> make_console_sink(const ConsoleSinkConfig& config) {
  return std::make_shared<detail::ConsoleSink>(config);
}

namespace detail {

ConsoleSink::ConsoleSink(const ConsoleSinkConfig& config)
    : ConsoleSink(config, platform::Console(config.stream == ConsoleStream::err)) {}

ConsoleSink::ConsoleSink(const ConsoleSinkConfig& config, platform::Console console)
    : console_(console), formatter_(config.layout), use_color_(decide_color(config, console)) {
  // The core compares this inherited field with a record's level before it calls write.
  level = config.level;
  buffer_.reserve(kReservedBytes);
}

ConsoleSink::~ConsoleSink() { flush(); }

void ConsoleSink::write(const Record& record) {
  if (use_color_) {
    const auto [begin, end] = formatter_.format_prefix(record, buffer_);
    // An empty range leaves nothing to colour, so no codes are inserted.
    if (begin != end) {
      // Reset first: inserting the colour moves the level name's end.
      buffer_.insert(end, kColorReset);
      buffer_.insert(begin, ansi_color(record.level));
    }
    append_text_message(buffer_, record.message);
  } else {
    formatter_.format(record, buffer_);
  }
  if (buffer_.size() >= kWriteOutBytes) flush();
}

void ConsoleSink::flush() {
  if (buffer_.empty()) return;
  console_.write(buffer_);
  buffer_.clear();
}

}  // namespace detail
}  // namespace scrivel
