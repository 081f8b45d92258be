#pragma once

// What the worker verb answers on the agent beacon: the listing of its
// running workers and the take-over of some of them by another server. The
// beacon owns the socket, the thread and the datagrams; these answers only
// ask the workers, which guard their own state.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/lan/agent_beacon.h"
#include "cluster/worker/worker.h"

namespace router::cluster {

// The workers in worker order; they outlive the beacon that answers for
// them.
using WorkerList = std::vector<Worker*>;

// Each running worker's description, in worker order; a worker that is not
// running (not started yet, or stopped) is left out.
[[nodiscard]] std::vector<LanAgent> ListWorkers(const WorkerList& workers);

// Hands the take to every running worker it names, each once, in worker
// order; a worker applies it only when its MAC verifies with that worker's
// own token (Worker::Take). The machine ids of the workers that agreed.
[[nodiscard]] std::vector<std::string> TakeWorkers(const WorkerList& workers, const TakeRequest& request,
                                                   std::string_view sender_host);

// Starts `beacon` on `host` and the port with the two answers above; port 0
// opens nothing. A beacon that cannot start costs only the warning line
// "[Worker] warning: not answering the LAN on UDP " port " (" reason ")" on
// `out`: the workers run without it. Whether it runs.
bool StartWorkerBeacon(AgentBeacon& beacon, std::string_view host, std::uint16_t port, const WorkerList& workers,
                       std::ostream& out);

}  // namespace router::cluster
