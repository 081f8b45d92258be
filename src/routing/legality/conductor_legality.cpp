#include "core/saturating.h"
#include "routing/legality/conductor_legality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/obstacle_walk.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

using obstacle_walk::AnyHit;
using obstacle_walk::LowestHit;

constexpr std::int64_t kQuerySlack = 16;

bool GeometryUsable(const RoutingGeometry& geometry) { return geometry.errors.empty() && geometry.outline.size() >= 3; }

// Bounds{} grown by Include(point, half_size), made in one go: the point and
// via tests make one for every call.
Bounds SquareAround(Point point, std::int64_t half_size) {
  const Int128 r = half_size < 0 ? -Int128{half_size} : Int128{half_size};
  return Bounds{ClampToInt64(point.x - r), ClampToInt64(point.y - r), ClampToInt64(point.x + r),
                ClampToInt64(point.y + r), true};
}

// The area clearance at copper of `reach` from a to b; most boards have no
// area rules, and then no call is made.
std::int64_t AreaClearanceFor(const RoutingGeometry& geometry, Point a, Point b, std::int64_t reach) {
  if (geometry.area_rules.empty()) return 0;
  return geometry.AreaClearanceAt(a, b, std::max<std::int64_t>(reach - geometry.clearance, 0));
}

// ExtraClearance, without the call where no clearance that can apply
// exceeds the default: no rule, pad or area clearance raised the geometry's
// largest excess above 0, and the copper's own area clearance does not.
// Every obstacle the tests examine pays for the call otherwise.
std::int64_t ExtraFor(const RoutingGeometry& geometry, std::int32_t net, const RoutingObstacle& obstacle,
                      std::int64_t area) {
  if (geometry.largest_extra_clearance <= 0 && area <= geometry.clearance) return 0;
  return geometry.ExtraClearance(net, obstacle, area);
}

// Same-net copper never collides; copper without a net passes over nothing.
bool PassedOverForNet(std::int32_t net, const RoutingObstacle& obstacle) { return net > 0 && obstacle.net == net; }

ConductorVerdict WithCode(ConductorLegality code) {
  ConductorVerdict verdict;
  verdict.code = code;
  return verdict;
}

// Thread-local candidate lists, one per kind of query, reused call to call.
std::vector<std::uint64_t>& PointCandidates() {
  thread_local std::vector<std::uint64_t> list;
  return list;
}
std::vector<std::uint64_t>& SegmentCandidates() {
  thread_local std::vector<std::uint64_t> list;
  return list;
}
std::vector<std::uint64_t>& SameNetViaCandidates() {
  thread_local std::vector<std::uint64_t> list;
  return list;
}

}  // namespace

std::string_view ConductorLegalityCode(ConductorLegality code) {
  switch (code) {
    case ConductorLegality::Legal:
      return "";
    case ConductorLegality::AngleNotSupported:
      return "SEGMENT_ANGLE_NOT_SUPPORTED";
    case ConductorLegality::GeometryInvalid:
      return "ROUTING_GEOMETRY_INVALID";
    case ConductorLegality::LeavesBoard:
      return "SEGMENT_LEAVES_BOARD";
    case ConductorLegality::EntersKeepout:
      return "SEGMENT_ENTERS_KEEPOUT";
    case ConductorLegality::Collides:
      return "SEGMENT_COLLIDES";
    case ConductorLegality::ViaBorderOverlap:
      return "ROUTING_VIA_BORDER_OVERLAP";
    case ConductorLegality::HoleToHole:
      return "ROUTING_HOLE_TO_HOLE";
  }
  return "SEGMENT_COLLIDES";
}

ConductorVerdict RefusedBy(const RoutingGeometry& geometry, std::uint64_t index) {
  const RoutingObstacle& obstacle = geometry.obstacles[index];
  ConductorVerdict verdict;
  verdict.code = obstacle.net == -1 ? ConductorLegality::EntersKeepout : ConductorLegality::Collides;
  verdict.source = obstacle.source;
  verdict.net = obstacle.net;
  verdict.bounds = obstacle.bounds;
  verdict.obstacle = index;
  return verdict;
}

