#pragma once

// The arguments of a board command that travel with the jobs it hands out,
// so that a worker parses them with the same parser and routes under the
// same settings.

#include <filesystem>
#include <string>
#include <string_view>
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

// The routing-defaults text of another process (its configuration's routing
// section, as a job carries it) in the form the parser takes: read as a
// remote text, so its path-valued keys (rule scripts among them) give way
// to the built-in values and no job names a file of this machine. Empty
// stays empty: the built-in defaults.
[[nodiscard]] std::string RemoteRoutingDefaults(std::string_view routing_defaults);

// A job's arguments as the answering side reads them.
struct JobCommand {
  BoardCliOptions options;
  std::string refusal;  // the sentence to show; empty when accepted
};

// Parses `args` behind "--route-combined BOARD --source BOARD" over the
// remote form of `routing_defaults`. Refused as the parser refuses, for a
// trace option, and for an option that names a file the job does not carry
// (an output, a rule script, a session, ...): a job reads only the board
// it is given and the files beside it.
[[nodiscard]] JobCommand ParseJobCommand(const std::filesystem::path& board, const std::vector<std::string>& args,
                                         std::string_view routing_defaults);

}  // namespace router::app
