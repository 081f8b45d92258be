#pragma once

// Local repair of a polyline that a taut path ran into an obstacle with:
// wherever a straight piece collides with copper of another net, lead it
// around the obstacle's box through one or two of its corners. The repaired
// polyline is kept only when it has fewer illegal pieces than the input.
// Legality is the routing model's segment test and nothing else.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct DetourResult {
  std::vector<Point> points;          // the detoured polyline when kept, else the input
  std::uint64_t detours = 0;          // detours inserted over all passes; 0 when the input comes back
  std::uint64_t illegal_segments = 0; // refused pieces of `points` (pieces between equal points not counted)

  friend bool operator==(const DetourResult&, const DetourResult&) = default;
};

// `width_nm` is the reach handed to every segment test (the realisation
// passes half the track width plus the clearance) and also how far the
// detour box is grown around an obstacle. At most `passes` passes.
[[nodiscard]] DetourResult DetourAroundObstacles(const RoutingGeometry& geometry, const std::vector<Point>& points,
                                                 RoutingLayer layer, std::int32_t net, std::int64_t width_nm,
                                                 AnglePolicy policy, std::uint64_t passes);

}  // namespace router::routing
