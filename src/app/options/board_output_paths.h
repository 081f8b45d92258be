#pragma once

// The files a board command writes, held apart from the files it reads and
// from each other.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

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

// Why a routed copy cannot be written at `output`, found before any work
// is done: a destination that exists (KICAD_WRITE_EXISTS, OUTPUT_CONFLICT)
// or a folder that cannot take a new file, with the system's reason
// (KICAD_WRITE_IO, OUTPUT_FAILURE). The copy is written at the end all the
// same, and refused there if the destination changed in the meantime.
struct CopyRefusal {
  CliExit exit = CliExit::OUTPUT_FAILURE;
  std::string code;
  std::string message;
};
[[nodiscard]] std::optional<CopyRefusal> RefuseCopyDestination(const std::filesystem::path& output);

}  // namespace router::app