bool SegmentCloserThanToObstacle(Point a, Point b, const RoutingObstacle& obstacle, std::int64_t distance) {
  switch (obstacle.shape) {
    case ObstacleShape::Disc:
      return PointCloserThanToSegment(obstacle.start, a, b, SaturatingAdd(distance, obstacle.radius));
    case ObstacleShape::Polygon:
      if (obstacle.polygon.size() <= 2) break;
      // The extra nanometre refuses copper at exactly the distance: a polygon
      // edge is a drawn boundary, not a rounded outline.
      return SegmentCloserThanToArea(a, b, obstacle.polygon, obstacle.holes, SaturatingAdd(distance, 1));
    case ObstacleShape::Segment:
      return SegmentsCloserThan(a, b, obstacle.start, obstacle.end, SaturatingAdd(distance, obstacle.radius));
    case ObstacleShape::Box:
      break;
  }
  return SegmentCloserThanToBox(a, b, obstacle.bounds, distance);
}

namespace {

// Whether the box, grown by the outline's margin, lies well inside the
// board, as the outline's own test would find first; false says nothing.
bool WellInsideOutline(const RoutingGeometry& geometry, const Bounds& box) {
  return geometry.outline_index.Vertices() == geometry.outline.size() &&
         geometry.outline_index.WellInside(box, geometry.outline_margin);
}

// Whether the square of `reach` around the point stays on the board, its
// box deciding alone when no outline edge comes near it, as the polygon test
// would decide first: the square is built only when the box does not.
bool PointSquareOnBoard(const RoutingGeometry& geometry, Point point, std::int64_t reach) {
  // Made at the first call, before any search's large blocks: made at the
  // first slow test instead, it landed among them and kept the allocator
  // from returning their memory (a tenth more peak on interf_u).
  thread_local std::vector<Point> square(4);
  const Point low{SaturatingAdd(point.x, -reach), SaturatingAdd(point.y, -reach)};
  const Point high{SaturatingAdd(point.x, reach), SaturatingAdd(point.y, reach)};
  const Bounds box{std::min(low.x, high.x), std::min(low.y, high.y), std::max(low.x, high.x), std::max(low.y, high.y),
                   true};
  if (WellInsideOutline(geometry, box)) return true;
  const std::optional<bool> on_board = geometry.OutlineContainmentAwayFromEdges(box);
  if (on_board) return *on_board;
  square.resize(4);
  square[0] = low;
  square[1] = Point{high.x, low.y};
  square[2] = high;
  square[3] = Point{low.x, high.y};
  return geometry.OutlineContains(square);
}

// Whether a via of `via_diameter` at `point` on `layer` overlaps `obstacle`
// as a via of the same net: the second test of a via placement.
bool OverlapsSameNetVia(const RoutingObstacle& obstacle, Point point, RoutingLayer layer, std::int32_t net,
                        std::int64_t via_diameter) {
  if (obstacle.layer != layer || obstacle.net != net || obstacle.source != "via") return false;
  Point centre = obstacle.via_centre;
  std::int64_t diameter = obstacle.via_diameter;
  if (diameter <= 0) {
    const Bounds& box = obstacle.bounds;
    centre = Point{static_cast<std::int64_t>((static_cast<Int128>(box.min_x) + box.max_x) / 2),
                   static_cast<std::int64_t>((static_cast<Int128>(box.min_y) + box.max_y) / 2)};
    diameter = ClampToInt64(static_cast<Int128>(box.max_x) - box.min_x);
  }
  return ViaBordersOverlap(point, via_diameter, centre, diameter);
}

bool BoxHoldsBox(const Bounds& outer, const Bounds& inner) {
  return outer.valid && inner.valid && outer.min_x <= inner.min_x && outer.min_y <= inner.min_y &&
         inner.max_x <= outer.max_x && inner.max_y <= outer.max_y;
}

// A via placement's same-net overlap test, taken along by its clearance
// test's walk of the layer index: with its square holding the via's own
// and no obstacle refusing, that walk reads every list the overlap test's
// own walk would, each to its end, so it meets every via that test could
// find. `seen_all` says whether it did; `lowest` is then that test's answer.
struct SameNetViaWatch {
  Bounds query;  // the overlap test's square
  std::int64_t via_diameter = 0;
  std::uint64_t lowest = kNoObstacle;
  bool seen_all = false;
};

// Whether copper of `reach` at the point, of `net` on `layer` and of
// `scope`, comes too near the obstacle; `area` is the point's area
// clearance.
bool PointMeets(const RoutingGeometry& geometry, const RoutingObstacle& obstacle, Point point, RoutingLayer layer,
                std::int32_t net, std::int64_t reach, ObstacleScope scope, std::int64_t area) {
  if (obstacle.layer != layer || PassedOverForNet(net, obstacle)) return false;
  if (obstacle.scope != ObstacleScope::AllConductors && obstacle.scope != scope) return false;
  const std::int64_t c = SaturatingAdd(reach, ExtraFor(geometry, net, obstacle, area));
  if (obstacle.shape == ObstacleShape::Box) {
    // A square test: a point on the grown edge keeps its distance.
    const Bounds& box = obstacle.bounds;
    return static_cast<Int128>(box.min_x) - c < point.x && point.x < static_cast<Int128>(box.max_x) + c &&
           static_cast<Int128>(box.min_y) - c < point.y && point.y < static_cast<Int128>(box.max_y) + c;
  }
  return SegmentCloserThanToObstacle(point, point, obstacle, c);
}

// ClassifyPointFor, with the outline test left out when `on_board` says the
// point's square of `reach` is known to stay on the board, and a via
// placement's same-net overlap test taken along when `watch` is given.
ConductorVerdict ClassifyPointWith(const RoutingGeometry& geometry, Point point, RoutingLayer layer, std::int32_t net,
                                   std::int64_t reach, ObstacleScope scope, bool on_board_known,
                                   SameNetViaWatch* watch = nullptr) {
  if (!GeometryUsable(geometry)) return WithCode(ConductorLegality::GeometryInvalid);
  if (!on_board_known && !PointSquareOnBoard(geometry, point, reach)) return WithCode(ConductorLegality::LeavesBoard);

  const Bounds query =
      SquareAround(point, SaturatingAdd(SaturatingAdd(reach, geometry.largest_extra_clearance), kQuerySlack));
  const std::int64_t area =
      AreaClearanceFor(geometry, point, point, reach);
  if (watch != nullptr && !(LayerIndexCurrent(geometry) && BoxHoldsBox(query, watch->query))) watch = nullptr;

  const std::uint64_t hit = LowestHit(geometry, layer, query, PointCandidates(), [&](const RoutingObstacle& obstacle) {
    if (watch != nullptr && obstacle.net == net && OverlapWithArea(obstacle.bounds, watch->query) &&
        OverlapsSameNetVia(obstacle, point, layer, net, watch->via_diameter)) {
      // The watch is kept only with the layer index current, and LowestHit
      // then hands over the list's own elements.
      const auto index = static_cast<std::uint64_t>(&obstacle - geometry.obstacles.data());
      watch->lowest = std::min(watch->lowest, index);
    }
    return PointMeets(geometry, obstacle, point, layer, net, reach, scope, area);
  });
  if (hit == kNoObstacle) {
    if (watch != nullptr) watch->seen_all = true;
    return ConductorVerdict{};
  }
  return RefusedBy(geometry, hit);
}

}  // namespace

