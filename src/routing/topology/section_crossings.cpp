/*
 * Pulls each section's corridor taut into a spine, finds where that spine meets the crossed edges,
 * and works out from those positions which sections cross, which run too close and what a new
 * route through a triangle would cross. Spine3 must run first, because SpineParameters reads its
 * points; CollectCrossings and AddChords both chain the two. Spines live in tripled coordinates,
 * and a crossing is an exact fraction of its edge, so order along an edge is decided without
 * rounding. CollectCrossings compares sections with one another, while AddChords files one
 * section's passes by triangle for CrossingsThrough to count against later.
 */
#include "routing/topology/section_crossings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "geometry/triangulation.h"
#include "routing/legality/distance_kernels.h"
#include "routing/topology/taut_path.h"
#include "routing/topology/triangle_classification.h"

namespace router::routing {
namespace {

// The sign of n1 / d1 - n2 / d2 for positive denominators. Numerators and
// denominators reach 2^69 on the widest board the partition accepts, so the
// products need 256 bits.
int CompareFractions(Int128 n1, Int128 d1, Int128 n2, Int128 d2) { return geometry::CompareProducts(n1, d2, n2, d1); }

Int128 Cross(Int128 ax, Int128 ay, Int128 bx, Int128 by) { return ax * by - ay * bx; }

// Tripling keeps centroids integral: corners (0, 0), (1, 0) and (0, 1) have the tripled centroid
// (1, 1). Coordinates must leave room for the factor of three.
Point TripledPoint(Point p) { return {p.x * 3, p.y * 3}; }

// Two values of the same strict sign.
bool SameStrictSign(int a, int b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

// Boundary order of two chord ends: side, then fraction, then order.
int CompareEnds(const ChordEnd& p, const ChordEnd& q) {
  // Ends are ranked as if walking round the triangle, so side 1 at 1/3 comes after side 0 at 2/3.
  // Fractions compare by value, so 1/2 and 2/4 tie and `order` decides. Denominators must be
  // positive.
  if (p.side != q.side) return p.side < q.side ? -1 : 1;
  if (const int by_fraction = CompareFractions(p.numerator, p.denominator, q.numerator, q.denominator)) {
    return by_fraction;
  }
  if (p.order != q.order) return p.order < q.order ? -1 : 1;
  return 0;
}

// Side k joins corner k to corner k + 1, and side 2 wraps back to the first. The stored corner
// order is kept, and side numbers in chords depend on it.
std::array<std::uint64_t, 3> Corners(const geometry::Triangle& t) { return {t.a, t.b, t.c}; }

// The side of the triangle joining the edge's two points, or 3 when none does.
std::uint64_t SideOf(const geometry::Triangle& triangle, const geometry::PartitionEdge& edge) {
  const std::array<std::uint64_t, 3> v = Corners(triangle);
  for (std::uint64_t side = 0; side < 3; ++side) {
    const std::uint64_t p = v[side];
    const std::uint64_t q = v[(side + 1) % 3];
    if ((p == edge.a && q == edge.b) || (p == edge.b && q == edge.a)) return side;
  }
  return 3;
}

// One passage of a section over an edge, at numerator / denominator along it. The denominator
// stays positive, as CompareFractions requires.
struct Occupant {
  std::uint64_t section = 0;
  Int128 numerator = 0;
  Int128 denominator = 1;
};

// The edge is held with its lower-indexed point first, and CollectCrossings sorts the occupants by
// rising fraction. SpineParameters measures from the edge's `a`, so section edges must name their
// lower point first for the fractions to share one origin.
struct EdgeOccupants {
  geometry::PartitionEdge edge;
  std::vector<Occupant> occupants;
};

struct Box {
  Int128 min_x = 0;
  Int128 max_x = 0;
  Int128 min_y = 0;
  Int128 max_y = 0;
};

// Each box grows by the reach, so two boxes come apart only when the spines are more than twice
// the reach apart on some axis. Skipping such pairs loses no proximity.
Box GrownBox(const std::vector<Point>& points, std::int64_t by) {
  const RegionBox box = BoxOf(points);
  return {Int128{box.min_x} - by, Int128{box.max_x} + by, Int128{box.min_y} - by, Int128{box.max_y} + by};
}

bool Disjoint(const Box& p, const Box& q) {
  return p.max_x < q.min_x || q.max_x < p.min_x || p.max_y < q.min_y || q.max_y < p.min_y;
}

// The first pair of spine segments closer than 2 * reach, as the indices of
// their first points.
std::optional<std::pair<std::size_t, std::size_t>> FirstTooClose(const std::vector<Point>& a,
                                                                  const std::vector<Point>& b, std::int64_t reach) {
  // The result is the first hit in the order of `a`, not the closest pair. A spine of fewer than
  // two points has no segments and gives nothing.
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    for (std::size_t j = 0; j + 1 < b.size(); ++j) {
      if (SegmentsTooClose(a[i], a[i + 1], reach, b[j], b[j + 1], reach)) return std::pair{i, j};
    }
  }
  return std::nullopt;
}

// Crossing records of one triangle: sections occurring exactly twice on its
// boundary whose positions interleave.
void CrossingsInTriangle(const geometry::RoutingPartition& partition, std::uint64_t t,
                         const std::unordered_map<std::uint64_t, std::size_t>& slots,
                         const std::vector<EdgeOccupants>& edges, std::vector<TopologicalCrossing>& crossings) {
  // Lists the sections met on one walk round the boundary, then compares their positions. The
  // order A B A B means that the two passes must cross inside, while A B B A and A A B B can be
  // drawn apart.
  const geometry::Triangle& triangle = partition.triangles[t];
  std::array<std::uint64_t, 3> v = Corners(triangle);
  if (geometry::Orientation(partition.vertices[v[0]], partition.vertices[v[1]], partition.vertices[v[2]]) < 0) {
    std::swap(v[1], v[2]);
  }
  std::vector<std::uint64_t> sequence;
  for (int k = 0; k < 3; ++k) {
    const std::uint64_t from = v[k];
    const std::uint64_t to = v[(k + 1) % 3];
    const auto slot = slots.find(EdgeKey(from, to));
    if (slot == slots.end()) continue;
    const std::vector<Occupant>& occupants = edges[slot->second].occupants;
    // Occupants are stored from the lower-indexed point. Walking edge 4-9 from 9 to 4 must
    // therefore read [A, B] as B, A; otherwise the edges would disagree on direction and the
    // interleaving test would report wrong crossings.
    if (from < to) {
      for (const Occupant& o : occupants) sequence.push_back(o.section);
    } else {
      for (auto o = occupants.rbegin(); o != occupants.rend(); ++o) sequence.push_back(o->section);
    }
  }
  // Two sections visiting twice each need at least four entries.
  if (sequence.size() < 4) return;

  struct Visit {
    std::uint64_t section = 0;
    std::size_t count = 0;
    std::size_t first = 0;
    std::size_t second = 0;
  };
  std::vector<Visit> visits;
  for (std::size_t position = 0; position < sequence.size(); ++position) {
    auto visit = std::find_if(visits.begin(), visits.end(),
                              [&](const Visit& v) { return v.section == sequence[position]; });
    if (visit == visits.end()) {
      visits.push_back({sequence[position], 1, position, 0});
    } else {
      // Only the second visit is recorded as such, but counting goes on so that sections with
      // three or more visits can be told apart and dropped.
      if (visit->count == 1) visit->second = position;
      ++visit->count;
    }
  }
  // A section seen once ends within the triangle or lost its other crossing, so it has no pair of
  // positions to compare.
  std::erase_if(visits, [](const Visit& v) { return v.count != 2; });
  // Sorting puts the lower section index first in each record. CollectCrossings looks pairs up as
  // (i, j) with i < j and would miss them otherwise.
  std::sort(visits.begin(), visits.end(), [](const Visit& a, const Visit& b) { return a.section < b.section; });
  for (std::size_t p = 0; p < visits.size(); ++p) {
    for (std::size_t q = p + 1; q < visits.size(); ++q) {
      const auto between = [&](std::size_t position) {
        return visits[p].first < position && position < visits[p].second;
      };
      // For the sequence 2 5 2 5, section 2 holds positions 0 and 2 and section 5 holds 1 and 3.
      // Position 1 lies between and 3 does not, so they cross. In 2 5 5 2 both lie between, and no
      // record is made.
      if (between(visits[q].first) != between(visits[q].second)) {
        crossings.push_back({visits[p].section, visits[q].section, t});
      }
    }
  }
}

}  // namespace

// The spine runs from the centroid of the first triangle to that of the last, through the portals
// between them. It is empty when the section has no triangles or either end triangle is unusable.
// An edge that yields no portal is left out without failing the spine.
std::vector<Point> Spine3(const geometry::RoutingPartition& partition, const TopologicalSection& section) {
  if (section.triangles.empty() || !TriangleNamesPoints(partition, section.triangles.front()) ||
      !TriangleNamesPoints(partition, section.triangles.back())) {
    return {};
  }
  std::vector<Portal> portals;
  portals.reserve(section.edges.size());
  for (std::uint64_t k = 0; k < section.edges.size(); ++k) {
    if (const std::optional<Portal> portal = CrossingPortal(partition, section, k)) {
      portals.push_back({TripledPoint(portal->left), TripledPoint(portal->right)});
    }
  }
  return Funnel(TripledCentroid(partition, section.triangles.front()), portals,
                TripledCentroid(partition, section.triangles.back()));
}

// Returns one entry per section edge, at the same index, with `found` left false where no crossing
// was determined. The spine must be in tripled units, as Spine3 returns it.
std::vector<SpineCrossing> SpineParameters(const geometry::RoutingPartition& partition,
                                           const TopologicalSection& section, const std::vector<Point>& spine) {
  std::vector<SpineCrossing> crossings(section.edges.size());
  // Index of the end point of the segment under test. It only moves forward, because the corridor
  // crosses its edges in spine order.
  std::size_t cursor = 1;
  for (std::size_t k = 0; k < section.edges.size() && cursor < spine.size(); ++k) {
    const geometry::PartitionEdge& edge = section.edges[k];
    // An edge with an absent vertex is passed over and later edges are still tried, unlike an edge
    // that no remaining segment meets, which ends the search.
    if (edge.a >= partition.vertices.size() || edge.b >= partition.vertices.size()) continue;
    const Point e1 = TripledPoint(partition.vertices[edge.a]);
    const Point e2 = TripledPoint(partition.vertices[edge.b]);
    for (std::size_t j = cursor; j < spine.size(); ++j) {
      const Point s0 = spine[j - 1];
      const Point s1 = spine[j];
      // Only strict signs separate the two, so a spine that merely touches an edge or bends at its
      // end point still counts as crossing it.
      const bool apart = SameStrictSign(geometry::Orientation(s0, s1, e1), geometry::Orientation(s0, s1, e2)) ||
                         SameStrictSign(geometry::Orientation(e1, e2, s0), geometry::Orientation(e1, e2, s1));
      if (apart) continue;
      const Int128 dsx = Int128{s1.x} - s0.x;
      const Int128 dsy = Int128{s1.y} - s0.y;
      SpineCrossing& crossing = crossings[k];
      // Solves for the fraction of e1-e2 that lies on the spine's line. With the edge from (0, 0)
      // to (9, 0) and the segment from (3, -3) to (3, 3), the denominator is 9 * 6 = 54 and the
      // numerator 18, which gives 1/3.
      crossing.denominator = Cross(Int128{e2.x} - e1.x, Int128{e2.y} - e1.y, dsx, dsy);
      crossing.numerator = Cross(dsx, dsy, Int128{e1.x} - s0.x, Int128{e1.y} - s0.y);
      // Flipping both signs keeps the value and makes the denominator positive, which the
      // comparisons rely on.
      if (crossing.denominator < 0) {
        crossing.denominator = -crossing.denominator;
        crossing.numerator = -crossing.numerator;
      } else if (crossing.denominator == 0) {
        crossing.numerator = 0;  // parallel and overlapping
        crossing.denominator = 1;
      }
      crossing.found = true;
      // The cursor stays on this segment instead of moving past it, because one long segment may
      // cross several edges.
      cursor = j;
      break;
    }
    if (!crossings[k].found) break;  // the segments ran out
  }
  return crossings;
}

// Returns an index into the section's triangle list, not a triangle number. `point` must be in
// tripled units to match the centroids. Ties keep the earlier position, and 0 comes back when no
// triangle is usable.
std::uint64_t PositionNear(const geometry::RoutingPartition& partition, const TopologicalSection& section,
                           Point point) {
  std::uint64_t best = 0;
  Int128 best_distance = -1;
  for (std::uint64_t position = 0; position < section.triangles.size(); ++position) {
    if (!TriangleNamesPoints(partition, section.triangles[position])) continue;
    const Point centroid = TripledCentroid(partition, section.triangles[position]);
    const Int128 dx = Int128{centroid.x} - point.x;
    const Int128 dy = Int128{centroid.y} - point.y;
    const Int128 distance = dx * dx + dy * dy;
    if (best_distance < 0 || distance < best_distance) {
      best_distance = distance;
      best = position;
    }
  }
  return best;
}

// Replaces the three lists in `result`. Sections are named by their index in `sections`, and one
// without edges or without a usable spine appears in none of the lists.
void CollectCrossings(const geometry::RoutingPartition& partition, const std::vector<TopologicalSection>& sections,
                      std::int64_t distance_nm, TopologicalSearchResult& result) {
  result.crossings.clear();
  result.proximities.clear();
  result.occupancy.clear();

  // Occupants per crossed edge; the map is only looked up, never walked.
  std::unordered_map<std::uint64_t, std::size_t> slots;
  std::vector<EdgeOccupants> edges;
  std::vector<std::vector<Point>> spines(sections.size());
  for (std::uint64_t s = 0; s < sections.size(); ++s) {
    const TopologicalSection& section = sections[s];
    if (section.edges.empty()) continue;
    std::vector<Point> spine = Spine3(partition, section);
    if (spine.size() < 2) continue;
    const std::vector<SpineCrossing> crossings = SpineParameters(partition, section, spine);
    for (std::size_t k = 0; k < crossings.size(); ++k) {
      if (!crossings[k].found) continue;
      const geometry::PartitionEdge& edge = section.edges[k];
      // The slot offered is the index that the new entry takes when it is pushed right after, so
      // map and vector must grow together.
      const auto [slot, added] = slots.try_emplace(EdgeKey(edge.a, edge.b), edges.size());
      if (added) edges.push_back({{std::min(edge.a, edge.b), std::max(edge.a, edge.b)}, {}});
      edges[slot->second].occupants.push_back({s, crossings[k].numerator, crossings[k].denominator});
    }
    // A spine left empty marks a section that the proximity pass skips.
    spines[s] = std::move(spine);
  }

  for (EdgeOccupants& entry : edges) {
    // Ties at the same point go to the lower section index, so equal fractions still have a fixed
    // order.
    std::sort(entry.occupants.begin(), entry.occupants.end(), [](const Occupant& p, const Occupant& q) {
      const int by_fraction = CompareFractions(p.numerator, p.denominator, q.numerator, q.denominator);
      return by_fraction != 0 ? by_fraction < 0 : p.section < q.section;
    });
  }
  result.occupancy.reserve(edges.size());
  for (const EdgeOccupants& entry : edges) {
    EdgeOccupancy occupancy{entry.edge, {}};
    occupancy.sections.reserve(entry.occupants.size());
    for (const Occupant& o : entry.occupants) occupancy.sections.push_back(o.section);
    result.occupancy.push_back(std::move(occupancy));
  }
  // Sorting by edge makes the output independent of which section reached an edge first.
  std::sort(result.occupancy.begin(), result.occupancy.end(), [](const EdgeOccupancy& p, const EdgeOccupancy& q) {
    return geometry::EdgeCompare{}(p.edge, q.edge);
  });

  if (!edges.empty()) {
    for (std::uint64_t t = 0; t < partition.triangles.size(); ++t) {
      if (TriangleNamesPoints(partition, t)) CrossingsInTriangle(partition, t, slots, edges, result.crossings);
    }
  }
  std::sort(result.crossings.begin(), result.crossings.end(),
            [](const TopologicalCrossing& p, const TopologicalCrossing& q) {
              return std::tie(p.first_section, p.second_section, p.triangle) <
                     std::tie(q.first_section, q.second_section, q.triangle);
            });
  // Crossing spines are bound to be too close, so these pairs are left out of the proximities.
  std::set<std::pair<std::uint64_t, std::uint64_t>> crossing_pairs;
  for (const TopologicalCrossing& c : result.crossings) crossing_pairs.insert({c.first_section, c.second_section});

  // Half a pitch in tripled units: two spines closer than twice it are
  // about a pitch apart on the board.
  const std::int64_t reach = 3 * (distance_nm / 2);
  std::vector<Box> boxes(sections.size());
  for (std::uint64_t s = 0; s < sections.size(); ++s) {
    if (!spines[s].empty()) boxes[s] = GrownBox(spines[s], reach);
  }
  for (std::uint64_t i = 0; i < sections.size(); ++i) {
    if (spines[i].empty()) continue;
    for (std::uint64_t j = i + 1; j < sections.size(); ++j) {
      // Cheap tests come first, so the segment-by-segment comparison runs only for pairs of
      // different nets that do not cross and whose grown boxes meet.
      if (spines[j].empty() || sections[i].net == sections[j].net || crossing_pairs.count({i, j}) != 0 ||
          Disjoint(boxes[i], boxes[j])) {
        continue;
      }
      if (const auto close = FirstTooClose(spines[i], spines[j], reach)) {
        // One record per pair. The positions come from the starting points of the two close
        // segments, so on long segments they only approximate where the spines come near.
        result.proximities.push_back({i, j, PositionNear(partition, sections[i], spines[i][close->first]),
                                      PositionNear(partition, sections[j], spines[j][close->second])});
      }
    }
  }
  // Built in (first, second) order already.
}

// Appends to `chords`, which the caller must have sized by triangle number; triangles beyond its
// end are skipped. Only triangles that are both entered and left get a chord, so a section of
// fewer than three triangles adds nothing.
void AddChords(const geometry::RoutingPartition& partition, const TopologicalSection& section,
               std::vector<std::vector<Chord>>& chords) {
  if (section.edges.empty() || section.triangles.size() < 3) return;
  const std::vector<Point> spine = Spine3(partition, section);
  if (spine.size() < 2) return;
  const std::vector<SpineCrossing> crossings = SpineParameters(partition, section, spine);
  for (std::size_t k = 0; k + 1 < section.edges.size() && k + 1 < section.triangles.size(); ++k) {
    // Triangle k + 1 lies between edges k and k + 1. With triangles T0 to T3, T1 takes edges 0 and
    // 1, T2 takes edges 1 and 2, and the two end triangles get no chord.
    const std::uint64_t t = section.triangles[k + 1];
    if (t >= partition.triangles.size() || t >= chords.size()) continue;
    const geometry::Triangle& triangle = partition.triangles[t];
    const std::array<std::uint64_t, 3> v = Corners(triangle);
    ChordEnd ends[2];
    bool usable = true;
    for (std::size_t e = 0; e < 2; ++e) {
      const geometry::PartitionEdge& edge = section.edges[k + e];
      const std::uint64_t side = SideOf(triangle, edge);
      if (side == 3 || !crossings[k + e].found) {
        usable = false;
        break;
      }
      ends[e] = {side, crossings[k + e].numerator, crossings[k + e].denominator, 0};
      // The crossing is measured from the edge's lower point; the side may start at the other end.
      if (std::min(edge.a, edge.b) != v[side]) ends[e].numerator = ends[e].denominator - ends[e].numerator;
    }
    if (!usable) continue;
    // The end that comes earlier in boundary order is stored first, also when both ends lie on the
    // same side.
    const bool swap = ends[1].side < ends[0].side ||
                      (ends[1].side == ends[0].side && CompareFractions(ends[1].numerator, ends[1].denominator,
                                                                        ends[0].numerator, ends[0].denominator) < 0);
    chords[t].push_back(swap ? Chord{section.net, ends[1], ends[0]} : Chord{section.net, ends[0], ends[1]});
  }
}

// Counts chords of other nets that a route from the middle of side `entry` to the middle of side
// `exit` would have to cross. Nets in `ignored` are left out, and a null pointer ignores none.
std::uint64_t CrossingsThrough(const geometry::Triangle& triangle, const std::vector<Chord>& chords,
                               std::int32_t net, std::uint64_t entry, std::uint64_t exit,
                               const std::set<std::int32_t>* ignored) {
  // A side number of 3, which SideOf gives for no match, counts as no crossing.
  if (entry == exit || entry > 2 || exit > 2) return 0;
  const std::array<std::uint64_t, 3> v = Corners(triangle);
  // At a midpoint the candidate sits just toward the edge's lower-indexed
  // point, so the two triangles sharing the edge place it alike.
  const auto candidate_end = [&](std::uint64_t side) {
    // For vertices 4 and 9, a side running 4 to 9 gets -1 and the neighbour's side running 9 to 4
    // gets 1. Either way a chord end at exactly 1/2, stored by AddChords with order 0, lies on the
    // side of vertex 9.
    return ChordEnd{side, 1, 2, v[side] < v[(side + 1) % 3] ? -1 : 1};
  };
  ChordEnd low = candidate_end(entry);
  ChordEnd high = candidate_end(exit);
  if (CompareEnds(high, low) < 0) std::swap(low, high);
  std::uint64_t count = 0;
  for (const Chord& chord : chords) {
    if (chord.net == net || (ignored != nullptr && ignored->count(chord.net) != 0)) continue;
    // A chord sharing an end with the candidate is not counted. AddChords writes order 0 and the
    // candidate uses -1 or 1, so its chords do not match here.
    if (CompareEnds(chord.first, low) == 0 || CompareEnds(chord.first, high) == 0 ||
        CompareEnds(chord.second, low) == 0 || CompareEnds(chord.second, high) == 0) {
      continue;
    }
    const auto between = [&](const ChordEnd& end) { return CompareEnds(low, end) < 0 && CompareEnds(end, high) < 0; };
    // The candidate splits the boundary in two, and a chord crosses it when exactly one end lies
    // between low and high. For a candidate from side 0 to side 1, a chord from side 0 at 3/4 to
    // side 2 counts, while one from side 0 at 1/4 to side 2 does not.
    if (between(chord.first) != between(chord.second)) ++count;
  }
  return count;
}

}  // namespace router::routing
