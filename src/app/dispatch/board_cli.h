#pragma once

#include <functional>
#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"
#include "app/verbs/combined_verb.h"

namespace router::app {

// A verb body that the layers above provide.
using BoardVerbBody = std::function<CliExit(const BoardCliOptions&, std::ostream&, std::ostream&)>;

// What the layers above plug into the board verbs: the transaction runners
// of the combined route, the --cluster-worker verb and the --route-beam
// verb. Any may be empty: the combined route then refuses "--cluster-dir"
// and "--cluster-server", and the verb left empty is not built.
struct BoardVerbHooks {
  RunnerInstaller transaction_runners;
  BoardVerbBody cluster_worker;
  BoardVerbBody route_beam;
};

// The one entry of every parsed board verb: the verb's body, then, with
// "--profile BASE", the profiler's reports BASE.txt and BASE.csv (a report
// that could not be written turns SUCCESS, ROUTE_INCOMPLETE and
// INTERNAL_INVALID into OUTPUT_FAILURE; nothing recorded only warns). The body
// never lets an exception out: one that escaped a verb ends it with
// "blocked: ROUTING_INTERNAL_ERROR: " and its text, and INTERNAL_ERROR.
[[nodiscard]] CliExit RunBoardCommand(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                                      const BoardVerbHooks& hooks = {});

// None gives USAGE and prints nothing; the verbs not built yet end with
// "error: CLI_NOT_BUILT: " and the verb as typed, and USAGE; a refused
// command line gives its "error: " line and USAGE; "--route-combined" runs
// the combined-route verb, "--route-topological" the topological verb,
// "--route-board" (and any number past the table) the route-board verb.
[[nodiscard]] CliExit RunBoardCommandBody(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                                          const BoardVerbHooks& hooks = {});

}  // namespace router::app
