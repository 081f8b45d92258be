// Agents: registration, heartbeats, progress, their log lines and the
// operator's controls of one agent.

#include "cluster/server/cluster_server.h"

namespace router::cluster {
namespace {
constexpr int kNotYet = 503;
}

Answer<RegisterResponse> ClusterServer::Register(const RegisterRequest&, std::int64_t, std::string_view) {
  return Answer<RegisterResponse>::Refused(kNotYet, "NOT_READY", "registration is not served yet");
}
Answer<HeartbeatResponse> ClusterServer::Beat(const Heartbeat&, std::int64_t, std::string_view) {
  return Answer<HeartbeatResponse>::Refused(kNotYet, "NOT_READY", "heartbeats are not served yet");
}
Answer<HeartbeatResponse> ClusterServer::Progress(const JobProgress&, std::int64_t) {
  return Answer<HeartbeatResponse>::Refused(kNotYet, "NOT_READY", "progress is not served yet");
}
Answer<bool> ClusterServer::Drain(std::int64_t, bool, std::int64_t) { return Answer<bool>::Of(false); }
Answer<bool> ClusterServer::SetTakesJobs(std::int64_t, bool) { return Answer<bool>::Of(false); }
Answer<bool> ClusterServer::Forget(std::int64_t, std::int64_t) {
  return Answer<bool>::Refused(kNotYet, "NOT_READY", "forgetting is not served yet");
}
bool ClusterServer::RequestUpdate(std::int64_t) { return false; }
std::optional<Refusal> ClusterServer::CheckInstance(const AgentRecord*, std::string_view) const {
  return Refusal{404, "UNKNOWN_AGENT", "register again"};
}
void ClusterServer::KeepAgentLines(std::int64_t, const std::vector<std::string>&) {}

}  // namespace router::cluster
