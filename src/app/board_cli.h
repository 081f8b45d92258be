#pragma once

#include <string_view>

#include "app/cli_words.h"

namespace router::app {

// Not built yet: the board verbs. Their parser claims no command, so every
// command line passes on to the legacy verbs.
enum class BoardVerb { None };

struct BoardCliOptions {
  BoardVerb verb = BoardVerb::None;
};

[[nodiscard]] BoardCliOptions ParseBoardCommand(const CliWords& words, std::string_view routing_defaults);

}  // namespace router::app
