/*
 * Rounds corners of a routed preview by replacing the join of two segments with an arc tangent to
 * both. FilletRoute lists the corners of its input once and takes them in that order, finding each
 * again in the current preview because accepted fillets shorten legs and shift indexes. It builds
 * a fillet, puts it into a copy of the preview, validates the copy, and keeps it unless finding
 * counts rise against those of the input. ConstructCornerFillet builds a fillet for one corner
 * outside any preview, trying an exact quarter circle before the general form. Angles and radii
 * are doubles, but whether an arc meets its legs smoothly is decided on the rounded points in
 * integers.
 */
#include "routing/shape/curve_realisation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <numbers>
#include <tuple>
#include <utility>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/circular_arc.h"
#include "geometry/triangulation.h"
#include "routing/trace/trace_identifiers.h"
#include "routing/validate/routing_validator.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr double kPi = std::numbers::pi;
// Legs within 0.004 rad of a straight line form no sharp join and get no
// fillet: the arc would be all but invisible and its tangents unmeasurable.
constexpr double kStraightAngle = kPi - 0.004;
// A hairpin tighter than this cannot hold an arc of any useful radius.
constexpr double kHairpinAngle = 0.05;
// Stands for no limit on a tangent length: being infinite, it never wins a std::min.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// Tangent errors are sines in parts per million, so a million is a right angle, the worst there
// is.
constexpr std::int64_t kMillion = 1000000;
// Lattice mid points are searched among Pythagorean triples up to this
// hypotenuse; the search keeps every rotation it tries.
constexpr std::int64_t kLatticeMidHypotenuse = 5000;
// Exact join tests square products of components up to this size in 256 bits.
constexpr std::int64_t kExactComponentLimit = std::int64_t{1} << 40;

// Why BuildFillet gave no arc. LatticeFillet reports no reason, since its caller falls back to
// BuildFillet.
enum class FilletRefusal { None, Straight, TooTight, Ornamental, TangentError, ConstructionFailed };

// Ties a refusal to its trace code and, through a member pointer, to its counter, so that
// FilletRoute can raise the right one without a switch of its own.
struct RefusalRow {
  FilletRefusal refusal;
  std::string_view code;
  std::uint64_t CurveRealisationResult::*counter;
};

// Every refusal's code and the counter it is counted in; construction
// failures stand for any refusal off the list.
constexpr RefusalRow kRefusals[] = {
    {FilletRefusal::Straight, "CURVE_CORNER_STRAIGHT", &CurveRealisationResult::rejected_as_straight},
    {FilletRefusal::TooTight, "CURVE_RADIUS_TOO_TIGHT", &CurveRealisationResult::rejected_as_too_tight},
    {FilletRefusal::Ornamental, "CURVE_ARC_ORNAMENTAL", &CurveRealisationResult::rejected_as_ornamental},
    {FilletRefusal::TangentError, "CURVE_TANGENT_ERROR_EXCEEDED", &CurveRealisationResult::rejected_by_tangent_error},
    {FilletRefusal::ConstructionFailed, "CURVE_CONSTRUCTION_FAILED", &CurveRealisationResult::rejected_by_construction},
};

// Falls back to the last row, so ConstructionFailed must stay last in the table; None, which has
// no row, ends there too.
const RefusalRow& RowOf(FilletRefusal refusal) {
  for (const RefusalRow& row : kRefusals) {
    if (row.refusal == refusal) return row;
  }
  return kRefusals[std::size(kRefusals) - 1];
}

// One interior join of exactly two segments.
struct Corner {
  // Both indexes hold only for the preview the corner was found in: WithFillet may erase segments,
  // which moves the later ones down.
  std::uint64_t first_segment = 0;  // the lower index
  std::uint64_t second_segment = 0;
  Point join_point;
  Point first_far_end;
  Point second_far_end;
};

// (net, layer, x, y): corners are found, ordered and found again by it.
using SegmentKey = std::tuple<std::int32_t, RoutingLayer, std::int64_t, std::int64_t>;

SegmentKey KeyOf(const RouteSegment& segment, Point point) {
  return {segment.net, segment.layer, point.x, point.y};
}

// The join must be one of the segment's ends; for any other point this returns the start.
Point FarEnd(const RouteSegment& segment, Point join) { return segment.start == join ? segment.end : segment.start; }

