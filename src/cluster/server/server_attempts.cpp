// Ending attempts and cancelling jobs, and the pending change every job and
// agent operation computes on.

#include "cluster/server/cluster_server.h"

namespace router::cluster {

std::optional<Refusal> ClusterServer::Apply(PendingChange&) { return Refusal{500, "INTERNAL", "not yet"}; }
const JobRecord* ClusterServer::ViewJob(PendingChange&, std::int64_t) { return nullptr; }
const AgentRecord* ClusterServer::ViewAgent(PendingChange&, std::int64_t) { return nullptr; }
const AttemptRecord* ClusterServer::ViewAttempt(PendingChange&, std::int64_t, std::int64_t) { return nullptr; }
std::int64_t ClusterServer::NewJobId(const PendingChange&) const { return next_job_id; }
std::int64_t ClusterServer::NewAgentId(const PendingChange&) const { return next_agent_id; }
Answer<bool> ClusterServer::Cancel(std::int64_t, std::int64_t) { return Answer<bool>::Of(false); }
Answer<bool> ClusterServer::FinishJob(std::int64_t, std::int64_t) { return Answer<bool>::Of(false); }
bool ClusterServer::CancelLocked(PendingChange&, std::int64_t, std::string_view, std::int64_t) { return false; }
void ClusterServer::CancelChildren(PendingChange&, std::int64_t, std::int64_t, std::int64_t) {}
void ClusterServer::EndAttempt(PendingChange&, JobRecord&, std::string_view, std::string_view, std::int64_t, bool) {}
void ClusterServer::DropBackup(PendingChange&, JobRecord&, std::string_view, std::string_view, std::int64_t) {}
void ClusterServer::PromoteBackup(PendingChange&, JobRecord&, std::int64_t) {}

}  // namespace router::cluster
