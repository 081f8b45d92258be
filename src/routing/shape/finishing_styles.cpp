// The finishing corner styles and the geometry they share: corner frames,
// trim distances, biarc fits, arc shapes and tangent arcs.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/int128.h"
#include "routing/shape/finishing.h"
#include "routing/shape/finishing_steps.h"

namespace router::routing {
namespace {

// Added to a negative sweep in ArcCircleOf, so that an arc crossing the branch cut of atan2 still
// gets a positive angle.
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// 128 arcs per corner are far past any visible smoothness.
constexpr std::uint64_t kMostClothoidSteps = 64;

using Vec = PlaneVector;

Vec AsVec(Point p) { return AsPlaneVector(p); }
// The coordinates are subtracted exactly in Int128 and only the difference becomes a double, so
// far-apart points cannot overflow and short legs far from the origin keep their last digits.
Vec Between(Point from, Point to) {
  return {static_cast<double>(Int128{to.x} - from.x), static_cast<double>(Int128{to.y} - from.y)};
}

// The trim distance shrunk to every positive leg limit below it.
double Limited(double trim, const FinishingJoin& join) {
  // A limit of zero or below means the leg sets no bound. With a trim of 500, an incoming limit of
  // 300 and an outgoing limit of 0, the result is 300.
  if (join.incoming_limit > 0 && static_cast<double>(join.incoming_limit) < trim) {
    trim = static_cast<double>(join.incoming_limit);
  }
  if (join.outgoing_limit > 0 && static_cast<double>(join.outgoing_limit) < trim) {
    trim = static_cast<double>(join.outgoing_limit);
  }
  return trim;
}

// Lets a list name "none" as a style of its own: it refuses each corner with its own code, without
// looking at the join.
class NoStyle final : public FinishingStyle {
 public:
  [[nodiscard]] std::string_view Name() const override { return "none"; }
  [[nodiscard]] std::optional<FinishingProposal> Propose(const FinishingJoin&, const RouteSegment&,
                                                         const RouteSegment&, std::string& code) const override {
    code = "FINISHING_STYLE_NONE";
    return std::nullopt;
  }
};

// Wraps ConstructCornerFillet as a style: the proposal is one arc between the two tangent points,
// with no straight segments.
class FilletStyle final : public FinishingStyle {
 public:
  FilletStyle(const CurvePolicy& curve, std::int64_t exact_grid) : curve_(curve), exact_grid_(exact_grid) {}

  [[nodiscard]] std::string_view Name() const override { return "fillet"; }
  [[nodiscard]] std::optional<FinishingProposal> Propose(const FinishingJoin& join, const RouteSegment& incoming,
                                                         const RouteSegment&, std::string& code) const override {
    const CornerFilletResult built =
        ConstructCornerFillet(join.corner, join.before, join.after, incoming, curve_, join.incoming_limit,
                              join.outgoing_limit, exact_grid_);
    if (!built.fillet) {
      // An empty refusal code is replaced by the general one, so a caller that gets no proposal
      // still finds a reason in code.
      code = built.refusal_code.empty() ? "CURVE_CONSTRUCTION_FAILED" : built.refusal_code;
      return std::nullopt;
    }
    return FinishingProposal{built.fillet->first_tangent_point, built.fillet->second_tangent_point, {},
                             {built.fillet->arc}};
  }

 private:
  CurvePolicy curve_;
  std::int64_t exact_grid_ = 0;
};

// A symmetric transition: 2n arcs of equal length whose curvature rises
// linearly to the middle of the corner and falls again.
class ClothoidStyle final : public FinishingStyle {
 public:
  // A step count from the rules is capped, so that a negative or absurd
  // value cannot ask for billions of arcs.
  ClothoidStyle(const CurvePolicy& curve, std::int64_t steps)
      : curve_(curve),
        steps_(steps == 0 ? 1 : std::min<std::uint64_t>(static_cast<std::uint64_t>(steps), kMostClothoidSteps)) {}

