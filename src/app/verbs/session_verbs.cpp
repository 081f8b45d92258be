/*
 * Adds a routed board to a stored session, lists the session's states, or exports one of them as a
 * board file. Each public function checks its own arguments and input files and then hands the
 * session work to a helper. The helpers run inside a try block, so an exception from the store
 * becomes an error line and an exit code through SessionStoreFailed. Adding and exporting both
 * require the board they build on to match the session's source.
 */
#include "app/verbs/session_verbs.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/runs/board_checks.h"
#include "app/runs/session_cli.h"
#include "app/runs/session_cli_copper.h"
#include "pipeline/copper_text.h"

namespace router::app {
namespace {

void PrintState(const SessionState& state, std::ostream& out) {
  out << " stage=" << state.stage << " left=" << state.connections_left << " hard=" << state.hard_findings;
}

// Stores nothing until the session is open and both its source and its rules match. The copper is
// put in canonical form against the source board before it is stored.
CliExit AddState(const BoardCliOptions& cli, const Board& routed, const Board& source, std::ostream& out,
                 std::ostream& err) {
  std::unique_ptr<RoutingSession> session = OpenSession(cli, err);
  if (!session) return CliExit::OUTPUT_FAILURE;
  if (!SessionMatchesSource(*session, cli.source, err)) return CliExit::OUTPUT_FAILURE;
  if (!SessionMatchesRules(*session, routed, cli, err)) return CliExit::OUTPUT_FAILURE;
  const std::int64_t hard = HardFindings(CheckCopper(routed, cli).report);
  // Each airwire counts as one connection left, so the boards' derived data must be rebuilt before
  // this call, as RunSessionAdd does.
  const auto left = static_cast<std::int64_t>(routed.airwires.size());
  // The session returns the state's id and whether it was a repeat; both are printed, and a repeat
  // still ends in SUCCESS.
  const auto [id, repeated] =
      session->AddState(pipeline::CanonicalCopper(routed, source), cli.parent_state, cli.stage, left, hard, cli.note);
  out << "session_state: " << id << "\n"
      << "session_repeated: " << (repeated ? "yes" : "no") << "\n"
      << "session_connections_left: " << left << "\n"
      << "session_hard_findings: " << hard << "\n";
  return CliExit::SUCCESS;
}

CliExit List(const RoutingSession& session, std::ostream& out) {
  // A session without a recorded source name gives an empty value rather than an error.
  out << "session_source: " << session.Meta("source_name").value_or(std::string()) << "\n";
  for (const SessionState& state : session.States()) {
    out << "session_state: " << state.id << " parent=";
    if (state.parent) {
      out << *state.parent;
    } else {
      out << '-';
    }
    PrintState(state, out);
    if (!state.note.empty()) out << " note=" << state.note;
    out << "\n";
  }
  // The line is left out when the session has no best state to name.
  if (const std::optional<SessionState> best = session.Best()) out << "session_best: " << best->id << "\n";
  return CliExit::SUCCESS;
}

CliExit Export(const BoardCliOptions& cli, RoutingSession& session, std::ostream& out, std::ostream& err) {
  // The stored copper is laid onto this input file, so it must be the board the session was
  // started from.
  if (!SessionMatchesSource(session, cli.input, err)) return CliExit::INPUT_OR_PARSE;
  const std::optional<SessionState> state = ResolveSessionState(session, cli.state);
  if (!state) {
    err << "error: SESSION_NO_SUCH_STATE: " << cli.state << "\n";
    return CliExit::INPUT_OR_PARSE;
  }
  const std::string copper = session.Copper(state->id).value_or(std::string());
  // The export is the copy alone, as it always was: no project files beside it.
  const std::string failure = SaveBoardWithCopper(cli.input, cli.output, copper, false).refusal;
  // An empty refusal means the board was saved; otherwise it holds the text for the error line.
  if (!failure.empty()) {
    err << "error: " << failure << "\n";
    return CliExit::OUTPUT_FAILURE;
  }
  out << "session_exported: " << state->id;
  PrintState(*state, out);
  out << "\n";
  return CliExit::SUCCESS;
}

}  // namespace

CliExit RunSessionAdd(const BoardCliOptions& cli, std::ostream& out, std::ostream& err) {
  if (cli.source.empty()) {
    err << "error: CLI_MISSING_SOURCE: --session-add needs --source <unrouted.kicad_pcb>\n";
    return CliExit::INPUT_OR_PARSE;
  }
  std::optional<Board> routed = ReadKicadBoard(cli.input, err);
  if (!routed) return CliExit::INPUT_OR_PARSE;
  std::optional<Board> source = ReadKicadBoard(cli.source, err);
  if (!source) return CliExit::INPUT_OR_PARSE;
  // AddState counts the airwires of the routed board and compares its copper with the source, so
  // both are brought up to date first.
  routed->RebuildDerivedData();
  source->RebuildDerivedData();
  // A source whose bytes cannot be read has no digest to tie the session
  // to; refused before the session is opened, so nothing is stored.
  if (!FileDigest(cli.source)) {
    err << "error: SESSION_SOURCE_UNREADABLE: " << cli.source.string() << "\n";
    return CliExit::INPUT_OR_PARSE;
  }
  try {
    return AddState(cli, *routed, *source, out, err);
  } catch (const std::exception& failure) {
    return SessionStoreFailed(failure.what(), err);
  }
}

CliExit RunSessionList(const BoardCliOptions& cli, std::ostream& out, std::ostream& err) {
  std::unique_ptr<RoutingSession> session = OpenSession(cli, err);
  if (!session) return CliExit::OUTPUT_FAILURE;
  try {
    return List(*session, out);
  } catch (const std::exception& failure) {
    return SessionStoreFailed(failure.what(), err);
  }
}

CliExit RunSessionExport(const BoardCliOptions& cli, std::ostream& out, std::ostream& err) {
  if (cli.output.empty()) {
    err << "error: CLI_MISSING_OUTPUT: --session-export needs --output <board.kicad_pcb>\n";
    return CliExit::INPUT_OR_PARSE;
  }
  // The board read here is dropped: the call only turns away an input that does not parse before
  // the session is opened. Export itself works from the file's path.
  if (!ReadKicadBoard(cli.input, err)) return CliExit::INPUT_OR_PARSE;
  std::unique_ptr<RoutingSession> session = OpenSession(cli, err);
  if (!session) return CliExit::OUTPUT_FAILURE;
  try {
    return Export(cli, *session, out, err);
  } catch (const std::exception& failure) {
    return SessionStoreFailed(failure.what(), err);
  }
}

}  // namespace router::app
