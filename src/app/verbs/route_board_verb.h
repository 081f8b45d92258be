#pragma once

// "--route-board": reads one KiCad board with its project rules and rule
// scripts into a product state, applies the command line to its settings,
// tells what it knows before routing, routes on a worker thread, and then
// reports the route, writes the routed copy and the side files asked for,
// closes the trace and returns the exit code that says what happened.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

[[nodiscard]] CliExit RunRouteBoard(const BoardCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
