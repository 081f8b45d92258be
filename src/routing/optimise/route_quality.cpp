// Route quality, its order, the canonical text of a route and its identity,
// and the order of via-for-length trades.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/fnv1a.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/circular_arc.h"
#include "routing/legality/distance_kernels.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"
#include "routing/shape/curve_realisation.h"

namespace router::routing {

namespace optimisation {

// The limit is tested before adding: max - b cannot wrap, so the sum is formed only when it fits.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The point passed as `from` must be one of the segment's ends. A point that is neither end yields
// the start without any sign of the mismatch.
Point FarEnd(const RouteSegment& segment, Point from) { return segment.start == from ? segment.end : segment.start; }

// Subtracting the unsigned values directly would wrap when the route gets shorter. In 128 bits,
// after 5 and before 8 give -3, and the clamp matters only beyond the signed 64-bit range.
std::int64_t LengthDifference(std::uint64_t after, std::uint64_t before) {
  return ClampToInt64(Int128{after} - Int128{before});
}

// The clock's epoch is arbitrary, so only the difference between two readings means anything.
std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace optimisation

namespace {

using optimisation::SaturatingSum;

// Numbers as decimal text, a leading minus for negatives only.
void AppendNumber(std::string& line, std::int64_t value) {
  // The leading space separates the fields, so a line starts with its kind letter and needs no
  // separator of its own.
  line += ' ';
  line += std::to_string(value);
}

void AppendPoint(std::string& line, Point point) {
  AppendNumber(line, point.x);
  AppendNumber(line, point.y);
}

// Strict order by x, then y. Equal points are not before each other, so a primitive whose ends
// coincide counts as forward.
bool PointBefore(Point a, Point b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); }

}  // namespace

RouteQuality MeasureRouteQuality(const RoutePreview& route) {
  RouteQuality quality;
  quality.vias = route.vias.size();
  // Starting j after i visits each pair once. Three vias of one net that all overlap each other
  // count as three pairs.
  for (std::size_t i = 0; i < route.vias.size(); ++i) {
    for (std::size_t j = i + 1; j < route.vias.size(); ++j) {
      const RouteVia& a = route.vias[i];
      const RouteVia& b = route.vias[j];
      if (a.net == b.net && ViaBordersOverlap(a.position, a.diameter, b.position, b.diameter)) {
        ++quality.overlapping_via_pairs;
      }
    }
  }
  for (const RouteSegment& segment : route.segments) {
    // A straight segment adds the same length to both bounds. Only arcs open a gap between lower
    // and upper, so a route without arcs has one exact value to compare.
    const auto length = static_cast<std::uint64_t>(RouteSegmentLengthNm(segment.start, segment.end));
    quality.length_lower_nm = SaturatingSum(quality.length_lower_nm, length);
    quality.length_upper_nm = SaturatingSum(quality.length_upper_nm, length);
  }
  for (const RouteArc& arc : route.arcs) {
    const auto [lower, upper] = geometry::ArcLengthBoundsNm(arc.start, arc.mid, arc.end);
    quality.length_lower_nm = SaturatingSum(quality.length_lower_nm, lower);
    quality.length_upper_nm = SaturatingSum(quality.length_upper_nm, upper);
  }
  quality.sharp_joins = SharpInteriorJoins(route);
  quality.primitives = route.segments.size() + route.arcs.size();
  return quality;
}

// The criteria rank strictly: vias, overlapping pairs, length, sharp joins, primitives. A later
// one is read only when all earlier ones tie.
QualityOrder CompareRouteQuality(const RouteQuality& a, const RouteQuality& b) {
  if (a.vias != b.vias) return a.vias < b.vias ? QualityOrder::better : QualityOrder::worse;
  if (a.overlapping_via_pairs != b.overlapping_via_pairs) {
    return a.overlapping_via_pairs < b.overlapping_via_pairs ? QualityOrder::better : QualityOrder::worse;
  }
  // Lengths are intervals, and one route is shorter only when its whole interval lies below the
  // other's. [100, 105] beats [106, 110], while [100, 105] against [103, 108] is incomparable.
  // Identical intervals count as a tie and pass on to the sharp joins.
  if (a.length_upper_nm < b.length_lower_nm) return QualityOrder::better;
  if (b.length_upper_nm < a.length_lower_nm) return QualityOrder::worse;
  if (a.length_lower_nm != b.length_lower_nm || a.length_upper_nm != b.length_upper_nm) {
    return QualityOrder::incomparable;
  }
  if (a.sharp_joins != b.sharp_joins) return a.sharp_joins < b.sharp_joins ? QualityOrder::better : QualityOrder::worse;
  if (a.primitives != b.primitives) return a.primitives < b.primitives ? QualityOrder::better : QualityOrder::worse;
  return QualityOrder::equal;
}

// Touching intervals are enough here, unlike in CompareRouteQuality: [100, 103] is no longer than
// [103, 110], though that order calls the two incomparable. Identical intervals need their own
// test, because with arcs the upper bound may exceed the other's lower one.
bool RouteIsNoLonger(const RouteQuality& a, const RouteQuality& b) {
  return a.length_upper_nm <= b.length_lower_nm ||
         (a.length_lower_nm == b.length_lower_nm && a.length_upper_nm == b.length_upper_nm);
}

std::string_view OptimisationAdmissionName(OptimisationAdmission admission) {
  switch (admission) {
    case OptimisationAdmission::Clean:
      return "clean";
    case OptimisationAdmission::ViaBorderRepair:
      return "via-border-repair";
    case OptimisationAdmission::Incomplete:
      return "incomplete";
    default:
      return "refused";
  }
}

std::string CanonicalRouteText(const RoutePreview& route) {
  std::vector<std::string> lines;
  lines.reserve(route.segments.size() + route.arcs.size() + route.vias.size());
  for (const RouteSegment& segment : route.segments) {
    std::string line = "s";
    AppendNumber(line, segment.net);
    AppendNumber(line, segment.layer);
    AppendNumber(line, segment.width);
    // The end that comes first by x, then y, is written first, so drawing direction leaves no
    // trace. A segment of net 1, layer 0 and width 200 from (5, 0) to (0, 0) becomes "s 1 0 200 0
    // 0 5 0".
    const bool forward = !PointBefore(segment.end, segment.start);
    AppendPoint(line, forward ? segment.start : segment.end);
    AppendPoint(line, forward ? segment.end : segment.start);
    lines.push_back(std::move(line));
  }
  for (const RouteArc& arc : route.arcs) {
    std::string line = "a";
    AppendNumber(line, arc.net);
    AppendNumber(line, arc.layer);
    AppendNumber(line, arc.width);
    const bool forward = !PointBefore(arc.end, arc.start);
    AppendPoint(line, forward ? arc.start : arc.end);
    // The mid point keeps its place between the ends, since swapping start and end leaves the same
    // arc.
    AppendPoint(line, arc.mid);
    AppendPoint(line, forward ? arc.end : arc.start);
    lines.push_back(std::move(line));
  }
  for (const RouteVia& via : route.vias) {
    std::string line = "v";
    AppendNumber(line, via.net);
    AppendPoint(line, via.position);
    AppendNumber(line, via.diameter);
    AppendNumber(line, via.drill);
    AppendNumber(line, via.top);
    AppendNumber(line, via.bottom);
    lines.push_back(std::move(line));
  }
  // Sorting removes the order in which primitives are stored. The comparison is textual, not
  // numeric, which is enough for a repeatable result; duplicates keep a line each.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// Routes that differ only in primitive order or drawing direction share an identity. Changing the
// canonical text changes the identity of existing routes.
std::string RouteIdentity(const RoutePreview& route) { return Hex16(Fnv1a64(CanonicalRouteText(route))); }

bool CheaperPerVia(const ViaLengthMove& a, const ViaLengthMove& b) {
  // 128-bit products: the order stays a true order however large the values.
  const Int128 left = Int128{a.length_added_nm} * Int128{b.vias_removed};
  // Cross-multiplying compares the added length per removed via without division, provided both
  // counts are positive. Adding 3000 for 2 vias against 2000 for 1 gives 3000 < 4000, so the first
  // move is cheaper.
  const Int128 right = Int128{b.length_added_nm} * Int128{a.vias_removed};
  if (left != right) return left < right;
  // At the same price the move that removes more vias goes first. Net, position and layer then
  // settle the remaining ties, so sorting does not depend on input order.
  if (a.vias_removed != b.vias_removed) return a.vias_removed > b.vias_removed;
  return std::tie(a.net, a.via.x, a.via.y, a.from_layer) < std::tie(b.net, b.via.x, b.via.y, b.from_layer);
}

}  // namespace router::routing