  [[nodiscard]] std::string_view Name() const override { return "clothoid"; }
  [[nodiscard]] std::optional<FinishingProposal> Propose(const FinishingJoin& join, const RouteSegment& incoming,
                                                         const RouteSegment&, std::string& code) const override {
    const std::optional<CornerFrame> frame = FrameOf(join, code);
    if (!frame) return std::nullopt;
    // The steps are worked out for the size of the turn, and the sign puts the bend back on the
    // left (positive) or right (negative) in each arc's turn.
    const double phi = std::abs(frame->turn);
    const double sign = frame->turn > 0.0 ? 1.0 : -1.0;
    // Fewer and longer arcs only help a curve whose arcs are too short.
    for (std::uint64_t n = steps_; n >= 1; --n) {
      const double nd = static_cast<double>(n);
      // The turns climb as k/n of the sharpest and fall back the same way, so together they make
      // sharpest * (n + 1), which has to equal phi. For a 90 degree corner and n = 2 the sharpest
      // is 30 degrees and the arcs turn 15, 30, 30 and 15.
      const double sharpest = phi / (nd + 1.0);
      std::vector<double> turns;
      for (std::uint64_t k = 1; k <= n; ++k) turns.push_back(sign * sharpest * static_cast<double>(k) / nd);
      for (std::uint64_t k = n; k >= 1; --k) turns.push_back(sign * sharpest * static_cast<double>(k) / nd);

      // Unit-length arcs laid out from the origin along +x.
      std::vector<std::pair<Vec, Vec>> local;  // middle and end of each arc
      Vec current;
      double heading = 0.0;
      for (const double delta : turns) {
        // With unit length, an arc's turn is also its curvature, so these are the integrals of the
        // heading's cosine and sine over half the arc, and below over all of it. Dividing by delta
        // is possible because FrameOf refuses corners that hardly turn.
        const Vec mid{(std::sin(heading + delta / 2.0) - std::sin(heading)) / delta,
                      -(std::cos(heading + delta / 2.0) - std::cos(heading)) / delta};
        const Vec end{(std::sin(heading + delta) - std::sin(heading)) / delta,
                      -(std::cos(heading + delta) - std::cos(heading)) / delta};
        local.emplace_back(current + mid, current + end);
        current = current + end;
        heading += delta;
      }
      // Where the line through the end, along the final heading, meets the x axis: the distance
      // from the start to the corner for arcs of unit length. The turns are symmetric, so the end
      // lies equally far from the corner on the other leg.
      const double reach = current.x - current.y * std::cos(heading) / std::sin(heading);
      if (!(reach > 0.0)) {
        code = "CURVE_CONSTRUCTION_FAILED";
        return std::nullopt;
      }
      // Scaling the layout by s gives arcs of length s and a tightest radius of s / sharpest. The
      // target radius therefore asks for s = target * sharpest, which is a trim of s * reach. Half
      // of each leg caps it, which leaves the other half for the corner at the leg's far end.
      const double trim =
          Limited(std::min({static_cast<double>(curve_.target_radius) * sharpest * reach, 0.5 * frame->in_length,
                            0.5 * frame->out_length}),
                  join);
      // From here on scale is the length of each arc, which is why it is compared directly with
      // the minimum arc length below.
      const double scale = trim / reach;
      if (static_cast<double>(curve_.minimum_radius) > scale / sharpest) {
        code = "CURVE_RADIUS_TOO_TIGHT";
        return std::nullopt;
      }
      if (static_cast<double>(curve_.minimum_arc_length) > scale) {
        // The code stays set while the loop tries one step fewer; if even n = 1 gives arcs that
        // are too short, this is the refusal the caller sees.
        code = "CURVE_ARC_ORNAMENTAL";
        continue;
      }
      const Vec d{frame->in_x, frame->in_y};
      const Vec start = AsVec(join.corner) - trim * d;
      const auto board = [&](Vec p) {
        // Turns the local +x axis onto the incoming direction and scales it, so the layout starts
        // at the trimmed point and leaves along the incoming leg.
        return Rounded(start + scale * Vec{d.x * p.x - d.y * p.y, d.y * p.x + d.x * p.y});
      };
      FinishingProposal proposal;
      proposal.start = Rounded(start);
      Point previous = proposal.start;
      for (const auto& [mid, end] : local) {
        const Point end_point = board(end);
        // Each arc starts at the rounded end of the one before, not at its own unrounded start, so
        // the chain has no gaps after rounding.
        const RouteArcConstructionResult arc =
            ConstructRouteArc(previous, board(mid), end_point, incoming.layer, incoming.width, incoming.net);
        if (!arc.Valid()) {
          code = "CURVE_CONSTRUCTION_FAILED";
          return std::nullopt;
        }
        proposal.arcs.push_back(arc.arc);
        previous = end_point;
      }
      // The end reported is the last rounded arc end, so it matches the final arc exactly.
      proposal.end = previous;
      return proposal;
    }
    return std::nullopt;
  }

