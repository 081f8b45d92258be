#include "geometry/circular_arc.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "core/saturating.h"
#include "geometry/triangulation.h"

namespace router::geometry {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();

// Scaled vectors are kept below 2^125 per component, so their squared
// lengths stay below 2^251; a scaled length of 2^126 or more squares past
// every one of them and needs no exact square. Real arcs stay below 2^100.
constexpr Int128 kVectorLimit = Int128{1} << 125;
constexpr Int128 kScaledLengthLimit = Int128{1} << 126;

constexpr int kSearchSteps = 64;
constexpr long double kTwoPi = 6.283185307179586;
// Beyond this an arc through points of the input range is straight to within
// a few nanometres, and its chain vertices would leave exact reach.
constexpr std::int64_t kMaxCoverRadius = std::int64_t{1} << 60;
// Extremes estimated beyond this saturate at the 64-bit limits.
constexpr long double kMaxExtremeEstimate = 0x1p62L;

constexpr std::string_view kCoverDegenerate = "ARC_COVER_DEGENERATE";
constexpr std::string_view kCoverRadiusTooSmall = "ARC_COVER_RADIUS_TOO_SMALL";
constexpr std::string_view kCoverBudgetExceeded = "ARC_COVER_BUDGET_EXCEEDED";
constexpr std::string_view kCoverVertexOffCircle = "ARC_COVER_VERTEX_OFF_CIRCLE";
constexpr std::string_view kCoverSweepNotCovered = "ARC_COVER_SWEEP_NOT_COVERED";

bool InRange(Point p) {
  return p.x >= -kMaxPredicateCoordinate && p.x <= kMaxPredicateCoordinate && p.y >= -kMaxPredicateCoordinate &&
         p.y <= kMaxPredicateCoordinate;
}

int SignOf(Int128 value) { return (value > 0) - (value < 0); }

UInt128 Magnitude(Int128 value) {
  return value < 0 ? UInt128{0} - static_cast<UInt128>(value) : static_cast<UInt128>(value);
}

std::uint64_t SaturateToUInt64(UInt128 value) {
  return value > kUInt64Max ? kUInt64Max : static_cast<std::uint64_t>(value);
}

// A non-negative 256-bit value read as unsigned.
UInt256 AsUnsigned(const Int256& value) { return UInt256{value.limbs}; }

// A vector from the centre scaled by the circle's denominator, or a plain
// direction; either way only its direction and its length against the
// scaled radius matter.
struct ScaledVector {
  Int128 x = 0;
  Int128 y = 0;
};

Int256 Cross(ScaledVector a, ScaledVector b) { return Int256::Product(a.x, b.y) - Int256::Product(a.y, b.x); }

Int256 Dot(ScaledVector a, ScaledVector b) { return Int256::Product(a.x, b.x) + Int256::Product(a.y, b.y); }

UInt256 SquaredLength(ScaledVector v) { return AsUnsigned(Dot(v, v)); }

// den * (p - centre) = den * (p - S) - numerator. Empty when a component
// reaches kVectorLimit: the point is then far off the circle, whose scaled
// radius is below 2^99.
std::optional<ScaledVector> FromCentre(const ArcCircle& circle, Point p) {
  ScaledVector v;
  if (__builtin_mul_overflow(circle.denominator, Int128{p.x} - circle.origin.x, &v.x) ||
      __builtin_mul_overflow(circle.denominator, Int128{p.y} - circle.origin.y, &v.y) ||
      __builtin_sub_overflow(v.x, circle.numerator_x, &v.x) || __builtin_sub_overflow(v.y, circle.numerator_y, &v.y)) {
    return std::nullopt;
  }
  if (Magnitude(v.x) >= static_cast<UInt128>(kVectorLimit) || Magnitude(v.y) >= static_cast<UInt128>(kVectorLimit)) {
    return std::nullopt;
  }
  return v;
}

// (length * den)^2 for a length >= 0, or empty when length * den reaches
// kScaledLengthLimit, so the square exceeds every scaled squared length.
std::optional<UInt256> ScaledSquare(std::int64_t length, Int128 denominator) {
  Int128 scaled = 0;
  if (__builtin_mul_overflow(Int128{length}, denominator, &scaled) || scaled >= kScaledLengthLimit) {
    return std::nullopt;
  }
  return AsUnsigned(Int256::Product(scaled, scaled));
}

// radius <= limit.
bool RadiusAtMost(const ArcCircle& circle, std::int64_t limit) {
  if (limit < 0) return false;
  const std::optional<UInt256> bound = ScaledSquare(limit, circle.denominator);
  return !bound || circle.ScaledRadiusSquared() <= *bound;
}

// Empty when the squared distance reaches 2^128.
std::optional<UInt128> SquaredDistance(Point p, Point q) {
  const UInt128 dx = Magnitude(Int128{p.x} - q.x);
  const UInt128 dy = Magnitude(Int128{p.y} - q.y);
  UInt128 sum = 0;
  if (__builtin_add_overflow(dx * dx, dy * dy, &sum)) return std::nullopt;
  return sum;
}

// Floor of the exact distance, saturating at 2^64 - 1.
std::uint64_t ChordLengthFloor(Point p, Point q) {
  const std::optional<UInt128> squared = SquaredDistance(p, q);
  if (!squared) return kUInt64Max;
  const double estimate = std::hypot(static_cast<double>(Int128{p.x} - q.x), static_cast<double>(Int128{p.y} - q.y));
  UInt128 n = estimate >= 0x1p64 ? kUInt64Max : static_cast<std::uint64_t>(estimate);
  for (UInt128 steps = n; steps > 0 && n * n > *squared; --steps) --n;
  while (n < kUInt64Max && (n + 1) * (n + 1) <= *squared) ++n;
  return static_cast<std::uint64_t>(n);
}

// The counter-clockwise angle from a to b: 0 strictly inside (0, pi),
// 1 exactly pi, 2 strictly inside (pi, 2 pi), -1 zero (also for a zero vector).
int CounterClockwiseHalf(ScaledVector a, ScaledVector b) {
  const int cross = Cross(a, b).Sign();
  if (cross > 0) return 0;
  if (cross < 0) return 2;
  return Dot(a, b).Sign() < 0 ? 1 : -1;
}

// The counter-clockwise angle from a to b is at most that from a to c.
bool CounterClockwiseAtMost(ScaledVector a, ScaledVector b, ScaledVector c) {
  const int half_b = CounterClockwiseHalf(a, b);
  const int half_c = CounterClockwiseHalf(a, c);
  if (half_b != half_c) return half_b < half_c;
  if (half_b == -1 || half_b == 1) return true;
  return Cross(b, c).Sign() >= 0;
}

// An arc with its exact circle and the scaled vectors to its ends.
struct ArcFrame {
  ArcCircle circle;
  bool counter_clockwise = false;
  ScaledVector to_start;
  ScaledVector to_end;
};

std::optional<ArcFrame> FrameOf(Point start, Point mid, Point end) {
  const std::optional<ArcCircle> circle = CircleThrough(start, mid, end);
  if (!circle) return std::nullopt;
  // Both ends lie within the input range, so their scaled vectors stay
  // below 2^99 and always exist.
  return ArcFrame{*circle, Orientation(start, mid, end) > 0, *FromCentre(*circle, start), *FromCentre(*circle, end)};
}

// Both ends of the sweep included.
bool WithinSweep(const ArcFrame& arc, ScaledVector v) {
  return arc.counter_clockwise ? CounterClockwiseAtMost(arc.to_start, v, arc.to_end)
                               : CounterClockwiseAtMost(arc.to_end, v, arc.to_start);
}

// The smallest integer not below centre + radius along one axis (positive)
// or the largest not above centre - radius (negative), found from an
// extended-precision seed and settled exactly.
std::int64_t AxisExtreme(const ArcCircle& circle, bool along_x, bool positive) {
  const std::int64_t saturated = positive ? kInt64Max : kInt64Min;
  const std::int64_t origin = along_x ? circle.origin.x : circle.origin.y;
  const Int128 numerator = along_x ? circle.numerator_x : circle.numerator_y;
  const long double denominator = static_cast<long double>(circle.denominator);
  const long double offset = static_cast<long double>(numerator) / denominator;
  const long double across = static_cast<long double>(along_x ? circle.numerator_y : circle.numerator_x) / denominator;
  const long double radius = std::hypot(offset, across);
  if (!(std::fabs(offset) < kMaxExtremeEstimate && radius < kMaxExtremeEstimate)) return saturated;

  const UInt256 radius_squared = circle.ScaledRadiusSquared();
  // den * (v - centre), signed towards the searched direction, reaches the
  // scaled radius.
  const auto at_or_beyond = [&](Int128 v) {
    Int128 scaled = 0;
    if (__builtin_mul_overflow(circle.denominator, v - origin, &scaled) ||
        __builtin_sub_overflow(scaled, numerator, &scaled)) {
      return positive ? v > origin : v < origin;  // far beyond the radius on that side
    }
    if (!positive) scaled = -scaled;
    if (scaled < 0) return false;
    if (scaled >= kScaledLengthLimit) return true;
    return AsUnsigned(Int256::Product(scaled, scaled)) >= radius_squared;
  };
  const Int128 step = positive ? 1 : -1;
  const Int128 centre = Int128{origin} + std::llround(offset);
  Int128 v = centre + (positive ? std::llround(std::ceil(radius) + 2) : std::llround(-std::trunc(radius) - 2));
  for (int tried = 1; !at_or_beyond(v); ++tried) {
    if (tried >= kSearchSteps) return saturated;  // a seed this far off cannot bound the arc
    v += step;
  }
  for (int stepped = 0; stepped < kSearchSteps && at_or_beyond(v - step); ++stepped) v -= step;
  return ClampToInt64(v);
}

Point HalvedToInt32(Int128 x, Int128 y) {
  while (Magnitude(x) > static_cast<UInt128>(kMaxPredicateCoordinate) ||
         Magnitude(y) > static_cast<UInt128>(kMaxPredicateCoordinate)) {
    x /= 2;
    y /= 2;
  }
  return {static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
}

// R: the smallest integer radius with radius <= R, from a seed above it.
std::optional<std::int64_t> IntegerRadiusAbove(const ArcCircle& circle, long double radius_estimate) {
  std::int64_t n = static_cast<std::int64_t>(std::ceil(radius_estimate)) + 2;
  for (int tried = 1; !RadiusAtMost(circle, n); ++tried) {
    if (tried >= kSearchSteps) return std::nullopt;
    ++n;
  }
  while (n > 0 && RadiusAtMost(circle, n - 1)) --n;
  return n;
}

// A rotation by a primitive Pythagorean triple: cosine * h, sine * h, h.
struct Rotation {
  Int128 ch = 0;
  Int128 sh = 0;
  Int128 h = 0;
};

std::vector<Rotation> RotationsUpTo(std::int64_t largest_hypotenuse) {
  std::vector<Rotation> rotations;
  for (std::int64_t i = 2; Int128{i} * i < largest_hypotenuse; ++i) {
    for (std::int64_t j = 1; j < i && Int128{i} * i + Int128{j} * j <= largest_hypotenuse; ++j) {
      if ((i - j) % 2 == 0 || std::gcd(i, j) != 1) continue;
      const Int128 a = Int128{i} * i - Int128{j} * j;
      const Int128 b = 2 * Int128{i} * j;
      const Int128 h = Int128{i} * i + Int128{j} * j;
      rotations.push_back({a, b, h});
      rotations.push_back({a, -b, h});
      rotations.push_back({b, a, h});
      rotations.push_back({b, -a, h});
    }
  }
  std::stable_sort(rotations.begin(), rotations.end(), [](const Rotation& p, const Rotation& q) { return p.h < q.h; });
  return rotations;
}

}  // namespace

UInt256 ArcCircle::ScaledRadiusSquared() const { return SquaredLength({numerator_x, numerator_y}); }

std::optional<ArcCircle> CircleThrough(Point start, Point mid, Point end) {
  if (!InRange(start) || !InRange(mid) || !InRange(end)) return std::nullopt;
  const Int128 bx = Int128{mid.x} - start.x;
  const Int128 by = Int128{mid.y} - start.y;
  const Int128 cx = Int128{end.x} - start.x;
  const Int128 cy = Int128{end.y} - start.y;
  const Int128 doubled_area = bx * cy - by * cx;
  if (doubled_area == 0) return std::nullopt;
  const Int128 sign = SignOf(doubled_area);
  const Int128 b_squared = bx * bx + by * by;
  const Int128 c_squared = cx * cx + cy * cy;
  ArcCircle circle;
  circle.origin = start;
  circle.numerator_x = sign * (cy * b_squared - by * c_squared);
  circle.numerator_y = sign * (bx * c_squared - cx * b_squared);
  circle.denominator = 2 * sign * doubled_area;
  return circle;
}

bool ArcOrientationOf(Point start, Point mid, Point end) {
  if (!InRange(start) || !InRange(mid) || !InRange(end)) return false;
  return Orientation(start, mid, end) > 0;
}

int ArcSweepOf(Point start, Point mid, Point end) {
  const std::optional<ArcCircle> circle = CircleThrough(start, mid, end);
  if (!circle) return 0;
  const Int128 cx = Int128{end.x} - start.x;
  const Int128 cy = Int128{end.y} - start.y;
  // Which side of the chord the centre lies on, and which side M does.
  const int centre_side = (Int256::Product(cx, circle->numerator_y) - Int256::Product(cy, circle->numerator_x)).Sign();
  if (centre_side == 0) return 1;
  const int mid_side = SignOf(cx * (Int128{mid.y} - start.y) - cy * (Int128{mid.x} - start.x));
  return centre_side == mid_side ? 2 : 0;
}

bool DirectionWithinSweep(Point start, Point mid, Point end, Point direction) {
  if (direction == Point{0, 0}) return false;
  const std::optional<ArcFrame> arc = FrameOf(start, mid, end);
  return arc && WithinSweep(*arc, {direction.x, direction.y});
}

bool PointOnArc(Point start, Point mid, Point end, Point point) {
  const std::optional<ArcFrame> arc = FrameOf(start, mid, end);
  if (!arc) return false;
  const std::optional<ScaledVector> v = FromCentre(arc->circle, point);
  if (!v || SquaredLength(*v) != arc->circle.ScaledRadiusSquared()) return false;
  if (point == start || point == end) return true;
  return WithinSweep(*arc, *v);
}

Bounds ArcBounds(Point start, Point mid, Point end) {
  Bounds bounds;
  bounds.Include(start);
  bounds.Include(mid);
  bounds.Include(end);
  const std::optional<ArcFrame> arc = FrameOf(start, mid, end);
  if (!arc) return bounds;
  struct Axis {
    ScaledVector direction;
    bool along_x;
    bool positive;
  };
  constexpr Axis kAxes[] = {
      {{1, 0}, true, true}, {{-1, 0}, true, false}, {{0, 1}, false, true}, {{0, -1}, false, false}};
  for (const Axis& axis : kAxes) {
    if (!WithinSweep(*arc, axis.direction)) continue;
    const std::int64_t extreme = AxisExtreme(arc->circle, axis.along_x, axis.positive);
    // Only the extreme along this axis may change.
    bounds.Include(axis.along_x ? Point{extreme, bounds.min_y} : Point{bounds.min_x, extreme});
  }
  return bounds;
}

std::pair<std::uint64_t, std::uint64_t> ArcLengthBoundsNm(Point start, Point mid, Point end) {
  const UInt128 lower = UInt128{ChordLengthFloor(start, mid)} + ChordLengthFloor(mid, end);
  UInt128 upper = 0;
  if (ArcSweepOf(start, mid, end) == 2) {
    // A major arc is no longer than the circle, whose circumference is at
    // most pi times the larger side of the arc's box.
    const Bounds box = ArcBounds(start, mid, end);
    const UInt128 extent = std::max(Magnitude(Int128{box.max_x} - box.min_x), Magnitude(Int128{box.max_y} - box.min_y));
    upper = std::max(lower, (extent * 31416 + 9999) / 10000);
  } else {
    // A minor arc is at most pi/2 times its two chords.
    upper = (lower * 15709 + 9999) / 10000;
  }
  return {SaturateToUInt64(lower), SaturateToUInt64(upper)};
}

std::pair<Point, Point> ArcEndpointTangents(Point start, Point mid, Point end) {
  const std::optional<ArcCircle> circle = CircleThrough(start, mid, end);
  if (!circle) return {Point{0, 0}, Point{0, 0}};
  const Int128 nx = circle->numerator_x;
  const Int128 ny = circle->numerator_y;
  const Int128 den = circle->denominator;
  const Int128 cx = Int128{end.x} - start.x;
  const Int128 cy = Int128{end.y} - start.y;
  // The radius vectors to S and E turned a quarter towards increasing angle.
  Int128 sx = ny;
  Int128 sy = -nx;
  Int128 ex = -(den * cy - ny);
  Int128 ey = den * cx - nx;
  if (Orientation(start, mid, end) < 0) {
    sx = -sx;
    sy = -sy;
    ex = -ex;
    ey = -ey;
  }
  return {HalvedToInt32(sx, sy), HalvedToInt32(ex, ey)};
}

std::optional<Point> IntegerCentre(Point start, Point mid, Point end) {
  const std::optional<ArcCircle> circle = CircleThrough(start, mid, end);
  if (!circle) return std::nullopt;
  if (circle->numerator_x % circle->denominator != 0 || circle->numerator_y % circle->denominator != 0) {
    return std::nullopt;
  }
  const Int128 x = start.x + circle->numerator_x / circle->denominator;
  const Int128 y = start.y + circle->numerator_y / circle->denominator;
  if (Magnitude(x) > static_cast<UInt128>(kMaxPredicateCoordinate) ||
      Magnitude(y) > static_cast<UInt128>(kMaxPredicateCoordinate)) {
    return std::nullopt;
  }
  return Point{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
}

ArcCover CoverArc(Point start, Point mid, Point end, std::int64_t tolerance_nm, std::uint64_t budget) {
  ArcCover cover;
  const auto fail = [&cover](std::string_view code) {
    cover.ok = false;
    cover.code = code;
    return cover;
  };
  const std::optional<ArcFrame> arc = FrameOf(start, mid, end);
  if (!arc || !RadiusAtMost(arc->circle, kMaxCoverRadius)) return fail(kCoverDegenerate);
  const ArcCircle& circle = arc->circle;

  const long double denominator = static_cast<long double>(circle.denominator);
  const long double centre_x = start.x + static_cast<long double>(circle.numerator_x) / denominator;
  const long double centre_y = start.y + static_cast<long double>(circle.numerator_y) / denominator;
  const long double radius_estimate = std::hypot(static_cast<long double>(circle.numerator_x) / denominator,
                                                 static_cast<long double>(circle.numerator_y) / denominator);
  const std::optional<std::int64_t> integer_radius = IntegerRadiusAbove(circle, radius_estimate);
  if (!integer_radius) return fail(kCoverDegenerate);
  const std::int64_t radius = *integer_radius;   // radius <= R
  const std::int64_t inner_radius = radius - 1;  // radius > R_in
  if (radius == 0 || inner_radius <= 7) return fail(kCoverRadiusTooSmall);
  cover.rounding_nm = 2;

  const long double a0 = std::atan2(start.y - centre_y, start.x - centre_x);
  const long double a1 = std::atan2(end.y - centre_y, end.x - centre_x);
  long double sweep = a1 - a0;
  if (arc->counter_clockwise) {
    while (sweep <= 0) sweep += kTwoPi;
  } else {
    while (sweep >= 0) sweep -= kTwoPi;
  }

  // A chord of length F strays F^2 / (8 R) from the arc; the chord limit
  // keeps that, with the rounding of the vertices, inside the tolerance.
  const long double tolerance = static_cast<long double>(std::max<std::int64_t>(tolerance_nm, 1));
  const long double r_in = static_cast<long double>(inner_radius);
  const long double chord_limit = std::min(r_in, std::sqrt(7 * r_in * std::max(1.0L, tolerance - 2)) - 4);
  const long double step = 2 * std::asin(std::min(chord_limit / (2 * static_cast<long double>(radius)), 1.0L));
  const long double magnitude = std::fabs(sweep);
  const long double needed = std::max(magnitude / step, magnitude);  // no piece spans more than one radian
  std::uint64_t count = 2;
  if (needed < 2) {
    if (budget < 2) return fail(kCoverBudgetExceeded);
  } else {
    const long double ceiling = std::ceil(needed);
    if (!(ceiling <= static_cast<long double>(budget))) return fail(kCoverBudgetExceeded);
    count = static_cast<std::uint64_t>(ceiling);
  }

  std::vector<Point> vertices;
  vertices.reserve(count + 1);
  vertices.push_back(start);
  for (std::uint64_t k = 1; k < count; ++k) {
    const long double theta = a0 + static_cast<long double>(k) * sweep / static_cast<long double>(count);
    const Point vertex{std::llround(centre_x + radius * std::cos(theta)),
                       std::llround(centre_y + radius * std::sin(theta))};
    if (vertex != vertices.back()) vertices.push_back(vertex);
  }
  if (vertices.back() != end) vertices.push_back(end);
  cover.piece_count = static_cast<std::int64_t>(vertices.size()) - 1;

  // The vertices came from floating point: each must lie in the band about
  // the exact circle and advance along the sweep, or the cover proves nothing.
  const std::optional<UInt256> band_low = ScaledSquare(radius - 3, circle.denominator);
  const std::optional<UInt256> band_high = ScaledSquare(radius + 2, circle.denominator);
  ScaledVector previous = arc->to_start;
  for (const Point vertex : vertices) {
    const std::optional<ScaledVector> v = FromCentre(circle, vertex);
    if (!v || (v->x == 0 && v->y == 0)) return fail(kCoverVertexOffCircle);
    const UInt256 squared = SquaredLength(*v);
    if (!band_low || squared < *band_low || (band_high && squared > *band_high)) return fail(kCoverVertexOffCircle);
    const bool in_order = arc->counter_clockwise ? CounterClockwiseAtMost(arc->to_start, *v, arc->to_end) &&
                                                       CounterClockwiseAtMost(arc->to_start, previous, *v)
                                                 : CounterClockwiseAtMost(arc->to_end, *v, arc->to_start) &&
                                                       CounterClockwiseAtMost(arc->to_end, *v, previous);
    if (!in_order) return fail(kCoverSweepNotCovered);
    previous = *v;
  }

  // A chord of length L on a circle of radius above R_in strays at most
  // L^2 / (8 R_in) from it; L is rounded up and padded for the band.
  const UInt128 seven_r_in = 7 * static_cast<UInt128>(inner_radius);
  for (std::size_t i = 0; i + 1 < vertices.size(); ++i) {
    const Point from = vertices[i];
    const Point to = vertices[i + 1];
    const std::optional<UInt128> squared = SquaredDistance(from, to);
    UInt128 length = ChordLengthFloor(from, to);
    if (!squared || length * length != *squared) ++length;
    length += 4;
    if (length > static_cast<UInt128>(inner_radius)) return fail(kCoverSweepNotCovered);
    const auto allowance = static_cast<std::int64_t>((length * length + seven_r_in - 1) / seven_r_in + 2);
    cover.pieces.push_back({from, to, allowance});
    cover.max_allowance_nm = std::max(cover.max_allowance_nm, allowance);
  }
  if (cover.pieces.empty()) return fail(kCoverDegenerate);
  cover.ok = true;
  return cover;
}

std::optional<Point> LatticeMidOfMinorArc(Point start, Point end, Point centre, std::int64_t largest_hypotenuse) {
  if (!InRange(start) || !InRange(end) || !InRange(centre)) return std::nullopt;
  const Int128 vx = Int128{start.x} - centre.x;
  const Int128 vy = Int128{start.y} - centre.y;
  const Int128 wx = Int128{end.x} - centre.x;
  const Int128 wy = Int128{end.y} - centre.y;
  if (vx == 0 && vy == 0) return std::nullopt;
  if (vx * vx + vy * vy != wx * wx + wy * wy) return std::nullopt;
  const int turn = SignOf(vx * wy - vy * wx);
  if (turn == 0) return std::nullopt;
  if (largest_hypotenuse < 5) return std::nullopt;

  for (const Rotation& rotation : RotationsUpTo(largest_hypotenuse)) {
    const Int128 x = vx * rotation.ch - vy * rotation.sh;
    const Int128 y = vx * rotation.sh + vy * rotation.ch;
    if (x % rotation.h != 0 || y % rotation.h != 0) continue;
    // The rotation keeps the length, so p lies on the circle.
    const Int128 px = x / rotation.h;
    const Int128 py = y / rotation.h;
    if (SignOf(vx * py - vy * px) == turn && SignOf(px * wy - py * wx) == turn) {
      return Point{static_cast<std::int64_t>(centre.x + px), static_cast<std::int64_t>(centre.y + py)};
    }
  }
  return std::nullopt;
}

}  // namespace router::geometry
