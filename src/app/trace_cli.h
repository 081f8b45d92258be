#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "app/board_cli.h"
#include "app/cli_exit.h"
#include "app/cli_words.h"
#include "app/dsn_cli.h"

namespace router::app {

// Not built yet: the trace verbs. Their parser answers no verb.
enum class TraceVerb { None };

struct TraceCliOptions {
  TraceVerb verb = TraceVerb::None;
};

[[nodiscard]] TraceCliOptions ParseTraceCommand(const CliWords& words);
[[nodiscard]] CliExit RunTraceCommand(const TraceCliOptions& options, std::ostream& out, std::ostream& err);

// One callable per heavy verb family, and the routing defaults their parsers
// start from. Any callable may be empty: its family then claims nothing.
struct CliEntryPoints {
  std::function<std::optional<int>(const CliWords&, std::ostream&, std::ostream&)> cluster;
  std::function<CliExit(const DsnCliOptions&, std::ostream&, std::ostream&)> dsn;
  std::function<CliExit(const BoardCliOptions&, std::ostream&, std::ostream&)> board;
  std::string routing_defaults;
};

// The entry table of this program, with the routing defaults of the
// process-wide configuration as it stands now.
[[nodiscard]] CliEntryPoints ProductEntryPoints();

// Offers the command to the trace, cluster, Specctra and board families in
// that order; the first that claims it runs it. Empty when none claimed it.
// Prints nothing itself.
[[nodiscard]] std::optional<CliExit> DispatchProductCommand(const CliWords& words, std::ostream& out,
                                                            std::ostream& err, const CliEntryPoints& entries);

}  // namespace router::app
