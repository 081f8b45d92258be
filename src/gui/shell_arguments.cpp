/*
 * Turns the command line into a ShellArguments value and builds the two texts the shell can print.
 * Parsing prints nothing and does not stop at a bad word: an unknown option is recorded in `error`
 * and a help request in `help`, and the caller decides what counts when several fields are set.
 * The text functions depend only on their arguments.
 */
#include "gui/shell_arguments.h"

#include <string_view>

namespace router::gui {

ShellArguments ParseShellArguments(int argc, const char* const* argv) {
  ShellArguments arguments;
  bool options_ended = false;
  // Starts at 1 because argv[0] is the program's name; with no further arguments the result keeps
  // its defaults.
  for (int index = 1; index < argc; ++index) {
    const std::string_view word = argv[index];
    // Only the first "--" is the separator: in "-- --" the second one becomes the board's name.
    if (!options_ended && word == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && (word == "--help" || word == "-h")) {
      arguments.help = true;
      continue;
    }
    // A lone "-" is a file name; anything else beginning with "-" was meant
    // as an option, and opening it as a board would only say "cannot open".
    if (!options_ended && word.size() > 1 && word.front() == '-') {
      // Keeps the first unknown option and reads on, so "-x -y --help" reports -x and still sets
      // `help`.
      if (arguments.error.empty()) arguments.error = "unknown option " + std::string(word);
      continue;
    }
    if (!arguments.board) arguments.board = std::filesystem::path(word);
  }
  return arguments;
}

std::string ShellUsage() {
  return "usage: quorvel_gui [BOARD]\n"
         "Opens the desktop program, with BOARD open when one is given: a KiCad board (.kicad_pcb, with its\n"
         ".kicad_pro and .kicad_dru beside it) or a Specctra design (.dsn). Only the first BOARD is opened.\n"
         "It needs a graphical display: an X server named by DISPLAY (under ssh, ssh -X; on a machine\n"
         "without one, xvfb-run quorvel_gui). Its settings are settings.txt and config.yml in\n"
         "$XDG_CONFIG_HOME/Quorvel (else ~/.config/Quorvel); its log is logs/quorvel_gui.log beside the\n"
         "program, or in that settings folder where no file can be made beside the program. Routes run on\n"
         "this machine's agent (quorvel_cli beside the program).\n"
         "  -h, --help  print this text and end\n"
         "  --          every argument after it is a board, even one beginning with -\n";
}

std::string NoDisplayText(const std::string& glfw_error) {
  return "quorvel_gui: no display: quorvel_gui is a desktop program and needs a graphical display (an X server "
         "named by DISPLAY, or xvfb-run for one of its own); the display could not be opened: " +
         (glfw_error.empty() ? std::string("no reason given") : glfw_error) +
         "\nquorvel_cli routes boards without one (quorvel_cli --help).\n";
}

}  // namespace router::gui
