/*
 * Ties the open board to a session database kept beside it, from which stored copper can be
 * listed, brought back or added to. Resuming and recording share one order: the board file must be
 * readable, the session must open, and SessionBelongsTo must accept it before any state is
 * touched. Both leave the state they used in session_state, which the next recording passes on
 * with its copper. Standard exceptions from the database work come back as messages or refused
 * results.
 */
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/product/product_state.h"
#include "app/records/session_source.h"
#include "pipeline/copper_text.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"

namespace router::app {
namespace {

std::string Unreadable(const std::filesystem::path& path) {
  return "SESSION_SOURCE_UNREADABLE: " + path.string();
}

SessionResult Refused(std::string message) { return SessionResult{false, std::move(message), 0}; }

}  // namespace

// Both Tied and Same count as belonging and leave error untouched. The other two outcomes fill it,
// so a caller can pass the text straight to Refused.
bool SessionBelongsTo(RoutingSession& session, const std::filesystem::path& board_path, std::string& error) {
  switch (TieSessionToSource(session, board_path).tie) {
    case SourceTie::Tied:
    case SourceTie::Same:
      return true;
    case SourceTie::Unreadable:
      error = Unreadable(board_path);
      return false;
    case SourceTie::Other:
      break;
  }
  error = "the session was made from another version of " + board_path.filename().string();
  return false;
}

std::filesystem::path ProductState::SessionPath() const {
  if (path.empty()) return {};
  std::filesystem::path session = path;
  // Only the last extension is replaced: demo.kicad_pcb gives demo.session.sqlite in the same
  // folder.
  session.replace_extension(".session.sqlite");
  return session;
}

std::vector<router::app::SessionState> ProductState::SessionStates(std::string& error) const {
  error.clear();
  const std::filesystem::path session_path = SessionPath();
  std::error_code status;
  // No session file is an ordinary case: the list is empty and error stays empty, which tells it
  // apart from a failed opening. The error_code overload keeps a failing check from throwing and
  // treats it as no file.
  if (session_path.empty() || !std::filesystem::exists(session_path, status)) return {};
  try {
    const std::unique_ptr<RoutingSession> session = RoutingSession::Open(session_path, error);
    if (!session) return {};
    return session->States();
  } catch (const std::exception& failure) {
    // A busy or failing database is a message, never an exception.
    error = std::string("SESSION_OPEN_FAILED: ") + failure.what();
    return {};
  }
}

SessionResult ProductState::ResumeFromSession(std::int64_t state_id) {
  // Nothing is made beside a board whose bytes cannot be read.
  if (!FileDigest(path)) return Refused(Unreadable(path));
  try {
    std::string error;
    const std::unique_ptr<RoutingSession> session = RoutingSession::Open(SessionPath(), error);
    if (!session || !SessionBelongsTo(*session, path, error)) return Refused(error);
    const std::optional<std::string> copper = session->Copper(state_id);
    // The copper is fetched before the board is replaced, so an unknown state id leaves the open
    // board and its run as they were.
    if (!copper) return Refused("the session has no state " + std::to_string(state_id));
    if (board && source_board) {
      board = pipeline::BoardFromCopper(*source_board, *copper);
      board->RebuildDerivedData();
      // The run and the kept route describe the copper just replaced, so neither may outlive it.
      run.reset();
      kept_design_route.reset();
    }
    session_state = state_id;
    return SessionResult{true, "resumed from state " + std::to_string(state_id), state_id};
  } catch (const std::exception& failure) {
    return Refused(std::string("SESSION_OPEN_FAILED: ") + failure.what());
  }
}

SessionResult ProductState::RecordInSession(const std::string& note) {
  if (!board || !source_board || source != BoardSource::Kicad) return Refused("a session holds a KiCad board's copper");
  if (!FileDigest(path)) return Refused(Unreadable(path));
  try {
    std::string error;
    const std::unique_ptr<RoutingSession> session = RoutingSession::Open(SessionPath(), error);
    if (!session || !SessionBelongsTo(*session, path, error)) return Refused(error);
    // A route that was never kept is stored too.
    Board stored = *board;
    if (run) {
      if (const routing::RoutePreview* copper = run->Copper()) {
        pipeline::ApplyRouteToBoard(stored, *copper, run->config.stackup);
      }
    }
    // The rebuild must follow the routed copper laid on the copy, because the open count below is
    // read from the airwires. The open board itself is not changed.
    stored.RebuildDerivedData();
    std::int64_t hard = 0;
    for (const auto& [code, count] : pipeline::HardFindingCounts(stored, NativeRunConfig())) {
      hard += static_cast<std::int64_t>(count);
    }
    const auto open = static_cast<std::int64_t>(stored.airwires.size());
    const std::string copper = pipeline::CanonicalCopper(stored, *source_board);
    const auto [id, existed] = session->AddState(copper, session_state, "window", open, hard, note);
    session_state = id;
    const std::string message = existed ? "already stored as state " + std::to_string(id)
                                        : "stored as state " + std::to_string(id) + ": " + std::to_string(open) +
                                              " open, " + std::to_string(hard) + " hard finding(s)";
    return SessionResult{true, message, id};
  } catch (const std::exception& failure) {
    return Refused(std::string("SESSION_WRITE_FAILED: ") + failure.what());
  }
}

}  // namespace router::app
