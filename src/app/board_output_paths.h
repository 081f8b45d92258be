#pragma once

// The files a board command writes, held apart from the files it reads and
// from each other.

#include <filesystem>
#include <string>
#include <vector>

#include "app/board_options.h"

namespace router::app {

// A file of the command with the option that named it.
struct NamedPath {
  std::string option;
  std::filesystem::path path;
};

// What the command reads: the board, the source, the play file, the rule
// scripts, the compare board and the session, and beside each board its
// project, design rules and rule script.
[[nodiscard]] std::vector<NamedPath> BoardCommandInputs(const BoardCliOptions& options);

// What the command writes besides the trace: the routed copy and the side
// files, the profile's two files among them.
[[nodiscard]] std::vector<NamedPath> BoardCommandOutputs(const BoardCliOptions& options);

// The files beside a board that a run reads with it.
[[nodiscard]] std::vector<std::filesystem::path> BoardCompanions(const std::filesystem::path& board);

// Refuses (in `options`) a trace over any file of the command
// (TRACE_WRITE_SAME_PATH), a side file of the wrong kind
// (CLI_OUTPUT_EXTENSION), and an output over an input or over another output
// (CLI_OUTPUT_IS_INPUT); true when none of these holds.
[[nodiscard]] bool CheckOutputPaths(BoardCliOptions& options);

}  // namespace router::app
