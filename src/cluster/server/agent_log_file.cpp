#include "cluster/server/agent_log_file.h"

#include <string>

#include "cluster/protocol/log_stamp.h"

namespace router::cluster {

AgentLogFile::AgentLogFile(const std::filesystem::path& path) {
  // "e": the descriptor is not inherited by programs the host starts.
  file_ = std::fopen(path.c_str(), "ae");
}

AgentLogFile::~AgentLogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void AgentLogFile::Write(std::string_view line) {
  if (file_ == nullptr) return;
  const std::string text = ControlBytesEscaped(line) + '\n';
  std::fwrite(text.data(), 1, text.size(), file_);
}

void AgentLogFile::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace router::cluster
