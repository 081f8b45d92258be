#include "app/verbs/combined_verb.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/verbs/certificates.h"
#include "app/verbs/combined_copy.h"
#include "app/runs/combined_options.h"
#include "app/verbs/combined_report.h"
#include "app/verbs/combined_route_run.h"
#include "app/runs/run_trace_open.h"
#include "app/runs/session_cli.h"
#include "app/runs/session_cli_copper.h"
#include "app/runs/trace_close.h"
#include "kicad/kicad_reader.h"
#include "pipeline/copper_text.h"
#include "routing/model/routing_control.h"
#include "routing/optimise/rip_out_and_reroute.h"

namespace router::app {
namespace {

// What the verb keeps for the length of one run.
struct CombinedRun {
  const BoardCliOptions& cli;
  std::ostream& out;
  std::ostream& err;
  const RunnerInstaller& install;
  Board board;                              // the working board
  std::optional<Board> source;              // the "--source" board, with a session
  std::unique_ptr<RoutingSession> session;  // none without "--session"
  SessionRecording recording;
};

// The session set-up: the source board, the session tied to it, a resumed
// state as the working board, and the session's rules held against the
// run's. Nothing when the run must end; `exit` then says how.
bool SetUpSession(CombinedRun& run, CliExit& exit) {
  const BoardCliOptions& cli = run.cli;
  exit = CliExit::INPUT_OR_PARSE;
  if (cli.source.empty()) {
    run.err << "error: CLI_MISSING_SOURCE: a session needs --source <unrouted.kicad_pcb>\n";
    return false;
  }
  run.source = ReadKicadBoard(cli.source, run.err);
  if (!run.source) return false;
  run.source->RebuildDerivedData();
  run.session = OpenSession(cli, run.err);
  if (!run.session) return false;
  if (!SessionMatchesSource(*run.session, cli.source, run.err)) return false;
  if (Typed(cli, "--resume")) {
    const std::optional<SessionState> state = ResolveSessionState(*run.session, cli.resume);
    if (!state) {
      run.err << "error: SESSION_NO_SUCH_STATE: " << cli.resume << "\n";
      return false;
    }
    const std::string copper = run.session->Copper(state->id).value_or(std::string());
    run.board = pipeline::BoardFromCopper(*run.source, copper);
    // The resumed state is where this run's states hang from, whatever
    // "--parent" says.
    run.recording.parent = state->id;
    run.out << "session_resume: " << state->id << " stage=" << state->stage << " left=" << state->connections_left
            << "\n";
  }
  run.board.RebuildDerivedData();
  return SessionMatchesRules(*run.session, run.board, cli, run.err);
}

// The length-optimisation trial on a copy of the routed board: reported
// only, it never reaches the copy, the note or the exit code.
void TryLengthOptimisation(const pipeline::CombinedRoutingResult& result, routing::RoutingControl* control,
                           std::ostream& out) {
  Board copy = result.board;
  routing::RoutingConfig config = result.grid.config;
  config.angle_policy = routing::AnglePolicy::AnyAngle;
  LengthTrial trial;
  trial.findings_before = TrackFindings(copy, config);
  routing::PublishPhase(control, "length optimisation");
  routing::ZivaOptions options;
  options.sweeps = 4;
  options.maximum_runs = 6;
  options.control = control;
  trial.ziva = routing::RipOutAndReroute(copy, config, options);
  trial.findings_after = TrackFindings(copy, config);
  trial.connections_final = result.connections_final;
  const std::uint64_t open = copy.airwires.size();
  trial.connections_after = result.connections_wanted > open ? result.connections_wanted - open : 0;
  PrintLengthTrial(out, trial);
}

// The code of a run that got as far as its outcome: the worst of what the
// copy, the note and the session store said, else a board refused before
// routing (with or without an output asked for, as on route-board), else the
// written copper's rules, else the counts.
CliExit OutcomeCode(bool complete, bool blocked, const CopyOutcome& copy, const std::optional<CliExit>& note,
                    bool session_failed) {
  if (copy.failure) return *copy.failure;
  if (blocked) return CliExit::CAPABILITY_BLOCKED;
  if (note || session_failed) return CliExit::OUTPUT_FAILURE;
  if (copy.written && copy.hard_findings > 0) return CliExit::INTERNAL_INVALID;
  return complete ? CliExit::SUCCESS : CliExit::ROUTE_INCOMPLETE;
}

CliExit RouteAndReport(CombinedRun& run, pipeline::CombinedRoutingOptions& options,
                       trace::JsonlTraceWriter* writer, const routing::RoutingTraceContext* context) {
  const BoardCliOptions& cli = run.cli;
  routing::RoutingControl control;
  if (cli.progress && options.control == nullptr) options.control = &control;
  const Board before = run.board;
  CombinedRouteRun routed = RunCombinedRoute(run.board, options, cli.progress, run.err);
  options.trace = nullptr;
  if (routed.failed) {
    run.err << "blocked: ROUTING_INTERNAL_ERROR: " << routed.failure << "\n";
    return CloseTrace(cli, run.out, run.err, writer, CliExit::INTERNAL_ERROR);
  }
  const pipeline::CombinedRoutingResult& result = routed.routed.route;
  if (run.session) (void)RecordStage(run.recording, "final", result.board);
  if (!run.recording.failure.empty()) (void)SessionStoreFailed(run.recording.failure, run.err);

  const bool complete = CombinedRouteComplete(result);
  std::vector<routing::Certificate> certificates;
  if (!complete) {
    certificates = CertifyOpenConnections(result);
    EmitCertificates(context, certificates);
  }
  PrintCombinedStages(run.out, result, before, certificates, options.check_scoped_validation);
  if (result.optimise_length) TryLengthOptimisation(result, options.control, run.out);
  PrintCombinedTail(run.out, result);

  CopyOutcome copy;
  if (!cli.output.empty()) {
    copy = WriteCombinedCopy(cli, routed.routed, run.out, run.err);
    if (copy.failure && *copy.failure != CliExit::CAPABILITY_BLOCKED) {
      return CloseTrace(cli, run.out, run.err, writer, *copy.failure);
    }
  }
  const std::optional<CliExit> note = WriteFabricationNote(cli, result, copy.written, run.out, run.err);
  PrintCombinedOutcome(run.out, complete);
  const CliExit code =
      OutcomeCode(complete, !result.grid.blocking_codes.empty(), copy, note, !run.recording.failure.empty());
  return CloseTrace(cli, run.out, run.err, writer, code);
}

CliExit Run(CombinedRun& run) {
  const BoardCliOptions& cli = run.cli;
  std::optional<Board> board = ReadKicadBoard(cli.input, run.err);
  if (!board) return CliExit::INPUT_OR_PARSE;
  run.board = std::move(*board);
  run.recording.parent = cli.parent_state;
  if (!cli.session.empty() || Typed(cli, "--resume")) {
    CliExit exit = CliExit::INPUT_OR_PARSE;
    try {
      if (!SetUpSession(run, exit)) return exit;
    } catch (const std::exception& failure) {
      return SessionStoreFailed(failure.what(), run.err);
    }
  }
  run.board.RebuildDerivedData();

  std::optional<pipeline::CombinedRoutingOptions> options = CombinedOptionsFor(cli, run.board, run.out, run.err);
  if (!options) return CliExit::USAGE;
  if (run.session) {
    run.recording.session = run.session.get();
    run.recording.source = &*run.source;
    run.recording.cli = &cli;
    run.recording.out = &run.out;
    options->stage_checkpoint = StateRecorder(run.recording);
  }
  const std::unique_ptr<compute::BroadPhaseBackend> broad_phase = MakeBroadPhase(cli, run.out);
  options->broad_phase = broad_phase.get();
  // Rip-up help from a job folder or a cluster server comes from the layer
  // above, which knows the cluster.
  for (const char* option : {"--cluster-dir", "--cluster-server"}) {
    if (Typed(cli, option) && !run.install) return RefuseNotBuilt(option, run.err);
  }
  if (run.install && (Typed(cli, "--cluster-dir") || Typed(cli, "--cluster-server"))) {
    if (const std::optional<CliExit> refused = run.install(cli, *options, run.err)) return *refused;
  }

  const std::unique_ptr<trace::JsonlTraceWriter> writer = OpenTrace(cli, run.board, "combined", run.err);
  std::optional<routing::RoutingTraceContext> context;
  if (writer) {
    context.emplace(*writer);
    options->trace = &*context;
  }
  return RouteAndReport(run, *options, writer.get(), context ? &*context : nullptr);
}

}  // namespace

CliExit RunCombined(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                    const RunnerInstaller& install) {
  CombinedRun run{options, out, err, install, {}, std::nullopt, nullptr, {}};
  return Run(run);
}

}  // namespace router::app
