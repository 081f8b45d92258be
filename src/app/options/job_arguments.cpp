/*
 * Takes a board command's arguments from the process that hands out jobs to the one that routes
 * them. JobArguments filters the typed words; CheckRouteArguments and ParseJobCommand both put
 * arguments behind the same fixed words and run ParseBoardCommand, the first over the built-in
 * defaults, the second over defaults rewritten by RemoteRoutingDefaults.
 */
#include "app/options/job_arguments.h"

#include <set>
#include <string_view>
#include <utility>

#include "app/settings/app_config.h"
#include "app/settings/product_settings.h"

namespace router::app {

namespace {

// Words that take a value and never travel.
const std::set<std::string_view>& WithValue() {
  // JobArguments drops the word after each of these too, so an option without a value belongs in
  // Alone: listed here, it would take the next argument with it.
  static const std::set<std::string_view> words = {
      "--source",       "--session",       "--output",           "--cluster-dir",     "--cluster-server",
      "--cluster-idle", "--beam-variants", "--beam-width",       "--parent",          "--note",
      "--stage",        "--state",         "--resume",           "--profile",         "--trace",
      "--trace-output", "--trace-level",   "--trace-max-events", "--trace-max-bytes",
  };
  return words;
}

// Words that take no value and never travel.
const std::set<std::string_view>& Alone() {
  static const std::set<std::string_view> words = {"--trace-required"};
  return words;
}

// The option that names a file the job does not carry; empty when none
// does. The board and its source are the job's own.
std::string NamedFile(const BoardCliOptions& o) {
  const std::pair<const std::filesystem::path*, const char*> paths[] = {
      {&o.output, "--output"},
      {&o.placement_changes, "--placement-changes"},
      {&o.play, "--play"},
      {&o.record_out, "--record-out"},
      {&o.hotspots, "--hotspots"},
      {&o.density_map, "--density-map"},
      {&o.compare, "--compare"},
      {&o.session, "--session"},
      {&o.profile_base, "--profile"},
      {&o.cluster_folder, "--cluster-dir"},
      {&o.finish_report, "--finish-report"},
      {&o.frontier_output, "--frontier-output"},
      {&o.optimise_report, "--optimise-report"},
      {&o.trace, "--trace"},
  };
  // The first path set decides, in table order: with both an output and a trace named, the answer
  // is "--output".
  for (const auto& [path, option] : paths) {
    if (!path->empty()) return option;
  }
  if (!o.rule_scripts.empty()) return "--rules";
  if (!o.cluster_server.empty()) return "--cluster-server";
  return {};
}

}  // namespace

// Typed as "--route-combined b.kicad_pcb --output o.kicad_pcb --finish-style fillet" with the
// board at 1, the command leaves "--finish-style" and "fillet".
std::vector<std::string> JobArguments(const BoardCliOptions& options) {
  // The board is wherever the parser found it; a record that was not parsed
  // keeps the usage form, the board second.
  const std::size_t board = options.input_position.value_or(1);
  std::vector<std::string> kept;
  for (std::size_t index = 1; index < options.typed.size(); ++index) {
    const std::string& word = options.typed[index];
    // Compared by position, not by text, so a later word that happens to equal the board's name is
    // still kept.
    if (index == board) continue;
    if (WithValue().contains(word)) {
      // Steps onto the value, and the loop's own increment steps past it; if the option is the
      // last word, the loop just ends.
      ++index;
      continue;
    }
    if (Alone().contains(word)) continue;
    kept.push_back(word);
  }
  return kept;
}

std::string CheckRouteArguments(const std::filesystem::path& board, const std::vector<std::string>& arguments) {
  const std::string path = board.string();
  CliWords words = {"--route-combined", path, "--source", path};
  for (const std::string& argument : arguments) words.push_back(argument);
  const BoardCliOptions parsed = ParseBoardCommand(words, {});
  if (!parsed.accepted) return parsed.refusal_message;
  if (!parsed.trace_options_named.empty())
    return parsed.trace_options_named.front() + ": a routing job writes no trace";
  return {};
}

std::string RemoteRoutingDefaults(std::string_view routing_defaults) {
  // Without this early return an empty text would come back as the full built-in settings text.
  if (routing_defaults.empty()) return {};
  ProductSettings settings = BuiltInProductSettings();
  // Keys the text leaves out keep the built-in values set above. The result of the read is
  // dropped, so a failure to read is not reported from here.
  static_cast<void>(ReadProductSettingsText(std::string(routing_defaults), settings, TextOrigin::Remote));
  return ProductSettingsText(settings);
}

JobCommand ParseJobCommand(const std::filesystem::path& board, const std::vector<std::string>& args,
                           std::string_view routing_defaults) {
  const std::string path = board.string();
  CliWords words = {"--route-combined", path, "--source", path};
  for (const std::string& argument : args) words.push_back(argument);
  // The options keep copies of what they read; the words may go.
  JobCommand command{ParseBoardCommand(words, RemoteRoutingDefaults(routing_defaults)), {}};
  // The first refusal wins: the parser's, then a trace option, then a named file. `options` is
  // filled even when the job is refused, so a caller has to look at `refusal` before using it.
  if (!command.options.accepted) {
    command.refusal = command.options.refusal_message;
  } else if (!command.options.trace_options_named.empty()) {
    command.refusal = command.options.trace_options_named.front() + ": a job writes no trace";
  } else if (const std::string named = NamedFile(command.options); !named.empty()) {
    command.refusal = "the job names a file it does not send: " + named;
  }
  return command;
}

}  // namespace router::app
