#pragma once

#include <ostream>

#include "app/options/cli_exit.h"
#include "app/options/dsn_command.h"

namespace router::app {

// Runs a parsed Specctra verb: reads and inspects the design, then routes it
// into a session file or checks a session against it; report lines on
// `out`, "error: " and "blocked: " lines on `err`. None gives USAGE and
// prints nothing.
[[nodiscard]] CliExit RunDsnCommand(const DsnCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
