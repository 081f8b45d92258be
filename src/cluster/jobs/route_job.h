#pragma once

// The routing work of one route job, one variant of a search: the board
// file read, the job's starting copper laid on it, the job's arguments
// parsed as a combined route over the sender's routing defaults, and one
// beam step routed, the grid stage alone for a "grid" job. The answer is
// the copper of the routed board that the board file lacks (the starting
// copper and what the route added) with the two numbers searches rank by,
// and the copper of the routed copy as --route-board's road keeps and
// finishes the route, in the copy's order.
// When the agent knows its server, the job's rip-up transactions may go
// back to that server as child jobs of this one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster/client/cluster_client.h"
#include "cluster/folder/cluster_job.h"
#include "pipeline/combined_routing.h"
#include "routing/model/routing_control.h"

namespace router::cluster {

struct RouteJobResult {
  // 0 routed; 1 the job's arguments, copper or options were refused, its
  // configuration differs from its sender's, or the board cannot be routed
  // as it is (the message is then --route-board's "blocked: " lines, one
  // per line); 2 the board file could not be read.
  std::int32_t status = 0;
  std::string message;  // empty when routed, else the reason
  std::string copper;   // canonical copper of the routed board against the board file
  // Those the routed copy leaves open, as --route-board counts them.
  std::uint64_t connections_left = 0;
  std::uint64_t hard_findings = 0;  // findings that are not an open connection
  bool stopped = false;             // the control asked to cancel by the time the route ended
  // The copper of the job's routed copy as --route-board keeps and finishes
  // it, in the copy's own order: a copy written from it is that verb's.
  std::string copy_copper;
};

// What the job's sender routed under. Its routing-defaults text (its
// configuration's routing section) is what the arguments are parsed over,
// so an agent's own settings never change a job; the fingerprint of the
// routing configuration the sender made from them, when it gives one, must
// be this agent's too, else the job is refused rather than routed under
// other settings.
struct RouteJobSender {
  std::string routing_defaults;  // empty: the built-in defaults
  std::string fingerprint;       // empty: none given, none checked (the benchmark's own job)
};

// What a server transaction runner is made from: the client that uploaded
// the job's board, the board, the job's arguments and the sender's routing
// defaults, and the route job the transactions are children of.
struct ServerRunnerRequest {
  std::shared_ptr<cluster::ClusterClient> client;
  std::filesystem::path board;
  std::vector<std::string> arguments;
  std::string routing_defaults;
  std::int64_t parent_job_id = 0;
  std::int64_t parent_attempt = 0;
};
// Makes the runner; `options` are the job's combined options, which outlive
// the runner. An empty maker, or an empty runner made, answers every
// transaction on this agent.
using ServerRunnerMaker =
    std::function<pipeline::TransactionRunner(const ServerRunnerRequest& request,
                                              const pipeline::CombinedRoutingOptions* options)>;

// The agent's server, where the job's transactions may be offered.
struct RouteJobServer {
  std::string endpoint;  // "[HOST:]PORT" with a host; empty: no server
  std::string token;     // the cluster token requests are signed with; never shown
  std::int64_t parent_job_id = 0;
  std::int64_t parent_attempt = 0;
  ServerRunnerMaker make_runner;
};

// Runs the job on the calling thread and prints nothing. `control` (may be
// null) is given to the route, which stops at its next check once it is
// cancelled; the result is then filled from what the route had. A server
// text that is no endpoint, an upload that fails or no maker leave every
// transaction to this agent, silently. Exceptions of the route pass to
// the caller's guard.
[[nodiscard]] RouteJobResult RunRouteJob(const cluster::ClusterJob& job, const std::filesystem::path& board_path,
                                         const RouteJobSender& sender, routing::RoutingControl* control,
                                         const RouteJobServer& server);

}  // namespace router::cluster