// Corners come out in key order (net, layer, x, y), whatever the order of the segments, so the
// corner numbers in the trace and the cut at maximum_corners follow position and not list order.
std::vector<Corner> FindCorners(const RoutePreview& preview) {
  std::map<SegmentKey, std::vector<std::uint64_t>> ends;
  for (std::uint64_t i = 0; i < preview.segments.size(); ++i) {
    const RouteSegment& segment = preview.segments[i];
    // A segment of no length would enter its point twice and pass for a corner by itself.
    if (segment.start == segment.end) continue;
    ends[KeyOf(segment, segment.start)].push_back(i);
    ends[KeyOf(segment, segment.end)].push_back(i);
  }
  std::vector<Corner> corners;
  for (const auto& [key, indexes] : ends) {
    // One end is a loose end and three or more are a branch; neither has a single pair of legs to
    // round.
    if (indexes.size() != 2) continue;
    const auto& [net, layer, x, y] = key;
    const Point join{x, y};
    // A join where an arc of the net and layer ends is left alone. This is also how a filleted
    // corner drops out: its tangent points are now arc ends.
    const bool arc_ends_here = std::any_of(preview.arcs.begin(), preview.arcs.end(), [&](const RouteArc& arc) {
      return arc.net == net && arc.layer == layer && (arc.start == join || arc.end == join);
    });
    // Vias are matched by net and position without regard to layer. Rounding such a join would
    // pull the track off its via.
    const bool via_here = std::any_of(preview.vias.begin(), preview.vias.end(), [&](const RouteVia& via) {
      return via.net == net && via.position == join;
    });
    if (arc_ends_here || via_here) continue;
    const std::uint64_t first = std::min(indexes[0], indexes[1]);
    const std::uint64_t second = std::max(indexes[0], indexes[1]);
    corners.push_back(Corner{first, second, join, FarEnd(preview.segments[first], join),
                             FarEnd(preview.segments[second], join)});
  }
  return corners;
}

struct Vector2 {
  double x = 0.0;
  double y = 0.0;
};

// The subtraction is done in 128 bits, since the difference of two far apart 64-bit coordinates
// may not fit in 64.
Vector2 Leg(Point from, Point to) {
  return {static_cast<double>(Int128{to.x} - from.x), static_cast<double>(Int128{to.y} - from.y)};
}

// The vector from b to a, clamped where a component does not fit in 64 bits.
Point Difference(Point a, Point b) { return {ClampToInt64(Int128{a.x} - b.x), ClampToInt64(Int128{a.y} - b.y)}; }

// The angle between the two legs at the join, from their unit vectors.
double InteriorAngle(Vector2 u_hat, Vector2 v_hat) {
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN, hence
  // the clamp. Legs running straight on give pi, a right angle pi/2, and a track folded back on
  // itself 0.
  return std::acos(std::clamp(u_hat.x * v_hat.x + u_hat.y * v_hat.y, -1.0, 1.0));
}

// Halves both components together, so the direction is kept but for truncation. A component of
// 2^42 is halved twice to 2^40. Only directions may go through here, as the length is lost.
Point HalvedToFit(Point v) {
  while (v.x > kExactComponentLimit || v.x < -kExactComponentLimit || v.y > kExactComponentLimit ||
         v.y < -kExactComponentLimit) {
    v.x /= 2;
    v.y /= 2;
  }
  return v;
}

// Whether the arc's end tangents continue the legs smoothly.
bool TangentsFitLegs(Point start_tangent, Point end_tangent, Point join, Point first, Point second,
                     std::int64_t maximum_ppm) {
  // Both legs are taken in the direction of travel, first to join to second. Reversing one would
  // turn its dot product negative and refuse a good arc. The points are the rounded tangent
  // points, so the test sees the legs as they will be stored.
  return JoinWithinTangentError(start_tangent, Difference(join, first), maximum_ppm) &&
         JoinWithinTangentError(end_tangent, Difference(second, join), maximum_ppm);
}

// The worse of the two joins, in parts per million. It is computed in doubles and serves for
// reporting; acceptance rests on TangentsFitLegs.
std::int64_t FilletError(Point start_tangent, Point end_tangent, Point join, Point first, Point second) {
  return std::max(JoinTangentErrorPpm(end_tangent, Difference(second, join)),
                  JoinTangentErrorPpm(start_tangent, Difference(join, first)));
}

