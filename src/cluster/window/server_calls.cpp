/*
 * Turns the window's requests into signed HTTP calls, and the JSON that comes back into rows,
 * counts or one sentence to show. FetchClusterStatus takes the longest path: it resolves the
 * setting to an endpoint, reads the status document through ObjectBody and AgentsFrom, then asks
 * separately for the agents of the local network. The administration calls take the server as text
 * through ServerOf, and those aimed at chosen agents send one request after another in
 * CallEachAgent. Apart from the discovery query, requests leave through SignedCall.
 */
#include "cluster/window/server_calls.h"

#include "app/settings/product_settings_store.h"
#include "cluster/client/client_token.h"
#include "cluster/client/cluster_client.h"
#include "cluster/protocol/log_stamp.h"
#include "net/http_client.h"

namespace router::cluster {
namespace {

constexpr std::string_view kJson = "application/json";
// Each limit counts for one request. FetchClusterStatus with a known address can wait up to 3000
// ms for the status and then up to 6000 ms for the local network's list.
constexpr std::int32_t kStatusTimeoutMs = 3000;
constexpr std::int32_t kAgentCallTimeoutMs = 30000;
constexpr std::int32_t kLogTimeoutMs = 8000;
constexpr std::int32_t kTakeTimeoutMs = 10000;
constexpr std::int32_t kLanTimeoutMs = 6000;
constexpr std::int32_t kDiscoveryAttempts = 3;

// The pointer is borrowed from the value, so the value has to stay alive while it is used. Null
// stands for any other JSON type.
const json::Members* MembersOf(const json::Value& value) {
  if (value.Index() != json::kObjectIndex) return nullptr;
  return std::get<json::kObjectIndex>(value.data).get();
}

// Takes a pointer so that the result of json::Find can be passed straight in: a missing key and a
// value of another type both end as null.
const json::Elements* ElementsOf(const json::Value* value) {
  if (value == nullptr || value->Index() != json::kArrayIndex) return nullptr;
  return std::get<json::kArrayIndex>(value->data).get();
}

// The body's object members when the body is a JSON object.
std::optional<json::Members> ObjectBody(std::string_view body) {
  std::optional<json::Value> parsed = json::ParseDocument(body, nullptr);
  if (!parsed) return std::nullopt;
  const json::Members* members = MembersOf(*parsed);
  if (members == nullptr) return std::nullopt;
  // Returned as a copy, because the members belong to `parsed`, which ends with this function.
  return *members;
}

net::HttpResult SignedCall(const net::Endpoint& server, const ClusterReach& reach, std::string_view method,
                           const std::string& path, std::string_view body, std::int32_t timeout_ms) {
  const cluster::ClusterClient client(server, reach.token);
  return client.Call(method, path, body, kJson, timeout_ms);
}

// Reads an address only and does not search. The administration calls therefore need a resolved
// server, such as the text FetchClusterStatus leaves in ClusterStatusView::server.
std::optional<net::Endpoint> ServerOf(std::string_view server) { return net::ParseEndpoint(server, ""); }

// A missing key and a field that is no text both read as an empty string, so a row cannot tell
// them from a server that sent "".
std::string Text(const json::Members& members, std::string_view key) {
  return EscapedServerText(json::TextField(members, key).value_or(""));
}

struct AgentCalls {
  std::int64_t succeeded = 0;
  std::string failure;  // the first failed call's text that is not empty
};

// Asks the agents one at a time and goes on after a failure, so one refusal does not keep the
// others from being asked. The waits add up: four agents that all time out hold the caller for
// about 4 x 30 s.
AgentCalls CallEachAgent(const net::Endpoint& server, const ClusterReach& reach,
                         const std::vector<std::int64_t>& agents, std::string_view action) {
  AgentCalls calls;
  for (const std::int64_t agent : agents) {
    const net::HttpResult answer = SignedCall(server, reach, "POST", "/v1/agents/" + std::to_string(agent) + "/" +
                                                                         std::string(action),
                                              "", kAgentCallTimeoutMs);
    if (answer.ok && answer.status == 200) {
      ++calls.succeeded;
      continue;
    }
    // A call that got through explains itself in the body; one that did not has only the
    // transport's error.
    const std::string text = answer.ok ? answer.body : answer.error;
    // The first text wins. If the second agent fails with an empty body and the third with "busy",
    // the failure shown is "busy".
    if (calls.failure.empty() && !text.empty()) calls.failure = EscapedServerText(text);
  }
  return calls;
}

// With two successes out of three and the failure "busy", the head "jobs on for " gives "jobs on
// for 2 of 3 agent(s): busy".
std::string CountLine(std::string_view head, const AgentCalls& calls, std::size_t asked) {
  std::string line = std::string(head) + std::to_string(calls.succeeded) + " of " + std::to_string(asked) + " agent(s)";
  if (!calls.failure.empty()) line += ": " + calls.failure;
  return line;
}

}  // namespace

std::string EscapedServerText(std::string_view text) { return cluster::ControlBytesEscaped(text); }

// As a default argument this runs anew for every call that passes no reach, so a changed token
// counts from the next call. Pass one reach along to keep several calls on the same token.
ClusterReach WindowClusterReach() {
  ClusterReach reach;
  reach.token = cluster::LoadClientToken(app::DefaultSettingsFolder()).token;
  return reach;
}

// `outcome` is written on every path, success included, so a caller can show it without looking at
// the result first.
std::optional<net::Endpoint> ResolveClusterServer(std::string_view setting, std::string& outcome,
                                                  std::string_view cluster_name, const ClusterReach& reach) {
  if (setting.empty() || setting == kDiscoverSetting) {
    // Without the token no answer could prove it comes from this
    // cluster's server, and any host could point the window elsewhere.
    if (reach.token.empty()) {
      outcome = std::string(cluster::kNoTokenError);
      return std::nullopt;
    }
    // A UDP query or its answer can be lost, so silence is believed only after several rounds.
    // With the default wait of 2000 ms, that is about 6 s before "no server" is reported.
    for (std::int32_t attempt = 0; attempt < kDiscoveryAttempts; ++attempt) {
      const std::optional<net::Endpoint> found = cluster::DiscoverServer(
          cluster_name, reach.discovery_port, reach.discovery_wait_ms, reach.discovery_addresses, reach.token);
      if (found) {
        outcome = "found " + found->Str() + " on the local network";
        return found;
      }
    }
    outcome = "no server";
    if (!cluster_name.empty()) outcome += " of cluster " + std::string(cluster_name);
    outcome += " answered on the local network (UDP " + std::to_string(reach.discovery_port) + ")";
    return std::nullopt;
  }
  // A given address is only parsed here, not contacted, and needs no token. Whether a server
  // listens there shows at the first request.
  const std::optional<net::Endpoint> endpoint = ServerOf(setting);
  if (!endpoint) {
    outcome = std::string(kBadServerSetting);
    return std::nullopt;
  }
  outcome = endpoint->Str();
  return endpoint;
}

std::vector<ClusterAgentProgress> AgentsFrom(const json::Members& status) {
  std::vector<ClusterAgentProgress> rows;
  const json::Elements* agents = ElementsOf(json::Find(status, "agents"));
  if (agents == nullptr) return rows;
  for (const json::Value& element : *agents) {
    const json::Members* members = MembersOf(element);
    if (members == nullptr) continue;
    ClusterAgentProgress row;
    row.agent_id = json::IntegerField(*members, "agent_id").value_or(0);
    row.name = Text(*members, "name");
    row.hostname = Text(*members, "hostname");
    // The raw text is compared, and only a row that stays gets the escaped form.
    const std::string state = json::TextField(*members, "state").value_or("");
    if (state == "offline") continue;
    row.state = EscapedServerText(state);
    row.cluster = Text(*members, "cluster");
    row.machine_id = Text(*members, "machine_id");
    row.address = Text(*members, "address");
    row.listen_port = json::IntegerField(*members, "listen_port").value_or(0);
    row.benchmark_score = json::IntegerField(*members, "benchmark_score").value_or(0);
    row.score = json::IntegerField(*members, "score").value_or(0);
    // Left optional, unlike the numbers around it, so that an agent without a job differs from one
    // whose job id is 0.
    row.job_id = json::IntegerField(*members, "job_id");
    // The step through an unsigned type keeps the low 32 bits: 750 stays 750, and 4294967796 (2^32
    // + 500) becomes 500.
    row.progress_permille = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(json::IntegerField(*members, "progress_permille").value_or(0)));
    row.detail = Text(*members, "detail");
    // An agent whose entry lacks the key counts as taking jobs.
    row.takes_jobs = json::FlagField(*members, "takes_jobs").value_or(true);
    row.version = Text(*members, "version");
    row.platform = Text(*members, "platform");
    row.waiting = Text(*members, "waiting");
    rows.push_back(std::move(row));
  }
  return rows;
}

