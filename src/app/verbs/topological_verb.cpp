/*
 * Runs the topological routing command from input board to exit code. RunTopological reads the
 * board and its project rules, settles the dimensions, applies scripts and settings to one
 * configuration, builds the partition, routes, reports, and writes a copy if an output is given.
 * The helpers above it either build part of that configuration or print one block of "key: value"
 * lines from the result. The order matters: the configuration must be final before the stage
 * methods are listed and the route starts, and once a trace is open most ways out pass through
 * CloseTrace.
 */
#include "app/verbs/topological_verb.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/runs/board_reports.h"
#include "app/runs/combined_options.h"
#include "app/settings/routing_settings.h"
#include "app/runs/run_scripts.h"
#include "app/runs/run_trace_open.h"
#include "app/verbs/topological_diagnostics.h"
#include "app/runs/trace_close.h"
#include "geometry/routing_partition.h"
#include "kicad/kicad_project.h"
#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "pipeline/board_routing.h"
#include "pipeline/board_rules.h"
#include "routing/model/routing_scope.h"
#include "routing/model/stage_methods.h"
#include "routing/topology/topological_pipeline.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"

namespace router::app {
namespace {

// Passes in a row without gain after which the pipeline stops.
constexpr std::uint64_t kPatience = 3;

// Exact match on the issue's code; an empty list gives false.
bool HasIssue(const std::vector<routing::RoutingIssue>& issues, std::string_view code) {
  return std::any_of(issues.begin(), issues.end(), [&](const routing::RoutingIssue& issue) { return issue.code == code; });
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// The dimensions and the board's rule set as a route's options, with the
// rule report on `out`.
pipeline::BoardRoutingOptions SizedOptions(const BoardCliOptions& cli, const Board& board,
                                           const kicad::ProjectReadResult& project, std::ostream& out) {
  pipeline::BoardRoutingOptions options;
  // The lengths come first because they serve twice: as the options' own dimensions and as the
  // defaults handed to the rule set.
  const BoardLengths lengths = SettleBoardLengths(cli, project);
  ApplyBoardLengths(options, lengths);
  const pipeline::RuleDefaults defaults{lengths.trace_width, lengths.clearance, lengths.via_diameter,
                                        lengths.via_drill};
  pipeline::BoardRuleSet rule_set = RuleSetFor(board, project, cli, defaults);

  if (cli.settings.use_board_rules) PrintBoardRulesHead(out, cli, project);
  // Found() is tested first so that the project's rules are read only when a project was found.
  const bool has_net_classes = project.Found() && HasIssue(project.rules->unsupported, "PROJECT_NET_CLASSES_UNSUPPORTED");
  ReportNetClasses(out, rule_set.net_rules, cli.settings.ignore_net_classes, has_net_classes);
  const bool has_custom_rules = project.Found() && !project.rules->custom_rules.empty();
  ReportCustomRules(out, rule_set, cli.settings.ignore_custom_rules, has_custom_rules, "board_rule_unsupported");
  // The rule set is moved into the options here, so both reports above, which read it, have to
  // come before this line.
  TakeRuleLists(std::move(rule_set), options);
  return options;
}

// The command's search, realisation and stage options over the sized ones,
// taken through the settings table as every route takes them, made a
// configuration by the one builder; the settings start from any angle here
// (the realisation pulls taut paths, which a typed policy may still
// restrict). No grid search runs, so no pad's last exits are reserved for
// one.
routing::RoutingConfig TopologicalConfig(const BoardCliOptions& cli, const Board& board,
                                         pipeline::BoardRoutingOptions options) {
  // The options arrive by value, so these changes stay out of the sized options from which the
  // caller prints its dimensions.
  ApplyGridSettings(cli.settings, options);
  options.poured_nets = cli.poured_nets;
  // Set after the grid settings so that nothing they apply can turn it back on.
  options.reserve_last_exits = false;
  return pipeline::BuildNativeRoutingConfig(board, options);
}

// The first "--poured" name that is not a net of the board, if any.
std::optional<std::string> UnknownPouredNet(const BoardCliOptions& cli, const Board& board) {
  // Names are compared exactly and in the order given, so the result is the first unknown one. An
  // empty list gives no name.
  for (const std::string& name : cli.poured_nets) {
    const bool known =
        std::any_of(board.nets.begin(), board.nets.end(), [&](const Net& net) { return net.name == name; });
    if (!known) return name;
  }
  return std::nullopt;
}

// Selects the stages for the report alone; the selection is not handed to the route. The inputs
// are fixed for this command and not read from its options, so a change in how the command routes
// has to be repeated here to keep the listing true.
void PrintStageMethods(std::ostream& out, const routing::RoutingConfig& config) {
  routing::StageSelectionInputs inputs;
  inputs.mode = 1;
  inputs.instance_analysis = true;
  inputs.minimise_vias = false;
  inputs.routing_passes = 1;
  const routing::RouterStageSelection selection = routing::SelectStages(config, routing::TreeRoutingPolicy{}, inputs);
  for (const routing::RouterStage stage : routing::kRouterStages) {
    out << "stage_method_" << routing::RouterStageName(stage) << ": " << routing::StageMethodName(selection, stage);
    const std::string detail = routing::StageMethodDetail(selection, stage);
    if (!detail.empty()) out << " (" << detail << ")";
    out << '\n';
  }
}

// Any status without a case of its own, including one added later, is reported as "no-path". The
// results are string literals, so the caller can keep the views as map keys.
std::string_view UnfoundKind(routing::TopologicalNetStatus status) {
  switch (status) {
    case routing::TopologicalNetStatus::no_terminal:
      return "no-terminal";
    case routing::TopologicalNetStatus::poured:
      return "poured";
    case routing::TopologicalNetStatus::partial:
      return "partial";
    default:
      return "no-path";
  }
}

void PrintSearchAndLayers(std::ostream& out, const routing::TopologicalRouteResult& result) {
  const routing::TopologicalSearchResult& search = result.search;
  out << "topology_connections: " << search.ConnectionsMade() << '/' << search.ConnectionsWanted() << '\n';
  std::map<std::string_view, std::uint64_t> missing_by_kind;
  for (const routing::TopologicalNetResult& net : search.nets) {
    // Complete nets are skipped, which also keeps the subtraction below from going under zero. A
    // net with 3 of 5 connections made prints "2 of 5 connection(s)".
    if (net.connections_wanted <= net.connections_made) continue;
    const std::uint64_t missing = net.connections_wanted - net.connections_made;
    const std::string_view kind = UnfoundKind(net.status);
    out << "topology_unfound: net " << net.net << " \"" << net.name << "\" " << missing << " of "
        << net.connections_wanted << " connection(s), " << kind << '\n';
    // Sums connections and not nets: two partial nets that lack 2 and 1 connections give "partial
    // x3".
    missing_by_kind[kind] += missing;
  }
  for (const auto& [kind, sum] : missing_by_kind) out << "topology_unfound_kind: " << kind << " x" << sum << '\n';
  out << "topology_sections: " << search.sections.size() << '\n';
  out << "topology_refused_by: obstacle " << search.refused_obstacle << ", capacity " << search.refused_capacity
      << ", occupied " << search.refused_occupied << ", edge-of-world " << search.refused_edge_of_world << '\n';
  out << "topology_crossings: " << search.crossings.size() << '\n';
  out << "topology_proximities: " << search.proximities.size() << '\n';
  out << "layer_runs: " << result.layers.runs.size() << '\n';
  out << "layer_unresolved_crossings: " << result.layers.unresolved_crossings.size() << '\n';
  out << "layer_unresolved_proximities: " << result.layers.unresolved_proximities.size() << '\n';
  out << "realisation_realised: " << result.realisation.realised << '\n';
  out << "realisation_refused: " << result.realisation.refused << '\n';
  out << "realisation_violations: " << result.realisation.violations << '\n';
}

void PrintRealisation(std::ostream& out, const routing::TopologicalRouteResult& result) {
  const routing::RealisationResult& realisation = result.realisation;
  std::map<std::string_view, std::uint64_t> by_outcome;
  for (const routing::RealisedSection& section : realisation.sections) {
    // Only a plain success is skipped, so a section realised with a violation is listed among the
    // refusals and counted under its own outcome name.
    if (section.outcome == routing::RealisationOutcome::realised) continue;
    const std::string_view name = routing::RealisationOutcomeName(section.outcome);
    out << "realisation_refusal: section " << section.section << ' ' << name;
    if (!section.detail.empty()) out << ": " << section.detail;
    out << '\n';
    ++by_outcome[name];
  }
  for (const auto& [name, count] : by_outcome) out << "realisation_refusal_kind: " << name << " x" << count << '\n';
  out << "realisation_pad_vias_escaped: " << realisation.pad_vias_escaped << '\n';
  out << "realisation_pad_vias_stuck: " << realisation.pad_vias_stuck << '\n';
  out << "realisation_detours: " << realisation.detours_lifted << " lifted, " << realisation.detours_rerouted
      << " re-routed through free space, " << realisation.detours_stuck << " still on an obstacle\n";
  out << "realisation_segments: " << realisation.preview.segments.size() << '\n';
  out << "realisation_vias: " << realisation.preview.vias.size() << '\n';
  out << "iterations: " << result.iterations << '\n';
  out << "best_iteration: " << result.best_iteration << '\n';
  // Counts the same findings that PrintIssues later writes out one by one.
  out << "validation_issues: " << result.validation.findings.size() << '\n';
}

// The verdicts are separate tests. A search can be clean, with no issue recorded, and still be
// incomplete because fewer connections were made than wanted.
void PrintVerdicts(std::ostream& out, const routing::TopologicalRouteResult& result) {
  const routing::TopologicalSearchResult& search = result.search;
  out << "stage_search_clean: " << YesNo(search.issues.empty()) << '\n';
  out << "stage_search_complete: " << YesNo(search.ConnectionsMade() == search.ConnectionsWanted()) << '\n';
  out << "stage_layers_complete: " << YesNo(result.layers.Complete()) << '\n';
  out << "stage_realisation_complete: " << YesNo(result.realisation.Complete()) << '\n';
  out << "stage_validation_valid: " << YesNo(result.validation.Valid()) << '\n';
}

// Goes through the issues in pipeline order, with a prefix that names the stage they come from.
void PrintIssues(std::ostream& out, const routing::TopologicalRouteResult& result) {
  for (const routing::RoutingIssue& issue : result.search.issues) {
    out << "topology_issue: " << issue.code << ": " << issue.detail << '\n';
  }
  for (const routing::RoutingIssue& issue : result.realisation.issues) {
    out << "realisation_issue: " << issue.code << ": " << issue.detail << '\n';
  }
  for (const routing::RoutingIssue& issue : result.validation.findings) {
    out << "validation_issue: " << issue.code << ": " << issue.detail << '\n';
  }
}

}  // namespace

// Returns early for an unreadable board, a failed script or an unknown poured net, all before a
// trace is opened, so those paths have nothing to close.
CliExit RunTopological(const BoardCliOptions& cli, std::ostream& out, std::ostream& err) {
  std::optional<Board> read = ReadKicadBoard(cli.input, err);
  if (!read) return CliExit::INPUT_OR_PARSE;
  // Moved into a plain value because the derived data is rebuilt in place; that has to happen
  // before the board is handed to the rules, the partition or the route.
  Board board = std::move(*read);
  board.RebuildDerivedData();
  const kicad::ProjectReadResult project = kicad::ReadProjectRules(cli.input);
  const pipeline::BoardRoutingOptions sized = SizedOptions(cli, board, project, out);

  const RunScripts scripts = LoadRunScripts(cli, board);
  if (!scripts.error_text.empty()) {
    err << "error: RULE_SCRIPT_FAILED: " << scripts.error_text << '\n';
    return CliExit::INPUT_OR_PARSE;
  }
  // A borrowed pointer into the scripts object, which must stay alive as long as the declarations
  // are used. It is null when there are none, hence the test before they are applied.
  const rules::DeclarationSet* declarations = scripts.declarations.get();
  ReportRunScripts(out, declarations, false);
  out << "routing_trace_width_nm: " << sized.trace_width_nm << '\n';
  out << "routing_clearance_nm: " << sized.clearance_nm << '\n';
  out << "routing_via_diameter_nm: " << sized.via_diameter_nm << '\n';

  routing::RoutingConfig config = TopologicalConfig(cli, board, sized);
  // Checked before any routing work, so a mistyped net name ends the command with a usage error
  // and no partial result.
  if (const std::optional<std::string> unknown = UnknownPouredNet(cli, board)) {
    err << "error: CLI_UNKNOWN_POURED_NET: the board carries no net named " << *unknown << '\n';
    return CliExit::USAGE;
  }
  const routing::RoutingScope scope = routing::ResolveRoutingScope(board, EveryNet(board));
  ReportGridStep(out, config, board, GridStepNm(cli.settings));
  // The registry gets the configuration as it stands before the declarations are applied, with the
  // declarations as a separate argument.
  const rules::Registry registry = RunRuleRegistry(config, board, project, cli, nullptr, declarations);
  PrintRuleListing(out, registry);
  // Replaces the configuration before the stage listing, the route, the diagnostics and the copy
  // read it, so they all see the declared rules.
  if (declarations != nullptr) config = rules::ApplyToConfig(config, *declarations, board);

  // The writer may be null, and the code below works without one. It is declared before the
  // context built on it, so it is destroyed after that context.
  std::unique_ptr<trace::JsonlTraceWriter> writer = OpenTrace(cli, board, "topological_pipeline", err);
  std::optional<routing::RoutingTraceContext> traced;
  if (writer) traced.emplace(*writer);
  const routing::RoutingTraceContext silent;
  // Binds to one of the two contexts without a copy, so later calls need not ask whether a trace
  // is open.
  const routing::RoutingTraceContext& context = traced ? *traced : silent;
  rules::EmitRuleListing(context, registry);

  // Prints the file name alone, so the report does not depend on the directory the board lies in.
  out << "board_input: " << cli.input.filename().string() << '\n';
  out << "board_copper_layers: " << board.CopperLayerCount() << '\n';
  out << "board_nets: " << board.nets.size() << '\n';
  out << "engine: topological_pipeline\n";
  out << "topological_iteration_limit: " << cli.settings.topological_iterations << '\n';
  PrintStageMethods(out, config);

  const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(board);
  out << "partition_vertices: " << partition.vertices.size() << '\n';
  out << "partition_triangles: " << partition.triangles.size() << '\n';
  out << "partition_constrained: " << partition.constrained_edges.size() << '\n';
  out << "partition_unrecovered: " << partition.unrecovered_edges.size() << '\n';

  // Declared outside the try block because the printing and the copy below need both after it
  // ends.
  routing::TopologicalRouteResult result;
  std::optional<CoupledDiagnostics> diagnostics;
  try {
    const auto started = std::chrono::steady_clock::now();
    result = routing::RouteTopologically(board, partition, scope, config, routing::RoutingRules{},
                                         cli.settings.topological_iterations, context, kPatience, nullptr);
    // The time is taken before the diagnostics run, so it measures the route alone. It is cut to
    // whole milliseconds, and a span that is not positive counts as 0.
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    const std::uint64_t route_ms = nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) / 1000000U : 0;
    // The relaxation and feedback switches are read only inside this branch and have no effect
    // without the coupled diagnosis. Running it inside the try block sends an engine exception
    // down the same path as a failed route.
    if (cli.diagnose_coupled_realisation) {
      diagnostics = RunCoupledDiagnostics(board, partition, scope, config, result, route_ms,
                                          cli.diagnose_via_relaxation, cli.diagnose_layer_feedback, err);
    }
  } catch (const std::exception& failure) {
    err << "blocked: ROUTING_INTERNAL_ERROR: " << failure.what() << '\n';
    // The trace is closed on this path too. The result blocks are left out, since a throw during
    // the route leaves no result to print, and a throw in the diagnostics ends the report in the
    // same way.
    const CliExit exit = CloseTrace(cli, out, err, writer.get(), CliExit::INTERNAL_ERROR);
    out << "outcome: " << CliExitName(CliExit::INTERNAL_ERROR) << '\n';
    return exit;
  }

