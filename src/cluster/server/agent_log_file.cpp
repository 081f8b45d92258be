#include "cluster/server/agent_log_file.h"

#include <string>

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
  std::string text;
  text.reserve(line.size() + 1);
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xF];
    } else {
      text += c;
    }
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), file_);
}

void AgentLogFile::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace router::cluster
