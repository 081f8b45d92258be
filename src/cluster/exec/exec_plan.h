#pragma once

// Which commands travel to an agent, and for one about to travel, which of
// its arguments are files that go with it, which name files it writes and
// that come back, and whether something keeps it in this process after all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/cli_exit.h"
#include "app/options/cli_words.h"

namespace router::cluster {

// What the verb itself would refuse about its outputs, found here before
// anything travels: on the agent every output lands in a fresh folder, so
// only this machine can tell that an output would replace one of the
// command's inputs or a file that stands at the destination.
struct ExecRefusal {
  std::string code;     // the verb's own code; may be empty where the verb prints a bare sentence
  std::string message;  // may be empty where the verb prints the code alone
  app::CliExit exit = app::CliExit::USAGE;
};

// The refusal as the verb prints it: "error: ", the code, ": " and the
// message (either part left out when empty), and a line feed.
[[nodiscard]] std::string RefusalLine(const ExecRefusal& refusal);

// The reason a command stays here when an output's folder is missing.
inline constexpr std::string_view kOutputFolderMissing = "an output's folder is not there";

struct ExecPlan {
  std::vector<std::string> arguments;  // the command, the verb first, without the program name
  std::vector<std::uint64_t> inputs;   // indices of arguments naming existing regular files, ascending
  std::vector<std::uint64_t> outputs;  // indices of the values of output flags, ascending
  bool run_here = false;
  std::string reason;  // the first reason found for running here
  // Set only for a command that would travel (run_here false): the caller
  // prints RefusalLine and ends with its exit code instead of sending it.
  std::optional<ExecRefusal> refusal;
  // Set only for a command that would travel: the rule scripts its parse
  // takes from this machine's configuration. They are files here, and a
  // sent configuration goes without them.
  std::vector<std::filesystem::path> configured_rule_scripts;
};

// True when the words are not empty and the first is a routing verb;
// later words are not looked at. Exact, case-sensitive comparison.
[[nodiscard]] bool IsRoutingVerb(const app::CliWords& words);

// The flags whose value is a file the command writes, for every verb
// ("--route-dsn" adds "--session" and "--report" for its own commands).
[[nodiscard]] const std::set<std::string, std::less<>>& OutputFlags();

// The plan of a command: asks the file system which arguments are existing
// files and whether outputs' folders are there (errors read as "no"; a
// relative path is taken against the current folder), and, for a command
// that would travel, runs the verb's own output checks over the routing
// defaults of the current configuration and reads its rule scripts off
// the command's parse. Writes nothing.
[[nodiscard]] ExecPlan PlanExec(const app::CliWords& words);

}  // namespace router::cluster