// An empty result also stands for a server that did not answer or refused. A caller that must tell
// these apart needs FetchClusterStatus, which keeps the reason in its message.
std::vector<ClusterAgentProgress> ClusterAgents(const net::Endpoint& server, const ClusterReach& reach) {
  const net::HttpResult answer = SignedCall(server, reach, "GET", "/v1/status", "", kStatusTimeoutMs);
  if (!answer.ok || answer.status != 200) return {};
  const std::optional<json::Members> status = ObjectBody(answer.body);
  if (!status) return {};
  return AgentsFrom(*status);
}

std::string UpdateClusterAgents(std::string_view server, const std::vector<std::int64_t>& agents,
                                const ClusterReach& reach) {
  const std::optional<net::Endpoint> endpoint = ServerOf(server);
  if (!endpoint) return "no server to tell";
  const AgentCalls calls = CallEachAgent(*endpoint, reach, agents, "update");
  // The count is of requests answered with 200, not of agents that have already changed their
  // program.
  return "asked " + std::to_string(calls.succeeded) + " of " + std::to_string(agents.size()) +
         " agent(s) to update; each says in its log what it found";
}

// `error` is written only on failure, so on success it still holds what the caller put in. A 200
// answer whose object has no "lines" counts as an empty log, not as an error.
std::vector<std::string> FetchAgentLog(std::string_view server, std::int64_t agent, std::string& error,
                                       const ClusterReach& reach) {
  const std::optional<net::Endpoint> endpoint = ServerOf(server);
  if (!endpoint) {
    error = "no server to ask";
    return {};
  }
  const net::HttpResult answer =
      SignedCall(*endpoint, reach, "GET", "/v1/agents/" + std::to_string(agent) + "/log", "", kLogTimeoutMs);
  if (!answer.ok) {
    error = answer.error;
    return {};
  }
  const std::optional<json::Members> body = ObjectBody(answer.body);
  if (answer.status == 200 && body) {
    std::vector<std::string> lines = json::TextsField(*body, "lines").value_or(std::vector<std::string>{});
    for (std::string& line : lines) line = EscapedServerText(line);
    return lines;
  }
  if (answer.status != 200 && body) {
    // The "detail" of an error object reads better than its raw JSON. Without one, or with a body
    // that is no object, the whole body becomes the error below.
    if (const std::optional<std::string> detail = json::TextField(*body, "detail")) {
      error = EscapedServerText(*detail);
      return {};
    }
  }
  error = EscapedServerText(answer.body);
  return {};
}

