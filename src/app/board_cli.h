#pragma once

#include <ostream>

#include "app/board_options.h"
#include "app/cli_exit.h"

namespace router::app {

// Runs a parsed board verb. Not built yet: every verb ends with
// "error: CLI_NOT_BUILT: " and the verb as typed, and USAGE; None gives
// USAGE and prints nothing.
[[nodiscard]] CliExit RunBoardCommand(const BoardCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
