#include "core/saturating.h"
#include "routing/legality/arc_legality.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "geometry/circular_arc.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/obstacle_walk.h"

namespace router::routing {
namespace {

constexpr std::int64_t kCoverTolerance = 1000;
constexpr std::uint64_t kCoverBudget = 65536;

geometry::ArcCover Cover(Point start, Point mid, Point end) {
  return geometry::CoverArc(start, mid, end, kCoverTolerance, kCoverBudget);
}

template <std::size_t N>
bool SeparatedByAnEdgeOf(const Point* edges_of, std::size_t n, const std::vector<Point>& p,
                         const std::array<Point, N>& q) {
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = edges_of[i];
    const Point b = edges_of[(i + 1) % n];
    const Int128 nx = -(static_cast<Int128>(b.y) - a.y);
    const Int128 ny = static_cast<Int128>(b.x) - a.x;
    Int128 p_min = 0, p_max = 0, q_min = 0, q_max = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
      const Int128 v = nx * p[k].x + ny * p[k].y;
      p_min = k == 0 ? v : std::min(p_min, v);
      p_max = k == 0 ? v : std::max(p_max, v);
    }
    for (std::size_t k = 0; k < N; ++k) {
      const Int128 v = nx * q[k].x + ny * q[k].y;
      q_min = k == 0 ? v : std::min(q_min, v);
      q_max = k == 0 ? v : std::max(q_max, v);
    }
    // Projections that only touch leave the shapes apart.
    if (p_max <= q_min || q_max <= p_min) return true;
  }
  return false;
}

// Separating-axis test of a convex polygon and a box: they overlap with
// positive area unless some edge of either separates their projections.
bool ConvexOverlapsBox(const std::vector<Point>& polygon, const Bounds& box) {
  if (polygon.empty()) return false;
  const std::array<Point, 4> rectangle{
      {{box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.max_x, box.max_y}, {box.min_x, box.max_y}}};
  if (SeparatedByAnEdgeOf(polygon.data(), polygon.size(), polygon, rectangle)) return false;
  return !SeparatedByAnEdgeOf(rectangle.data(), rectangle.size(), polygon, rectangle);
}

}  // namespace

std::string_view ArcLegalityCode(ArcLegality code) {
  switch (code) {
    case ArcLegality::Legal:
      return "";
    case ArcLegality::Unbounded:
      return "ROUTING_ARC_UNBOUNDED";
    case ArcLegality::OutsideOutline:
      return "ROUTING_ARC_OUTSIDE_OUTLINE";
    case ArcLegality::KeepoutCollision:
      return "ROUTING_ARC_KEEPOUT_COLLISION";
    case ArcLegality::Collision:
      return "ROUTING_ARC_COLLISION";
  }
  return "ROUTING_ARC_COLLISION";
}

ArcLegality ClassifyRoutingArc(const RoutingGeometry& geometry, Point start, Point mid, Point end, RoutingLayer layer,
                               std::int32_t net, std::int64_t reach) {
  if (!geometry.errors.empty() || geometry.outline.size() < 3) return ArcLegality::OutsideOutline;
  const geometry::ArcCover cover = Cover(start, mid, end);
  if (!cover.ok) return ArcLegality::Unbounded;
  if (cover.pieces.empty()) return ArcLegality::Legal;

  const std::int64_t area = std::max(geometry.AreaClearanceAt(mid, end, 0), geometry.AreaClearanceAt(start, mid, 0));
  // No obstacle keeps more than this beyond the default clearance from the
  // arc: the geometry's largest excess holds every class, pair, pad and area
  // clearance of its obstacles, and the arc's own area clearance is the rest.
  const std::int64_t widest_extra =
      std::max({geometry.largest_extra_clearance, SaturatingSub(area, geometry.clearance), std::int64_t{0}});
  std::vector<std::uint64_t> candidates;
  bool collided = false;
  for (const geometry::ArcCoverPiece& piece : cover.pieces) {
    const std::int64_t piece_reach = SaturatingAdd(reach, piece.allowance_nm);
    const std::vector<Point> swept = SweptSquareSegment(piece.from, piece.to, piece_reach);
    Bounds box;
    for (const Point& p : swept) box.Include(p);
    // Where no outline edge comes near the swept square's box, the box lies
    // on one side of the outline and the square with it: the box answers,
    // and the square is tested against the outline only near an edge.
    const std::optional<bool> on_board = geometry.OutlineContainmentAwayFromEdges(box);
    if (!(on_board ? *on_board : geometry.OutlineContains(swept))) {
      return ArcLegality::OutsideOutline;
    }
    // Within a piece the order of the obstacles cannot change its answer:
    // a keepout met anywhere in it decides, and other copper only marks the
    // collision. So the piece reads only the obstacles the index holds near
    // it, and the walk ends at a keepout: reading every obstacle of the
    // board for every piece of every arc was a fifth of the finishing's
    // corner gates.
    const auto keepout = [&](const RoutingObstacle& obstacle) {
      if (obstacle.layer != layer || (net > 0 && obstacle.net == net)) return false;
      if (obstacle.scope == ObstacleScope::ViasOnly) return false;
      // Once a collision is known, only a keepout can change the answer.
      if (collided && obstacle.net != -1) return false;
      const std::int64_t extra = geometry.ExtraClearance(net, obstacle, area);
      const Bounds reach_box = extra > 0 ? Grown(box, extra) : box;
      if (!OverlapWithArea(reach_box, obstacle.bounds)) return false;
      if (!SegmentCloserThanToObstacle(piece.from, piece.to, obstacle, SaturatingAdd(piece_reach, extra))) return false;
      collided = true;
      return obstacle.net == -1;
    };
    if (obstacle_walk::AnyHit(geometry, layer, Grown(box, widest_extra), candidates, keepout)) {
      return ArcLegality::KeepoutCollision;
    }
  }
  return collided ? ArcLegality::Collision : ArcLegality::Legal;
}

