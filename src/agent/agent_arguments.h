#pragma once

// The command line of quorvel_agent: which mode, which program to keep
// running as a worker, the agent's state folder and the worker's arguments.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace router::agent {

inline constexpr std::string_view kUsageLine1 =
    "usage: quorvel_agent [--install-service | --run-service] --exe <quorvel_cli> --state-dir <dir> -- --server "
    "HOST:PORT|discover [flags]";
inline constexpr std::string_view kUsageLine2 = "       quorvel_agent --uninstall-service";
inline constexpr std::string_view kUsageLine3 = "       quorvel_agent --help | --version";
// What `--help` prints after the usage lines.
inline constexpr std::string_view kHelpText =
    "\n"
    "Keeps <quorvel_cli> running as a cluster worker with the flags after --, which get --state-dir <dir>\n"
    "and --auto-update unless they hold them. The worker's exits 0, 2, 3 and 4 end the agent with that\n"
    "code; a crash restarts it after 2, 4, 8, ... up to 60 s, exit 5 after 60 s, and the third crash\n"
    "within ten minutes puts back the program the last update replaced. Exit 75 installs the update\n"
    "the worker staged, when its signed note, size and SHA-256 hold. Ctrl-C or SIGTERM ends both.\n"
    "Lines go to the console and <dir>/logs/agent.log.\n"
    "\n"
    "  --exe <quorvel_cli>   the worker program\n"
    "  --state-dir <dir>     the agent's and the worker's state folder\n"
    "  --install-service     as root: install and start the systemd service quorvel-agent.service\n"
    "  --run-service         run as that service (its output to <dir>/worker.log)\n"
    "  --uninstall-service   stop and remove the service\n"
    "  --help, --version     this text; the program's version\n";

inline constexpr std::string_view kInstallMode = "--install-service";
inline constexpr std::string_view kRunServiceMode = "--run-service";
inline constexpr std::string_view kUninstallMode = "--uninstall-service";

struct AgentArguments {
  std::filesystem::path exe;              // the program to supervise
  std::filesystem::path state_dir;        // the agent's state folder
  std::vector<std::string> worker_arguments;  // everything after "--"
  std::string mode;  // the mode option as typed; empty for the console
};

// The arguments after the program name; nothing when they do not make a
// command line (the caller prints the usage text). The last mode option
// wins; everything after the first "--" belongs to the worker, a later
// "--" included; uninstalling needs nothing else, every other mode needs
// the program, the state folder and at least one worker argument.
[[nodiscard]] std::optional<AgentArguments> ParseAgentArguments(const std::vector<std::string>& words);

// Makes the worker keep its state in `state_dir` and take its updates
// through the agent: "--state-dir" and the folder are added unless some
// argument is "--state-dir", then "--auto-update" unless some argument is
// that.
void CompleteWorkerArguments(std::vector<std::string>& worker_arguments, const std::filesystem::path& state_dir);

}  // namespace router::agent
