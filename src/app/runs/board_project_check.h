#pragma once

// A board verb that would read the KiCad project beside its board refuses
// to start when that project is there but cannot be read: routing or
// judging under the built-in values would pass for the board's own rules.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"
#include "routing/model/routing_model.h"

namespace router::app {

// The reader's code + ": " + the project's path + ": " + why, when the
// issues of reading the project at `project` say it is there but cannot be
// read (PROJECT_UNREADABLE, PROJECT_MALFORMED); nothing otherwise. The
// verbs' refusal below and the window's refusal to open the board.
[[nodiscard]] std::optional<std::string> UnreadableProjectRefusal(const std::filesystem::path& project,
                                                                  const std::vector<routing::RoutingIssue>& issues);

// INPUT_OR_PARSE, after one line "error: " + the reader's code + ": " +
// the project's path + ": " + why + the remedy, when the project beside the
// input board (or beside `--source`) exists and cannot be read; nothing
// when the verb reads no project, board rules are switched off, or every
// project it reads is readable or absent.
[[nodiscard]] std::optional<CliExit> RefuseUnreadableProject(const BoardCliOptions& options, std::ostream& err);

}  // namespace router::app