 private:
  CurvePolicy curve_;
  std::uint64_t steps_ = 1;
};

// A Bezier curve of degree 2 or 3 between the two tangent points, fitted by
// arcs; a piece that rounds to a straight line becomes a segment.
class BezierStyle final : public FinishingStyle {
 public:
  // A tolerance of zero or below becomes 1, since the fit could hardly ever meet an error bound of
  // nothing.
  BezierStyle(const CurvePolicy& curve, int degree, std::int64_t tolerance)
      : curve_(curve), degree_(degree), tolerance_(tolerance <= 0 ? 1.0 : static_cast<double>(tolerance)) {}

  [[nodiscard]] std::string_view Name() const override { return degree_ == 2 ? "bezier2" : "bezier3"; }
  [[nodiscard]] std::optional<FinishingProposal> Propose(const FinishingJoin& join, const RouteSegment& incoming,
                                                         const RouteSegment&, std::string& code) const override {
    const std::optional<CornerFrame> frame = FrameOf(join, code);
    if (!frame) return std::nullopt;
    const Vec u{frame->in_x, frame->in_y};
    const Vec w{frame->out_x, frame->out_y};
    const bool quadratic = degree_ == 2;
    // Derivative of the curve for a trim of 1. The cubic has both inner control points on the
    // corner, so its middle term vanishes and just the two leg directions remain.
    const auto first_derivative = [&](double t) {
      return quadratic ? 2.0 * ((1.0 - t) * u + t * w) : 3.0 * ((1.0 - t) * (1.0 - t) * u + t * t * w);
    };
    // The highest curvature of the curve with unit trim, sampled at 65 parameters. Curvature
    // shrinks in proportion to size, so the real tightest radius is trim / factor. For a 90 degree
    // quadratic the peak is at t = 0.5 and the factor is about 1.414.
    double factor = 0.0;
    for (int i = 0; i <= 64; ++i) {
      const double t = static_cast<double>(i) / 64.0;
      const Vec d1 = first_derivative(t);
      const Vec d2 = quadratic ? 2.0 * (w - u) : 6.0 * (t * w - (1.0 - t) * u);
      const double speed = Length(d1);
      factor = std::max(factor, std::abs(Cross(d1, d2)) / (speed * speed * speed));
    }
    const std::optional<double> trim = TrimDistance(join, *frame, curve_, factor, code);
    if (!trim) return std::nullopt;

    const Vec corner = AsVec(join.corner);
    const Vec a = corner - *trim * u;
    const Vec b = corner + *trim * w;
    const auto curve = [&](double t) {
      const double s = 1.0 - t;
      const Vec point = quadratic ? s * s * a + 2.0 * s * t * corner + t * t * b
                                  : s * s * s * a + 3.0 * s * t * corner + t * t * t * b;
      // FitArcSpline works with unit tangents, so the derivative is normalised here. Its speed
      // does not reach zero, because FrameOf refuses corners that nearly reverse.
      const Vec tangent = *trim * first_derivative(t);
      const double length = Length(tangent);
      return CurveSample{point.x, point.y, tangent.x / length, tangent.y / length};
    };
    std::vector<FittedArc> fitted;
    // A failed fit can leave pieces in fitted, so the vector is of use only when the call
    // succeeds.
    if (!FitArcSpline(curve, 0.0, 1.0, tolerance_, 64, fitted) || fitted.empty()) {
      code = "CURVE_FIT_FAILED";
      return std::nullopt;
    }

    FinishingProposal proposal;
    proposal.start = Rounded({fitted.front().start_x, fitted.front().start_y});
    Point previous = proposal.start;
    for (const FittedArc& piece : fitted) {
      const Point end = Rounded({piece.end_x, piece.end_y});
      // Pieces that round to a single point are dropped; previous stays put, so the next piece
      // still joins on.
      if (end == previous) continue;
      const RouteArcConstructionResult arc = ConstructRouteArc(previous, Rounded({piece.mid_x, piece.mid_y}), end,
                                                               incoming.layer, incoming.width, incoming.net);
      if (arc.Valid()) {
        // The radius is checked again on the arc as built, because fitting and rounding can make
        // it tighter than the curve TrimDistance approved. A curvature of 2 per mm gives 1000000 /
        // 2 = 500000 nm, and a curvature of zero gives infinity, which passes.
        const double curvature = std::abs(ShapeOf(arc.arc).curvature_per_mm);
        if (static_cast<double>(curve_.minimum_radius) > 1000000.0 / curvature) {
          code = "CURVE_RADIUS_TOO_TIGHT";
          return std::nullopt;
        }
        proposal.arcs.push_back(arc.arc);
      } else {
        proposal.segments.push_back(RouteSegment{previous, end, incoming.layer, incoming.width, incoming.net});
      }
      previous = end;
    }
    proposal.end = previous;
    return proposal;
  }

