#pragma once

// The programs' log files: one process-wide program log (a rotating,
// zstd-compressed file written synchronously) and side logs of their own
// whose lines never reach the program log. Rotated files are named by UTC
// stamps, so their order survives daylight-saving changes.

#include <filesystem>
#include <string>
#include <string_view>

#include "scrivel/core.h"

namespace router::app {

// Opens the program log for the life of the object. A log that cannot be
// opened leaves is_open() false, prints one line naming the path and the
// reason on standard error, and the program runs on without a log.
class LogFile {
 public:
  // `echo` keeps the library's console sink beside the file.
  LogFile(std::filesystem::path path, bool echo);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] bool is_open() const { return open_; }

 private:
  std::filesystem::path path_;
  bool open_ = false;
};

// One line at info, warning or error in the program log, the text written as
// it is (braces included). Nothing while no program log is open.
void LogInfo(std::string_view text);
void LogWarning(std::string_view text);
void LogError(std::string_view text);

// A log of its own beside the program log: another rotating file, fed through
// a library channel named after the path, a number sign and the number of
// side logs opened before it in the process.
class SeparateLog {
 public:
  explicit SeparateLog(const std::filesystem::path& path);
  ~SeparateLog();
  SeparateLog(const SeparateLog&) = delete;
  SeparateLog& operator=(const SeparateLog&) = delete;

  // One info line; nothing when the log could not be opened.
  void Write(std::string_view text);
  // Flushes every sink of the library, this log's included.
  void Flush();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool is_open() const { return static_cast<bool>(channel_); }

 private:
  std::string name_;
  scrivel::Channel channel_;
};

}  // namespace router::app
