#include "geometry/polygon_union.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "geometry/polygon_basics.h"
#include "geometry/triangulation.h"

namespace router::geometry {
namespace {

// Far more than the primitives of any pad; beyond it the union is refused
// rather than let the pairwise work grow without bound.
constexpr std::size_t kMostVertices = 4096;
// Splitting at crossings settles in one or two rounds for pad shapes; a bent
// edge that keeps meeting new crossings is refused.
constexpr int kMostRounds = 16;

using Ring = std::vector<Point>;

struct PointOrder {
  bool operator()(Point a, Point b) const { return std::tie(a.x, a.y) < std::tie(b.x, b.y); }
};

using EdgeKey = std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>;

EdgeKey KeyOf(Point from, Point to) { return {{from.x, from.y}, {to.x, to.y}}; }

// A point to add to an edge, ordered along it by its projection.
struct Split {
  Int128 along = 0;
  Point point;
};

Int128 Along(Point from, Point to, Point point) {
  return (Int128{point.x} - from.x) * (Int128{to.x} - from.x) + (Int128{point.y} - from.y) * (Int128{to.y} - from.y);
}

// True when `point` lies on the closed segment and is neither end.
bool StrictlyWithin(Point point, Point from, Point to) {
  return point != from && point != to && PointOnSegment(point, from, to);
}

bool BoxesMeet(Point a, Point b, Point c, Point d) {
  return std::max(a.x, b.x) >= std::min(c.x, d.x) && std::max(c.x, d.x) >= std::min(a.x, b.x) &&
         std::max(a.y, b.y) >= std::min(c.y, d.y) && std::max(c.y, d.y) >= std::min(a.y, b.y);
}

// The grid point nearest the crossing of p-q and r-s (which cross properly)
// that lies on or right of both, outside both counter-clockwise rings; none
// when no point within two nanometres of the crossing is.
std::optional<Point> OuterCrossingPoint(Point p, Point q, Point r, Point s) {
  const Int128 d1x = Int128{q.x} - p.x;
  const Int128 d1y = Int128{q.y} - p.y;
  const Int128 d2x = Int128{s.x} - r.x;
  const Int128 d2y = Int128{s.y} - r.y;
  const Int128 denominator = d1x * d2y - d1y * d2x;
  const Int128 numerator = (Int128{r.x} - p.x) * d2y - (Int128{r.y} - p.y) * d2x;
  const long double t = static_cast<long double>(numerator) / static_cast<long double>(denominator);
  const long double x = static_cast<long double>(p.x) + static_cast<long double>(d1x) * t;
  const long double y = static_cast<long double>(p.y) + static_cast<long double>(d1y) * t;
  const auto base_x = static_cast<std::int64_t>(std::floor(x));
  const auto base_y = static_cast<std::int64_t>(std::floor(y));
  std::optional<Point> best;
  long double best_distance = 0.0L;
  for (std::int64_t dx = -1; dx <= 2; ++dx) {
    for (std::int64_t dy = -1; dy <= 2; ++dy) {
      const Point candidate{base_x + dx, base_y + dy};
      if (Orientation(p, q, candidate) > 0 || Orientation(r, s, candidate) > 0) continue;
      const long double ex = static_cast<long double>(candidate.x) - x;
      const long double ey = static_cast<long double>(candidate.y) - y;
      const long double distance = ex * ex + ey * ey;
      if (!best || distance < best_distance) {
        best = candidate;
        best_distance = distance;
      }
    }
  }
  return best;
}

// Records where edge e of one ring and edge f of another must be split so
// that they meet only at shared ends or along a shared whole edge. False
// when a crossing has no outer grid point.
bool FindSplits(Point p, Point q, Point r, Point s, std::vector<Split>& on_e, std::vector<Split>& on_f) {
  if (!BoxesMeet(p, q, r, s)) return true;
  const int o1 = Orientation(p, q, r);
  const int o2 = Orientation(p, q, s);
  const int o3 = Orientation(r, s, p);
  const int o4 = Orientation(r, s, q);
  if (o1 * o2 < 0 && o3 * o4 < 0) {
    const std::optional<Point> bend = OuterCrossingPoint(p, q, r, s);
    if (!bend) return false;
    on_e.push_back({Along(p, q, *bend), *bend});
    on_f.push_back({Along(r, s, *bend), *bend});
    return true;
  }
  for (const Point end : {r, s}) {
    if (StrictlyWithin(end, p, q)) on_e.push_back({Along(p, q, end), end});
  }
  for (const Point end : {p, q}) {
    if (StrictlyWithin(end, r, s)) on_f.push_back({Along(r, s, end), end});
  }
  return true;
}

// One round of splitting every pair of edges of different rings; none when
// a crossing has no outer grid point. `changed` tells whether any ring grew.
std::optional<std::vector<Ring>> SplitRound(const std::vector<Ring>& rings, bool& changed) {
  std::vector<std::vector<std::vector<Split>>> splits(rings.size());
  for (std::size_t i = 0; i < rings.size(); ++i) splits[i].resize(rings[i].size());
  for (std::size_t a = 0; a < rings.size(); ++a) {
    for (std::size_t b = a + 1; b < rings.size(); ++b) {
      const Ring& first = rings[a];
      const Ring& second = rings[b];
      for (std::size_t e = 0; e < first.size(); ++e) {
        const Point p = first[e];
        const Point q = first[(e + 1) % first.size()];
        for (std::size_t f = 0; f < second.size(); ++f) {
          if (!FindSplits(p, q, second[f], second[(f + 1) % second.size()], splits[a][e], splits[b][f])) {
            return std::nullopt;
          }
        }
      }
    }
  }
  changed = false;
  std::vector<Ring> result(rings.size());
  for (std::size_t i = 0; i < rings.size(); ++i) {
    for (std::size_t e = 0; e < rings[i].size(); ++e) {
      result[i].push_back(rings[i][e]);
      std::vector<Split>& on_edge = splits[i][e];
      std::stable_sort(on_edge.begin(), on_edge.end(), [](const Split& x, const Split& y) { return x.along < y.along; });
      for (const Split& split : on_edge) {
        if (split.point == result[i].back() || split.point == rings[i][(e + 1) % rings[i].size()]) continue;
        result[i].push_back(split.point);
        changed = true;
      }
    }
  }
  return result;
}

// Whether the midpoint of a-b lies in or on the ring, tested exactly at
// doubled coordinates, where the midpoint is a grid point.
bool MidpointInOrOn(Point a, Point b, const Ring& doubled_ring) {
  return PointInOrOnPolygon(Point{a.x + b.x, a.y + b.y}, doubled_ring);
}

// Drops vertices on a straight run, repeatedly, so that a vertex whose
// neighbours change is looked at again.
Ring WithoutStraightRuns(Ring ring) {
  bool dropped = true;
  while (dropped && ring.size() > 3) {
    dropped = false;
    for (std::size_t i = 0; i < ring.size() && ring.size() > 3; ++i) {
      const Point before = ring[(i + ring.size() - 1) % ring.size()];
      const Point after = ring[(i + 1) % ring.size()];
      if (Orientation(before, ring[i], after) == 0 && PointOnSegment(ring[i], before, after)) {
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
        dropped = true;
      }
    }
  }
  return ring;
}

}  // namespace

std::optional<std::vector<Point>> UnitedPolygon(const std::vector<std::vector<Point>>& polygons) {
  std::vector<Ring> rings;
  std::size_t vertices = 0;
  for (const std::vector<Point>& polygon : polygons) {
    Ring ring = WithoutRepeatedVertices(polygon);
    if (ring.size() < 3 || !IsSimplePolygon(ring)) return std::nullopt;
    for (const Point& point : ring) {
      if (std::llabs(point.x) > kMaxPredicateCoordinate || std::llabs(point.y) > kMaxPredicateCoordinate) {
        return std::nullopt;
      }
    }
    const int winding = AreaSign(ring);
    if (winding == 0) return std::nullopt;
    if (winding < 0) std::reverse(ring.begin(), ring.end());
    vertices += ring.size();
    rings.push_back(std::move(ring));
  }
  if (rings.empty() || vertices > kMostVertices) return std::nullopt;

  // Split until edges of different rings meet only at shared ends or along
  // whole shared edges; every bend keeps its ring simple or is refused.
  for (int round = 0;; ++round) {
    if (round == kMostRounds) return std::nullopt;
    bool changed = false;
    std::optional<std::vector<Ring>> split = SplitRound(rings, changed);
    if (!split) return std::nullopt;
    if (!changed) break;
    rings = std::move(*split);
    vertices = 0;
    for (const Ring& ring : rings) {
      if (!IsSimplePolygon(ring)) return std::nullopt;
      vertices += ring.size();
    }
    if (vertices > kMostVertices) return std::nullopt;
  }

  // The directed edges of every ring, by ring: an edge shared in the same
  // direction bounds the union once, in opposite directions not at all.
  std::map<EdgeKey, std::vector<std::size_t>> owners;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    for (std::size_t e = 0; e < rings[i].size(); ++e) {
      owners[KeyOf(rings[i][e], rings[i][(e + 1) % rings[i].size()])].push_back(i);
    }
  }
  std::vector<Ring> doubled(rings.size());
  for (std::size_t i = 0; i < rings.size(); ++i) {
    for (const Point& point : rings[i]) doubled[i].push_back(Point{2 * point.x, 2 * point.y});
  }