 private:
  CurvePolicy curve_;
  int degree_ = 2;
  double tolerance_ = 1000.0;
};

// Corner cutting by Chaikin subdivision: straight segments only.
class ChaikinStyle final : public FinishingStyle {
 public:
  ChaikinStyle(const CurvePolicy& curve, std::int64_t iterations) : curve_(curve) {
    // As an unsigned value a negative count becomes huge and is capped at 8 as well. Each round
    // doubles the points, so three grow to at most 3 * 256 = 768.
    const auto count = static_cast<std::uint64_t>(iterations);
    iterations_ = count == 0 ? 1 : std::min<std::uint64_t>(count, 8);
  }

  [[nodiscard]] std::string_view Name() const override { return "chaikin"; }
  [[nodiscard]] std::optional<FinishingProposal> Propose(const FinishingJoin& join, const RouteSegment& incoming,
                                                         const RouteSegment&, std::string& code) const override {
    const std::optional<CornerFrame> frame = FrameOf(join, code);
    if (!frame) return std::nullopt;
    const double half = std::abs(frame->turn) / 2.0;
    // Contact distance over tightest radius of the quadratic curve the
    // subdivision converges to.
    const double factor = std::sin(half) / (std::cos(half) * std::cos(half));
    const std::optional<double> trim = TrimDistance(join, *frame, curve_, factor, code);
    if (!trim) return std::nullopt;

    const Vec corner = AsVec(join.corner);
    const Vec in{frame->in_x, frame->in_y};
    const Vec out{frame->out_x, frame->out_y};
    // The legs are twice the trim long because repeated cutting converges to a curve that touches
    // each leg at its middle, which is one trim away from the corner. As the trim is at most half
    // a leg, the polygon stays within both legs.
    std::vector<Vec> polygon{corner - 2.0 * *trim * in, corner, corner + 2.0 * *trim * out};
    for (std::uint64_t round = 0; round < iterations_; ++round) {
      std::vector<Vec> next{polygon.front()};
      for (std::size_t i = 0; i + 1 < polygon.size(); ++i) {
        next.push_back(0.75 * polygon[i] + 0.25 * polygon[i + 1]);
        next.push_back(0.25 * polygon[i] + 0.75 * polygon[i + 1]);
      }
      next.push_back(polygon.back());
      polygon = std::move(next);
    }

    // Keep the legs straight: the run starts at the last point on the
    // incoming line and ends at the first point whose predecessor leaves
    // the outgoing line, counted from the end.
    const auto off_in = [&](Vec p) { return std::abs(Cross(in, p - corner)) > 0.5; };
    const auto off_out = [&](Vec p) { return std::abs(Cross(out, p - corner)) > 0.5; };
    // Point 0 lies on the incoming line by construction, so the search starts at 1 and
    // polygon[first - 1] exists.
    std::size_t first = 1;
    while (first < polygon.size() && !off_in(polygon[first])) ++first;
    if (first == polygon.size()) {
      code = "CURVE_CONSTRUCTION_FAILED";
      return std::nullopt;
    }
    // For one round at a right angle the points lie 2, 1.5 and 0.5 trims before the corner, then
    // 0.5, 1.5 and 2 after it. Here first is 3, no later point has a predecessor off the outgoing
    // line, and last stays 3: the result is a single chamfer from point 2 to point 3.
    std::size_t last = first;
    for (std::size_t j = polygon.size() - 1; j > first; --j) {
      if (off_out(polygon[j - 1])) {
        last = j;
        break;
      }
    }

    FinishingProposal proposal;
    proposal.start = Rounded(polygon[first - 1]);
    Point previous = proposal.start;
    for (std::size_t i = first; i <= last; ++i) {
      const Point point = Rounded(polygon[i]);
      // Late rounds can place neighbours on the same rounded point; skipping them avoids segments
      // of zero length.
      if (point == previous) continue;
      proposal.segments.push_back(RouteSegment{previous, point, incoming.layer, incoming.width, incoming.net});
      previous = point;
    }
    if (proposal.segments.empty()) {
      code = "CURVE_CONSTRUCTION_FAILED";
      return std::nullopt;
    }
    proposal.end = previous;
    return proposal;
  }

