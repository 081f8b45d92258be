#include "app/records/copy_connections.h"

#include <set>

namespace router::app {

CopyConnections CountCopyConnections(const Board& board, const ProductRun& run, const routing::RoutePreview& copper) {
  CopyConnections copy;
  const routing::MazeTreeRouteResult* selected = run.Selected();
  copy.laid = board;
  routing::LayPreview(copy.laid, copper, run.config.stackup);
  copy.laid.RebuildDerivedData();
  if (selected == nullptr) return copy;
  const routing::RoutingScope& scope = selected->scope;
  std::uint64_t open_before = 0;
  std::set<std::int32_t> nets_before;
  for (const Airwire& airwire : board.airwires) {
    if (!scope.Contains(airwire.net)) continue;
    ++open_before;
    nets_before.insert(airwire.net);
  }
  std::set<std::int32_t> nets_after;
  for (const Airwire& airwire : copy.laid.airwires) {
    if (!scope.Contains(airwire.net)) continue;
    ++copy.open;
    nets_after.insert(airwire.net);
  }
  // The route counts after its fanouts, which may have joined some: its
  // count is the one its progress lines went by.
  const std::uint64_t counted = run.route ? run.route->route.connections_wanted : 0;
  copy.wanted = counted != 0 ? counted : open_before;
  copy.nets_wanted = nets_before.size();
  copy.nets_open = nets_after.size();
  return copy;
}

}  // namespace router::app
