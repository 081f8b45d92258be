// The read-only views of the cluster server: the status document, one job,
// the agent records and the attempts of a job. Each is made under one hold
// of the lock, so it shows one consistent state.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "cluster/protocol/message_conventions.h"
#include "cluster/server/cluster_server.h"
#include "core/json.h"

namespace router::cluster {
namespace {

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
  std::int64_t score = 0;
  if (agent.capabilities.benchmark_score > 0) {
    double effective = static_cast<double>(agent.capabilities.benchmark_score);
    const auto factor = speed_factors.find(agent.agent_id);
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
    const auto note = probe_notes.find(paired.agent_id);
    std::string state = "never registered here";
    for (const AgentRecord& agent : agents) {
      if (agent.machine_id == paired.machine_id) {
        state = std::string(AgentStateName(agent.state));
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

// The jobs' part of the status view: every job listed, counted by state,
// and the queued ones no connected agent can run.
struct JobsStatus {
  std::array<std::int64_t, 5> counts{};
  std::vector<std::string> texts;
  std::string unassignable = "[";
};

JobsStatus JobsStatusOf(const std::map<std::int64_t, JobRecord>& jobs, const std::vector<AgentRecord>& agents) {
  JobsStatus status;
  status.texts.reserve(jobs.size());
  for (const auto& [job_id, job] : jobs) {
    const auto state = static_cast<std::size_t>(job.state);
    if (state < status.counts.size()) ++status.counts[state];
    status.texts.push_back(JobText(job, false, false));
    if (job.state != JobState::Queued) continue;
    const bool runnable = std::any_of(agents.begin(), agents.end(), [&](const AgentRecord& agent) {
      return agent.state != AgentState::Offline && WhyAgentCannotRun(agent, job).empty();
    });
    if (!runnable) {
      if (status.unassignable.size() > 1) status.unassignable += ',';
      status.unassignable += std::to_string(job_id);
    }
  }
  status.unassignable += ']';
  return status;
}

}  // namespace

std::string ClusterServer::StatusJson(std::int64_t now_ms) const {
  const Held lock(*this);
  std::vector<std::string> agent_objects;
  agent_objects.reserve(agents.size());
  for (const AgentRecord& agent : agents) agent_objects.push_back(AgentStatusText(agent, speed_factors, now_ms));
  const std::vector<std::string> paired_objects =
      pairing ? PairedStatusTexts(*pairing, agents, probe_notes) : std::vector<std::string>{};
  const JobsStatus jobs_status = JobsStatusOf(jobs, agents);
  const std::array<std::int64_t, 5>& counts = jobs_status.counts;
  const std::string versions = json::ObjectWriter()
                                   .Text("minimum_client_version", settings.minimum_client_version)
                                   .Text("preferred_client_version", settings.preferred_client_version)
                                   .Str();
  const std::string job_counts = json::ObjectWriter()
                                     .Integer("queued", counts[0])
                                     .Integer("running", counts[1])
                                     .Integer("completed", counts[2])
                                     .Integer("failed", counts[3])
                                     .Integer("cancelled", counts[4])
                                     .Str();
  return json::ObjectWriter()
      .Integer("server_time_ms", now_ms)
      .Text("server_version", ClientVersion())
      .Raw("unassignable_jobs", jobs_status.unassignable)
      .Raw("versions", versions)
      .Raw("job_counts", job_counts)
      .Raw("agents", JsonList(agent_objects))
      .Raw("paired", JsonList(paired_objects))
      .Raw("jobs", JsonList(jobs_status.texts))
      .Str();
}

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

std::vector<AttemptRecord> ClusterServer::Attempts(std::int64_t job_id) const {
  const Held lock(*this);
  std::vector<AttemptRecord> found;
  for (const AttemptRecord& attempt : attempts) {
    if (attempt.job_id != job_id) continue;
    found.push_back(attempt);
    found.back().lease_token.clear();  // a view never shows the secret of an attempt
  }
  return found;
}

}  // namespace router::cluster