 private:
  CurvePolicy curve_;
  std::uint64_t iterations_ = 4;
};

// One biarc piece of the fit: straight, or an arc with its centre and radius.
struct BiarcPiece {
  bool straight = true;
  Vec centre;
  double radius = 0.0;
};

// Finds the circle that leaves from along the unit tangent and passes through to. k is how far to
// lies off the tangent line; below 1 the piece counts as straight. With from (0, 0), tangent (1,
// 0) and to (1000, 1000), k is 1000 and rho is 2000000 / 2000 = 1000, so the centre is (0, 1000).
// A negative rho puts the centre on the right.
BiarcPiece PieceFrom(Vec from, Vec tangent, Vec to) {
  const double k = Cross(tangent, to - from);
  if (std::abs(k) < 1.0) return {};
  const double rho = Dot(to - from, to - from) / (2.0 * k);
  return {false, from + rho * Vec{-tangent.y, tangent.x}, std::abs(rho)};
}

// A point on the piece between its ends: on the arc, or the chord's middle.
Vec MiddleOf(const BiarcPiece& piece, Vec from, Vec to) {
  // The two radius vectors add up to one that points at the middle of the shorter arc. They cancel
  // when the ends are opposite each other, and then the chord's middle is used.
  const Vec sum = (to - piece.centre) + (from - piece.centre);
  const double length = Length(sum);
  if (piece.straight || !(length > 0.0)) return 0.5 * (from + to);
  return piece.centre + (piece.radius / length) * sum;
}

// Distance of a sample from the whole circle, or from the whole tangent line, not from the piece's
// ends; the caller picks the piece the sample belongs to.
double PieceError(const BiarcPiece& piece, Vec from, Vec tangent, Vec q) {
  if (!piece.straight) return std::abs(Length(q - piece.centre) - piece.radius);
  return std::abs(Cross(tangent, q - from));
}

}  // namespace

// Names match exactly, and an unknown one gives nullptr. The two Bezier styles share a class and
// differ in degree.
std::unique_ptr<FinishingStyle> MakeFinishingStyle(std::string_view name, const FinishingPolicy& policy) {
  if (name == "none") return std::make_unique<NoStyle>();
  if (name == "fillet") return std::make_unique<FilletStyle>(policy.curve, policy.exact_grid);
  if (name == "clothoid") return std::make_unique<ClothoidStyle>(policy.curve, policy.clothoid_steps);
  if (name == "bezier2") return std::make_unique<BezierStyle>(policy.curve, 2, policy.fit_tolerance);
  if (name == "bezier3") return std::make_unique<BezierStyle>(policy.curve, 3, policy.fit_tolerance);
  if (name == "chaikin") return std::make_unique<ChaikinStyle>(policy.curve, policy.chaikin_iterations);
  return nullptr;
}

// Builds the styles in list order, all or nothing: one unknown name empties the result. Spaces are
// not trimmed, and a trailing comma leaves an empty name, which is unknown too.
std::vector<std::unique_ptr<FinishingStyle>> MakeFinishingStyles(std::string_view list, const FinishingPolicy& policy) {
  std::vector<std::unique_ptr<FinishingStyle>> styles;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = list.find(',', from);
    std::unique_ptr<FinishingStyle> style =
        MakeFinishingStyle(list.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from),
                           policy);
    if (!style) return {};
    styles.push_back(std::move(style));
    if (comma == std::string_view::npos) return styles;
    from = comma + 1;
  }
}