// The general fillet: tangent length from the target radius, capped at half
// of each leg (so fillets of neighbouring corners never overlap) and at the
// limits.
std::optional<CornerFillet> BuildFillet(const Corner& corner, const RouteSegment& leg, const CurvePolicy& policy,
                                        FilletRefusal& refusal, double first_limit, double second_limit) {
  refusal = FilletRefusal::None;
  const Point join = corner.join_point;
  const Vector2 u = Leg(join, corner.first_far_end);
  const Vector2 v = Leg(join, corner.second_far_end);
  const double e = std::hypot(u.x, u.y);
  const double h = std::hypot(v.x, v.y);
  // Written as a negated comparison so that NaN is refused along with zero, before the divisions
  // below.
  if (!(e > 0.0) || !(h > 0.0)) {
    refusal = FilletRefusal::ConstructionFailed;
    return std::nullopt;
  }
  const Vector2 u_hat{u.x / e, u.y / e};
  const Vector2 v_hat{v.x / h, v.y / h};
  const double theta = InteriorAngle(u_hat, v_hat);
  if (theta > kStraightAngle) {
    refusal = FilletRefusal::Straight;
    return std::nullopt;
  }
  // Two segments laid over the same two points have an angle of 0 and end here, before the tangent
  // of half the angle becomes a divisor.
  if (theta < kHairpinAngle) {
    refusal = FilletRefusal::TooTight;
    return std::nullopt;
  }

  const double half = theta / 2.0;
  // A circle of radius r touches both legs at r / tan(θ/2) from the corner. At a right angle the
  // tangent is 1, so a target radius of 1000 asks for 1000 of each leg; a leg of 1200 allows only
  // 600, and the radius computed next from the capped length is 600 too.
  const double t = std::min({static_cast<double>(policy.target_radius) / std::tan(half), e / 2.0, h / 2.0,
                             first_limit, second_limit});
  const double rho = std::tan(half) * t;
  // The cap may have brought the radius under the minimum: with the 600 above, a minimum of 700
  // refuses the corner.
  if (static_cast<double>(policy.minimum_radius) > rho) {
    refusal = FilletRefusal::TooTight;
    return std::nullopt;
  }
  // The arc turns through pi - θ, so its length is that angle times the radius: about 942 for a
  // right angle at radius 600. Nearly straight corners fail here even with a large radius.
  if ((kPi - theta) * rho < static_cast<double>(policy.minimum_arc_length)) {
    refusal = FilletRefusal::Ornamental;
    return std::nullopt;
  }

  const double jx = static_cast<double>(join.x);
  const double jy = static_cast<double>(join.y);
  // Rounding may put a tangent point slightly off an oblique leg, and the leg then turns a little
  // when its end moves there. The tangent test below measures that effect.
  const Point first{RoundToNm(jx + u_hat.x * t), RoundToNm(jy + u_hat.y * t)};
  const Point second{RoundToNm(jx + v_hat.x * t), RoundToNm(jy + v_hat.y * t)};
  const Vector2 w{u_hat.x + v_hat.x, u_hat.y + v_hat.y};
  const double w_length = std::hypot(w.x, w.y);
  // The sum of the unit vectors gives the bisector. It vanishes for exactly opposite legs, which
  // have no bisector to divide out.
  if (!(w_length > 0.0)) {
    refusal = FilletRefusal::ConstructionFailed;
    return std::nullopt;
  }
  // The centre lies on the bisector ρ / sin(θ/2) from the corner; the arc's
  // middle is one radius nearer.
  const Vector2 w_hat{w.x / w_length, w.y / w_length};
  // At a right angle and radius 600 the centre is 848.5 from the corner and the middle of the arc
  // 248.5.
  const double centre_distance = rho / std::sin(half);
  const Point mid{RoundToNm(jx + w_hat.x * centre_distance - w_hat.x * rho),
                  RoundToNm(jy + w_hat.y * centre_distance - w_hat.y * rho)};

  const RouteArcConstructionResult arc = ConstructRouteArc(first, mid, second, leg.layer, leg.width, leg.net);
  if (!arc.Valid()) {
    refusal = FilletRefusal::ConstructionFailed;
    return std::nullopt;
  }
  // Tangents are taken from the three rounded points and not from the ideal circle, so a small arc
  // bent by rounding is refused here.
  const auto [start_tangent, end_tangent] = geometry::ArcEndpointTangents(first, mid, second);
  if (!TangentsFitLegs(start_tangent, end_tangent, join, first, second, policy.maximum_tangent_error_ppm)) {
    refusal = FilletRefusal::TangentError;
    return std::nullopt;
  }
  return CornerFillet{arc.arc, first, second, RoundToNm(rho),
                      FilletError(start_tangent, end_tangent, join, first, second)};
}

std::int64_t Sign(Int128 value) { return (value > 0) - (value < 0); }

