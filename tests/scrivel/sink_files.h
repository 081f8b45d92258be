// Helpers of the file-side suites: a sink configuration whose lines are the
// bare messages, record times, and decoding of zstd files.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "scratch_folder.h"
#include "scrivel/file_sink.h"
#include "scrivel/zstd_util.h"

namespace scrivel::testing {

// 2024-01-31 23:59:59 UTC.
inline constexpr std::int64_t k20240131_235959 = 1706745599;

inline TimePoint utc(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

// Puts the platform's clock and fault seams back when a test ends.
struct Seams {
  Seams() = default;
  Seams(const Seams&) = delete;
  Seams& operator=(const Seams&) = delete;
  ~Seams() {
    platform::testing::set_fault_hook({});
    platform::testing::set_clock({});
  }
  // The clock of platform::now() stands still at the given second.
  void clock_at(std::int64_t seconds) {
    platform::testing::set_clock([seconds] { return utc(seconds); });
  }
};

// Each line is the message and a line feed, written at once; rotated names
// are stamped in UTC.
inline FileSinkConfig bare_config(const std::filesystem::path& path) {
  FileSinkConfig config;
  config.path = path;
  config.layout.timestamp = TimestampPrecision::none;
  config.layout.show_level = false;
  config.layout.channel = false;
  config.buffer_size = 0;
  config.rotate_utc = true;
  return config;
}

inline void write_line(Sink& sink, const std::string& message, TimePoint time = utc(k20240131_235959)) {
  Record record;
  record.time = time;
  record.message = message;
  sink.write(record);
}

struct Decoded {
  bool complete = false;  // all input decoded and the last frame ended
  std::string text;
  std::string error;
};

inline Decoded decode(std::string_view bytes) {
  Decoded decoded;
  std::size_t at = 0;
  const detail::zstd::Reader reader = [&](char* buffer, std::size_t capacity) {
    const std::size_t count = std::min(capacity, bytes.size() - at);
    std::copy_n(bytes.data() + at, count, buffer);
    at += count;
    return count;
  };
  decoded.complete =
      detail::zstd::decompress(reader, [&](std::string_view piece) { decoded.text.append(piece); }, &decoded.error);
  return decoded;
}

inline Decoded decode_file(const std::filesystem::path& path) { return decode(read_file(path)); }

}  // namespace scrivel::testing
