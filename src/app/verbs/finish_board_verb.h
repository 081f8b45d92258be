#pragma once

// "--finish-board": finishes the copper a routed board adds to its unrouted
// source (tidy, merge, taut, bends, curved joins in the chosen styles,
// tangent arcs, optional tessellation) and writes the source with the
// finished copper appended. The copy is proved before it is published: read
// back from its own text, it must keep the routed board's open connections
// and joined nets. A finish that adds hard findings is refused, and a CSV
// report of the curved joins can be written beside.

#include <ostream>
#include <string>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"
#include "routing/shape/finishing.h"

namespace router::app {

// The finish report: the header
// "x_nm,y_nm,net,style,largest_jump_per_mm,length_change_um,largest_turn_rad"
// and one row per curved join, lines ended by "\n" alone.
[[nodiscard]] std::string FinishReportText(const routing::FinishingResult& result);

// 0 when the copy is written; 3 for boards that cannot be read or are not
// one design, 6 for a finish that breaks what the routed board held, 8 for
// a copy or report that cannot be written.
[[nodiscard]] CliExit RunFinishBoard(const BoardCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