// A quarter circle through lattice points: for a right-angled corner of
// axis-parallel legs at a lattice point, so that the copper written at the
// output resolution is exactly the arc that was checked.
std::optional<CornerFillet> LatticeFillet(Point join, Point first_far, Point second_far, const RouteSegment& leg,
                                          const CurvePolicy& policy, double first_limit, double second_limit,
                                          std::int64_t step) {
  // With a step of 1 every whole nanometre is on the lattice already, and the general fillet
  // serves. The remainder test also holds for negative coordinates, whose remainder is zero on the
  // lattice as well.
  if (step < 2 || join.x % step != 0 || join.y % step != 0) return std::nullopt;
  // Beyond this no arc can be built, and the lattice points could overflow.
  constexpr std::int64_t kReach = geometry::kMaxPredicateCoordinate;
  if (join.x > kReach || join.x < -kReach || join.y > kReach || join.y < -kReach) return std::nullopt;
  const Int128 ux = Int128{first_far.x} - join.x;
  const Int128 uy = Int128{first_far.y} - join.y;
  const Int128 vx = Int128{second_far.x} - join.x;
  const Int128 vy = Int128{second_far.y} - join.y;
  const bool first_horizontal = uy == 0 && ux != 0;
  const bool first_vertical = ux == 0 && uy != 0;
  const bool second_horizontal = vy == 0 && vx != 0;
  const bool second_vertical = vx == 0 && vy != 0;
  // One leg must be exactly horizontal and the other exactly vertical. A leg of no length is
  // neither, so it is refused here too.
  if (!((first_horizontal && second_vertical) || (first_vertical && second_horizontal))) return std::nullopt;

  const double first_leg = static_cast<double>(first_horizontal ? (ux < 0 ? -ux : ux) : (uy < 0 ? -uy : uy));
  const double second_leg = static_cast<double>(second_horizontal ? (vx < 0 ? -vx : vx) : (vy < 0 ? -vy : vy));
  // At a right angle the tangent length equals the radius, so half legs and limits cap the radius
  // directly.
  const double r = std::min({first_leg / 2.0, static_cast<double>(policy.target_radius), second_leg / 2.0,
                             first_limit, second_limit});
  // A radius that is a multiple of five steps puts the arc's middle on the
  // lattice through the 3-4-5 rotations.
  if (step > std::numeric_limits<std::int64_t>::max() / 5) return std::nullopt;
  // The radius is rounded down to a multiple of this. Step 2 gives a quantum of 10, and 1234
  // becomes 1230; step 100 is its own quantum and gives 1200. Either way the radius divides by
  // five, so a 3-4-5 rotation has whole components: 720 and 960 for 1200.
  const std::int64_t quantum = step % 5 == 0 ? step : 5 * step;
  const double radius = static_cast<double>(quantum) * std::floor(r / static_cast<double>(quantum));
  // Tested after rounding down, which can take a radius that met the minimum below it, or a short
  // leg's radius to zero.
  if (!(radius >= 1.0) || radius < static_cast<double>(policy.minimum_radius) ||
      radius * (kPi / 2.0) < static_cast<double>(policy.minimum_arc_length)) {
    return std::nullopt;
  }
  // No arc of a larger radius has all its points in the arc coordinate range.
  if (radius > static_cast<double>(geometry::kMaxPredicateCoordinate)) return std::nullopt;
  const auto R = static_cast<std::int64_t>(radius);

  // Unit steps along the axes from the corner towards the far ends. For a corner at the origin
  // with legs to the right and up and a radius of 1200, the tangent points are (1200, 0) and (0,
  // 1200) and the centre is (1200, 1200), all in whole numbers.
  const Point s1{static_cast<std::int64_t>(Sign(ux)), static_cast<std::int64_t>(Sign(uy))};
  const Point s2{static_cast<std::int64_t>(Sign(vx)), static_cast<std::int64_t>(Sign(vy))};
  const Point first{join.x + R * s1.x, join.y + R * s1.y};
  const Point second{join.x + R * s2.x, join.y + R * s2.y};
  const Point centre{join.x + R * (s1.x + s2.x), join.y + R * (s1.y + s2.y)};
  const std::optional<Point> mid = geometry::LatticeMidOfMinorArc(first, second, centre, kLatticeMidHypotenuse);
  if (!mid) return std::nullopt;
  const RouteArcConstructionResult arc = ConstructRouteArc(first, *mid, second, leg.layer, leg.width, leg.net);
  if (!arc.Valid()) return std::nullopt;
  const auto [start_tangent, end_tangent] = geometry::ArcEndpointTangents(first, *mid, second);
  if (!TangentsFitLegs(start_tangent, end_tangent, join, first, second, policy.maximum_tangent_error_ppm)) {
    return std::nullopt;
  }
  return CornerFillet{arc.arc, first, second, R, FilletError(start_tangent, end_tangent, join, first, second)};
}

