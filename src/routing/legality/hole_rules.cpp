#include "routing/legality/hole_rules.h"

#include <algorithm>
#include <iterator>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "geometry/triangulation.h"
#include "routing/legality/distance_kernels.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

using geometry::Int256;

constexpr Int128 kTwoTo62 = Int128{1} << 62;

// The widest spacing any rule could demand of this hole, or none when no
// rule applies to it.
std::optional<std::int64_t> SpacingFor(const DrilledHole& hole, const std::vector<HoleSpacing>& rules,
                                       std::int32_t net) {
  std::optional<std::int64_t> spacing;
  for (const HoleSpacing& rule : rules) {
    if (rule.vias_only && !hole.via) continue;
    if (rule.different_nets && hole.net != 0 && hole.net == net) continue;
    spacing = std::max(spacing.value_or(rule.minimum), rule.minimum);
  }
  return spacing;
}

bool PositiveAreaOverlap(const Bounds& a, const Bounds& b) {
  return a.valid && b.valid && a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}

// The box of the square of half-size `reach` swept from start to end: the
// box of its eight corners, which the swept polygon's hull shares.
Bounds SweptSquareBox(Point start, Point end, std::int64_t reach) {
  Bounds box;
  for (const Point& p : {start, end}) {
    box.Include(Point{p.x - reach, p.y - reach});
    box.Include(Point{p.x + reach, p.y + reach});
  }
  return box;
}

// Whether the swept square keeps the outline margin inside the outline. When
// no outline edge comes near the square's box, the box alone decides, as the
// segment test decides it: the polygon is then built only near the outline.
bool InsideOutline(const RoutingGeometry& geometry, Point start, Point end, std::int64_t reach) {
  if (!geometry.Valid()) return false;
  if (reach > 0) {
    if (const std::optional<bool> on_board =
            geometry.OutlineContainmentAwayFromEdges(SweptSquareBox(start, end, reach))) {
      return *on_board;
    }
  }
  return geometry.OutlineContains(ThreadSweptSquareSegment(start, end, reach));
}

}  // namespace

std::optional<std::uint64_t> HoleTooCloseTo(const std::vector<DrilledHole>& holes,
                                            const std::vector<HoleSpacing>& rules, Point point, std::int32_t net,
                                            std::int64_t hole_size_nm) {
  std::int64_t widest_hole = 0;
  for (const DrilledHole& hole : holes) widest_hole = std::max(widest_hole, hole.radius);
  return HoleTooCloseTo(holes, rules, point, net, hole_size_nm, widest_hole);
}

std::optional<std::uint64_t> HoleTooCloseTo(const std::vector<DrilledHole>& holes,
                                            const std::vector<HoleSpacing>& rules, Point point, std::int32_t net,
                                            std::int64_t hole_size_nm, std::int64_t widest_hole_radius) {
  if (rules.empty() || holes.empty()) return std::nullopt;
  Int128 widest_rule = 0;
  for (const HoleSpacing& rule : rules) widest_rule = std::max<Int128>(widest_rule, rule.minimum);
  const Int128 new_radius = (static_cast<Int128>(hole_size_nm) + 1) / 2;
  // No hole's limit below exceeds the window, so a hole farther than it on
  // either axis cannot be too close, and a wider window finds the same
  // first hole.
  const Int128 window = std::max<Int128>(widest_hole_radius, 0) + new_radius + widest_rule;

  // The window's strip and rows in 64 bits: every centre is a 64-bit value,
  // so clamping the bounds to that range keeps every comparison's answer,
  // and the scan of a strip of holes compares plain words.
  const std::int64_t from_x = ClampToInt64(static_cast<Int128>(point.x) - window);
  const std::int64_t to_x = ClampToInt64(static_cast<Int128>(point.x) + window);
  const std::int64_t from_y = ClampToInt64(static_cast<Int128>(point.y) - window);
  const std::int64_t to_y = ClampToInt64(static_cast<Int128>(point.y) + window);
  auto it =
      std::partition_point(holes.begin(), holes.end(), [&](const DrilledHole& hole) { return hole.centre.x < from_x; });
  for (; it != holes.end() && it->centre.x <= to_x; ++it) {
    const DrilledHole& hole = *it;
    if (hole.centre.y < from_y || hole.centre.y > to_y) continue;
    const Int128 dy = static_cast<Int128>(point.y) - hole.centre.y;
    if (hole.via && hole.net == net && hole.centre == point) continue;
    const std::optional<std::int64_t> spacing = SpacingFor(hole, rules, net);
    if (!spacing) continue;
    const Int128 dx = static_cast<Int128>(point.x) - hole.centre.x;
    const Int128 limit = new_radius + hole.radius + *spacing;
    if (limit <= 0) continue;
    // A hole the limit away along an axis is at least that far away.
    if (dx >= limit || -dx >= limit || dy >= limit || -dy >= limit) continue;
    // Below the limit along both axes, and the limit below 2^62, the squares
    // and their sum stay below 2^125: exact in 128 bits.
    if (limit < kTwoTo62) {
      if (dx * dx + dy * dy < limit * limit) return static_cast<std::uint64_t>(std::distance(holes.begin(), it));
      continue;
    }
    // 256-bit sums: with 64-bit coordinates the squares reach past 2^127.
    const Int256 distance2 = Int256::Product(dx, dx) + Int256::Product(dy, dy);
    if (geometry::Compare(distance2, Int256::Product(limit, limit)) < 0) {
      return static_cast<std::uint64_t>(std::distance(holes.begin(), it));
    }
  }
  return std::nullopt;
}

