/*
 * Turns a board command into the options of a combined route and writes the rule report on the
 * way. CombinedOptionsFor reads the project beside the board, settles the six lengths, builds the
 * rule lists from them, then lays in the flags, the run's scripts and the policy pass, and ends
 * with the rule registry and the stage hooks. Each step fills or reads the same options record, so
 * the order of the calls is part of the result. A refusal returns nothing, but report lines
 * already written to `out` stay there.
 */
#include "app/runs/combined_options.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/runs/board_reports.h"
#include "app/runs/combined_flags.h"
#include "app/runs/replaced_rules.h"
#include "app/runs/run_scripts.h"
#include "pipeline/board_routing.h"
#include "pipeline/board_rules.h"
#include "pipeline/combined_policy.h"
#include "pipeline/hook_session.h"
#include "rules/rule_registry.h"
#include "rules/script_state.h"

namespace router::app {
namespace {

// The command's value when above 0, else the project's when stated.
std::int64_t PositiveOrProject(std::int64_t option, const std::optional<std::int64_t>& project) {
  // With no project value the option goes back unchanged, even when it is 0 or negative. An option
  // of 250000 beats a stated 300000, while an option of 0 yields the 300000.
  if (option > 0 || !project) return option;
  return *project;
}

// Only the code is compared, not the detail; an empty list gives false.
bool HasIssue(const std::vector<routing::RoutingIssue>& issues, std::string_view code) {
  return std::any_of(issues.begin(), issues.end(), [&](const routing::RoutingIssue& issue) { return issue.code == code; });
}

}  // namespace

void PrintBoardRulesHead(std::ostream& out, const BoardCliOptions& cli, const kicad::ProjectReadResult& project) {
  // The rules are dereferenced below, so a project that was not found has to leave here.
  if (!project.Found()) {
    out << "board_rules: none found beside " << cli.input.filename().string()
        << "; using the defaults or the flags given, which is almost never what a real board wants\n";
    return;
  }
  const kicad::ProjectRules& rules = *project.rules;
  out << "board_rules: " << project.project.filename().string() << "\n";
  if (!rules.default_class.empty()) out << "board_rules_net_class: " << rules.default_class << "\n";
  for (const routing::RoutingIssue& issue : rules.unsupported) {
    // Whether an issue still stands depends on the command as well as on the project, so one
    // project can list different issues under different flags.
    if (StillUnsupported(issue, cli)) out << "board_rule_unsupported: " << issue.code << ": " << issue.detail << "\n";
  }
  for (const routing::RoutingIssue& note : rules.adjustments) {
    out << "board_rule_raised: " << note.code << ": " << note.detail << "\n";
  }
  // SettleBoardLengths takes its sizes from the same call, so the raises told here are the ones
  // the lengths went through.
  for (const pipeline::RaisedSize& raised : CommandSizesUnderProject(cli, rules).raised) {
    out << "board_rule_raised: PROJECT_MINIMUM_RAISED: " << pipeline::RaisedSizeText(raised) << "\n";
  }
}

BoardLengths SettleBoardLengths(const BoardCliOptions& cli, const kicad::ProjectReadResult& project) {
  // The values follow the member order of BoardLengths. All six have one type, so reordering the
  // members would still compile and would silently swap lengths.
  BoardLengths lengths{TraceWidthNm(cli.settings),  ClearanceNm(cli.settings),      ViaDiameterNm(cli.settings),
                       ViaDrillNm(cli.settings),    cli.settings.hole_clearance_nm, cli.settings.edge_clearance_nm};
  // With the rules switched off or no project found, the settings stand as they are, and a hole or
  // edge clearance of 0 is returned as 0.
  if (!cli.settings.use_board_rules || !project.Found()) return lengths;
  const kicad::ProjectRules& rules = *project.rules;
  const pipeline::RuleDefaults sizes = CommandSizesUnderProject(cli, rules).sizes;
  lengths.trace_width = sizes.trace_width;
  lengths.clearance = sizes.clearance;
  lengths.via_diameter = sizes.via_diameter;
  lengths.via_drill = sizes.via_drill;
  lengths.hole_clearance = PositiveOrProject(cli.settings.hole_clearance_nm, rules.min_hole_clearance);
  lengths.edge_clearance = PositiveOrProject(cli.settings.edge_clearance_nm, rules.min_copper_edge_clearance);
  return lengths;
}

std::optional<pipeline::CombinedRoutingOptions> CombinedOptionsFor(const BoardCliOptions& cli, const Board& board,
                                                                   std::ostream& out, std::ostream& err) {
  // Read whether or not the board's rules are in use: the rule registry
  // names the project either way.
  const kicad::ProjectReadResult project = kicad::ReadProjectRules(cli.input);
  if (cli.settings.use_board_rules) PrintBoardRulesHead(out, cli, project);

  pipeline::CombinedRoutingOptions record;
  const BoardLengths lengths = SettleBoardLengths(cli, project);
  ApplyBoardLengths(record, lengths);
  // The settled lengths, not the typed ones, serve as defaults for both the warnings and the rule
  // set, so a width taken from the project reaches them too.
  const pipeline::RuleDefaults defaults{lengths.trace_width, lengths.clearance, lengths.via_diameter,
                                        lengths.via_drill};
  if (cli.settings.use_board_rules) {
    const std::vector<pipeline::RaisedSize> raised =
        project.Found() ? CommandSizesUnderProject(cli, *project.rules).raised : std::vector<pipeline::RaisedSize>{};
    // Stands outside the Found() test below, so values that could not be taken are told even when
    // no rules came out of the project; the list of raised sizes is then empty.
    WarnValuesNotTaken(err, project.project, project.values_not_taken, defaults, raised);
    if (project.Found()) WarnTypedUnderMinimums(err, project.project, *project.rules, cli);
  }
  pipeline::BoardRuleSet rule_set = RuleSetFor(board, project, cli, defaults);
  // Both flags come from the project itself, so the two reports learn what it holds separately
  // from whether the command ignores it.
  const bool has_net_classes = project.Found() && HasIssue(project.rules->unsupported, "PROJECT_NET_CLASSES_UNSUPPORTED");
  const bool has_custom_rules = project.Found() && !project.rules->custom_rules.empty();
  ReportNetClasses(out, rule_set.net_rules, cli.settings.ignore_net_classes, has_net_classes);
  ReportCustomRules(out, rule_set, cli.settings.ignore_custom_rules, has_custom_rules, "board_rule_unsupported");
  // The reports above still read the rule set, so it is moved only after them and must not be used
  // below.
  TakeRuleLists(std::move(rule_set), record);

  if (!ApplySearchAndStageFlags(cli, board, record, err)) return std::nullopt;

  RunScripts scripts = LoadRunScripts(cli, board);
  // Tested before the declarations are used, so a failed load ends the command instead of routing
  // without its scripts.
  if (!scripts.error_text.empty()) {
    err << "error: RULE_SCRIPT_FAILED: " << scripts.error_text << "\n";
    return std::nullopt;
  }
  const rules::DeclarationSet* declarations = scripts.declarations.get();
  ReportRunScripts(out, declarations, true);

  // The registry shows the switches as the command gave them, before the
  // policy pass lets the scripts change them.
  const pipeline::CombinedRoutingOptions as_given = record;
  record = pipeline::CombinedPolicyThroughRegistry(record, declarations);

  // Built after the policy pass, so the grid step and the registry see the options as the scripts
  // left them, with `as_given` holding the earlier values beside them.
  const routing::RoutingConfig config = pipeline::BuildNativeRoutingConfig(board, record);
  ReportGridStep(out, config, board, GridStepNm(cli.settings));
  rules::Registry registry = RunRuleRegistry(config, board, project, cli, &as_given, declarations);
  PrintRuleListing(out, registry);
  // The listing has to be printed before this move takes the registry's contents away.
  record.rule_registry = std::make_shared<const rules::Registry>(std::move(registry));

  record.declarations = scripts.declarations;
  // Cleared first, so a run without scripts carries no hooks whatever the record held; with
  // scripts they are made from the same declarations the record now shares.
  record.stage_hooks.reset();
  if (declarations != nullptr) record.stage_hooks = pipeline::MakeStageHooks(*declarations, rules::ScriptLimits{});
  return record;
}

void ApplyBoardLengths(pipeline::BoardRoutingOptions& options, const BoardLengths& lengths) {
  options.trace_width_nm = lengths.trace_width;
  options.clearance_nm = lengths.clearance;
  options.hole_clearance_nm = lengths.hole_clearance;
  options.edge_clearance_nm = lengths.edge_clearance;
  options.via_diameter_nm = lengths.via_diameter;
  options.via_drill_nm = lengths.via_drill;
}

// Each list replaces the one in the options instead of adding to it, so calling this twice does
// not pile rules up.
void TakeRuleLists(pipeline::BoardRuleSet rule_set, pipeline::BoardRoutingOptions& options) {
  options.net_rules = std::move(rule_set.net_rules);
  options.pair_clearances = std::move(rule_set.pair_clearances);
  options.hole_spacings = std::move(rule_set.hole_spacings);
  options.area_rules = std::move(rule_set.area_rules);
  options.keepouts = std::move(rule_set.keepouts);
}

// The same six lengths under names without the unit; a length added to BoardLengths has to be laid
// in by both overloads.
void ApplyBoardLengths(routing::RoutingConfig& config, const BoardLengths& lengths) {
  config.trace_width = lengths.trace_width;
  config.clearance = lengths.clearance;
  config.hole_clearance = lengths.hole_clearance;
  config.edge_clearance = lengths.edge_clearance;
  config.via_diameter = lengths.via_diameter;
  config.via_drill = lengths.via_drill;
}

}  // namespace router::app
