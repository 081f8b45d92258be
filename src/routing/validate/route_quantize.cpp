#include "routing/validate/route_quantize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "geometry/circular_arc.h"
#include "geometry/triangulation.h"

namespace router::routing {
namespace {

constexpr Int128 kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr Int128 kInt64Min = std::numeric_limits<std::int64_t>::min();

// Counts a moved point and keeps the largest move, as a distance rounded up.
void RecordMove(Point before, Point after, QuantizedRoute& result) {
  if (before == after) return;
  ++result.points_moved;
  const auto dx = static_cast<double>(Int128{after.x} - before.x);
  const auto dy = static_cast<double>(Int128{after.y} - before.y);
  const double rounded_up = std::ceil(std::hypot(dx, dy));
  // Snapping moves a coordinate by at most one quantum, so the distance fits
  // unless the quantum itself is near the 64-bit limit.
  const std::int64_t move_nm = rounded_up >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                                    : static_cast<std::int64_t>(rounded_up);
  result.largest_move_nm = std::max(result.largest_move_nm, move_nm);
}

[[nodiscard]] Point SnapPoint(Point p, long long quantum_nm) {
  return Point{SnapToQuantum(p.x, quantum_nm), SnapToQuantum(p.y, quantum_nm)};
}

[[nodiscard]] bool OnGrid(std::int64_t v, long long quantum_nm) { return v % quantum_nm == 0; }

// Position of a point along the line from `start` to `end`, for points known
// to be collinear with them: the offset along the axis the segment spans,
// signed so that it grows from start to end. Distinct points of a line never
// share it.
[[nodiscard]] Int128 AlongKey(Point start, Point end, Point p) {
  if (start.x != end.x) {
    const Int128 offset = Int128{p.x} - start.x;
    return end.x > start.x ? offset : -offset;
  }
  const Int128 offset = Int128{p.y} - start.y;
  return end.y > start.y ? offset : -offset;
}

// Strictly between the ends, for a point collinear with a segment of
// distinct ends.
[[nodiscard]] bool StrictlyInside(Point start, Point end, Point p) {
  const Int128 key = AlongKey(start, end, p);
  return key > 0 && key < AlongKey(start, end, end);
}

}  // namespace

long long SnapToQuantum(long long value_nm, long long quantum_nm) {
  if (quantum_nm < 2) return value_nm;
  const Int128 q = quantum_nm;
  const Int128 magnitude = value_nm < 0 ? -Int128{value_nm} : Int128{value_nm};
  const Int128 m = magnitude + q / 2;
  Int128 snapped = m - m % q;
  if (value_nm < 0) {
    snapped = -snapped;
    if (snapped < kInt64Min) snapped += q;
  } else if (snapped > kInt64Max) {
    snapped -= q;
  }
  return static_cast<long long>(snapped);
}

QuantizedRoute QuantizeRoute(const RoutePreview& preview, long long quantum_nm) {
  QuantizedRoute result;
  result.preview.arcs = preview.arcs;
  result.arcs_kept = preview.arcs.size();
  const bool snapping = quantum_nm >= 2;

  result.preview.segments.reserve(preview.segments.size());
  for (const RouteSegment& segment : preview.segments) {
    RouteSegment out = segment;
    if (snapping) {
      out.start = SnapPoint(segment.start, quantum_nm);
      RecordMove(segment.start, out.start, result);
      out.end = SnapPoint(segment.end, quantum_nm);
      RecordMove(segment.end, out.end, result);
    }
    if (out.start == out.end) {
      ++result.segments_dropped;
      continue;
    }
    result.preview.segments.push_back(out);
  }

  result.preview.vias.reserve(preview.vias.size());
  for (const RouteVia& via : preview.vias) {
    RouteVia out = via;
    if (snapping) {
      out.position = SnapPoint(via.position, quantum_nm);
      RecordMove(via.position, out.position, result);
    }
    result.preview.vias.push_back(out);
  }
  return result;
}

bool ArcExactOnQuantum(const RouteArc& arc, long long quantum_nm) {
  if (quantum_nm >= 2) {
    if (!OnGrid(arc.start.x, quantum_nm) || !OnGrid(arc.start.y, quantum_nm) || !OnGrid(arc.end.x, quantum_nm) ||
        !OnGrid(arc.end.y, quantum_nm)) {
      return false;
    }
  }
  const std::optional<Point> centre = geometry::IntegerCentre(arc.start, arc.mid, arc.end);
  if (!centre) return false;
  if (quantum_nm >= 2 && (!OnGrid(centre->x, quantum_nm) || !OnGrid(centre->y, quantum_nm))) return false;
  return geometry::ArcSweepOf(arc.start, arc.mid, arc.end) == 0;
}

unsigned long long SplitAtJunctions(RoutePreview& preview) {
  using Key = std::pair<RoutingLayer, std::int32_t>;
  const auto point_less = [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };

  std::map<Key, std::vector<Point>> ends;
  for (const RouteSegment& s : preview.segments) {
    auto& list = ends[{s.layer, s.net}];
    list.push_back(s.start);
    list.push_back(s.end);
  }
  for (const RouteArc& a : preview.arcs) {
    auto& list = ends[{a.layer, a.net}];
    list.push_back(a.start);
    list.push_back(a.end);
  }
  for (auto& [key, list] : ends) {
    std::sort(list.begin(), list.end(), point_less);
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  unsigned long long cuts = 0;
  std::vector<RouteSegment> split;
  split.reserve(preview.segments.size());
  std::vector<Point> inside;
  for (const RouteSegment& s : preview.segments) {
    inside.clear();
    if (s.start != s.end) {
      for (const Point& p : ends.at({s.layer, s.net})) {
        if (geometry::Orientation(s.start, s.end, p) == 0 && StrictlyInside(s.start, s.end, p)) inside.push_back(p);
      }
    }
    if (inside.empty()) {
      split.push_back(s);
      continue;
    }
    // Keys along a line are distinct for distinct points, so the order is total.
    std::sort(inside.begin(), inside.end(), [&s](const Point& a, const Point& b) {
      return AlongKey(s.start, s.end, a) < AlongKey(s.start, s.end, b);
    });
    Point from = s.start;
    for (const Point& p : inside) {
      split.push_back(RouteSegment{from, p, s.layer, s.width, s.net});
      from = p;
    }
    split.push_back(RouteSegment{from, s.end, s.layer, s.width, s.net});
    cuts += inside.size();
  }
  preview.segments = std::move(split);
  return cuts;
}

}  // namespace router::routing
