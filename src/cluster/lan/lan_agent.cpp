#include "cluster/lan/lan_agent.h"

#include <utility>

#include "cluster/protocol/cluster_mac.h"

namespace router::cluster {
namespace {

constexpr std::size_t kNonceBytes = 16;

bool IsOne(const json::Members& members, std::string_view key) { return json::IntegerField(members, key) == 1; }

std::string TextOr(const json::Members& members, std::string_view key) {
  return json::TextField(members, key).value_or("");
}

std::int64_t IntegerOr(const json::Members& members, std::string_view key) {
  return json::IntegerField(members, key).value_or(0);
}

std::string TakeMacText(const TakeRequest& request) {
  std::string text = "take\n";
  text.append(std::to_string(request.ts_ms)).append("\n").append(request.nonce).append("\n");
  for (std::size_t i = 0; i < request.machine_ids.size(); ++i) {
    if (i > 0) text.append(",");
    text.append(request.machine_ids[i]);
  }
  text.append("\n").append(request.server_address).append("\n");
  if (request.server_port) text.append(std::to_string(*request.server_port));
  text.append("\n").append(request.cluster);
  return text;
}

}  // namespace

json::ObjectWriter LanAgentFields(const LanAgent& agent) {
  json::ObjectWriter writer;
  writer.Text("machine_id", agent.machine_id)
      .Integer("agent_id", agent.agent_id)
      .Text("name", agent.name)
      .Text("hostname", agent.hostname)
      .Text("platform", agent.platform)
      .Text("version", agent.version)
      .Text("cluster", agent.cluster)
      .Text("server", agent.server)
      .Text("state", agent.state)
      .Integer("permille", agent.permille)
      .Text("detail", agent.detail)
      .Integer("threads", agent.threads)
      .Text("address", agent.address);
  if (agent.job_id) writer.Integer("job_id", *agent.job_id);
  return writer;
}

std::optional<LanAgent> LanAgentFromJson(const json::Members& members) {
  LanAgent agent;
  agent.machine_id = TextOr(members, "machine_id");
  if (agent.machine_id.empty()) return std::nullopt;
  agent.agent_id = IntegerOr(members, "agent_id");
  agent.name = TextOr(members, "name");
  agent.hostname = TextOr(members, "hostname");
  agent.platform = TextOr(members, "platform");
  agent.version = TextOr(members, "version");
  agent.cluster = TextOr(members, "cluster");
  agent.server = TextOr(members, "server");
  agent.state = TextOr(members, "state");
  agent.job_id = json::IntegerField(members, "job_id");
  agent.permille = IntegerOr(members, "permille");
  agent.detail = TextOr(members, "detail");
  agent.threads = IntegerOr(members, "threads");
  agent.address = TextOr(members, "address");
  return agent;
}

std::string LanListingQuery() {
  json::ObjectWriter writer;
  writer.Integer("quorvel_agents", 1);
  // {"quorvel_agents":1,"pad":"..."}: 28 bytes around the padding.
  writer.Text("pad", std::string(kLanListingQueryBytes - 28, ' '));
  return writer.Str();
}

std::string LanAgentAnswer(const LanAgent& agent) { return LanAgentFields(agent).Integer("quorvel_agent", 1).Str(); }

bool IsLanListingQuery(const json::Members& members) { return IsOne(members, "quorvel_agents"); }

std::optional<LanAgent> LanAgentAnswerFromJson(const json::Members& members) {
  if (!IsOne(members, "quorvel_agent")) return std::nullopt;
  return LanAgentFromJson(members);
}

std::string ToJson(const TakeRequest& request) {
  json::ObjectWriter writer;
  writer.Integer("router_take", 1).Texts("machine_ids", request.machine_ids);
  if (request.server_port) writer.Integer("server_port", *request.server_port);
  writer.Text("server_address", request.server_address)
      .Text("cluster", request.cluster)
      .Integer("ts", request.ts_ms)
      .Text("nonce", request.nonce)
      .Text("mac", request.mac);
  return writer.Str();
}

std::optional<TakeRequest> TakeRequestFromJson(const json::Members& members) {
  if (!IsOne(members, "router_take")) return std::nullopt;
  TakeRequest request;
  request.machine_ids = json::TextsField(members, "machine_ids").value_or(std::vector<std::string>{});
  request.server_port = json::IntegerField(members, "server_port");
  request.server_address = TextOr(members, "server_address");
  request.cluster = TextOr(members, "cluster");
  request.ts_ms = IntegerOr(members, "ts");
  request.nonce = TextOr(members, "nonce");
  request.mac = TextOr(members, "mac");
  return request;
}

std::string TakeMac(std::string_view token, const TakeRequest& request) {
  return HmacSha256Hex(token, TakeMacText(request));
}

bool TakeMacMatches(std::string_view token, const TakeRequest& request) {
  return HmacSha256Matches(token, TakeMacText(request), request.mac);
}

TakeRequest SignedTake(std::vector<std::string> machine_ids, std::uint16_t server_port, std::string server_address,
                       std::string cluster, std::string_view token, std::int64_t now_ms) {
  TakeRequest request;
  request.machine_ids = std::move(machine_ids);
  request.server_port = server_port;
  request.server_address = std::move(server_address);
  request.cluster = std::move(cluster);
  request.ts_ms = now_ms;
  request.nonce = RandomHex(kNonceBytes);
  request.mac = TakeMac(token, request);
  return request;
}

std::optional<net::Endpoint> TakeServer(const TakeRequest& request, std::string_view sender_host) {
  if (request.server_address.empty()) {
    if (!request.server_port || *request.server_port < 1 || *request.server_port > 65535) return std::nullopt;
    return net::Endpoint{std::string(sender_host), static_cast<std::uint16_t>(*request.server_port)};
  }
  // No default host: the window's take names the bare host 127.0.0.1 and
  // stays unanswered, so that the window starts a worker of its own.
  std::optional<net::Endpoint> server = net::ParseEndpoint(request.server_address, "");
  if (!server || server->port == 0) return std::nullopt;
  return server;
}

std::string TakeReply(const std::vector<std::string>& machine_ids) {
  return json::ObjectWriter().Integer("router_taken", 1).Texts("machine_ids", machine_ids).Str();
}

std::optional<std::vector<std::string>> TakeReplyFromJson(const json::Members& members) {
  if (!IsOne(members, "router_taken")) return std::nullopt;
  return json::TextsField(members, "machine_ids");
}

}  // namespace router::cluster