bool IsRoutingArcLegal(const RoutingGeometry& geometry, Point start, Point mid, Point end, RoutingLayer layer,
                       std::int32_t net, std::int64_t reach) {
  return ClassifyRoutingArc(geometry, start, mid, end, layer, net, reach) == ArcLegality::Legal;
}

bool ArcObeysHardRules(const RoutingGeometry& geometry, Point start, Point mid, Point end, RoutingLayer layer,
                       std::int64_t reach) {
  const ArcLegality verdict = ClassifyRoutingArc(geometry, start, mid, end, layer, 0, reach);
  return verdict == ArcLegality::Legal || verdict == ArcLegality::Collision;
}

bool ArcEntersKeepout(const RoutingGeometry& geometry, Point start, Point mid, Point end, RoutingLayer layer,
                      std::int64_t reach) {
  const geometry::ArcCover cover = Cover(start, mid, end);
  if (!cover.ok) return false;
  for (const geometry::ArcCoverPiece& piece : cover.pieces) {
    const std::vector<Point> swept = SweptSquareSegment(piece.from, piece.to, SaturatingAdd(reach, piece.allowance_nm));
    for (const RoutingObstacle& obstacle : geometry.obstacles) {
      if (obstacle.layer != layer || obstacle.net != -1 || obstacle.scope == ObstacleScope::ViasOnly) continue;
      if (!ConvexOverlapsBox(swept, obstacle.bounds)) continue;
      // A keepout with holes is no box: an arc inside a hole stays out of it.
      if (obstacle.shape == ObstacleShape::Box) return true;
      if (SegmentCloserThanToObstacle(piece.from, piece.to, obstacle, SaturatingAdd(reach, piece.allowance_nm))) {
        return true;
      }
    }
  }
  return false;
}

bool ArcTooCloseToSegment(Point start, Point mid, Point end, std::int64_t reach_arc, Point segment_start,
                          Point segment_end, std::int64_t reach_segment) {
  const geometry::ArcCover cover = Cover(start, mid, end);
  if (!cover.ok) return true;
  const std::int64_t reach = SaturatingAdd(reach_arc, reach_segment);
  for (const geometry::ArcCoverPiece& piece : cover.pieces) {
    if (SegmentsCloserThan(piece.from, piece.to, segment_start, segment_end,
                           SaturatingAdd(reach, piece.allowance_nm))) {
      return true;
    }
  }
  return false;
}

bool ArcTooCloseToArc(Point start, Point mid, Point end, std::int64_t reach_first, Point other_start, Point other_mid,
                      Point other_end, std::int64_t reach_second) {
  const geometry::ArcCover cover = Cover(other_start, other_mid, other_end);
  if (!cover.ok) return true;
  for (const geometry::ArcCoverPiece& piece : cover.pieces) {
    if (ArcTooCloseToSegment(start, mid, end, reach_first, piece.from, piece.to,
                             SaturatingAdd(reach_second, piece.allowance_nm))) {
      return true;
    }
  }
  return false;
}

bool ArcTooCloseToVia(Point start, Point mid, Point end, std::int64_t reach_arc, Point centre, std::int64_t reach_via) {
  return ArcNearness(start, mid, end).TooCloseToVia(reach_arc, centre, reach_via);
}

ArcNearness::ArcNearness(Point start, Point mid, Point end) : cover_(Cover(start, mid, end)) {
  if (!cover_.ok) return;
  for (const geometry::ArcCoverPiece& piece : cover_.pieces) {
    box_.Include(piece.from);
    box_.Include(piece.to);
  }
}

bool ArcNearness::TooCloseToVia(std::int64_t reach_arc, Point centre, std::int64_t reach_via) const {
  if (!cover_.ok) return true;
  const std::int64_t reach = SaturatingAdd(reach_arc, reach_via);
  // A piece lies inside the box of its ends, so a centre more than the
  // widest reach outside the box along an axis is farther than that from
  // every piece.
  const std::int64_t widest = SaturatingAdd(SaturatingAdd(reach, cover_.max_allowance_nm), 1);
  if (box_.valid && widest > 0 &&
      (centre.x < SaturatingAdd(box_.min_x, -widest) || centre.x > SaturatingAdd(box_.max_x, widest) ||
       centre.y < SaturatingAdd(box_.min_y, -widest) || centre.y > SaturatingAdd(box_.max_y, widest))) {
    return false;
  }
  for (const geometry::ArcCoverPiece& piece : cover_.pieces) {
    if (SegmentsCloserThan(piece.from, piece.to, centre, centre, SaturatingAdd(reach, piece.allowance_nm))) return true;
  }
  return false;
}

}  // namespace router::routing
