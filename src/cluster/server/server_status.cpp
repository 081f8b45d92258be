// The read-only views of the cluster server: the status document, one job,
// the agent records and the attempts of a job. Each takes what it shows
// under one hold of the lock, so it shows one consistent state; the status
// document is written after the lock is let go.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/protocol/message_conventions.h"
#include "cluster/server/cluster_server.h"
#include "core/json.h"

namespace router::cluster {
namespace {

// The items must already be JSON texts: they are joined as they stand, without quoting or
// escaping. No items give "[]".
std::string JsonList(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (index > 0) text += ',';
    text += items[index];
  }
  return text + "]";
}

// The agent's row of the status view; its score is the benchmark score
// divided by its observed speed factor, rounded halves away from zero.
std::string AgentStatusText(const AgentRecord& agent, const std::map<std::int64_t, double>& speed_factors,
                            std::int64_t now_ms) {
  // An agent without a positive benchmark score keeps 0, whatever its speed factor.
  std::int64_t score = 0;
  if (agent.capabilities.benchmark_score > 0) {
    double effective = static_cast<double>(agent.capabilities.benchmark_score);
    const auto factor = speed_factors.find(agent.agent_id);
    // Without an observed factor the benchmark score counts as it is. A score of 1001 with factor
    // 2 gives 500.5, shown as 501.
    if (factor != speed_factors.end()) effective /= factor->second;
    score = std::llround(effective);  // halves away from zero
  }
  json::ObjectWriter writer;
  writer.Integer("agent_id", agent.agent_id)
      .Text("name", agent.name)
      .Text("hostname", agent.hostname)
      .Text("cluster", agent.cluster)
      .Text("machine_id", agent.machine_id)
      .Text("address", agent.address)
      .Integer("listen_port", agent.listen_port)
      .Text("state", AgentStateName(agent.state))
      .Text("version", agent.version)
      .Text("platform", agent.platform)
      .Integer("last_seen_ms_ago", now_ms - agent.last_seen_ms)
      .Integer("threads", agent.capabilities.logical_threads)
      .Integer("benchmark_score", agent.capabilities.benchmark_score)
      .Integer("benchmark_ms", agent.capabilities.benchmark_ms)
      .Integer("score", score)
      .Flag("drain_requested", agent.drain_requested)
      .Flag("takes_jobs", agent.takes_jobs)
      .Text("waiting", agent.waiting);
  // These three members are written only while the agent has a job, so readers of the document
  // must expect them to be absent.
  if (agent.job_id) {
    writer.Integer("job_id", *agent.job_id)
        .Integer("progress_permille", agent.progress_permille)
        .Text("detail", agent.detail);
  }
  return writer.Str();
}

// The paired agents' rows: their last probe and the state of the record
// that registered from their machine.
std::vector<std::string> PairedStatusTexts(const PairingFile& pairing, const std::vector<AgentRecord>& agents,
                                           const std::map<std::int64_t, std::string>& probe_notes) {
  std::vector<std::string> objects;
  for (const PairedAgent& paired : pairing.agents) {
    // Probe notes are looked up by the paired agent's id, while the registered record below is
    // matched by machine id, because the two lists are joined on the machine.
    const auto note = probe_notes.find(paired.agent_id);
    std::string state = "never registered here";
    for (const AgentRecord& agent : agents) {
      if (agent.machine_id == paired.machine_id) {
        state = std::string(AgentStateName(agent.state));
        // If several records share the machine id, the first in the list decides the state.
        break;
      }
    }
    objects.push_back(json::ObjectWriter()
                          .Integer("agent_id", paired.agent_id)
                          .Text("hostname", paired.hostname)
                          .Text("name", paired.name)
                          .Text("host", paired.host)
                          .Integer("port", paired.port)
                          .Text("probe", note == probe_notes.end() ? std::string("not probed") : note->second)
                          .Text("state", state)
                          .Str());
  }
  return objects;
}

// What the status document shows, copied under the lock so that it is
// written without it: a long job list then holds up no other request.
struct StatusState {
  std::vector<AgentRecord> agents;
  std::map<std::int64_t, double> speed_factors;
  std::optional<PairingFile> pairing;
  std::map<std::int64_t, std::string> probe_notes;
  // Indexed by the numeric value of JobState. StatusJson names the five slots in the order queued,
  // running, completed, failed, cancelled, so a change to the enum's order must be made there too.
  std::array<std::int64_t, 5> counts{};
  // Only pointers are copied under the lock. The texts are const, and FetchJob puts a new text in
  // the map instead of changing the old one, so a document being written keeps the text it took.
  std::vector<std::shared_ptr<const std::string>> job_texts;
  std::vector<std::int64_t> unassignable;
  std::string minimum_client_version;
  std::string preferred_client_version;
};

}  // namespace

