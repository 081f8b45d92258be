#pragma once

// The --route-combined verb: a KiCad board routed end to end through the
// combined pipeline, with its report, an optional routing session (each
// stage stored, a stored state resumed), the length-optimisation trial, the
// finishing of the added copper, the routed copy and the via-in-pad
// fabrication note.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

// Runs the verb for accepted options. Report lines go to `out`, "error: "
// lines and progress to `err`. SUCCESS when every wanted connection was
// made; ROUTE_INCOMPLETE otherwise; CAPABILITY_BLOCKED when a board refused
// before routing was to be written; INTERNAL_INVALID when the written copper
// breaks a rule; OUTPUT_FAILURE when a copy (an output that exists among
// them), a note or a session state could not be written; INTERNAL_ERROR
// when the route itself failed.
[[nodiscard]] CliExit RunCombined(const BoardCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
