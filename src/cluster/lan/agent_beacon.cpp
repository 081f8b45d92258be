#include "cluster/lan/agent_beacon.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "cluster/lan/datagram_exchange.h"
#include "cluster/protocol/cluster_mac.h"
#include "core/json.h"

namespace router::cluster {
namespace {

constexpr std::size_t kNonceDigits = 32;

// Whether a take proves that its sender holds the token the workers here
// hold, and is neither stale nor played again. The nonce is recorded only
// once the MAC verified, so only holders of the token can fill the cache.
bool TakeIsAuthentic(const TakeRequest& request, std::string_view token, std::int64_t now_ms, NonceCache& nonces) {
  if (token.empty() || !IsLowerHexadecimal(request.nonce, kNonceDigits)) return false;
  if (!TakeMacMatches(token, request)) return false;
  const std::int64_t skew_ms = now_ms >= request.ts_ms ? now_ms - request.ts_ms : request.ts_ms - now_ms;
  if (skew_ms > kRequestClockToleranceMs) return false;
  return nonces.Admit(request.ts_ms, request.nonce, now_ms) == NonceCache::Admission::Fresh;
}

}  // namespace

AgentBeacon::~AgentBeacon() { Stop(); }

bool AgentBeacon::Start(const net::Endpoint& endpoint, LanAgentLister list, LanAgentTaker take,
                        ClusterTokenSource token, std::string* error) {
  list_ = std::move(list);
  take_ = std::move(take);
  token_ = std::move(token);
  return service_.Start(
      endpoint, [this](const net::UdpSocket::Datagram& datagram, net::UdpSocket& socket) { Handle(datagram, socket); },
      "agent beacon", error);
}

void AgentBeacon::Stop() { service_.Stop(); }

void AgentBeacon::Handle(const net::UdpSocket::Datagram& datagram, net::UdpSocket& socket) {
  // The budget is taken before any work: a flood costs a lookup each.
  if (!budget_.Take(datagram.sender, SteadyMs())) return;
  const net::Endpoint sender{datagram.sender, datagram.sender_port};
  for (const std::string& answer :
       BeaconAnswers(datagram.text, datagram.sender, list_, take_, token_, nonces_, WallClockMs())) {
    (void)socket.SendTo(sender, answer);
  }
}

std::vector<std::string> BeaconAnswers(std::string_view datagram, std::string_view sender_host,
                                       const LanAgentLister& list, const LanAgentTaker& take,
                                       const ClusterTokenSource& token, NonceCache& nonces, std::int64_t now_ms) {
  std::vector<std::string> answers;
  const std::optional<json::Value> document = json::ParseDocument(datagram, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return answers;
  const auto& pointer = std::get<json::kObjectIndex>(document->data);
  if (!pointer) return answers;
  const json::Members& members = *pointer;
  if (IsLanListingQuery(members)) {
    if (!list) return answers;
    // Anyone may ask, and the sender's address may be forged: the answers
    // together are at most kAnswerFactor times the query. A scanner pads
    // its query to what the agents of one process need.
    std::size_t room = kAnswerFactor * datagram.size();
    for (const LanAgent& agent : list()) {
      if (agent.machine_id.empty()) continue;
      std::string answer = LanAgentAnswer(agent);
      if (answer.size() > room) break;
      room -= answer.size();
      answers.push_back(std::move(answer));
    }
    return answers;
  }
  const std::optional<TakeRequest> request = TakeRequestFromJson(members);
  if (!request || !take) return answers;
  const std::optional<net::Endpoint> server = TakeServer(*request, sender_host);
  if (!server || request->machine_ids.empty()) return answers;
  if (token && !TakeIsAuthentic(*request, token(), now_ms, nonces)) return answers;
  const std::vector<std::string> agreed = take(*request, sender_host);
  if (!agreed.empty()) answers.push_back(TakeReply(agreed));
  return answers;
}

std::vector<std::string> TakeLanAgents(const std::vector<std::string>& machine_ids, std::uint16_t server_port,
                                       std::string_view server_address, std::string_view cluster,
                                       std::uint16_t beacon_port, std::int32_t wait_ms,
                                       const std::vector<std::string>& addresses, std::string_view token) {
  std::vector<std::string> taken;
  if (token.empty()) return taken;
  const TakeRequest request = SignedTake(machine_ids, server_port, std::string(server_address), std::string(cluster),
                                         token, WallClockMs());
  Exchange(ToJson(request), beacon_port, wait_ms, addresses, [&](const json::Members& members, const net::Endpoint&) {
    if (const std::optional<std::vector<std::string>> ids = TakeReplyFromJson(members)) {
      for (const std::string& id : *ids)
        if (std::find(taken.begin(), taken.end(), id) == taken.end()) taken.push_back(id);
    }
    return taken.size() >= machine_ids.size();
  });
  return taken;
}

}  // namespace router::cluster
