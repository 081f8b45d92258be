#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "app/cli_exit.h"
#include "app/cli_words.h"

namespace router::app {

// The Specctra verbs.
enum class DsnMode : std::uint32_t {
  None = 0,
  Inspect = 1,       // "--inspect-dsn"
  Route = 2,         // "--route-dsn"
  CheckSession = 3,  // "--check-session"
};

// Not built yet beyond the verb: no option is read.
struct DsnCliOptions {
  DsnMode mode = DsnMode::None;
  std::string verb_word;  // the verb as typed
};

// The mode is set only when the first word is exactly one of the verbs.
[[nodiscard]] DsnCliOptions ParseDsnCommand(const CliWords& words, std::string_view routing_defaults);

// Runs a parsed Specctra verb. Not built yet: every verb ends with
// "error: CLI_NOT_BUILT: " and the verb, and USAGE; None gives USAGE and
// prints nothing.
[[nodiscard]] CliExit RunDsnCommand(const DsnCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::app
