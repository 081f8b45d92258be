#pragma once

// The board verbs with the cluster's parts plugged in: "--cluster-worker",
// "--route-beam" (whose variants may be folder jobs), and the rip-up
// transaction runners of "--route-combined" with "--cluster-dir" (a shared
// job folder) or "--cluster-server" (a cluster server; it wins when both
// are given). The program puts RunBoardVerbs
// into the dispatcher's entry table in place of the application's own.

#include <optional>
#include <ostream>

#include "app/dispatch/board_cli.h"

namespace router::cluster {

// Installs the runner the command asks for into `options`. Both runners
// need "--source" (USAGE without it); an unusable job folder, an
// unreadable source, or a server address or token that cannot serve ends
// the run. A server that cannot take the board's upload now is no failure:
// the upload is tried again at each batch, and until it succeeds every
// transaction is answered here.
[[nodiscard]] std::optional<app::CliExit> InstallTransactionRunner(const app::BoardCliOptions& cli,
                                                                   pipeline::CombinedRoutingOptions& options,
                                                                   std::ostream& err);

[[nodiscard]] app::BoardVerbHooks ClusterBoardHooks();

// app::RunBoardCommand with ClusterBoardHooks.
[[nodiscard]] app::CliExit RunBoardVerbs(const app::BoardCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace router::cluster
