#include "cluster/lan/pairing_probe.h"

#include <optional>
#include <utility>

#include "cluster/protocol/request_signing.h"
#include "core/json.h"
#include "net/endpoint.h"
#include "net/http_client.h"

namespace router::cluster {
namespace {

constexpr std::string_view kContentType = "application/json";
constexpr std::string_view kWakePath = "/v1/agent/wake";
constexpr std::string_view kUnsignedWakeAnswer = "the agent's answer is not signed with the cluster's token";

// The first eight bytes, or the whole text when shorter: enough to tell
// ids apart in a line without printing them whole.
std::string_view Short(std::string_view id) { return id.substr(0, 8); }

std::string Summary(const Capabilities& capabilities) {
  return std::to_string(capabilities.logical_threads) + " threads / " + std::to_string(capabilities.memory_mb / 1024) +
         " GB, " + std::to_string(capabilities.features.size()) + " feature(s)";
}

// What an answer said, for a reason: never nothing after a colon.
std::string Said(std::string_view body) { return body.empty() ? std::string("an empty answer") : std::string(body); }

std::string HeaderValue(const net::HttpHeaders& headers, const std::string& lower_name) {
  const auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

}  // namespace

// Reads an answered hello into the report; false when the probe ends here.
bool AcceptHello(const net::HttpResult& answer, const ProbeTarget& agent, std::string_view cluster_id,
                 ProbeReport& report) {
  report.reached = ProbeStep::Hello;
  if (answer.status != 200) {
    report.detail = "not an agent's hello (" + std::to_string(answer.status) + "): " + Said(answer.body);
    return false;
  }
  std::string error;
  const std::optional<AgentHello> hello = AgentHelloFromJson(answer.body, error);
  if (!hello) {
    report.detail = "not an agent's hello (200): " + (error.empty() ? Said(answer.body) : error);
    return false;
  }
  report.answered_machine_id = hello->machine_id;
  if (std::optional<std::string> mismatch = HelloMismatch(agent.machine_id, *hello, cluster_id)) {
    report.detail = std::move(*mismatch);
    return false;
  }
  return true;
}

// Reads the capabilities answer into the report; false when the probe ends here.
bool AcceptCapabilities(const net::HttpResult& answer, ProbeReport& report) {
  report.reached = ProbeStep::Capabilities;
  if (!answer.ok) {
    report.detail = "no capabilities answered (" + answer.error + ")";
    return false;
  }
  if (answer.status != 200) {
    report.detail = "no capabilities answered (" + std::to_string(answer.status) + ")";
    return false;
  }
  std::string error;
  const std::optional<json::Value> document = json::ParseDocument(answer.body, nullptr);
  std::optional<Capabilities> capabilities;
  if (document && document->Index() == json::kObjectIndex) {
    const auto& members = std::get<json::kObjectIndex>(document->data);
    capabilities = CapabilitiesFromJson(members ? *members : json::Members{}, error);
  }
  if (!capabilities) {
    report.detail = "unreadable capabilities: " + (error.empty() ? Said(answer.body) : error);
    return false;
  }
  report.capabilities = std::move(capabilities);
  return true;
}

std::string_view ProbeStepName(ProbeStep step) {
  switch (step) {
    case ProbeStep::Connect: return "CONNECT";
    case ProbeStep::Hello: return "HELLO";
    case ProbeStep::Capabilities: return "CAPABILITIES";
    case ProbeStep::Ready: return "READY";
  }
  return "?";
}

std::optional<std::string> HelloMismatch(std::string_view expected_machine_id, const AgentHello& hello,
                                         std::string_view cluster_id) {
  if (hello.machine_id != expected_machine_id) {
    std::string text = "another machine answers there: expected machine ";
    text.append(Short(expected_machine_id)).append(", found ").append(Short(hello.machine_id));
    if (!hello.hostname.empty()) text.append(" (").append(hello.hostname).append(")");
    return text;
  }
  if (!hello.cluster_id.empty() && hello.cluster_id != cluster_id) {
    return "the agent is paired with another cluster (" + std::string(Short(hello.cluster_id)) + ")";
  }
  return std::nullopt;
}

bool CapabilitiesDiffer(const Capabilities& a, const Capabilities& b) {
  return a.architecture != b.architecture || a.logical_threads != b.logical_threads || a.memory_mb != b.memory_mb ||
         a.routing_engines != b.routing_engines || a.features != b.features || a.job_types != b.job_types;
}

ProbeReport ProbePairedAgent(const ProbeTarget& agent, std::string_view server_address, std::uint16_t server_port,
                             std::string_view cluster_id, std::string_view token, std::int32_t timeout_ms) {
  ProbeReport report;
  report.agent_id = agent.agent_id;
  if (agent.port == 0 || agent.host.empty()) {
    report.detail = "no address to reach it at; it must come to the server by itself";
    return report;
  }
  const net::Endpoint endpoint{agent.host, agent.port};

  const net::HttpResult hello = net::HttpCall(endpoint, "GET", "/v1/agent/hello", "", kContentType, timeout_ms);
  if (!hello.ok) {
    report.detail = "nothing answers at " + endpoint.Str() + " (" + hello.error + ")";
    return report;
  }
  if (!AcceptHello(hello, agent, cluster_id, report)) return report;

  const net::HttpResult capabilities =
      net::HttpCall(endpoint, "GET", "/v1/agent/capabilities", "", kContentType, timeout_ms);
  if (!AcceptCapabilities(capabilities, report)) return report;

  report.reached = ProbeStep::Ready;
  WakeRequest wake;
  wake.server_address = std::string(server_address);
  wake.server_port = server_port;
  wake.cluster_id = std::string(cluster_id);
  const std::string body = ToJson(wake);
  // The machine id in the signed target: the wake is this agent's only.
  const std::string path = std::string(kWakePath) + "?" + std::string(kForMachineQuery) + agent.machine_id;
  const SignedRequest signed_wake = SignRequest(token, "POST", path, body, WallClockMs());
  const net::HttpResult answer =
      net::HttpCall(endpoint, "POST", path, body, kContentType, timeout_ms, signed_wake.Headers());
  if (!answer.ok) {
    report.detail = "the wake was not answered (" + answer.error + ")";
    return report;
  }
  if (answer.status != 200) {
    report.detail = "the wake was refused (" + std::to_string(answer.status) + "): " + Said(answer.body);
    return report;
  }
  // Only an agent holding the token can sign its acceptance; anyone at
  // that address can answer 200.
  if (!ReplyIsSigned(token, signed_wake.nonce, answer.status, answer.body,
                     HeaderValue(answer.headers, "x-quorvel-reply"))) {
    report.detail = "the wake was refused (" + std::string(kUnsignedWakeAnswer) + ")";
    return report;
  }
  report.ok = true;
  report.detail = Summary(*report.capabilities) + "; woken to " +
                  (server_address.empty() ? "this server's address at port " + std::to_string(server_port)
                                          : std::string(server_address));
  return report;
}

}  // namespace router::cluster
