/*
 * Opens a routing session, finds the state a user names in it and checks that it belongs to a
 * given board file. OpenSession comes first, since the lookups need an open session. Refusals are
 * printed here, except that ResolveSessionState returns an empty result silently and leaves any
 * message to its caller.
 */
#include "app/runs/session_cli.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <system_error>

namespace router::app {
namespace {

// The whole text as a signed 64-bit number: an optional minus, one or more
// digits, nothing else, no overflow. from_chars takes no plus sign and no
// blank, which is what a state reference allows.
std::optional<std::int64_t> StateNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character it cannot use: "12a" yields 12 with
  // `end` at the 'a', so only the comparison with the text's end rejects it. Empty and overflowing
  // text set `error`.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::unique_ptr<RoutingSession> OpenSession(const BoardCliOptions& options, std::ostream& err) {
  if (options.session.empty()) {
    err << "error: CLI_MISSING_SESSION: --session <file> is required\n";
    return nullptr;
  }
  std::string error;
  std::unique_ptr<RoutingSession> session;
  try {
    session = RoutingSession::Open(options.session, error);
  } catch (const std::exception& failure) {
    // A throw leaves `session` null, so it shares the report below with a plain refusal.
    error = failure.what();
  }
  if (!session) err << "error: SESSION_OPEN_FAILED: " << error << "\n";
  return session;
}

std::optional<SessionState> ResolveSessionState(const RoutingSession& session, std::string_view reference) {
  if (reference == "best") return session.Best();
  const std::optional<std::int64_t> number = StateNumber(reference);
  if (!number) return std::nullopt;
  return session.State(*number);
}

bool SessionMatchesSource(RoutingSession& session, const std::filesystem::path& board, std::ostream& err) {
  const SourceTieResult result = TieSessionToSource(session, board);
  switch (result.tie) {
    case SourceTie::Tied:
    case SourceTie::Same:
      return true;
    case SourceTie::Unreadable:
      err << "error: SESSION_SOURCE_UNREADABLE: " << board.string() << "\n";
      return false;
    case SourceTie::Other:
      err << "error: SESSION_SOURCE_MISMATCH: the session was made from another board (" << result.stored << ")\n";
      return false;
  }
  // Every listed case returns; a value outside them is refused.
  return false;
}

CliExit SessionStoreFailed(std::string_view reason, std::ostream& err) {
  err << "error: SESSION_WRITE_FAILED: " << reason << "\n";
  return CliExit::OUTPUT_FAILURE;
}

}  // namespace router::app
