// The geometry of tangent realisation: obstacles as grown discs, the taut
// path through a chain of discs, and its quantisation into copper.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <utility>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/circular_arc.h"
#include "routing/shape/tangent_realisation.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// A sweep beyond half a turn (with room for rounding) wraps a disc the path
// cannot need: the chain must lose that disc.
constexpr double kMostSweep = kPi + 1e-9;
// Dropped arcs narrower than this leave no sharp join behind.
constexpr double kNegligibleSweep = 1e-9;
// Obstacles this far beyond the grown run box cannot reach the taut path.
constexpr std::int64_t kNearReachNm = 1000000;
// A gap this short between the pen and an arc is closed by starting the arc
// at the pen instead of drawing a sliver of segment.
constexpr double kShortestLeadInNm = 1000.0;

// Carries the side in the sign, so one tangent formula serves all four pairings of neighbouring
// circles. A side of 0 counts as positive, here and in SideOf; the two must agree or a sweep would
// be measured against the wrong tangent.
double SignedRadius(const TangentDisc& disc) { return disc.side < 0 ? -disc.radius : disc.radius; }

// Gives 1 or -1 and never 0, since sweeps are multiplied by it and a 0 would wipe them out.
std::int32_t SideOf(const TangentDisc& disc) { return disc.side < 0 ? -1 : 1; }

Point Rounded(TangentPoint point) { return {RoundToNm(point.x), RoundToNm(point.y)}; }

// The subtraction is done in 128 bits because two 64-bit coordinates can lie further apart than 64
// bits hold; a result that large is clamped.
Point Difference(Point a, Point b) { return {ClampToInt64(Int128{a.x} - b.x), ClampToInt64(Int128{a.y} - b.y)}; }

TangentPoint OnCircle(const TangentDisc& disc, double angle) {
  return {disc.centre.x + disc.radius * std::cos(angle), disc.centre.y + disc.radius * std::sin(angle)};
}

double AngleOf(TangentPoint point, TangentPoint centre) { return std::atan2(point.y - centre.y, point.x - centre.x); }

// The comparisons are strict, so boxes that merely touch are not outside and the obstacle stays in
// the model.
bool WhollyOutside(const Bounds& box, const Bounds& near) {
  return box.max_x < near.min_x || box.min_x > near.max_x || box.max_y < near.min_y || box.min_y > near.max_y;
}

// The side of 1 is only a placeholder: an obstacle can be passed either way, and DiscsOf sets the
// side when a chain picks the disc.
TangentDisc DiscAt(Point centre, std::int64_t radius) {
  return TangentDisc{{static_cast<double>(centre.x), static_cast<double>(centre.y)}, static_cast<double>(radius), 1};
}

// Halves the difference rather than the sum, in 128 bits, so it cannot overflow. The ends may come
// in either order, as a segment's do; an odd difference rounds towards the first: 0 and 5 give 2,
// 5 and 0 give 3.
Point Middle(std::int64_t min_x, std::int64_t min_y, std::int64_t max_x, std::int64_t max_y) {
  return {static_cast<std::int64_t>(min_x + (Int128{max_x} - min_x) / 2),
          static_cast<std::int64_t>(min_y + (Int128{max_y} - min_y) / 2)};
}

// Picks one representative point per obstacle. A polygon uses the mean of its vertices, not the
// centroid of its area, so many vertices on one edge pull the anchor towards it. A box, and a
// polygon without vertices, fall through to the middle of the bounds.
Point AnchorOf(const RoutingObstacle& obstacle) {
  switch (obstacle.shape) {
    case ObstacleShape::Segment:
      return Middle(obstacle.start.x, obstacle.start.y, obstacle.end.x, obstacle.end.y);
    case ObstacleShape::Disc:
      return obstacle.start;
    case ObstacleShape::Polygon:
      if (!obstacle.polygon.empty()) {
        // Summed in 128 bits, as a few large coordinates could overflow a 64-bit total.
        Int128 x = 0;
        Int128 y = 0;
        for (const Point& vertex : obstacle.polygon) {
          x += vertex.x;
          y += vertex.y;
        }
        const auto count = static_cast<Int128>(obstacle.polygon.size());
        return {static_cast<std::int64_t>(x / count), static_cast<std::int64_t>(y / count)};
      }
      break;
    case ObstacleShape::Box:
      break;
  }
  const Bounds& b = obstacle.bounds;
  return Middle(b.min_x, b.min_y, b.max_x, b.max_y);
}