  PrintSearchAndLayers(out, result);
  // The diagnostic lines stand between the search and the realisation blocks, and are missing if
  // the diagnosis was not asked for.
  if (diagnostics) PrintCoupledDiagnostics(out, result, *diagnostics);
  PrintRealisation(out, result);
  PrintVerdicts(out, result);

  // The copy is written for an incomplete route as well, because completeness is judged only
  // further down. Without an output path no copy lines appear at all.
  if (!cli.output.empty()) {
    const kicad::RoutedCopyResult copy =
        kicad::WriteRoutedCopy(cli.input, cli.output, board, result.realisation.preview, config.stackup);
    out << "copy_written: " << YesNo(copy.written) << '\n';
    if (!copy.written) {
      // The trace is abandoned, not closed: the run ends without its copy.
      err << "error: " << copy.code << ": " << copy.message << '\n';
      return CliExit::OUTPUT_FAILURE;
    }
    out << "copy_path: " << cli.output.filename().string() << '\n';
    out << "copy_segments: " << copy.segments << '\n';
    out << "copy_arcs: " << copy.arcs << '\n';
    out << "copy_vias: " << copy.vias << '\n';
  }
  PrintIssues(out, result);

  // An incomplete route has its own exit code, separate from the error codes above, although the
  // report and any copy have been written in full.
  const CliExit code = result.Complete() ? CliExit::SUCCESS : CliExit::ROUTE_INCOMPLETE;
  // CloseTrace takes the code the route earned and returns the one the command exits with, while
  // the outcome line names the route's own code.
  const CliExit exit = CloseTrace(cli, out, err, writer.get(), code);
  out << "complete: " << YesNo(result.Complete()) << '\n';
  out << "outcome: " << CliExitName(code) << '\n';
  return exit;
}

}  // namespace router::app
