#pragma once

// The executors of "route" and "transaction" jobs. A route job routes one
// variant of a board, as a cluster search hands its variants out, and
// answers with the copper the route added; a transaction job answers one
// rip-up transaction question of a combined route that another process
// offered to the cluster. Both fetch the board and its project files as
// the product executor does.
//
// Every job carries the routing-defaults text of the process that made it
// ("routing_defaults"), so that its arguments are parsed over the sender's
// defaults rather than this agent's own. Bad payloads fail as input, files
// that cannot be fetched and exceptions of the work itself as worker.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "cluster/folder/cluster_job.h"
#include "cluster/jobs/route_job.h"
#include "cluster/worker/worker.h"
#include "routing/model/routing_control.h"

namespace router::cluster {

// The route itself: the job (its "args", "mode", "variant", starting
// "copper", and the sender's routing defaults as a route job payload), the
// fetched board file, the job's control, the agent's server as
// "host:port" (empty: no server, all rip-up work stays here), and the
// route job's own id and attempt, on whose behalf rip-up transactions may
// be offered to that server.
using RouteJobFunction =
    std::function<RouteJobResult(const cluster::ClusterJob& job, const std::filesystem::path& board,
                                 routing::RoutingControl* control, const std::string& server,
                                 std::int64_t parent_job_id, std::int64_t parent_attempt)>;

// The route executor around `route`. While the route runs, a watcher
// passes the job's stop flag on to the control and reports progress every
// 500 ms. The result: "mode", "variant", "connections_left",
// "hard_findings", "board_sha256", "copper_sha256" (the SHA-256 of
// "copper"), "copper" and "stopped".
[[nodiscard]] cluster::JobExecutor RouteJobExecutorWith(RouteJobFunction route);

// The route executor of an agent: RunRouteJob over the sender's routing
// defaults, its rip-up transactions offered to the agent's server through
// a server transaction runner when this machine holds the cluster's token
// (else all answered here).
[[nodiscard]] cluster::JobExecutor RouteJobExecutor();

// Captures nothing; answers {"answer": text}, the rip-up outcome or the
// refusal line of RunTransactionJob. A refusal is an answer, not a failure.
[[nodiscard]] cluster::JobExecutor TransactionJobExecutor();

}  // namespace router::cluster