ConductorVerdict ClassifyPointFor(const RoutingGeometry& geometry, Point point, RoutingLayer layer, std::int32_t net,
                                  std::int64_t reach, ObstacleScope scope) {
  return ClassifyPointWith(geometry, point, layer, net, reach, scope, false);
}

ConductorVerdict ClassifyRoutingPoint(const RoutingGeometry& geometry, Point point, RoutingLayer layer,
                                      std::int32_t net, std::int64_t reach) {
  LAPWATCH_ZONE("ClassifyRoutingPoint");
  return ClassifyPointFor(geometry, point, layer, net, reach, ObstacleScope::TracksOnly);
}

ConductorVerdict ClassifyRoutingVia(const RoutingGeometry& geometry, Point point, RoutingLayer layer, std::int32_t net,
                                    std::int64_t reach) {
  LAPWATCH_ZONE("ClassifyRoutingVia");
  return ClassifyPointFor(geometry, point, layer, net, reach, ObstacleScope::ViasOnly);
}

ConductorVerdict ClassifyRoutingViaPlacement(const RoutingGeometry& geometry, Point point, RoutingLayer layer,
                                             std::int32_t net, std::int64_t via_diameter, std::int64_t clearance,
                                             bool on_board_known) {
  LAPWATCH_ZONE("ClassifyRoutingViaPlacement");
  const std::int64_t half = via_diameter / 2;
  SameNetViaWatch watch;
  watch.query = SquareAround(point, SaturatingAdd(half, kQuerySlack));
  watch.via_diameter = via_diameter;
  ConductorVerdict verdict;
  {
    // The via test of ClassifyRoutingVia, timed under its name.
    LAPWATCH_ZONE("ClassifyRoutingVia");
    verdict = ClassifyPointWith(geometry, point, layer, net, SaturatingAdd(clearance, half), ObstacleScope::ViasOnly,
                                on_board_known, &watch);
  }
  if (verdict.code != ConductorLegality::Legal && verdict.code != ConductorLegality::Collides) return verdict;

  const auto overlaps = [&](const RoutingObstacle& obstacle) {
    return OverlapsSameNetVia(obstacle, point, layer, net, via_diameter);
  };
  const std::uint64_t hit =
      watch.seen_all ? watch.lowest : LowestHit(geometry, layer, watch.query, SameNetViaCandidates(), overlaps);
  if (hit == kNoObstacle) return verdict;
  ConductorVerdict overlap = RefusedBy(geometry, hit);
  overlap.code = ConductorLegality::ViaBorderOverlap;
  return overlap;
}

