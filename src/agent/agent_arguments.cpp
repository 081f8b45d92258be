/*
 * Splits the agent's own options from the worker's in one pass, then checks that the chosen mode
 * has what it needs. The second function works in place on the worker's list of a successful parse
 * and adds only what is absent, so calling it twice changes nothing more.
 */
#include "agent/agent_arguments.h"

#include <algorithm>

namespace router::agent {

std::optional<AgentArguments> ParseAgentArguments(const std::vector<std::string>& words) {
  AgentArguments arguments;
  bool worker = false;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (worker) {
      arguments.worker_arguments.push_back(word);
    } else if (word == kInstallMode || word == kRunServiceMode || word == kUninstallMode) {
      arguments.mode = word;
    } else if (word == "--exe" || word == "--state-dir") {
      // A value is taken whatever it looks like: in "--exe --" the program is "--" and the
      // worker's part has not begun. As the last word, an option has no value and ++index would
      // leave the vector.
      if (index + 1 == words.size()) return std::nullopt;
      (word == "--exe" ? arguments.exe : arguments.state_dir) = words[++index];
    } else if (word == "--") {
      worker = true;
    } else {
      return std::nullopt;
    }
  }
  if (arguments.mode == kUninstallMode) return arguments;
  if (arguments.exe.empty() || arguments.state_dir.empty() || arguments.worker_arguments.empty()) return std::nullopt;
  return arguments;
}

void CompleteWorkerArguments(std::vector<std::string>& worker_arguments, const std::filesystem::path& state_dir) {
  const auto holds = [&](std::string_view word) {
    return std::find(worker_arguments.begin(), worker_arguments.end(), word) != worker_arguments.end();
  };
  if (!holds("--state-dir")) {
    worker_arguments.emplace_back("--state-dir");
    worker_arguments.push_back(state_dir.string());
  }
  if (!holds("--auto-update")) worker_arguments.emplace_back("--auto-update");
}

}  // namespace router::agent
