#pragma once

// The log file the server keeps for one agent: the lines the agent sent with
// its heartbeats, appended in the order they came, one per line. Control
// bytes of a line (other than tab) are written as \xHH, so an agent cannot
// forge lines or terminal sequences in the file. The file is open for the
// life of the object and closed by its destructor.

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace router::cluster {

class AgentLogFile {
 public:
  // Opens the file for appending, creating it (not its folder) as needed.
  explicit AgentLogFile(const std::filesystem::path& path);
  ~AgentLogFile();
  AgentLogFile(const AgentLogFile&) = delete;
  AgentLogFile& operator=(const AgentLogFile&) = delete;

  [[nodiscard]] bool is_open() const { return file_ != nullptr; }
  // One line; nothing when the file could not be opened.
  void Write(std::string_view line);
  // Pushes the written lines to the file.
  void Flush();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace router::cluster
