#pragma once

// A board verb that would read the KiCad project beside its board refuses
// to start when that project is there but cannot be read: routing or
// judging under the built-in values would pass for the board's own rules.

#include <optional>
#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::app {

// INPUT_OR_PARSE, after one line "error: " + the reader's code + ": " +
// the project's path + ": " + why + the remedy, when the project beside the
// input board (or beside `--source`) exists and cannot be read; nothing
// when the verb reads no project, board rules are switched off, or every
// project it reads is readable or absent.
[[nodiscard]] std::optional<CliExit> RefuseUnreadableProject(const BoardCliOptions& options, std::ostream& err);

}  // namespace router::app
