#pragma once

// The programs' log files: one process-wide program log (a rotating,
// zstd-compressed file written synchronously) and side logs of their own
// whose lines never reach the program log. Rotated files are named by UTC
// stamps, so their order survives daylight-saving changes.

#include <filesystem>
#include <memory>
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

// Another program's output kept in a file of its own: its lines as they
// come, with nothing in front (control bytes written as \xhh like every
// log line), rotated by size like the program log so that it never grows
// without bound. Owned by one thread.
class OutputLog {
 public:
  explicit OutputLog(const std::filesystem::path& path);
  ~OutputLog();
  OutputLog(const OutputLog&) = delete;
  OutputLog& operator=(const OutputLog&) = delete;

  // A piece of output: its whole lines are written, the rest waits for its
  // line end (a very long line is cut into pieces of 64 KiB).
  void Append(std::string_view bytes);
  // Writes what waits for its line end and pushes everything to the file.
  void Flush();

  [[nodiscard]] bool is_open() const { return static_cast<bool>(sink_); }

 private:
  void WriteLine(std::string_view line);

  std::shared_ptr<scrivel::Sink> sink_;
  std::string partial_;
};

}  // namespace router::app