// Callers pass zero or a negative number for no limit.
double LimitOf(std::int64_t limit) { return limit < 1 ? kUnbounded : static_cast<double>(limit); }

// The corner of the current preview that is `original` of the input: the
// same net, layer and join point. Matching the point alone would mix up
// corners of other nets or layers at the same place.
std::optional<Corner> Locate(const RoutePreview& current, const SegmentKey& key) {
  // The corners are listed anew on every call because the preview changes between calls. Nothing
  // is returned once the point has ceased to be a plain join of two segments.
  for (const Corner& corner : FindCorners(current)) {
    if (KeyOf(current.segments[corner.first_segment], corner.join_point) == key) return corner;
  }
  return std::nullopt;
}

// The preview with the corner's legs shortened to the tangent points and the
// fillet arc added; legs used up entirely disappear.
RoutePreview WithFillet(const RoutePreview& preview, const Corner& corner, const CornerFillet& fillet) {
  // Works on a full copy, so a candidate that fails validation can simply be dropped.
  RoutePreview candidate = preview;
  const auto move_end = [&](RouteSegment& segment, Point to) {
    if (segment.start == corner.join_point) {
      segment.start = to;
    } else {
      segment.end = to;
    }
  };
  move_end(candidate.segments[corner.first_segment], fillet.first_tangent_point);
  move_end(candidate.segments[corner.second_segment], fillet.second_tangent_point);
  candidate.arcs.push_back(fillet.arc);
  // Must follow both end moves, since erasing shifts the indexes they use. It clears every segment
  // of no length in the preview, including those that were there before the fillet.
  std::erase_if(candidate.segments, [](const RouteSegment& segment) { return segment.start == segment.end; });
  return candidate;
}


TraceField ModeField(const CurvePolicy& policy) { return TraceText("mode", std::string(CurveModeName(policy.mode))); }

void EmitStarted(const RoutingTraceContext& trace, const CurvePolicy& policy, const RoutePreview& preview,
                 std::uint64_t corners_found, const CurveRealisationResult& result, std::uint64_t baseline_codes) {
  trace.Emit(TraceEvent::CurveRealisationStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields = {ModeField(policy),
                       TraceText("algorithm", "fillet_baseline"),
                       TraceCount("corners_found", corners_found),
                       TraceCount("corners_considered", result.corners_considered),
                       TraceCount("sharp_joins_before", result.sharp_joins_before),
                       TraceCount("segments", preview.segments.size()),
                       TraceCount("arcs", preview.arcs.size()),
                       TraceNanometres("target_radius_nm", policy.target_radius),
                       TraceNanometres("minimum_radius_nm", policy.minimum_radius),
                       TraceNanometres("minimum_arc_length_nm", policy.minimum_arc_length),
                       TracePpm("maximum_tangent_error_ppm", policy.maximum_tangent_error_ppm),
                       TraceCount("baseline_findings", baseline_codes)};
  });
}

// Emitted as soon as a fillet is built and before it is validated, so these three events also
// appear for candidates that are rejected later.
void EmitFilletBuilt(const RoutingTraceContext& trace, std::uint64_t index, const Corner& corner,
                     RoutingLayer layer, const CornerFillet& fillet, const CurvePolicy& policy) {
  trace.Emit(TraceEvent::TangentContactGenerated, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Generated;
    envelope.fields = {TraceCount("corner", index), TracePpm("tangent_error_ppm", fillet.tangent_error_ppm),
                       TracePpm("maximum_tangent_error_ppm", policy.maximum_tangent_error_ppm)};
    envelope.geometry =
        TracePathShape{{fillet.first_tangent_point, corner.join_point, fillet.second_tangent_point}, layer};
  });
  trace.Emit(TraceEvent::RadiusAdjusted, [&](RoutingTraceEnvelope& envelope) {
    // FilletRoute builds without outside limits, so a radius under the target means that half of a
    // leg capped it.
    if (fillet.radius_nm < policy.target_radius) {
      envelope.decision = TraceDecision::Accepted;
      envelope.reason_code = "CURVE_RADIUS_CAPPED_BY_LEG";
    } else {
      envelope.decision = TraceDecision::Generated;
    }
    envelope.fields = {TraceCount("corner", index), TraceNanometres("radius_nm", fillet.radius_nm),
                       TraceNanometres("target_radius_nm", policy.target_radius),
                       TraceNanometres("minimum_radius_nm", policy.minimum_radius)};
  });
  trace.Emit(TraceEvent::ArcQuantized, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Generated;
    envelope.fields = {TraceCount("corner", index)};
    envelope.geometry = TraceShapeOf(fillet.arc);
  });
}

