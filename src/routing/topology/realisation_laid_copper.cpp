// Laying a realised section into the call's routing geometry, so that every
// later legality test of the call sees it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/int128.h"
#include "routing/legality/hole_rules.h"
#include "routing/topology/realisation.h"

namespace router::routing {
namespace {

RoutingObstacle LaidObstacle(const Bounds& box, RoutingLayer layer, std::int32_t net, const char* kind) {
  RoutingObstacle obstacle;
  obstacle.bounds = box;
  obstacle.layer = layer;
  obstacle.net = net;
  obstacle.source = kind;
  return obstacle;
}

// A diagonal becomes pieces no shorter than one track width along its
// dominant axis and never more than 256, so its boxes hug it closely enough
// without flooding the index.
std::int64_t PieceCount(const RouteSegment& segment) {
  const Int128 dx = static_cast<Int128>(segment.end.x) - segment.start.x;
  const Int128 dy = static_cast<Int128>(segment.end.y) - segment.start.y;
  if (dx == 0 || dy == 0) return 1;
  const Int128 width = segment.width == 0 ? 1 : segment.width;
  const Int128 longest = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
  const Int128 piece = std::max(width, longest / 256 + 1);
  const Int128 count = (longest + piece - 1) / piece;
  return count < 1 ? 1 : static_cast<std::int64_t>(count);
}

Point PiecePoint(const RouteSegment& segment, std::int64_t k, std::int64_t count) {
  const Int128 dx = static_cast<Int128>(segment.end.x) - segment.start.x;
  const Int128 dy = static_cast<Int128>(segment.end.y) - segment.start.y;
  return {static_cast<std::int64_t>(segment.start.x + dx * k / count),
          static_cast<std::int64_t>(segment.start.y + dy * k / count)};
}

}  // namespace

void AppendLaidCopper(RoutingGeometry& geometry, const std::vector<RouteSegment>& segments,
                      const std::vector<RouteVia>& vias, const RoutingConfig& config) {
  for (const RouteSegment& segment : segments) {
    const std::int64_t half = segment.width / 2;
    const std::int64_t count = PieceCount(segment);
    for (std::int64_t k = 0; k < count; ++k) {
      Bounds box;
      box.Include(PiecePoint(segment, k, count), half);
      box.Include(PiecePoint(segment, k + 1, count), half);
      geometry.obstacles.push_back(LaidObstacle(box, segment.layer, segment.net, "track"));
    }
  }
  for (const RouteVia& via : vias) {
    Bounds box;
    box.Include(via.position, via.diameter / 2);
    // A through via blocks every layer, whatever span it was given.
    for (std::uint64_t i = 0; i < config.stackup.Count(); ++i) {
      RoutingObstacle obstacle = LaidObstacle(box, MakeRoutingLayer(i), via.net, "via");
      obstacle.via_centre = via.position;
      obstacle.via_diameter = via.diameter;
      geometry.obstacles.push_back(std::move(obstacle));
    }
    // The drilled-hole list serves only the hole-spacing test.
    if (!geometry.hole_spacings.empty()) AddViaHole(geometry, via.position, via.drill, via.net);
  }
  RebuildObstacleIndex(geometry);
}

}  // namespace router::routing
