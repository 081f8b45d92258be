/*
 * Installs, removes and runs the agent as a systemd service. Installing builds the unit's text,
 * copies the worker program into the state folder, writes the unit and has systemctl load and
 * start it; the first step that fails ends the install with its reason in `error`, and earlier
 * steps are not undone. The unit's command line comes back to this program as --run-service, where
 * RunAsService runs the body it is given. Root checks, systemctl and folders go through
 * ServiceHooks, so a caller can replace them.
 */
#include "agent/agent_service.h"

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <system_error>

#include "core/interrupts.h"
#include "core/platform.h"
#include "net/child_process.h"

namespace router::agent {
namespace {

namespace fs = std::filesystem;

// A fixed path: the search path of whoever runs the install decides nothing.
constexpr const char* kSystemctl = "/usr/bin/systemctl";
// The unit runs the program as kServiceUser, who need not be the root who placed it, so others
// need read and execute.
constexpr unsigned kProgramMode = 0755;
constexpr unsigned kUnitMode = 0644;

// Fills only the hooks left empty, so a caller may replace one and keep the rest. The functions
// below dereference unit_folder and state_dir unchecked and rely on this having run.
ServiceHooks Completed(ServiceHooks hooks) {
  if (!hooks.is_root) hooks.is_root = [] { return ::geteuid() == 0; };
  if (!hooks.systemctl) {
    hooks.systemctl = [](const std::vector<std::string>& arguments) {
      return net::RunProcess(kSystemctl, arguments);
    };
  }
  if (!hooks.unit_folder) hooks.unit_folder = fs::path("/etc/systemd/system");
  if (!hooks.state_dir) hooks.state_dir = fs::path(kServiceStateDir);
  return hooks;
}

// Any exit code but 0 is a failure, and the message repeats the command, as in "systemctl
// daemon-reload failed (exit 1)".
bool Systemctl(const ServiceHooks& hooks, const std::vector<std::string>& arguments, std::string& error) {
  const int code = hooks.systemctl(arguments);
  if (code == 0) return true;
  std::string words = "systemctl";
  for (const std::string& argument : arguments) words += " " + argument;
  error = words + " failed (exit " + std::to_string(code) + ")";
  return false;
}

// Writes `bytes` at `path` through a temporary and a rename, with `mode`.
std::string PlaceFile(const fs::path& path, std::string_view bytes, unsigned mode) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);  // a failure shows in the write
  const platform::PublishResult published = platform::PublishReplacingFile(path, bytes);
  if (!published.Published()) return published.reason;
  // The mode is set on the file already in place, so a failure here leaves the new bytes at
  // `path`. An empty string returned means success.
  if (const platform::WriteResult set = platform::SetFileMode(path, mode); !set.written) return set.reason;
  return {};
}

}  // namespace