void EmitFilletResult(const RoutingTraceContext& trace, const CurvePolicy& policy,
                      const CurveRealisationResult& result) {
  trace.Emit(TraceEvent::CurveRealisationResult, [&](RoutingTraceEnvelope& envelope) {
    if (result.Changed()) {
      envelope.decision = TraceDecision::Accepted;
    } else {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "CURVE_NOTHING_ACCEPTED";
    }
    envelope.fields = {ModeField(policy),
                       TraceCount("corners_considered", result.corners_considered),
                       TraceCount("corners_curved", result.corners_curved),
                       TraceCount("rejected_as_straight", result.rejected_as_straight),
                       TraceCount("rejected_as_too_tight", result.rejected_as_too_tight),
                       TraceCount("rejected_as_ornamental", result.rejected_as_ornamental),
                       TraceCount("rejected_by_tangent_error", result.rejected_by_tangent_error),
                       TraceCount("rejected_by_construction", result.rejected_by_construction),
                       TraceCount("rejected_by_validation", result.rejected_by_validation),
                       TraceCount("sharp_joins_before", result.sharp_joins_before),
                       TraceCount("sharp_joins_after", result.sharp_joins_after),
                       TracePpm("worst_tangent_error_ppm", result.worst_tangent_error_ppm),
                       TraceNanometres("smallest_radius_nm", result.smallest_radius_nm)};
    // Must come after the assignment above, which replaces the whole field list. Each issue adds
    // one more field of the same name.
    for (const RoutingIssue& issue : result.issues) envelope.fields.push_back(TraceText("issue", issue.code));
  });
}

void EmitRefusal(const RoutingTraceContext& trace, std::uint64_t index, std::string_view code, Point join,
                 RoutingLayer layer) {
  trace.Emit(TraceEvent::CurveCandidateDisposition, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Rejected;
    envelope.reason_code = std::string(code);
    envelope.fields = {TraceCount("corner", index)};
    envelope.geometry = TracePoint{join, layer};
  });
}

}  // namespace

std::string_view CurveStrategyName(CurveStrategy strategy) {
  return strategy == CurveStrategy::Tangent ? "tangent" : "fillet";
}

std::string_view CurveModeName(CurveMode mode) {
  switch (mode) {
    case CurveMode::Off:
      return "off";
    case CurveMode::PreferCurves:
      return "prefer_curves";
    case CurveMode::RequireCurves:
      return "require_curves";
  }
  // Reached only by a value outside the three named modes.
  return "unknown";
}

// The result of doing nothing, and the state FilletRoute starts from: the preview is the input,
// and the joins after equal the joins before.
CurveRealisationResult UncurvedResult(const RoutePreview& preview) {
  CurveRealisationResult result;
  result.preview = preview;
  result.sharp_joins_before = SharpInteriorJoins(preview);
  result.sharp_joins_after = result.sharp_joins_before;
  return result;
}

// Either kind of work counts: corners filleted one by one, or runs realised in the tangent part
// when the result has one.
bool CurveRealisationResult::Changed() const {
  return corners_curved != 0 || (tangent && tangent->runs_realised != 0);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0 and values out of range
// saturate, both settled before llround, whose result would be unspecified for them.
std::int64_t RoundToNm(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 as a double; every double below it converts exactly.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::llround(value));
}

std::int64_t JoinTangentErrorPpm(Point a, Point b) {
  const double ax = static_cast<double>(a.x);
  const double ay = static_cast<double>(a.y);
  const double bx = static_cast<double>(b.x);
  const double by = static_cast<double>(b.y);
  const double a_length = std::hypot(ax, ay);
  const double b_length = std::hypot(bx, by);
  // A vector of no length has no direction, so it counts as the worst error.
  if (a_length == 0.0 || b_length == 0.0) return kMillion;
  // The cross product over the lengths is the sine of the angle between the vectors. (1000, 0)
  // against (1000, 1) gives 999.9995 parts per million, rounded up to 1000. Opposite vectors give
  // 0 here; JoinWithinTangentError tells them apart by the dot product.
  const double sine = std::abs(ax * by - ay * bx) / (a_length * b_length);
  return static_cast<std::int64_t>(std::ceil(sine * 1000000.0));
}

