#pragma once

// The agent as a system service under systemd: installing it (a unit file
// that starts this program with --run-service, enabled and started),
// removing it, and running as the service's body with SIGTERM and SIGINT
// setting the stop flag. systemctl is started with an argument array,
// never through a shell.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace router::agent {

inline constexpr std::string_view kServiceDisplayName = "Quorvel Agent";
inline constexpr std::string_view kServiceUnitName = "quorvel-agent.service";
inline constexpr std::string_view kServiceDescription =
    "Routes PCBs for a Quorvel cluster: finds the server on the network and takes jobs.";
inline constexpr std::string_view kServiceUser = "quorvel";
// The service's state folder, which systemd makes and gives to its user.
inline constexpr std::string_view kServiceStateDir = "/var/lib/quorvel-agent";

// What the service runs: this program, the worker program it supervises
// (the copy in the state folder's "bin" folder) and the worker's arguments,
// already completed for the service's state folder.
struct ServiceCommand {
  std::filesystem::path agent;
  std::filesystem::path worker;
  std::vector<std::string> worker_arguments;
};

// One word of an ExecStart line: in double quotes, with backslash and
// double quote escaped and "$" and "%" doubled, so systemd passes it on
// byte for byte and expands nothing in it. Nothing for a word holding a
// control byte, which could end the line and add settings of its own.
[[nodiscard]] std::optional<std::string> SystemdWord(std::string_view word);

// The unit file of the service; nothing, with the error text, when a word
// of the command cannot be written into it.
[[nodiscard]] std::optional<std::string> ServiceUnitText(const ServiceCommand& command, std::string& error);

// What installing and removing call outside themselves; empty members take
// the real thing.
struct ServiceHooks {
  // Whether this process runs as root.
  std::function<bool()> is_root;
  // Runs systemctl with these arguments; its exit code.
  std::function<int(const std::vector<std::string>& arguments)> systemctl;
  // Where the unit file goes: /etc/systemd/system.
  std::optional<std::filesystem::path> unit_folder;
  // The service's state folder.
  std::optional<std::filesystem::path> state_dir;
};

// Copies the worker program into the state folder's "bin" folder (so the
// service's user may replace it with updates while the installed programs
// stay read-only), writes the unit and has systemd reload, enable and start
// it. Reinstalling replaces the unit. Not root: "installing the service
// needs root". False with the error text.
[[nodiscard]] bool InstallService(const std::filesystem::path& agent, const std::filesystem::path& worker,
                                  const std::vector<std::string>& worker_arguments, std::string& error,
                                  const ServiceHooks& hooks = {});

// Stops and disables the service and removes its unit; a service that was
// never installed is removed already. Not root: "removing the service needs
// root". False with the error text.
[[nodiscard]] bool UninstallService(std::string& error, const ServiceHooks& hooks = {});

// Runs `body` as the service: SIGTERM and SIGINT set the stop flag handed
// to it. False, without running it, when systemd did not start this
// process ("not started by the service manager; ...").
[[nodiscard]] bool RunAsService(const std::function<int(const std::atomic<bool>& stop)>& body, std::string& error);

}  // namespace router::agent
