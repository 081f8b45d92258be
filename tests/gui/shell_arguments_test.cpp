/*
 * Feeds a table of command lines to ParseShellArguments and compares the help flag, the board and
 * the error text with each row. A mismatch is reported with the first word of its row.
 */
#include "gui/shell_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace router::gui {
namespace {

TEST(ShellArguments, TheFirstBoardOpensAndOptionsAreToldApartFromBoards) {
  struct Case {
    std::vector<const char*> words;  // after the program's name
    bool help;
    const char* board;  // empty: none
    const char* error;
  };
  const Case cases[] = {
      {{}, false, "", ""},
      {{"a.kicad_pcb", "b.kicad_pcb"}, false, "a.kicad_pcb", ""},
      {{"a.kicad_pcb", "-h"}, true, "a.kicad_pcb", ""},
      {{"--board=x"}, false, "", "unknown option --board=x"},
      {{"-"}, false, "-", ""},
      {{"--", "--help", "-x.dsn"}, false, "--help", ""},
  };
  for (const Case& c : cases) {
    // The program's name takes index 0, as in main. No null follows the last word, so the parser
    // must stop at the count it is given.
    std::vector<const char*> argv{"quorvel_gui"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const ShellArguments parsed = ParseShellArguments(static_cast<int>(argv.size()), argv.data());
    const std::string shown = c.words.empty() ? "(none)" : c.words.front();
    EXPECT_EQ(parsed.help, c.help) << shown;
    // A missing board and an empty path both read as "" here, so this check can't tell them apart.
    EXPECT_EQ(parsed.board.value_or("").string(), c.board) << shown;
    EXPECT_EQ(parsed.error, c.error) << shown;
  }
}

}  // namespace
}  // namespace router::gui