// One request names all the machines, so there is one answer for the whole list, unlike the calls
// that go through CallEachAgent.
std::string TakeClusterAgents(std::string_view server, const std::vector<std::string>& machine_ids,
                              const ClusterReach& reach) {
  const std::optional<net::Endpoint> endpoint = ServerOf(server);
  if (!endpoint) return "no server to take them to";
  json::ObjectWriter writer;
  writer.Texts("machine_ids", machine_ids);
  const net::HttpResult answer = SignedCall(*endpoint, reach, "POST", "/v1/lan/take", writer.Str(), kTakeTimeoutMs);
  if (!answer.ok) return "the take failed: " + answer.error;
  if (answer.status == 200) {
    if (const std::optional<json::Members> body = ObjectBody(answer.body)) {
      // A 200 without a "taken" list does not count as success: it falls through to the failure
      // sentence with the body in it.
      if (const std::optional<std::vector<std::string>> taken = json::TextsField(*body, "taken")) {
        return "took " + std::to_string(taken->size()) + " of " + std::to_string(machine_ids.size()) +
               " agent(s); they move when their current job is delivered";
      }
    }
  }
  return "the take failed: " + EscapedServerText(answer.body);
}

std::string SetAgentsTakeJobs(std::string_view server, const std::vector<std::int64_t>& agents, bool on,
                              const ClusterReach& reach) {
  const std::optional<net::Endpoint> endpoint = ServerOf(server);
  if (!endpoint) return "no server to tell";
  const AgentCalls calls = CallEachAgent(*endpoint, reach, agents, on ? "jobs-on" : "jobs-off");
  return CountLine(on ? "jobs on for " : "jobs off for ", calls, agents.size());
}

