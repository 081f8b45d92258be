#pragma once

// Routing sessions as the board verbs use them: the session named by
// "--session", a stored state picked by a word the user typed ("best" or a
// state number), and the tie between a session and the board file it was
// made from. A session is tied to the SHA-256 of its board file's bytes on
// first use and refuses any other bytes afterwards, so an edited board never
// resumes copper that was routed on another version of it.
//
// Refusals are one "error: " line on the error stream and a result that
// says no; the calling verb picks its exit code. A failure of the database
// itself (a lock held past the busy timeout, a full disk) is thrown as a
// std::exception by the session store; the verbs turn it into
// SessionStoreFailed's line before it can leave the verb.

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"
#include "app/records/routing_session.h"
#include "app/records/session_source.h"

namespace router::app {

// The session of "--session", opened or created. Without a path:
// "error: CLI_MISSING_SESSION: --session <file> is required"; a file the
// store refuses: "error: SESSION_OPEN_FAILED: " and the store's reason.
[[nodiscard]] std::unique_ptr<RoutingSession> OpenSession(const BoardCliOptions& options, std::ostream& err);

// The state a reference names: "best" (exactly), or a decimal state number
// with an optional leading minus and nothing else around it. Anything else,
// and a number no state has, names no state.
[[nodiscard]] std::optional<SessionState> ResolveSessionState(const RoutingSession& session,
                                                              std::string_view reference);

// Whether the session may be used with the board file: ties a new session
// to it. Refused: "error: SESSION_SOURCE_UNREADABLE: " + path for a file that
// cannot be read, "error: SESSION_SOURCE_MISMATCH: the session was made from
// another board (" + the stored digest + ")" for another board.
[[nodiscard]] bool SessionMatchesSource(RoutingSession& session, const std::filesystem::path& board,
                                        std::ostream& err);

// How a verb ends when the session store fails while it writes:
// "error: SESSION_WRITE_FAILED: " + the store's reason, and OUTPUT_FAILURE.
CliExit SessionStoreFailed(std::string_view reason, std::ostream& err);

}  // namespace router::app
