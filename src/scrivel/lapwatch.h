#pragma once

// lapwatch: a scoped-timer profiler whose timers stay in release builds.
// Timers record only while recording is switched on (setRecording), which a
// program does when a report is asked for: a recording timer costs two clock
// reads, a few atomic adds and no allocation or lock, and one that does not
// record costs a single relaxed load, so the routing engine's hot functions
// pay nothing measurable for their timers in an ordinary run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace lapwatch {

inline constexpr int kBuckets = 168;

// One instrumented scope. Constant-initialised as a function-local static,
// it joins the list of sites the first time one of its timers ends.
struct Site {
  const char* function;
  const char* file;
  std::int32_t line;
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> inclusive{0};
  std::atomic<std::uint64_t> self{0};
  std::atomic<std::uint64_t> min{std::numeric_limits<std::uint64_t>::max()};
  std::atomic<std::uint64_t> max{0};
  std::atomic<std::uint64_t> histogram[kBuckets] = {};
  std::atomic<bool> registered{false};
  Site* next = nullptr;

  constexpr Site(const char* function_name, const char* file_name, std::int32_t line_number)
      : function(function_name), file(file_name), line(line_number) {}
};

namespace detail {

inline std::atomic<Site*> head{nullptr};
inline thread_local std::uint64_t childNanos = 0;
inline std::atomic<bool> recording{false};

inline std::uint64_t NowNanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// 0..7 ns exactly, then four buckets per power of two.
inline int BucketOf(std::uint64_t nanos) {
  if (nanos < 8) return static_cast<int>(nanos);
  const int n = 63 - __builtin_clzll(nanos);
  const std::uint64_t bucket = 4u * static_cast<std::uint64_t>(n - 1) + ((nanos >> (n - 2)) & 3u);
  return bucket > kBuckets - 1 ? kBuckets - 1 : static_cast<int>(bucket);
}

// Lower bound of a bucket in nanoseconds.
inline std::uint64_t BucketLowerBound(int bucket) {
  if (bucket < 8) return static_cast<std::uint64_t>(bucket);
  return (4u + static_cast<std::uint64_t>(bucket % 4)) << (bucket / 4 - 1);
}

void Register(Site& site);

std::string csvField(const char* text);

}  // namespace detail

// A timer that started while recording was off stays out of the books
// entirely: it neither counts nor touches the nested-time tally, so the
// recording timers around and inside it still add up.
class ScopedTimer {
 public:
  explicit ScopedTimer(Site& site)
      : site_(site), recording_(detail::recording.load(std::memory_order_relaxed)) {
    if (!recording_) return;
    start_ = detail::NowNanos();
    saved_child_ = detail::childNanos;
    detail::childNanos = 0;
  }
  ~ScopedTimer() {
    if (!recording_) return;
    const std::uint64_t elapsed = detail::NowNanos() - start_;
    const std::uint64_t child = detail::childNanos;
    if (!site_.registered.load(std::memory_order_acquire) && !site_.registered.exchange(true)) {
      detail::Register(site_);
    }
    site_.calls.fetch_add(1, std::memory_order_relaxed);
    site_.inclusive.fetch_add(elapsed, std::memory_order_relaxed);
    site_.self.fetch_add(child < elapsed ? elapsed - child : 0, std::memory_order_relaxed);
    std::uint64_t seen = site_.min.load(std::memory_order_relaxed);
    while (seen > elapsed && !site_.min.compare_exchange_weak(seen, elapsed, std::memory_order_relaxed)) {
    }
    seen = site_.max.load(std::memory_order_relaxed);
    while (seen < elapsed && !site_.max.compare_exchange_weak(seen, elapsed, std::memory_order_relaxed)) {
    }
    site_.histogram[detail::BucketOf(elapsed)].fetch_add(1, std::memory_order_relaxed);
    // The enclosing timer on this thread counts all of this as child time.
    detail::childNanos = elapsed + saved_child_;
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  Site& site_;
  bool recording_;
  std::uint64_t start_ = 0;
  std::uint64_t saved_child_ = 0;
};

// Switches recording on or off for every thread; off at start. Timers that
// are running when it changes keep the setting they started with.
void setRecording(bool on);
[[nodiscard]] bool recording();

struct Row {
  const Site* site = nullptr;
  std::uint64_t calls = 0;
  std::uint64_t inclusive = 0;
  std::uint64_t self = 0;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  std::uint64_t p50 = 0;
  std::uint64_t p95 = 0;
};

// One row per site with at least one call, largest self time first.
std::vector<Row> rows();

// Reports; each returns whether there was any row (and writes nothing when
// there was none).
bool printText(std::ostream& out);
bool printCsv(std::ostream& out);

// Clears every registered site's counts; the sites stay registered.
void reset();

}  // namespace lapwatch

#define LAPWATCH_CONCAT_INNER(a, b) a##b
#define LAPWATCH_CONCAT(a, b) LAPWATCH_CONCAT_INNER(a, b)

// Times the rest of the enclosing scope under a site of its own.
#define LAPWATCH_SCOPE()                                                                     \
  static constinit ::lapwatch::Site LAPWATCH_CONCAT(lapwatchSite_, __LINE__){__func__, __FILE__, __LINE__}; \
  ::lapwatch::ScopedTimer LAPWATCH_CONCAT(lapwatchTimer_, __LINE__) { LAPWATCH_CONCAT(lapwatchSite_, __LINE__) }

// Times the rest of the enclosing scope under a site named `zone_name` (a
// string literal), for zones that are not named after their function.
#define LAPWATCH_ZONE(zone_name)                                                                   \
  static constinit ::lapwatch::Site LAPWATCH_CONCAT(lapwatchSite_, __LINE__){zone_name, __FILE__, __LINE__}; \
  ::lapwatch::ScopedTimer LAPWATCH_CONCAT(lapwatchTimer_, __LINE__) { LAPWATCH_CONCAT(lapwatchSite_, __LINE__) }

// Zones inside per-step loops (the grid search's expansions, the legality
// cache's lookups) cost two clock reads a step; they are compiled in only
// when the build asks for it (CMake option QUORVEL_PROFILE_HOT_LOOPS).
#if defined(QUORVEL_PROFILE_HOT_LOOPS)
#define QUORVEL_HOT_ZONE(zone_name) LAPWATCH_ZONE(zone_name)
#else
#define QUORVEL_HOT_ZONE(zone_name) static_cast<void>(0)
#endif
