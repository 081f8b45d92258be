#include "cluster/verbs/beacon_answers.h"

#include <algorithm>

#include "cluster/protocol/log_stamp.h"
#include "cluster/verbs/verb_output.h"

namespace router::cluster {

std::vector<LanAgent> ListWorkers(const WorkerList& workers) {
  std::vector<LanAgent> agents;
  for (const Worker* worker : workers) {
    if (std::optional<LanAgent> agent = worker->Describe()) agents.push_back(std::move(*agent));
  }
  return agents;
}

std::vector<std::string> TakeWorkers(const WorkerList& workers, const TakeRequest& request,
                                     std::string_view sender_host) {
  std::vector<std::string> taken;
  const auto named = [&request](const std::string& id) {
    return std::find(request.machine_ids.begin(), request.machine_ids.end(), id) != request.machine_ids.end();
  };
  for (Worker* worker : workers) {
    const std::optional<LanAgent> agent = worker->Describe();
    if (!agent || !named(agent->machine_id)) continue;
    // One call per worker however often the request names it; the worker
    // checks the MAC, the clock and the nonce against its own token.
    if (worker->Take(request, sender_host)) taken.push_back(agent->machine_id);
  }
  return taken;
}

bool StartWorkerBeacon(AgentBeacon& beacon, std::string_view host, std::uint16_t port, const WorkerList& workers,
                       std::ostream& out) {
  if (port == 0) return false;
  std::string error;
  // No token source: each worker checks a take with its own token, and
  // the workers of one process need not share one.
  const bool started = beacon.Start(
      net::Endpoint{std::string(host), port}, [workers] { return ListWorkers(workers); },
      [workers](const TakeRequest& request, std::string_view sender_host) {
        return TakeWorkers(workers, request, sender_host);
      },
      {}, &error);
  if (!started) {
    PrintLine(out, Stamped("[Worker] warning: not answering the LAN on UDP " + std::to_string(port) + " (" + error +
                           ")"));
  }
  return started;
}

}  // namespace router::cluster
