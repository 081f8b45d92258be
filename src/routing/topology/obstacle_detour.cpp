/*
 * Repairs a polyline in passes. Each pass walks the pieces in order, puts every one through the
 * segment test, and inserts corners before the end of a piece that collides with a box the verdict
 * names. DetourCorners makes the corners, Detour ranks the ways through them and takes the
 * shortest that holds, and the next pass works on the longer polyline. The geometry is only read,
 * and no state outlives a call.
 */
#include "routing/topology/obstacle_detour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/saturating.h"
#include "routing/legality/conductor_legality.h"

namespace router::routing {
namespace {

// Keeps the geometry by reference, so it must not outlive the call that built it.
struct Piece {
  const RoutingGeometry& geometry;
  RoutingLayer layer;
  std::int32_t net;
  std::int64_t width;
  AnglePolicy policy;

  [[nodiscard]] ConductorVerdict Classify(Point from, Point to) const {
    return ClassifyRoutingSegment(geometry, from, to, layer, net, width, policy);
  }

  // Pieces between equal points are never counted.
  [[nodiscard]] std::uint64_t Illegal(const std::vector<Point>& points) const {
    std::uint64_t count = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
      if (points[i - 1] != points[i] && !Classify(points[i - 1], points[i]).Legal()) ++count;
    }
    return count;
  }
};

double Length(Point a, Point b) {
  // Converting before subtracting keeps far-apart points from overflowing 64 bits. The rounded
  // length only ranks candidates and never decides legality.
  const double dx = static_cast<double>(b.x) - static_cast<double>(a.x);
  const double dy = static_cast<double>(b.y) - static_cast<double>(a.y);
  return std::sqrt(dx * dx + dy * dy);
}

// The obstacle's box grown by the width and then 1 nm away from its middle,
// so that a path through a corner clears the obstacle rather than grazing it.
std::array<Point, 4> DetourCorners(const Bounds& bounds, std::int64_t width) {
  const Bounds grown = Grown(bounds, width);
  const auto nudged = [](std::int64_t low, std::int64_t high) {
    // Summed in 128 bits because two 64-bit coordinates can overflow. An obstacle side from 0 to
    // 100 with width 10 grows to -10 and 110, has its middle at 50, and ends at -11 and 111.
    const auto middle = static_cast<std::int64_t>((Int128{low} + high) / 2);
    const auto nudge = [middle](std::int64_t v) { return SaturatingAdd(v, v >= middle ? 1 : -1); };
    return std::pair{nudge(low), nudge(high)};
  };
  const auto [min_x, max_x] = nudged(grown.min_x, grown.max_x);
  const auto [min_y, max_y] = nudged(grown.min_y, grown.max_y);
  // Neighbours in this order share a side of the box, the last with the first. Detour pairs corner
  // k with (k + 1) % 4 and would cut across the obstacle if the order changed.
  return {Point{min_x, min_y}, Point{max_x, min_y}, Point{max_x, max_y}, Point{min_x, max_y}};
}

bool PointLess(Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

// The corners to lead the piece from `start` to `end` through, around the
// obstacle with `bounds`: one or two corners of its grown box, shortest
// first. The piece back to `end` may still meet another obstacle (left to the
// next pass), but not this one again.
std::optional<std::vector<Point>> Detour(const Piece& piece, Point start, Point end, const Bounds& bounds) {
  const std::array<Point, 4> corners = DetourCorners(bounds, piece.width);
  struct Candidate {
    std::vector<Point> corners;
    double length = 0;
  };
  std::vector<Candidate> candidates;
  for (const Point corner : corners) candidates.push_back({{corner}, 0});
  for (std::size_t k = 0; k < 4; ++k) {
    const Point a = corners[k];
    const Point b = corners[(k + 1) % 4];
    // Enter the side at the corner nearer the start; a tie keeps a first.
    if (Length(start, b) < Length(start, a)) {
      candidates.push_back({{b, a}, 0});
    } else {
      candidates.push_back({{a, b}, 0});
    }
  }
  for (Candidate& candidate : candidates) {
    Point at = start;
    for (const Point corner : candidate.corners) {
      candidate.length += Length(at, corner);
      at = corner;
    }
    candidate.length += Length(at, end);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& p, const Candidate& q) {
    if (p.length != q.length) return p.length < q.length;
    // Equal lengths, as when the piece runs through the middle of the box, are settled by
    // coordinates, so the choice does not hang on the order candidates were built in.
    return std::lexicographical_compare(p.corners.begin(), p.corners.end(), q.corners.begin(), q.corners.end(),
                                        PointLess);
  });

  for (const Candidate& candidate : candidates) {
    Point at = start;
    bool legal = true;
    for (const Point corner : candidate.corners) {
      if (at != corner && !piece.Classify(at, corner).Legal()) {
        legal = false;
        break;
      }
      at = corner;
    }
    if (!legal) continue;
    // The last corner can be the end itself, which leaves no way back to test.
    if (at == end) return candidate.corners;
    const ConductorVerdict rejoin = piece.Classify(at, end);
    // Boxes are compared by value: only a refusal naming this same box sends the search on to the
    // next longer candidate.
    if (rejoin.Legal() || !rejoin.bounds.valid || rejoin.bounds != bounds) return candidate.corners;
  }
  return std::nullopt;
}

}  // namespace

DetourResult DetourAroundObstacles(const RoutingGeometry& geometry, const std::vector<Point>& points,
                                   RoutingLayer layer, std::int32_t net, std::int64_t width_nm, AnglePolicy policy,
                                   std::uint64_t passes) {
  DetourResult unchanged{points, 0, 0};
  if (points.size() < 2) return unchanged;
  const Piece piece{geometry, layer, net, width_nm, policy};
  unchanged.illegal_segments = piece.Illegal(points);

  std::vector<Point> current = points;
  std::uint64_t detours = 0;
  std::uint64_t illegal = unchanged.illegal_segments;
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    std::vector<Point> next;
    next.reserve(current.size() + 2);
    next.push_back(current.front());
    bool detoured = false;
    for (std::size_t i = 1; i < current.size(); ++i) {
      const Point start = next.back();
      const Point end = current[i];
      if (start != end) {
        const ConductorVerdict verdict = piece.Classify(start, end);
        // A refusal for another reason, or without a valid box, gives nothing to go around; the
        // piece stays and Illegal still counts it.
        if (verdict.code == ConductorLegality::Collides && verdict.bounds.valid) {
          if (const auto corners = Detour(piece, start, end, verdict.bounds)) {
            next.insert(next.end(), corners->begin(), corners->end());
            ++detours;
            detoured = true;
          }
        }
      }
      // The old points all stay, so both ends of the polyline are kept and next.back() is the
      // following piece's own start.
      next.push_back(end);
    }
    current = std::move(next);
    if (current.size() < 2) {
      illegal = 0;
      break;
    }
    illegal = piece.Illegal(current);
    // Without a new detour the polyline is unchanged, and another pass would only repeat this one.
    if (!detoured || illegal == 0) break;
  }
  // The polyline after the last pass must beat the input strictly. If one illegal piece became
  // three pieces with one still illegal, 1 < 1 fails and the input comes back with 0 detours,
  // which lets LayerRunPath go on to its free-space search.
  if (detours > 0 && illegal < unchanged.illegal_segments) return {std::move(current), detours, illegal};
  return unchanged;
}

}  // namespace router::routing