std::string ForgetClusterAgents(std::string_view server, const std::vector<std::int64_t>& agents,
                                const ClusterReach& reach) {
  const std::optional<net::Endpoint> endpoint = ServerOf(server);
  if (!endpoint) return "no server to tell";
  return CountLine("forgot ", CallEachAgent(*endpoint, reach, agents, "forget"), agents.size());
}

ClusterStatusView FetchClusterStatus(std::string_view setting, std::string_view cluster_name,
                                     const ClusterReach& reach) {
  ClusterStatusView view;
  // On success the resolver's text stays in the message, so a search still shows where the server
  // was found. The failures below replace it.
  const std::optional<net::Endpoint> endpoint = ResolveClusterServer(setting, view.message, cluster_name, reach);
  if (!endpoint) return view;
  view.server = endpoint->Str();
  const net::HttpResult answer = SignedCall(*endpoint, reach, "GET", "/v1/status", "", kStatusTimeoutMs);
  if (!answer.ok) {
    view.message = "no status from " + view.server + " (" + answer.error + ")";
    return view;
  }
  if (answer.status != 200) {
    view.message = "no status from " + view.server + " (" + EscapedServerText(answer.body) + ")";
    return view;
  }
  const std::optional<json::Members> status = ObjectBody(answer.body);
  if (!status) {
    view.message = "unreadable status from " + view.server;
    return view;
  }
  // Set only once the status has been parsed. Nothing after this line takes it back, so a missing
  // part below merely leaves its list empty or its counts at 0.
  view.reachable = true;
  view.agents = AgentsFrom(*status);
  if (const json::Elements* paired = ElementsOf(json::Find(*status, "paired"))) {
    for (const json::Value& element : *paired) {
      const json::Members* members = MembersOf(element);
      if (members == nullptr) continue;
      ClusterStatusView::Paired row;
      row.agent_id = json::IntegerField(*members, "agent_id").value_or(0);
      row.hostname = Text(*members, "hostname");
      row.name = Text(*members, "name");
      const std::int64_t port = json::IntegerField(*members, "port").value_or(0);
      row.address = Text(*members, "host") + ":" + std::to_string(port);
      row.state = Text(*members, "state");
      row.probe = Text(*members, "probe");
      view.paired.push_back(std::move(row));
    }
  }
  if (const json::Value* counts = json::Find(*status, "job_counts")) {
    if (const json::Members* members = MembersOf(*counts)) {
      view.queued = json::IntegerField(*members, "queued").value_or(0);
      view.running = json::IntegerField(*members, "running").value_or(0);
      view.completed = json::IntegerField(*members, "completed").value_or(0);
      view.failed = json::IntegerField(*members, "failed").value_or(0);
    }
  }
  // The local network's agents are a part of the picture the rest does
  // not need: a failure here leaves the list empty and says nothing.
  const net::HttpResult lan = SignedCall(*endpoint, reach, "GET", "/v1/lan/agents", "", kLanTimeoutMs);
  if (lan.ok && lan.status == 200) {
    if (const std::optional<json::Members> body = ObjectBody(lan.body)) {
      if (const json::Elements* agents = ElementsOf(json::Find(*body, "agents"))) {
        for (const json::Value& element : *agents) {
          const json::Members* members = MembersOf(element);
          if (members == nullptr) continue;
          std::optional<cluster::LanAgent> agent = cluster::LanAgentFromJson(*members);
          if (!agent) continue;
          // An entry LanAgentFromJson cannot read has been skipped by now. One without the "ours"
          // flag is listed as not belonging to this server.
          view.lan.push_back(LanAgentEntry{std::move(*agent), json::FlagField(*members, "ours").value_or(false)});
        }
      }
    }
  }
  return view;
}

}  // namespace router::cluster
