#pragma once

// The arguments of a board command that travel with the jobs it hands out,
// so that a worker parses them with the same parser and routes under the
// same settings.

#include <filesystem>
#include <string>
#include <vector>

#include "app/options/board_options.h"

namespace router::app {

// The typed arguments without the verb, the word the parser took as the
// board (wherever it stood), and the options that name the command's own
// files, destinations, cluster set-up, beam shape, session bookkeeping or
// trace, each with its value. Everything else travels exactly as typed.
[[nodiscard]] std::vector<std::string> JobArguments(const BoardCliOptions& options);

// Empty when a worker accepts `arguments` as a routing job of `board`
// (parsed behind "--route-combined BOARD --source BOARD" with the built-in
// routing defaults), else the refusal to show.
[[nodiscard]] std::string CheckRouteArguments(const std::filesystem::path& board,
                                              const std::vector<std::string>& arguments);

}  // namespace router::app
