#pragma once

// quorvel_gui's command line: one optional board, or --help. Read before
// anything else starts, so that asking for the usage opens no window,
// loads no configuration and writes nothing.

#include <filesystem>
#include <optional>
#include <string>

namespace router::gui {

struct ShellArguments {
  bool help = false;                          // --help or -h anywhere
  std::optional<std::filesystem::path> board;  // the first argument that is no option
  std::string error;                           // an option the program does not know; empty when none
};

// Arguments after "--" are boards even when they begin with "-"; only the
// first board is opened, the others are ignored.
[[nodiscard]] ShellArguments ParseShellArguments(int argc, const char* const* argv);

// The usage: the launch line, what it opens and what it needs.
[[nodiscard]] std::string ShellUsage();

// The start-up failure without a display, with GLFW's own words.
[[nodiscard]] std::string NoDisplayText(const std::string& glfw_error);

}  // namespace router::gui
