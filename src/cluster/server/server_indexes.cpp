// The indexes the job operations walk instead of the whole tables: queued
// and running job ids, children by parent, and attempt records by key.

#include <algorithm>
#include <set>
#include <vector>

#include "cluster/server/cluster_server.h"

namespace router::cluster {

// Keeps id sets and lookup maps beside the job and attempt tables. IndexJob files a job under its
// present state, IndexAttempt adds a record by its position, and RebuildIndexes clears everything
// before refilling it from both tables. WithPending joins an index with the jobs of a change not
// yet applied.
void ClusterServer::IndexJob(const JobRecord& job) {
  queued_jobs.erase(job.job_id);
  running_jobs.erase(job.job_id);
  if (job.state == JobState::Queued) queued_jobs.insert(job.job_id);
  if (job.state == JobState::Running) running_jobs.insert(job.job_id);
  if (job.parent_job_id != 0) children[job.parent_job_id].insert(job.job_id);
}

void ClusterServer::IndexAttempt(std::size_t position) {
  const AttemptRecord& record = attempts[position];
  attempt_positions.try_emplace({record.job_id, record.attempt}, position);  // the first one is found
  // Starts at 0 for a new job and never drops: attempts 2 then 1 leave 2.
  std::int64_t& last = last_recorded_attempt[record.job_id];
  last = std::max(last, record.attempt);
}

void ClusterServer::RebuildIndexes() {
  queued_jobs.clear();
  running_jobs.clear();
  children.clear();
  attempt_positions.clear();
  last_recorded_attempt.clear();
  for (const auto& [id, job] : jobs) IndexJob(job);
  for (std::size_t position = 0; position < attempts.size(); ++position) IndexAttempt(position);
}

std::vector<std::int64_t> ClusterServer::WithPending(const std::set<std::int64_t>& indexed,
                                                     const PendingChange& pending) const {
  std::vector<std::int64_t> ids(indexed.begin(), indexed.end());
  // Only this first part is sorted, so the search stops there. Indexed 2 and 5 with pending 9 and
  // 5 give 2, 5, 9.
  const std::size_t from_memory = ids.size();
  for (const JobRecord& job : pending.change.jobs) {
    if (!std::binary_search(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(from_memory), job.job_id)) {
      ids.push_back(job.job_id);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace router::cluster
