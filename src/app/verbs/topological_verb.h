#pragma once

// "--route-topological": every net of a KiCad board routed by the
// topological pipeline alone (no grid router, fanouts, shove or rip-up),
// with a report of what each of its stages did (partition, search, layer
// assignment, realisation, validation) and, with "--output", the realised
// copper written as a routed copy of the board.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

// Runs the verb for accepted options. Report lines go to `out`, "error: "
// lines and the diagnostic timings to `err`. SUCCESS when the route is
// complete, else ROUTE_INCOMPLETE; INPUT_OR_PARSE for an unreadable board or
// a rule script that fails; USAGE for a "--poured" name the board lacks;
// OUTPUT_FAILURE when the copy is not written; INTERNAL_ERROR when the route
// or its diagnostics threw; TRACE_UNPUBLISHED for a required trace that was
// not published. Exceptions of the other steps pass to the caller.
[[nodiscard]] CliExit RunTopological(const BoardCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