  // The union's edges: those of a ring outside every other ring. After the
  // splitting, an edge's midpoint lies on another ring only where that ring
  // has the same edge.
  std::map<Point, std::vector<Point>, PointOrder> outgoing;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    for (std::size_t e = 0; e < rings[i].size(); ++e) {
      const Point a = rings[i][e];
      const Point b = rings[i][(e + 1) % rings[i].size()];
      const std::vector<std::size_t>& same = owners[KeyOf(a, b)];
      if (same.front() != i || owners.contains(KeyOf(b, a))) continue;
      bool inside = false;
      for (std::size_t j = 0; j < rings.size() && !inside; ++j) {
        if (j == i || std::find(same.begin(), same.end(), j) != same.end()) continue;
        inside = MidpointInOrOn(a, b, doubled[j]);
      }
      if (inside) continue;
      outgoing[a].push_back(b);
      ++kept;
    }
  }

  // One loop through every kept edge, one edge leaving each corner: else
  // the union has parts apart, parts that meet at a point, or a hole.
  if (kept == 0) return std::nullopt;
  for (const auto& [corner, ends] : outgoing) {
    if (ends.size() != 1) return std::nullopt;
  }
  Ring loop;
  const Point start = outgoing.begin()->first;
  Point at = start;
  do {
    loop.push_back(at);
    if (loop.size() > kept) return std::nullopt;
    const auto next = outgoing.find(at);
    if (next == outgoing.end()) return std::nullopt;
    at = next->second.front();
  } while (at != start);
  if (loop.size() != kept) return std::nullopt;

  loop = WithoutStraightRuns(std::move(loop));
  if (loop.size() < 3 || !IsSimplePolygon(loop) || AreaSign(loop) <= 0) return std::nullopt;
  return loop;
}

}  // namespace router::geometry
