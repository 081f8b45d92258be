#pragma once

// How a routing verb ends the trace it was asked for.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"
#include "trace/jsonl_trace_writer.h"

namespace router::app {

// Closes `writer` (null when no trace was asked for) with the name of
// `code` as the run's terminal text, reports the trace's outcome and
// returns the code the verb ends with: `code` itself, or TRACE_UNPUBLISHED
// when the trace was required and could not be published.
[[nodiscard]] CliExit CloseTrace(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                                 trace::JsonlTraceWriter* writer, CliExit code);

// The same, for the Specctra route, which shares the board verbs' trace
// options.
[[nodiscard]] CliExit CloseRunTrace(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                                    trace::JsonlTraceWriter* writer, CliExit code);

}  // namespace router::app
