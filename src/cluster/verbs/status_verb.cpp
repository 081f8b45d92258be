#include "cluster/verbs/status_verb.h"

#include <initializer_list>
#include <optional>

#include "cluster/verbs/job_wait.h"
#include "cluster/verbs/remote_text.h"
#include "cluster/worker/worker_files.h"
#include "core/json.h"
#include "net/endpoint.h"

namespace router::cluster {
namespace {

const json::Elements* ArrayOf(const json::Members& members, std::string_view key) {
  const json::Value* value = json::Find(members, key);
  if (value == nullptr || value->Index() != json::kArrayIndex) return nullptr;
  static const json::Elements kNone;
  const auto& list = std::get<json::kArrayIndex>(value->data);
  return list ? list.get() : &kNone;
}

std::string Text(const json::Members& members, std::string_view key, std::string_view absent = {}) {
  return ForTerminal(json::TextField(members, key).value_or(std::string(absent)));
}

// The words that are not empty, each after a blank: an agent given no
// name shows no gap where the name would be.
std::string Words(std::initializer_list<std::string> words) {
  std::string line;
  for (const std::string& word : words) {
    if (!word.empty()) line += " " + word;
  }
  return line;
}

std::string AgentLine(const json::Members& agent) {
  std::string line = "Agent " + IntegerText(agent, "agent_id") +
                     Words({Text(agent, "state", "?"), Text(agent, "hostname"), Text(agent, "name")}) +
                     " last seen " +
                     std::to_string(json::IntegerField(agent, "last_seen_ms_ago").value_or(0) / 1000) + " s ago";
  const std::optional<std::int64_t> score = json::IntegerField(agent, "score");
  if (score && *score > 0) {
    line += ", score " + std::to_string(*score) + " (benchmark " + IntegerText(agent, "benchmark_score") + " in " +
            IntegerText(agent, "benchmark_ms") + " ms)";
  }
  if (const std::optional<std::int64_t> job = json::IntegerField(agent, "job_id")) {
    line += ", Job " + std::to_string(*job) + " " +
            std::to_string(json::IntegerField(agent, "progress_permille").value_or(0) / 10) + "%";
  }
  // Switched off by --cluster-jobs-off, it looks idle and takes nothing.
  if (json::FlagField(agent, "takes_jobs") == false) line += ", jobs off";
  return line;
}

// "Job 3 running route on Agent 2: amp.kicad_pcb variant 0, attempt 1 of 5":
// the job's note names its board (or what it is) as the submitter gave it.
std::string JobLine(const json::Members& job) {
  std::string line = "Job " + IntegerText(job, "job_id") + Words({Text(job, "state", "?"), Text(job, "job_type")});
  if (const std::optional<std::int64_t> agent = json::IntegerField(job, "agent_id");
      agent && json::TextField(job, "state") == "running") {
    line += " on Agent " + std::to_string(*agent);
  }
  if (const std::string note = Text(job, "note"); !note.empty()) line += ": " + note;
  const std::int64_t attempts = json::IntegerField(job, "attempts").value_or(0);
  line += std::string(attempts == 1 ? ", attempt " : ", attempts ") + std::to_string(attempts);
  if (const std::optional<std::int64_t> most = json::IntegerField(job, "max_attempts"); most && *most > 0) {
    line += " of " + std::to_string(*most);
  }
  return line;
}

std::string PairedLine(const json::Members& paired) {
  const std::string state = Text(paired, "state");
  return "Paired Agent " + IntegerText(paired, "agent_id") + Words({Text(paired, "hostname"), Text(paired, "name")}) +
         " at " + Text(paired, "host") + ":" + IntegerText(paired, "port") + (state.empty() ? "" : ", " + state) +
         "; probe: " + Text(paired, "probe");
}

}  // namespace

std::vector<std::string> StatusLines(std::string_view body) {
  const std::optional<json::Value> document = json::ParseDocument(body, nullptr);
  const json::Members* members = document ? ObjectMembersOf(*document) : nullptr;
  if (members == nullptr) return {ForTerminal(body)};
  std::vector<std::string> lines;
  if (const json::Value* counts = json::Find(*members, "job_counts")) {
    if (const json::Members* states = ObjectMembersOf(*counts)) {
      std::string line = "jobs:";
      for (const auto& [state, count] : *states) line += " " + ForTerminal(state) + "=" + ForTerminal(json::Write(count));
      lines.push_back(std::move(line));
    }
  }
  if (const json::Elements* stuck = ArrayOf(*members, "unassignable_jobs"); stuck && !stuck->empty()) {
    std::string line = "jobs nobody connected can run:";
    for (const json::Value& id : *stuck) line += " " + ForTerminal(json::Write(id));
    lines.push_back(std::move(line));
  }
  if (const json::Elements* jobs = ArrayOf(*members, "jobs")) {
    for (const json::Value& job : *jobs) {
      if (const json::Members* fields = ObjectMembersOf(job)) lines.push_back(JobLine(*fields));
    }
  }
  if (const json::Elements* agents = ArrayOf(*members, "agents")) {
    for (const json::Value& agent : *agents) {
      if (const json::Members* fields = ObjectMembersOf(agent)) lines.push_back(AgentLine(*fields));
    }
  }
  if (const json::Elements* paired = ArrayOf(*members, "paired")) {
    for (const json::Value& agent : *paired) {
      if (const json::Members* fields = ObjectMembersOf(agent)) lines.push_back(PairedLine(*fields));
    }
  }
  return lines;
}

int RunStatus(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  const std::optional<net::Endpoint> endpoint = net::ParseEndpoint(words[1], "");
  if (!endpoint) {
    err << "error: CLI_BAD_ENDPOINT: " << words[1] << '\n';
    return 2;
  }
  std::string token_error;
  const ClusterClient client = VerbClient(*endpoint, &token_error);
  if (!TokenReady(token_error, err)) return 3;
  const net::HttpResult answer = client.Call("GET", "/v1/status", {}, "application/json", kVerbCallMs);
  if (!answer.ok || answer.status != 200) {
    err << "error: CLUSTER_STATUS: " << ForTerminal(answer.ok ? answer.body : answer.error) << '\n';
    return 3;
  }
  for (const std::string& line : StatusLines(answer.body)) out << line << '\n';
  out.flush();
  return 0;
}

}  // namespace router::cluster
