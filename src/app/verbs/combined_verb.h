#pragma once

// The --route-combined verb: a KiCad board routed end to end through the
// combined pipeline, with its report, an optional routing session (each
// stage stored, a stored state resumed), the length-optimisation trial, the
// finishing of the added copper, the routed copy and the via-in-pad
// fabrication note.

#include <functional>
#include <optional>
#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"
#include "pipeline/combined_routing.h"

namespace router::app {

// Runs the verb for accepted options. Report lines go to `out`, "error: "
// lines and progress to `err`. SUCCESS when every wanted connection was
// made; ROUTE_INCOMPLETE otherwise; CAPABILITY_BLOCKED when a board refused
// before routing was to be written; INTERNAL_INVALID when the written copper
// breaks a rule; OUTPUT_FAILURE when a copy (an output that exists among
// them), a note or a session state could not be written; INTERNAL_ERROR
// when the route itself failed.
//
// With "--cluster-dir" or "--cluster-server" the run's rip-up transactions
// are handed elsewhere by the runner `install` puts into the run's options
// (which outlive the runner); a code from it ends the run before routing,
// its "error: " line written. Without an installer (this layer knows no
// cluster) those options end the run as not built.
using RunnerInstaller = std::function<std::optional<CliExit>(
    const BoardCliOptions& cli, pipeline::CombinedRoutingOptions& options, std::ostream& err)>;
[[nodiscard]] CliExit RunCombined(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                                  const RunnerInstaller& install = {});

}  // namespace router::app
