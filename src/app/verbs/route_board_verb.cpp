/*
 * Runs one route-board call from the check of the copy's destination to the exit code.
 * RunRouteBoard gathers the call's state in a RouteBoardCall, loads board and scripts and settles
 * the settings. Route then opens the trace, moves parts if asked, prints what is known beforehand
 * and routes on a worker thread. Finish judges the routed copper once and derives the reports, the
 * side files and the final code from that judgement. Once the trace step is reached, each return
 * goes through RouteBoardCall::End, so the trace is closed and an outcome line printed.
 */
#include "app/verbs/route_board_verb.h"

#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/options/board_output_paths.h"
#include "app/runs/board_reports.h"
#include "app/runs/replaced_rules.h"
#include "app/records/hotspot_positions.h"
#include "app/verbs/interrupt_watch.h"
#include "app/records/move_record.h"
#include "app/product/placement_actions.h"
#include "app/product/product_state.h"
#include "app/runs/route_board_reports.h"
#include "app/verbs/route_board_run.h"
#include "app/verbs/route_board_settings.h"
#include "app/runs/run_scripts.h"
#include "app/runs/run_trace_open.h"
#include "app/runs/trace_close.h"
#include "core/run_guarded.h"
#include "geometry/routing_partition.h"
#include "kicad/kicad_reader.h"
#include "routing/congestion/density_map.h"
#include "routing/congestion/hotspots.h"
#include "routing/congestion/instance_analysis.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/fabrication_rules.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/topological_search.h"
#include "rules/rule_hotspots.h"
#include "rules/rule_placement.h"
#include "rules/rule_tuning.h"

namespace router::app {

namespace {

constexpr std::string_view kMovedCopyLine =
    "copy_written: no (parts were moved; writing a board with moved parts is not available yet)";

// Everything one call of the verb owns, released on every return.
struct RouteBoardCall {
  const BoardCliOptions& options;
  std::ostream& out;
  std::ostream& err;
  // Its settings receive raw pointers to the writer, control and broad phase below, so those
  // members must stay in place while the state routes.
  ProductState state;
  std::unique_ptr<trace::JsonlTraceWriter> writer;
  routing::RoutingControl control;
  std::unique_ptr<compute::BroadPhaseBackend> broad_phase;
  // Filled only when a density map file is asked for, since only then is the topology searched for
  // demand.
  std::optional<routing::DensityMap> demand_map;
  // Stands in for demand_map when hotspots are asked for without a density map file; at most one
  // of the two is set.
  std::optional<routing::DensityMap> room_map;
  // Collects the lines of the played record, the relaxation and the dead-end placement in that
  // order, for the record file.
  std::vector<std::string> record_lines;
  std::vector<std::string> changes;
  bool ahead_of_schematic = false;
  bool parts_moved = false;
  // A requested output that was not written: the copy held back for moved
  // parts, or a side file that failed. The exit becomes OUTPUT_FAILURE.
  bool output_missing = false;
  // What the result line says of project values the run did not take.
  std::string replaced_rules;

