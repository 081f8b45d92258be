#pragma once

// The log file the server keeps for one agent: the lines the agent sent with
// its heartbeats, appended in the order they came, one per line. Control
// bytes of a line (other than tab) are written as \xHH, so an agent cannot
// forge lines or terminal sequences in the file. The file is open for the
// life of the object and closed by its destructor; made mode 0600, as agents
// log what their jobs do.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace router::cluster {

class AgentLogFile {
 public:
  // Opens the file for appending, creating it (not its folder) as needed.
  explicit AgentLogFile(const std::filesystem::path& path);
  ~AgentLogFile();
  AgentLogFile(const AgentLogFile&) = delete;
  AgentLogFile& operator=(const AgentLogFile&) = delete;

  [[nodiscard]] bool is_open() const { return file_.IsOpen(); }
  // One line; nothing when the file could not be opened.
  void Write(std::string_view line);
  // Pushes the written lines to the file.
  void Flush();

 private:
  platform::AppendFile file_;
  std::string unwritten_;  // lines since the last Flush
};

}  // namespace router::cluster
