/*
 * Reads a KiCad board, judges the copper on it and prints the result as "check_" lines, ending in
 * a verdict and an exit code. RunCheckBoard drives the work: CheckCopper yields the configuration,
 * the preview and the findings that later sections draw on, and the Report functions print the
 * longer sections. Findings refer to copper by index, so ReportFindings has to read the preview
 * that came from the same CheckCopper call. The project's rules are read after the copper sections
 * and feed the rule lines and the registry. Once the input is read, open airwires and findings
 * alone decide the verdict.
 */
#include "app/verbs/check_board_verb.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/runs/board_reports.h"
#include "app/runs/check_finish_format.h"
#include "app/runs/replaced_rules.h"
#include "app/runs/run_scripts.h"
#include "app/runs/session_cli_copper.h"
#include "kicad/kicad_project.h"
#include "kicad/kicad_reader.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/fabrication_rules.h"
#include "routing/shape/finishing_metrics.h"
#include "routing/validate/copper_tidy.h"
#include "routing/validate/manufacturing_checks.h"
#include "rules/rule_registry.h"

namespace router::app {
namespace {

// The count line before each list gives the full number, so a shortened list can be recognised: 35
// acute corners print a count of 35 and then 20 corner lines.
constexpr std::size_t kListed = 20;  // items shown per manufacturing list
constexpr std::int64_t kMarginCap = 1000000;

// Prints the raw coordinates without a unit, as in 1500000,-200000. The manufacturing lines use
// FormatMillimetres instead, so positions from the two kinds of line differ in scale.
std::ostream& operator<<(std::ostream& out, Point point) { return out << point.x << ',' << point.y; }

// The leading digits of a finding's message as an index: no sign, no blank
// before them, and none past 64 bits.
std::optional<std::uint64_t> LeadingIndex(std::string_view message) {
  // The empty test comes first because front() on an empty view is undefined. "-3" and " 3" stop
  // here, while "12 and more" goes on.
  if (message.empty() || message.front() < '0' || message.front() > '9') return std::nullopt;
  std::uint64_t index = 0;
  // Parsing stops at the first character that is not a digit, so text after the number does no
  // harm. 18446744073709551616, one past the largest 64-bit value, sets the error and gives no
  // index.
  const auto [end, error] = std::from_chars(message.data(), message.data() + message.size(), index);
  (void)end;
  if (error != std::errc{}) return std::nullopt;
  return index;
}

// Accepts a segment along an axis or on an exact 45 degree diagonal, with no tolerance. From 0,0
// an end at 300,0 or 300,-300 passes, and one at 300,299 does not.
bool Octilinear(const routing::RouteSegment& segment) {
  const std::int64_t dx = segment.end.x - segment.start.x;
  const std::int64_t dy = segment.end.y - segment.start.y;
  // A segment of no length has no direction, yet dx == 0 below would accept it. Refused here, it
  // ends up in the free-angle count.
  if (dx == 0 && dy == 0) return false;
  return dx == 0 || dy == 0 || dx == dy || dx == -dy;
}

// Explains open connections in two passes: first the nets blocking each airwire, judged with the
// configuration as it stands, then the dead terminals, judged with the command's search settings
// laid over it.
void ReportUnrouted(std::ostream& out, const BoardCliOptions& options, const Board& board,
                    const routing::RoutingConfig& config) {
  // The distance grows with the via but has a floor: a via diameter of 600000 gives 1200000, while
  // 400000 would give 800000 and is lifted to 1000000.
  const std::int64_t blocker_distance = std::max<std::int64_t>(2 * config.via_diameter, 1000000);
  const routing::UnroutedDiagnosis diagnosis = routing::DiagnoseBoardAirwires(board, config, blocker_distance);
  for (const routing::UnroutedConnection& connection : diagnosis.connections) {
    out << "check_unrouted: net " << connection.net_id << ' ' << connection.from_pad << " -> " << connection.to_pad
        << " from " << connection.from << " to " << connection.to << "; blockers";
    for (const routing::BlockingNet& blocker : connection.blockers) {
      out << ' ' << blocker.net_id << '(' << blocker.conductors << ')';
    }
    out << '\n';
  }
  // A copy, so the command's grid step, access rings and angle policy affect the dead-terminal
  // search alone and the caller's configuration keeps its values.
  routing::RoutingConfig search = config;
  // "auto" is 0: the configuration's own step stands then.
  if (GridStepNm(options.settings) > 0) search.grid_step = GridStepNm(options.settings);
  search.terminal_access_rings = AccessRings(options.settings);
  search.angle_policy = options.settings.angle_policy;
  const routing::DeadTerminalReport dead = routing::FindDeadTerminals(board, search);
  for (const routing::DeadTerminal& terminal : dead.dead_terminals) {
    out << "check_dead_terminal: " << routing::DescribeDeadTerminal(terminal) << '\n';
  }
  out << "check_bare_terminals: " << dead.bare_terminals << '\n';
  out << "check_dead_terminals: " << dead.dead_terminals.size() << '\n';
}

void ReportManufacturing(std::ostream& out, const Board& board) {
  const routing::ManufacturingReport report = routing::CheckManufacturing(board, {'B', 50000, 500000});
  out << "check_acute_corners: " << report.acute_corners.size()
      << " (IPC-2221A 10.1.3: corners under 90 degrees rounded or chamfered)\n";
  for (std::size_t i = 0; i < std::min(kListed, report.acute_corners.size()); ++i) {
    const routing::AcuteCorner& corner = report.acute_corners[i];
    out << "check_acute_corner: net \"" << corner.net_name << "\" " << corner.layer << " at "
        << FormatMillimetres(corner.at.x) << ',' << FormatMillimetres(corner.at.y) << ' ' << std::fixed
        << std::setprecision(1) << corner.angle_degrees << " deg\n";
    // fixed and setprecision stay set on the stream, so they are undone after each corner.
    // Otherwise floating-point finish values printed later by RunCheckBoard would be cut to one
    // decimal, and 0.125 would read as 0.1.
    out << std::defaultfloat << std::setprecision(6);
  }
  out << "check_ipc_level: B (assumed, the board declares none; Table 9-1 allowance "
      << FormatMillimetres(report.allowance_nm) << " mm)\n";
  std::uint64_t vias = 0;
  std::uint64_t rings = 0;
  // The two tallies are independent, so a via whose ring is too small raises both. A land not
  // labelled "via" is reported as a footprint pad: 7 lands with 3 vias print 4 pads.
  for (const routing::UndersizedLand& land : report.undersized_lands) {
    if (land.label == "via") ++vias;
    if (land.annular_ring_below_minimum) ++rings;
  }
  out << "check_lands_below_ipc: " << report.undersized_lands.size() << " of " << report.lands_checked << " ("
      << vias << " via(s), " << report.undersized_lands.size() - vias
      << " footprint pad(s); land >= hole + 2 x 0.050 + allowance, IPC-2221A 9.1.1)\n";
  out << "check_annular_rings_below_minimum: " << rings << " (Table 9-2: 0.050 mm external, plated)\n";
  for (std::size_t i = 0; i < std::min(kListed, report.undersized_lands.size()); ++i) {
    const routing::UndersizedLand& land = report.undersized_lands[i];
    out << "check_land_below_ipc: " << land.label << " at " << FormatMillimetres(land.at.x) << ','
        << FormatMillimetres(land.at.y) << " land " << FormatMillimetres(land.land_nm) << " hole "
        << FormatMillimetres(land.drill_nm) << " needs " << FormatMillimetres(land.required_land_nm)
        << (land.annular_ring_below_minimum ? " (ring below Table 9-2)" : "") << '\n';
  }
  out << "check_hole_webs_below: " << report.hole_webs.size() << " of " << report.holes_checked
      << " hole(s), smallest " << FormatMillimetres(report.smallest_hole_web_nm) << " mm (IPC-2221A 9.2.7: 0.5 mm)\n";
  for (std::size_t i = 0; i < std::min(kListed, report.hole_webs.size()); ++i) {
    const routing::HoleWeb& web = report.hole_webs[i];
    out << "check_hole_web_below: " << web.first_label << " and " << web.second_label << " at "
        << FormatMillimetres(web.first_at.x) << ',' << FormatMillimetres(web.first_at.y) << " web "
        << FormatMillimetres(web.web_nm) << " mm\n";
  }
}

// Prints the counts per code first, then a located line where one can be made. A finding with an
// unlisted code, or without a usable index, still shows in the counts but gets no line of its own.
void ReportFindings(std::ostream& out, const CheckedCopper& checked, const routing::RoutingGeometry& geometry) {
  const routing::RouteValidationReport& report = checked.report;
  const routing::RoutePreview& copper = checked.preview;
  out << "check_violations: " << report.findings.size() << '\n';
  // The ordered map puts the code lines in the order of their names, whatever order the findings
  // came in.
  std::map<std::string, std::uint64_t> by_code;
  for (const routing::RoutingIssue& finding : report.findings) ++by_code[finding.code];
  for (const auto& [code, count] : by_code) out << "check_violation: " << code << " x" << count << '\n';

  // Findings under these codes are quoted as they are, behind a fixed key, without looking up any
  // copper. Keys and values are views of string literals, which outlive the static map.
  static const std::map<std::string_view, std::string_view> kQuoted = {
      {"ROUTING_SMD_PAD_LAYER_MISMATCH", "check_smd_pad_layer_mismatch: "},
      {"ROUTING_SMD_PAD_ENTRY", "check_smd_pad_entry: "},
      {"ROUTING_VIA_PAD_OVERLAP", "check_via_pad_overlap: "},
      {"ROUTING_PREVIEW_DIFFERENT_NET_COLLISION", "check_preview_collision: "},
      {"ROUTING_VIA_OFF_CENTRE_CONTACT", "check_via_off_centre_contact: "},
  };
  // Half the trace width plus the clearance, measured from the segment's centre line: a width of
  // 200000 and a clearance of 150000 give 250000.
  const std::int64_t half_corridor = checked.config.trace_width / 2 + checked.config.clearance;
  for (const routing::RoutingIssue& finding : report.findings) {
    if (const auto quoted = kQuoted.find(finding.code); quoted != kQuoted.end()) {
      out << quoted->second << finding.detail << '\n';
      continue;
    }
    // The number counts into the segments or into the vias depending on the finding's code, so the
    // code has to be sorted into one of the two kinds before the index is used.
    const std::optional<std::uint64_t> index = LeadingIndex(finding.detail);
    if (!index) continue;
    const bool segment_code = finding.code == "ROUTING_SEGMENT_COLLISION" || finding.code == "ROUTING_SEGMENT_OUTSIDE_OUTLINE";
    const bool via_code = finding.code == "ROUTING_VIA_COLLISION" || finding.code == "ROUTING_VIA_OUTSIDE_OUTLINE";
    // The range test guards the access below: with 40 segments an index of 40 is passed over
    // without a line.
    if (segment_code && *index < copper.segments.size()) {
      const routing::RouteSegment& segment = copper.segments[*index];
      std::ostringstream described;
      described << "segment " << *index << " net " << segment.net << ' ' << segment.start << '-' << segment.end;
      if (finding.code == "ROUTING_SEGMENT_OUTSIDE_OUTLINE") {
        out << "check_outside_outline: " << described.str() << '\n';
      } else if (geometry.Valid()) {
        // The segment is classified again to learn what it hits, because the verdict names the
        // other copper and its net. AnyAngle is passed whatever angle policy the command has.
        // Without valid geometry no collision line is printed, though the finding stays counted.
        const routing::ConductorVerdict verdict =
            routing::ClassifyRoutingSegment(geometry, segment.start, segment.end, segment.layer, segment.net,
                                            half_corridor, routing::AnglePolicy::AnyAngle);
        out << "check_collision: " << described.str() << " against " << verdict.source << " (net " << verdict.net
            << ")\n";
      }
    } else if (via_code && *index < copper.vias.size()) {
      const routing::RouteVia& via = copper.vias[*index];
      std::ostringstream described;
      described << "via " << *index << " net " << via.net << ' ' << via.position;
      if (finding.code == "ROUTING_VIA_OUTSIDE_OUTLINE") {
        out << "check_outside_outline: " << described.str() << '\n';
      } else if (geometry.Valid()) {
        // A via is classified with its own diameter and the plain clearance, not with the corridor
        // used for segments.
        const routing::ConductorVerdict verdict =
            routing::ClassifyViaLanding(geometry, checked.config.stackup, via.position, via.net, via.diameter,
                                        checked.config.clearance);
        out << "check_collision: " << described.str() << " against " << verdict.source << " (net " << verdict.net
            << ")\n";
      }
    }
  }
}

bool HasIssue(const std::vector<routing::RoutingIssue>& issues, std::string_view code) {
  return std::any_of(issues.begin(), issues.end(), [&](const routing::RoutingIssue& issue) { return issue.code == code; });
}

void ReportProjectRules(std::ostream& out, const BoardCliOptions& options, const Board& board,
                        const kicad::ProjectReadResult& project, const routing::RoutingConfig& config) {
  // The early return also protects the dereference below, since rules is read only once Found()
  // holds. With board rules switched off, nothing of the project is listed here.
  if (!project.Found() || !options.settings.use_board_rules) return;
  const kicad::ProjectRules& rules = *project.rules;
  for (const routing::RoutingIssue& issue : rules.unsupported) {
    if (StillUnsupported(issue, options)) out << "check_rule_unsupported: " << issue.code << ": " << issue.detail << '\n';
  }
  for (const routing::RoutingIssue& raised : rules.adjustments) {
    out << "check_rule_raised: " << raised.code << ": " << raised.detail << '\n';
  }
  ReportNetClasses(out, config.net_rules, options.settings.ignore_net_classes,
                   HasIssue(rules.unsupported, "PROJECT_NET_CLASSES_UNSUPPORTED"));
  // The custom-rule report is given the same "check_rule_unsupported" key as the loop above, so
  // anything reading these lines has one key to look for.
  ReportCustomRules(out, RuleSetFor(board, project, options, pipeline::RuleDefaultsOf(config)),
                    options.settings.ignore_custom_rules, !rules.custom_rules.empty(), "check_rule_unsupported");
}

// The project's hole-to-hole minimum, measured on the board's own holes.
void MarkHoleToHole(rules::Registry& registry, const Board& board, const kicad::ProjectReadResult& project,
                    const routing::RoutingConfig& config) {
  constexpr std::string_view kRecord = "project.hole_to_hole";
  // The record is left as it is unless it is registered, a project was found and that project
  // states a minimum. The order matters: rules may be read only after Found(), and the minimum
  // only after it is known to be there.
  if (registry.Find(kRecord) == nullptr || !project.Found() || !project.rules->min_hole_to_hole) return;
  routing::FabricationRules fabrication;
  fabrication.name = "project";
  // Besides the name, this is the one project value handed to the measurement.
  fabrication.hole_to_hole = *project.rules->min_hole_to_hole;
  const routing::FabricationReport report = routing::CheckFabricationRules(board, config, fabrication);
  if (report.findings.empty()) {
    registry.Mark(kRecord, rules::RuleStatus::applied, "measured on the finished board; no two holes are closer");
  } else {
    // The first finding speaks for the rest, so the listing shows one case and not how many there
    // are.
    registry.Mark(kRecord, rules::RuleStatus::violated, report.findings.front().message);
  }
}

}  // namespace

// Sections print as they are worked out, so the order of the calls is the order of the output. A
// board or script that fails returns before anything reaches out, leaving its message on err.
CliExit RunCheckBoard(const BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  std::optional<Board> read = ReadKicadBoard(options.input, err);
  if (!read) return CliExit::INPUT_OR_PARSE;
  Board board = std::move(*read);
  // Has to come before the scripts, the checks and the airwire count, which all use this board.
  board.RebuildDerivedData();
  // This object owns the declarations passed on as a bare pointer, both just below and later to
  // RunRuleRegistry, so it has to live until the registry has run.
  const RunScripts scripts = LoadRunScripts(options, board);
  if (!scripts.error_text.empty()) {
    err << "error: RULE_SCRIPT_FAILED: " << scripts.error_text << '\n';
    return CliExit::INPUT_OR_PARSE;
  }
  ReportRunScripts(out, scripts.declarations.get(), false);

  CheckedCopper checked = CheckCopper(board, options);
  // A board without a named net has no scope to resolve: that says nothing
  // of its copper, which is judged all the same.
  if (EveryNet(board).empty()) {
    // Removed before ReportFindings and the verdict read the list; otherwise this finding alone
    // would keep such a board from SOLVED.
    std::erase_if(checked.report.findings,
                  [](const routing::RoutingIssue& finding) { return finding.code == "ROUTING_SCOPE_UNRESOLVED"; });
  }
  const routing::RoutingConfig& config = checked.config;
  const routing::RoutingGeometry geometry = routing::BuildRoutingGeometry(checked.board, config);
  out << "check_board: " << options.input.filename().string() << '\n';
  out << "check_trace_width_nm: " << config.trace_width << '\n';
  out << "check_clearance_nm: " << config.clearance << '\n';
  out << "check_tracks: " << checked.preview.segments.size() << '\n';
  out << "check_arcs: " << checked.preview.arcs.size() << '\n';
  out << "check_vias: " << checked.preview.vias.size() << '\n';
  out << "check_connections_left: " << board.airwires.size() << '\n';
  if (options.explain_unrouted) ReportUnrouted(out, options, board, config);

  // A zero-length segment is not counted here. The free-angle line is the remainder over the same
  // list, so the two numbers add up to the track count: 45 of 50 leaves 5.
  const auto octilinear = static_cast<std::uint64_t>(
      std::count_if(checked.preview.segments.begin(), checked.preview.segments.end(), Octilinear));
  out << "check_octilinear_segments: " << octilinear << " of " << checked.preview.segments.size() << '\n';
  out << "check_free_angle_segments: " << checked.preview.segments.size() - octilinear << '\n';

  const routing::FinishingMetrics finish = routing::MeasureFinishing(board, {0.01, 0.1});
  out << "check_finish_joins: " << finish.joins << '\n';
  out << "check_finish_g1_breaks: " << finish.g1_breaks << '\n';
  out << "check_finish_g2_breaks: " << finish.g2_breaks << '\n';
  out << "check_finish_largest_curvature_jump_per_mm: " << finish.largest_curvature_jump_per_mm << '\n';
  out << "check_finish_total_curvature_jump_per_mm: " << finish.total_curvature_jump_per_mm << '\n';

  // Tidying changes the board it is given, so it runs on a copy. What it removes is reported as
  // idle copper, while the margins and manufacturing checks that follow still measure the board as
  // it was read.
  Board tidied = board;
  const routing::CopperTidyResult tidy = routing::TidyCopper(tidied, {}, routing::FixedCopper{}, config.poured_nets);
  out << "check_idle_tracks: " << tidy.tracks_removed << '\n';
  out << "check_idle_arcs: " << tidy.arcs_removed << '\n';
  out << "check_idle_vias: " << tidy.vias_removed << '\n';

  const routing::ClearanceMargins margins = routing::MeasureClearanceMargins(board, config, kMarginCap);
  // The division turns nanometres into micrometres: a margin of 125000 prints as 125.
  out << "check_margin_smallest_um: " << margins.smallest / 1000 << '\n';
  out << "check_margin_median_um: " << margins.median / 1000 << '\n';
  out << "check_margin_at_limit: " << margins.at_limit << " of " << margins.measured << '\n';

  ReportManufacturing(out, board);
  out << "check_finish_arcs: " << finish.arcs << '\n';
  out << "check_finish_smallest_arc_radius_mm: " << finish.smallest_arc_radius_mm << '\n';
  out << "check_finish_length_mm: " << finish.length_mm << '\n';

  ReportFindings(out, checked, geometry);

  const kicad::ProjectReadResult project = kicad::ReadProjectRules(options.input);
  ReportProjectRules(out, options, board, project, config);
  if (options.settings.use_board_rules) {
    // These warnings go to err and are asked for even when no project was found. The raised sizes
    // need *project.rules, which may only be read after Found(), so an empty list takes their
    // place otherwise.
    WarnValuesNotTaken(err, project.project, project.values_not_taken, pipeline::RuleDefaultsOf(config),
                       project.Found() ? CommandSizesUnderProject(options, *project.rules).raised
                                       : std::vector<pipeline::RaisedSize>{});
  }
  ReportGridStep(out, config, board, GridStepNm(options.settings));
  rules::Registry registry =
      RunRuleRegistry(config, board, project, options, nullptr, scripts.declarations.get());
  // Belongs between filling the registry and listing it, because the listing and the count of
  // unsupported hard rules read the statuses as they stand then.
  MarkHoleToHole(registry, board, project, config);
  PrintRuleListing(out, registry);
  // A "no" here leaves the verdict unchanged: a board can lack support for a hard rule and still
  // be reported as SOLVED.
  out << "check_rules_complete: " << (rules::CountUnsupportedHard(registry) == 0 ? "yes" : "no") << '\n';

  if (board.airwires.empty() && checked.report.findings.empty()) {
    out << "check_result: SOLVED\n";
    return CliExit::SUCCESS;
  }
  out << "check_result: NOT_SOLVED\n";
  return CliExit::ROUTE_INCOMPLETE;
}

}  // namespace router::app