// Reduces an obstacle to discs at its corners or ends, because a taut path around the grown shape
// bends only there and runs straight along the sides. Only segments and discs add a radius of
// their own; box and polygon corners are bare points grown by the inflation. A polygon without
// vertices gives an empty list, which ModelObstacles skips.
std::vector<TangentDisc> DiscsOfObstacle(const RoutingObstacle& obstacle, std::int64_t inflation) {
  const Bounds& b = obstacle.bounds;
  switch (obstacle.shape) {
    case ObstacleShape::Box:
      return {DiscAt({b.min_x, b.min_y}, inflation), DiscAt({b.max_x, b.min_y}, inflation),
              DiscAt({b.max_x, b.max_y}, inflation), DiscAt({b.min_x, b.max_y}, inflation)};
    case ObstacleShape::Segment: {
      const std::int64_t radius = SaturatingAdd(obstacle.radius, inflation);
      return {DiscAt(obstacle.start, radius), DiscAt(obstacle.end, radius)};
    }
    case ObstacleShape::Disc:
      return {DiscAt(obstacle.start, SaturatingAdd(obstacle.radius, inflation))};
    case ObstacleShape::Polygon: {
      std::vector<TangentDisc> discs;
      discs.reserve(obstacle.polygon.size());
      for (const Point& vertex : obstacle.polygon) discs.push_back(DiscAt(vertex, inflation));
      return discs;
    }
  }
  return {};
}

// The path cannot be built between circles j and j + 1 (0 is the start,
// n + 1 the end): name the reason, or the disc to drop.
TangentPath FailAtPair(std::size_t j, std::size_t n, double first_radius, double second_radius, double length) {
  // Reached when the centres are no further apart than the difference of the signed radii. The
  // order of the tests matters: a radius of 0 is handled first, and since the start and the end
  // both have radius 0, the subtraction j - 1 below is not reached with j at 0.
  TangentPath path;
  if (first_radius == 0.0 || second_radius == 0.0) {
    const bool at_an_end = j == 0 || j == n;
    // With the start 50 from the centre of a disc of radius 80, no tangent exists because 50 is
    // less than 80, so the end lies inside. A length of 0 means coinciding centres, which is
    // reported as degenerate even at an end.
    path.code = at_an_end && length > 0.0 ? "TANGENT_END_INSIDE_OBSTACLE" : "TANGENT_DEGENERATE";
  } else if ((first_radius < 0.0) != (second_radius < 0.0)) {
    // Opposite sides need a tangent that crosses between the discs. The signed radii then differ
    // by the sum of the plain ones, so radii 60 and 50 need centres more than 110 apart.
    path.code = "TANGENT_NO_ROOM_BETWEEN";
  } else {
    // One disc lies within its neighbour on the same side: wrapping the
    // larger one wraps both. Circle j is disc j - 1.
    path.drop_requested = true;
    // The smaller disc goes; on equal radii it is the second of the pair.
    path.drop_disc = std::abs(first_radius) < std::abs(second_radius) ? j - 1 : j;
  }
  return path;
}

// The pen of Quantise: where the copper emitted so far ends, the direction
// it ends in, and every join between consecutive pieces.
struct Pen {
  Point at;
  std::optional<Point> incoming;
  std::vector<std::pair<Point, Point>> joins;  // (incoming, outgoing)

  void LineTo(Point to, const RouteSegment& style, Quantised& out) {
    // A piece of no length would have no direction, and the next join would be judged against
    // nothing.
    if (to == at) return;
    const Point direction = Difference(to, at);
    // The first piece has nothing before it, so it records no join at the start of the run.
    if (incoming) joins.emplace_back(*incoming, direction);
    out.segments.push_back(RouteSegment{at, to, style.layer, style.width, style.net});
    incoming = direction;
    at = to;
  }
};