std::string ClusterServer::StatusJson(std::int64_t now_ms) const {
  StatusState state;
  {
    // The hold ends with this block. Code after it must read from `state` alone, since the
    // server's members may change by then.
    const Held lock(*this);
    state.agents = agents;
    state.speed_factors = speed_factors;
    state.pairing = pairing;
    state.probe_notes = probe_notes;
    for (const auto& [job_id, job] : jobs) {
      const auto index = static_cast<std::size_t>(job.state);
      // A state outside the five slots is left out of the counts rather than written past the
      // array; a negative value becomes a huge index and is caught as well.
      if (index < state.counts.size()) ++state.counts[index];
    }
    state.job_texts.reserve(job_status_texts.size());
    for (const auto& [job_id, text] : job_status_texts) state.job_texts.push_back(text);
    for (const std::int64_t job_id : queued_jobs) {
      // at() throws if a queued id has no record, so queued_jobs and jobs must be kept in step, as
      // RemoveJobs does by erasing an id from both.
      const JobRecord& job = jobs.at(job_id);
      // An empty answer from WhyAgentCannotRun means the agent can run the job. Offline agents do
      // not count, so with no agent online every queued job is listed as unassignable.
      const bool runnable = std::any_of(agents.begin(), agents.end(), [&](const AgentRecord& agent) {
        return agent.state != AgentState::Offline && WhyAgentCannotRun(agent, job).empty();
      });
      if (!runnable) state.unassignable.push_back(job_id);
    }
    state.minimum_client_version = settings.minimum_client_version;
    state.preferred_client_version = settings.preferred_client_version;
  }
  std::vector<std::string> agent_objects;
  agent_objects.reserve(state.agents.size());
  for (const AgentRecord& agent : state.agents) {
    agent_objects.push_back(AgentStatusText(agent, state.speed_factors, now_ms));
  }
  // The rows use the agents copied under the same hold, so a paired agent's state agrees with its
  // row in the agents list. Without a pairing the list is empty.
  const std::vector<std::string> paired_objects =
      state.pairing ? PairedStatusTexts(*state.pairing, state.agents, state.probe_notes) : std::vector<std::string>{};
  std::string unassignable = "[";
  for (const std::int64_t job_id : state.unassignable) {
    // The text starts as "[", so a length above 1 means an id is already in it and a comma is due:
    // ids 4 and 9 give "[4,9]".
    if (unassignable.size() > 1) unassignable += ',';
    unassignable += std::to_string(job_id);
  }
  unassignable += ']';
  // Joined here instead of through JsonList, which takes a vector of strings and would need a copy
  // of each shared text.
  std::string job_list = "[";
  for (const std::shared_ptr<const std::string>& text : state.job_texts) {
    if (job_list.size() > 1) job_list += ',';
    job_list += *text;
  }
  job_list += ']';
  const std::array<std::int64_t, 5>& counts = state.counts;
  const std::string versions = json::ObjectWriter()
                                   .Text("minimum_client_version", state.minimum_client_version)
                                   .Text("preferred_client_version", state.preferred_client_version)
                                   .Str();
  const std::string job_counts = json::ObjectWriter()
                                     .Integer("queued", counts[0])
                                     .Integer("running", counts[1])
                                     .Integer("completed", counts[2])
                                     .Integer("failed", counts[3])
                                     .Integer("cancelled", counts[4])
                                     .Str();
  // Raw members are finished JSON built above. Passed as Text they would turn into quoted strings.
  return json::ObjectWriter()
      .Integer("server_time_ms", now_ms)
      .Text("server_version", ClientVersion())
      .Raw("unassignable_jobs", unassignable)
      .Raw("versions", versions)
      .Raw("job_counts", job_counts)
      .Raw("agents", JsonList(agent_objects))
      .Raw("paired", JsonList(paired_objects))
      .Raw("jobs", job_list)
      .Str();
}

// Unlike FetchJob, this sets no fetch mark, so looking at a job here does not bring the trimming
// of its payload and result forward.
std::optional<JobRecord> ClusterServer::Job(std::int64_t job_id) const {
  const Held lock(*this);
  const auto found = jobs.find(job_id);
  if (found == jobs.end()) return std::nullopt;
  return found->second;
}

std::vector<AgentRecord> ClusterServer::Agents() const {
  const Held lock(*this);
  return agents;
}

// Goes through the attempts of all jobs in their stored order. A job that is unknown or has no
// attempts gives an empty list, not an error.
std::vector<AttemptRecord> ClusterServer::Attempts(std::int64_t job_id) const {
  const Held lock(*this);
  std::vector<AttemptRecord> found;
  for (const AttemptRecord& attempt : attempts) {
    if (attempt.job_id != job_id) continue;
    found.push_back(attempt);
    // Clears the token in the copy just added; the server's own record keeps it.
    found.back().lease_token.clear();  // a view never shows the secret of an attempt
  }
  return found;
}

}  // namespace router::cluster
