// Pad lead geometry: where a run from a pad's centre leaves the pad, how far
// to pull that point back inside it, and joining a lead split inside its pad
// back into one segment.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "routing/topology/realisation_internal.h"

namespace router::routing::realisation_detail {
namespace {

// Works on straight runs in integer coordinates and keeps no state between calls. Points come
// either from floating-point distances rounded to the lattice or from the signs of 128-bit cross
// products against the outline's edges. The leg variant falls back on the plain pull-back where no
// lattice step fits. Joining edits the caller's segment list in place, at most one join a call.
double Distance(Point a, Point b) {
  return std::hypot(static_cast<double>(b.x) - static_cast<double>(a.x),
                    static_cast<double>(b.y) - static_cast<double>(a.y));
}

// The sign tells on which side of the line from `origin` through `a` the point `b` lies; zero
// means on it.
Int128 Cross(Point origin, Point a, Point b) {
  return static_cast<Int128>(a.x - origin.x) * (b.y - origin.y) - static_cast<Int128>(a.y - origin.y) * (b.x - origin.x);
}

// Both strictly positive or both strictly negative.
bool StrictlySameSide(Int128 p, Int128 q) { return (p > 0 && q > 0) || (p < 0 && q < 0); }

}  // namespace

Point PullBack(Point from, Point to, std::int64_t d) {
  const double c = Distance(from, to);
  // For a `d` of zero or more this also catches coinciding points, which would make the division
  // below one by zero.
  if (c <= static_cast<double>(d)) return from;
  const double f = (c - static_cast<double>(d)) / c;
  return {from.x + std::llround((static_cast<double>(to.x) - static_cast<double>(from.x)) * f),
          from.y + std::llround((static_cast<double>(to.y) - static_cast<double>(from.y)) * f)};
}

Point PullBackOnLeg(Point from, Point to, Point leg_end, std::int64_t d) {
  const std::int64_t vx = leg_end.x - from.x;
  const std::int64_t vy = leg_end.y - from.y;
  const std::uint64_t ax = vx < 0 ? 0 - static_cast<std::uint64_t>(vx) : static_cast<std::uint64_t>(vx);
  const std::uint64_t ay = vy < 0 ? 0 - static_cast<std::uint64_t>(vy) : static_cast<std::uint64_t>(vy);
  const std::uint64_t g = std::gcd(ax, ay);
  if (g > 0) {
    const std::int64_t sx = vx / static_cast<std::int64_t>(g);
    const std::int64_t sy = vy / static_cast<std::int64_t>(g);
    const double step = std::hypot(static_cast<double>(sx), static_cast<double>(sy));
    // Rounding down errs towards `from`. With `from` (0,0), `to` (15,20) and `leg_end` (30,40), g
    // is 10 and the step (3,4) is 5 long; a `d` of 7 gives floor(18 / 5) = 3, so (9,12).
    const double m = std::floor((Distance(from, to) - static_cast<double>(d)) / step);
    if (m > 0 && m < static_cast<double>(g)) {
      const auto k = static_cast<std::int64_t>(m);
      return {from.x + k * sx, from.y + k * sy};
    }
  }
  return PullBack(from, to, d);
}

bool LeavesPadAt(std::span<const Point> outline, Point a, Point b, Point& out) {
  const std::size_t count = outline.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Point p = outline[i];
    const Point q = outline[(i + 1) % count];
    // Zero counts as neither side, so a run that merely touches an edge or corner is not skipped.
    if (StrictlySameSide(Cross(a, b, p), Cross(a, b, q))) continue;
    if (StrictlySameSide(Cross(p, q, a), Cross(p, q, b))) continue;
    const Int128 ex = static_cast<Int128>(q.x) - p.x;
    const Int128 ey = static_cast<Int128>(q.y) - p.y;
    const Int128 rx = static_cast<Int128>(b.x) - a.x;
    const Int128 ry = static_cast<Int128>(b.y) - a.y;
    const Int128 k = ry * ex - rx * ey;
    const Int128 pp = ry * (static_cast<Int128>(a.x) - p.x) - rx * (static_cast<Int128>(a.y) - p.y);
    Point meet = p;
    // pp / k is the fraction of the edge p-q where the run's line crosses it; multiplying first
    // keeps that fraction from being truncated to a whole number. A zero k has no such crossing
    // and leaves `p`.
    if (k != 0) {
      meet = {static_cast<std::int64_t>(p.x + ex * pp / k), static_cast<std::int64_t>(p.y + ey * pp / k)};
    }
    if (meet != a) {
      out = meet;
      return true;
    }
  }
  return false;
}

void RejoinPadSplit(std::vector<RouteSegment>& segments, const std::vector<RouteVia>& vias, Point pad,
                    const std::vector<Point>& outline) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const RouteSegment& lead = segments[i];
    if (lead.start != pad && lead.end != pad) continue;
    const Point other = lead.start == pad ? lead.end : lead.start;
    if (other == pad || !geometry::PointInOrOnPolygon(other, outline)) continue;
    bool via_there = false;
    for (const RouteVia& via : vias) via_there = via_there || via.position == other;
    if (via_there) continue;
    std::size_t joined = segments.size();
    std::size_t meeting = 0;
    for (std::size_t j = 0; j < segments.size(); ++j) {
      if (j == i || segments[j].layer != lead.layer) continue;
      if (segments[j].start != other && segments[j].end != other) continue;
      ++meeting;
      joined = j;
    }
    // With two or more, the split is a branch point that other copper still needs.
    if (meeting != 1) continue;
    const Point far = segments[joined].start == other ? segments[joined].end : segments[joined].start;
    if (far == pad) continue;
    if (!PointOnSegment(other, pad, far) || segments[joined].width != lead.width) continue;
    // Only the split end moves, so the lead keeps its direction: (0,0)-(5,0) and (5,0)-(20,0)
    // become (0,0)-(20,0).
    if (segments[i].start == other) {
      segments[i].start = far;
    } else {
      segments[i].end = far;
    }
    // Erasing shifts later indices and invalidates references such as `lead`, so the search ends
    // here.
    segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(joined));
    return;
  }
}

}  // namespace router::routing::realisation_detail
