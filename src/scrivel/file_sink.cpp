/*
 * Formatted lines collect in a text buffer, which goes to the active file either directly or
 * through a zstd frame writer and a second, compressed buffer. It is drained when it reaches the
 * buffer size, on flush, before a rotation and at close. Rotation drains, ends the open frame,
 * closes, renames, hands the old file to the worker and reopens, in that order. Three offsets
 * describe the active file and must be reset together at each open, since a failed compressed
 * write is cut back to one of them. If a reopen fails, lines are held in memory and the open is
 * retried after a pause.
 */
#include "scrivel/file_sink.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "scrivel/log_recovery.h"

namespace scrivel {

std::shared_ptr<Sink> make_file_sink(const FileSinkConfig& config) {
  return std::make_shared<detail::FileSink>(config);
}

namespace detail {

namespace {

constexpr std::chrono::seconds kRetryPause{30};
// Text kept while the active file cannot be reopened; later lines are lost.
constexpr std::uint64_t kLeastHoldBytes = 1048576;
// Reserve no more than this up front, whatever the buffer size says.
constexpr std::uint64_t kMostReserved = 16777216;

std::int64_t whole_seconds(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The absolute form keeps naming the same file if the process later changes its working directory.
// If it cannot be determined, the path stays relative.
std::filesystem::path base_path(const std::filesystem::path& configured) {
  std::filesystem::path path = configured.empty() ? std::filesystem::path("log.txt") : configured;
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  if (!absolute.empty()) path = std::move(absolute);
  return path.lexically_normal();
}

// The last write time of a file on the system clock, when it can be read.
std::optional<std::int64_t> last_write_seconds(const std::filesystem::path& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

FileSink::FileSink(const FileSinkConfig& config) : config_(config), formatter_(config.layout) {
  level = config_.level;
  if (config_.buffer_size == 0) config_.buffer_size = 1;
  // No time is earlier than this, so neither rotate() nor have_file() is held back until a failure
  // sets a real pause.
  retry_after_ = TimePoint::min();

  std::filesystem::path base = base_path(config_.path);
  if (config_.compress == Compression::zstd) {
    // Both "app.log" and "app.log.zst" end up with "app.log.zst" as the active file and "app" and
    // ".log" as stem and extension.
    if (base.extension() == ".zst") {
      active_path_ = base;
      base.replace_extension();
    } else {
      active_path_ = base;
      active_path_ += ".zst";
    }
    // A non-null writer_ is what marks the active file as compressed in the rest of the class, so
    // it must exist before open_active() runs.
    writer_ = std::make_unique<zstd::FrameWriter>(config_.compress_level, config_.frame_size);
  } else {
    active_path_ = base;
  }
  files_.directory = base.parent_path();
  files_.stem = base.stem().string();
  files_.extension = base.extension().string();

  pending_text_.reserve(static_cast<std::size_t>(std::min(config_.buffer_size, kMostReserved) + 1024));
  std::error_code ignored;
  std::filesystem::create_directories(files_.directory, ignored);
  open_active();
}

FileSink::~FileSink() {
  try {
    // Ignoring the pause makes one last attempt to reopen, so held lines still get a chance to be
    // written. No exception may leave a destructor, hence the catch-all below.
    if (have_file(platform::now(), true)) {
      drain(false, false);
      if (writer_) end_open_frame();
    }
  } catch (const std::exception& error) {
    report_error(std::string("closing log failed: ") + error.what());
  } catch (...) {
  }
}

bool FileSink::names_utc() const noexcept { return config_.rotate_utc.value_or(config_.layout.utc); }

// Boundaries are multiples of the interval since the epoch, not since the open: with 3600, a time
// of 7500 gives 3600 * (2 + 1) = 10800. A time exactly on a boundary yields the next one, and 0
// means no interval rotation.
void FileSink::update_boundary(TimePoint time) {
  const std::int64_t interval = config_.rotate_interval_s;
  next_boundary_ = interval > 0 ? interval * (whole_seconds(time) / interval + 1) : 0;
}

void FileSink::open_active() {
  const TimePoint now = platform::now();
  if (config_.truncate) {
    active_file_.open(active_path_, platform::File::Mode::append, true);
  } else {
    if (writer_) {
      std::error_code status_error;
      if (std::filesystem::exists(active_path_, status_error)) {
        std::string salvaged = recover_compressed(active_path_, now, names_utc());
        // Goes in front, so recovered text is written before any new record.
        pending_text_.insert(0, salvaged);
      }
    }
    active_file_.open(active_path_, platform::File::Mode::append, false);
  }
  // All three offsets start at the end of the existing content. With 5000 bytes already there, a
  // failed first frame is cut back to 5000 and the earlier data survives.
  written_ = active_file_.size();
  frame_start_ = written_;
  durable_boundary_ = written_;

  // Leftovers of earlier runs first: a rotation below posts a job whose
  // temporary and source the pick-up must not mistake for leftovers.
  if (config_.rotate_compress == Compression::zstd && !writer_) {
    pick_up_leftovers(files_, config_.rotate_keep,
                      [this](const std::filesystem::path& rotated) { schedule_maintenance(rotated); });
  }

  update_boundary(now);
  if (written_ == 0) return;
  bool rotate_now = config_.rotate_on_open;
  if (config_.rotate_interval_s > 0) {
    const std::optional<std::int64_t> last = last_write_seconds(active_path_);
    // Compares interval numbers, not elapsed time: with 3600, a last write at 7100 (number 1) and
    // an open at 7300 (number 2) rotate although only 200 seconds passed.
    if (last && *last / config_.rotate_interval_s < whole_seconds(now) / config_.rotate_interval_s) {
      rotate_now = true;
    }
  }
  if (rotate_now) rotate(now);
}

void FileSink::open_again(TimePoint time) {
  active_file_.open(active_path_, platform::File::Mode::append, false);
  written_ = active_file_.size();
  frame_start_ = written_;
  durable_boundary_ = written_;
  update_boundary(time);
}

// Returns false only during the pause; a failed attempt throws and starts a new pause.
bool FileSink::have_file(TimePoint time, bool ignore_pause) {
  if (active_file_.is_open()) return true;
  if (!ignore_pause && time < retry_after_) return false;
  try {
    open_again(time);
  } catch (...) {
    retry_after_ = time + kRetryPause;
    throw;
  }
  return true;
}

void FileSink::hold(const Record& record) {
  const std::size_t before = pending_text_.size();
  formatter_.format(record, pending_text_);
  // The line is formatted first and then dropped whole if it crosses the limit, so no partial line
  // is kept. Buffering it before the reopen attempt also means that a throwing reopen does not
  // lose it.
  if (pending_text_.size() > std::max(config_.buffer_size, kLeastHoldBytes)) pending_text_.resize(before);
  if (!have_file(record.time, false)) return;
  if (pending_text_.size() >= config_.buffer_size) drain(false, false);
}

void FileSink::write(const Record& record) {
  if (!active_file_.is_open()) {
    hold(record);
    return;
  }
  const TimePoint time = record.time;
  if (next_boundary_ != 0 && whole_seconds(time) >= next_boundary_) {
    try {
      rotate(time);
    } catch (...) {
      // The failure came after the close, so the line is buffered for the next successful open
      // before the exception goes on.
      if (!active_file_.is_open()) formatter_.format(record, pending_text_);
      throw;
    }
  }

  const std::size_t before = pending_text_.size();
  formatter_.format(record, pending_text_);
  if (config_.rotate_size != 0) {
    bool full = false;
    if (writer_) {
      // The compressed size of the waiting text is not known yet, so only bytes already produced
      // count and a file can end up larger than the limit.
      const std::uint64_t size = written_ + pending_compressed_.size();
      full = size != 0 && size >= config_.rotate_size;
    } else {
      // With a limit of 1000, 900 bytes written, 50 buffered and a line of 60, the total of 1010
      // rotates first. The left condition lets an oversized line into an empty file instead of
      // rotating nothing.
      full = written_ + before != 0 && written_ + pending_text_.size() > config_.rotate_size;
    }
    if (full) {
      // rotate() drains the buffer into the old file, so the new line is taken out first and put
      // back for the new one.
      std::string line = pending_text_.substr(before);
      pending_text_.resize(before);
      try {
        rotate(time);
      } catch (...) {
        // The record stays for the file that opens next.
        pending_text_ += line;
        throw;
      }
      pending_text_ += line;
    }
  }
  if (pending_text_.size() >= config_.buffer_size) drain(false, false);
}

void FileSink::flush() {
  if (!have_file(platform::now(), false)) return;
  drain(true, forced_flush());
}

void FileSink::wait_idle() { worker_.wait_idle(); }

void FileSink::stop_background() {
  if (have_file(platform::now(), true)) {
    drain(false, false);
    if (writer_) end_open_frame();
  }
  worker_.stop();
}

void FileSink::drain(bool zstd_flush, bool forced) {
  try {
    if (writer_) {
      if (!pending_text_.empty()) {
        unflushed_ += pending_text_.size();
        const std::uint64_t start = writer_->write(pending_text_, pending_compressed_);
        // The returned position counts from the start of the compressed buffer, whose first byte
        // will land at written_: 10000 written and a start of 300 give 10300.
        if (start != zstd::FrameWriter::kNoPosition) frame_start_ = written_ + start;
        pending_text_.clear();
      }
      if (zstd_flush && unflushed_ != 0) {
        const auto now = std::chrono::steady_clock::now();
        // Each flush ends a zstd block and costs compression, so small amounts wait for the
        // interval. A skipped flush leaves unflushed_ alone, and a later one covers that text too.
        if (forced || unflushed_ > 65535 ||
            now - last_zstd_flush_ >= std::chrono::milliseconds(config_.frame_flush_interval_ms)) {
          writer_->flush(pending_compressed_);
          last_zstd_flush_ = now;
          unflushed_ = 0;
        }
      }
      write_disk();
    } else if (!pending_text_.empty()) {
      active_file_.write(pending_text_.data(), pending_text_.size());
      written_ += pending_text_.size();
      pending_text_.clear();
    }
  } catch (...) {
    discard_after_failure();
    throw;
  }
}

void FileSink::end_open_frame() {
  try {
    writer_->end_frame(pending_compressed_);
    unflushed_ = 0;
    write_disk();
    frame_start_ = written_;
    durable_boundary_ = written_;
  } catch (...) {
    discard_after_failure();
    throw;
  }
}

void FileSink::write_disk() {
  if (!pending_compressed_.empty()) {
    active_file_.write(pending_compressed_.data(), pending_compressed_.size());
    written_ += pending_compressed_.size();
    pending_compressed_.clear();
  }
  // Reached only when the write did not throw. If it fails, the older boundary stays and
  // discard_after_failure() cuts back to that.
  durable_boundary_ = frame_start_;
}

void FileSink::discard_after_failure() {
  pending_text_.clear();
  pending_compressed_.clear();
  if (!writer_) return;
  // Cut back to the last frame boundary, so no damaged frame stays in the
  // middle of the file; the abandoned frame's text is lost.
  writer_->reset();
  unflushed_ = 0;
  frame_start_ = durable_boundary_;
  try {
    // An error here is swallowed so that the callers' rethrow passes on the original failure.
    active_file_.truncate(durable_boundary_);
    written_ = durable_boundary_;
  } catch (...) {
  }
}

void FileSink::rotate(TimePoint time) {
  // After a failed rename, records keep going to the same file until the pause is over.
  if (time < retry_after_) return;
  drain(false, false);
  if (writer_) end_open_frame();
  // Closed before the rename, because not every platform lets an open file be renamed.
  active_file_.close();
  const std::filesystem::path rotated =
      rotated_path(files_, time, names_utc(), writer_ != nullptr, last_stamp_, last_sequence_);
  if (const std::error_code moved = platform::rename_file(active_path_, rotated); moved) {
    retry_after_ = time + kRetryPause;
    report_error("cannot rotate '" + active_path_.string() + "': " + moved.message());
    open_again(time);
    return;
  }
  counters().rotations.fetch_add(1);
  // Before the reopen, so a rotated file is compressed and pruned even when
  // the new file cannot be opened.
  schedule_maintenance(rotated);
  try {
    open_again(time);
  } catch (...) {
    retry_after_ = time + kRetryPause;
    throw;
  }
}

void FileSink::schedule_maintenance(const std::filesystem::path& rotated) {
  bool compressing = false;
  if (!writer_ && config_.rotate_compress == Compression::zstd) {
    const int compress_level = config_.rotate_compress_level;
    compressing = worker_.post([rotated, compress_level](const std::atomic<bool>& stop) {
      std::error_code error;
      const std::filesystem::file_status status = std::filesystem::status(rotated, error);
      // The file may be gone by the time the job runs, for example pruned by a later rotation.
      if (error || !std::filesystem::exists(status)) return;
      std::filesystem::path target = rotated;
      target += ".zst";
      (void)zstd::compress_file(rotated, target, compress_level, stop);
    });
  }
  const std::uint64_t keep = config_.rotate_keep;
  if (keep == 0) return;
  if (compressing) {
    // The job carries copies, so it never reaches into a sink being destroyed.
    if (worker_.post([files = files_, keep](const std::atomic<bool>&) { prune(files, keep); })) return;
  }
  // Runs on the calling thread when nothing was queued for compression or the worker did not take
  // the prune job.
  prune(files_, keep);
}

}  // namespace detail
}  // namespace scrivel
