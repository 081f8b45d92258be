#pragma once

// "--check-board": judges the copper a KiCad board already carries, without
// routing: copper counts, what stays open, the finish of the copper,
// clearance margins, manufacturing checks, every validation finding with a
// located explanation of collisions and outline breaches, the project rules
// this system cannot honour, the grid step, the rule listing and a verdict.
// Nothing is written to disk.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

// 0 when every connection is made and there is no finding, 5 otherwise; 3
// for a board or rule script that cannot be read.
[[nodiscard]] CliExit RunCheckBoard(const BoardCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