namespace {

// The unit normal of a segment's line and the line's offset along it, in
// doubles; `usable` is false for a segment of no length or coordinates too
// large for the doubles to be trusted to well within a micrometre.
struct SegmentLine {
  double nx = 0.0;
  double ny = 0.0;
  double offset = 0.0;
  double abs_nx = 0.0;
  double abs_ny = 0.0;
  bool usable = false;
};

constexpr std::int64_t kLineFilterCoordinateLimit = std::int64_t{1} << 40;

// A long leg's box takes in many obstacles beside it: those the leg's whole
// line passes farther from than the distance asked, by a margin far beyond
// the doubles' error and the nanometre an obstacle's shape may stand out of
// its box, are answered without the exact test, which would say no.
constexpr double kLineFilterMarginNm = 1000.0;

bool Trusted(Point p) {
  return p.x > -kLineFilterCoordinateLimit && p.x < kLineFilterCoordinateLimit && p.y > -kLineFilterCoordinateLimit &&
         p.y < kLineFilterCoordinateLimit;
}

SegmentLine LineOf(Point start, Point end) {
  SegmentLine line;
  if (start == end || !Trusted(start) || !Trusted(end)) return line;
  const double dx = static_cast<double>(end.x - start.x);
  const double dy = static_cast<double>(end.y - start.y);
  const double length = std::sqrt(dx * dx + dy * dy);
  line.nx = dy / length;
  line.ny = -dx / length;
  line.offset = line.nx * static_cast<double>(start.x) + line.ny * static_cast<double>(start.y);
  line.abs_nx = std::fabs(line.nx);
  line.abs_ny = std::fabs(line.ny);
  line.usable = true;
  return line;
}

// Every point of `box` lies on one side of the line, farther from it than
// `distance` and the margin: the box's centre is farther from the line than
// its half extents reach across it.
bool WhollyBesideLine(const SegmentLine& line, const Bounds& box, std::int64_t distance) {
  if (!line.usable || !box.valid || !Trusted({box.min_x, box.min_y}) || !Trusted({box.max_x, box.max_y})) {
    return false;
  }
  const double centre_x = 0.5 * (static_cast<double>(box.min_x) + static_cast<double>(box.max_x));
  const double centre_y = 0.5 * (static_cast<double>(box.min_y) + static_cast<double>(box.max_y));
  const double half_x = 0.5 * (static_cast<double>(box.max_x) - static_cast<double>(box.min_x));
  const double half_y = 0.5 * (static_cast<double>(box.max_y) - static_cast<double>(box.min_y));
  const double side = line.nx * centre_x + line.ny * centre_y - line.offset;
  const double across = line.abs_nx * half_x + line.abs_ny * half_y;
  return std::fabs(side) - across > static_cast<double>(distance) + kLineFilterMarginNm;
}

// What every obstacle's test of one segment shares: the verdict when one
// was reached before any obstacle, else the box the obstacles are looked up
// in and what decides whether one of them meets the segment.
struct SegmentTest {
  std::optional<ConductorLegality> early;
  Bounds box;    // the swept square's
  Bounds query;  // the box grown by the largest extra clearance
  std::int64_t area = 0;
  Point start;
  Point end;
  RoutingLayer layer = 0;
  std::int32_t net = 0;
  std::int64_t reach = 0;

