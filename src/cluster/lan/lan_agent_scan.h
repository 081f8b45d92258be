#pragma once

// Listing the agents that answer on the local network: one query to the
// agent beacons, answers collected for a fixed time, one entry per agent
// machine, sorted for display. Blocks its caller for the whole time-out,
// keeps no state and takes no lock.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cluster/lan/lan_agent.h"
#include "core/json.h"
#include "net/endpoint.h"

namespace router::cluster {

// Sends {"quorvel_agents":1} to each target (every broadcast address when
// there are none) at `port` and gathers the answers until `timeout_ms` has
// passed. Each agent's `address` is the host its answer came from; a later
// answer for a machine replaces the earlier one. Sorted by hostname, name,
// then machine id, byte by byte. Empty when nothing was sent or nobody
// answered; a time-out of 0 or less returns once the query is sent.
[[nodiscard]] std::vector<LanAgent> ScanLanAgents(std::uint16_t port, std::int32_t timeout_ms,
                                                  const std::vector<std::string>& targets);

// One answer of a scan: kept under its machine id when it is an agent's
// answer, with the sender's host as its address.
void RecordLanAnswer(std::map<std::string, LanAgent>& agents, const json::Members& members,
                     const net::Endpoint& sender);
// The gathered agents in display order.
[[nodiscard]] std::vector<LanAgent> SortedLanAgents(std::map<std::string, LanAgent> agents);

}  // namespace router::cluster
