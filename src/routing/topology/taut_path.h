#pragma once

// Lines through a corridor of partition triangles. Funnel pulls a string
// from a start point through a list of portals (the crossed edges, each seen
// as a left and a right end) to an end point; PullTaut builds the portals of
// one run of a section in nanometres, keeps them a clearance away from the
// corridor's walls, measures the narrowest one and moves each corner of the
// taut path off the corner it wraps. IntegerSqrt and BoxOf are the two exact
// helpers the topological search shares with it.
//
// Exact integer arithmetic throughout; coordinates stay within the
// partition's range (about +-2^31 nm, tripled where the caller triples).

#include <cstdint>
#include <optional>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "geometry/routing_partition.h"
#include "routing/topology/topological_result.h"
#include "routing/topology/triangle_classification.h"

namespace router::routing {

// One crossed edge seen from the triangle before it: `left` lies on the left
// of a walker crossing it (y pointing up), so that
// (right - D) x (left - D) >= 0 for the triangle's third corner D.
struct Portal {
  Point left;
  Point right;

  friend bool operator==(const Portal&, const Portal&) = default;
};

struct TautPath {
  std::vector<Point> points;          // from the given start to the given end, nanometres
  std::uint64_t narrowest_edge = 0;   // among the section's crossed edges; 0 for an empty run
  std::int64_t narrowest_width = 0;   // floor of that portal's length before shrinking
  bool too_narrow = false;            // some portal could not hold the clearance on both sides

  friend bool operator==(const TautPath&, const TautPath&) = default;
};

// The portal of the section's crossed edge k seen from its triangle k, in
// nanometres; none when either names nothing of the partition.
[[nodiscard]] std::optional<Portal> CrossingPortal(const geometry::RoutingPartition& partition,
                                                   const TopologicalSection& section, std::uint64_t k);

// The taut path from `start` through every portal to `end`, in whatever
// coordinates it is given. Begins with `start`, ends with `end` (once when
// they are equal); every interior point is a portal end at which the path
// turns. A portal end that lies exactly on a side of the funnel counts as
// narrowing that side, and one at the apex leaves that side at the apex, so
// corridors that fan around one vertex still give a taut path.
[[nodiscard]] std::vector<Point> Funnel(Point start, const std::vector<Portal>& portals, Point end);

// The taut path of the run of `section` over its crossed edges `first` up to,
// not including, min(`last`, edge count) (`last` all ones: to the end). Each
// portal is shrunk by `clearance_nm` at both ends when it is longer than
// twice that; otherwise `too_narrow` is set and it is kept whole. Interior
// corners then move away from the corner they wrap, out of the angle their
// legs form, by clearance / sin(angle / 2), at most four clearances. Edges or triangles that name nothing of the
// partition give no portal.
[[nodiscard]] TautPath PullTaut(const geometry::RoutingPartition& partition, const TopologicalSection& section,
                                Point start, Point end, std::int64_t clearance_nm, std::uint64_t first,
                                std::uint64_t last);

// The floor of the square root; 0 for a value of 0 or less.
[[nodiscard]] Int128 IntegerSqrt(Int128 value);

// The axis box of the points; the zero box for an empty list.
[[nodiscard]] RegionBox BoxOf(const std::vector<Point>& points);

}  // namespace router::routing