  // Closes the trace with the verb's code, names that code and returns
  // what the trace's end makes of it.
  CliExit End(CliExit code) {
    // The outcome line names the code passed in, while the returned exit is what CloseTrace made
    // of it, so the two can differ.
    const CliExit exit = CloseTrace(options, out, err, writer.get(), code);
    out << "outcome: " << CliExitName(code) << '\n';
    return exit;
  }
};

std::string FileName(const std::filesystem::path& path) { return path.filename().string(); }

// A start index past the end prints nothing, so PlayRecord can print the first report line itself
// and pass 1 even when the report is empty.
void Lines(std::ostream& out, const std::vector<std::string>& lines, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) out << lines[i] << '\n';
}

// Takes the action by value because its board is moved into the state. An action without a board
// adds its record lines but leaves the placement and parts_moved as they were.
void TakeAction(RouteBoardCall& call, PlacementAction action) {
  call.record_lines.insert(call.record_lines.end(), action.record_lines.begin(), action.record_lines.end());
  if (action.board) {
    call.state.ReplacePlacement(std::move(*action.board));
    call.parts_moved = true;
  }
}

// The trace identity of the verb's own route: a native board, the grid
// route's engine, and the stages the settings select.
void OpenRouteBoardTrace(RouteBoardCall& call, const routing::RouterStageSelection& selection) {
  const BoardCliOptions& options = call.options;
  // Without a trace path the writer stays null, and Relax and Density use that to skip what they
  // would otherwise store for the trace.
  if (options.trace.empty()) return;
  trace::TraceIdentity identity;
  identity.source_kind = "native";
  identity.source_name = FileName(options.input);
  identity.source_sha256 = SourceDigest(options.input);
  identity.engine = "maze_tree";
  identity.strategy = std::string(routing::StageMethodName(selection, routing::RouterStage::Ordering));
  identity.stages = trace::TraceStagesFor(selection);
  // Reads the board and the script declarations from the state, so both must be in place before
  // the trace is opened.
  NameNetsAndScripts(identity, call.state.BoardData(), call.state.Settings().declarations.get());
  call.writer = StartTraceWriter(options, std::move(identity), call.err);
  call.state.Settings().trace_sink = call.writer.get();
}

// The project's values the run cannot take, each named on standard error
// with what the run uses instead: the report's lines alone are easily lost
// among a hundred others.
void WarnReplacedRules(RouteBoardCall& call) {
  const BoardRulesOrigin& origin = call.state.BoardRules();
  if (!call.options.settings.use_board_rules) return;
  // Typed sizes are checked against the project even when all its values were taken, so this comes
  // before the return for an empty values_not_taken.
  if (origin.project) WarnTypedUnderMinimums(call.err, origin.project_path, *origin.project, call.options);
  if (origin.values_not_taken.empty()) return;
  WarnValuesNotTaken(call.err, origin.project_path, origin.values_not_taken, RuleDefaultsOf(call.state.Settings()),
                     origin.raised_sizes);
  // Stays empty when no value was replaced; Finish passes it to the result line at the end.
  call.replaced_rules = ReplacedRulesNote(origin.project_path, origin.values_not_taken.size());
}

// "--play": false when the record cannot be played; the verb then ends.
bool PlayRecord(RouteBoardCall& call) {
  const std::filesystem::path& path = call.options.play;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // Streaming from the buffer sets no failure on the file itself, so this tests whether it opened.
  // An empty file therefore counts as read and is left to PlayRecordOn to judge.
  const bool read = static_cast<bool>(file) && !file.bad();
  PlacementAction action;
  if (read) action = PlayRecordOn(call.state, text.str(), true);
  // A warning alone is enough to refuse a played record, while Relax only prints its warning and
  // goes on.
  if (!read || action.unreadable || !action.warning.empty()) {
    call.err << "error: RECORD_UNREADABLE: " << path.string() << ": " << (read ? action.warning : "cannot be read")
             << '\n';
    return false;
  }
  // The first report line shares the line with the file name, and the note takes its place when
  // the report is empty.
  call.out << "record_played: " << FileName(path) << ' ' << (action.report.empty() ? action.note : action.report[0])
           << '\n';
  Lines(call.out, action.report, 1);
  call.ahead_of_schematic = call.ahead_of_schematic || action.ahead_of_schematic;
  // Must stay last, because the action is moved from here and its report and flags are read above.
  TakeAction(call, std::move(action));
  return true;
}

void Relax(RouteBoardCall& call) {
  PlacementAction action = RelaxOn(call.state);
  Lines(call.out, action.report);
  // Plain assignment is enough because nothing has written to changes before this step; Finish
  // later appends the dead-end changes.
  call.changes = action.changes;
  if (call.writer) call.state.Settings().relief = action.relief;
  if (!action.warning.empty()) call.err << "error: RECORD_DISAGREES: " << action.warning << '\n';
  TakeAction(call, std::move(action));
}

// Sets only stackup, trace width and clearance and leaves the other fields at their defaults. It
// serves the reports made before routing; those after the route use the configuration held by the
// run.
routing::RoutingConfig ReportingConfig(const ProductState& state) {
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(state.BoardData());
  config.trace_width = MillimetresToNanometres(state.Settings().trace_width_mm);
  config.clearance = MillimetresToNanometres(state.Settings().clearance_mm);
  return config;
}

// The registry of the default attribution (board rules in use, no size
// typed), from which the density, hotspot and placement parameters come.
rules::Registry DefaultRegistry(const ProductState& state) {
  pipeline::RuleAttribution attribution;
  return state.RuleRegistry(attribution);
}

void Density(RouteBoardCall& call, const routing::RoutingConfig& config) {
  const Board& board = call.state.BoardData();
  routing::DensityMapParameters parameters = rules::DeriveDensityMapParameters(DefaultRegistry(call.state));
  // The first value of at least 1 wins: the density cell, then the typed grid step, then the
  // default step of the configuration. With a density cell of 0 and a grid step of 100000 nm the
  // cells are 100000 nm; with both at 0 the configuration decides.
  parameters.cell_nm = call.options.settings.density_cell_nm >= 1 ? call.options.settings.density_cell_nm
                       : GridStepNm(call.options.settings) >= 1  ? GridStepNm(call.options.settings)
                                                      : config.grid_step;
  routing::DensityMap map = routing::BuildRoom(board, config, parameters);
  PrintRoom(call.out, map);
  if (!call.options.density_map.empty()) {
    const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(board);
    const routing::RoutingScope scope = routing::ResolveRoutingScope(board, EveryNet(board));
    const routing::TopologicalSearchResult search =
        routing::SearchTopology(board, partition, scope, config, {}, routing::RoutingTraceContext{}, {});
    routing::AddDemand(map, partition, search);
    call.out << "density: demand connections=" << map.connections << " maximum=" << map.MaximumDemand()
             << " overflow_cells=" << map.OverflowCells() << '\n';
    // A copy, because the map itself may be moved into the settings below.
    call.demand_map = map;
  } else if (!call.options.hotspots.empty()) {
    call.room_map = map;
  }
  // Moves the map, so it has to follow the copies above. Refusals that Finish adds go to the kept
  // copy and do not reach this shared one.
  if (call.writer) call.state.Settings().density_map = std::make_shared<const routing::DensityMap>(std::move(map));
}

void RuleListing(RouteBoardCall& call) {
  const BoardCliOptions& options = call.options;
  pipeline::RuleAttribution attribution = CommandAttribution(options);
  // Sizes nobody typed count as the project's only when board rules are in use and a project was
  // found.
  attribution.defaults_from_project = options.settings.use_board_rules && call.state.BoardRules().project.has_value();
  auto registry = std::make_shared<const rules::Registry>(call.state.RuleRegistry(attribution));
  PrintRuleListing(call.out, *registry);
  // The registry that was just printed is the one handed to the settings, so the listing and the
  // settings cannot drift apart.
  call.state.Settings().rule_registry = std::move(registry);
}

// A side file written, or its error line; a failure costs the exit code.
void SideFile(RouteBoardCall& call, std::string_view code, const std::filesystem::path& path, std::string_view text,
              const std::string& written_line) {
  const std::string failure = WriteSideFile(path, text);
  if (failure.empty()) {
    call.out << written_line << '\n';
    return;
  }
  call.err << "error: " << code << ": " << path.string() << ": " << failure << '\n';
  // Only a flag is set here, so Finish still tries the remaining side files before it ends with
  // OUTPUT_FAILURE.
  call.output_missing = true;
}

void Variants(RouteBoardCall& call, const ProductRun& run, std::optional<std::string>& failure) {
  const ProductSettings& s = call.state.Settings();
  // A control of its own keeps whatever the main route left in call.control out of the portfolio.
  // It can live on this stack frame because the worker is joined before VariantsOnWorker returns.
  routing::RoutingControl variant_control;
  routing::VariantPortfolioOptions options;
  options.via_costs = call.options.variant_via_costs;
  // The lower bound of 1 comes before the cast: a pass count of -1 would otherwise turn into
  // 18446744073709551615.
  options.passes = static_cast<std::uint64_t>(std::max(s.routing_passes, 1));
  options.net_order = s.net_order;
  options.prim_dijkstra_gamma = s.prim_dijkstra_gamma;
  options.final_45_pass = s.final_45_pass;
  options.minimise_vias = s.minimise_vias;
  options.control = &variant_control;
  VariantRun variants =
      VariantsOnWorker(call.state.BoardData(), run.config, options, call.options.progress, call.err);
  if (!variants.portfolio) {
    // Set even when the text is empty, since the caller tests whether the optional holds a value
    // and not what it says.
    failure = variants.failure;
    return;
  }
  PrintVariants(call.out, *variants.portfolio, run.config.via_cost);
}

// The code of the copper the copy holds, as judged: a connection left open
// is an incomplete route whatever the validator of the copper said.
CliExit FinalCopperCode(const CopyJudgement& copy) {
  if (copy.connections.open != 0) return CliExit::ROUTE_INCOMPLETE;
  return FinishedRouteCode(copy.report);
}

CliExit Finish(RouteBoardCall& call, const ProductRun& run);

CliExit Route(RouteBoardCall& call) {
  const BoardCliOptions& options = call.options;
  ProductState& state = call.state;

  const routing::RouterStageSelection selection = SelectProductStages(state.Settings());
  // Opened before parts are moved, so that Relax already sees the writer and a record that cannot
  // be played still ends with a closed trace.
  OpenRouteBoardTrace(call, selection);
  if (!options.play.empty() && !PlayRecord(call)) return call.End(CliExit::INPUT_OR_PARSE);
  if (options.settings.relax) Relax(call);

  // Built after the record and the relaxation, because either may have replaced the board the
  // reports describe.
  const routing::RoutingConfig config = ReportingConfig(state);
  PrintBoardSummary(call.out, state.BoardData(), FileName(options.input));
  PrintStageMethods(call.out, selection);
  PrintInstance(call.out, routing::AnalyseInstance(state.BoardData(), config, 8));
  Density(call, config);
  PrintBoardRules(call.out, state, options);
  WarnReplacedRules(call);
  RuleListing(call);
  // A grid step of 0 is chosen from the board's packages as the route
  // begins; the line names the step chosen.
  const std::int64_t grid_step = GridStepNm(state.Settings());
  PrintRoutingValues(call.out, state.Settings(), grid_step > 0 ? grid_step : state.NativeRunConfig().grid_step);

  // The control and broad phase have to be in the settings before the worker starts, since
  // RouteOnWorker expects settings that already point at this control.
  call.control.SetUnit(routing::kConnectionsAttempted);
  state.Settings().control = &call.control;
  call.broad_phase = MakeBroadPhase(options, call.out);
  state.Settings().broad_phase_backend = call.broad_phase.get();
  state.BeginRun();
  bool interrupted = false;
  {
    // Lives only for this block, so it covers the route and not the reports or file writes after
    // it. The interrupted flag has to be read before the block ends.
    const InterruptWatch interrupts(call.control);
    if (options.progress) {
      call.err << "interrupt: Ctrl-C stops the route after the step in hand and keeps what it routed; "
                  "a second Ctrl-C ends at once\n";
    }
    ProductRun routed = RouteOnWorker(state, call.control, options.progress, call.err);
    interrupted = interrupts.Interrupted();
    state.FinishRun(std::move(routed));
  }
  // Refers to the run stored in the state by FinishRun. Finish keeps using this reference, so no
  // new run may be started on the state until it returns.
  const ProductRun& run = *state.Run();
  // A stopped route is a run like any other: what it laid by then is
  // reported, judged and written as the copy, with the code that copy earns.
  if (interrupted) {
    call.err << "warning: ROUTE_INTERRUPTED: stopped by an interrupt; the report and the copy hold what was routed "
                "by then\n";
  }
  // After the progress and its timeline: what the stages of the combined
  // route said they did, then the seconds each took.
  if (options.progress && run.later_stages) {
    for (const std::string& note : run.later_stages->notes) call.err << "stage_note: " << note << '\n';
  }

  if (!run.blocking_codes.empty()) {
    if (run.blocking_codes.front() == "ROUTING_INTERNAL_ERROR") {
      // An escaped exception comes back as two entries, the code and its text; with the code alone
      // the unknown-exception text is printed.
      const std::string text = run.blocking_codes.size() > 1 ? run.blocking_codes[1] : kUnknownExceptionText;
      call.err << "blocked: ROUTING_INTERNAL_ERROR: " << text << '\n';
      return call.End(CliExit::INTERNAL_ERROR);
    }
    for (const std::string& line : BlockedLines(state.BoardData(), run.config, run.blocking_codes)) {
      call.err << line << '\n';
    }
    return call.End(CliExit::CAPABILITY_BLOCKED);
  }
  // Finish dereferences both pointers without a test of its own, so a run that lacks either must
  // end here.
  if (run.Selected() == nullptr || run.Copper() == nullptr) {
    call.err << "blocked: ROUTING_PRODUCED_NOTHING\n";
    return call.End(CliExit::INTERNAL_ERROR);
  }
  return Finish(call, run);
}

CliExit Finish(RouteBoardCall& call, const ProductRun& run) {
  const BoardCliOptions& options = call.options;
  ProductState& state = call.state;
  const Board& board = state.BoardData();
  const routing::MazeTreeRouteResult& selected = *run.Selected();
  // The copy written, judged once: every count, explanation and the exit
  // code below describe it.
  const CopyJudgement copy = JudgeCopy(board, run, *run.Copper());
  // Worked out on first use and then kept, so the explanation and the map's refusals share one
  // diagnosis, and a run that needs neither does not pay for it.
  std::optional<routing::UnroutedDiagnosis> diagnosis;
  const auto open_connections = [&]() -> const routing::UnroutedDiagnosis& {
    if (!diagnosis) diagnosis = DiagnoseCopy(copy, run);
    return *diagnosis;
  };
  // Every end after the route's reports: the outcome, then the result as the
  // last line.
  std::string copy_path;
  // Captures copy_path by reference, so the result line shows its value at the moment of ending:
  // empty until the copy has been saved.
  const auto end = [&](CliExit code) {
    const CliExit exit = call.End(code);
    call.err << ResultLine(copy, *run.Copper(), copy_path, options.explain_unrouted, call.replaced_rules) << '\n';
    return exit;
  };

  if (const routing::FabricationRules* preset = routing::FabricationPresetNamed(state.Settings().fabrication_preset)) {
    PrintFabrication(call.out, board, run.config, *preset);
  }
  PrintRoute(call.out, run, copy);
  if (run.comparison) PrintComparison(call.out, *run.comparison);
  PrintIssuesAndBlockers(call.out, selected, copy);
  if (options.explain_unrouted) PrintDiagnosis(call.out, open_connections());
  if (run.curves) ReportCurves(call.out, *run.curves);
  if (options.variants) {
    std::optional<std::string> failure;
    Variants(call, run, failure);
    // Ends before the copy is saved, so a failed portfolio leaves the route reported but no copy
    // written.
    if (failure) {
      call.err << "blocked: ROUTING_INTERNAL_ERROR: " << *failure << '\n';
      return end(CliExit::INTERNAL_ERROR);
    }
  }

  bool copy_held_back = call.parts_moved;
  if (options.settings.place_at_dead_end) {
    // The new placement is not put into the state, unlike that of a played record or a relaxation.
    // Its report, changes and record lines are kept, and a board in the action only holds the copy
    // back.
    PlacementAction action = DeadEndOn(state);
    Lines(call.out, action.report);
    call.changes.insert(call.changes.end(), action.changes.begin(), action.changes.end());
    call.record_lines.insert(call.record_lines.end(), action.record_lines.begin(), action.record_lines.end());
    call.ahead_of_schematic = call.ahead_of_schematic || action.ahead_of_schematic;
    if (action.board) copy_held_back = true;
  }
  if (copy_held_back) {
    call.out << kMovedCopyLine << '\n';
    call.output_missing = true;
  } else {
    const SaveResult saved = state.SaveTo(options.output);
    call.out << "copy_written: " << (saved.written ? "yes" : "no") << '\n';
    if (!saved.written) {
      call.err << "error: " << saved.message << '\n';
      return end(CliExit::OUTPUT_FAILURE);
    }
    // Set only after a successful save, so the result line cannot name a copy that was not
    // written.
    copy_path = options.output.string();
    call.out << "copy_path: " << FileName(options.output) << '\n' << "copy_detail: " << saved.message << '\n';
    for (const std::string& line : CompanionLines(saved.companions)) call.out << line << '\n';
  }

  // Prefers the map with demand, falls back to the one with room alone, and is null when neither a
  // density map file nor hotspots were asked for.
  routing::DensityMap* kept = call.demand_map ? &*call.demand_map : call.room_map ? &*call.room_map : nullptr;
  if (kept != nullptr) {
    // Done before either output, so the hotspots and the density map file both include the refused
    // connections.
    routing::AddRefusals(*kept, open_connections());
    if (!options.hotspots.empty()) {
      const rules::Registry registry = DefaultRegistry(state);
      const routing::HotspotParameters parameters = rules::DeriveHotspotParameters(registry);
      const std::vector<routing::Hotspot> hotspots = routing::FindHotspots(*kept, parameters);
      PrintHotspots(call.out, hotspots, parameters.top);
      const std::string text = HotspotPositions(board, *kept, hotspots, rules::DerivePlacementRules(registry, &board),
                                                parameters.top, FileName(options.input));
      SideFile(call, "HOTSPOTS_WRITE", options.hotspots, text, "hotspots_path: " + options.hotspots.string());
    }
    if (!options.density_map.empty()) {
      call.out << "density: refusals=" << kept->refusals.size() << " unplaced=" << kept->unplaced << '\n';
      // Does not go through SideFile: a failure here ends the verb at once, and the placement
      // changes and the record below are then not written.
      const std::string failure = WriteSideFile(options.density_map, routing::DensityMapJson(*kept));
      if (!failure.empty()) {
        call.err << "error: DENSITY_MAP_WRITE: " << options.density_map.string() << ": " << failure << '\n';
        return end(CliExit::OUTPUT_FAILURE);
      }
      call.out << "density_map_path: " << options.density_map.string() << '\n';
    }
  }
  if (!options.placement_changes.empty()) {
    SideFile(call, "PLACEMENT_CHANGES_WRITE", options.placement_changes,
             PlacementChangesText(FileName(options.input), call.ahead_of_schematic, call.changes),
             "placement_changes_path: " + options.placement_changes.string());
  }
  if (!options.record_out.empty()) {
    SideFile(call, "RECORD_WRITE", options.record_out, RecordText(call.record_lines),
             "record_path: " + options.record_out.string() + " (" + std::to_string(call.record_lines.size()) +
                 " lines)");
  }
  // A missing output outranks the copper's own code: a complete route whose copy was held back
  // still ends as OUTPUT_FAILURE.
  const CliExit code = call.output_missing ? CliExit::OUTPUT_FAILURE : FinalCopperCode(copy);
  return end(code);
}

}  // namespace