// Gives both legs as unit directions with their lengths, and the signed turn between them,
// positive for a turn from +x towards +y. The styles rely on its refusals: a leg without length
// has no direction, and the formulas divide by values that vanish for a straight corner or a full
// reversal.
std::optional<CornerFrame> FrameOf(const FinishingJoin& join, std::string& code) {
  const Vec in = Between(join.before, join.corner);
  const Vec out = Between(join.corner, join.after);
  CornerFrame frame;
  frame.in_length = Length(in);
  frame.out_length = Length(out);
  if (!(frame.in_length > 0.0) || !(frame.out_length > 0.0)) {
    code = "CURVE_CONSTRUCTION_FAILED";
    return std::nullopt;
  }
  frame.in_x = in.x / frame.in_length;
  frame.in_y = in.y / frame.in_length;
  frame.out_x = out.x / frame.out_length;
  frame.out_y = out.y / frame.out_length;
  const Vec u{frame.in_x, frame.in_y};
  const Vec w{frame.out_x, frame.out_y};
  frame.turn = std::atan2(Cross(u, w), Dot(u, w));
  if (std::abs(frame.turn) < 0.001) {
    code = "CURVE_CORNER_STRAIGHT";
    return std::nullopt;
  }
  if (std::abs(frame.turn) > 3.09) {
    code = "CURVE_RADIUS_TOO_TIGHT";
    return std::nullopt;
  }
  return frame;
}

