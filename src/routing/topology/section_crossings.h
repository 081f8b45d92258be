#pragma once

// Sections carry no geometry; this gives each a representative line, its
// spine (the taut line from the centre of its first triangle to the centre
// of its last), and derives from the spines what layer assignment needs:
// the order of sections along every crossed partition edge, the pairs that
// must cross inside a triangle, and the pairs of different nets that come
// closer than one pitch (CollectCrossings). While searching, the topological
// search keeps the chords finished sections draw through each triangle
// (AddChords) and counts those a candidate passage would cross
// (CrossingsThrough).
//
// Tripled coordinates and exact integer arithmetic throughout. Positions
// along an edge are fractions compared by cross-multiplication in 256 bits,
// so no board the partition accepts can overflow them.

#include <cstdint>
#include <set>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "geometry/routing_partition.h"
#include "routing/topology/topological_result.h"

namespace router::routing {

// Where a spine meets one crossed edge: numerator / denominator along the
// edge, 0 at its lower-indexed point and 1 at the higher.
struct SpineCrossing {
  Int128 numerator = 0;
  Int128 denominator = 0;  // positive when found
  bool found = false;
};

// One end of a chord on a triangle's boundary. Side 0 runs from stored
// corner A to B, 1 from B to C, 2 from C to A; the fraction is 0 at the
// side's first corner.
struct ChordEnd {
  std::uint64_t side = 0;
  Int128 numerator = 0;
  Int128 denominator = 1;
  std::int32_t order = 0;  // ties at one position; 0 for stored chords
};

// One section's passage through one triangle; `first` comes before or at
// `second` in (side, fraction) order.
struct Chord {
  std::int32_t net = 0;
  ChordEnd first;
  ChordEnd second;
};

// The section's spine, tripled; for sections with at least one crossed edge.
[[nodiscard]] std::vector<Point> Spine3(const geometry::RoutingPartition& partition, const TopologicalSection& section);

// One entry per crossed edge; an edge the spine misses, and every edge after
// it, stays not found.
[[nodiscard]] std::vector<SpineCrossing> SpineParameters(const geometry::RoutingPartition& partition,
                                                         const TopologicalSection& section,
                                                         const std::vector<Point>& spine);

// The position (index into the section's triangles) whose tripled centroid
// is nearest to the tripled point, the first of equals; 0 without triangles.
[[nodiscard]] std::uint64_t PositionNear(const geometry::RoutingPartition& partition,
                                         const TopologicalSection& section, Point point);

// Fills `result`'s crossings, proximities and occupancy from `sections`.
// `distance_nm` is the pitch (track width plus clearance) below which two
// spines of different nets are too close.
void CollectCrossings(const geometry::RoutingPartition& partition, const std::vector<TopologicalSection>& sections,
                      std::int64_t distance_nm, TopologicalSearchResult& result);

// Appends the section's chords to `chords`, one list per partition triangle.
void AddChords(const geometry::RoutingPartition& partition, const TopologicalSection& section,
               std::vector<std::vector<Chord>>& chords);

// How many of the triangle's chords a passage in through the middle of side
// `entry` and out through the middle of side `exit` would cross. Chords of
// `net` and of the `ignored` nets never count.
[[nodiscard]] std::uint64_t CrossingsThrough(const geometry::Triangle& triangle, const std::vector<Chord>& chords,
                                             std::int32_t net, std::uint64_t entry, std::uint64_t exit,
                                             const std::set<std::int32_t>* ignored);

}  // namespace router::routing
