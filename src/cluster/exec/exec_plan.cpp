#include "cluster/exec/exec_plan.h"

#include <filesystem>
#include <system_error>

#include "app/options/board_options.h"
#include "app/options/board_output_paths.h"
#include "app/options/dsn_command.h"
#include "app/settings/app_config.h"
#include "app/verbs/trace_cli.h"
#include "core/platform.h"

namespace router::cluster {

namespace {

namespace fs = std::filesystem;

const std::set<std::string, std::less<>>& RoutingVerbs() {
  static const std::set<std::string, std::less<>> verbs = {
      "--route-board",   "--route",          "--route-combined", "--topology",         "--route-topological",
      "--compare",       "--route-dsn",      "--challenge",      "--route-beam",       "--tree-challenge",
      "--optimise-board", "--optimize-tree", "--optimize-board", "--cleanup-tree",     "--mitigate-board",
      "--finish-board",
  };
  return verbs;
}

bool IsDsnVerb(std::string_view verb) {
  return verb == "--route-dsn" || verb == "--inspect-dsn" || verb == "--check-session";
}

bool NamesCluster(std::string_view word) {
  return word.starts_with("--cluster") || word.starts_with("--server") || word == "--state-dir";
}

bool IsClusterVerb(std::string_view verb) {
  return verb == "--serve" || verb == "--server" || verb == "--submit" ||
         (verb.size() > 8 && (verb.starts_with("--submit") || verb.starts_with("--cluster")));
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

void Stay(ExecPlan& plan, std::string_view reason) {
  if (!plan.reason.empty()) return;
  plan.run_here = true;
  plan.reason = std::string(reason);
}

// The reason an argument alone gives for running here, or none.
std::string_view ArgumentReason(std::string_view word, bool dsn_verb) {
  if (word == "--trace" || word == "--trace-output") return "a trace is written here";
  if (NamesCluster(word)) return "it names a cluster or a cluster's folder";
  if (!dsn_verb && (word == "--session" || word == "--resume")) return "a routing session is kept here";
  return {};
}

// The codes with which the verbs refuse an output over what they read.
bool IsSamePathCode(std::string_view code) {
  return code == "CLI_OUTPUT_IS_INPUT" || code == "TRACE_WRITE_SAME_PATH" || code == "KICAD_WRITE_SAME_PATH";
}

std::optional<ExecRefusal> Exists(const fs::path& path, std::string code, std::string message) {
  if (path.empty() || !platform::EntryExists(path)) return std::nullopt;
  return ExecRefusal{std::move(code), std::move(message), app::CliExit::OUTPUT_CONFLICT};
}

bool WritesRoutedCopy(app::BoardVerb verb) {
  switch (verb) {
    case app::BoardVerb::RouteCombined:
    case app::BoardVerb::RouteTopological:
    case app::BoardVerb::RouteBeam:
    case app::BoardVerb::OptimiseBoard:
    case app::BoardVerb::MitigateBoard:
    case app::BoardVerb::FinishBoard:
      return true;
    default:
      return false;
  }
}

std::optional<ExecRefusal> BoardRefusal(const app::BoardCliOptions& o) {
  if (!o.accepted) {
    if (!IsSamePathCode(o.refusal_code)) return std::nullopt;
    return ExecRefusal{o.refusal_code, o.refusal_message, app::CliExit::USAGE};
  }
  if (o.help) return std::nullopt;
  // The route-board verb tests its destination before it routes; the
  // others refuse one that exists when they come to write it.
  if (o.verb == app::BoardVerb::RouteBoard) {
    const std::optional<app::CopyRefusal> refused = app::RefuseCopyDestination(o.output);
    if (!refused) return std::nullopt;
    return ExecRefusal{refused->code, refused->message, refused->exit};
  }
  if (WritesRoutedCopy(o.verb)) {
    for (const fs::path* copy : {&o.output, &o.frontier_output}) {
      if (auto refused = Exists(*copy, "KICAD_WRITE_EXISTS", copy->string() + " already exists and is left untouched")) {
        return refused;
      }
    }
  }
  if (o.verb == app::BoardVerb::OptimiseBoard) {
    return Exists(o.optimise_report, "OPTIMISATION_REPORT_EXISTS", o.optimise_report.filename().string());
  }
  return std::nullopt;
}

std::optional<ExecRefusal> DsnRefusal(const app::DsnCliOptions& o) {
  if (!o.ok) {
    if (!IsSamePathCode(o.code)) return std::nullopt;
    return ExecRefusal{o.code, o.message, app::CliExit::USAGE};
  }
  if (o.mode != app::DsnMode::Route) return std::nullopt;
  if (auto refused = Exists(o.output, "SES_IO_DESTINATION_EXISTS", "")) return refused;
  return Exists(o.report, "", "report destination already exists: " + o.report.filename().string());
}

std::optional<ExecRefusal> TraceRefusal(const app::TraceCliOptions& o) {
  if (!o.ok) {
    if (!IsSamePathCode(o.error_code)) return std::nullopt;
    return ExecRefusal{o.error_code, o.error_message, app::CliExit::USAGE};
  }
  if (o.verb != app::TraceVerb::Summary || o.output.empty()) return std::nullopt;
  if (platform::SamePath(o.trace, o.output)) {
    return ExecRefusal{"CLI_OUTPUT_IS_INPUT", "the summary may not be written over the trace", app::CliExit::USAGE};
  }
  return Exists(o.output, "CLI_OUTPUT_EXISTS", o.output.string());
}

// The verb's own checks of what it writes, as its family's parser and run
// would make them here; `board` is the command read as a board command.
std::optional<ExecRefusal> OutputRefusal(const app::CliWords& words, const std::string& routing,
                                         const app::BoardCliOptions& board) {
  if (words.empty()) return std::nullopt;
  const app::TraceCliOptions trace = app::ParseTraceCommand(words);
  if (trace.verb != app::TraceVerb::None) return TraceRefusal(trace);
  const app::DsnCliOptions dsn = app::ParseDsnCommand(words, routing);
  if (dsn.mode != app::DsnMode::None) return DsnRefusal(dsn);
  if (board.verb != app::BoardVerb::None) return BoardRefusal(board);
  return std::nullopt;
}

// The inputs and outputs of a command that is not empty, and the reasons
// its words give for staying here.
void ReadFiles(const app::CliWords& words, ExecPlan& plan) {
  const std::string_view verb = words.front();
  const bool dsn_verb = IsDsnVerb(verb);
  const bool route_dsn = verb == "--route-dsn";
  bool create_folders = false;
  for (const std::string_view word : words) create_folders = create_folders || word == "--create-output-directory";

  const auto is_output_flag = [&](std::string_view word) {
    return OutputFlags().contains(word) || (route_dsn && (word == "--session" || word == "--report"));
  };
  for (std::size_t j = 0; j < words.size();) {
    const std::string_view word = words[j];
    if (const std::string_view reason = ArgumentReason(word, dsn_verb); !reason.empty()) Stay(plan, reason);
    if (is_output_flag(word) && j + 1 < words.size()) {
      plan.outputs.push_back(j + 1);
      const fs::path folder = fs::path(std::string(words[j + 1])).parent_path();
      if (!create_folders && !folder.empty() && !IsFolder(folder)) Stay(plan, kOutputFolderMissing);
      j += 2;
      continue;
    }
    if (!(word.size() >= 2 && word.starts_with("--")) && IsRegularFile(fs::path(std::string(word)))) {
      plan.inputs.push_back(j);
    }
    ++j;
  }
  if (IsClusterVerb(verb)) Stay(plan, "a cluster verb");
}

}  // namespace

std::string RefusalLine(const ExecRefusal& refusal) {
  std::string line = "error: " + refusal.code;
  if (!refusal.code.empty() && !refusal.message.empty()) line += ": ";
  line += refusal.message;
  line += '\n';
  return line;
}

bool IsRoutingVerb(const app::CliWords& words) { return !words.empty() && RoutingVerbs().contains(words.front()); }

const std::set<std::string, std::less<>>& OutputFlags() {
  static const std::set<std::string, std::less<>> flags = {
      "--output",         "--placement-changes", "--density-map",     "--record-out",
      "--hotspots",       "--profile",           "--write-board",     "--summary-output",
      "--finish-report",  "--frontier-output",   "--optimise-report",
  };
  return flags;
}

ExecPlan PlanExec(const app::CliWords& words) {
  ExecPlan plan;
  for (const std::string_view word : words) plan.arguments.emplace_back(word);
  if (!words.empty()) ReadFiles(words, plan);
  if (plan.run_here) return plan;
  const std::string routing = app::CurrentAppConfig().routing;
  // Every command's parse starts from the configuration's settings, so the
  // board command's parse holds the scripts it names whatever the verb.
  const app::BoardCliOptions board = app::ParseBoardCommand(words, routing);
  plan.refusal = OutputRefusal(words, routing, board);
  plan.configured_rule_scripts = app::SettingRuleScripts(board.settings);
  return plan;
}

}  // namespace router::cluster
