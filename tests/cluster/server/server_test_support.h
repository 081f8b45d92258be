#pragma once

// What the server's tests share: a view of the server's members, the log
// lines it handed out, a store in memory whose saves can be made to fail,
// and a small cluster of agents and jobs driven with explicit times.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cluster/protocol/cluster_mac.h"
#include "cluster/server/cluster_server.h"

namespace router::cluster {

// The tests' view of the server's members.
class ClusterServerInspector {
 public:
  explicit ClusterServerInspector(ClusterServer& server) : server_(server) {}

  std::int64_t NextAgentId() const { return server_.next_agent_id; }
  std::int64_t NextJobId() const { return server_.next_job_id; }
  std::int64_t NextSearchId() const { return server_.next_search_id; }
  bool LeasesNeedRenewal() const { return server_.leases_need_renewal; }
  const std::set<std::int64_t>& MustRegisterAgain() const { return server_.must_register_again; }
  const ServerSettings& Settings() const { return server_.settings; }
  const std::vector<AgentRecord>& Agents() const { return server_.agents; }
  const std::map<std::int64_t, JobRecord>& Jobs() const { return server_.jobs; }
  const std::vector<AttemptRecord>& Attempts() const { return server_.attempts; }
  const std::optional<PairingFile>& Pairing() const { return server_.pairing; }
  const std::map<std::int64_t, std::deque<std::string>>& AgentLines() const { return server_.agent_lines; }
  bool HasAgentLog(std::int64_t agent_id) const { return server_.agent_logs.count(agent_id) != 0; }
  std::map<std::string, std::vector<std::int64_t>>& Runtimes() { return server_.runtimes; }
  std::map<std::int64_t, std::string>& ProbeNotes() { return server_.probe_notes; }

  const JobRecord& Job(std::int64_t id) const { return server_.jobs.at(id); }
  const AgentRecord& AgentNamed(std::int64_t id) const {
    return *std::find_if(server_.agents.begin(), server_.agents.end(),
                         [&](const AgentRecord& agent) { return agent.agent_id == id; });
  }
  // The attempt record, or a record with an empty outcome when none.
  AttemptRecord Attempt(std::int64_t job_id, std::int64_t attempt) const {
    for (const AttemptRecord& record : server_.attempts) {
      if (record.job_id == job_id && record.attempt == attempt) return record;
    }
    AttemptRecord none;
    none.outcome.clear();
    return none;
  }

  AgentRecord* FindMachine(std::string_view machine_id) { return server_.FindMachine(machine_id); }
  JobRecord* ChangeJob(StoreChange& change, std::int64_t id) { return server_.ChangeJob(change, id); }
  AgentRecord* ChangeAgent(StoreChange& change, std::int64_t id) { return server_.ChangeAgent(change, id); }
  void ReleaseAgent(StoreChange& change, std::int64_t agent_id, std::int64_t job_id) {
    server_.ReleaseAgent(change, agent_id, job_id);
  }
  std::int64_t LastAttemptNumber(const JobRecord& job) const { return server_.LastAttemptNumber(job); }
  StoreOutcome Commit(const StoreChange& change) { return server_.Commit(change); }
  StoreOutcome Save(const AgentRecord& agent) { return server_.Save(agent); }
  double EffectiveScore(const AgentRecord& agent) const { return server_.EffectiveScore(agent); }

 private:
  ClusterServer& server_;
};

namespace test {

// The log lines a server handed out.
struct Lines {
  std::vector<std::string> lines;
  ClusterServer::LogFunction Function() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }
  // Whether any line holds the text.
  bool Mentions(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
};

// A store in memory whose saves can be made to fail.
class MemoryStore : public ClusterStore {
 public:
  StoreOutcome Save(const StoreChange& change) override {
    if (!failure.empty()) return StoreOutcome{false, failure};
    saved.push_back(change);
    return {};
  }
  void Load(std::vector<AgentRecord>& agents_out, std::vector<JobRecord>& jobs_out,
            std::vector<AttemptRecord>& attempts_out, std::vector<SearchRecord>& searches_out) override {
    agents_out.insert(agents_out.end(), agents.begin(), agents.end());
    jobs_out.insert(jobs_out.end(), jobs.begin(), jobs.end());
    attempts_out.insert(attempts_out.end(), attempts.begin(), attempts.end());
    searches_out.insert(searches_out.end(), searches.begin(), searches.end());
  }

  // Folds the saved changes into the lists, as a store's rows would hold
  // them, so that a server built next on this store restores them.
  void Settle() {
    const auto put = [](auto& list, const auto& record, auto same) {
      const auto found = std::find_if(list.begin(), list.end(), same);
      if (found != list.end()) {
        *found = record;
      } else {
        list.push_back(record);
      }
    };
    for (const StoreChange& change : saved) {
      for (const AgentRecord& a : change.agents) put(agents, a, [&](const AgentRecord& b) { return a.agent_id == b.agent_id; });
      for (const JobRecord& j : change.jobs) put(jobs, j, [&](const JobRecord& b) { return j.job_id == b.job_id; });
      for (const AttemptRecord& a : change.attempts) {
        put(attempts, a, [&](const AttemptRecord& b) { return a.job_id == b.job_id && a.attempt == b.attempt; });
      }
      for (const SearchRecord& s : change.searches) {
        put(searches, s, [&](const SearchRecord& b) { return s.search_id == b.search_id; });
      }
      for (const std::int64_t id : change.removed_agents) {
        std::erase_if(agents, [&](const AgentRecord& b) { return b.agent_id == id; });
      }
      for (const std::int64_t id : change.removed_searches) {
        std::erase_if(searches, [&](const SearchRecord& b) { return b.search_id == id; });
      }
      for (const std::int64_t id : change.removed_jobs) {
        std::erase_if(jobs, [&](const JobRecord& b) { return b.job_id == id; });
        std::erase_if(attempts, [&](const AttemptRecord& b) { return b.job_id == id; });
      }
    }
    saved.clear();
    const auto by_id = [](const auto& a, const auto& b) { return a.job_id < b.job_id; };
    std::sort(jobs.begin(), jobs.end(), by_id);
  }

