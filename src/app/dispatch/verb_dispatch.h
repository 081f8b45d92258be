#pragma once

// The verb dispatcher of the command-line program: every command is offered
// to the verb families in a fixed order, and the first that claims it runs it.

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "app/dispatch/board_cli.h"
#include "app/options/cli_exit.h"
#include "app/options/cli_words.h"
#include "app/verbs/dsn_cli.h"

namespace router::app {

// One callable per heavy verb family, and the routing defaults their parsers
// start from. Any callable may be empty: its family then claims nothing.
struct CliEntryPoints {
  std::function<std::optional<int>(const CliWords&, std::ostream&, std::ostream&)> cluster;
  std::function<CliExit(const DsnCliOptions&, std::ostream&, std::ostream&)> dsn;
  std::function<CliExit(const BoardCliOptions&, std::ostream&, std::ostream&)> board;
  std::string routing_defaults;
};

// The entry table of the application layer's verbs (Specctra and board),
// with the routing defaults of the process-wide configuration as it stands
// now. Its cluster callable is empty: the program adds the cluster verbs.
[[nodiscard]] CliEntryPoints ProductEntryPoints();

// Offers the command to the trace, cluster, Specctra and board families in
// that order; the first that claims it runs it. Empty when none claimed it.
// Prints nothing itself.
[[nodiscard]] std::optional<CliExit> DispatchProductCommand(const CliWords& words, std::ostream& out,
                                                            std::ostream& err, const CliEntryPoints& entries);

}  // namespace router::app
