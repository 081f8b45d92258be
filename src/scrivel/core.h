#pragma once

// scrivel: the system's logging library. This header holds the records every
// part of the library shares (levels, records, sinks, configurations) and the
// logging front end.
//
// Messages enter from any thread. Synchronous mode formats on the caller's
// thread and hands the record to every sink under one lock; asynchronous mode
// copies it into a bounded queue that one worker thread delivers.
//
// Locks: the configuration lock is taken before the sinks lock; every call
// into a sink's write and flush happens under the sinks lock; the queue lock
// is never held together with the sinks lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "scrivel/platform.h"

namespace scrivel {

inline constexpr int kHeaderVersionNumber = 500;

[[nodiscard]] std::string_view version() noexcept;   // "0.5.0"
[[nodiscard]] int version_number() noexcept;         // 500

// Ordered severities; off only serves as a threshold that admits nothing.
enum class Level : std::uint8_t {
  trace = 0,
  debug = 1,
  info = 2,
  warning = 3,
  error = 4,
  critical = 5,
  fatal = 6,
  off = 7,
};

// Where a message was logged. The strings are static.
struct SourceLocation {
  const char* file = nullptr;
  const char* function = nullptr;
  std::uint32_t line = 0;

  // The caller's location, when used as a default argument.
  static constexpr SourceLocation here(std::source_location where = std::source_location::current()) noexcept {
    return SourceLocation{where.file_name(), where.function_name(), static_cast<std::uint32_t>(where.line())};
  }
};

using TimePoint = platform::TimePoint;

// What a sink receives. The views are valid only during the sink call.
struct Record {
  Level level = Level::info;
  TimePoint time{};             // taken when the message was submitted
  std::uint64_t thread = 0;     // operating-system id of the submitting thread
  SourceLocation location;
  std::string_view message;     // may end in a line feed, which formatting drops
  std::string_view channel;     // empty for the default channel
};

// Receiver of records. The core calls write and flush one at a time, under its
// sinks lock; wait_idle may come from any thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
  // Pushes buffered output to its destination.
  virtual void flush() {}
  // Blocks until background work the sink started (compression, maintenance) is done.
  virtual void wait_idle() {}
  // Stops the sink's background work for good, finishing what is pending.
  virtual void stop_background() {}

  // Records below this level are not given to the sink.
  Level level = Level::trace;
};

// A sink that hands every record to a callable (none: records are ignored).
class CallbackSink : public Sink {
 public:
  using Callback = std::function<void(const Record&)>;
  CallbackSink() = default;
  explicit CallbackSink(Callback callback, Level sink_level = Level::trace)
      : callback_(std::move(callback)) {
    level = sink_level;
  }
  void write(const Record& record) override {
    if (callback_) callback_(record);
  }

 private:
  Callback callback_;
};

// --- Records of the sink configurations --------------------------------------
// They live here because Config holds them; their behaviour belongs to
// scrivel/format.h (Layout) and scrivel/console_sink.h (ConsoleSinkConfig).

enum class Format : std::uint8_t { text = 0, json = 1 };
enum class TimestampPrecision : std::uint8_t { none = 0, seconds = 1, millis = 2, micros = 3 };

// How records become lines.
struct Layout {
  Format format = Format::text;
  TimestampPrecision timestamp = TimestampPrecision::millis;
  bool utc = false;         // text-line time in UTC (JSON is always UTC)
  bool show_level = true;   // text line
  bool thread = false;      // text line
  bool source = false;      // text line: file:line
  bool channel = true;      // both formats
};

enum class ConsoleStream : std::uint8_t { out = 0, err = 1 };
enum class ColorMode : std::uint8_t { automatic = 0, always = 1, never = 2 };

struct ConsoleSinkConfig {
  ConsoleStream stream = ConsoleStream::out;
  ColorMode color = ColorMode::automatic;
  Level level = Level::trace;
  Layout layout;
};

// Defined with the file sink, in scrivel/file_sink.h.
struct FileSinkConfig;

enum class Mode : std::uint8_t { sync = 0, async = 1 };
enum class Overflow : std::uint8_t { block = 0, drop = 1 };

// The whole configuration of the core. Code that reads or fills `files`
// includes scrivel/file_sink.h.
struct Config {
  Level level = Level::info;
  Mode mode = Mode::sync;
  std::uint64_t queue_bytes = 4194304;   // below 4096 counts as 4096
  Overflow overflow = Overflow::block;
  Level flush_level = Level::trace;      // a record at or above it flushes all sinks
  std::int64_t flush_interval_ms = 1000; // 0 or less: no timed flush
  std::optional<ConsoleSinkConfig> console = ConsoleSinkConfig{};
  std::vector<FileSinkConfig> files;     // one file sink per entry, in order
  std::vector<std::shared_ptr<Sink>> sinks;  // added after the built ones; nulls skipped
  bool read_environment = true;          // apply SCRIVEL_CONFIG and SCRIVEL_LEVEL

