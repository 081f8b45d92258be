#include "core/saturating.h"
#include "routing/legality/distance_kernels.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "geometry/triangulation.h"

namespace router::routing {
namespace {

using geometry::Int256;

constexpr UInt128 kTwoTo61 = UInt128{1} << 61;
constexpr UInt128 kTwoTo63 = UInt128{1} << 63;

UInt128 Magnitude(Int128 value) { return static_cast<UInt128>(value < 0 ? -value : value); }

// Differences of 64-bit coordinates stay exact in 128 bits; their squares and
// dot or cross products stay exact while the differences are below 2^62 in
// magnitude, far beyond any board.
Int128 Dot(Int128 ax, Int128 ay, Int128 bx, Int128 by) { return ax * bx + ay * by; }

Int128 Cross(Point o, Point a, Point b) {
  const Int128 ax = static_cast<Int128>(a.x) - o.x;
  const Int128 ay = static_cast<Int128>(a.y) - o.y;
  const Int128 bx = static_cast<Int128>(b.x) - o.x;
  const Int128 by = static_cast<Int128>(b.y) - o.y;
  return ax * by - ay * bx;
}

Int128 SquaredDistance(Point a, Point b) {
  const Int128 dx = static_cast<Int128>(a.x) - b.x;
  const Int128 dy = static_cast<Int128>(a.y) - b.y;
  return dx * dx + dy * dy;
}

bool WithinClosedBox(Point p, Point a, Point b) {
  const std::int64_t lo_x = a.x < b.x ? a.x : b.x;
  const std::int64_t hi_x = a.x < b.x ? b.x : a.x;
  const std::int64_t lo_y = a.y < b.y ? a.y : b.y;
  const std::int64_t hi_y = a.y < b.y ? b.y : a.y;
  return lo_x <= p.x && p.x <= hi_x && lo_y <= p.y && p.y <= hi_y;
}

bool InsideClosedBounds(Point p, const Bounds& box) {
  return box.min_x <= p.x && p.x <= box.max_x && box.min_y <= p.y && p.y <= box.max_y;
}

// Coordinates and distances below 2^30 in magnitude, as every board's are:
// their differences stay below 2^31, products of two differences below
// 2^62 and sums of two such products below 2^63, so the distance tests are
// exact in 64-bit integers, with one 64 by 64 bit product for the final
// comparison, and give what the 128-bit forms give.
constexpr std::int64_t kSmall = std::int64_t{1} << 30;

bool Small(std::int64_t value) { return value > -kSmall && value < kSmall; }
bool Small(Point p) { return Small(p.x) && Small(p.y); }

UInt128 Magnitude64(std::int64_t value) {
  return value < 0 ? UInt128{0} - static_cast<UInt128>(value) : static_cast<UInt128>(value);
}

// PointCloserThanToSegment for small coordinates and a positive small distance.
bool PointCloserThanToSegmentSmall(Point p, Point s, Point t, std::int64_t distance) {
  const std::int64_t tx = t.x - s.x;
  const std::int64_t ty = t.y - s.y;
  const std::int64_t px = p.x - s.x;
  const std::int64_t py = p.y - s.y;
  const std::int64_t d2 = distance * distance;
  const std::int64_t length2 = tx * tx + ty * ty;
  const std::int64_t k = tx * px + ty * py;
  if (k <= 0) return px * px + py * py < d2;
  if (k >= length2) {
    const std::int64_t ex = p.x - t.x;
    const std::int64_t ey = p.y - t.y;
    return ex * ex + ey * ey < d2;
  }
  const UInt128 c = Magnitude64(px * ty - py * tx);
  return c * c < static_cast<UInt128>(d2) * static_cast<UInt128>(length2);
}

// How far apart the boxes of two segments lie along x and along y (0 or
// less where they overlap on that axis).
struct BoxGaps {
  Int128 x = 0;
  Int128 y = 0;
};

BoxGaps GapsBetween(Point a0, Point a1, Point b0, Point b1) {
  const auto gap = [](std::int64_t a_lo, std::int64_t a_hi, std::int64_t b_lo, std::int64_t b_hi) {
    return std::max(static_cast<Int128>(a_lo) - b_hi, static_cast<Int128>(b_lo) - a_hi);
  };
  return BoxGaps{gap(std::min(a0.x, a1.x), std::max(a0.x, a1.x), std::min(b0.x, b1.x), std::max(b0.x, b1.x)),
                 gap(std::min(a0.y, a1.y), std::max(a0.y, a1.y), std::min(b0.y, b1.y), std::max(b0.y, b1.y))};
}

// A segment along an axis is its own box, and boxes are as far apart as
// their gaps along the two axes make them: the exact distance, with no
// products of lengths. Lattice steps and most tracks run along an axis; a
// point's own test is as cheap already.
bool AlongAnAxis(Point a, Point b) { return a.x == b.x || a.y == b.y; }

// Whether boxes this far apart along each axis are closer than `distance`,
// for gaps already found below it (each square then below 2^126).
bool GapsCloserThan(const BoxGaps& gaps, std::int64_t distance) {
  const Int128 x = gaps.x > 0 ? gaps.x : 0;
  const Int128 y = gaps.y > 0 ? gaps.y : 0;
  return x * x + y * y < static_cast<Int128>(distance) * distance;
}

bool SegmentsSharePoint(Point a0, Point a1, Point b0, Point b1) {
  const int o1 = geometry::Orientation(a0, a1, b0);
  const int o2 = geometry::Orientation(a0, a1, b1);
  const int o3 = geometry::Orientation(b0, b1, a0);
  const int o4 = geometry::Orientation(b0, b1, a1);
  if (o1 != o2 && o3 != o4) return true;
  return (o1 == 0 && WithinClosedBox(b0, a0, a1)) || (o2 == 0 && WithinClosedBox(b1, a0, a1)) ||
         (o3 == 0 && WithinClosedBox(a0, b0, b1)) || (o4 == 0 && WithinClosedBox(a1, b0, b1));
}

}  // namespace

std::vector<Point> SweptSquareSegment(Point start, Point end, std::int64_t reach) {
  std::vector<Point> polygon;
  SweptSquareSegmentInto(start, end, reach, polygon);
  return polygon;
}

const std::vector<Point>& ThreadSweptSquareSegment(Point start, Point end, std::int64_t reach) {
  // Room for the most vertices a swept square has, taken at the first call.
  thread_local std::vector<Point> polygon = [] {
    std::vector<Point> room;
    room.reserve(8);
    return room;
  }();
  SweptSquareSegmentInto(start, end, reach, polygon);
  return polygon;
}

namespace {

// Coordinates and reaches below this keep every corner below 2^63.
constexpr std::int64_t kSweptDirectLimit = std::int64_t{1} << 61;

// The swept square's hull written down directly, for a positive reach and
// coordinates whose corners stay in range: the hull the monotone chain below
// finds, vertex for vertex and from the same first vertex. A rectangle when
// the run is axis-parallel or of no length; else a hexagon whose two slanted
// edges run from the corner of one end's square to the matching corner of
// the other's. The sort and the chain took a good part of every step test
// near the outline and of every pad-entry test.
bool SweptSquareDirect(Point start, Point end, std::int64_t r, std::vector<Point>& polygon) {
  const auto in_range = [](Point p) {
    return p.x > -kSweptDirectLimit && p.x < kSweptDirectLimit && p.y > -kSweptDirectLimit && p.y < kSweptDirectLimit;
  };
  if (r <= 0 || r >= kSweptDirectLimit || !in_range(start) || !in_range(end)) return false;
  // `a` is the end with the smaller x, the smaller y among equals.
  const bool start_first = start.x < end.x || (start.x == end.x && start.y <= end.y);
  const Point a = start_first ? start : end;
  const Point b = start_first ? end : start;
  if (a.x == b.x || a.y == b.y) {
    const std::int64_t low_x = a.x - r;
    const std::int64_t high_x = b.x + r;
    const std::int64_t low_y = std::min(a.y, b.y) - r;
    const std::int64_t high_y = std::max(a.y, b.y) + r;
    polygon.assign({{low_x, low_y}, {high_x, low_y}, {high_x, high_y}, {low_x, high_y}});
    return true;
  }
  if (a.y < b.y) {
    // Up and to the right: the lower slant from a's lower right corner.
    polygon.assign({{a.x - r, a.y - r},
                    {a.x + r, a.y - r},
                    {b.x + r, b.y - r},
                    {b.x + r, b.y + r},
                    {b.x - r, b.y + r},
                    {a.x - r, a.y + r}});
    return true;
  }
  // Down and to the right: the lower slant from a's lower left corner.
  polygon.assign({{a.x - r, a.y - r},
                  {b.x - r, b.y - r},
                  {b.x + r, b.y - r},
                  {b.x + r, b.y + r},
                  {a.x + r, a.y + r},
                  {a.x - r, a.y + r}});
  return true;
}

}  // namespace

void SweptSquareSegmentInto(Point start, Point end, std::int64_t reach, std::vector<Point>& polygon) {
  if (SweptSquareDirect(start, end, reach, polygon)) return;
  SweptSquareByHull(start, end, reach, polygon);
}

void SweptSquareByHull(Point start, Point end, std::int64_t reach, std::vector<Point>& polygon) {
  const std::int64_t r = reach;
  std::array<Point, 8> points{{{start.x - r, start.y - r},
                               {start.x + r, start.y - r},
                               {start.x + r, start.y + r},
                               {start.x - r, start.y + r},
                               {end.x - r, end.y - r},
                               {end.x + r, end.y - r},
                               {end.x + r, end.y + r},
                               {end.x - r, end.y + r}}};
  // Insertion sort on eight points: x, then y.
  const auto less = [](const Point& p, const Point& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); };
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Point value = points[i];
    std::size_t j = i;
    while (j > 0 && less(value, points[j - 1])) {
      points[j] = points[j - 1];
      --j;
    }
    points[j] = value;
  }
  std::size_t n = 0;
  for (const Point& p : points) {
    if (n == 0 || !(points[n - 1] == p)) points[n++] = p;
  }
  if (n <= 2) {
    polygon.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(n));
    return;
  }

  // Monotone chain; a point that does not turn strictly counter-clockwise is
  // dropped, so the hull has no collinear vertices.
  std::array<Point, 16> hull{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (k >= 2 && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  const std::size_t lower = k + 1;
  for (std::size_t i = n - 1; i-- > 0;) {
    while (k >= lower && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  // The last point repeats the first.
  polygon.assign(hull.begin(), hull.begin() + static_cast<std::ptrdiff_t>(k - 1));
}

bool PointCloserThanToSegment(Point p, Point s, Point t, std::int64_t distance) {
  if (distance <= 0) return false;
  if (distance < kSmall && Small(p) && Small(s) && Small(t)) return PointCloserThanToSegmentSmall(p, s, t, distance);
  const Int128 tx = static_cast<Int128>(t.x) - s.x;
  const Int128 ty = static_cast<Int128>(t.y) - s.y;
  const Int128 px = static_cast<Int128>(p.x) - s.x;
  const Int128 py = static_cast<Int128>(p.y) - s.y;
  const Int128 d2 = static_cast<Int128>(distance) * distance;
  const Int128 length2 = Dot(tx, ty, tx, ty);
  const Int128 k = Dot(tx, ty, px, py);
  if (k <= 0) return Dot(px, py, px, py) < d2;
  if (k >= length2) return SquaredDistance(p, t) < d2;
  const Int128 c = px * ty - py * tx;
  // Below 2^63 each, both products fit 128 bits unsigned: the usual case on a
  // board, where the 256-bit products are only needed for extreme values.
  if (Magnitude(c) < kTwoTo63 && Magnitude(d2) < kTwoTo63 && Magnitude(length2) < kTwoTo63) {
    const UInt128 magnitude = Magnitude(c);
    return magnitude * magnitude < static_cast<UInt128>(d2) * static_cast<UInt128>(length2);
  }
  return geometry::Compare(Int256::Product(c, c), Int256::Product(d2, length2)) < 0;
}

bool SegmentsCloserThan(Point a0, Point a1, Point b0, Point b1, std::int64_t distance) {
  if (distance <= 0) return false;
  // A segment of no length is its point, and no end of the other segment is
  // nearer to that point than the other segment is: the point's test alone
  // decides (the point tests, often asked with a == b, need no more).
  if (a0 == a1) return PointCloserThanToSegment(a0, b0, b1, distance);
  if (b0 == b1) return PointCloserThanToSegment(b0, a0, a1, distance);
  // Boxes the distance apart along an axis hold points at least that far
  // apart; boxes apart at all share no point.
  const BoxGaps gaps = GapsBetween(a0, a1, b0, b1);
  if (gaps.x >= distance || gaps.y >= distance) return false;
  if (AlongAnAxis(a0, a1) && AlongAnAxis(b0, b1)) return GapsCloserThan(gaps, distance);
  if (gaps.x <= 0 && gaps.y <= 0 && SegmentsSharePoint(a0, a1, b0, b1)) return true;
  return PointCloserThanToSegment(a0, b0, b1, distance) || PointCloserThanToSegment(a1, b0, b1, distance) ||
         PointCloserThanToSegment(b0, a0, a1, distance) || PointCloserThanToSegment(b1, a0, a1, distance);
}

bool SegmentCloserThanToBox(Point a, Point b, const Bounds& box, std::int64_t distance) {
  if (distance <= 0 || !box.valid) return false;
  const BoxGaps gaps = GapsBetween(a, b, Point{box.min_x, box.min_y}, Point{box.max_x, box.max_y});
  if (gaps.x >= distance || gaps.y >= distance) return false;
  if (AlongAnAxis(a, b)) return GapsCloserThan(gaps, distance);
  if (InsideClosedBounds(a, box) || InsideClosedBounds(b, box)) return true;
  const Point c0{box.min_x, box.min_y};
  const Point c1{box.max_x, box.min_y};
  const Point c2{box.max_x, box.max_y};
  const Point c3{box.min_x, box.max_y};
  return SegmentsCloserThan(a, b, c0, c1, distance) || SegmentsCloserThan(a, b, c1, c2, distance) ||
         SegmentsCloserThan(a, b, c2, c3, distance) || SegmentsCloserThan(a, b, c3, c0, distance);
}

bool SegmentsTooClose(Point a0, Point a1, std::int64_t reach_a, Point b0, Point b1, std::int64_t reach_b) {
  return SegmentsCloserThan(a0, a1, b0, b1, SaturatingAdd(reach_a, reach_b));
}

bool ViaTooCloseToSegment(Point centre, std::int64_t reach_centre, Point s0, Point s1, std::int64_t reach_segment) {
  return PointCloserThanToSegment(centre, s0, s1, SaturatingAdd(reach_centre, reach_segment));
}

bool ViaBordersOverlap(Point p, std::int64_t diameter_p, Point q, std::int64_t diameter_q) {
  const Int128 sum = static_cast<Int128>(diameter_p) + diameter_q;
  if (sum <= 0) return false;
  const Int128 dx = static_cast<Int128>(p.x) - q.x;
  const Int128 dy = static_cast<Int128>(p.y) - q.y;
  // 4 |p - q|^2 < (dp + dq)^2: in 128 bits while every term stays below
  // 2^61 (each square then below 2^124), else in 256 bits so that no
  // coordinate overflows it.
  if (Magnitude(dx) < kTwoTo61 && Magnitude(dy) < kTwoTo61 && Magnitude(sum) < kTwoTo61) {
    return 4 * (dx * dx + dy * dy) < sum * sum;
  }
  const Int256 centres = Int256::Product(2 * dx, 2 * dx) + Int256::Product(2 * dy, 2 * dy);
  return geometry::Compare(centres, Int256::Product(sum, sum)) < 0;
}

namespace {

bool SegmentCloserThanToRing(Point a, Point b, const std::vector<Point>& ring, std::int64_t distance) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (SegmentsCloserThan(a, b, ring[i], ring[(i + 1) % n], distance)) return true;
  }
  return false;
}

}  // namespace

bool SegmentCloserThanToArea(Point a, Point b, const std::vector<Point>& outline,
                             const std::vector<std::vector<Point>>& holes, std::int64_t distance) {
  if (outline.size() <= 2) return false;
  if (geometry::PointInOrOnArea(a, outline, holes)) return true;
  if (!(b == a) && geometry::PointInOrOnArea(b, outline, holes)) return true;
  if (SegmentCloserThanToRing(a, b, outline, distance)) return true;
  for (const std::vector<Point>& hole : holes) {
    if (hole.size() > 2 && SegmentCloserThanToRing(a, b, hole, distance)) return true;
  }
  return false;
}

bool SegmentTouchesPolygon(Point a, Point b, const std::vector<Point>& polygon) {
  return SegmentCloserThanToArea(a, b, polygon, {}, 1);
}

bool BoxTouchesPolygon(const Bounds& box, const std::vector<Point>& polygon) {
  // An invalid box holds no point, so it touches nothing.
  if (polygon.size() <= 2 || !box.valid) return false;
  for (const Point& vertex : polygon) {
    if (InsideClosedBounds(vertex, box)) return true;
  }
  const Point c0{box.min_x, box.min_y};
  const Point c1{box.max_x, box.min_y};
  const Point c2{box.max_x, box.max_y};
  const Point c3{box.min_x, box.max_y};
  return SegmentTouchesPolygon(c0, c1, polygon) || SegmentTouchesPolygon(c1, c2, polygon) ||
         SegmentTouchesPolygon(c2, c3, polygon) || SegmentTouchesPolygon(c3, c0, polygon);
}

bool SegmentWithinPad(const std::vector<Point>& pad_polygon, Point a, Point b, std::int64_t reach) {
  if (pad_polygon.size() <= 2) return false;
  return geometry::PolygonContainsPolygon(pad_polygon, ThreadSweptSquareSegment(a, b, reach), 0);
}

bool IsSupportedRouteSegment(Point start, Point end, AnglePolicy policy) {
  // Most runs are axis-parallel, which the coordinates show without a
  // difference.
  const bool axis_parallel = start.x == end.x || start.y == end.y;
  if (axis_parallel && (policy == AnglePolicy::Orthogonal || policy == AnglePolicy::Octilinear)) return true;
  Int128 dx = static_cast<Int128>(end.x) - start.x;
  Int128 dy = static_cast<Int128>(end.y) - start.y;
  if (dx < 0) dx = -dx;
  if (dy < 0) dy = -dy;
  switch (policy) {
    case AnglePolicy::Orthogonal:
    case AnglePolicy::Octilinear:
      return dx == 0 || dy == 0 || dx == dy;
    case AnglePolicy::AnyAngle:
      return dx != 0 || dy != 0;
  }
  return false;
}

bool IsSupportedRouteSegment(Point start, Point end) {
  return IsSupportedRouteSegment(start, end, AnglePolicy::Orthogonal);
}

}  // namespace router::routing
