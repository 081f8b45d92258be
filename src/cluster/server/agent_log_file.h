#pragma once

// The log file the server keeps for one agent: the lines the agent sent with
// its heartbeats, appended in the order they came, one per line. Control
// bytes of a line (other than tab) are written as \xHH, so an agent cannot
// forge lines or terminal sequences in the file. Made mode 0600, as agents
// log what their jobs do.
//
// The file is opened for each flush and closed again: a server that hears
// from thousands of agents in its life holds no descriptor for any of them.
// Past its size bound the file is renamed with ".1" (replacing the older one)
// and begun again, so an agent's lines take at most twice the bound.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace router::cluster {

// The size from which an agent's log file is begun again.
inline constexpr std::uint64_t kAgentLogRotateBytes = std::uint64_t{1} << 20;

class AgentLogFile {
 public:
  // Nothing is opened or made here (nor the file's folder).
  explicit AgentLogFile(std::filesystem::path path, std::uint64_t rotate_bytes = kAgentLogRotateBytes);
  ~AgentLogFile();
  AgentLogFile(const AgentLogFile&) = delete;
  AgentLogFile& operator=(const AgentLogFile&) = delete;

  // One line, kept until the next Flush.
  void Write(std::string_view line);
  // Appends the lines written since the last flush to the file, creating
  // it as needed. A failure loses these lines only: the log is a
  // convenience.
  void Flush();

 private:
  std::filesystem::path path_;
  std::uint64_t rotate_bytes_;
  std::string unwritten_;  // lines since the last Flush
};

// Removes an agent's log file and its older part; what is not there is no
// error.
void RemoveAgentLog(const std::filesystem::path& path);

}  // namespace router::cluster
