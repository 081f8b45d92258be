#pragma once

// Legality of circular arcs of track, given by start, mid and end points on
// the circle. No test works on the exact circle: the arc is covered by
// straight chord pieces, each with a deviation bounding how far the arc
// strays from it, and each piece is judged as a straight run whose reach is
// widened by its deviation. What the pieces pass, the arc passes.

#include <cstdint>
#include <string_view>

#include "core/board_model.h"
#include "geometry/circular_arc.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_model.h"

namespace router::routing {

enum class ArcLegality : std::int32_t {
  Legal = 0,
  Unbounded = 1,         // "ROUTING_ARC_UNBOUNDED": the arc cannot be covered
  OutsideOutline = 2,    // "ROUTING_ARC_OUTSIDE_OUTLINE", also for an invalid geometry
  KeepoutCollision = 3,  // "ROUTING_ARC_KEEPOUT_COLLISION"
  Collision = 4,         // "ROUTING_ARC_COLLISION"
};

// The code text; values off the list read "ROUTING_ARC_COLLISION".
[[nodiscard]] std::string_view ArcLegalityCode(ArcLegality code);

// Reach: half the track width plus its clearance. An outline or keepout
// refusal on any piece outranks a collision with other copper found on an
// earlier piece.
[[nodiscard]] ArcLegality ClassifyRoutingArc(const RoutingGeometry& geometry, Point start, Point mid, Point end,
                                             RoutingLayer layer, std::int32_t net, std::int64_t reach);
[[nodiscard]] bool IsRoutingArcLegal(const RoutingGeometry& geometry, Point start, Point mid, Point end,
                                     RoutingLayer layer, std::int32_t net, std::int64_t reach);
// Coverable, on the board and out of keepouts, whatever copper it meets.
[[nodiscard]] bool ArcObeysHardRules(const RoutingGeometry& geometry, Point start, Point mid, Point end,
                                     RoutingLayer layer, std::int64_t reach);
// Whether a piece's swept square overlaps, with positive area, the bounds of
// an obstacle without a net; no clearance added. An arc that cannot be
// covered enters nothing.
[[nodiscard]] bool ArcEntersKeepout(const RoutingGeometry& geometry, Point start, Point mid, Point end,
                                    RoutingLayer layer, std::int64_t reach);

// Measuring tests, one reach per object; an arc that cannot be covered is
// too close to everything.
[[nodiscard]] bool ArcTooCloseToSegment(Point start, Point mid, Point end, std::int64_t reach_arc, Point segment_start,
                                        Point segment_end, std::int64_t reach_segment);
[[nodiscard]] bool ArcTooCloseToArc(Point start, Point mid, Point end, std::int64_t reach_first, Point other_start,
                                    Point other_mid, Point other_end, std::int64_t reach_second);
[[nodiscard]] bool ArcTooCloseToVia(Point start, Point mid, Point end, std::int64_t reach_arc, Point centre,
                                    std::int64_t reach_via);

// One arc asked about many vias: covered once, and a via far outside the
// box of its pieces answered without them. Each answer is ArcTooCloseToVia's.
class ArcNearness {
 public:
  ArcNearness(Point start, Point mid, Point end);
  [[nodiscard]] bool TooCloseToVia(std::int64_t reach_arc, Point centre, std::int64_t reach_via) const;

 private:
  geometry::ArcCover cover_;
  Bounds box_;  // every piece's ends
};

}  // namespace router::routing
