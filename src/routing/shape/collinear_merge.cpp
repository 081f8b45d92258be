// Collinear merge: one straight segment per straight run, so that the corner
// styles only see real corners. Every test is exact integer arithmetic.

#include <algorithm>
#include <vector>

#include "core/int128.h"
#include "geometry/triangulation.h"
#include "routing/shape/finishing_steps.h"

namespace router::routing {
namespace {

// A segment of the net and layer, other than the two, that runs through P
// without ending there: a T-junction.
bool ThirdSegmentThrough(const RoutePreview& route, std::int32_t net, RoutingLayer layer, Point p,
                         std::uint64_t first, std::uint64_t second) {
  for (std::uint64_t k = 0; k < route.segments.size(); ++k) {
    if (k == first || k == second) continue;
    const RouteSegment& segment = route.segments[k];
    if (segment.net != net || segment.layer != layer || segment.start == segment.end) continue;
    if (segment.start == p || segment.end == p) continue;
    if (PointOnSegment(p, segment.start, segment.end)) return true;
  }
  return false;
}

// The two far ends lie on one line through P on opposite sides of it.
bool OppositeOnOneLine(Point p, Point a, Point b) {
  if (geometry::Orientation(p, a, b) != 0) return false;
  const Int128 ux = Int128{a.x} - p.x;
  const Int128 uy = Int128{a.y} - p.y;
  const Int128 vx = Int128{b.x} - p.x;
  const Int128 vy = Int128{b.y} - p.y;
  // ux * vx + uy * vy < 0, exactly.
  return geometry::CompareProducts(ux, vx, -uy, vy) < 0;
}

Point OtherEnd(const RouteSegment& segment, Point p) { return segment.start == p ? segment.end : segment.start; }

}  // namespace

std::uint64_t MergeCollinear(RoutePreview& route, const Contacts& contacts) {
  std::uint64_t merged = 0;
  while (true) {
    const std::set<NetLayerPoint> arc_ends = ArcEnds(route);
    const std::map<NetLayerPoint, std::vector<std::uint64_t>> incidence = Incidence(route);
    if (incidence.empty()) break;
    std::vector<bool> touched(route.segments.size(), false);
    std::vector<bool> removed(route.segments.size(), false);
    std::uint64_t this_round = 0;
    for (const auto& [key, indices] : incidence) {
      if (indices.size() != 2) continue;
      const auto& [net, layer, x, y] = key;
      const Point p{x, y};
      if (contacts.Contains(net, p) || arc_ends.contains(key)) continue;
      const std::uint64_t i0 = indices[0];
      const std::uint64_t i1 = indices[1];
      if (touched[i0] || touched[i1]) continue;
      RouteSegment& kept = route.segments[i0];
      const RouteSegment& absorbed = route.segments[i1];
      if (kept.width != absorbed.width) continue;
      if (ThirdSegmentThrough(route, net, layer, p, i0, i1)) continue;
      const Point a = OtherEnd(kept, p);
      const Point b = OtherEnd(absorbed, p);
      if (!OppositeOnOneLine(p, a, b)) continue;
      // The merged segment is visible at once to the T-junction test of
      // later points; the absorbed one stays in place until the round ends.
      kept.start = a;
      kept.end = b;
      touched[i0] = true;
      touched[i1] = true;
      removed[i1] = true;
      ++this_round;
    }
    if (this_round == 0) break;
    merged += this_round;
    std::vector<RouteSegment> kept_segments;
    kept_segments.reserve(route.segments.size() - this_round);
    for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
      if (!removed[i]) kept_segments.push_back(route.segments[i]);
    }
    route.segments = std::move(kept_segments);
  }
  return merged;
}

}  // namespace router::routing