  // Made member by member: every step question the cache cannot answer
  // makes one, and clearing the whole record first, then filling it, was
  // a block clear that cost more than the rest of the preparation.
  explicit SegmentTest(ConductorLegality code) : early(code) {}
  SegmentTest(const Bounds& swept_box, const Bounds& query_box, std::int64_t area_clearance, Point from, Point to,
              RoutingLayer on_layer, std::int32_t of_net, std::int64_t copper_reach)
      : box(swept_box),
        query(query_box),
        area(area_clearance),
        start(from),
        end(to),
        layer(on_layer),
        net(of_net),
        reach(copper_reach) {}

  // The segment's line, worked out (a square root and two divisions) when
  // first asked for: most grid steps meet no obstacle box and never ask.
  const SegmentLine& Line() {
    if (!line) line = LineOf(start, end);
    return *line;
  }

  bool Meets(const RoutingGeometry& geometry, const RoutingObstacle& obstacle) {
    if (obstacle.layer != layer || PassedOverForNet(net, obstacle)) return false;
    if (obstacle.scope == ObstacleScope::ViasOnly) return false;
    const std::int64_t extra = ExtraFor(geometry, net, obstacle, area);
    const Bounds reach_box = extra > 0 ? Grown(box, extra) : box;
    // The cheap box test first; only boxes that meet with area go on.
    if (!OverlapWithArea(reach_box, obstacle.bounds)) return false;
    const std::int64_t distance = SaturatingAdd(reach, extra);
    if (WhollyBesideLine(Line(), obstacle.bounds, distance)) return false;
    return SegmentCloserThanToObstacle(start, end, obstacle, distance);
  }

