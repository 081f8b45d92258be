// Stand-ins for the client-package and search steps until their own
// sources land: no package is offered, and searches neither advance nor
// stop. The file goes when those sources arrive.

#include "cluster/server/cluster_server.h"

namespace router::cluster {

ClientVersions ClusterServer::Versions() const {
  return ClientVersions{settings.minimum_client_version, settings.preferred_client_version,
                        settings.supported_protocol_versions};
}

std::optional<UpdateManifest> ClusterServer::ManifestFor(std::string_view platform) const {
  const auto found = settings.packages.find(std::string(platform));
  if (found == settings.packages.end()) return std::nullopt;
  return found->second;
}

std::optional<UpdateManifest> ClusterServer::UpdateFor(std::string_view /*version*/,
                                                       std::string_view /*platform*/) const {
  return std::nullopt;
}

void ClusterServer::AdvanceSearch(PendingChange& /*pending*/, const JobRecord& /*job*/, std::int64_t /*now*/) {}

bool ClusterServer::StopSearchLocked(PendingChange& /*pending*/, std::int64_t /*search_id*/,
                                     std::string_view /*reason*/, std::int64_t /*now*/) {
  return false;
}

}  // namespace router::cluster
