// What one saved server operation costs the cluster store: a job handed to
// an agent (the job, its attempt and the agent in one transaction), synced
// in full to the disk before the save returns. The store's file lies in a
// new folder of the system's temporary folder (TMPDIR names another, to
// measure a particular disk).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cluster/server/cluster_store.h"
#include "net/temporary_folder.h"

namespace {

using namespace router;

cluster::StoreChange Assignment(std::int64_t job_id) {
  cluster::StoreChange change;
  cluster::JobRecord job;
  job.job_id = job_id;
  job.job_type = "route";
  job.state = cluster::JobState::Running;
  job.attempts = 1;
  job.agent_id = 1;
  job.payload = R"({"board":")" + std::string(64, 'a') + R"("})";
  change.jobs.push_back(job);
  cluster::AttemptRecord attempt;
  attempt.job_id = job_id;
  attempt.attempt = 1;
  attempt.agent_id = 1;
  attempt.lease_token = std::string(32, 'f');
  change.attempts.push_back(attempt);
  cluster::AgentRecord agent;
  agent.agent_id = 1;
  agent.state = cluster::AgentState::Busy;
  agent.job_id = job_id;
  change.agents.push_back(agent);
  return change;
}

void BM_SaveOneOperation(benchmark::State& state) {
  std::string error;
  const std::optional<std::filesystem::path> folder = net::MakeTemporaryFolder("quorvel-store-bench-", &error);
  if (!folder) {
    state.SkipWithError(error.c_str());
    return;
  }
  {
    std::unique_ptr<cluster::ClusterStore> store = cluster::OpenClusterStore(*folder / "cluster.sqlite", error);
    if (store == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::int64_t job_id = 0;
    for (auto _ : state) {
      const cluster::StoreOutcome saved = store->Save(Assignment(++job_id));
      if (!saved.saved) state.SkipWithError(saved.error.c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
}
BENCHMARK(BM_SaveOneOperation)->Unit(benchmark::kMicrosecond);

}  // namespace
