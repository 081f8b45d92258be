#pragma once

// The logging library's only contact with the operating system: log files,
// renames, the console, the thread id, calendar conversion, the clock and the
// environment. Everything above this layer is plain C++.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace scrivel::platform {

// Nanoseconds since 1970-01-01 00:00:00 UTC on the system clock.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// One open log file or none. Open files may be renamed and unlinked by others
// while they are open. Failures throw std::system_error carrying the system's
// error code and one of "cannot open '<path>'", "log write failed",
// "log read failed", "cannot stat log", "cannot truncate log".
class File {
 public:
  enum class Mode : std::uint8_t {
    append = 0,  // read and write, created when missing, writes go to the end
    read = 1,    // read only, the file must exist
  };

  File() noexcept = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Closes any file held first. With `truncate` (append mode) the file is emptied.
  void open(const std::filesystem::path& path, Mode mode, bool truncate);
  [[nodiscard]] bool is_open() const noexcept { return descriptor_ >= 0; }
  void close() noexcept;

  // Writes every byte, looping over partial writes and interruptions.
  void write(const void* data, std::size_t bytes);
  // One read at `offset`; 0 at or past the end of the file.
  [[nodiscard]] std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t bytes);
  [[nodiscard]] std::uint64_t size() const;
  // Cuts or extends the file to `size_bytes`; later writes continue there.
  void truncate(std::uint64_t size_bytes);

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  int descriptor_ = -1;
  std::filesystem::path path_;
};

// Renames `from` onto `to`, replacing an existing `to`. The source's data is
// synced first, so a rotated file is complete on disk before it gets its name.
// A target that is busy is retried ten times, 20 ms apart. Never throws.
[[nodiscard]] std::error_code rename_file(const std::filesystem::path& from,
                                          const std::filesystem::path& to) noexcept;

// Standard output or standard error. Writes never throw and are dropped when
// the process has no such stream.
class Console {
 public:
  explicit Console(bool standard_error) noexcept;
  // A console on an open descriptor the caller keeps (tests use pipes and
  // pseudo-terminals). The descriptor is never closed here.
  static Console on_descriptor(int descriptor) noexcept;

  void write(std::string_view text) const noexcept;

  // -1 when the process has no such stream.
  [[nodiscard]] int handle() const noexcept { return handle_; }
  // The stream is a terminal.
  [[nodiscard]] bool is_console() const noexcept { return is_console_; }
  // The terminal understands ANSI escape sequences (TERM is not "dumb").
  [[nodiscard]] bool ansi() const noexcept { return ansi_; }

 private:
  struct Descriptor {
    int value;
  };
  explicit Console(Descriptor descriptor) noexcept;

  int handle_ = -1;
  bool is_console_ = false;
  bool ansi_ = false;
};

// The operating system's id of the calling thread, fetched once per thread.
[[nodiscard]] std::uint64_t thread_id() noexcept;

// Thread-safe calendar conversion; a time that cannot be converted gives a
// std::tm of zeros.
[[nodiscard]] std::tm local_time(std::int64_t seconds_since_epoch) noexcept;
[[nodiscard]] std::tm utc_time(std::int64_t seconds_since_epoch) noexcept;

// The value of an environment variable (possibly empty), or nothing when it
// is not set.
[[nodiscard]] std::optional<std::string> getenv(std::string_view name);

// The time records are stamped with and files are opened at.
[[nodiscard]] TimePoint now() noexcept;

// Seams for tests: failures that permissions cannot produce when tests run as
// root, and a clock that tests move by hand. Not for production use.
namespace testing {

enum class Operation : std::uint8_t { open, write, read, size, truncate, rename };

struct Fault {
  // Non-zero: the operation fails with this error.
  std::error_code error;
  // For a failing write: bytes that still reach the file before it fails.
  std::uint64_t bytes_written_first = 0;
};

// Called before every file operation with the operation and the file's path
// (for a rename, the source; once per attempt). An empty hook removes it.
using FaultHook = std::function<Fault(Operation operation, const std::filesystem::path& path)>;
void set_fault_hook(FaultHook hook);

// Replaces the clock of now(); an empty function restores the system clock.
void set_clock(std::function<TimePoint()> clock);

}  // namespace testing

}  // namespace scrivel::platform
