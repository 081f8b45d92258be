/*
 * Builds the table of verb families and offers a command to each in turn. Each parser reads the
 * same words afresh, and a verb of None passes them on to the next family.
 */
#include "app/dispatch/verb_dispatch.h"

#include <utility>

#include "app/settings/app_config.h"
#include "app/verbs/trace_cli.h"

namespace router::app {

CliEntryPoints ProductEntryPoints() {
  CliEntryPoints entries;
  // The cluster verbs sit above this layer (their jobs run its verbs): the
  // program adds them to the table.
  entries.dsn = RunDsnCommand;
  // The lambda leaves the hooks at their empty default, so through this table the beam and cluster
  // worker verbs end as not built.
  entries.board = [](const BoardCliOptions& options, std::ostream& out, std::ostream& err) {
    return RunBoardCommand(options, out, err);
  };
  entries.routing_defaults = std::move(CurrentAppConfig().routing);
  return entries;
}

std::optional<CliExit> DispatchProductCommand(const CliWords& words, std::ostream& out, std::ostream& err,
                                              const CliEntryPoints& entries) {
  {
    const TraceCliOptions trace = ParseTraceCommand(words);
    if (trace.verb != TraceVerb::None) return RunTraceCommand(trace, out, err);
  }
  if (entries.cluster) {
    if (const std::optional<int> code = entries.cluster(words, out, err)) return static_cast<CliExit>(*code);
  }
  {
    const DsnCliOptions dsn = ParseDsnCommand(words, entries.routing_defaults);
    if (dsn.mode != DsnMode::None && entries.dsn) return entries.dsn(dsn, out, err);
  }
  {
    // A refused command line still names its verb, so it is claimed here and its error is printed
    // by the board entry.
    const BoardCliOptions board = ParseBoardCommand(words, entries.routing_defaults);
    if (board.verb != BoardVerb::None && entries.board) return entries.board(board, out, err);
  }
  return std::nullopt;
}

}  // namespace router::app
