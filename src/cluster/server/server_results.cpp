// Results, failures and the periodic step.

#include "cluster/server/cluster_server.h"

namespace router::cluster {

Answer<Acknowledgement> ClusterServer::Complete(const JobResult&, std::int64_t) {
  return Answer<Acknowledgement>::Refused(503, "NOT_READY", "results are not taken yet");
}
Answer<Acknowledgement> ClusterServer::Fail(const JobFailure&, std::int64_t) {
  return Answer<Acknowledgement>::Refused(503, "NOT_READY", "failures are not taken yet");
}
void ClusterServer::Tick(std::int64_t) {}

}  // namespace router::cluster
