#pragma once

// "--optimise-board": improving copper already routed and saved on a board.
// The copper the routed board adds to its unrouted source is optimised, every
// counter of the run is reported, and a strictly better route is written as a
// new routed copy of the source, published only once its text has been read
// back and shown to hold exactly that route.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

// Report lines on `out`, "error: " lines on `err`. 3 for unreadable or
// mismatched boards, 5 when the optimised route does not validate, 7 for an
// "--optimise-report" that exists (checked before anything is written), 8
// for a copy or report that cannot be written or verified, else 0.
[[nodiscard]] CliExit RunOptimiseBoard(const BoardCliOptions& cli, std::ostream& out, std::ostream& err);

}  // namespace router::app
