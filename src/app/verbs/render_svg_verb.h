#pragma once

// "--render-svg": a KiCad board, or two side by side with "--compare", as an
// SVG picture written to "--output". Reads only the board files (no project,
// rules or configuration beside them) and routes nothing.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

// "render_written: " (the picture's file name) and "render_bytes: " on
// success. INPUT_OR_PARSE after "error: " and the reader's reason for a
// board that cannot be read, nothing written; OUTPUT_FAILURE after "error:
// SVG_WRITE: <path>: <reason>" when the picture cannot be written. The
// picture is written whole beside its destination and renamed over it, so
// an existing picture is replaced but never left half written.
CliExit RunRenderSvg(const BoardCliOptions& cli, std::ostream& out, std::ostream& err);

}  // namespace router::app