void AddViaHole(RoutingGeometry& geometry, Point point, std::int64_t drill_nm, std::int32_t net) {
  if (drill_nm <= 0) return;
  const auto after = std::upper_bound(geometry.holes.begin(), geometry.holes.end(), point.x,
                                      [](std::int64_t x, const DrilledHole& hole) { return x < hole.centre.x; });
  const bool widest_current = geometry.widest_hole_count == geometry.holes.size();
  geometry.holes.insert(after, DrilledHole{point, drill_nm / 2 + drill_nm % 2, net, true});
  if (widest_current) {
    geometry.widest_hole_radius = std::max(geometry.widest_hole_radius, drill_nm / 2 + drill_nm % 2);
    geometry.widest_hole_count = geometry.holes.size();
  }
}

namespace {

// The hole a via of `net` at `point` comes too close to, by the geometry's
// hole spacing rules.
std::optional<std::uint64_t> ViaHoleTooClose(const RoutingGeometry& geometry, Point point, std::int32_t net) {
  if (geometry.hole_spacings.empty()) return std::nullopt;
  std::int64_t drill = geometry.via_drill;
  if (net > 0 && static_cast<std::uint64_t>(net) < geometry.net_via_drills.size() &&
      geometry.net_via_drills[net] >= 1) {
    drill = geometry.net_via_drills[net];
  }
  return geometry.widest_hole_count == geometry.holes.size()
             ? HoleTooCloseTo(geometry.holes, geometry.hole_spacings, point, net, drill, geometry.widest_hole_radius)
             : HoleTooCloseTo(geometry.holes, geometry.hole_spacings, point, net, drill);
}

}  // namespace

ConductorVerdict ClassifyViaLanding(const RoutingGeometry& geometry, const RoutingStackup& stackup, Point point,
                                    std::int32_t net, std::int64_t via_diameter, std::int64_t clearance,
                                    std::uint64_t* refusing_layer) {
  LAPWATCH_SCOPE();
  for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
    // A layer is asked only after the one before it passed, outline included.
    ConductorVerdict verdict =
        ClassifyRoutingViaPlacement(geometry, point, MakeRoutingLayer(i), net, via_diameter, clearance, i > 0);
    if (verdict.Legal()) continue;
    if (refusing_layer != nullptr) *refusing_layer = i;
    return verdict;
  }
  const std::optional<std::uint64_t> hit = ViaHoleTooClose(geometry, point, net);
  if (!hit) return {};
  const DrilledHole& hole = geometry.holes[*hit];
  ConductorVerdict verdict;
  verdict.code = ConductorLegality::HoleToHole;
  verdict.source = hole.via ? "via hole" : "pad hole";
  verdict.net = hole.net;
  verdict.bounds.Include(hole.centre, hole.radius);
  verdict.obstacle = kNoObstacle;
  return verdict;
}

// ClassifyViaLanding's answer, each layer's test ending at the first
// obstacle that refuses the via rather than at the lowest numbered.
bool ViaLandingIsLegal(const RoutingGeometry& geometry, const RoutingStackup& stackup, Point point, std::int32_t net,
                       std::int64_t via_diameter, std::int64_t clearance) {
  LAPWATCH_ZONE("ClassifyViaLanding");
  for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
    if (!IsRoutingViaPlacementLegal(geometry, point, MakeRoutingLayer(i), net, via_diameter, clearance, i > 0)) {
      return false;
    }
  }
  return !ViaHoleTooClose(geometry, point, net).has_value();
}

bool SegmentEntersKeepout(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                          std::int64_t reach) {
  LAPWATCH_SCOPE();
  const Bounds swept_box = SweptSquareBox(start, end, reach);
  const auto enters = [&](const RoutingObstacle& obstacle) {
    if (obstacle.layer != layer || obstacle.net != -1) return false;
    if (obstacle.scope != ObstacleScope::AllConductors && obstacle.scope != ObstacleScope::TracksOnly) return false;
    return PositiveAreaOverlap(swept_box, obstacle.bounds) && SegmentCloserThanToObstacle(start, end, obstacle, reach);
  };
  // A current layer index lists every obstacle of the layer whose box
  // overlaps the swept box with area, so it finds whatever the walk over
  // every obstacle would: validation asks this of each segment of a route.
  if (LayerIndexCurrent(geometry)) {
    bool found = false;
    geometry.layer_index.ForLists(layer, swept_box, [&](const std::uint32_t* first, const std::uint32_t* last) {
      for (const std::uint32_t* item = first; item != last && !found; ++item) found = enters(geometry.obstacles[*item]);
    });
    return found;
  }
  return std::any_of(geometry.obstacles.begin(), geometry.obstacles.end(), enters);
}

bool SegmentLeavesBoard(const RoutingGeometry& geometry, Point start, Point end, std::int64_t reach) {
  if (!geometry.Valid()) return true;
  return !InsideOutline(geometry, start, end, reach);
}

bool SegmentObeysHardRules(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                           std::int64_t reach) {
  LAPWATCH_SCOPE();
  if (!geometry.Valid()) return false;
  if (!InsideOutline(geometry, start, end, reach)) return false;
  return !SegmentEntersKeepout(geometry, start, end, layer, reach);
}

}  // namespace router::routing
