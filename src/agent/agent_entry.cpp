#include "agent/agent_entry.h"

#include <system_error>

#include "app/records/log_file.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/update/release_feed.h"
#include "core/interrupts.h"
#include "net/machine_facts.h"
#include "scrivel/format.h"

namespace router::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "[Agent] ";

fs::path AgentLogPath(const fs::path& state_dir) { return state_dir / "logs" / "agent.log"; }

// The console's lines carry paths and texts from the state folder, so
// control bytes are written as \xhh like in every log line.
LogFunction ConsoleLog(std::ostream& out) {
  return [&out](const std::string& line) {
    std::string text;
    scrivel::detail::append_text_message(text, cluster::Stamped(std::string(kPrefix) + line));
    out << text << std::flush;
    app::LogInfo(std::string(kPrefix) + line);
  };
}

void ServiceLog(const std::string& line) { app::LogInfo(std::string(kPrefix) + line); }

}  // namespace

int RunAgent(const std::vector<std::string>& words, std::ostream& out, std::ostream& err,
             const SupervisorHooks& supervisor_hooks, const ServiceHooks& service_hooks) {
  if (words.size() == 1 && words[0] == "--version") {
    out << cluster::update::VersionLine("quorvel_agent") << '\n' << std::flush;
    return 0;
  }
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
    out << kUsageLine1 << "\n" << kUsageLine2 << "\n" << kUsageLine3 << "\n" << kHelpText << std::flush;
    return 0;
  }
  std::optional<AgentArguments> parsed = ParseAgentArguments(words);
  if (!parsed) {
    err << kUsageLine1 << "\n" << kUsageLine2 << "\n" << kUsageLine3 << "\n" << std::flush;
    return 2;
  }
  AgentArguments& arguments = *parsed;
  std::string error;
  if (arguments.mode == kUninstallMode) {
    if (!UninstallService(error, service_hooks)) {
      err << "error: " << error << "\n" << std::flush;
      return 3;
    }
    out << "the " << kServiceDisplayName << " service is removed\n" << std::flush;
    return 0;
  }
  if (arguments.mode == kInstallMode) {
    // The service keeps its state in its own folder, and so does its worker.
    const fs::path state_dir = service_hooks.state_dir.value_or(fs::path(kServiceStateDir));
    CompleteWorkerArguments(arguments.worker_arguments, state_dir);
    std::error_code ignored;
    const fs::path agent = net::ExecutablePath();
    if (!InstallService(agent, fs::absolute(arguments.exe, ignored), arguments.worker_arguments, error,
                        service_hooks)) {
      err << "error: " << error << "\n" << std::flush;
      return 3;
    }
    out << "the " << kServiceDisplayName << " service is installed and started; state in " << state_dir.string()
        << "\n"
        << std::flush;
    return 0;
  }
  CompleteWorkerArguments(arguments.worker_arguments, arguments.state_dir);
  if (arguments.mode == kRunServiceMode) {
    std::error_code ignored;
    fs::create_directories(arguments.state_dir, ignored);  // the log and the supervisor meet a failure later
    const app::LogFile log_file(AgentLogPath(arguments.state_dir), false);
    const bool ran = RunAsService(
        [&](const std::atomic<bool>& stop) {
          return Supervise(arguments, ServiceLog, arguments.state_dir / "worker.log", SupervisorStop{&stop, nullptr},
                           supervisor_hooks);
        },
        error);
    if (!ran) {
      err << "error: " << error << "\n" << std::flush;
      return 3;
    }
    return 0;
  }
  const app::LogFile log_file(AgentLogPath(arguments.state_dir), false);
  // Ctrl+C and SIGTERM reach the worker as they would on its own console
  // (it runs in a process group of its own, out of the terminal's reach),
  // and the agent ends with it.
  const platform::CountedInterrupts interrupts;
  return Supervise(arguments, ConsoleLog(out), {}, SupervisorStop{nullptr, &platform::InterruptCounter()},
                   supervisor_hooks);
}

}  // namespace router::agent
