/*
 * Collects an agent's log lines in memory and appends them to its file in one go, on Flush or at
 * destruction. Before appending, Flush moves a file that would outgrow the bound to the ".1" name.
 */
#include "cluster/server/agent_log_file.h"

#include <string>
#include <system_error>
#include <utility>

#include "cluster/protocol/log_stamp.h"
#include "core/platform.h"

namespace router::cluster {
namespace {

std::filesystem::path OlderPart(const std::filesystem::path& path) {
  std::filesystem::path older = path;
  older += ".1";
  return older;
}

}  // namespace

AgentLogFile::AgentLogFile(std::filesystem::path path, std::uint64_t rotate_bytes)
    : path_(std::move(path)), rotate_bytes_(rotate_bytes) {}

AgentLogFile::~AgentLogFile() { Flush(); }

void AgentLogFile::Write(std::string_view line) {
  unwritten_ += ControlBytesEscaped(line);
  unwritten_ += '\n';
}

void AgentLogFile::Flush() {
  if (unwritten_.empty()) return;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path_, error);
  // Sizes count the escaped text. With a bound of 1048576, a file of 1048000 bytes takes 576 more
  // but is renamed for 577. A missing or empty file is never renamed.
  if (!error && size > 0 && size + unwritten_.size() > rotate_bytes_) {
    std::filesystem::rename(path_, OlderPart(path_), error);  // on failure the file grows on
  }
  platform::AppendFile file;
  if (file.Open(path_).written) static_cast<void>(file.Append(unwritten_));
  unwritten_.clear();
}

void RemoveAgentLog(const std::filesystem::path& path) {
  static_cast<void>(platform::RemoveEntry(path));
  static_cast<void>(platform::RemoveEntry(OlderPart(path)));
}

}  // namespace router::cluster