bool JoinWithinTangentError(Point a, Point b, std::int64_t maximum_ppm) {
  a = HalvedToFit(a);
  b = HalvedToFit(b);
  // The sine cannot tell forward from backward, so the direction is settled first. A right angle
  // or a vector of no length also fails here, whatever the bound.
  const Int128 dot = Int128{a.x} * b.x + Int128{a.y} * b.y;
  if (dot <= 0) return false;
  // The sine never exceeds 1, so a bound of a million or more passes anything
  // that points forward.
  if (maximum_ppm >= kMillion || maximum_ppm <= -kMillion) return true;
  // Compares (cross * 10^6)^2 with bound^2 * |a|^2 * |b|^2, which avoids roots and division. For
  // (1000, 0) and (1000, 1) the left side is 10^18; a bound of 1000 gives 1.000001 * 10^18 and
  // passes, while 999 falls short. With components up to 2^40 the squared lengths stay within 2^81
  // and the bound squared under 2^40, so the factors fit in 128 bits and only the final products
  // need 256.
  const Int128 cross = Int128{a.x} * b.y - Int128{a.y} * b.x;
  const Int128 a_squared = Int128{a.x} * a.x + Int128{a.y} * a.y;
  const Int128 b_squared = Int128{b.x} * b.x + Int128{b.y} * b.y;
  const Int128 scaled_cross = cross * kMillion;
  const Int128 bound_squared = Int128{maximum_ppm} * maximum_ppm;
  return geometry::Compare(geometry::Int256::Product(scaled_cross, scaled_cross),
                           geometry::Int256::Product(bound_squared * a_squared, b_squared)) <= 0;
}

// Counts what FindCorners lists, so branches, vias and joins with an arc are left out. A join is
// sharp below the same angle above which BuildFillet calls it straight, so a straight refusal does
// not remain as a sharp join.
std::uint64_t SharpInteriorJoins(const RoutePreview& preview) {
  std::uint64_t sharp = 0;
  for (const Corner& corner : FindCorners(preview)) {
    const Vector2 u = Leg(corner.join_point, corner.first_far_end);
    const Vector2 v = Leg(corner.join_point, corner.second_far_end);
    const double e = std::hypot(u.x, u.y);
    const double h = std::hypot(v.x, v.y);
    if (e == 0.0 || h == 0.0) continue;
    if (InteriorAngle({u.x / e, u.y / e}, {v.x / h, v.y / h}) < kStraightAngle) ++sharp;
  }
  return sharp;
}

CornerFilletResult ConstructCornerFillet(Point join_point, Point first_far_end, Point second_far_end,
                                         const RouteSegment& leg, const CurvePolicy& policy, std::int64_t first_limit,
                                         std::int64_t second_limit, std::int64_t lattice_step) {
  const double first = LimitOf(first_limit);
  const double second = LimitOf(second_limit);
  // If the lattice form fails for whatever reason, the general one is tried, so a returned code
  // always speaks of the general fillet. A lattice step below 2 goes straight to it.
  if (std::optional<CornerFillet> fillet =
          LatticeFillet(join_point, first_far_end, second_far_end, leg, policy, first, second, lattice_step)) {
    return CornerFilletResult{std::move(fillet), {}};
  }
  FilletRefusal refusal = FilletRefusal::None;
  // The indexes are mere fillers: BuildFillet reads only the three points of the corner.
  const Corner corner{0, 1, join_point, first_far_end, second_far_end};
  std::optional<CornerFillet> fillet = BuildFillet(corner, leg, policy, refusal, first, second);
  if (fillet) return CornerFilletResult{std::move(fillet), {}};
  return CornerFilletResult{std::nullopt, std::string(RowOf(refusal).code)};
}

