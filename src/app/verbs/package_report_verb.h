#pragma once

// "--package-report": what a board's packages ask of the router before any
// copper is laid. How each footprint is classified, the package rules in
// force, whether a dogbone fanout or a via in the pad fits under each grid
// array, how many traces pass between neighbouring pins, the angles at
// which existing tracks enter pads, the pin density and how the nets fall
// into the project's net classes. Reads the board and its project; writes
// nothing but report lines.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

// SUCCESS, or INPUT_OR_PARSE after "error: KICAD_READ_FAILED: " for a board
// that cannot be read. A missing project only drops the net-class lines.
CliExit RunPackageReport(const BoardCliOptions& cli, std::ostream& out, std::ostream& err);

}  // namespace router::app
