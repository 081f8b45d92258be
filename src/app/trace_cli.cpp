#include "app/trace_cli.h"

#include "app/app_config.h"

namespace router::app {

TraceCliOptions ParseTraceCommand(const CliWords& words) {
  (void)words;
  return {};
}

CliExit RunTraceCommand(const TraceCliOptions& options, std::ostream& out, std::ostream& err) {
  // Unreachable while the parser claims nothing; refuse rather than pretend.
  (void)options;
  (void)out;
  err << "error: CLI_UNKNOWN_VERB: the trace verbs are not built yet\n";
  return CliExit::USAGE;
}

CliEntryPoints ProductEntryPoints() {
  CliEntryPoints entries;
  // The cluster, Specctra and board families are not built yet: their
  // callables stay empty, so they claim nothing.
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
    const BoardCliOptions board = ParseBoardCommand(words, entries.routing_defaults);
    if (board.verb != BoardVerb::None && entries.board) return entries.board(board, out, err);
  }
  return std::nullopt;
}

}  // namespace router::app
