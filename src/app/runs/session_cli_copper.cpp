/*
 * Judges a board's copper and stores the outcome as session states. CheckConfig settles the rules,
 * CheckCopper validates the copper under them, and RecordSessionState counts the findings and adds
 * the state. SessionMatchesRules compares a text made from the same configuration with the one
 * kept in the session. RecordSessionState does not make that comparison itself, so a caller has to
 * do it beforehand to keep states judged under different rules apart.
 */
#include "app/runs/session_cli_copper.h"

#include <algorithm>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/runs/board_reports.h"
#include "app/runs/combined_options.h"
#include "app/runs/run_scripts.h"
#include "kicad/kicad_project.h"
#include "pipeline/board_routing.h"
#include "pipeline/board_rules.h"
#include "pipeline/copper_text.h"
#include "pipeline/hard_findings.h"
#include "routing/model/routing_scope.h"
#include "rules/rule_declaration.h"

namespace router::app {
namespace {

// The session's metadata key for the fingerprint. Under another key, existing sessions would seem
// to have none and would take the next run's.
constexpr std::string_view kRulesKey = "rules";
// Compared with finding codes as text, so it must match the validator's spelling exactly;
// otherwise open connections would be counted as hard findings.
constexpr std::string_view kOpenConnection = "ROUTING_TERMINALS_DISCONNECTED";

const char* Switch(bool on) { return on ? "1" : "0"; }

}  // namespace

routing::RoutingConfig CheckConfig(const Board& board, const BoardCliOptions& cli) {
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  const kicad::ProjectReadResult project = kicad::ReadProjectRules(cli.source.empty() ? cli.input : cli.source);
  const BoardLengths lengths = SettleBoardLengths(cli, project);
  ApplyBoardLengths(config, lengths);
  config.angle_policy = routing::AnglePolicy::AnyAngle;
  config.allow_vias_on_pads = cli.settings.allow_vias_on_pads;
  config.smd_exit.either_end = cli.settings.smd_neck_either_end;
  config.poured_nets = cli.poured_nets;
  config.via_in_pad = cli.settings.via_in_pad;
  config.join_package_pins = cli.settings.join_package_pins;
  const pipeline::RuleDefaults defaults{lengths.trace_width, lengths.clearance, lengths.via_diameter,
                                        lengths.via_drill};
  RuleSetFor(board, project, cli, defaults).ApplyTo(config);
  config.exact_obstacle_shapes = cli.settings.exact_obstacle_shapes;
  const RunScripts scripts = LoadRunScripts(cli, board);
  // Declarations are applied last, to a configuration that already holds the command's and the
  // project's values; the returned configuration is the one to use.
  if (scripts.declarations) return rules::ApplyToConfig(config, *scripts.declarations, board);
  return config;
}

CheckedCopper CheckCopper(const Board& board, const BoardCliOptions& cli) {
  CheckedCopper checked;
  checked.config = CheckConfig(board, cli);
  checked.preview = pipeline::BoardCopperPreview(board, checked.config.stackup);
  // The validator receives the copper through the preview and the board stripped of it, so the two
  // arguments do not both carry the same tracks. The preview and the scope are therefore taken
  // from the full `board`, not from the bare one.
  checked.board = pipeline::BareBoard(board);
  const routing::RoutingScope scope = routing::ResolveRoutingScope(board, EveryNet(board));
  checked.report = routing::ValidateRoutePreview(checked.board, scope, checked.config, checked.preview);
  return checked;
}

std::int64_t HardFindings(const routing::RouteValidationReport& report) {
  return static_cast<std::int64_t>(std::count_if(report.findings.begin(), report.findings.end(),
                                                 [](const routing::RoutingIssue& f) { return f.code != kOpenConnection; }));
}

std::string RulesFingerprint(const routing::RoutingConfig& config) {
  // The result is stored and later compared as a whole string, so renaming a label, reordering the
  // parts or adding an unconditional one makes every session with a stored fingerprint mismatch.
  std::string text = "trace_width_nm=" + std::to_string(config.trace_width) +
                     ";clearance_nm=" + std::to_string(config.clearance) +
                     ";hole_clearance_nm=" + std::to_string(config.hole_clearance) +
                     ";edge_clearance_nm=" + std::to_string(config.edge_clearance) +
                     ";via_diameter_nm=" + std::to_string(config.via_diameter) +
                     ";via_drill_nm=" + std::to_string(config.via_drill) +
                     ";smd_neck_either_end=" + Switch(config.smd_exit.either_end);
  // Parts that are absent from boards without such rules, so that adding
  // the first one changes the fingerprint of a session made without it.
  if (const std::uint64_t own = pipeline::NetsWithOwnRules(config.net_rules); own > 0) {
    text += ";net_rules=" + std::to_string(own);
  }
  if (!config.area_rules.empty()) text += ";area_rules=" + std::to_string(config.area_rules.size());
  if (!config.keepouts.empty()) text += ";rule_keepouts=" + std::to_string(config.keepouts.size());
  text += std::string(";allow_vias_on_pads=") + Switch(config.allow_vias_on_pads);
  text += std::string(";via_in_pad=") + (config.via_in_pad.mode == 1 ? "filled-capped" : "none");
  text += std::string(";join_package_pins=") + Switch(config.join_package_pins);
  text += std::string(";exact_obstacle_shapes=") + Switch(config.exact_obstacle_shapes);
  // A copy is sorted, leaving the configuration's own order alone. Nets given as B, A or as A, B
  // both end in "poured=A,B"; with no poured nets the text ends in "poured=".
  std::vector<std::string> poured = config.poured_nets;
  std::sort(poured.begin(), poured.end());
  text += ";poured=";
  for (std::size_t index = 0; index < poured.size(); ++index) {
    if (index > 0) text += ",";
    text += poured[index];
  }
  return text;
}

bool SessionMatchesRules(RoutingSession& session, const Board& board, const BoardCliOptions& cli, std::ostream& err) {
  // CheckConfig is also what CheckCopper judges with, so for the same board and command the text
  // describes the rules that the counts come from.
  const std::string fingerprint = RulesFingerprint(CheckConfig(board, cli));
  const std::optional<std::string> stored = session.Meta(kRulesKey);
  if (!stored) {
    session.SetMeta(kRulesKey, fingerprint);
    return true;
  }
  if (*stored == fingerprint) return true;
  err << "error: SESSION_RULES_MISMATCH: the session's states were judged under " << *stored
      << "; this run would judge under " << fingerprint << "\n";
  return false;
}

std::int64_t RecordSessionState(RoutingSession& session, const Board& routed, const Board& source,
                                const BoardCliOptions& cli, std::string_view stage,
                                std::optional<std::int64_t>& parent, std::ostream& out) {
  const std::int64_t hard = HardFindings(CheckCopper(routed, cli).report);
  // Open connections are counted here from the board's airwires, while HardFindings leaves them
  // out, so `left` and `hard` stay separate measures.
  const auto left = static_cast<std::int64_t>(routed.airwires.size());
  const std::string copper = pipeline::CanonicalCopper(routed, source);
  const auto [id, repeated] = session.AddState(copper, parent, stage, left, hard, cli.note);
  out << "session_state: " << id << " stage=" << stage << " left=" << left << " hard=" << hard
      << (repeated ? " repeated" : "") << "\n";
  // Moves for a repeated state too: if AddState answers with existing state 4, the next call
  // records below 4.
  parent = id;
  return id;
}

}  // namespace router::app
