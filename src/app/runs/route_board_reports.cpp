/*
 * Writes what a board run read, chose and routed as lines of text, mostly "key: value", and
 * derives the few facts those lines need. The printers take finished results and change only the
 * stream. Where a CopyJudgement is passed, what is joined or left open is judged by the board copy
 * and not by the grid stage, whose counts miss what later stages did. DiagnoseCopy merges both
 * views into the diagnosis that PrintDiagnosis prints, ResultLine sums the route up in one
 * sentence, and FinishedRouteCode turns the last validation into the exit code.
 */
#include "app/runs/route_board_reports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "app/runs/board_reports.h"
#include "app/records/move_record.h"
#include "core/json.h"
#include "core/platform.h"
#include "routing/model/capability_evaluation.h"
#include "rules/rule_fabrication.h"
#include "rules/rule_registry.h"

namespace router::app {

namespace {

// Plain millimetres: the stream's default six significant digits.
std::string PlainMillimetres(std::int64_t nanometres) {
  std::ostringstream text;
  // The classic locale keeps a point as the decimal mark and leaves out digit grouping, whatever
  // global locale the process has. 12700000 nm reads 12.7, and 1234567 nm is cut to 1.23457.
  text.imbue(std::locale::classic());
  text << static_cast<double>(nanometres) / 1000000.0;
  return text.str();
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
long long Rounded(double value) { return std::llround(value); }

std::string Seconds(double seconds) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(2) << seconds << " s";
  return text.str();
}

// Where the routing thread's time went when helpers searched ahead: the
// questions it asked, and those it searched itself by why no answer held,
// in the order the run keeps them. A route that does not scale with its net
// workers shows here which searches stayed on the routing thread.
void PrintOwnSearches(std::ostream& out, const routing::MazeTreeRouteResult& selected) {
  // The labels are matched to `own_searches` by index alone. The assertion below catches a changed
  // number of kinds but not a changed order, so the two have to be edited together.
  static constexpr std::array<const char*, 5> kWhy = {"unplanned", "planned, not started", "answered on older copper",
                                                      "under way on older copper", "under way on its copper"};
  static_assert(kWhy.size() == std::tuple_size_v<decltype(selected.own_searches)>);
  std::uint64_t own = 0;
  for (const std::uint64_t count : selected.own_searches) own += count;
  out << "route_own_searches: " << selected.speculative_asked << " asked, " << own << " searched by the routing thread in "
      << Seconds(selected.own_search_seconds);
  // The first kind printed follows a colon and later ones a comma, and kinds with a count of 0 are
  // passed over. Counts of 0, 3, 0, 2, 0 give ": 3 planned, not started (...), 2 under way on
  // older copper (...)"; with all of them 0 the line runs straight on to the semicolon.
  const char* separator = ": ";
  for (std::size_t k = 0; k < kWhy.size(); ++k) {
    if (selected.own_searches[k] == 0) continue;
    out << separator << selected.own_searches[k] << ' ' << kWhy[k] << " (" << Seconds(selected.own_search_kind_seconds[k])
        << ')';
    separator = ", ";
  }
  out << "; " << selected.speculative_raced << " answered by a helper racing it; routing the nets "
      << Seconds(selected.route_nets_seconds) << '\n';
}

// The searches the routing thread, the helpers, the threads routing nets
// ahead and the routing thread's partner each ran to their end, with their
// expansions a second while all of them searched at once, and how long the
// routing thread waited for the partner's answers. A helper's answer comes
// late to the routing thread when it searches slower; the searches differ
// in kind from one thread to another (a helper runs many short ones), so the
// speeds compare them only roughly.
void PrintSearchSpeeds(std::ostream& out, const routing::MazeTreeRouteResult& selected) {
  const auto speed = [&](const char* who, const routing::SearchesRun& run) {
    std::ostringstream rate;
    rate.imbue(std::locale::classic());
    // Millions of expansions a second: 3000000 expansions in 1.5 seconds print as 2.00. A thread
    // with no search time prints 0.00 instead of dividing by zero. The text is built in its own
    // stream so that the fixed two digits do not stay set on `out`.
    rate << std::fixed << std::setprecision(2)
         << (run.seconds > 0 ? static_cast<double>(run.expansions) / run.seconds / 1e6 : 0.0);
    out << who << ' ' << run.searches << " search(es), " << run.expansions << " expansion(s) in "
        << Seconds(run.seconds) << " (" << rate.str() << " M/s)";
  };
  out << "route_search_speeds: ";
  speed("routing thread", selected.searched_here);
  out << "; ";
  speed("helpers", selected.helper_searches);
  out << "; ";
  speed("nets routed ahead", selected.ahead_net_searches);
  out << "; ";
  // Named for its retries: "partners" elsewhere are a net's other pads.
  speed("finer-retry partner", selected.partner_searches);
  out << ", " << selected.partner_answers << " answered the routing thread, which waited "
      << Seconds(selected.partner_wait_seconds) << " for them\n";
}

}  // namespace

void PrintBoardSummary(std::ostream& out, const Board& board, std::string_view input_name) {
  out << "board_input: " << input_name << '\n'
      << "board_layers: " << board.layers.size() << '\n'
      << "board_copper_layers: " << board.CopperLayerCount() << '\n'
      << "board_nets: " << board.nets.size() << '\n'
      << "board_footprints: " << board.footprints.size() << '\n'
      << "board_existing_tracks: " << board.tracks.size() << '\n'
      << "board_existing_arcs: " << board.track_arcs.size() << '\n'
      << "board_existing_vias: " << board.vias.size() << '\n'
      << "board_airwires: " << board.airwires.size() << '\n';
}

void PrintStageMethods(std::ostream& out, const routing::RouterStageSelection& selection) {
  // Goes by the fixed list of stages and not by what the command named, so the lines keep one
  // order from run to run.
  for (const routing::RouterStage stage : routing::kRouterStages) {
    out << "stage_method_" << routing::RouterStageName(stage) << ": " << routing::StageMethodName(selection, stage);
    const std::string detail = routing::StageMethodDetail(selection, stage);
    if (!detail.empty()) out << " (" << detail << ')';
    out << '\n';
  }
}

void PrintInstance(std::ostream& out, const routing::InstanceAnalysis& instance) {
  // A requirement below 1 nm prints nothing at all, so whoever reads the report has to treat the
  // whole instance block as optional.
  if (instance.required_nm < 1) return;
  out << "instance_required_nm: " << instance.required_nm << '\n'
      << "instance_closed_gaps: " << instance.closed_gaps << '\n'
      << "instance_single_trace_gaps: " << instance.single_trace_gaps << '\n';
  const routing::ChannelInstance& channel = instance.channel;
  if (channel.found) {
    const std::uint64_t nets = channel.order.size();
    // The count is unsigned, so the difference is taken only when there are more nets than all
    // layers carry without a crossing: 12 nets against 9 leave 3 that need a via, and 7 against 9
    // print 0 instead of wrapping to a huge number.
    out << "instance_shape: crossing-channel\n"
        << "instance_channel_nets: " << nets << '\n'
        << "instance_channel_planar_one_layer: " << channel.planar_one_layer << '\n'
        << "instance_channel_planar_all_layers: " << channel.planar_all_layers << '\n'
        << "instance_channel_nets_needing_a_via: "
        << (nets > channel.planar_all_layers ? nets - channel.planar_all_layers : 0) << '\n';
  }
  if (!instance.tightest_gaps.empty()) {
    // The front entry is printed as the tightest, so the list has to arrive with the smallest gap
    // first; nothing is sorted here.
    const routing::PadGap& gap = instance.tightest_gaps.front();
    out << "instance_tightest_gap_nm: " << gap.gap_nm << '\n'
        << "instance_tightest_traces: " << gap.traces << '\n'
        << "instance_tightest_between: " << gap.first_reference << ':' << gap.first_pad_number << ' '
        << gap.second_reference << ':' << gap.second_pad_number << " on " << gap.layer << '\n';
  }
}

void PrintRoom(std::ostream& out, const routing::DensityMap& map) {
  out << "density: cell_nm=" << map.cell_nm << " columns=" << map.columns << " rows=" << map.rows
      << " cells=" << routing::GridCellCount(map.columns, map.rows) << " room_cap=" << map.room_cap
      << " gaps=" << map.gaps.size() << " closed_gaps_shown=" << map.ClosedGapsShown() << '\n';
  for (std::size_t layer = 0; layer < map.layers.size(); ++layer) {
    out << "density: layer=" << map.layers[layer] << " closed_cells=" << map.ClosedCells(layer)
        << " single_trace_cells=" << map.SingleTraceCells(layer) << '\n';
  }
}

void PrintBoardRules(std::ostream& out, const ProductState& state, const BoardCliOptions& options) {
  const BoardRulesOrigin& origin = state.BoardRules();
  // Without a project the issues met while reading are all there is to tell. There may be none,
  // and then this prints nothing.
  if (!origin.project) {
    for (const routing::RoutingIssue& issue : origin.read_issues) {
      out << "board_rules: " << issue.code << ": " << issue.detail << '\n';
    }
    return;
  }
  const kicad::ProjectRules& project = *origin.project;
  out << "board_rules: " << origin.project_path.filename().string() << '\n';
  out << "board_rules_net_class: " << project.default_class << '\n';
  for (const routing::RoutingIssue& issue : project.unsupported) {
    if (StillUnsupported(issue, options)) out << "board_rule_unsupported: " << issue.code << ": " << issue.detail << '\n';
  }
  for (const routing::RoutingIssue& issue : project.adjustments) {
    out << "board_rule_raised: " << issue.code << ": " << issue.detail << '\n';
  }
  // A raise is told only where the run takes it: with the board's rules in use and the size not
  // typed, because a typed size is kept as typed even under the minimum.
  if (options.settings.use_board_rules) {
    for (const pipeline::RaisedSize& raised : origin.raised_sizes) {
      if (SizeTyped(options, raised.setting)) continue;
      out << "board_rule_raised: PROJECT_MINIMUM_RAISED: " << pipeline::RaisedSizeText(raised) << '\n';
    }
  }
  for (const std::string& name : origin.taken_settings) out << "board_rules_applied: " << name << '\n';
  // Under --ignore-board-rules one line stands in place of the net-class and custom-rule reports,
  // so that no rule list is shown as taking part.
  if (!options.settings.use_board_rules) {
    out << "board_rules_applied: none (--ignore-board-rules)\n";
  } else {
    ReportNetClasses(out, state.NetRules(), options.settings.ignore_net_classes, state.BoardHasNetClasses());
    ReportCustomRules(out, state.RuleSet(), options.settings.ignore_custom_rules, state.BoardHasCustomRules(),
                      "board_rule_unsupported");
  }
  if (project.min_hole_clearance) {
    out << "board_rules_applied: hole_clearance=" << *project.min_hole_clearance << " nm\n";
  }
  if (project.min_hole_to_hole) out << "board_rules_applied: hole_to_hole=" << *project.min_hole_to_hole << " nm\n";
}

void PrintRoutingValues(std::ostream& out, const ProductSettings& s, std::int64_t grid_step_nm) {
  // The settings hold millimetres, so each size is converted as it is printed and the report stays
  // in whole nanometres. The grid step is passed in already as nanometres.
  out << "routing_trace_width_nm: " << MillimetresToNanometres(s.trace_width_mm) << '\n'
      << "routing_clearance_nm: " << MillimetresToNanometres(s.clearance_mm) << '\n'
      << "routing_via_diameter_nm: " << MillimetresToNanometres(s.via_diameter_mm) << '\n'
      << "routing_via_drill_nm: " << MillimetresToNanometres(s.via_drill_mm) << '\n'
      << "routing_grid_step_nm: " << grid_step_nm << '\n'
      << "routing_access_rings: " << s.maximum_access_rings << '\n'
      << "routing_obstacle_model: " << (s.exact_obstacle_shapes ? "exact" : "box") << '\n';
}

void PrintFabrication(std::ostream& out, const Board& board, const routing::RoutingConfig& config,
                      const routing::FabricationRules& preset) {
  const routing::FabricationReport report = routing::CheckFabricationRules(board, config, preset);
  out << "fab_process: " << report.name << '\n';
  // A registry of its own, holding just the preset's records, keeps the run's other rules out of
  // this listing.
  rules::Registry registry;
  rules::AddFabricationRecords(registry, preset, config);
  for (const std::string& line : rules::ListRules(registry)) out << line << '\n';
  for (const routing::FabricationFinding& finding : report.findings) {
    out << "fab_finding: " << finding.code << ": " << finding.message << '\n';
  }
  // This speaks for the minimums that were checked. Those that were not follow as "fab_unchecked",
  // so both kinds of line can stand in one report.
  if (report.findings.empty()) out << "fab_result: every stated minimum is met\n";
  for (const std::string& item : report.unchecked) out << "fab_unchecked: " << item << '\n';
}

// Merges two views of what is still open. The airwires of the laid copy decide which connections
// are listed, since later stages may have joined what the grid stage gave up; where the grid
// stage's diagnosis has the same connection, its entry is taken instead of the airwire's. Blockers
// are then totalled per net over the listed connections. The run must have a selected route, which
// is dereferenced without a test.
routing::UnroutedDiagnosis DiagnoseCopy(const CopyJudgement& copy, const ProductRun& run) {
  const routing::MazeTreeRouteResult& selected = *run.Selected();
  const Board& laid = copy.connections.laid;
  const routing::UnroutedDiagnosis grid = routing::DiagnoseUnrouted(laid, selected, run.config, 0);
  const routing::UnroutedDiagnosis board = routing::DiagnoseBoardAirwires(laid, run.config, 0);
  // The two diagnoses may state one connection from opposite ends, so A to B matches B to A,
  // though only within the same net.
  const auto same_ends = [](const routing::UnroutedConnection& a, const routing::UnroutedConnection& b) {
    return a.net_id == b.net_id && ((a.from == b.from && a.to == b.to) || (a.from == b.to && a.to == b.from));
  };
  routing::UnroutedDiagnosis diagnosis;
  std::map<std::int32_t, std::uint64_t> conductors;
  for (const routing::UnroutedConnection& open : board.connections) {
    // An airwire on a net outside the route's scope was not part of the task and must not count as
    // a failure of it.
    if (!selected.scope.Contains(open.net_id)) continue;
    const auto searched = std::find_if(grid.connections.begin(), grid.connections.end(),
                                       [&](const routing::UnroutedConnection& c) { return same_ends(c, open); });
    diagnosis.connections.push_back(searched != grid.connections.end() ? *searched : open);
    // Reads the entry just added, so the totals are built from the same blockers that are printed
    // for the connection.
    for (const routing::BlockingNet& blocker : diagnosis.connections.back().blockers) {
      conductors[blocker.net_id] += blocker.conductors;
    }
  }
  for (const auto& [net, count] : conductors) {
    routing::BlockingNet blocker;
    blocker.net_id = net;
    // A number that no net of the board carries leaves the name empty, but the blocker still keeps
    // its number and count.
    for (const Net& candidate : laid.nets) {
      if (candidate.number == net) blocker.name = candidate.name;
    }
    blocker.conductors = count;
    diagnosis.blockers.push_back(std::move(blocker));
  }
  // The map hands the nets over in ascending number and the stable sort keeps that order among
  // equals. Counts of 5 for net 2, 9 for net 4 and 5 for net 7 come out as nets 4, 2, 7, the same
  // on each run.
  std::stable_sort(diagnosis.blockers.begin(), diagnosis.blockers.end(),
                   [](const routing::BlockingNet& a, const routing::BlockingNet& b) { return a.conductors > b.conductors; });
  return diagnosis;
}

void PrintRoute(std::ostream& out, const ProductRun& run, const CopyJudgement& copy) {
  // Both the selected route and its copper are dereferenced without a test, so this may be called
  // only for a run that has them.
  const routing::MazeTreeRouteResult& selected = *run.Selected();
  const routing::RoutePreview& copper = *run.Copper();
  const routing::BranchMetrics& m = selected.branch_metrics;
  // What the copy makes of what the route set out to make: the grid
  // stage's own counts leave out what the later stages joined, and of a
  // stopped route the nets it never reached.
  const CopyConnections& made = copy.connections;
  out << "route_nets: " << made.NetsJoined() << '/' << made.nets_wanted << '\n';
  out << "route_branches: " << made.Joined() << '/' << made.wanted;
  // Branches on poured nets stand beside the fraction and not in it, so that 40/40 does not claim
  // they were routed as well.
  if (selected.poured_branches > 0) {
    out << "  (" << selected.poured_branches << " further branches on " << selected.poured_net_names.size()
        << " poured net(s), not routed)";
  }
  out << '\n';
  if (!selected.poured_net_names.empty()) {
    out << "route_poured_nets:";
    for (const std::string& name : selected.poured_net_names) out << ' ' << name;
    out << '\n';
  }
  // The length is measured on the copy, while the numbers of segments, arcs and vias are taken
  // from the run's copper.
  out << "route_length_nm: " << copy.length_nm << '\n'
      << "route_segments: " << copper.segments.size() << '\n'
      << "route_arcs: " << copper.arcs.size() << '\n'
      << "route_vias: " << copper.vias.size() << '\n';
  if (run.finishing) PrintFinishingIssues(out, *run.finishing);
  // The finishing result and its tangent part are each optional; when either is missing the lines
  // are left out instead of printed as zeros.
  if (run.finishing && run.finishing->tangent) {
    const routing::TangentRealisationStats& tangent = *run.finishing->tangent;
    out << "finish_tangent_runs: " << tangent.runs_realised << " of " << tangent.runs_considered << " realised, "
        << tangent.arcs_added << " arc(s), " << tangent.sharp_joins_left << " sharp join(s) left, "
        << Rounded(tangent.length_before_nm) << " nm -> " << Rounded(tangent.length_after_nm) << " nm\n";
    for (const auto& [reason, count] : tangent.refusals) out << "finish_tangent_refused: " << reason << ": " << count << '\n';
  }
  out << "route_connections_with_violations: " << m.connections_with_violations << '\n';
  // Retry lines appear only when something was retried, so a missing line means that no retry was
  // made, while "0 of 3" means that three were made and none helped. The same holds for the
  // alternate-partner, fine-grid and self-contact lines.
  if (m.budget_retries > 0) {
    out << "route_budget_retries: " << m.budget_rescues << " of " << m.budget_retries << " retries saved a branch\n";
  }
  if (m.alternate_partner_retries > 0) {
    out << "route_alternate_partners: " << m.alternate_partner_rescues << " of " << m.alternate_partner_retries
        << " retries saved a branch\n";
  }
  // Counts the findings on the copy, not those in the selected route's own validation, which was
  // made on the grid stage's result.
  out << "route_validation_issues: " << copy.report.findings.size() << '\n'
      << "route_expansions: " << m.expansions << '\n'
      << "route_broad_phase: " << selected.cache_raster_hits << " step(s) certified without the kernel\n"
      << "route_search_box_widenings: " << m.search_box_widenings << '\n'
      // The counts are of the searches the helpers ran ahead while the
      // routing thread routed the nets in turn, not of nets.
      << "route_net_rounds: " << selected.net_rounds << " round(s); " << selected.net_rounds_used
      << " search(es) run ahead answered the routing thread, " << selected.answers_from_nets_routed_ahead
      << " of them from nets routed ahead; " << selected.net_rounds_recomputed << " thrown away\n";
  PrintOwnSearches(out, selected);
  PrintSearchSpeeds(out, selected);
  if (m.fine_grid_retries > 0) {
    out << "route_fine_grid_retries: " << m.fine_grid_retries << ", rescued: " << m.fine_grid_rescues << '\n';
  }
  if (m.self_contact_retries > 0) {
    out << "route_self_contact_retries: " << m.self_contact_retries << ", rescued: " << m.self_contact_rescues
        << '\n';
  }
  out << "route_runtime_ns: " << std::chrono::duration_cast<std::chrono::nanoseconds>(run.elapsed).count() << '\n'
      << "route_seed: " << selected.seed << '\n';
}

void PrintFinishingIssues(std::ostream& out, const routing::FinishingResult& finishing) {
  for (const routing::RoutingIssue& issue : finishing.issues) {
    out << "finish_issue: " << issue.code << ": " << issue.detail << '\n';
  }
}

void PrintComparison(std::ostream& out, const routing::TreeCleanupComparison& c) {
  // One pass has nothing to be compared with, so the attempt lines start at two passes.
  if (c.passes > 1) {
    out << "route_attempts: " << c.passes << '\n';
    if (!c.order_per_pass.empty()) {
      out << "route_order_per_attempt:";
      for (const routing::TreeNetOrder order : c.order_per_pass) out << ' ' << routing::TreeNetOrderName(order);
      out << '\n';
    }
    // Passes are stored from 0 and printed from 1: a `best_pass` of 2 reads as attempt 3, the
    // third number in the per-attempt lists.
    out << "route_best_attempt: " << c.best_pass + 1 << '\n' << "route_best_seed: " << c.best_seed << '\n';
    out << "route_unrouted_per_attempt:";
    for (const std::uint64_t open : c.unrouted_per_pass) out << ' ' << open;
    out << '\n';
  }
  // Printed when there was a via to remove or a refusal to explain, so a board with no vias can
  // still show why the step was turned down.
  if (c.vias_before != 0 || !c.via_refusal.empty()) {
    // The test keeps the unsigned difference from wrapping: 40 vias cut to 36 give 4, and 40 grown
    // to 41 give 0.
    const std::uint64_t removed = c.vias_before > c.vias_after ? c.vias_before - c.vias_after : 0;
    out << "route_vias_removed: " << removed << " of " << c.vias_before << '\n';
    if (!c.via_refusal.empty()) out << "route_vias_refused: " << c.via_refusal << '\n';
  }
  const routing::RouteCleanupMetrics& metrics = c.cleaned_candidate.cleanup_metrics;
  out << "route_45_cleanup: " << (c.accepted ? "accepted" : "rejected") << '\n'
      << "route_45_shortcuts: " << metrics.shortcuts_accepted << " of " << metrics.shortcuts_evaluated
      << " considered\n";
  if (!c.smoothing_refusal.empty()) out << "route_45_cleanup_refused: " << c.smoothing_refusal << '\n';
  // Below here the reasons for a rejection are worked out by comparing the baseline with the
  // cleaned candidate. The tests do not exclude one another, so one rejection can print several
  // lines or none.
  if (c.accepted) return;
  const routing::BranchMetrics& base = c.baseline.branch_metrics;
  const routing::BranchMetrics& cand = c.cleaned_candidate.branch_metrics;
  if (cand.routed_connections < base.routed_connections) {
    out << "route_45_cleanup_refused: it routes " << base.routed_connections - cand.routed_connections
        << " fewer connection(s)\n";
  }
  const std::uint64_t base_vias = c.baseline.preview.vias.size();
  const std::uint64_t cand_vias = c.cleaned_candidate.preview.vias.size();
  if (cand_vias > base_vias) out << "route_45_cleanup_refused: it adds " << cand_vias - base_vias << " via(s)\n";
  // Both parts have to hold. A candidate of equal length with fewer segments is simpler, and one
  // with as many segments but less length is shorter, so neither gets this line.
  if (cand.route_length_nm >= base.route_length_nm &&
      c.cleaned_candidate.preview.segments.size() >= c.baseline.preview.segments.size()) {
    out << "route_45_cleanup_refused: it is no shorter and no simpler\n";
  }
}

// Returns the first run of digits after "blocked by net" that does not directly follow an opening
// bracket: "blocked by net 17" and "blocked by net (3) 17" both give 17. Nothing comes back when
// the phrase is missing, when no such run follows it, or when the number does not fit 32 bits.
std::optional<std::int32_t> BlamedNet(std::string_view message) {
  const std::size_t at = message.find("blocked by net");
  if (at == std::string_view::npos) return std::nullopt;
  for (std::size_t i = at; i < message.size(); ++i) {
    if (message[i] < '0' || message[i] > '9') continue;
    std::size_t end = i;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    if (i > 0 && message[i - 1] == '(') {
      // `end` is on the first character past the digits, or at the end of the text, so the loop's
      // own step beyond it loses no digit.
      i = end;
      continue;
    }
    std::int32_t net = 0;
    const auto [ptr, error] = std::from_chars(message.data() + i, message.data() + end, net);
    // A run such as 99999999999 is out of range for the type. The search gives up there instead of
    // going on to some later number that is not the net's.
    if (error != std::errc{} || ptr != message.data() + end) return std::nullopt;
    return net;
  }
  return std::nullopt;
}

namespace {

// The references of the footprints with a pad of the shape a pad-shape
// finding names ("custom (needs ...)" names "custom", "<missing>" none).
std::string FootprintsWithShape(const Board& board, std::string_view detail) {
  // Cuts the detail down to the bare shape name: "shape custom (needs ...), count 2" loses the
  // count, then the leading word, then the bracket, and leaves "custom". Where a marker is
  // missing, find returns npos and substr keeps the whole text, so shorter details pass through
  // too.
  std::string_view key = detail.substr(0, detail.find(", count "));
  if (key.starts_with("shape ")) key.remove_prefix(6);
  key = key.substr(0, key.find(" ("));
  // Stands for pads that state no shape. Their shape string is empty, so the key has to be empty
  // to match them.
  if (key == "<missing>") key = {};
  std::string references;
  std::size_t named = 0;
  constexpr std::size_t kMostNamed = 20;
  for (const Footprint& footprint : board.footprints) {
    const bool has = std::any_of(footprint.pads.begin(), footprint.pads.end(), [&](const Pad& pad) {
      // A custom pad that can be routed is not what the finding is about, so only the others are
      // named. Pads without copper are left out for each shape.
      return pad.shape == key && (key != "custom" || !routing::CustomPadIsRoutable(pad)) &&
             routing::PadHasCopper(board, pad);
    });
    if (!has) continue;
    // The count goes on after the text stops growing, so 23 matching footprints list 20 references
    // and end with "and 3 more". A footprint counts once however many of its pads match.
    if (named++ < kMostNamed) references += (references.empty() ? "" : ", ") + footprint.reference;
  }
  if (references.empty()) return {};
  if (named > kMostNamed) references += " and " + std::to_string(named - kMostNamed) + " more";
  return " (footprints " + references + ")";
}

}  // namespace

std::vector<std::string> BlockedLines(const Board& board, const routing::RoutingConfig& config,
                                      const std::vector<std::string>& codes) {
  // The codes come without their details, so the capabilities are evaluated again for this board
  // and configuration and matched back to the codes by name.
  const routing::RoutingCapabilityReport report = routing::EvaluateRoutingCapabilities(board, config);
  std::vector<std::string> lines;
  // A code the grid stage lists once per finding is printed with all of
  // its findings the first time.
  std::set<std::string_view> printed;
  for (const std::string& code : codes) {
    // The views in the set point into `codes`, which must stay unchanged while the loop runs.
    // Lines keep the order in which the codes were first met.
    if (!printed.insert(code).second) continue;
    bool detailed = false;
    for (const routing::RoutingIssue& issue : report.issues) {
      if (issue.code != code || issue.detail.empty()) continue;
      std::string line = "blocked: " + code + ": " + issue.detail;
      if (code == "ROUTING_PAD_SHAPE_UNSUPPORTED") line += FootprintsWithShape(board, issue.detail);
      lines.push_back(std::move(line));
      detailed = true;
    }
    // A code for which the evaluation gives no detail still gets its bare line, so no reason for
    // the refusal goes missing.
    if (!detailed) lines.push_back("blocked: " + code);
  }
  return lines;
}

namespace {

// "route_issue: " per code of `counted` (ascending), then "route_blocker: "
// per net the "ROUTING_NO_PATH" issues of `blaming` blame.
void PrintCodesAndBlamed(std::ostream& out, const std::vector<const std::vector<routing::RoutingIssue>*>& counted,
                         const std::vector<routing::RoutingIssue>& blaming) {
  // The lists are counted together: a code met twice in one and three times in another prints
  // once, with 5.
  std::map<std::string, std::uint64_t> codes;
  for (const std::vector<routing::RoutingIssue>* issues : counted) {
    for (const routing::RoutingIssue& issue : *issues) ++codes[issue.code];
  }
  for (const auto& [code, count] : codes) out << "route_issue: " << code << ": " << count << '\n';
  std::map<std::int32_t, std::uint64_t> blamed;
  for (const routing::RoutingIssue& issue : blaming) {
    if (issue.code != "ROUTING_NO_PATH") continue;
    // An issue whose text gives no net number blames nobody, so the blame counts can add up to
    // less than the number of "ROUTING_NO_PATH" issues.
    if (const std::optional<std::int32_t> net = BlamedNet(issue.detail)) ++blamed[*net];
  }
  for (const auto& [net, count] : blamed) {
    out << "route_blocker: net " << net << ": blamed by " << count << " failed connection(s)\n";
  }
}

}  // namespace

void PrintIssuesAndBlockers(std::ostream& out, const routing::MazeTreeRouteResult& selected) {
  // With no copy to judge by, the route's validation findings and the grid stage's issues are both
  // counted, and the issues alone are searched for blame.
  PrintCodesAndBlamed(out, {&selected.validation.findings, &selected.issues}, selected.issues);
}

void PrintIssuesAndBlockers(std::ostream& out, const routing::MazeTreeRouteResult& selected,
                            const CopyJudgement& copy) {
  // The grid stage's refusals still explain who stands in the way while
  // the copy leaves a connection open; once every one is joined they
  // describe nothing that was written.
  static const std::vector<routing::RoutingIssue> kNone;
  // Both arms are const lvalues of one type, so the chosen list is passed on by reference; an
  // empty temporary in place of `kNone` would make the expression copy the issues.
  PrintCodesAndBlamed(out, {&copy.report.findings}, copy.connections.open != 0 ? selected.issues : kNone);
}

void PrintDiagnosis(std::ostream& out, const routing::UnroutedDiagnosis& diagnosis) {
  out << "unrouted_connections: " << diagnosis.connections.size() << '\n';
  for (const routing::UnroutedConnection& c : diagnosis.connections) {
    out << "unrouted: net " << c.net_id << " \"" << c.net_name << "\" " << c.from_pad << " -> " << c.to_pad << "  "
        << PlainMillimetres(c.length_nm) << " mm apart  " << c.code << '\n';
    out << "    at: (" << PlainMillimetres(c.from.x) << ", " << PlainMillimetres(c.from.y) << ") -> ("
        << PlainMillimetres(c.to.x) << ", " << PlainMillimetres(c.to.y) << ")\n";
    // At most four blockers are named for a connection. Their full number is printed before the
    // names, and the dots after them tell that some were left out.
    const std::size_t shown = std::min<std::size_t>(c.blockers.size(), 4);
    // The blocker list carries one of two kinds of evidence: nets that refused the search, counted
    // in refusals, or conductors lying in a straight corridor. The counts do not mean the same,
    // hence the different words.
    if (c.blockers_met) {
      out << "    the search was refused by: " << c.blockers.size() << " net(s)";
      for (std::size_t i = 0; i < shown; ++i) {
        out << (i == 0 ? "; " : ", ") << c.blockers[i].name << ' ' << c.blockers[i].conductors << " refusal(s)";
      }
    } else {
      out << "    conductors in a straight corridor: " << c.conductors_across << " from " << c.blockers.size()
          << " net(s)";
      for (std::size_t i = 0; i < shown; ++i) {
        out << (i == 0 ? "; " : ", ") << c.blockers[i].name << " x" << c.blockers[i].conductors;
      }
    }
    if (c.blockers.size() > 4) out << ", ...";
    out << '\n';
    out << "    conductors around the pads: " << c.near_from << " and " << c.near_to << '\n';
  }
  // Takes the first eight as they come, so they are the worst only if the diagnosis is already
  // sorted by falling count, as DiagnoseCopy leaves it.
  const std::size_t worst = std::min<std::size_t>(diagnosis.blockers.size(), 8);
  for (std::size_t i = 0; i < worst; ++i) {
    const routing::BlockingNet& blocker = diagnosis.blockers[i];
    out << "unrouted_worst_blocker: " << blocker.name << " (net " << blocker.net_id << "): " << blocker.conductors
        << " conductor(s) across failed connections\n";
  }
}

void PrintVariants(std::ostream& out, const routing::VariantPortfolio& portfolio, std::uint64_t configured_via_cost) {
  out << "variants_routed: " << portfolio.variants.size() << '\n'
      << "variants_unrouted_best: " << portfolio.fewest_unrouted << '\n'
      << "variants_retained: " << portfolio.bands.size() << '\n';
  // Marks the variants that hold a band; those still unmarked after the first loop are printed as
  // beaten.
  std::vector<bool> retained(portfolio.variants.size(), false);
  for (std::size_t i = 0; i < portfolio.bands.size(); ++i) {
    const routing::VariantBand& band = portfolio.bands[i];
    // A band that points past the variants is skipped, since following it would read and write
    // outside both vectors.
    if (band.variant >= portfolio.variants.size()) continue;
    retained[band.variant] = true;
    const routing::RouteVariant& v = portfolio.variants[band.variant];
    // The number printed is the band's place in the list and not the variant's index, so a skipped
    // band leaves a gap in the numbering.
    out << "variant: " << i + 1 << " length_nm=" << v.length_nm << " vias=" << v.vias << " segments=" << v.segments
        << " unrouted=" << v.unrouted << " routed_at_via_cost_nm=" << v.via_cost_nm << " optimal_from_nm=" << band.from_nm;
    // A band without an upper end prints the word under its own key, "optimal_to", so that
    // "optimal_to_nm" is followed by a number wherever it appears.
    if (band.to_unbounded) {
      out << " optimal_to=unbounded\n";
    } else {
      out << " optimal_to_nm=" << band.to_nm << '\n';
    }
  }
  for (std::size_t i = 0; i < portfolio.variants.size(); ++i) {
    if (retained[i]) continue;
    const routing::RouteVariant& v = portfolio.variants[i];
    out << "variant_beaten: length_nm=" << v.length_nm << " vias=" << v.vias << " unrouted=" << v.unrouted
        << " routed_at_via_cost_nm=" << v.via_cost_nm << '\n';
  }
  // The result may be null when no variant can be named for the configured price, and the line is
  // then left out.
  if (const routing::RouteVariant* best = portfolio.BestAtPrice(configured_via_cost)) {
    out << "variant_at_configured_price: length_nm=" << best->length_nm << " vias=" << best->vias
        << " via_cost_nm=" << configured_via_cost << '\n';
  }
  out << "variants_runtime_ns: " << portfolio.runtime_ns << '\n';
}

void PrintHotspots(std::ostream& out, const std::vector<routing::Hotspot>& hotspots, std::uint64_t top) {
  // The head line gives the full number found and the number shown: 3 hotspots with a `top` of 10
  // show 3, and a `top` of 0 prints the head alone. They are shown in the order given, so the
  // ranking must be done before the call.
  const std::uint64_t shown = std::min<std::uint64_t>(hotspots.size(), top);
  out << "hotspots: " << hotspots.size() << " shown " << shown << '\n';
  for (std::uint64_t i = 0; i < shown; ++i) {
    const routing::Hotspot& h = hotspots[i];
    out << "hotspot: " << i + 1 << " open " << h.open_connections << " closed_gaps " << h.closed_gaps
        << " tight_gaps " << h.tight_gaps.size() << " box X" << MillimetreText(h.box.min_x) << " Y"
        << MillimetreText(h.box.min_y) << " TO X" << MillimetreText(h.box.max_x) << " Y"
        << MillimetreText(h.box.max_y) << '\n';
  }
}

std::string ResultLine(const CopyJudgement& copy, const routing::RoutePreview& copper, std::string_view copy_path,
                       bool explained, std::string_view replaced_rules) {
  const CopyConnections& made = copy.connections;
  std::string line = "result: ";
  // Nothing open is enough for this wording, so a board that wanted no connection reads "all 0
  // connections routed".
  if (made.open == 0) {
    line += "all " + std::to_string(made.wanted) + " connections routed";
  } else {
    std::string why = explained ? "named above" : "--explain-unrouted names them and what blocks them";
    // KiCad fills zones before it counts; an unfilled zone of the net may
    // join what the copy leaves open.
    if (made.open_in_zones != 0) {
      // The zone remark goes in front of the pointer to the names. With 3 left open, 1 of them in
      // a zone, on an explained route, the bracket reads "1 of them inside a zone of their net,
      // which a zone fill may join; named above".
      why = std::to_string(made.open_in_zones) + " of them inside a zone of their net, which a zone fill may join; " +
            why;
    }
    line += std::to_string(made.Joined()) + " of " + std::to_string(made.wanted) + " connections routed, " +
            std::to_string(made.open) + " left open (" + why + ")";
  }
  // To the micrometre: the copy states nanometres, no reader needs them here.
  const std::int64_t length_um = (copy.length_nm + 500) / 1000;
  line += "; " + std::to_string(copper.vias.size()) + " vias, " + MillimetreText(length_um * 1000) + " mm of track; ";
  // An empty path means that no copy was written, and the line says so instead of ending in a bare
  // "copy".
  line += copy_path.empty() ? std::string("no copy written") : "copy " + std::string(copy_path);
  if (!replaced_rules.empty()) line += "; " + std::string(replaced_rules);
  return line;
}

// A disconnected terminal decides the code wherever it stands in the list: a report holding it
// beside other findings gives ROUTE_INCOMPLETE. INTERNAL_INVALID is left for copper that is
// invalid with no such finding.
CliExit FinishedRouteCode(const routing::RouteValidationReport& final_copper) {
  if (final_copper.Valid()) return CliExit::SUCCESS;
  for (const routing::RoutingIssue& finding : final_copper.findings) {
    if (finding.code == "ROUTING_TERMINALS_DISCONNECTED") return CliExit::ROUTE_INCOMPLETE;
  }
  return CliExit::INTERNAL_INVALID;
}

// Each change has to be finished JSON already, because the entries are joined with commas and put
// in raw, without quoting or checks. No changes give "[]". The board's name goes through Text, so
// it is passed in as plain text.
std::string PlacementChangesText(std::string_view board_name, bool ahead_of_schematic,
                                 const std::vector<std::string>& changes) {
  std::string array = "[";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) array += ',';
    array += changes[i];
  }
  array += ']';
  return json::ObjectWriter()
             .Text("schema", "tamsket-placement-changes")
             .Integer("version", 1)
             .Text("board", board_name)
             .Flag("ahead_of_schematic", ahead_of_schematic)
             .Flag("board_written", false)
             .Raw("changes", array)
             .Str() +
         "\n";
}

// Empty text means that the file was published, and other text is the reason it was not. When the
// platform gives no reason a stock one is returned, since an empty string would read as success.
std::string WriteSideFile(const std::filesystem::path& path, std::string_view text) {
  const platform::PublishResult published = platform::PublishReplacingFile(path, text);
  if (published.Published()) return {};
  return published.reason.empty() ? std::string("the file could not be written") : published.reason;
}

}  // namespace router::app