// Quotes one word so that systemd hands it over unchanged: backslash and quote get a backslash,
// while $ and %, which systemd would expand, are doubled. 50% becomes "50%%" with its quotes. A
// control byte, line breaks included, refuses the word, since a line break would end the ExecStart
// line.
std::optional<std::string> SystemdWord(std::string_view word) {
  std::string quoted = "\"";
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '$' || c == '%') quoted += c;
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::optional<std::string> ServiceUnitText(const ServiceCommand& command, std::string& error) {
  std::vector<std::string> words = {command.agent.string(), "--run-service", "--exe", command.worker.string(),
                                    "--state-dir", std::string(kServiceStateDir), "--"};
  // The worker's arguments follow the "--", so a --state-dir among them reaches the worker and
  // does not change the agent's own, given before it.
  words.insert(words.end(), command.worker_arguments.begin(), command.worker_arguments.end());
  std::string exec_start;
  for (const std::string& word : words) {
    const std::optional<std::string> quoted = SystemdWord(word);
    if (!quoted) {
      error = "the service's command line cannot hold a control character";
      return std::nullopt;
    }
    exec_start += (exec_start.empty() ? "" : " ") + *quoted;
  }
  // StartLimitIntervalSec=0 turns off systemd's limit on frequent starts, so failures in a row do
  // not make it give up. KillMode=mixed sends SIGTERM to the agent alone, which leaves it to end
  // its worker; what remains after the stop timeout is killed.
  return "[Unit]\n"
         "Description=" + std::string(kServiceDescription) + "\n"
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "User=" + std::string(kServiceUser) + "\n"
         "StateDirectory=quorvel-agent\n"
         "ExecStart=" + exec_start + "\n"
         "Restart=on-failure\n"
         "RestartSec=10s\n"
         "KillMode=mixed\n"
         "TimeoutStopSec=15\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

bool InstallService(const fs::path& agent, const fs::path& worker, const std::vector<std::string>& worker_arguments,
                    std::string& error, const ServiceHooks& given) {
  const ServiceHooks hooks = Completed(given);
  if (!hooks.is_root()) {
    error = "installing the service needs root";
    return false;
  }
  const fs::path installed_worker = *hooks.state_dir / "bin" / worker.filename();
  // The unit names the copy in the state folder, not the file the caller gave. Building the text
  // and reading the program come before any write, so a refusal in either leaves the disk as it
  // was.
  const std::optional<std::string> unit = ServiceUnitText({agent, installed_worker, worker_arguments}, error);
  if (!unit) return false;
  const platform::ReadResult program = platform::ReadRegularFileUpTo(worker, std::numeric_limits<std::uint64_t>::max());
  if (!program.Read()) {
    error = "cannot read the worker program " + worker.string() + ": " +
            (program.reason.empty() ? std::string("not a readable file") : program.reason);
    return false;
  }
  // The program goes before the unit, so a newly written unit does not name a file that is yet to
  // be copied.
  if (const std::string reason = PlaceFile(installed_worker, program.bytes, kProgramMode); !reason.empty()) {
    error = "cannot copy the worker program to " + installed_worker.string() + ": " + reason;
    return false;
  }
  const fs::path unit_path = *hooks.unit_folder / kServiceUnitName;
  if (const std::string reason = PlaceFile(unit_path, *unit, kUnitMode); !reason.empty()) {
    error = "cannot write the service's unit " + unit_path.string() + ": " + reason;
    return false;
  }
  // systemd must reload before it can enable a unit file it has not read. The && stops at the
  // first failure, so `error` tells of that one.
  return Systemctl(hooks, {"daemon-reload"}, error) &&
         Systemctl(hooks, {"enable", "--now", std::string(kServiceUnitName)}, error);
}

bool UninstallService(std::string& error, const ServiceHooks& given) {
  const ServiceHooks hooks = Completed(given);
  if (!hooks.is_root()) {
    error = "removing the service needs root";
    return false;
  }
  const fs::path unit_path = *hooks.unit_folder / kServiceUnitName;
  if (!platform::EntryExists(unit_path)) return true;  // never installed: nothing to remove
  // Stopping may fail for a service that is not running; the unit goes
  // all the same.
  (void)hooks.systemctl({"disable", "--now", std::string(kServiceUnitName)});
  // Only the unit is removed; the program copy and the state folder stay.
  if (const platform::RemoveResult removed = platform::RemoveEntry(unit_path); !removed.removed) {
    error = "cannot remove the service's unit " + unit_path.string() + ": " + removed.reason;
    return false;
  }
  return Systemctl(hooks, {"daemon-reload"}, error);
}

bool RunAsService(const std::function<int(const std::atomic<bool>& stop)>& body, std::string& error) {
  // systemd gives every process it starts for a unit its invocation id.
  const char* invocation = std::getenv("INVOCATION_ID");
  if (invocation == nullptr || *invocation == '\0') {
    error = "not started by the service manager; --run-service is what the service runs, --install-service is what "
            "installs it";
    return false;
  }
  const platform::CountedInterrupts interrupts;
  (void)body(platform::StopFlag());
  // The body's exit code is dropped: true means only that it ran. RunAgent then exits with 0,
  // which Restart=on-failure takes as a clean end and does not restart.
  return true;
}

}  // namespace router::agent
