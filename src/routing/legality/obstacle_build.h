#pragma once

// The obstacle side of a routing geometry: the stackup copy, the outline with
// its margin, one obstacle per piece of fixed copper, hole, keepout and
// no-route zone on each routing layer it occupies, the build errors and the
// obstacle index. The clearance tables are laid over it by the
// configuration's builder.

#include <cstdint>
#include <span>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// Obstacles are appended pads (each followed by its copper where a drill
// offset moves it off the hole, then its anchor when the custom polygon
// leaves a corner uncovered), then holes (with a positive
// `hole_allowance_nm` every hole on every layer; without, a hole only on the
// layers where no copper of its pad or via holds it), tracks, track arcs,
// copper drawings and text boxes (no net; strokes as segments, filled
// insides as polygons), keepouts (the
// board's, then `extra_keepouts`), no-route zones and vias last. Without `exact_shapes`
// every obstacle is a Box. Keepouts and no-route zones are Boxes either way,
// except one whose outline has holes: it is always a Polygon with those holes,
// since its box would close them. Problems go to `errors`; a geometry is
// always returned. Throws only the layer-range error of a stackup past 256 layers.
// The obstacles of copper alone, each list in the order the build appends
// it: via holes (every via's where `hole_allowance_nm` is positive, else only
// a drill wider than its via's copper), tracks then track arcs, and vias.
struct CopperObstacles {
  std::vector<RoutingObstacle> via_holes;
  std::vector<RoutingObstacle> tracks;
  std::vector<RoutingObstacle> vias;
  // How many obstacles each item made, item by item.
  std::vector<std::uint32_t> via_hole_counts;  // by via
  std::vector<std::uint32_t> track_counts;
  std::vector<std::uint32_t> arc_counts;
  std::vector<std::uint32_t> via_counts;
};

// The copper part of BuildRoutingGeometryWith (it records where each list
// went in `copper`), so that a geometry can take new copper without a build.
[[nodiscard]] CopperObstacles MakeCopperObstacles(std::span<const Track> tracks, std::span<const TrackArc> arcs,
                                                  std::span<const Via> vias, const RoutingStackup& stackup,
                                                  bool exact_shapes, std::int64_t hole_allowance_nm);

[[nodiscard]] RoutingGeometry BuildRoutingGeometryWith(const Board& board, const RoutingStackup& stackup,
                                                       bool exact_shapes, std::int64_t hole_allowance_nm,
                                                       const std::vector<Keepout>* extra_keepouts);

}  // namespace router::routing
