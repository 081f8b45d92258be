#pragma once

// The --route-beam verb: several variants of the grid stage are routed
// from the board's copper (variant 0 in the command's own net order and
// seed, variant j in the seeded-shuffle order with the seed + j), the best
// few are carried through the whole combined route, and every board on the
// way is a state of the routing session; the answer is the session's best
// state. With "--cluster-dir" the variants and branches are job files that
// folder workers may take; this process answers whatever is left.

#include <ostream>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"

namespace router::cluster {

// Prints the "session_state: " line of every state, "beam_continue: " per
// carried branch and "beam_best: "; with "--output" the best state is
// exported as a routed copy. USAGE without "--session" and "--source" or
// for refused combined options; INPUT_OR_PARSE for unreadable boards, a
// session of another board or other rules, an unusable job folder or a
// job that could not be answered; OUTPUT_FAILURE for a job or state not
// written; ROUTE_INCOMPLETE when no state is free of hard findings or the
// best one leaves connections open; an export's own code when it fails.
[[nodiscard]] app::CliExit RunBeam(const app::BoardCliOptions& cli, std::ostream& out, std::ostream& err);

}  // namespace router::cluster
