// Jobs: submission, the capability test and assignment of work.

#include "cluster/server/cluster_server.h"

namespace router::cluster {

Answer<std::int64_t> ClusterServer::Submit(const SubmitRequest&, std::int64_t) {
  return Answer<std::int64_t>::Refused(503, "NOT_READY", "jobs are not taken yet");
}
Answer<WorkAssignment> ClusterServer::Acquire(const WorkRequest&, std::int64_t) {
  return Answer<WorkAssignment>::Refused(503, "NOT_READY", "work is not handed out yet");
}
std::string ClusterServer::WhyCannotRun(const AgentRecord&, const JobRecord&) { return "not served yet"; }
bool ClusterServer::CanRun(const AgentRecord& agent, const JobRecord& job) { return WhyCannotRun(agent, job).empty(); }
std::vector<std::int64_t> ClusterServer::UnassignableJobs() const { return {}; }
double ClusterServer::EffectiveScore(const AgentRecord&) const { return 0; }
const JobRecord* ClusterServer::BackupCandidate(PendingChange&, const AgentRecord&, std::int64_t, std::string&) {
  return nullptr;
}
void ClusterServer::ObserveRuntime(const AgentRecord&, const JobRecord&, std::int64_t) {}

}  // namespace router::cluster