std::optional<double> TrimDistance(const FinishingJoin& join, const CornerFrame& frame, const CurvePolicy& policy,
                                   double factor, std::string& code) {
  // factor is the trim divided by the tightest radius and must be positive. With a target radius
  // of 1000000, a factor of 1.414 and legs of 2000000, the wish for 1414000 is cut to 1000000, and
  // the tightest radius becomes about 707000, which the minimum must not exceed.
  const double trim = Limited(
      std::min({0.5 * frame.in_length, 0.5 * frame.out_length, static_cast<double>(policy.target_radius) * factor}),
      join);
  if (static_cast<double>(policy.minimum_radius) > trim / factor) {
    code = "CURVE_RADIUS_TOO_TIGHT";
    return std::nullopt;
  }
  if (static_cast<double>(policy.minimum_arc_length) > trim) {
    code = "CURVE_ARC_ORNAMENTAL";
    return std::nullopt;
  }
  return trim;
}

// Fits one biarc, two arcs meeting with a common tangent, to the curve between t0 and t1, and
// halves the interval while the error is too large. Pieces are appended to output in curve order;
// after a false return those already appended remain there.
bool FitArcSpline(const std::function<CurveSample(double)>& curve, double t0, double t1, double tolerance_nm,
                  std::uint64_t maximum_arcs, std::vector<FittedArc>& output) {
  // Room is needed for two pieces at a time. With a maximum of 64 a biarc still fits at 62 pieces;
  // the test for less than 2 comes first so that the unsigned subtraction cannot wrap.
  const auto full = [&] { return maximum_arcs < 2 || output.size() > maximum_arcs - 2; };
  while (true) {
    const CurveSample s0 = curve(t0);
    const CurveSample s1 = curve(t1);
    const Vec p0{s0.x, s0.y};
    const Vec p1{s1.x, s1.y};
    const Vec tangent0{s0.tx, s0.ty};
    const Vec tangent1{s1.tx, s1.ty};
    const Vec v = p1 - p0;
    const double c = 1.0 - Dot(tangent0, tangent1);
    double d = 0.0;
    // With parallel tangents the quadratic below loses its square term and would divide by zero,
    // so the linear equation is solved. A straight span of 1000 gives d = 1000000 / 4000 = 250. A
    // chord that does not run forward has no solution here.
    if (c < 1e-12) {
      const double along = Dot(v, tangent0);
      if (!(along > 0.0)) return false;
      d = Dot(v, v) / (4.0 * along);
    } else {
      // d is the positive root that makes near0 and near1 exactly 2d apart. Their midpoint is then
      // d from both, which lets one arc end and the other begin there with the same tangent.
      const double w = Dot(v, tangent0 + tangent1);
      const double discriminant = Dot(v, v) * 2.0 * c + w * w;
      if (discriminant < 0.0) return false;
      d = (std::sqrt(discriminant) - w) / (2.0 * c);
    }
    if (!(d > 0.0)) return false;
    const Vec near0 = p0 + d * tangent0;
    const Vec near1 = p1 - d * tangent1;
    const Vec joint = 0.5 * (near0 + near1);
    const Vec span = near1 - near0;
    const double span_length = Length(span);
    const Vec joint_tangent = span_length > 0.0 ? (1.0 / span_length) * span : tangent0;
    const BiarcPiece first = PieceFrom(p0, tangent0, joint);
    const BiarcPiece second = PieceFrom(joint, joint_tangent, p1);

    double error = 0.0;
    for (int i = 1; i <= 7; ++i) {
      const CurveSample sample = curve(t0 + static_cast<double>(i) * (t1 - t0) / 8.0);
      const Vec q{sample.x, sample.y};
      // The line across the joint decides which piece a sample is measured against.
      error = std::max(error, Dot(q - joint, joint_tangent) < 0.0 ? PieceError(first, p0, tangent0, q)
                                                                   : PieceError(second, joint, joint_tangent, q));
    }
    if (error > tolerance_nm) {
      if (full() || t1 - t0 < 1e-6) return false;
      const double middle = (t0 + t1) / 2.0;
      // The left half is fitted first by recursion and the loop then goes on with the right half,
      // which keeps the pieces in order. Both halves evaluate the curve at the same middle
      // parameter, so they meet there.
      if (!FitArcSpline(curve, t0, middle, tolerance_nm, maximum_arcs, output)) return false;
      t0 = middle;
      continue;
    }
    if (full()) return false;
    const Vec m1 = MiddleOf(first, p0, joint);
    const Vec m2 = MiddleOf(second, joint, p1);
    output.push_back(FittedArc{p0.x, p0.y, m1.x, m1.y, joint.x, joint.y});
    output.push_back(FittedArc{joint.x, joint.y, m2.x, m2.y, p1.x, p1.y});
    return true;
  }
}

