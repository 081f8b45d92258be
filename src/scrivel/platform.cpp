/*
 * Wraps the POSIX calls the logger needs for files, renames, terminals, time and the environment.
 * File operations throw std::system_error, rename_file returns its error, and console output drops
 * errors. Interrupted opens, reads, writes and truncations are retried. File operations and
 * renames first ask an optional fault hook, and now() asks an optional clock, so tests can force
 * failures and fix the time. Each hook has an atomic flag that keeps the ordinary path free of the
 * mutex.
 */
#include "scrivel/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace scrivel::platform {
namespace {

// Larger single calls are split; the kernel caps them near 2 GiB anyway.
constexpr std::size_t kMaxPiece = 1073741824;

// --- Test seams: one flag read on every operation, the hooks behind a mutex.
std::atomic<bool> g_fault_hook_set{false};
std::atomic<bool> g_clock_set{false};
// Guards the two pointers below. Callers copy the pointer under the lock and call the hook after
// releasing it, so a hook may replace itself, and one that is being called stays alive until it
// returns.
std::mutex g_seam_mutex;
std::shared_ptr<const testing::FaultHook> g_fault_hook;
std::shared_ptr<const std::function<TimePoint()>> g_clock;

// Returns an empty fault when no hook is set. The acquire load pairs with the release store in
// set_fault_hook.
testing::Fault injected_fault(testing::Operation operation, const std::filesystem::path& path) {
  if (!g_fault_hook_set.load(std::memory_order_acquire)) return {};
  std::shared_ptr<const testing::FaultHook> hook;
  {
    std::lock_guard lock(g_seam_mutex);
    hook = g_fault_hook;
  }
  return hook && *hook ? (*hook)(operation, path) : testing::Fault{};
}

// Reads errno, so it must be called before any other call that could change it.
std::error_code last_error() noexcept { return {errno, std::system_category()}; }

[[noreturn]] void throw_error(std::error_code error, const std::string& text) {
  throw std::system_error(error, text);
}

// Writes everything, retrying partial writes and interruptions. Returns 0 or an errno.
int write_all(int descriptor, const char* data, std::size_t bytes) noexcept {
  while (bytes > 0) {
    // The kernel may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
    // remaining 6 from four bytes further on.
    const ssize_t n = ::write(descriptor, data, std::min(bytes, kMaxPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that keeps accepting nothing would loop forever.
    if (n == 0) return EIO;
    data += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return 0;
}

bool descriptor_is_open(int descriptor) noexcept { return ::fcntl(descriptor, F_GETFD) != -1; }

}  // namespace

// --- File --------------------------------------------------------------------------

File::~File() { close(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // Moving a file onto itself must not close it.
  if (this != &other) {
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Closes the current file first, so after a failed open the object holds no file. `truncate` has
// an effect only in append mode; a file opened for reading is neither created nor emptied.
void File::open(const std::filesystem::path& path, Mode mode, bool truncate) {
  close();
  const std::string message = "cannot open '" + path.string() + "'";
  if (const auto fault = injected_fault(testing::Operation::open, path); fault.error) {
    throw_error(fault.error, message);
  }
  // Programs started by this process do not inherit the descriptor.
  int flags = O_CLOEXEC;
  if (mode == Mode::append) {
    // O_APPEND puts each write at the current end of the file, and O_RDWR lets read_at work on the
    // same descriptor.
    flags |= O_RDWR | O_CREAT | O_APPEND;
    if (truncate) flags |= O_TRUNC;
  } else {
    flags |= O_RDONLY;
  }
  int descriptor;
  do {
    // Logs tell what the program did with whose files: their user's alone.
    descriptor = ::open(path.c_str(), flags, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw_error(last_error(), message);
  descriptor_ = descriptor;
  path_ = path;
}

void File::close() noexcept {
  if (descriptor_ >= 0) {
    ::close(descriptor_);  // a failed close has nothing left to retry
    descriptor_ = -1;
  }
}

void File::write(const void* data, std::size_t bytes) {
  const char* text = static_cast<const char*>(data);
  if (const auto fault = injected_fault(testing::Operation::write, path_); fault.error) {
    if (descriptor_ >= 0) {
      // An injected fault can let part of the data through first, as a disk that fills up would:
      // with 3 bytes allowed out of 10, three reach the file and then the error is thrown.
      write_all(descriptor_, text, static_cast<std::size_t>(std::min<std::uint64_t>(fault.bytes_written_first, bytes)));
    }
    throw_error(fault.error, "log write failed");
  }
  if (descriptor_ < 0) throw_error(std::make_error_code(std::errc::bad_file_descriptor), "log write failed");
  if (const int error = write_all(descriptor_, text, bytes); error != 0) {
    throw_error({error, std::system_category()}, "log write failed");
  }
}

// Reads at the given offset without moving the file position. It may return fewer bytes than asked
// for, and 0 means the end of the file, so a caller that needs a full buffer has to loop.
std::size_t File::read_at(std::uint64_t offset, void* buffer, std::size_t bytes) {
  if (const auto fault = injected_fault(testing::Operation::read, path_); fault.error) {
    throw_error(fault.error, "log read failed");
  }
  if (bytes == 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(descriptor_, buffer, std::min(bytes, kMaxPiece), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // An offset beyond what off_t holds is past any end of file.
    if (errno == EINVAL && offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    throw_error(last_error(), "log read failed");
  }
}

std::uint64_t File::size() const {
  if (const auto fault = injected_fault(testing::Operation::size, path_); fault.error) {
    throw_error(fault.error, "cannot stat log");
  }
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) throw_error(last_error(), "cannot stat log");
  return static_cast<std::uint64_t>(status.st_size);
}

void File::truncate(std::uint64_t size_bytes) {
  if (const auto fault = injected_fault(testing::Operation::truncate, path_); fault.error) {
    throw_error(fault.error, "cannot truncate log");
  }
  // off_t is signed, so a larger value would turn negative in the cast below.
  if (size_bytes > static_cast<std::uint64_t>(INT64_MAX)) {
    throw_error(std::make_error_code(std::errc::file_too_large), "cannot truncate log");
  }
  int result;
  do {
    result = ::ftruncate(descriptor_, static_cast<off_t>(size_bytes));
  } while (result != 0 && errno == EINTR);
  // The position follows the new end of the file. When the truncation failed, the seek is skipped,
  // so errno still holds the truncation's error.
  if (result != 0 || ::lseek(descriptor_, static_cast<off_t>(size_bytes), SEEK_SET) < 0) {
    throw_error(last_error(), "cannot truncate log");
  }
}

// --- Rename ------------------------------------------------------------------------

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  // A crash right after the rename must not leave a rotated name on a file
  // whose data never reached the disk.
  if (const int descriptor = ::open(from.c_str(), O_RDONLY | O_CLOEXEC); descriptor >= 0) {
    ::fsync(descriptor);
    ::close(descriptor);
  }
  // Ten attempts with a 20 ms nap between them sleep for about 180 ms at least before a busy
  // target is given up; any other error ends the loop at once.
  constexpr int kAttempts = 10;
  std::error_code error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    testing::Fault fault;
    try {
      fault = injected_fault(testing::Operation::rename, from);
    } catch (...) {
      // This function is noexcept, so a hook that throws counts as no fault and the real rename
      // goes ahead.
      fault = {};
    }
    if (fault.error) {
      error = fault.error;
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
      return {};
    } else {
      error = last_error();
    }
    // Only a busy target can clear up by itself.
    if (error != std::errc::device_or_resource_busy || attempt == kAttempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return error;
}

// --- Console -----------------------------------------------------------------------

Console::Console(bool standard_error) noexcept : Console(Descriptor{standard_error ? 2 : 1}) {}

// Wraps a descriptor the caller already has; this code writes to it but never closes it.
Console Console::on_descriptor(int descriptor) noexcept { return Console(Descriptor{descriptor}); }

Console::Console(Descriptor descriptor) noexcept {
  // A negative or closed descriptor leaves the members at their defaults.
  if (descriptor.value < 0 || !descriptor_is_open(descriptor.value)) return;
  handle_ = descriptor.value;
  is_console_ = ::isatty(handle_) == 1;
  if (is_console_) {
    const char* term = std::getenv("TERM");
    // A terminal gets colours unless TERM is exactly "dumb"; an unset TERM counts as capable.
    // Files and pipes do not reach this test.
    ansi_ = term == nullptr || std::string_view(term) != "dumb";
  }
}

void Console::write(std::string_view text) const noexcept {
  if (handle_ < 0 || text.empty()) return;
  write_all(handle_, text.data(), text.size());  // console errors are dropped
}

// --- Thread, calendar, environment, clock -------------------------------------------------

std::uint64_t thread_id() noexcept {
  // Asked of the kernel once per thread and then kept, so logging does not make a system call for
  // each record.
  thread_local const std::uint64_t id = static_cast<std::uint64_t>(::gettid());
  return id;
}

std::tm local_time(std::int64_t seconds_since_epoch) noexcept {
  std::tm result{};
  const auto time = static_cast<std::time_t>(seconds_since_epoch);
  // A time the C library cannot convert gives an all-zero tm, not an error; its day of the month
  // is 0, which no real date has.
  if (::localtime_r(&time, &result) == nullptr) return std::tm{};
  return result;
}

std::tm utc_time(std::int64_t seconds_since_epoch) noexcept {
  std::tm result{};
  const auto time = static_cast<std::time_t>(seconds_since_epoch);
  if (::gmtime_r(&time, &result) == nullptr) return std::tm{};
  return result;
}

std::optional<std::string> getenv(std::string_view name) {
  const std::string key(name);  // the name must end in a NUL
  if (const char* value = std::getenv(key.c_str())) return std::string(value);
  // An unset variable gives nothing, while one set to an empty value gives an empty string.
  return std::nullopt;
}

// Uses the replacement clock when there is one. If that clock throws, the exception is swallowed
// and the system time below is returned, which keeps the noexcept promise.
TimePoint now() noexcept {
  if (g_clock_set.load(std::memory_order_acquire)) {
    std::shared_ptr<const std::function<TimePoint()>> clock;
    {
      std::lock_guard lock(g_seam_mutex);
      clock = g_clock;
    }
    if (clock && *clock) {
      try {
        return (*clock)();
      } catch (...) {
      }
    }
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// --- Seams ---------------------------------------------------------------------------

namespace testing {

void set_fault_hook(FaultHook hook) {
  std::lock_guard lock(g_seam_mutex);
  // Taken before the hook is moved from, because its state afterwards is unspecified. An empty
  // hook removes the current one.
  const bool set = static_cast<bool>(hook);
  g_fault_hook = set ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  // Stored after the pointer, so a thread that sees the flag set also finds the hook in place.
  g_fault_hook_set.store(set, std::memory_order_release);
}

// Works as set_fault_hook does: an empty function brings the system clock back, and the flag is
// stored last.
void set_clock(std::function<TimePoint()> clock) {
  std::lock_guard lock(g_seam_mutex);
  const bool set = static_cast<bool>(clock);
  g_clock = set ? std::make_shared<const std::function<TimePoint()>>(std::move(clock)) : nullptr;
  g_clock_set.store(set, std::memory_order_release);
}

}  // namespace testing
}  // namespace scrivel::platform