// One arc node: a lead-in where the gap is worth drawing, then the arc in
// pieces of at most a quarter turn. False when a piece cannot be built.
bool EmitArc(const TangentPiece& piece, const TangentDisc& disc, const RouteSegment& style, Pen& pen,
             Quantised& out) {
  const double sweep = piece.sweep;
  // Written as a negated range so that a NaN sweep, which fails both comparisons, is refused too;
  // it would otherwise reach the cast to a piece count.
  if (!(sweep >= 0.0 && sweep <= kTwoPi)) return false;
  const Point lead_in = Rounded(piece.from);
  const double gap =
      std::hypot(piece.from.x - static_cast<double>(pen.at.x), piece.from.y - static_cast<double>(pen.at.y));
  // When the lead-in is skipped the pen stays put and the first arc starts from there, so the
  // copper remains connected without a sliver of segment.
  if (gap >= kShortestLeadInNm && lead_in != pen.at) pen.LineTo(lead_in, style, out);

  // A sweep of 135 degrees is 1.5 quarter turns and gives 2 pieces of 67.5 degrees. The floor of 1
  // keeps a sweep of 0 from giving no piece at all.
  const auto pieces = static_cast<std::uint64_t>(std::max(1.0, std::ceil(sweep / (kPi / 2.0))));
  const double start_angle = AngleOf(piece.from, disc.centre);
  const double signed_sweep = SideOf(disc) * sweep;
  for (std::uint64_t k = 0; k < pieces; ++k) {
    const double n = static_cast<double>(pieces);
    // The middle point fixes which way the arc bulges. For 135 degrees in 2 pieces the middles lie
    // at 33.75 and 101.25 degrees from the start, and the ends at 67.5 and 135.
    const Point mid = Rounded(OnCircle(disc, start_angle + (static_cast<double>(k) + 0.5) / n * signed_sweep));
    // The last piece ends at the contact point itself rather than at a recomputed angle, so
    // rounding in the angles cannot shift where the next tangent line begins.
    const Point end = k + 1 == pieces
                          ? Rounded(piece.to)
                          : Rounded(OnCircle(disc, start_angle + (static_cast<double>(k) + 1.0) / n * signed_sweep));
    const RouteArcConstructionResult arc = ConstructRouteArc(pen.at, mid, end, style.layer, style.width, style.net);
    // Pieces emitted before a failure stay in the output; Quantise then sets a code, which tells
    // its caller to discard the copper.
    if (!arc.Valid()) return false;
    // The tangents come from the rounded points that are really emitted, not from the ideal
    // circle, so the join check sees the error that rounding introduces.
    const auto [start_tangent, end_tangent] = geometry::ArcEndpointTangents(pen.at, mid, end);
    if (pen.incoming) pen.joins.emplace_back(*pen.incoming, start_tangent);
    out.arcs.push_back(arc.arc);
    pen.incoming = end_tangent;
    pen.at = end;
  }
  // This records the radius of the disc, not that of the rounded arcs. 0 stands for no arc so far,
  // hence the special case before taking the minimum.
  const std::int64_t radius = RoundToNm(disc.radius);
  out.smallest_radius_nm = out.smallest_radius_nm == 0 ? radius : std::min(out.smallest_radius_nm, radius);
  return true;
}

}  // namespace

// Builds the obstacles one run has to avoid, grown so that the run's centre line can be treated as
// a thin path. Chain members index the returned list, not the geometry's obstacles, because
// obstacles are skipped along the way.
std::vector<ModelObstacle> ModelObstacles(const RoutingGeometry& geometry, const RoutingConfig& config,
                                          const TangentRun& run, std::int64_t margin_nm) {
  std::vector<ModelObstacle> obstacles;
  Bounds run_box;
  for (const Point& point : run.points) run_box.Include(point);
  if (!run_box.valid) return obstacles;
  // Rounds up, so a width of 5 gives 3 and an odd width does not lose half a nanometre of
  // clearance.
  const std::int64_t half_width = ClampToInt64((Int128{run.width} + 1) / 2);

  for (const RoutingObstacle& obstacle : geometry.obstacles) {
    // Copper of the same net may be touched, other layers cannot collide, and obstacles meant for
    // vias do not restrict a trace.
    if (obstacle.net == run.net || obstacle.layer != run.layer || obstacle.scope == ObstacleScope::ViasOnly) continue;
    const std::int64_t clearance = geometry.clearance > 0
                                       ? SaturatingAdd(geometry.clearance, geometry.ExtraClearance(run.net, obstacle, 0))
                                       : config.clearance;
    // Saturating sums keep huge settings from wrapping into a negative radius.
    const std::int64_t inflation =
        SaturatingAdd(SaturatingAdd(SaturatingAdd(clearance, margin_nm), half_width), kArcClearanceAllowanceNm);
    if (!obstacle.bounds.valid ||
        WhollyOutside(obstacle.bounds, Grown(run_box, SaturatingAdd(inflation, kNearReachNm)))) {
      continue;
    }
    std::vector<TangentDisc> discs = DiscsOfObstacle(obstacle, inflation);
    if (discs.empty()) continue;
    obstacles.push_back(ModelObstacle{std::move(discs), AnchorOf(obstacle), obstacle.source});
  }
  return obstacles;
}