// Solves for the centre relative to start, which keeps the numbers small. For (0, 0), (1000, 1000)
// and (2000, 0), k is -4000000, the centre is (1000, 0), the radius 1000, and the arc runs
// clockwise through half a turn. Points on one line make k zero and have no circle.
std::optional<ArcCircleGeometry> ArcCircleOf(Point start, Point mid, Point end) {
  const Vec a = Between(start, mid);
  const Vec b = Between(start, end);
  const double k = 2.0 * Cross(a, b);
  if (k == 0.0) return std::nullopt;
  const double aa = Dot(a, a);
  const double bb = Dot(b, b);
  const Vec offset{(aa * b.y - a.y * bb) / k, (bb * a.x - aa * b.x) / k};
  ArcCircleGeometry circle;
  circle.centre = AsVec(start) + offset;
  circle.radius = Length(offset);
  circle.counter_clockwise = k > 0.0;
  circle.start_angle = std::atan2(-offset.y, -offset.x);
  const double end_angle = std::atan2(b.y - offset.y, b.x - offset.x);
  // The sweep is measured in the arc's own direction and made positive: counter-clockwise from 170
  // to -170 degrees gives -340, then 20.
  circle.sweep = circle.counter_clockwise ? end_angle - circle.start_angle : circle.start_angle - end_angle;
  while (circle.sweep <= 0.0) circle.sweep += kTwoPi;
  return circle;
}

ArcShape ShapeOf(const RouteArc& arc) {
  const std::optional<ArcCircleGeometry> circle = ArcCircleOf(arc.start, arc.mid, arc.end);
  // Three points on one line count as straight: curvature zero and the chord as length.
  if (!circle) return {0.0, Length(Between(arc.start, arc.end))};
  // The radius is in nanometres and the curvature per millimetre, positive for counter-clockwise:
  // a radius of 500000 gives 2 or -2.
  return {(circle->counter_clockwise ? 1000000.0 : -1000000.0) / circle->radius, circle->sweep * circle->radius};
}

// The arc that leaves start along (tx, ty), which must have unit length, and ends at end. Start
// and end are kept as given; just the middle point is computed and rounded.
std::optional<RouteArc> TangentArc(Point start, double tx, double ty, Point end, RoutingLayer layer,
                                   std::int64_t width, std::int32_t net) {
  const Vec v = Between(start, end);
  const Vec t{tx, ty};
  const double k = Cross(t, v);
  // An end less than 1 nm off the tangent line is as good as straight. Requiring the end to lie
  // ahead keeps the arc below half a turn, so the summed radius vectors below point at its middle
  // and not at the opposite side of the circle.
  if (std::abs(k) < 1.0 || Dot(v, t) <= 0.0) return std::nullopt;
  const double rho = Dot(v, v) / (2.0 * k);
  const Vec from = AsVec(start);
  const Vec centre = from + rho * Vec{-ty, tx};
  const Vec sum = (from - centre) + (AsVec(end) - centre);
  const double length = Length(sum);
  if (!(length > 0.0)) return std::nullopt;
  const Point mid = Rounded(centre + (std::abs(rho) / length) * sum);
  const RouteArcConstructionResult arc = ConstructRouteArc(start, mid, end, layer, width, net);
  if (!arc.Valid()) return std::nullopt;
  return arc.arc;
}

}  // namespace router::routing
