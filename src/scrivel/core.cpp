/*
 * Carries messages from the front end to the sinks through one process-wide object and manages
 * that object's life. Formatted and plain text meet in submit, which queues the record or, with no
 * queue running, delivers it on the calling thread; the queue comes back through deliver_batch and
 * flush_sinks. One mutex guards the sink lists, and a second, taken first, serialises
 * initialising, shutting down, and opening and closing channels. Without an explicit init, the
 * first message initialises the library. An exit handler shuts the object down but leaves it
 * allocated.
 */
#include "scrivel/core.h"

#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "scrivel/async_queue.h"
#include "scrivel/config.h"
#include "scrivel/console_sink.h"
#include "scrivel/file_sink.h"
#include "scrivel/format.h"
#include "scrivel/platform.h"

namespace scrivel {

// Defined here because core.h only declares FileSinkConfig; copying or destroying the vector of
// them needs the complete type from file_sink.h.
Config::Config() = default;
Config::Config(const Config& other) = default;
Config::Config(Config&& other) noexcept = default;
Config& Config::operator=(const Config& other) = default;
Config& Config::operator=(Config&& other) noexcept = default;
Config::~Config() = default;

ChannelConfig::ChannelConfig() = default;
ChannelConfig::ChannelConfig(const ChannelConfig& other) = default;
ChannelConfig::ChannelConfig(ChannelConfig&& other) noexcept = default;
ChannelConfig& ChannelConfig::operator=(const ChannelConfig& other) = default;
ChannelConfig& ChannelConfig::operator=(ChannelConfig&& other) noexcept = default;
ChannelConfig::~ChannelConfig() = default;

std::string_view version() noexcept { return "0.5.0"; }
int version_number() noexcept { return 500; }

namespace detail {
namespace {

using SinkList = std::vector<std::shared_ptr<Sink>>;

// Lies above the seven level bits, so mask_admits never sees it. An open channel with Level::off
// therefore still has a nonzero mask, while a closed one holds 0.
constexpr std::uint32_t kChannelOpenBit = 0x80000000u;
constexpr std::size_t kBufferDepth = 4;
constexpr std::size_t kBufferReleaseBytes = 1048576;

// --- Per-thread state --------------------------------------------------------------

thread_local bool t_in_sink = false;
// Sinks read this through forced_flush() while their flush runs.
thread_local bool t_forced_flush = false;

// Formatting buffers; an argument whose formatter logs uses the next one.
thread_local bool t_buffers_gone = false;
// One string per nesting depth, because an outer message is still being built while its argument's
// formatter logs. The destructor raises t_buffers_gone, a plain bool that stays readable while
// other thread-local objects are being destroyed.
struct Buffers {
  std::string text[kBufferDepth];
  std::uint32_t depth = 0;
  ~Buffers() { t_buffers_gone = true; }
};
thread_local Buffers t_buffers;

// Sets a thread flag for a scope.
class FlagScope {
 public:
  // Keeps the previous value rather than assuming false, so nested scopes unwind correctly.
  FlagScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = saved_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception in a sink";
  }
}

// Calls one sink operation, reporting what it throws.
template <typename Operation>
void guarded(Operation&& operation) noexcept {
  try {
    operation();
  } catch (...) {
    // The failure ends here, so the loops calling this go on to the next sink.
    report_error(exception_text(std::current_exception()));
  }
}

// Polls about once a millisecond and tries at least once, even with a zero limit. On false the
// caller does not own the lock.
bool lock_within(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Finds the lowest set bit: 0x7C has bits 2 to 6 set and gives info, while 0 gives off. Gaps above
// that bit are lost.
Level lowest_level(std::uint32_t mask) {
  for (std::uint32_t n = 0; n < 7; ++n) {
    if ((mask >> n) & 1u) return static_cast<Level>(n);
  }
  return Level::off;
}

// SCRIVEL_LEVEL comes second so that it overrides a level in SCRIVEL_CONFIG. A word parse_level
// rejects is ignored, whereas errors in the configuration string propagate. With keep_level the
// word is not read, because the caller keeps the existing mask.
void apply_environment(Config& config, bool keep_level) {
  if (const auto text = platform::getenv("SCRIVEL_CONFIG"); text && !text->empty()) {
    apply_config_string(config, *text);
  }
  if (keep_level) return;
  if (const auto word = platform::getenv("SCRIVEL_LEVEL"); word && !word->empty()) {
    if (const auto parsed = parse_level(*word)) config.level = *parsed;
  }
}

// Every sink in owned is also in delivery. The separate list tells which sinks closing or shutdown
// must stop; the caller's own sinks are left running.
struct ChannelEntry {
  std::shared_ptr<ChannelState> state;
  SinkList delivery;  // owned sinks first, then the caller's
  SinkList owned;
  bool propagate = false;
};

// The one logger of the process; made on first use and never destroyed.
class Core final : public QueueClient {
 public:
  Core() : queue_(*this) {}

  // --- life -------------------------------------------------------------------------

  void init_explicit(const Config& config) {
    std::lock_guard config_lock(config_mutex_);
    initialise(config, std::nullopt);
  }

  void ensure_initialised() {
    // The acquire load pairs with the release store in initialise, so a thread seeing true also
    // sees the finished setup. The second test, under the lock, catches a thread that lost the
    // race; the mutex already orders it, so relaxed is enough.
    if (initialised_.load(std::memory_order_acquire)) return;
    std::lock_guard config_lock(config_mutex_);
    if (initialised_.load(std::memory_order_relaxed)) return;
    // Levels may be set before the first message. The mask is passed along whole, since a single
    // threshold cannot express gaps made by enable and disable.
    const std::uint32_t mask = g_level_mask.load(std::memory_order_relaxed);
    Config config;
    config.level = lowest_level(mask);
    config.read_environment = true;
    try {
      initialise(config, mask);
    } catch (const std::exception& e) {
      report_error(std::string("default configuration failed: ") + e.what());
      // The retry leaves the environment out, so a bad SCRIVEL_CONFIG costs its settings but not
      // logging itself.
      config.read_environment = false;
      initialise(config, mask);
    }
  }

  void shutdown(bool process_exiting) noexcept {
    std::lock_guard config_lock(config_mutex_);
    // The worker is stopped before the sinks lock is taken, because it needs that lock in
    // deliver_batch.
    queue_.stop(process_exiting);
    g_background_allowed.store(false, std::memory_order_release);
    std::unique_lock sinks_lock(sinks_mutex_, std::defer_lock);
    if (process_exiting) {
      // A worker detached while stuck in a sink keeps the sinks lock; the
      // process ends without the sinks then rather than hang.
      if (!lock_within(sinks_lock, std::chrono::milliseconds(200))) return;
    } else {
      sinks_lock.lock();
    }
    // Buffered output goes out before the sinks lose their background work.
    flush_locked(true);
    for (const auto& sink : global_) guarded([&] { sink->stop_background(); });
    for (const auto& [id, entry] : channels_) {
      for (const auto& sink : entry.owned) guarded([&] { sink->stop_background(); });
    }
    // Every level is at or above trace, so each later synchronous record is flushed at once,
    // whatever flush level was configured.
    flush_level_ = Level::trace;
  }

  void flush() {
    if (queue_.active() && queue_.drain()) return;
    if (AsyncQueue::on_worker_thread() || t_in_sink) return;  // the caller already holds the sinks lock
    std::lock_guard sinks_lock(sinks_mutex_);
    flush_locked(true);
  }

  void wait_idle() {
    flush();
    // The copied pointers keep the sinks alive while the waiting runs without the sinks lock, so
    // long background work does not hold up logging. A sink in several lists is waited for more
    // than once, and exceptions from waiting are neither reported nor counted.
    SinkList snapshot;
    {
      std::lock_guard sinks_lock(sinks_mutex_);
      snapshot = global_;
      for (const auto& [id, entry] : channels_) {
        snapshot.insert(snapshot.end(), entry.delivery.begin(), entry.delivery.end());
      }
    }
    for (const auto& sink : snapshot) {
      try {
        sink->wait_idle();
      } catch (...) {
      }
    }
  }

  void add_sink(std::shared_ptr<Sink> sink) {
    if (!sink) return;
    // Must come before the append: a later lazy initialisation would clear global_ and lose the
    // new sink.
    ensure_initialised();
    std::lock_guard sinks_lock(sinks_mutex_);
    global_.push_back(std::move(sink));
  }

  // --- messages -----------------------------------------------------------------------

  void submit(Level level, const SourceLocation& location, std::string_view text, std::uint32_t channel_id) {
    // Tested first because going on could lock the sinks mutex again on the thread that holds it.
    // The flag is also set during flush, so messages logged there are dropped too.
    if (t_in_sink) {
      report_error("a sink logged from inside write(); message dropped");
      return;
    }
    try {
      ensure_initialised();
    } catch (...) {
      report_error("logger initialization failed");
    }
    // Taken before queueing, so a queued record carries the time and thread of the submitter, not
    // of the worker.
    const TimePoint time = platform::now();
    const std::uint64_t thread = platform::thread_id();
    if (queue_.active()) {
      // The queue can stop between the two calls. The not_running outcome then falls through to
      // synchronous delivery instead of losing the message.
      if (queue_.enqueue(level, location, text, channel_id, time, thread) != AsyncQueue::Outcome::not_running) {
        return;
      }
    }
    std::lock_guard sinks_lock(sinks_mutex_);
    counters().records.fetch_add(1, std::memory_order_relaxed);
    Record record;
    record.level = level;
    record.time = time;
    record.thread = thread;
    record.location = location;
    record.message = text;
    {
      FlagScope in_sink(t_in_sink, true);
      deliver_locked(record, channel_id);
    }
    const TimePoint now = platform::now();
    // No timer runs in this path; the interval is only checked when a message arrives. With 1000
    // ms and the last flush at 0, a record at 400 waits, and one at 1500 flushes both. This
    // matters once flush_level is above trace, since trace flushes after each record.
    const bool interval_due =
        flush_interval_ms_ > 0 && now - last_flush_ >= std::chrono::milliseconds(flush_interval_ms_);
    if (level >= flush_level_ || interval_due) flush_locked(false, now);
  }

  // --- channels -----------------------------------------------------------------------

  Channel open_channel(std::string_view name, const ChannelConfig& config) {
    // Called before config_mutex_ is locked, because it may lock that mutex itself and std::mutex
    // is not recursive.
    ensure_initialised();
    std::lock_guard config_lock(config_mutex_);
    {
      // The sinks lock is released again after the check, but config_mutex_ stays held, so no
      // other open_channel can take the name meanwhile.
      std::lock_guard sinks_lock(sinks_mutex_);
      if (names_.find(name) != names_.end()) {
        throw std::invalid_argument("scrivel: channel '" + std::string(name) + "' is already open");
      }
    }
    ChannelEntry entry;
    // Built outside the sinks lock, so other threads keep logging while files open. If this
    // throws, neither map has been touched.
    entry.owned = build_sinks(config.console, config.files);
    entry.delivery = entry.owned;
    for (const auto& sink : config.sinks) {
      if (sink) entry.delivery.push_back(sink);
    }
    entry.propagate = config.propagate;
    const std::uint32_t id = next_channel_id_++;
    // For a warning threshold the stored mask is 0x78 | 0x80000000 = 0x80000078.
    entry.state = std::make_shared<ChannelState>(std::string(name), id, threshold_mask(config.level) | kChannelOpenBit);
    // Made before the entry is moved into the map, which empties entry.state.
    Channel handle(entry.state);
    std::lock_guard sinks_lock(sinks_mutex_);
    names_.emplace(std::string(name), id);
    channels_.emplace(id, std::move(entry));
    return handle;
  }

  Channel find_channel(std::string_view name) {
    std::lock_guard sinks_lock(sinks_mutex_);
    const auto found = names_.find(name);
    if (found == names_.end()) return {};
    // The lookup by id cannot fail, since names_ and channels_ change together under this lock.
    return Channel(channels_.at(found->second).state);
  }

  bool close_channel(std::string_view name) {
    std::lock_guard config_lock(config_mutex_);
    std::shared_ptr<ChannelState> state;
    {
      std::lock_guard sinks_lock(sinks_mutex_);
      const auto found = names_.find(name);
      if (found == names_.end()) return false;
      state = channels_.at(found->second).state;
    }
    // The order matters. Clearing the mask turns new messages away, the flush then delivers queued
    // ones while the entry still exists, and only then is the entry erased. A record arriving
    // later finds no channel and is discarded by deliver_locked.
    state->mask.store(0, std::memory_order_relaxed);
    flush();
    SinkList owned;
    {
      std::lock_guard sinks_lock(sinks_mutex_);
      // Still present, because removing a channel needs config_mutex_, which has been held since
      // the first lookup.
      auto entry = channels_.find(state->id);
      owned = std::move(entry->second.owned);
      channels_.erase(entry);
      names_.erase(names_.find(name));
    }
    // Runs without the sinks lock, so waiting for background work does not block logging. The
    // caller's own sinks are not stopped.
    for (const auto& sink : owned) {
      guarded([&] { sink->wait_idle(); });
      guarded([&] { sink->stop_background(); });
    }
    return true;
  }

  // --- the queue's side ---------------------------------------------------------------------

  Level deliver_batch(std::string_view batch) override {
    Level highest = Level::trace;
    // One lock covers the whole batch, so no synchronous delivery or flush comes between its
    // records.
    std::lock_guard sinks_lock(sinks_mutex_);
    AsyncQueue::for_each_entry(batch, [&](const QueuedRecord& queued) {
      Record record;
      record.level = queued.level;
      record.time = queued.time;
      record.thread = queued.thread;
      record.location = queued.location;
      record.message = queued.message;
      FlagScope in_sink(t_in_sink, true);
      deliver_locked(record, queued.channel_id);
      if (queued.level > highest) highest = queued.level;
    });
    // The highest level in the batch, or trace for an empty one.
    return highest;
  }

  void flush_sinks(bool forced) override {
    std::lock_guard sinks_lock(sinks_mutex_);
    flush_locked(forced);
  }

 private:
  // With the configuration lock held. `mask_override` is the mask of a lazy
  // initialisation, which keeps a mask set before the first message.
  void initialise(const Config& requested, std::optional<std::uint32_t> mask_override) {
    Config config = requested;
    // Works on the copy and before anything is stopped, so a bad configuration string throws with
    // the running setup untouched.
    if (config.read_environment) apply_environment(config, mask_override.has_value());
    // Stopped before the sinks are replaced and before their lock is taken, as the worker needs
    // that lock to deliver.
    queue_.stop(false);
    g_background_allowed.store(true, std::memory_order_release);
    {
      std::lock_guard sinks_lock(sinks_mutex_);
      flush_locked(true);
      // Limited to the sinks built here. Those from add_sink or config.sinks belong to callers and
      // are merely released below.
      for (const auto& sink : owned_) guarded([&] { sink->stop_background(); });
      // Released before the new sinks open their files, so a sink reopening the
      // same path finds the old one closed.
      owned_.clear();
      global_.clear();
      try {
        owned_ = build_sinks(config.console, config.files);
      } catch (...) {
        owned_ = {make_console_sink(ConsoleSinkConfig{})};
        global_ = owned_;
        // Set even on failure, so the next message uses the fallback console instead of trying to
        // initialise again.
        initialised_.store(true, std::memory_order_release);
        throw;
      }
      global_ = owned_;
      for (const auto& sink : config.sinks) {
        if (sink) global_.push_back(sink);
      }
      flush_level_ = config.flush_level;
      flush_interval_ms_ = config.flush_interval_ms;
      last_flush_ = platform::now();
    }
    // A lazy mask wins over config.level and keeps its gaps: after disable(error) the default 0x7C
    // is 0x6C, which no threshold could produce.
    g_level_mask.store(mask_override ? *mask_override & 0x7Fu : threshold_mask(config.level),
                       std::memory_order_relaxed);
    Counters& all = counters();
    // Statistics therefore count from the latest initialisation.
    all.records.store(0);
    all.dropped.store(0);
    all.rotations.store(0);
    all.errors.store(0);
    if (config.mode == Mode::async) {
      // Started once the new sinks are in place and their lock is released, so the worker finds
      // the finished lists.
      queue_.start(QueueSettings{config.queue_bytes, config.overflow, config.flush_level, config.flush_interval_ms});
    }
    initialised_.store(true, std::memory_order_release);
  }

  static SinkList build_sinks(const std::optional<ConsoleSinkConfig>& console,
                              const std::vector<FileSinkConfig>& files) {
    SinkList sinks;
    // The console comes first and the files follow in order, which is also the delivery order. An
    // exception releases the sinks already built.
    if (console) sinks.push_back(make_console_sink(*console));
    for (const auto& file : files) sinks.push_back(make_file_sink(file));
    return sinks;
  }

  // With the sinks lock held.
  void deliver_locked(Record& record, std::uint32_t channel_id) {
    // Channel ids start at 1, which leaves 0 for the default channel.
    if (channel_id == 0) {
      deliver_to(global_, record);
      return;
    }
    const auto found = channels_.find(channel_id);
    if (found == channels_.end()) return;  // closed meanwhile
    const ChannelEntry& entry = found->second;
    // The view points into the channel's state, which the entry keeps alive while the sinks lock
    // is held.
    record.channel = entry.state->name;
    deliver_to(entry.delivery, record);
    // A sink that is in both lists receives the record twice.
    if (entry.propagate) deliver_to(global_, record);
  }

  static void deliver_to(const SinkList& sinks, const Record& record) {
    for (const auto& sink : sinks) {
      if (sink->level <= record.level) guarded([&] { sink->write(record); });
    }
  }

  // With the sinks lock held. A sink in two lists is flushed twice.
  void flush_locked(bool forced, TimePoint now = platform::now()) {
    // Marks the thread as inside a sink, so a message logged from flush is refused in submit
    // rather than waiting for the lock held here.
    FlagScope in_sink(t_in_sink, true);
    FlagScope forced_scope(t_forced_flush, forced);
    for (const auto& sink : global_) guarded([&] { sink->flush(); });
    for (const auto& [id, entry] : channels_) {
      for (const auto& sink : entry.delivery) guarded([&] { sink->flush(); });
    }
    last_flush_ = now;
  }

  // Always locked before sinks_mutex_ when both are needed; the reverse order could deadlock.
  std::mutex config_mutex_;
  std::atomic<bool> initialised_{false};

  // Guards the sink lists, flush settings and channel maps below.
  std::mutex sinks_mutex_;
  SinkList global_;
  SinkList owned_;
  Level flush_level_ = Level::trace;
  std::int64_t flush_interval_ms_ = 1000;
  TimePoint last_flush_{};
  // Not cleared by initialise, so channels and their sinks outlive a new init.
  std::map<std::uint32_t, ChannelEntry> channels_;
  std::map<std::string, std::uint32_t, std::less<>> names_;
  std::uint32_t next_channel_id_ = 1;

  AsyncQueue queue_;
};

void finalise() noexcept;

Core& core() {
  // Initialising a local static is thread-safe, so one object is made and the exit handler is
  // registered once. The object is never deleted, so code running late in process exit can still
  // reach it.
  static Core* const instance = [] {
    auto* made = new Core;
    std::atexit(finalise);
    return made;
  }();
  return *instance;
}

void finalise() noexcept {
  g_finalizing.store(true, std::memory_order_release);
  core().shutdown(true);
}

// Formats into this thread's buffer at the current depth and submits.
void format_and_submit(Level level, const SourceLocation& location, fmt::string_view format,
                       fmt::format_args args, std::uint32_t channel_id) {
  auto format_into = [&](std::string& text) {
    try {
      fmt::vformat_to(std::back_inserter(text), format, args);
    } catch (const std::exception& e) {
      // Replaces any partly formatted text, so the line shows the reason and the raw format string
      // rather than a fragment.
      text.assign("[format error: ").append(e.what()).append("] ").append(format.data(), format.size());
    } catch (...) {
      text.assign("[format error] ").append(format.data(), format.size());
    }
  };
  // The thread's strings are already destroyed here, so a local one takes their place.
  if (t_buffers_gone) {  // the thread is ending
    std::string text;
    format_into(text);
    core().submit(level, location, text, channel_id);
    return;
  }
  Buffers& buffers = t_buffers;
  if (buffers.depth >= kBufferDepth) return;  // formatters logging four levels deep
  // An outer message uses text[0] and raises the depth to 1; a message logged by its argument's
  // formatter then uses text[1]. At depth 4 no string is left and the message is dropped.
  std::string& text = buffers.text[buffers.depth++];
  struct DepthGuard {
    Buffers& buffers;
    std::string& text;
    // Runs on every way out, exceptions included. Swapping with an empty string frees a buffer
    // grown past 1 MiB, so one huge message does not hold memory for the thread's lifetime;
    // smaller ones are kept for reuse.
    ~DepthGuard() {
      --buffers.depth;
      if (text.capacity() > kBufferReleaseBytes) std::string().swap(text);
    }
  } guard{buffers, text};
  text.clear();
  format_into(text);
  core().submit(level, location, text, channel_id);
}

}  // namespace

// --- services --------------------------------------------------------------------------

Counters& counters() noexcept {
  static Counters all;
  return all;
}

void report_error(std::string_view text) noexcept {
  const std::uint64_t n = counters().errors.fetch_add(1, std::memory_order_relaxed) + 1;
  // Errors 11 to 9999 are only counted; number 10000 is printed again. This keeps a sink that
  // fails on each record from flooding standard error.
  if (n > 10 && n % 10000 != 0) return;
  try {
    std::string line = "scrivel: ";
    line.append(text).append(" (error #").append(std::to_string(n)).append(")\n");
    platform::Console(true).write(line);
  } catch (...) {
    // Nothing is left to report a failed report with.
  }
}

bool forced_flush() noexcept { return t_forced_flush; }

void init_checked(const Config& config, int caller_version_number) {
  // Accepts 500 to 599. The caller's number is compiled in from its headers, so a mismatch is
  // caught before the Config is read.
  if (caller_version_number < 500 || caller_version_number >= 600) {
    throw std::runtime_error("scrivel headers (" + std::to_string(caller_version_number) +
                             ") do not match the library (500)");
  }
  core().init_explicit(config);
}

void vlog(Level level, const SourceLocation& location, fmt::string_view format, fmt::format_args args) {
  format_and_submit(level, location, format, args, 0);
}

void channel_write(const ChannelState& channel, Level level, std::string_view text, const SourceLocation& location) {
  // Goes straight to submit, so braces in the text keep no special meaning and no formatting
  // buffer is used.
  core().submit(level, location, text, channel.id);
}

void channel_vlog(const ChannelState& channel, Level level, const SourceLocation& location, fmt::string_view format,
                  fmt::format_args args) {
  format_and_submit(level, location, format, args, channel.id);
}

}  // namespace detail

// --- public front end ------------------------------------------------------------------------

void shutdown() noexcept { detail::core().shutdown(false); }

void flush() { detail::core().flush(); }

void wait_idle() { detail::core().wait_idle(); }

void set_level(Level level) noexcept {
  // Replaces the whole mask, undoing earlier enable and disable calls: error gives 0x70.
  detail::g_level_mask.store(detail::threshold_mask(level), std::memory_order_relaxed);
}

void enable(Level level) noexcept {
  // Level::off has no bit of its own, so it is ignored here and in disable.
  if (level < Level::off) detail::g_level_mask.fetch_or(1u << static_cast<unsigned>(level), std::memory_order_relaxed);
}

void disable(Level level) noexcept {
  if (level < Level::off) {
    detail::g_level_mask.fetch_and(~(1u << static_cast<unsigned>(level)), std::memory_order_relaxed);
  }
}

void set_level_mask(std::uint32_t mask) noexcept {
  detail::g_level_mask.store(mask & 0x7Fu, std::memory_order_relaxed);
}

std::uint32_t level_mask() noexcept { return detail::g_level_mask.load(std::memory_order_relaxed); }

Level level() noexcept { return detail::lowest_level(level_mask()); }

void write(Level level, std::string_view text, const SourceLocation& location) {
  // submit does not test the level, so the check has to happen here.
  if (!enabled(level)) return;
  detail::core().submit(level, location, text, 0);
}

void add_sink(std::shared_ptr<Sink> sink) { detail::core().add_sink(std::move(sink)); }

Channel open_channel(std::string_view name, const ChannelConfig& config) {
  return detail::core().open_channel(name, config);
}

Channel find_channel(std::string_view name) { return detail::core().find_channel(name); }

bool close_channel(std::string_view name) { return detail::core().close_channel(name); }

Stats stats() noexcept {
  const detail::Counters& all = detail::counters();
  // Four separate loads: while other threads log, the numbers may come from slightly different
  // moments.
  return Stats{all.records.load(), all.dropped.load(), all.rotations.load(), all.errors.load()};
}

}  // namespace scrivel