// Turns the chain into the list of discs the path runs through. Members whose indexes are out of
// range are skipped, so positions in the result can then differ from positions in the chain. Each
// disc is copied before its side is set, leaving the shared model untouched.
std::vector<TangentDisc> DiscsOf(const std::vector<ChainMember>& chain, const std::vector<ModelObstacle>& obstacles) {
  std::vector<TangentDisc> discs;
  discs.reserve(chain.size());
  for (const ChainMember& member : chain) {
    if (member.obstacle >= obstacles.size() || member.disc >= obstacles[member.obstacle].discs.size()) continue;
    TangentDisc disc = obstacles[member.obstacle].discs[member.disc];
    disc.side = member.side;
    discs.push_back(disc);
  }
  return discs;
}

// Treats the start and the end as circles of radius 0, computes the common tangent of each
// neighbouring pair, then measures the arc on each disc between arriving and leaving. The result
// holds pieces, a disc to drop or a failure code.
TangentPath TangentPathThrough(Point start, Point end, const std::vector<TangentDisc>& discs) {
  struct Circle {
    TangentPoint centre;
    double radius = 0.0;  // signed: negative for discs passed clockwise
  };
  const std::size_t n = discs.size();
  std::vector<Circle> circles;
  circles.reserve(n + 2);
  circles.push_back({{static_cast<double>(start.x), static_cast<double>(start.y)}, 0.0});
  for (const TangentDisc& disc : discs) circles.push_back({disc.centre, SignedRadius(disc)});
  circles.push_back({{static_cast<double>(end.x), static_cast<double>(end.y)}, 0.0});

  // leaves[j]: where the tangent line to circle j + 1 leaves circle j;
  // reaches[j]: where the line from circle j - 1 reaches circle j.
  std::vector<TangentPoint> leaves(n + 2);
  std::vector<TangentPoint> reaches(n + 2);
  for (std::size_t j = 0; j <= n; ++j) {
    const Circle& a = circles[j];
    const Circle& b = circles[j + 1];
    const double dx = b.centre.x - a.centre.x;
    const double dy = b.centre.y - a.centre.y;
    const double l = std::hypot(dx, dy);
    // Past this test u lies strictly between -1 and 1, so the square root below is real. The
    // negated comparisons also catch NaN.
    if (!(l > 0.0) || !(l > std::abs(b.radius - a.radius))) return FailAtPair(j, n, a.radius, b.radius, l);
    const double ux = dx / l;
    const double uy = dy / l;
    // From a start at (0, 0) to a disc of radius 60 at (100, 0), u is 0.6 and f is 0.8, so the
    // normal is (0.6, 0.8). The line reaches the disc at (64, -48), a length of 80. With radius
    // -60 it reaches (64, 48) instead.
    const double u = (b.radius - a.radius) / l;
    const double f = std::sqrt(1.0 - u * u);
    // The unit normal of the tangent line.
    const double wx = u * ux + f * -uy;
    const double wy = u * uy + f * ux;
    leaves[j] = {a.centre.x - a.radius * wx, a.centre.y - a.radius * wy};
    reaches[j + 1] = {b.centre.x - b.radius * wx, b.centre.y - b.radius * wy};
  }

  std::vector<double> sweeps(n);
  std::optional<std::size_t> drop;
  double largest_excess = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const TangentPoint centre = circles[i + 1].centre;
    double sweep = SideOf(discs[i]) * (AngleOf(leaves[i + 1], centre) - AngleOf(reaches[i + 1], centre));
    // Brings the angle into one turn, measured in the disc's own direction. A disc the path would
    // have to bend back around by 0.1 comes out as about 6.18, beyond half a turn, and so is
    // marked for dropping.
    if (sweep < 0.0) sweep += kTwoPi;
    // A tiny negative angle plus a full turn can round to exactly a full turn; this makes it 0.
    if (sweep >= kTwoPi) sweep -= kTwoPi;
    sweeps[i] = sweep;
    // Just the disc with the largest excess is named, the first one on a tie, because dropping it
    // changes the sweeps of its neighbours.
    if (sweep > kMostSweep && (!drop || sweep - kPi > largest_excess)) {
      drop = i;
      largest_excess = sweep - kPi;
    }
  }
  TangentPath path;
  if (drop) {
    path.drop_requested = true;
    path.drop_disc = *drop;
    return path;
  }

  // Lines and arcs alternate, starting and ending with a line: n discs give n + 1 lines and n
  // arcs.
  path.pieces.reserve(2 * n + 1);
  for (std::size_t j = 0; j <= n; ++j) {
    const TangentPoint from = leaves[j];
    const TangentPoint to = reaches[j + 1];
    path.pieces.push_back(TangentPiece{false, from, to, 0, 0.0});
    path.length_nm += std::hypot(to.x - from.x, to.y - from.y);
    if (j == n) break;
    path.pieces.push_back(TangentPiece{true, reaches[j + 1], leaves[j + 1], j, sweeps[j]});
    path.length_nm += discs[j].radius * sweeps[j];
  }
  return path;
}

