/*
 * Links neighbouring same-net surface pads within a package by straight segments. For each
 * footprint, the classified pitch selects pad pairs, which are tried shortest first; a disjoint
 * set over pad indices drops pairs already linked, and the others need a common enabled layer and
 * a legal verdict before they enter the preview. The board itself is only read. A separate query
 * takes two points and a net and tells whether one footprint has pads of that net centred on both,
 * without checking pitch, pad type or layer.
 */
#include "routing/legality/package_pin_join.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <optional>
#include <vector>

#include "core/disjoint_set.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/package_shape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// Packages are measured with this slack across and along their pad lines.
constexpr Int128 kLineToleranceNm = 1000;

// Indices into the footprint's pads, with i < j, so a pair is listed once.
struct Candidate {
  double distance = 0.0;
  std::size_t i = 0;
  std::size_t j = 0;
};


Int128 AbsDifference(std::int64_t a, std::int64_t b) {
  // Widened before subtracting, because the difference of two 64-bit coordinates can overflow 64
  // bits.
  const Int128 d = static_cast<Int128>(a) - b;
  return d < 0 ? -d : d;
}

Int128 Abs(Int128 value) { return value < 0 ? -value : value; }

// Same-net surface pads one pitch apart along a row or a column.
std::vector<Candidate> NeighbourPairs(const Footprint& footprint, std::int64_t pitch) {
  std::vector<Candidate> candidates;
  const std::vector<Pad>& pads = footprint.pads;
  for (std::size_t i = 0; i < pads.size(); ++i) {
    // Pads with net 0 or below are left out; otherwise two of them with equal numbers would pass
    // the same-net test.
    if (pads[i].net <= 0 || pads[i].type != "smd") continue;
    for (std::size_t j = i + 1; j < pads.size(); ++j) {
      if (pads[j].net != pads[i].net || pads[j].type != "smd") continue;
      const Int128 dx = AbsDifference(pads[i].position.x, pads[j].position.x);
      const Int128 dy = AbsDifference(pads[i].position.y, pads[j].position.y);
      // With pitch 500000, offsets dx = 500400 and dy = 300 pass as a row; dx = 1000000 fails, so
      // pads two pitches apart link only through the one between.
      const bool along_row = dy <= kLineToleranceNm && Abs(dx - pitch) <= kLineToleranceNm;
      const bool along_column = dx <= kLineToleranceNm && Abs(dy - pitch) <= kLineToleranceNm;
      if (!along_row && !along_column) continue;
      candidates.push_back({std::hypot(static_cast<double>(dx), static_cast<double>(dy)), i, j});
    }
  }
  // (distance, i, j) is distinct for every pair.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    if (a.i != b.i) return a.i < b.i;
    return a.j < b.j;
  });
  return candidates;
}

// The first enabled stackup layer on which both pads have copper.
std::optional<RoutingLayer> SharedLayer(const RoutingStackup& stackup, const Footprint& footprint, const Pad& a,
                                        const Pad& b) {
  // Ascending order makes the lowest shared index win: pads sharing enabled layers 0 and 3 get 0.
  for (std::uint64_t index = 0; index < stackup.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (stackup.Enabled(layer) && PadOnLayer(stackup, a, footprint, layer) &&
        PadOnLayer(stackup, b, footprint, layer)) {
      return layer;
    }
  }
  return std::nullopt;
}

}  // namespace

PackagePinJoinResult JoinPackagePins(const Board& board, const RoutingConfig& config) {
  LAPWATCH_SCOPE();
  PackagePinJoinResult result;
  if (!config.join_package_pins) return result;

  // Joins made here are not obstacles to later joins: the geometry is the input board's.
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  for (const Footprint& footprint : board.footprints) {
    if (footprint.pads.empty()) continue;
    const std::int64_t pitch = ClassifyPackage(footprint).pitch;
    // A pitch of 0 would let pads at the same position pair up.
    if (pitch <= 0) continue;

    DisjointSet joined(footprint.pads.size());
    for (const Candidate& candidate : NeighbourPairs(footprint, pitch)) {
      // Keeps the joins free of loops: in a 2x2 block of one net, three legal joins connect all
      // four pads and the fourth pair is skipped.
      if (joined.Find(candidate.i) == joined.Find(candidate.j)) continue;
      const Pad& from = footprint.pads[candidate.i];
      const Pad& to = footprint.pads[candidate.j];
      const std::optional<RoutingLayer> layer = SharedLayer(config.stackup, footprint, from, to);
      // Such a pair counts in neither total.
      if (!layer) continue;

      const std::int64_t rule_width = config.RuleFor(from.net).width;
      RouteSegment segment;
      segment.start = board.PadBoardPosition(footprint, from);
      segment.end = board.PadBoardPosition(footprint, to);
      segment.layer = *layer;
      segment.width = rule_width > 0 ? rule_width : config.trace_width;
      segment.net = from.net;
      // Half the width plus clearance: 200000 and 150000 give 250000.
      const std::int64_t reach = SaturatingAdd(segment.width / 2, config.clearance);
      const ConductorVerdict verdict = ClassifyRoutingSegment(geometry, segment.start, segment.end, segment.layer,
                                                              segment.net, reach, AnglePolicy::AnyAngle);
      if (verdict.Legal()) {
        result.preview.segments.push_back(segment);
        // Merged only after a legal verdict, so a refused pair can still become connected through
        // other pads.
        joined.Join(candidate.i, candidate.j);
        ++result.joined;
      } else {
        ++result.not_legal;
      }
    }
  }
  return result;
}

bool IsPackagePinJoin(const Board& board, Point a, Point b, int net) {
  if (a == b || net <= 0) return false;
  for (const Footprint& footprint : board.footprints) {
    // Reset per footprint, so pads of two different packages never satisfy the test together.
    bool found_a = false;
    bool found_b = false;
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net) continue;
      const Point centre = board.PadBoardPosition(footprint, pad);
      // Exact equality suits the ends of joins made above, which come from the same position
      // function.
      found_a = found_a || centre == a;
      found_b = found_b || centre == b;
    }
    if (found_a && found_b) return true;
  }
  return false;
}

}  // namespace router::routing