  Config();
  Config(const Config& other);
  Config(Config&& other) noexcept;
  Config& operator=(const Config& other);
  Config& operator=(Config&& other) noexcept;
  ~Config();
};

// The configuration of one channel; a default-made one is the default.
struct ChannelConfig {
  Level level = Level::trace;
  std::optional<ConsoleSinkConfig> console;
  std::vector<FileSinkConfig> files;
  std::vector<std::shared_ptr<Sink>> sinks;
  bool propagate = false;  // records also go to the global sinks

  ChannelConfig();
  ChannelConfig(const ChannelConfig& other);
  ChannelConfig(ChannelConfig&& other) noexcept;
  ChannelConfig& operator=(const ChannelConfig& other);
  ChannelConfig& operator=(ChannelConfig&& other) noexcept;
  ~ChannelConfig();
};

struct Stats {
  std::uint64_t records = 0;    // accepted: delivered synchronously or queued
  std::uint64_t dropped = 0;    // refused by a full queue under Overflow::drop
  std::uint64_t rotations = 0;  // file rotations
  std::uint64_t errors = 0;     // calls of the error reporter
};

namespace detail {

// Bit n set: level n is enabled. Info and above until something sets it.
inline std::atomic<std::uint32_t> g_level_mask{0x7C};
// Set when the exit finaliser runs.
inline std::atomic<bool> g_finalizing{false};
// Cleared by shutdown and the finaliser; sinks read it before starting background work.
inline std::atomic<bool> g_background_allowed{true};

// The mask of a threshold: that level and every level above it.
[[nodiscard]] constexpr std::uint32_t threshold_mask(Level level) noexcept {
  const auto n = static_cast<std::uint32_t>(level);
  return n < 7 ? (0x7Fu << n) & 0x7Fu : 0u;
}

[[nodiscard]] constexpr bool mask_admits(std::uint32_t mask, Level level) noexcept {
  return static_cast<std::uint32_t>(level) < 7 && ((mask >> static_cast<std::uint32_t>(level)) & 1u) != 0;
}

// Shared state of an open channel.
struct ChannelState {
  ChannelState(std::string channel_name, std::uint32_t channel_id, std::uint32_t channel_mask)
      : name(std::move(channel_name)), id(channel_id), mask(channel_mask) {}
  const std::string name;
  const std::uint32_t id;  // 1 and up, never reused in a process
  // Bits 0..6: the channel's level mask; bit 31: open. Closing stores 0.
  std::atomic<std::uint32_t> mask;
};

struct Counters {
  std::atomic<std::uint64_t> records{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> rotations{0};
  std::atomic<std::uint64_t> errors{0};
};

[[nodiscard]] Counters& counters() noexcept;

// Counts a library error and prints "scrivel: <text> (error #n)" on standard
// error for the first ten and then every ten-thousandth. Takes no lock; never throws.
void report_error(std::string_view text) noexcept;

// True while this thread runs a flush forced by shutdown, scrivel::flush and the like.
[[nodiscard]] bool forced_flush() noexcept;

// Throws std::runtime_error when the caller was built against another minor version.
void init_checked(const Config& config, int caller_version_number);

// Formats and submits; the caller has already tested the level's mask bit.
void vlog(Level level, const SourceLocation& location, fmt::string_view format, fmt::format_args args);
void channel_write(const ChannelState& channel, Level level, std::string_view text,
                   const SourceLocation& location);
void channel_vlog(const ChannelState& channel, Level level, const SourceLocation& location,
                  fmt::string_view format, fmt::format_args args);

// A format string checked at compile time (or fmt::runtime(text)) together with
// the caller's source location.
template <typename... Args>
struct FormatAt {
  fmt::format_string<Args...> format;
  SourceLocation location;

  template <typename Text>
    requires std::is_convertible_v<const Text&, std::string_view>
  consteval FormatAt(const Text& text, std::source_location where = std::source_location::current())
      : format(text), location(SourceLocation::here(where)) {}

