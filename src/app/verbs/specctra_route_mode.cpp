/*
 * Routes an imported DSN board, decides whether the result may become a Specctra session, and
 * writes and reports that session. RunDsnRoute drives the work: it checks the flags, sets up the
 * optional trace, routes, and picks the exit from completeness and validation. When a session is
 * due, OutputCopper makes the copper, MakeSession turns it into text once, and WriteSession
 * publishes that same text. The session is made before the route lines are printed, because they
 * state its length, and published after them. The run object carries the routing result, length,
 * session result and reason onward to later reports.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/runs/route_board_reports.h"
#include "app/runs/run_trace_open.h"
#include "app/verbs/specctra_report_lines.h"
#include "app/product/specctra_rules.h"
#include "app/runs/combined_flags.h"
#include "app/verbs/specctra_run.h"
#include "app/runs/trace_close.h"
#include "core/sha256.h"
#include "pipeline/combined_policy.h"
#include "pipeline/output_finishing.h"
#include "pipeline/session_grid.h"
#include "specctra/ses_reader.h"

namespace router::app {

namespace {

template <typename T>
std::int64_t Signed(T value) {
  return static_cast<std::int64_t>(value);
}

// "CODE x n, CODE x n" in code order.
template <typename Issues>
std::string CodeCounts(const Issues& issues) {
  std::map<std::string, std::uint64_t> counts;
  for (const routing::RoutingIssue& issue : issues) ++counts[issue.code];
  std::string text;
  for (const auto& [code, count] : counts) {
    if (!text.empty()) text += ", ";
    text += code + " x" + std::to_string(count);
  }
  return text;
}

// The min keeps the unsigned subtraction from wrapping if more was routed than wanted. With 10
// wanted and 7 routed the text is "3 of 10 connection(s) not routed".
std::string NotRouted(const DsnRoutingResult& result) {
  const std::uint64_t left = result.connections_wanted - std::min(result.connections_wanted, result.connections_routed);
  return std::to_string(left) + " of " + std::to_string(result.connections_wanted) + " connection(s) not routed";
}

// Prints one line per code in code order, and nothing when there are no issues. The key is printed
// as given, so it has to bring its own colon and blank.
template <typename Issues>
void PrintCodeCounts(std::ostream& out, std::string_view key, const Issues& issues) {
  std::map<std::string, std::uint64_t> counts;
  for (const routing::RoutingIssue& issue : issues) ++counts[issue.code];
  for (const auto& [code, count] : counts) out << key << code << ": " << count << '\n';
}

// Needs a routed result, since the grid is dereferenced at once, and a route length already stored
// in the run. The route_grid lines describe the grid stage alone; the later ones describe the
// final copper.
void PrintRouteLines(const DsnRun& run, std::ostream& out) {
  const DsnRoutingResult& result = run.routing;
  const routing::MazeTreeRouteResult& grid = result.grid->Selected();
  const routing::BranchMetrics& branches = grid.branch_metrics;
  out << "route_grid_nets: " << grid.routed_nets << '/' << grid.routed_nets + grid.unrouted_nets << '\n';
  out << "route_grid_branches: " << branches.routed_connections << '/'
      << branches.routed_connections + branches.unrouted_connections << '\n';
  out << "route_grid_length_nm: " << branches.route_length_nm << '\n';
  out << "route_grid_segments: " << grid.preview.segments.size() << '\n';
  out << "route_grid_vias: " << grid.preview.vias.size() << '\n';
  out << "route_expansions: " << branches.expansions << '\n';
  out << "route_runtime_ns: " << result.grid->runtime.count() << '\n';
  out << "route_seed: " << grid.seed << '\n';
  PrintCodeCounts(out, "route_grid_issue: ", grid.issues);
  if (result.combined) ReportCombinedStages(out, result.combined->route);
  out << "route_stage: " << result.stage << '\n';
  for (const routing::RoutingIssue& note : result.session_notes) {
    out << "route_note: " << note.code << ": " << note.detail << '\n';
  }
  out << "route_branches: " << result.connections_routed << '/' << result.connections_wanted;
  // Branches of poured nets are named beside the fraction and are not part of it, so a route can
  // read 8/8 and still leave these to the pour.
  if (grid.poured_branches != 0) {
    out << "  (" << grid.poured_branches << " further branches on " << grid.poured_net_names.size()
        << " poured net(s), not routed)";
  }
  out << '\n';
  if (!grid.poured_net_names.empty()) {
    out << "route_poured_nets:";
    for (const std::string& name : grid.poured_net_names) out << ' ' << name;
    out << '\n';
    out << "route_pour_connectivity: not checked (the DSN carries no zone or fill geometry)\n";
  }
  out << "route_length_nm: " << run.route_length_nm << '\n';
  out << "route_segments: " << result.route.segments.size() << '\n';
  out << "route_arcs: " << result.route.arcs.size() << '\n';
  out << "route_vias: " << result.route.vias.size() << '\n';
  out << "route_validation_issues: " << result.validation.findings.size() << '\n';
  PrintCodeCounts(out, "route_issue: ", result.validation.findings);
  if (result.board) {
    for (const std::string& line : OpenNetLines(*run.read.board, *result.board)) {
      out << "route_open_net: " << line << '\n';
    }
  }
}

// The copper to write: finished for output when a style is asked for, else
// snapped onto the session grid when it fits there.
routing::RoutePreview OutputCopper(const DsnRun& run, std::ostream& out) {
  const DsnCliOptions& options = *run.options;
  const DsnRoutingResult& result = run.routing;
  const Board& board = *run.read.board;
  // A finish style replaces the snap altogether: the finished preview is returned and
  // SnapForSession is not run on it.
  if (!options.finish_style.empty()) {
    routing::FinishingPolicy policy;
    policy.chain = options.finish_style;
    policy.taut = options.taut;
    policy.features = options.features;
    // The context has no trace writer attached, so finishing gets no link to the run's own trace.
    const routing::RoutingTraceContext silent;
    const pipeline::OutputFinishing finished =
        pipeline::FinishForOutput(board, result.scope, result.config, result.route, policy, true, silent, true);
    out << "finish_style: " << options.finish_style << '\n';
    out << "finish_tidy_tracks_removed: " << finished.tidy.tracks_removed << '\n';
    out << "finish_taut_runs_pulled: " << finished.finishing.taut_runs_pulled << '\n';
    out << "finish_curved: " << finished.finishing.curved << '\n';
    out << "finish_tessellated_arcs: " << finished.finishing.tessellated_arcs << '\n';
    out << "finish_exact_arcs: " << finished.finishing.tessellation_exact_arcs << '\n';
    PrintFinishingIssues(out, finished.finishing);
    return finished.finishing.preview;
  }
  pipeline::SessionSnap snap = pipeline::SnapForSession(board, result.scope, result.config, result.route);
  // The notes are printed whether or not the snapped copper fits; when it does not fit, the copper
  // goes out as it was routed.
  for (const routing::RoutingIssue& note : snap.notes) out << "ses_note: " << note.code << ": " << note.detail << '\n';
  return snap.fits ? std::move(snap.route) : result.route;
}

// The request holds pointers to the board, the context and the copper, so all three have to
// outlive it. MakeSession and WriteSession both build theirs here from the same run and copper,
// which keeps the serialised text and its publishing in agreement.
specctra::SessionWriteRequest SessionRequest(const DsnRun& run, const routing::RoutePreview& copper) {
  const DsnCliOptions& options = *run.options;
  specctra::SessionWriteRequest request;
  request.board = &*run.read.board;
  request.context = &*run.read.context;
  request.route = &copper;
  request.complete = run.routing.Complete();
  // Nothing is tested here: the flag rests on the checks in RunDsnRoute, which come before any
  // session is made.
  request.independently_valid = true;
  request.allow_incomplete = options.allow_incomplete;
  request.destination = options.output;
  request.create_parents = options.create_output_directory;
  return request;
}

// The session a route writes, made once: its text, and the length of its
// copper as the session reader reads that text (snapping and finishing move
// copper, and the writer states repeated copper once); no length when the
// text does not read back.
struct SessionText {
  specctra::SessionCandidate candidate;
  std::optional<std::int64_t> length_nm;
};

SessionText MakeSession(const DsnRun& run, const routing::RoutePreview& copper) {
  SessionText made;
  made.candidate = specctra::SessionWriter{}.Serialize(SessionRequest(run, copper));
  // An empty text means there is nothing to read back. The candidate is still returned, so that
  // WriteSession can pass it to the publisher and report the outcome.
  if (made.candidate.text.empty()) return made;
  // The reader gets the same board, context and via drill as the route, so the length is that of
  // the copper an importer would find in the text.
  const specctra::SessionReadResult held = specctra::ReadSession(
      made.candidate.text, *run.read.board, *run.read.context, run.options->via_drill_nm, specctra::ParseLimits::Default());
  if (held.route) made.length_nm = RouteLengthNm(*held.route);
  return made;
}

// Publishes the text made earlier without serialising again, and leaves the result in the run,
// where the evidence report finds it. The copper has to be the one the session was made from.
CliExit WriteSession(DsnRun& run, const routing::RoutePreview& copper, const SessionText& session, std::ostream& out,
                     std::ostream& err) {
  const DsnCliOptions& options = *run.options;
  const DsnRoutingResult& result = run.routing;
  const bool complete = result.Complete();
  run.session = specctra::SessionWriter{}.Publish(session.candidate, SessionRequest(run, copper));
  const specctra::SessionWriteResult& written = run.session;
  out << "ses_outcome: " << specctra::SessionOutcomeName(written.outcome) << '\n';
  if (written.outcome != specctra::SessionOutcome::Written) {
    run.reason = "the session was not written (" + written.code + ")";
    err << "error: " << written.code;
    // The path and the system's reason are added only for a write failure with an I/O code; other
    // refusals print their code alone.
    if (written.code.starts_with("SES_IO_") && written.outcome == specctra::SessionOutcome::WriteFailure) {
      err << ": " << options.output.string() << ": "
          << (written.reason.empty() ? std::string("the session file could not be written") : written.reason);
    }
    err << '\n';
    // Only what already stands at the destination is a conflict; a missing
    // folder, like every other failure, is one the session could not be
    // written past.
    return written.outcome == specctra::SessionOutcome::DestinationExists ? CliExit::OUTPUT_CONFLICT
                                                                           : CliExit::OUTPUT_FAILURE;
  }
  // What stands there is the candidate's text: the publish read it back
  // byte for byte before the rename.
  const std::string& back = session.candidate.text;
  out << "ses_path: " << written.path.filename().string() << '\n';
  out << "ses_bytes: " << back.size() << '\n';
  out << "ses_sha256: " << Sha256Hexadecimal(back) << '\n';
  out << "ses_wires: " << written.wires << '\n';
  out << "ses_arcs: " << written.arcs << '\n';
  out << "ses_vias: " << written.vias << '\n';
  // The file holds the text read back before it was published.
  if (session.length_nm) out << "ses_length_nm: " << *session.length_nm << '\n';
  CliExit exit = CliExit::SUCCESS;
  // An incomplete session is on disk by now, yet the exit is ROUTE_INCOMPLETE, so that exit by
  // itself does not mean that no file was written. The reason in the run says that the session
  // carries what was routed.
  if (!complete) {
    const std::uint64_t left = result.connections_wanted - std::min(result.connections_wanted, result.connections_routed);
    out << "ses_incomplete: yes (" << left << " connection(s) not routed; the session carries what was)\n";
    exit = CliExit::ROUTE_INCOMPLETE;
    run.reason = NotRouted(result) + "; the session carries what was";
  }
  out << '\n';
  out << "Import the SES in KiCad PCB Editor using File -> Import -> Specctra Session.\n";
  out << "Use a disposable copy of the exact project from which this DSN was exported,\n";
  out << "save that copy, and run the documented KiCad DRC gate.\n";
  return exit;
}

}  // namespace

// The options, the board and the context have to be set in the run, as they are dereferenced
// without a test. The exit is returned and not stored in the run, while the reason is stored
// whenever the exit is set to something other than success here.
CliExit RunDsnRoute(DsnRun& run, std::ostream& out, std::ostream& err) {
  const DsnCliOptions& options = *run.options;
  const Board& board = *run.read.board;
  const specctra::ImportContext& context = *run.read.context;
  const BoardCliOptions flags = ParseDsnRoutingFlags(options);
  if (!flags.accepted) {
    err << "error: " << flags.refusal_code << ": " << flags.refusal_message << '\n';
    run.reason = "the routing flags were refused";
    return CliExit::USAGE;
  }
  pipeline::CombinedRoutingOptions combined;
  if (!ApplySearchAndStageFlags(flags, board, combined, err)) {
    run.reason = "the routing flags were refused";
    return CliExit::USAGE;
  }
  combined.hole_clearance_nm = flags.settings.hole_clearance_nm;
  combined.edge_clearance_nm = flags.settings.edge_clearance_nm;
  // The drill comes from the DSN options and not from the parsed flags; MakeSession reads the
  // session back with the same value.
  combined.via_drill_nm = options.via_drill_nm;
  combined = pipeline::CombinedPolicyThroughRegistry(combined, nullptr);

  const RunTraceSource source{"dsn", run.design_name, run.design_sha256};
  std::unique_ptr<trace::JsonlTraceWriter> writer = OpenRunTrace(flags, board, "combined", source, err);
  // Declared outside the block because the routing options keep a pointer to it, which has to stay
  // valid until routing is over.
  std::optional<routing::RoutingTraceContext> trace;
  if (writer) {
    trace.emplace(*writer);
    combined.trace = &*trace;
    // The DSN rules are applied to a copy, so the registry can list the configuration they lead to
    // while the options passed to the router stay as they are.
    pipeline::BoardRoutingOptions listed = combined;
    ApplyDsnRules(board, context, listed);
    rules::Registry registry =
        DsnRuleRegistry(pipeline::BuildNativeRoutingConfig(board, listed), board, context);
    for (rules::RuleRecord& record : pipeline::CombinedPolicyRecords(combined, "default")) {
      registry.Add(std::move(record));
    }
    combined.rule_registry = std::make_shared<const rules::Registry>(std::move(registry));
  }
  // This pointer owns the backend and the options only borrow it, so it has to live through the
  // routing call below.
  std::unique_ptr<compute::BroadPhaseBackend> broad_phase = MakeCliBroadPhase(flags, out);
  combined.broad_phase = broad_phase.get();
  // A zero clearance only brings a note; routing goes on without the limit.
  if (flags.settings.edge_clearance_nm == 0) {
    out << "route_note: DSN_NO_EDGE_CLEARANCE: the DSN carries no copper-to-edge clearance; copper may run to the "
           "outline, which a KiCad project's min_copper_edge_clearance can refuse (give --edge-clearance <nm>)\n";
  }
  run.routing = RouteImportedBoardCombined(board, context, run.read.report, combined);
  ReportDsnRules(out, run.routing.config, board, context);

  CliExit exit = CliExit::SUCCESS;
  const DsnRoutingResult& result = run.routing;
  if (!result.Routed()) {
    std::string codes;
    for (std::size_t i = 0; i < result.refusals.size(); ++i) {
      const std::string& code = result.refusals[i];
      // The details are matched to the refusal codes by position and the list may be shorter, so a
      // code without a detail is printed alone.
      const std::string detail = i < result.refusal_details.size() ? result.refusal_details[i] : std::string();
      err << "blocked: " << code << (detail.empty() ? "" : ": " + detail) << '\n';
      codes += (codes.empty() ? "" : ", ") + code;
    }
    exit = CliExit::CAPABILITY_BLOCKED;
    run.reason = "the route was refused (" + codes + ")";
  } else {
    const bool complete = result.Complete();
    // This is also true when there are no findings. An incomplete route is expected to have
    // disconnected terminals, so that finding by itself does not stop a session the user allowed
    // to be incomplete.
    const bool only_disconnected =
        std::all_of(result.validation.findings.begin(), result.validation.findings.end(),
                    [](const routing::RoutingIssue& issue) { return issue.code == "ROUTING_TERMINALS_DISCONNECTED"; });
    const std::string invalid =
        "the routed copper fails its own validation (" + CodeCounts(result.validation.findings) + ")";
    bool writes = false;
    // The order of the cases decides the exit. A complete route with a finding is
    // INTERNAL_INVALID. An incomplete one without --allow-incomplete is ROUTE_INCOMPLETE whatever
    // its findings are. With that option, one clearance finding makes it INTERNAL_INVALID, while
    // disconnected terminals alone let it through to be written.
    if (complete && !result.validation.Valid()) {
      exit = CliExit::INTERNAL_INVALID;
      run.reason = invalid + "; no session was written";
    } else if (!complete && !options.allow_incomplete) {
      exit = CliExit::ROUTE_INCOMPLETE;
      run.reason = NotRouted(result) + "; no session was written (--allow-incomplete writes what was routed)";
    } else if (!complete && !only_disconnected) {
      exit = CliExit::INTERNAL_INVALID;
      run.reason = NotRouted(result) + " and " + invalid + "; no session was written";
    } else {
      writes = true;
    }
    // The copper to write is made before the route lines, so that the
    // length they print is the session's; its own lines follow them.
    std::ostringstream output_lines;
    // Both stay empty when no session is due, and the later steps test for that. They are filled
    // together, so having copper means having a session text too.
    std::optional<routing::RoutePreview> copper;
    std::optional<SessionText> session;
    if (writes) {
      copper = OutputCopper(run, output_lines);
      session = MakeSession(run, *copper);
    }
    // The length read back from the session comes first, then that of the output copper, then that
    // of the plain route. It has to be stored before PrintRouteLines, which prints it.
    run.route_length_nm = session && session->length_nm ? *session->length_nm
                                                        : RouteLengthNm(copper ? *copper : result.route);
    PrintRouteLines(run, out);
    out << output_lines.str();
    // The exit is still SUCCESS when copper exists, so taking over WriteSession's value hides no
    // earlier failure.
    if (copper) exit = WriteSession(run, *copper, *session, out, err);
  }
  // The options still hold the raw pointer, so nothing may route with them after this.
  broad_phase.reset();
  if (writer) {
    const CliExit closed = CloseRunTrace(flags, out, err, writer.get(), exit);
    // The trace failure is put in front and an earlier reason is kept behind it, as in "the
    // required routing trace was not published; 3 of 10 connection(s) not routed". The trace's
    // exit then replaces the route's own.
    if (closed == CliExit::TRACE_UNPUBLISHED && exit != closed) {
      run.reason = "the required routing trace was not published" + (run.reason.empty() ? "" : "; " + run.reason);
    }
    exit = closed;
  }
  return exit;
}

}  // namespace router::app
