#include "cluster/lan/lan_agent_scan.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "cluster/lan/datagram_exchange.h"

namespace router::cluster {

void RecordLanAnswer(std::map<std::string, LanAgent>& agents, const json::Members& members,
                     const net::Endpoint& sender) {
  std::optional<LanAgent> agent = LanAgentAnswerFromJson(members);
  if (!agent) return;
  agent->address = sender.host;
  std::string key = agent->machine_id;
  agents.insert_or_assign(std::move(key), std::move(*agent));
}

std::vector<LanAgent> SortedLanAgents(std::map<std::string, LanAgent> agents) {
  std::vector<LanAgent> sorted;
  sorted.reserve(agents.size());
  for (auto& [machine_id, agent] : agents) sorted.push_back(std::move(agent));
  // Machine ids are unique here, so the order is total.
  std::sort(sorted.begin(), sorted.end(), [](const LanAgent& a, const LanAgent& b) {
    return std::tie(a.hostname, a.name, a.machine_id) < std::tie(b.hostname, b.name, b.machine_id);
  });
  return sorted;
}

std::vector<LanAgent> ScanLanAgents(std::uint16_t port, std::int32_t timeout_ms,
                                    const std::vector<std::string>& targets) {
  std::map<std::string, LanAgent> agents;
  Exchange(LanListingQuery(), port, timeout_ms, targets, [&](const json::Members& members, const net::Endpoint& sender) {
    RecordLanAnswer(agents, members, sender);
    return false;  // every beacon gets the whole time to answer
  });
  return SortedLanAgents(std::move(agents));
}

}  // namespace router::cluster