 private:
  std::optional<SegmentLine> line;
};

// Whether the outline edge a0-a1's box meets `box` grown by the margin,
// edges included, the growth saturated as the outline index grows it.
bool EdgeNear(Point a0, Point a1, const Bounds& box, std::int64_t margin) {
  return std::max(a0.x, a1.x) >= SaturatingAdd(box.min_x, -margin) &&
         std::min(a0.x, a1.x) <= SaturatingAdd(box.max_x, margin) &&
         std::max(a0.y, a1.y) >= SaturatingAdd(box.min_y, -margin) &&
         std::min(a0.y, a1.y) <= SaturatingAdd(box.max_y, margin);
}

bool Within(const Bounds& box, const Bounds& region) {
  return region.valid && box.valid && region.min_x <= box.min_x && box.max_x <= region.max_x &&
         region.min_y <= box.min_y && box.max_y <= region.max_y;
}

bool OutlineHolds(const RoutingGeometry& geometry, Point point) {
  if (geometry.outline_index.Vertices() == geometry.outline.size()) return geometry.outline_index.PointInOrOn(point);
  return geometry::PointInOrOnPolygon(point, geometry.outline);
}

// OutlineContainmentAwayFromEdges(box) for a box inside the gathered
// region: no answer when an edge comes near the box; else the whole box
// lies on one side of the outline, the side its corner is on, which is the
// region's own when no edge comes near the region.
std::optional<bool> ContainmentAwayFromEdgesNear(const RoutingGeometry& geometry, const OutlineNearRegion& near,
                                                 const Bounds& box) {
  if (near.edges.empty()) return near.region_inside;
  for (const auto& [a0, a1] : near.edges) {
    if (EdgeNear(a0, a1, box, geometry.outline_margin)) return std::nullopt;
  }
  return OutlineHolds(geometry, Point{box.min_x, box.min_y});
}

SegmentTest PrepareSegmentTest(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                               std::int32_t net, std::int64_t reach, AnglePolicy policy,
                               const OutlineNearRegion* outline_near = nullptr) {
  if (!IsSupportedRouteSegment(start, end, policy)) return SegmentTest(ConductorLegality::AngleNotSupported);
  if (!GeometryUsable(geometry)) return SegmentTest(ConductorLegality::GeometryInvalid);
  // The box of the swept square; when no outline edge comes near it, it
  // alone decides whether the copper stays on the board, and the swept
  // square itself is never built.
  Bounds box;
  std::optional<bool> on_board;
  if (reach > 0) {
    box = Bounds{std::min(start.x, end.x) - reach, std::min(start.y, end.y) - reach, std::max(start.x, end.x) + reach,
                 std::max(start.y, end.y) + reach, true};
    if (WellInsideOutline(geometry, box)) {
      on_board = true;
    } else {
      on_board = outline_near != nullptr && Within(box, outline_near->region)
                     ? ContainmentAwayFromEdgesNear(geometry, *outline_near, box)
                     : geometry.OutlineContainmentAwayFromEdges(box);
    }
  }
  if (!on_board) {
    const std::vector<Point>& swept = ThreadSweptSquareSegment(start, end, reach);
    on_board = geometry.OutlineContains(swept);
    box = Bounds{};
    for (const Point& p : swept) box.Include(p);
  }
  if (!*on_board) return SegmentTest(ConductorLegality::LeavesBoard);
  return SegmentTest(box, geometry.largest_extra_clearance > 0 ? Grown(box, geometry.largest_extra_clearance) : box,
                     AreaClearanceFor(geometry, start, end, reach), start, end, layer, net, reach);
}

// Whether any obstacle meets the segment, the first found deciding. Only the
// index cells the segment's line passes near are read: an obstacle that
// meets it comes within its distance of the line at a point of its box, and
// the box is listed in the cell that holds that point. No obstacle's extra
// clearance exceeds the geometry's largest or the segment's area excess, so
// a cell wholly beside the line by more than the reach and both is passed.
bool AnyObstacleMeets(const RoutingGeometry& geometry, SegmentTest& test) {
  const auto& obstacles = geometry.obstacles;
  const PlaneGrid& grid = geometry.layer_index;
  const std::int64_t widest =
      SaturatingAdd(test.reach, std::max({geometry.largest_extra_clearance, test.area - geometry.clearance,
                                          std::int64_t{0}}));
  const SegmentLine& line = test.Line();
  const auto near_line = [&](std::uint64_t column, std::uint64_t row) {
    return !WhollyBesideLine(line, grid.CellBox(column, row), widest);
  };
  bool met = false;
  const Bounds* boxes = grid.KeptBoxes();
  grid.ForListsNear(test.layer, test.query, near_line, [&](const std::uint32_t* first, const std::uint32_t* last) {
    for (const std::uint32_t* item = first; item != last; ++item) {
      if (boxes != nullptr ? !OverlapWithArea(boxes[*item], test.query)
                           : !OverlapWithArea(obstacles[*item].bounds, test.query)) {
        continue;
      }
      if (test.Meets(geometry, obstacles[*item])) {
        met = true;
        return false;
      }
    }
    return true;
  });
  return met;
}

}  // namespace

OutlineNearRegion GatherOutlineNear(const RoutingGeometry& geometry, const Bounds& region) {
  OutlineNearRegion near;
  // As the outline's own test: no answer for these, so nothing to gather.
  if (!region.valid || geometry.outline.size() <= 2 || geometry.outline_margin < 0) return near;
  near.region = region;
  const std::vector<Point>& outline = geometry.outline;
  for (std::size_t j = 0; j < outline.size(); ++j) {
    const Point a0 = outline[j];
    const Point a1 = outline[(j + 1) % outline.size()];
    if (EdgeNear(a0, a1, region, geometry.outline_margin)) near.edges.emplace_back(a0, a1);
  }
  if (near.edges.empty()) near.region_inside = OutlineHolds(geometry, Point{region.min_x, region.min_y});
  return near;
}

