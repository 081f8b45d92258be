#pragma once

#include <ostream>
#include <string_view>

#include "app/cli_words.h"

namespace router::app {

// The usage text of quorvel_cli: 51 lines, each ending with a line feed.
std::string_view LegacyUsageText();

// The last step of every command line. Not built yet: the board summary and
// the legacy per-net verbs; every command line gets the usage text on `err`
// and the exit code 2.
[[nodiscard]] int RunLegacyCommand(const CliWords& words, std::ostream& out, std::ostream& err);

}  // namespace router::app
