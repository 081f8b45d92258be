#include "cli/cli_entry.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/settings/app_config.h"
#include "app/verbs/legacy_cli.h"
#include "app/verbs/rule_tools.h"
#include "app/dispatch/verb_dispatch.h"
#include "cluster/exec/exec_plan.h"
#include "cluster/exec/run_via_agent.h"
#include "cluster/host/local_agents.h"
#include "cluster/runners/board_verbs.h"
#include "cluster/update/release_feed.h"
#include "cluster/verbs/cluster_verbs.h"
#include "core/platform.h"
#include "core/run_guarded.h"
#include "net/machine_facts.h"

namespace router::cli {
namespace {

constexpr std::string_view kBuiltInFillNote = "taken from the built-in copy";

void TakeFront(app::CliWords& words, std::size_t count) {
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count));
}

// Takes "--config FILE" out of the words wherever it stands: a user adds it
// to a command that already works, at its end as often as at its front.
// Empty when the words name no file; a refusal when "--config" ends the
// command without one or is given twice.
struct ConfigOption {
  std::optional<std::string> file;
  std::optional<app::CliRefusal> refusal;
};

ConfigOption TakeConfigOption(app::CliWords& words) {
  ConfigOption option;
  for (std::size_t i = 0; i < words.size();) {
    if (words[i] != "--config") {
      ++i;
      continue;
    }
    if (i + 1 == words.size()) {
      option.refusal = app::CliRefusal{"CLI_MISSING_VALUE", "--config requires a configuration file"};
      return option;
    }
    if (option.file) {
      option.refusal = app::CliRefusal{"CLI_UNEXPECTED_ARGUMENT", "--config is given twice"};
      return option;
    }
    option.file = std::string(words[i + 1]);
    const auto at = words.begin() + static_cast<std::ptrdiff_t>(i);
    words.erase(at, at + 2);
  }
  return option;
}

// Picks, loads and reports the configuration. Empty when --config is
// refused, names no existing file, or one that cannot be read or is no
// configuration: the caller ends with exit code 2 and nothing else runs.
std::optional<app::AppConfig> LoadConfiguration(app::CliWords& words, std::ostream& err) {
  const ConfigOption option = TakeConfigOption(words);
  if (option.refusal) {
    err << "error: " << option.refusal->code << ": " << option.refusal->message << '\n';
    return std::nullopt;
  }
  if (!option.file) return app::LoadAppConfig(app::DefaultConfigPath(), true);
  const std::string& typed = *option.file;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(typed, error);
  if (error || !std::filesystem::exists(status)) {
    err << "error: CONFIG_NOT_FOUND: " << typed << '\n';
    return std::nullopt;
  }
  // A file named on the command line is never created, moved or written,
  // and the user asked for it by name: one that cannot be read (a folder, a
  // device, a file far too large) or is no configuration (a board named by
  // mistake) stops the run instead of leaving it to the built-in copy.
  app::AppConfigLoad load = app::LoadAppConfigFile(typed, false);
  if (load.damaged || load.unreadable) {
    err << "error: CONFIG_UNREADABLE: " << typed << ": " << load.reason << '\n';
    return std::nullopt;
  }
  return std::move(load.config);
}

void PrintNotes(const app::AppConfig& config, std::ostream& err) {
  for (const std::string& note : config.notes) {
    if (std::string_view(note).starts_with(kBuiltInFillNote)) continue;
    err << "config: " << note << '\n';
  }
}

int RunVerbs(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  std::optional<app::CliExit> code;
  {
    const app::CliEntryPoints entries = ProgramEntryPoints();
    code = app::DispatchProductCommand(words, out, err, entries);
  }
  if (code) return static_cast<int>(*code);
  return app::RunLegacyCommand(words, out, err);
}

int Run(app::CliWords words, std::ostream& out, std::ostream& err) {
  // Asked before anything is read or written, the configuration included.
  if (words.size() == 1 && words[0] == "--version") {
    out << cluster::update::VersionLine("quorvel_cli") << '\n';
    return 0;
  }
  std::optional<app::AppConfig> config = LoadConfiguration(words, err);
  if (!config) return 2;
  PrintNotes(*config, err);
  app::SetAppConfig(std::move(*config));

  bool travel = false;
  if (!words.empty() && words[0] == "--here") {
    TakeFront(words, 1);
  } else if (!words.empty() && words[0] == "--via-agent") {
    TakeFront(words, 1);
    travel = true;
  } else {
    travel = cluster::IsRoutingVerb(words);
  }
  if (travel) {
    // The command-line program beside this one: this program itself, and
    // never a test or benchmark program that runs the command line inside.
    const std::filesystem::path program = cluster::AgentProgramIn(net::ExecutablePath().parent_path());
    if (const std::optional<int> code = cluster::RunViaAgent(words, program, out, err)) return *code;
  }
  if (const std::optional<int> code = app::RunRuleTool(words, out, err)) return *code;
  return RunVerbs(words, out, err);
}

}  // namespace

app::CliEntryPoints ProgramEntryPoints() {
  app::CliEntryPoints entries = app::ProductEntryPoints();
  entries.cluster = cluster::RunClusterCommand;
  entries.board = cluster::RunBoardVerbs;
  return entries;
}

int RunCommandLine(app::CliWords words, std::ostream& out, std::ostream& err) {
  int code = 0;
  // Last guard: an exception that no verb caught becomes an internal error,
  // never a crash.
  const GuardedOutcome outcome = RunGuarded([&] { code = Run(std::move(words), out, err); });
  if (outcome.failed) {
    err << "blocked: ROUTING_INTERNAL_ERROR: " << outcome.message << '\n';
    code = static_cast<int>(app::CliExit::INTERNAL_ERROR);
  }
  // A report that never arrived (a full disk, a closed pipe) is no success.
  errno = 0;
  out.flush();
  if (!out) {
    const int error_number = errno;
    err << "error: cannot write the report to standard output";
    if (error_number != 0) err << ": " << platform::ErrorText(error_number);
    err << '\n';
    return static_cast<int>(app::CliExit::OUTPUT_FAILURE);
  }
  return code;
}

}  // namespace router::cli
