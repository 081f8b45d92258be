#pragma once

// "--mitigate-board": repairing a routed board whose copper clashes. The
// violation mitigation of the grid router rips the nets caught in clashes and
// routes them again; the verb reports the clashes and open connections before
// and after, and writes a routed copy of the source carrying the copper the
// mitigated board adds to it.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

// Report lines on `out`, "error: " lines on `err`. 3 for a board that cannot
// be read or boards of two designs, 8 when the copy is not written (an
// output that exists among them), 5 when clashes remain, else 0.
[[nodiscard]] CliExit RunMitigateBoard(const BoardCliOptions& cli, std::ostream& out, std::ostream& err);

}  // namespace router::app