  FormatAt(fmt::basic_runtime<char> text, std::source_location where = std::source_location::current())
      : format(text), location(SourceLocation::here(where)) {}
};

}  // namespace detail

template <typename... Args>
using format_at = detail::FormatAt<std::type_identity_t<Args>...>;

// --- Life ---------------------------------------------------------------------

// (Re)initialises the library: replaces the built sinks and the mode, keeps open
// channels, drops sinks added with add_sink. Errors of SCRIVEL_CONFIG and of
// building sinks propagate (a failed sink leaves one default console sink).
inline void init(const Config& config) { detail::init_checked(config, kHeaderVersionNumber); }

// Stops the worker, flushes every sink and stops their background work. Later
// messages are delivered synchronously and flushed at once.
void shutdown() noexcept;

// Returns once every record submitted before the call is written and flushed.
void flush();

// flush, then waits until every sink's background work is done.
void wait_idle();

// --- Levels (usable before initialisation) --------------------------------------

void set_level(Level level) noexcept;
void enable(Level level) noexcept;
void disable(Level level) noexcept;
void set_level_mask(std::uint32_t mask) noexcept;
[[nodiscard]] std::uint32_t level_mask() noexcept;
// The lowest enabled level; off when none is.
[[nodiscard]] Level level() noexcept;

// One atomic load and a bit test.
[[nodiscard]] inline bool enabled(Level level) noexcept {
  return detail::mask_admits(detail::g_level_mask.load(std::memory_order_relaxed), level);
}

// --- Messages ---------------------------------------------------------------------

// Writes text unformatted ("{}" stays as it is) on the default channel.
void write(Level level, std::string_view text, const SourceLocation& location = SourceLocation::here());

template <typename... Args>
inline void log(Level level, format_at<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  detail::vlog(level, format.location, format.format, fmt::make_format_args(args...));
}

#define SCRIVEL_DEFINE_LEVEL_FUNCTION(name)                                                \
  template <typename... Args>                                                              \
  inline void name(format_at<Args...> format, Args&&... args) {                            \
    if (!enabled(Level::name)) return;                                                     \
    detail::vlog(Level::name, format.location, format.format, fmt::make_format_args(args...)); \
  }
SCRIVEL_DEFINE_LEVEL_FUNCTION(trace)
SCRIVEL_DEFINE_LEVEL_FUNCTION(debug)
SCRIVEL_DEFINE_LEVEL_FUNCTION(info)
SCRIVEL_DEFINE_LEVEL_FUNCTION(warning)
SCRIVEL_DEFINE_LEVEL_FUNCTION(error)
SCRIVEL_DEFINE_LEVEL_FUNCTION(critical)
SCRIVEL_DEFINE_LEVEL_FUNCTION(fatal)
#undef SCRIVEL_DEFINE_LEVEL_FUNCTION

// Appends a caller-made sink to the global list (initialising lazily). Not
// owned: a later init drops it without stopping it.
void add_sink(std::shared_ptr<Sink> sink);

// --- Channels -----------------------------------------------------------------------

// Handle of a named channel; an empty handle is no channel. Handles stay valid
// after the channel closes but admit no level then.
class Channel {
 public:
  Channel() = default;
  explicit Channel(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

  [[nodiscard]] explicit operator bool() const noexcept { return state_ != nullptr; }
  [[nodiscard]] const std::shared_ptr<detail::ChannelState>& state() const noexcept { return state_; }
  [[nodiscard]] std::string_view name() const noexcept {
    return state_ ? std::string_view(state_->name) : std::string_view();
  }

  [[nodiscard]] bool enabled(Level level) const noexcept {
    return state_ && detail::mask_admits(state_->mask.load(std::memory_order_relaxed), level);
  }

  void write(Level level, std::string_view text, const SourceLocation& location = SourceLocation::here()) const {
    if (enabled(level)) detail::channel_write(*state_, level, text, location);
  }

  template <typename... Args>
  void log(Level level, format_at<Args...> format, Args&&... args) const {
    if (!enabled(level)) return;
    detail::channel_vlog(*state_, level, format.location, format.format, fmt::make_format_args(args...));
  }

#define SCRIVEL_DEFINE_CHANNEL_LEVEL_FUNCTION(name)                                                  \
  template <typename... Args>                                                                        \
  void name(format_at<Args...> format, Args&&... args) const {                                       \
    if (!enabled(Level::name)) return;                                                               \
    detail::channel_vlog(*state_, Level::name, format.location, format.format,                       \
                         fmt::make_format_args(args...));                                            \
  }
  SCRIVEL_DEFINE_CHANNEL_LEVEL_FUNCTION(trace)
  SCRIVEL_DEFINE_CHANNEL_LEVEL_FUNCTION(debug)
  SCRIVEL_DEFINE_CHANNEL_LEVEL_FUNCTION(info)
  SCRIVEL_DEFINE_CHANNEL_LEVEL_FUNCTION(warning)
  SCRIVEL_DEFINE_CHANNEL_LEVEL_FUNCTION(error)
  SCRIVEL_DEFINE_CHANNEL_LEVEL_FUNCTION(critical)
  SCRIVEL_DEFINE_CHANNEL_LEVEL_FUNCTION(fatal)
#undef SCRIVEL_DEFINE_CHANNEL_LEVEL_FUNCTION

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// Throws std::invalid_argument "scrivel: channel '<name>' is already open" when
// the name is in use; errors of building its sinks propagate.
[[nodiscard]] Channel open_channel(std::string_view name, const ChannelConfig& config);
// The open channel of that name, or an empty handle. Does not initialise.
[[nodiscard]] Channel find_channel(std::string_view name);
// True when a channel of that name was open and is now closed.
bool close_channel(std::string_view name);

// --- Statistics ---------------------------------------------------------------------

[[nodiscard]] Stats stats() noexcept;

}  // namespace scrivel
