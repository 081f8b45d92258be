#pragma once

// May copper be here? The legality tests for a point of track copper, a via
// on one layer (with the spacing between vias of one net) and a straight
// track segment, judged against a routing geometry. Each answers with a
// verdict that says why not and names the refusing obstacle; where several
// refuse, the one with the lowest index in the obstacle list, whatever order
// the obstacle index returns them in.
//
// Pure functions over a const geometry: any number of threads may test one
// geometry at once. Each thread keeps its own candidate list; a test
// allocates nothing after its thread's first call apart from a segment's
// swept square.

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_model.h"

namespace router::routing {

enum class ConductorLegality : std::int32_t {
  Legal = 0,
  AngleNotSupported = 1,  // "SEGMENT_ANGLE_NOT_SUPPORTED"
  GeometryInvalid = 2,    // "ROUTING_GEOMETRY_INVALID"
  LeavesBoard = 3,        // "SEGMENT_LEAVES_BOARD"
  EntersKeepout = 4,      // "SEGMENT_ENTERS_KEEPOUT"
  Collides = 5,           // "SEGMENT_COLLIDES"
  ViaBorderOverlap = 6,   // "ROUTING_VIA_BORDER_OVERLAP"
  HoleToHole = 7,         // "ROUTING_HOLE_TO_HOLE"
};

// The code text; values off the list read "SEGMENT_COLLIDES".
[[nodiscard]] std::string_view ConductorLegalityCode(ConductorLegality code);

inline constexpr std::uint64_t kNoObstacle = std::numeric_limits<std::uint64_t>::max();

struct ConductorVerdict {
  ConductorLegality code = ConductorLegality::Legal;
  // The refusing obstacle's label; valid while the geometry lives and its
  // obstacle list is unchanged.
  std::string_view source;
  std::int32_t net = 0;  // the refusing obstacle's net, -1 for one without a net
  Bounds bounds;         // the refusing obstacle's bounds
  std::uint64_t obstacle = kNoObstacle;

  [[nodiscard]] bool Legal() const { return code == ConductorLegality::Legal; }
  [[nodiscard]] std::string_view Code() const { return ConductorLegalityCode(code); }
};

// The verdict naming obstacle `index` (which must exist): code 4 for an
// obstacle with net -1, else 5.
[[nodiscard]] ConductorVerdict RefusedBy(const RoutingGeometry& geometry, std::uint64_t index);

// Reach: how far from the point, centre or centre line no other conductor
// may come (half the track width plus its clearance; for a via, the
// clearance plus half its diameter). Copper of a net above 0 passes over
// obstacles of the same net.
[[nodiscard]] ConductorVerdict ClassifyPointFor(const RoutingGeometry& geometry, Point point, RoutingLayer layer,
                                                std::int32_t net, std::int64_t reach, ObstacleScope scope);
[[nodiscard]] ConductorVerdict ClassifyRoutingPoint(const RoutingGeometry& geometry, Point point, RoutingLayer layer,
                                                    std::int32_t net, std::int64_t reach);
[[nodiscard]] ConductorVerdict ClassifyRoutingVia(const RoutingGeometry& geometry, Point point, RoutingLayer layer,
                                                  std::int32_t net, std::int64_t reach);
// The via test with reach clearance + diameter / 2, then, when that is legal
// or only collides, the overlap of the via's disc with a via of its own net
// (code 6, no clearance added). `on_board_known` leaves the outline test out
// for a caller that has had the same point and sizes pass it already (on
// another layer): it does not depend on the layer.
[[nodiscard]] ConductorVerdict ClassifyRoutingViaPlacement(const RoutingGeometry& geometry, Point point,
                                                           RoutingLayer layer, std::int32_t net,
                                                           std::int64_t via_diameter, std::int64_t clearance,
                                                           bool on_board_known = false);
// The direction is judged first (code 1), even on an invalid geometry.
[[nodiscard]] ConductorVerdict ClassifyRoutingSegment(const RoutingGeometry& geometry, Point start, Point end,
                                                      RoutingLayer layer, std::int32_t net, std::int64_t reach,
                                                      AnglePolicy policy);

[[nodiscard]] bool IsRoutingPointLegal(const RoutingGeometry& geometry, Point point, RoutingLayer layer,
                                       std::int32_t net, std::int64_t reach);
[[nodiscard]] bool IsRoutingViaLegal(const RoutingGeometry& geometry, Point point, RoutingLayer layer, std::int32_t net,
                                     std::int64_t reach);
// The placement test's answer alone, `on_board_known` as there.
[[nodiscard]] bool IsRoutingViaPlacementLegal(const RoutingGeometry& geometry, Point point, RoutingLayer layer,
                                              std::int32_t net, std::int64_t via_diameter, std::int64_t clearance,
                                              bool on_board_known = false);
// The board outline's edges that come near a region, gathered once for the
// outline tests of many segments inside it: an edge far from the region is
// far from every segment there.
struct OutlineNearRegion {
  Bounds region;  // invalid when nothing was gathered
  // The edges whose box meets the region grown by the outline margin.
  std::vector<std::pair<Point, Point>> edges;
  bool region_inside = false;  // with no such edge: the whole region lies on the board
};

[[nodiscard]] OutlineNearRegion GatherOutlineNear(const RoutingGeometry& geometry, const Bounds& region);

// `outline_near`, when given, answers the outline test of a segment whose
// box grown by `reach` (a reach above 0) lies in its region from the edges
// it holds, as the whole outline would answer it.
[[nodiscard]] bool IsRoutingSegmentLegal(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                                         std::int32_t net, std::int64_t reach, AnglePolicy policy,
                                         const OutlineNearRegion* outline_near = nullptr);

// Whether the segment a-b (a point when a equals b) comes closer than
// `distance` to the obstacle's exact shape. Polygon edges (of the outline
// and of its holes) refuse copper at exactly `distance` too; a point inside
// or on a polygon, and not inside one of its holes, is always refused.
[[nodiscard]] bool SegmentCloserThanToObstacle(Point a, Point b, const RoutingObstacle& obstacle,
                                               std::int64_t distance);

}  // namespace router::routing