CliExit RunRouteBoard(const BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  // A copy that could not be written is found before the route, not after.
  if (const std::optional<CopyRefusal> refused = RefuseCopyDestination(options.output)) {
    err << "error: " << refused->code << ": " << refused->message << '\n';
    return refused->exit;
  }
  // The values follow the order of the members, so a member added in the middle of RouteBoardCall
  // needs its value at the same position here.
  RouteBoardCall call{options, out, err, ProductState{}, {}, {}, {}, {}, {}, {}, {}, false, false, false, {}};
  // Set before loading so that the load sees the command's settings; ApplyRouteBoardSettings
  // restores afterwards what the load did not carry through.
  call.state.Settings() = options.settings;
  std::optional<Board> read = ReadKicadBoard(options.input, err);
  if (!read) return CliExit::INPUT_OR_PARSE;
  call.state.LoadNative(std::move(*read), options.input);
  const RunScripts scripts = LoadRunScripts(options, call.state.BoardData());
  if (!scripts.error_text.empty()) {
    err << "error: RULE_SCRIPT_FAILED: " << scripts.error_text << '\n';
    return CliExit::INPUT_OR_PARSE;
  }
  // The route runs the scripts' stage hooks (the product state makes them
  // from the declarations it is given), so the hook note does not apply.
  ReportRunScripts(out, scripts.declarations.get(), true);
  // Has to precede Route, which names the declared scripts in the trace and builds the rule
  // registry from the state.
  call.state.Settings().declarations = scripts.declarations;
  // The trace is not open yet, so this return and those above it print an error but no outcome
  // line.
  if (!ApplyRouteBoardSettings(options, call.state, err)) return CliExit::USAGE;
  return Route(call);
}

}  // namespace router::app
