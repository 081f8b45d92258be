// The file sink: formatted records in one active log file, written in
// batches, rotated by size, at interval boundaries and at open, optionally
// written as zstd frames; rotated files are compressed and pruned by a
// maintenance thread of the sink's own, and what a crashed run left behind is
// cleaned up when the sink opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "scrivel/core.h"
#include "scrivel/format.h"
#include "scrivel/maintenance_worker.h"
#include "scrivel/platform.h"
#include "scrivel/rotated_names.h"
#include "scrivel/zstd_util.h"

namespace scrivel {

enum class Compression : std::uint8_t { none = 0, zstd = 1 };

// Keys of the configuration string in brackets.
struct FileSinkConfig {
  std::filesystem::path path = "log.txt";  // [file] empty also means log.txt
  Level level = Level::trace;              // [file.level]
  Layout layout;                           // [file.format]
  std::uint64_t rotate_size = 0;           // [rotate.size] bytes; 0: no size rotation
  std::int64_t rotate_interval_s = 0;      // [rotate.interval] multiples since the epoch; 0 or less: off
  bool rotate_on_open = false;             // [rotate.on_open] a non-empty file
  std::uint64_t rotate_keep = 5;           // [rotate.keep] rotations kept; 0 keeps all
  Compression rotate_compress = Compression::none;  // [rotate.compress]
  std::int32_t rotate_compress_level = 19;          // [rotate.compress_level]
  Compression compress = Compression::none;         // [file.compress] the active file as zstd frames
  std::int32_t compress_level = 3;                  // [file.compress_level]
  std::uint64_t frame_size = 4194304;      // [file.frame] text per frame; 0 also means 4 MiB
  std::int64_t frame_flush_interval_ms = 1000;  // least time between flushes of the open frame
  std::uint64_t buffer_size = 65536;       // [file.buffer] buffered text that triggers a write; 0 as 1
  bool truncate = false;                   // [file.truncate] empty the active file at open
  // [rotate.utc] Time base of the stamps in rotated and damaged file names:
  // UTC, local time, or (unset) the layout's. Local-time names sort wrongly
  // after a daylight-saving fall-back, so retention could delete the newest.
  std::optional<bool> rotate_utc;
};

// Opens the sink; errors of opening or recovering the file propagate.
[[nodiscard]] std::shared_ptr<Sink> make_file_sink(const FileSinkConfig& config);

namespace detail {

class FileSink final : public Sink {
 public:
  explicit FileSink(const FileSinkConfig& config);
  // Writes what is buffered and ends the open frame; failures are reported.
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(const Record& record) override;
  void flush() override;
  void wait_idle() override;
  void stop_background() override;

  [[nodiscard]] const std::filesystem::path& active_path() const noexcept { return active_path_; }

 private:
  void open_active();
  // Opens the active file for appending after a rotation (or a failed one).
  void open_again(TimePoint time);
  // True when the active file is open; after a failed reopen, tries again
  // once the pause is over (or at once when `ignore_pause`).
  [[nodiscard]] bool have_file(TimePoint time, bool ignore_pause);
  // Keeps a record's line while the active file is closed, up to a limit.
  void hold(const Record& record);
  void rotate(TimePoint time);
  void schedule_maintenance(const std::filesystem::path& rotated);
  void drain(bool zstd_flush, bool forced);
  // Ends the open zstd frame and writes it out.
  void end_open_frame();
  void write_disk();
  void discard_after_failure();
  void update_boundary(TimePoint time);
  [[nodiscard]] bool names_utc() const noexcept;

  FileSinkConfig config_;
  std::filesystem::path active_path_;
  RotatedFiles files_;  // directory, stem and extension
  platform::File active_file_;
  Formatter formatter_;
  std::string pending_text_;
  std::string pending_compressed_;
  std::unique_ptr<zstd::FrameWriter> writer_;
  std::uint64_t written_ = 0;
  std::uint64_t frame_start_ = 0;
  // The newest frame boundary known to be on disk: where a failed write cuts
  // back to. `frame_start_` can lie past the bytes on disk when one text
  // completed frames that the failing write did not get out.
  std::uint64_t durable_boundary_ = 0;
  std::int64_t next_boundary_ = 0;
  TimePoint retry_after_{};
  std::string last_stamp_;
  std::int32_t last_sequence_ = 0;
  std::chrono::steady_clock::time_point last_zstd_flush_{};
  std::uint64_t unflushed_ = 0;
  // Last: destroyed first, so its thread has stopped before the file closes.
  Worker worker_;
};

}  // namespace detail
}  // namespace scrivel
