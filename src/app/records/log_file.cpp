/*
 * Opens rotating log files through the scrivel library and feeds them text by three routes. The
 * free functions write to the library's process-wide log, gated by the g_open flag, which LogFile
 * raises once the library is initialised and lowers before shutting it down. SeparateLog writes
 * through a named channel of the same library, while OutputLog drives a file sink directly and
 * cuts raw bytes into lines itself. An opening failure leaves the object closed and does not reach
 * the caller.
 */
#include "app/records/log_file.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include "scrivel/file_sink.h"

namespace router::app {

namespace {

// Whether a program log is open in the process; the logging functions write
// nothing while it is not.
std::atomic<bool> g_open{false};

constexpr int kScrivelVersionNumber = 500;

// 1 MiB files, fourteen rotations kept, compressed at zstd level 19 by the
// sink's own thread; the active file stays plain text.
scrivel::FileSinkConfig RotatingFile(const std::filesystem::path& path) {
  scrivel::FileSinkConfig config;
  config.path = path;
  config.rotate_size = 1048576;
  config.rotate_keep = 14;
  config.rotate_compress = scrivel::Compression::zstd;
  // Local-time names repeat after a daylight-saving fall-back, and retention
  // would then take the newest files for the oldest.
  config.rotate_utc = true;
  return config;
}

// The code's message is taken alone because the what() of a system_error usually wraps it in
// further text.
std::string FailureReason(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
  return error.what();
}

// A folder that cannot be made raises nothing here; the file opening that follows is left to show
// the failure.
void CreateParentFolders(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
}

void Log(scrivel::Level level, const scrivel::SourceLocation& location, std::string_view text) {
  if (!g_open.load() || !scrivel::enabled(level)) return;
  scrivel::detail::vlog(level, location, "{}", fmt::make_format_args(text));
}

}  // namespace

LogFile::LogFile(std::filesystem::path path, bool echo) : path_(std::move(path)) {
  CreateParentFolders(path_);
  try {
    scrivel::Config config;
    if (!echo) config.console.reset();
    config.files.push_back(RotatingFile(path_));
    scrivel::detail::init_checked(config, kScrivelVersionNumber);
    // Set only once init_checked has returned: after a throw both flags stay as they were, and the
    // destructor leaves the library alone.
    open_ = true;
    g_open.exchange(true);
  } catch (const std::exception& error) {
    // The program runs on without its log; say so once, where someone looks.
    std::cerr << "cannot open log file '" << path_.string() << "': " << FailureReason(error) << std::endl;
  }
}

LogFile::~LogFile() {
  if (!open_) return;
  // Lowered first, so that a logging call begun after this point returns early instead of reaching
  // a library that is shutting down.
  g_open.exchange(false);
  scrivel::shutdown();
}

void LogInfo(std::string_view text) {
  Log(scrivel::Level::info, scrivel::SourceLocation{__FILE__, "LogInfo", __LINE__}, text);
}

void LogWarning(std::string_view text) {
  Log(scrivel::Level::warning, scrivel::SourceLocation{__FILE__, "LogWarning", __LINE__}, text);
}

void LogError(std::string_view text) {
  Log(scrivel::Level::error, scrivel::SourceLocation{__FILE__, "LogError", __LINE__}, text);
}

SeparateLog::SeparateLog(const std::filesystem::path& path) {
  static std::atomic<std::uint32_t> opened{0};
  // The atomic counter keeps two logs on one path apart, even across threads: with nothing opened
  // before, they are a.log#0 and a.log#1. A failed opening uses up its number too.
  const std::uint32_t number = opened.fetch_add(1);
  name_ = path.string() + "#" + std::to_string(number);
  CreateParentFolders(path);
  try {
    scrivel::ChannelConfig config;
    config.files.push_back(RotatingFile(path));
    channel_ = scrivel::open_channel(name_, config);
  } catch (const std::exception&) {
    channel_ = {};
  }
}

SeparateLog::~SeparateLog() {
  if (!channel_) return;
  scrivel::close_channel(name_);
  channel_ = {};
}

void SeparateLog::Write(std::string_view text) {
  if (!channel_ || !channel_.enabled(scrivel::Level::info)) return;
  scrivel::detail::channel_write(*channel_.state(), scrivel::Level::info, text, scrivel::SourceLocation{});
}

void SeparateLog::Flush() {
  if (channel_) scrivel::flush();
}

namespace {
constexpr std::size_t kLongestOutputLine = 65536;
}  // namespace

OutputLog::OutputLog(const std::filesystem::path& path) {
  CreateParentFolders(path);
  try {
    scrivel::FileSinkConfig config = RotatingFile(path);
    config.layout.timestamp = scrivel::TimestampPrecision::none;
    config.layout.show_level = false;
    config.layout.channel = false;
    sink_ = scrivel::make_file_sink(config);
  } catch (const std::exception& error) {
    std::cerr << "cannot open log file '" << path.string() << "': " << FailureReason(error) << std::endl;
  }
}

OutputLog::~OutputLog() {
  try {
    Flush();
    if (sink_) sink_->stop_background();
  } catch (const std::exception&) {
    // A destructor reports nothing; the file keeps what reached it.
  }
}

void OutputLog::WriteLine(std::string_view line) {
  scrivel::Record record;
  record.time = scrivel::platform::now();
  record.message = line;
  sink_->write(record);
}

void OutputLog::Append(std::string_view bytes) {
  if (!sink_) return;
  while (!bytes.empty()) {
    // A piece "ab\ncd" writes the line "ab" and leaves "cd" in partial_; a later piece "e\n" then
    // completes it as "cde".
    const std::size_t end = bytes.find('\n');
    partial_.append(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    // A line of exactly 65536 bytes stays whole; at 65537 the first 65536 are written and one byte
    // waits on.
    while (partial_.size() > kLongestOutputLine) {
      WriteLine(std::string_view(partial_).substr(0, kLongestOutputLine));
      partial_.erase(0, kLongestOutputLine);
    }
    if (end != std::string_view::npos) {
      WriteLine(partial_);
      partial_.clear();
    }
  }
  sink_->flush();
}

void OutputLog::Flush() {
  if (!sink_) return;
  // An unfinished line is written as a whole one, so bytes appended later start a new line.
  if (!partial_.empty()) {
    WriteLine(partial_);
    partial_.clear();
  }
  sink_->flush();
}

}  // namespace router::app
