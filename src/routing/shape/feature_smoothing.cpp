// Feature smoothing: a short middle segment between two bends too close for
// a fillet each becomes one tangent arc (two turns the same way) or a biarc
// (a jog), together with its two neighbours.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "routing/shape/finishing_steps.h"

namespace router::routing {
namespace {

using Vec = PlaneVector;

Vec AsVec(Point p) { return AsPlaneVector(p); }

// The copper that takes the place of a feature's three segments, in order of travel from the far
// end of a to the far end of b.
struct Replacement {
  std::vector<RouteSegment> segments;
  std::vector<RouteArc> arcs;
};

// The three segments a, M, b in doubles: outer ends A and B, the middle S
// to E, the unit directions of travel and the turns at S and E.
struct Feature {
  Point a_far;
  Point s;
  Point e;
  Point b_far;
  double a_length = 0.0;
  double m_length = 0.0;
  double b_length = 0.0;
  Vec a_hat;
  Vec m_hat;
  Vec b_hat;
  // Both turns are signed radians from atan2, so equal signs mean two bends the same way and
  // opposite signs a jog.
  double c = 0.0;  // turn at S
  double g = 0.0;  // turn at E
};

// A piece whose ends round to the same nanometre is dropped, so no zero-length segment enters the
// copper.
void Bridge(Replacement& replacement, Point from, Point to, const RouteSegment& like) {
  if (from != to) replacement.segments.push_back(RouteSegment{from, to, like.layer, like.width, like.net});
}

// Extends the outer legs to their crossing X and lays one arc tangent to both at equal distance t
// from X. `code` is set before each group of checks, so an early return leaves the right refusal
// behind; on success its value means nothing.
std::optional<Replacement> CompoundBend(const Feature& f, const RouteSegment& like, const CurvePolicy& curve,
                                        std::string& code) {
  code = "COMPOUND_NO_CORNER";
  const double phi = std::abs(f.c + f.g);
  const double axb = Cross(f.a_hat, f.b_hat);
  // Near a half turn the tangent of phi / 2 grows without bound, and parallel legs have no
  // crossing to divide for.
  if (phi > 3.0 || axb == 0.0) return std::nullopt;
  const Vec se = AsVec(f.e) - AsVec(f.s);
  // r is the distance from S forward to X and q the distance from X forward to E. With a along
  // (1,0), b along (0,1) and E - S = (100000,100000), both are 100000 and X lies at S +
  // (100000,0). A negative value means that the legs do not meet between the two bends.
  const double r = Cross(se, f.b_hat) / axb;
  const double q = Cross(f.a_hat, se) / axb;
  if (r < 0.0 || q < 0.0) return std::nullopt;
  const Vec x = AsVec(f.s) + r * f.a_hat;
  const double z = std::tan(phi / 2.0);
  // The target radius asks for t = radius * z, raised to at least r and q so that the tangent
  // points fall on the legs and not inside the feature. The caps leave half of each leg for
  // whatever lies at its far end. In the example above with legs of 1000000 and a target of
  // 500000, z is 1, the caps are 600000 and t is 500000.
  const double t = std::min({0.5 * f.a_length + r, 0.5 * f.b_length + q,
                             std::max({r, q, static_cast<double>(curve.target_radius) * z})});
  code = "COMPOUND_NO_ROOM";
  // When r and q differ much, the cap on one side can fall below the other side's need. The arc's
  // radius is t / z.
  if (std::max(r, q) > t || static_cast<double>(curve.minimum_radius) > t / z) return std::nullopt;
  const Point p1 = Rounded(x - t * f.a_hat);
  const Point p2 = Rounded(x + t * f.b_hat);
  code = "COMPOUND_CONSTRUCTION";
  const std::optional<RouteArc> arc = TangentArc(p1, f.a_hat.x, f.a_hat.y, p2, like.layer, like.width, like.net);
  if (!arc) return std::nullopt;
  Replacement replacement;
  Bridge(replacement, f.a_far, p1, like);
  replacement.arcs.push_back(*arc);
  Bridge(replacement, p2, f.b_far, like);
  return replacement;
}

// Replaces the jog by two arcs that share a tangent where they meet. Each leg is cut back by p or
// q, at least the middle's length unless half the leg is shorter, and the equal tangent length d
// of both arcs is then solved for.
std::optional<Replacement> SBend(const Feature& f, const RouteSegment& like, const CurvePolicy& curve,
                                 std::string& code) {
  const double target = static_cast<double>(curve.target_radius);
  const double p = std::min(std::max(std::tan(std::abs(f.c) / 2.0) * target, f.m_length), 0.5 * f.a_length);
  const double q = std::min(std::max(std::tan(std::abs(f.g) / 2.0) * target, f.m_length), 0.5 * f.b_length);
  const Vec q0 = AsVec(f.s) - p * f.a_hat;
  const Vec q1 = AsVec(f.e) + q * f.b_hat;
  const Vec v = q1 - q0;
  // d makes the distance between near0 and near1 exactly 2d, which gives 2k*d^2 + 2w*d - v.v = 0
  // with w = v.(a + b); the branch below takes its positive root.
  const double k = 1.0 - Dot(f.a_hat, f.b_hat);
  code = "S_BEND_NO_BIARC";
  double d = 0.0;
  // For parallel legs the quadratic term vanishes and dividing by k would fail, so the linear
  // equation is solved. With both legs along (1,0) and v = (400,300), d = 250000 / 1600 = 156.25.
  if (k < 1e-9) {
    const double along = Dot(v, f.a_hat);
    if (!(along > 0.0)) return std::nullopt;
    d = Dot(v, v) / (4.0 * along);
  } else {
    const double w = Dot(v, f.a_hat + f.b_hat);
    const double discriminant = w * w + 2.0 * k * Dot(v, v);
    if (discriminant < 0.0) return std::nullopt;
    d = (std::sqrt(discriminant) - w) / (2.0 * k);
  }
  if (!(d > 0.0)) return std::nullopt;
  const Vec near0 = q0 + d * f.a_hat;
  const Vec near1 = q1 - d * f.b_hat;
  // The midpoint is d away from both near points, so each arc has equal tangent lengths and both
  // run along the span at the joint.
  const Vec joint = 0.5 * (near0 + near1);
  const Vec span = near1 - near0;
  const double span_length = Length(span);
  const Point start = Rounded(q0);
  const Point end = Rounded(q1);
  // Both arcs use this one rounded point, so they meet exactly after rounding.
  const Point middle = Rounded(joint);
  code = "S_BEND_CONSTRUCTION";
  const std::optional<RouteArc> first =
      TangentArc(start, f.a_hat.x, f.a_hat.y, middle, like.layer, like.width, like.net);
  std::optional<RouteArc> second;
  if (span_length > 0.0) {
    second = TangentArc(middle, span.x / span_length, span.y / span_length, end, like.layer, like.width, like.net);
  }
  if (!first || !second) return std::nullopt;
  code = "S_BEND_TOO_TIGHT";
  for (const RouteArc& arc : {*first, *second}) {
    // Curvature is per millimetre and the radius limit in nanometres: a curvature of 2 is a radius
    // of 500000.
    if (static_cast<double>(curve.minimum_radius) > 1000000.0 / std::abs(ShapeOf(arc).curvature_per_mm)) {
      return std::nullopt;
    }
  }
  Replacement replacement;
  Bridge(replacement, f.a_far, start, like);
  replacement.arcs = {*first, *second};
  Bridge(replacement, end, f.b_far, like);
  return replacement;
}

}  // namespace

// Finds features on the route as it came in and gathers accepted replacements aside. The route is
// rewritten only after the loop, because the incidence lists and flags hold indices into its
// segments. New copper is therefore never taken as part of another feature.
FeatureStats SmoothFeatures(const Board& board, const RoutingConfig& config, RoutePreview& route,
                            const Contacts& contacts, const CurvePolicy& curve) {
  FeatureStats stats;
  const auto incidence = Incidence(route);
  const std::set<NetLayerPoint> arc_ends = ArcEnds(route);
  const std::size_t count = route.segments.size();
  const std::vector<bool> fixed = FixedSegments(route, contacts);
  std::vector<bool> consumed(count, false);
  std::vector<RouteSegment> new_segments;
  std::vector<RouteArc> new_arcs;

  // The other segment at a free point where exactly two segments end.
  const auto neighbour = [&](const RouteSegment& m, std::uint64_t h, Point at) -> std::optional<std::uint64_t> {
    const NetLayerPoint key{m.net, m.layer, at.x, at.y};
    const auto found = incidence.find(key);
    // Other copper relies on such a point staying where it is: a branch, a contact or an arc's end
    // would lose its connection if the bend were cut away.
    if (found == incidence.end() || found->second.size() != 2 || contacts.Contains(m.net, at) ||
        arc_ends.contains(key)) {
      return std::nullopt;
    }
    return found->second[0] == h ? found->second[1] : found->second[0];
  };

  for (std::uint64_t h = 0; h < count; ++h) {
    if (consumed[h] || fixed[h]) continue;
    const RouteSegment& m = route.segments[h];
    const std::optional<std::uint64_t> a = neighbour(m, h, m.start);
    const std::optional<std::uint64_t> b = neighbour(m, h, m.end);
    // Equal neighbours mean a closed pair of segments, or a zero-length m: Incidence does not list
    // it, so both its ends find the same segment. Past this check none of the three lengths is
    // zero, which the divisions below need.
    if (!a || !b || *a == *b || consumed[*a] || consumed[*b] || fixed[*a] || fixed[*b]) continue;
    const RouteSegment& seg_a = route.segments[*a];
    const RouteSegment& seg_b = route.segments[*b];
    // The replacement has a single width, that of m.
    if (seg_a.width != m.width || seg_b.width != m.width) continue;

    Feature f;
    f.s = m.start;
    f.e = m.end;
    // Segments may be stored in either direction, so the outer ends are looked up and all three
    // vectors run from a_far to b_far.
    f.a_far = seg_a.start == f.s ? seg_a.end : seg_a.start;
    f.b_far = seg_b.start == f.e ? seg_b.end : seg_b.start;
    const Vec a_vec = AsVec(f.s) - AsVec(f.a_far);
    const Vec m_vec = AsVec(f.e) - AsVec(f.s);
    const Vec b_vec = AsVec(f.b_far) - AsVec(f.e);
    f.a_length = Length(a_vec);
    f.m_length = Length(m_vec);
    f.b_length = Length(b_vec);
    f.a_hat = (1.0 / f.a_length) * a_vec;
    f.m_hat = (1.0 / f.m_length) * m_vec;
    f.b_hat = (1.0 / f.b_length) * b_vec;
    f.c = std::atan2(Cross(f.a_hat, f.m_hat), Dot(f.a_hat, f.m_hat));
    f.g = std::atan2(Cross(f.m_hat, f.b_hat), Dot(f.m_hat, f.b_hat));
    if (std::abs(f.c) < 0.001 || std::abs(f.g) < 0.001) continue;
    // Room for a fillet of the target radius at each bend: no feature.
    if (f.m_length >= (std::tan(std::abs(f.c) / 2.0) + std::tan(std::abs(f.g) / 2.0)) *
                          static_cast<double>(curve.target_radius)) {
      continue;
    }
    const bool compound = (f.c > 0.0) == (f.g > 0.0);
    ++(compound ? stats.compound_bends_found : stats.s_bends_found);

    std::string code;
    const std::optional<Replacement> replacement = compound ? CompoundBend(f, m, curve, code) : SBend(f, m, curve, code);
    if (!replacement) {
      ++stats.feature_refusals[code];
      continue;
    }

    // The gate: the rest of the copper on the board, the old run and the
    // replacement judged with the vias of the net.
    Board validation = board;
    // The run's own three segments stay off the board, since old and new copper are each judged as
    // the preview on it. Replacements accepted earlier are on it in place of what they consumed.
    for (std::uint64_t i = 0; i < count; ++i) {
      if (consumed[i] || i == *a || i == h || i == *b) continue;
      validation.tracks.push_back(TrackOf(route.segments[i], config.stackup));
    }
    for (const RouteSegment& segment : new_segments) validation.tracks.push_back(TrackOf(segment, config.stackup));
    for (const RouteArc& arc : route.arcs) validation.track_arcs.push_back(AsTrackArc(arc, config.stackup));
    for (const RouteArc& arc : new_arcs) validation.track_arcs.push_back(AsTrackArc(arc, config.stackup));
    // The net's vias go into both previews, so findings they share with the run count on both
    // sides of the comparison.
    std::vector<RouteVia> net_vias;
    for (const RouteVia& via : route.vias) {
      if (via.net == m.net) {
        net_vias.push_back(via);
      } else {
        validation.vias.push_back(Via{via.position, via.diameter, via.drill, {}, via.net, std::string()});
      }
    }
    validation.RefreshOutlinesOnly();
    // The old copper's findings only when the replacement has some: one with
    // none raises nothing, whatever the old copper had.
    const FindingCounts new_counts =
        NetFindingCounts(validation, config, m.net, RoutePreview{replacement->segments, replacement->arcs, net_vias});
    if (!new_counts.empty()) {
      const FindingCounts old_counts =
          NetFindingCounts(validation, config, m.net, RoutePreview{{seg_a, m, seg_b}, {}, net_vias});
      // Counts are compared code by code, and a finding the old run already had does not refuse
      // the replacement. A refused run is not marked consumed, so its segments can still join a
      // later feature.
      if (const std::optional<RaisedFindingCount> raised = FirstRaisedFindingCount(old_counts, new_counts)) {
        ++stats.feature_refusals[raised->code];
        continue;
      }
    }
    // Each segment serves one accepted feature at most; otherwise two replacements could overlap
    // along a shared leg.
    consumed[*a] = consumed[h] = consumed[*b] = true;
    new_segments.insert(new_segments.end(), replacement->segments.begin(), replacement->segments.end());
    new_arcs.insert(new_arcs.end(), replacement->arcs.begin(), replacement->arcs.end());
    ++(compound ? stats.compound_bends_smoothed : stats.s_bends_smoothed);
  }

  // Untouched segments keep their order but not their indices, and the new ones follow them.
  std::vector<RouteSegment> segments;
  for (std::size_t i = 0; i < count; ++i) {
    if (!consumed[i]) segments.push_back(route.segments[i]);
  }
  segments.insert(segments.end(), new_segments.begin(), new_segments.end());
  route.segments = std::move(segments);
  route.arcs.insert(route.arcs.end(), new_arcs.begin(), new_arcs.end());
  return stats;
}

}  // namespace router::routing