// Turns the ideal path into segments and arcs on whole nanometres. The reported length is that of
// the ideal path, corrected for arcs replaced by corners; it is not measured from the rounded
// copper. A code that is not empty means the copper is incomplete.
Quantised Quantise(const TangentPath& path, const std::vector<TangentDisc>& discs, Point start, Point end,
                   RoutingLayer layer, std::int64_t width, std::int32_t net, const CurvePolicy& policy) {
  Quantised out;
  out.length_nm = path.length_nm;
  const RouteSegment style{start, end, layer, width, net};
  const auto straight = [&] {
    // Nothing is emitted when both ends coincide.
    if (start != end) out.segments.push_back(style);
  };
  if (path.pieces.empty()) {
    straight();
    return out;
  }

  // Arcs the policy finds too small or too short become the corner where
  // their two tangent lines meet.
  struct Node {
    // Points into the path's pieces, so the path must outlive the nodes.
    const TangentPiece* arc = nullptr;  // null for a corner
    TangentPoint corner;
  };
  std::vector<Node> nodes;
  for (const TangentPiece& piece : path.pieces) {
    if (!piece.is_arc) continue;
    if (piece.disc >= discs.size()) {
      out.code = "TANGENT_ARC_CONSTRUCTION";
      return out;
    }
    const TangentDisc& disc = discs[piece.disc];
    const double r = disc.radius;
    const double s = piece.sweep;
    if (r * s < static_cast<double>(policy.minimum_arc_length) || r < static_cast<double>(policy.minimum_radius)) {
      const double a = AngleOf(piece.from, disc.centre);
      // The tangent lines meet on the bisector of the arc at r / cos(s / 2) from the centre: for a
      // radius of 1000 and a quarter turn, at about 1414.
      const double reach = r / std::cos(s / 2.0);
      const double angle = a + SideOf(disc) * s / 2.0;
      nodes.push_back(Node{nullptr, {disc.centre.x + reach * std::cos(angle), disc.centre.y + reach * std::sin(angle)}});
      if (s > kNegligibleSweep) ++out.sharp_joins;
      // Swaps the arc's length for the two tangent legs: with radius 1000 and a quarter turn, 2000
      // replaces about 1571, adding 429. The corner makes the path longer, which is why RealiseRun
      // checks the saving again afterwards.
      out.length_nm += 2.0 * r * std::tan(s / 2.0) - r * s;
    } else {
      nodes.push_back(Node{&piece, {}});
    }
  }
  if (nodes.empty()) {
    straight();
    return out;
  }

  Pen pen{start, std::nullopt, {}};
  for (const Node& node : nodes) {
    if (node.arc == nullptr) {
      pen.LineTo(Rounded(node.corner), style, out);
    } else if (!EmitArc(*node.arc, discs[node.arc->disc], style, pen, out)) {
      out.code = "TANGENT_ARC_CONSTRUCTION";
      return out;
    }
  }
  // Does nothing if the last arc already ended exactly here.
  pen.LineTo(end, style, out);

  // Joins are judged after all copper is placed, since each needs the direction of the piece after
  // it. The worst error covers just the joins within the limit; the others are counted as sharp.
  for (const auto& [incoming, outgoing] : pen.joins) {
    if (!JoinWithinTangentError(incoming, outgoing, policy.maximum_tangent_error_ppm)) {
      ++out.sharp_joins;
    } else {
      out.worst_tangent_error_ppm = std::max(out.worst_tangent_error_ppm, JoinTangentErrorPpm(incoming, outgoing));
    }
  }
  return out;
}

}  // namespace router::routing
