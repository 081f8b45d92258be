#pragma once

// The routing-session verbs: "--session-add" stores the copper a routed
// board adds to its source as a state, "--session-list" prints the states
// and "--session-export" writes one state's copper onto the unrouted board
// as a routed KiCad copy.
//
// A failure of the session store never leaves a verb: it is "error:
// SESSION_OPEN_FAILED: " when the file cannot be opened and "error:
// SESSION_WRITE_FAILED: " once it is open, both OUTPUT_FAILURE.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

// "session_state: ", "session_repeated: ", "session_connections_left: " and
// "session_hard_findings: ". Refused with INPUT_OR_PARSE: no "--source", a
// board that cannot be read or a source whose bytes cannot be read (no
// digest of nothing is ever stored); with OUTPUT_FAILURE: a session that
// belongs to another board or was judged under other rules.
CliExit RunSessionAdd(const BoardCliOptions& cli, std::ostream& out, std::ostream& err);

// "session_source: ", one "session_state: " line per state in id order and
// "session_best: " when there is a best state. Reads no board and changes
// nothing in the session.
CliExit RunSessionList(const BoardCliOptions& cli, std::ostream& out, std::ostream& err);

// "session_exported: " once the copy is written. INPUT_OR_PARSE for no
// "--output", an unreadable board, a session of another board and a state
// reference that names no state; OUTPUT_FAILURE for a copy not written.
CliExit RunSessionExport(const BoardCliOptions& cli, std::ostream& out, std::ostream& err);

}  // namespace router::app
