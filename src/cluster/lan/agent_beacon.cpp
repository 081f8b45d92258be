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
  const std::optional<json::Value> document = json::ParseDocument(datagram.text, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return;
  const auto& pointer = std::get<json::kObjectIndex>(document->data);
  if (!pointer) return;
  const json::Members& members = *pointer;
  const net::Endpoint sender{datagram.sender, datagram.sender_port};
  if (IsLanListingQuery(members)) {
    AnswerListing(sender, socket);
    return;
  }
  if (const std::optional<TakeRequest> request = TakeRequestFromJson(members)) AnswerTake(*request, sender, socket);
}

void AgentBeacon::AnswerListing(const net::Endpoint& sender, net::UdpSocket& socket) {
  for (const LanAgent& agent : list_()) {
    if (agent.machine_id.empty()) continue;
    (void)socket.SendTo(sender, LanAgentAnswer(agent));
  }
}

void AgentBeacon::AnswerTake(const TakeRequest& request, const net::Endpoint& sender, net::UdpSocket& socket) {
  const std::optional<net::Endpoint> server = TakeServer(request, sender.host);
  if (!server || request.machine_ids.empty()) return;
  if (token_ && !TakeIsAuthentic(request, token_(), WallClockMs(), nonces_)) return;
  const std::vector<std::string> agreed = take_(request, sender.host);
  if (!agreed.empty()) (void)socket.SendTo(sender, TakeReply(agreed));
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