CurveRealisationResult FilletRoute(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                   const RoutePreview& preview, const CurvePolicy& policy,
                                   const RoutingTraceContext& trace) {
  LAPWATCH_SCOPE();
  CurveRealisationResult result = UncurvedResult(preview);
  if (policy.mode == CurveMode::Off) {
    trace.Emit(TraceEvent::CurveRealisationResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "CURVE_MODE_OFF";
      envelope.fields = {ModeField(policy), TraceCount("sharp_joins_before", result.sharp_joins_before)};
    });
    return result;
  }

  // Findings the input already has must not block every fillet, so candidates are judged against
  // these counts. They are taken once: a fillet that happens to clear a finding does not lower the
  // bar for later ones.
  const FindingCounts baseline = CountFindingsByCode(ValidateRoutePreview(board, scope, config, preview).findings);
  const std::vector<Corner> corners = FindCorners(preview);
  // Corners past the limit are not tried, yet they still count as sharp joins at the end.
  result.corners_considered = std::min<std::uint64_t>(policy.maximum_corners, corners.size());
  EmitStarted(trace, policy, preview, corners.size(), result, baseline.size());

  for (std::uint64_t i = 0; i < result.corners_considered; ++i) {
    const Corner& original = corners[i];
    const RoutingLayer original_layer = preview.segments[original.first_segment].layer;
    const RoutingTraceContext candidate_trace = trace.ForCandidate(i);
    // The key is taken from the input preview, where the original indexes are valid. Legs are
    // measured as they now stand: if a leg of 1000 between two corners gave 500 to the first, the
    // second may take at most 250, half of what is left. The order of corners therefore affects
    // the radii.
    const std::optional<Corner> corner =
        Locate(result.preview, KeyOf(preview.segments[original.first_segment], original.join_point));
    // Happens when a neighbour's fillet used up a very short leg, so that its arc now ends at this
    // join. A leg of 1 is enough: its half rounds up to the whole. The case is traced but raises
    // no rejection counter.
    if (!corner) {
      EmitRefusal(candidate_trace, i, "CURVE_CORNER_CONSUMED", original.join_point, original_layer);
      continue;
    }
    // Net and layer are common to both legs through the key; the width given to the arc is that of
    // the lower-indexed segment.
    const RouteSegment leg = result.preview.segments[corner->first_segment];
    candidate_trace.Emit(TraceEvent::CurveCandidateGenerated, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Generated;
      envelope.objects.push_back({"candidate", TraceCandidateId(TraceStage::CurvedRealisation, i)});
      envelope.fields = {TraceCount("corner", i), TraceCount("first_segment", corner->first_segment),
                         TraceCount("second_segment", corner->second_segment)};
      envelope.geometry = TracePoint{corner->join_point, leg.layer};
    });

    FilletRefusal refusal = FilletRefusal::None;
    const std::optional<CornerFillet> fillet = BuildFillet(*corner, leg, policy, refusal, kUnbounded, kUnbounded);
    if (!fillet) {
      EmitRefusal(candidate_trace, i, RowOf(refusal).code, corner->join_point, leg.layer);
      ++(result.*RowOf(refusal).counter);
      continue;
    }
    EmitFilletBuilt(candidate_trace, i, *corner, leg.layer, *fillet, policy);

    RoutePreview candidate = WithFillet(result.preview, *corner, *fillet);
    const FindingCounts counts =
        CountFindingsByCode(ValidateRoutePreview(board, scope, config, candidate).findings);
    // On a rise the candidate is discarded and result.preview stays at the last accepted state,
    // from which the next corner goes on.
    if (FirstRaisedFindingCount(baseline, counts)) {
      ++result.rejected_by_validation;
      candidate_trace.Emit(TraceEvent::CurveCandidateDisposition, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Rejected;
        envelope.reason_code = "CURVE_REJECTED_BY_VALIDATION";
        envelope.fields = {TraceCount("corner", i), TraceCount("baseline_findings", baseline.size()),
                           TraceFlag("rolled_back", true)};
      });
      continue;
    }

    // From here on the corner's indexes no longer fit result.preview; the next round looks its
    // corner up afresh.
    result.preview = std::move(candidate);
    ++result.corners_curved;
    result.worst_tangent_error_ppm = std::max(result.worst_tangent_error_ppm, fillet->tangent_error_ppm);
    // Zero means that no fillet has been accepted yet; a plain minimum would stay at zero for
    // good.
    result.smallest_radius_nm = result.smallest_radius_nm == 0
                                    ? fillet->radius_nm
                                    : std::min(result.smallest_radius_nm, fillet->radius_nm);
    candidate_trace.Emit(TraceEvent::CurveCandidateDisposition, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.fields = {TraceCount("corner", i), TraceNanometres("radius_nm", fillet->radius_nm),
                         TracePpm("tangent_error_ppm", fillet->tangent_error_ppm),
                         TraceCount("segments", result.preview.segments.size()),
                         TraceCount("arcs", result.preview.arcs.size())};
    });
  }

  result.sharp_joins_after = SharpInteriorJoins(result.preview);
  // The issue is reported beside the preview and not instead of it: the curves already accepted
  // are still returned.
  if (policy.mode == CurveMode::RequireCurves && result.sharp_joins_after > 0) {
    result.issues.push_back(RoutingIssue{"CURVE_SHARP_JOIN_REMAINS", std::to_string(result.sharp_joins_after) +
                                                                         " interior join(s) could not be curved"});
  }
  EmitFilletResult(trace, policy, result);
  return result;
}

}  // namespace router::routing
