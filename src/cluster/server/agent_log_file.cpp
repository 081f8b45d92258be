#include "cluster/server/agent_log_file.h"

#include <string>

#include "cluster/protocol/log_stamp.h"

namespace router::cluster {

AgentLogFile::AgentLogFile(const std::filesystem::path& path) { static_cast<void>(file_.Open(path)); }

AgentLogFile::~AgentLogFile() { Flush(); }

void AgentLogFile::Write(std::string_view line) {
  if (!file_.IsOpen()) return;
  unwritten_ += ControlBytesEscaped(line);
  unwritten_ += '\n';
}

void AgentLogFile::Flush() {
  if (unwritten_.empty()) return;
  // A failed write loses these lines only; the log is a convenience.
  static_cast<void>(file_.Append(unwritten_));
  unwritten_.clear();
}

}  // namespace router::cluster
