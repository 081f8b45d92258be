#include "app/records/copy_connections.h"

#include <set>

namespace router::app {

namespace {

bool InsideZone(Point point, const Zone& zone) {
  if (!PointInFill(point, zone.outline)) return false;
  for (const std::vector<Point>& hole : zone.holes) {
    if (PointInFill(point, hole)) return false;
  }
  return true;
}

// Whether one zone of the airwire's net holds both its ends: filled, it
// would join them unless other copper cuts the fill apart.
bool InOneZone(const Airwire& airwire, const std::vector<Zone>& zones) {
  for (const Zone& zone : zones) {
    if (zone.net != airwire.net || zone.outline.size() < 3) continue;
    if (InsideZone(airwire.from, zone) && InsideZone(airwire.to, zone)) return true;
  }
  return false;
}

}  // namespace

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
    if (InOneZone(airwire, copy.laid.zones)) ++copy.open_in_zones;
    nets_after.insert(airwire.net);
  }
  // The route counts after its fanouts, which may have joined some: its
  // count is the one its progress lines went by. A run read back from its
  // record carries it as its kept counts.
  std::uint64_t counted = 0;
  if (run.route) {
    counted = run.route->route.connections_wanted;
  } else if (run.kept) {
    counted = run.kept->routed_connections + run.kept->unrouted_connections;
  }
  copy.wanted = counted != 0 ? counted : open_before;
  copy.nets_wanted = nets_before.size();
  copy.nets_open = nets_after.size();
  return copy;
}

CopyJudgement JudgeCopy(const Board& board, const ProductRun& run, const routing::RoutePreview& copper) {
  const routing::MazeTreeRouteResult& selected = *run.Selected();
  CopyJudgement copy;
  routing::RoutingConfig config = run.config;
  config.angle_policy = routing::AnglePolicy::AnyAngle;
  copy.report = routing::ValidateRoutePreview(board, selected.scope, config, copper, routing::ValidationRunFor(config));
  copy.connections = CountCopyConnections(board, run, copper);
  copy.length_nm = routing::CopperLengthNm(copper);
  return copy;
}

CopyConnections CountRunCopy(const Board& board, const ProductRun& run) {
  const routing::RoutePreview* copper = run.Copper();
  if (copper == nullptr) return {};
  return CountCopyConnections(board, run, *copper);
}

}  // namespace router::app