  std::vector<AgentRecord> agents;
  std::vector<JobRecord> jobs;
  std::vector<AttemptRecord> attempts;
  std::vector<SearchRecord> searches;
  std::string failure;
  std::vector<StoreChange> saved;
};

// One agent process as the tests drive it.
struct Worker {
  std::int64_t agent_id = 0;
  std::string instance_id;
};

// A server on a store in memory, with helpers that speak for its agents.
struct TestCluster {
  explicit TestCluster(ServerSettings settings = {}) : server(std::move(settings), &store, log.Function()) {}

  // Registers a new machine "machine-" + name from host "host-" + name.
  Worker Join(const std::string& name, std::int64_t now, Capabilities capabilities = {}) {
    RegisterRequest request;
    request.version = "0.1.10";
    request.machine_id = "machine-" + name;
    request.instance_id = "instance-" + name + "-" + std::to_string(++instances);
    request.name = name;
    request.hostname = "host-" + name;
    request.platform = "linux-x64";
    request.capabilities = std::move(capabilities);
    const Answer<RegisterResponse> answer = server.Register(request, now, "10.0.0." + std::to_string(instances));
    EXPECT_TRUE(answer.value) << answer.refusal.code << " " << answer.refusal.detail;
    return Worker{answer.value ? answer.value->agent_id : 0, request.instance_id};
  }

  std::int64_t Queue(const std::string& job_type, std::int64_t now, SubmitRequest request = {}) {
    request.job_type = job_type;
    const Answer<std::int64_t> answer = server.Submit(request, now);
    EXPECT_TRUE(answer.value) << answer.refusal.code;
    return answer.value.value_or(0);
  }

  WorkAssignment Ask(const Worker& worker, std::int64_t now) {
    const Answer<WorkAssignment> answer = server.Acquire(WorkRequest{worker.agent_id, worker.instance_id, 1}, now);
    EXPECT_TRUE(answer.value) << answer.refusal.code;
    return answer.value.value_or(WorkAssignment{});
  }

  Answer<HeartbeatResponse> Beat(const Worker& worker, const WorkAssignment& work, std::int64_t now,
                                 std::int64_t permille = 0) {
    Heartbeat heartbeat;
    heartbeat.agent_id = worker.agent_id;
    heartbeat.instance_id = worker.instance_id;
    heartbeat.state = AgentState::Busy;
    if (work.job_id != 0) heartbeat.job_id = work.job_id;
    heartbeat.attempt = work.attempt;
    heartbeat.progress_permille = permille;
    heartbeat.lease_token = work.lease_token;
    return server.Beat(heartbeat, now, {});
  }

  Answer<Acknowledgement> Deliver(const Worker& worker, const WorkAssignment& work, std::int64_t now,
                                  std::int64_t runtime_ms = 1000) {
    JobResult result;
    result.agent_id = worker.agent_id;
    result.instance_id = worker.instance_id;
    result.job_id = work.job_id;
    result.attempt = work.attempt;
    result.runtime_ms = runtime_ms;
    result.result = json::Value(std::string("board of attempt ") + std::to_string(work.attempt));
    result.lease_token = work.lease_token;
    return server.Complete(result, now);
  }

  Answer<Acknowledgement> Fail(const Worker& worker, const WorkAssignment& work, FailureKind kind,
                               const std::string& error, std::int64_t now) {
    JobFailure failure;
    failure.agent_id = worker.agent_id;
    failure.instance_id = worker.instance_id;
    failure.job_id = work.job_id;
    failure.attempt = work.attempt;
    failure.kind = kind;
    failure.error = error;
    failure.lease_token = work.lease_token;
    return server.Fail(failure, now);
  }

  MemoryStore store;
  Lines log;
  ClusterServer server;
  ClusterServerInspector inspect{server};
  int instances = 0;
};

// The tests' clock: a wall time far from 0, so that "never" stands out.
inline constexpr std::int64_t kT0 = 1'000'000'000;

// Settings under which a job whose progress has not moved for a minute
// gets a backup attempt.
inline ServerSettings StallAfterAMinute() {
  ServerSettings settings;
  settings.stall_ms = 60000;
  return settings;
}

// A job whose primary attempt 1 runs on agent a and whose backup attempt 2
// runs on agent b, started at kT0 + 60000 because the primary's progress
// never moved; the primary's lease is alive until kT0 + 70000.
struct Backed {
  TestCluster cluster{StallAfterAMinute()};
  Worker a = cluster.Join("a", kT0);
  Worker b = cluster.Join("b", kT0);
  std::int64_t job = cluster.Queue("route", kT0);
  WorkAssignment primary = cluster.Ask(a, kT0);
  WorkAssignment backup = (KeepAlive(kT0 + 40000), cluster.Ask(b, kT0 + 60000));

  void KeepAlive(std::int64_t now) { EXPECT_TRUE(cluster.Beat(a, primary, now).value); }
};

}  // namespace test
}  // namespace router::cluster