ConductorVerdict ClassifyRoutingSegment(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                                        std::int32_t net, std::int64_t reach, AnglePolicy policy) {
  LAPWATCH_ZONE("ClassifyRoutingSegment");
  SegmentTest test = PrepareSegmentTest(geometry, start, end, layer, net, reach, policy);
  if (test.early) return WithCode(*test.early);
  const std::uint64_t hit = LowestHit(geometry, layer, test.query, SegmentCandidates(),
                                      [&](const RoutingObstacle& obstacle) { return test.Meets(geometry, obstacle); });
  if (hit == kNoObstacle) return ConductorVerdict{};
  return RefusedBy(geometry, hit);
}

bool IsRoutingPointLegal(const RoutingGeometry& geometry, Point point, RoutingLayer layer, std::int32_t net,
                         std::int64_t reach) {
  return ClassifyRoutingPoint(geometry, point, layer, net, reach).Legal();
}

bool IsRoutingViaLegal(const RoutingGeometry& geometry, Point point, RoutingLayer layer, std::int32_t net,
                       std::int64_t reach) {
  return ClassifyRoutingVia(geometry, point, layer, net, reach).Legal();
}

// ClassifyRoutingViaPlacement's verdict without the obstacle it names: the
// first obstacle that refuses the via, by clearance or as an overlapping via
// of its net, ends the test. With no refusal the clearance walk has read
// every list the overlap test reads, as there.
bool IsRoutingViaPlacementLegal(const RoutingGeometry& geometry, Point point, RoutingLayer layer, std::int32_t net,
                                std::int64_t via_diameter, std::int64_t clearance, bool on_board_known) {
  LAPWATCH_ZONE("ClassifyRoutingViaPlacement");
  if (!GeometryUsable(geometry)) return false;
  const std::int64_t half = via_diameter / 2;
  const std::int64_t reach = SaturatingAdd(clearance, half);
  if (!on_board_known && !PointSquareOnBoard(geometry, point, reach)) return false;
  const Bounds query =
      SquareAround(point, SaturatingAdd(SaturatingAdd(reach, geometry.largest_extra_clearance), kQuerySlack));
  const Bounds overlap_query = SquareAround(point, SaturatingAdd(half, kQuerySlack));
  const std::int64_t area = AreaClearanceFor(geometry, point, point, reach);
  const bool watching = LayerIndexCurrent(geometry) && BoxHoldsBox(query, overlap_query);
  const auto overlaps = [&](const RoutingObstacle& obstacle) {
    return OverlapsSameNetVia(obstacle, point, layer, net, via_diameter);
  };
  const auto refuses = [&](const RoutingObstacle& obstacle) {
    if (watching && obstacle.net == net && OverlapWithArea(obstacle.bounds, overlap_query) && overlaps(obstacle)) {
      return true;
    }
    return PointMeets(geometry, obstacle, point, layer, net, reach, ObstacleScope::ViasOnly, area);
  };
  if (AnyHit(geometry, layer, query, PointCandidates(), refuses)) return false;
  return watching || LowestHit(geometry, layer, overlap_query, SameNetViaCandidates(), overlaps) == kNoObstacle;
}

// ClassifyRoutingSegment's verdict without the obstacle it names, so the
// first obstacle met ends the test rather than the lowest.
bool IsRoutingSegmentLegal(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                           std::int32_t net, std::int64_t reach, AnglePolicy policy,
                           const OutlineNearRegion* outline_near) {
  LAPWATCH_ZONE("ClassifyRoutingSegment");
  SegmentTest test = PrepareSegmentTest(geometry, start, end, layer, net, reach, policy, outline_near);
  if (test.early) return false;
  if (!LayerIndexCurrent(geometry)) {
    return LowestHit(geometry, layer, test.query, SegmentCandidates(), [&](const RoutingObstacle& obstacle) {
             return test.Meets(geometry, obstacle);
           }) == kNoObstacle;
  }
  return !AnyObstacleMeets(geometry, test);
}

}  // namespace router::routing
