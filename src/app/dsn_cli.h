#pragma once

#include <ostream>

#include "app/cli_exit.h"
#include "app/dsn_command.h"

namespace router::app {

// Runs a parsed Specctra verb. Not built yet: every verb ends with
// "error: CLI_NOT_BUILT: " and the verb, and USAGE; None gives USAGE and
// prints nothing.
[[nodiscard]] CliExit RunDsnCommand(const DsnCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
