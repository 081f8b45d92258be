#include "geometry/triangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace router::geometry {
namespace {

constexpr Int128 kTwoTo30 = Int128{1} << 30;
constexpr Int128 kTwoTo63 = Int128{1} << 63;

UInt128 Magnitude(Int128 value) {
  // Unsigned negation keeps -2^127 representable.
  return value < 0 ? UInt128{0} - static_cast<UInt128>(value) : static_cast<UInt128>(value);
}

bool Below(Int128 value, Int128 limit) { return value < limit && value > -limit; }

int SignOf(Int128 value) { return (value > 0) - (value < 0); }

// Products and sums that wrap modulo 2^128 instead of overflowing. Within
// the exact range of the predicates they equal the plain operations; beyond
// it the result is meaningless but well defined.
Int128 WrapMul(Int128 a, Int128 b) {
  return static_cast<Int128>(static_cast<UInt128>(a) * static_cast<UInt128>(b));
}
Int128 WrapAdd(Int128 a, Int128 b) {
  return static_cast<Int128>(static_cast<UInt128>(a) + static_cast<UInt128>(b));
}
Int128 WrapSub(Int128 a, Int128 b) {
  return static_cast<Int128>(static_cast<UInt128>(a) - static_cast<UInt128>(b));
}

// ---------------------------------------------------------------------------
// The enclosing triangle. Its three corners are taken infinitely far away:
// corner k sits at lambda * kFar[k] and every predicate that involves one is
// decided by the sign of its determinant as a polynomial in lambda for
// lambda large enough. Any finite triangle can hold a point inside the
// circle of three nearly collinear hull points (a flattened arc of large
// radius), and then hull triangles go missing; in the limit every circle of
// the input lies inside it, so the triangles always cover the convex hull.
// ---------------------------------------------------------------------------

struct Far {
  std::int64_t x;
  std::int64_t y;
};

// Counter-clockwise, with the shape of the usual enclosing triangle.
constexpr Far kFar[3] = {{-1, -1}, {2, -1}, {-1, 2}};

// A value c[0] + c[1] lambda + c[2] lambda^2 + c[3] lambda^3. With input
// coordinates within 2^31 every coefficient formed below stays under 2^100.
using Poly = std::array<Int128, 4>;

Poly Times(const Poly& p, const Poly& q) {
  Poly r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; i + j < 4; ++j) r[i + j] += p[i] * q[j];
  }
  return r;
}

Poly Minus(const Poly& p, const Poly& q) {
  Poly r{};
  for (int i = 0; i < 4; ++i) r[i] = p[i] - q[i];
  return r;
}

Poly Plus(const Poly& p, const Poly& q) {
  Poly r{};
  for (int i = 0; i < 4; ++i) r[i] = p[i] + q[i];
  return r;
}

// For p on the line through u and v: p lies strictly between them.
bool StrictlyInside(Point p, Point u, Point v) {
  return (Int128{p.x} - u.x) * (Int128{v.x} - p.x) + (Int128{p.y} - u.y) * (Int128{v.y} - p.y) > 0;
}

// The working points: the sorted input, then the three far corners.
class WorkingPoints {
 public:
  explicit WorkingPoints(const std::vector<Point>& points) : points_(points), n_(points.size()) {}

  [[nodiscard]] bool IsFar(std::uint64_t index) const { return index >= n_; }

  // Coordinate differences p - q as polynomials in lambda.
  [[nodiscard]] std::pair<Poly, Poly> Difference(std::uint64_t p, std::uint64_t q) const {
    Poly dx{};
    Poly dy{};
    Accumulate(p, 1, dx, dy);
    Accumulate(q, -1, dx, dy);
    return {dx, dy};
  }

  [[nodiscard]] int Orientation(std::uint64_t a, std::uint64_t b, std::uint64_t c) const {
    if (!IsFar(a) && !IsFar(b) && !IsFar(c)) return geometry::Orientation(points_[a], points_[b], points_[c]);
    const auto [bx, by] = Difference(b, a);
    const auto [cx, cy] = Difference(c, a);
    const Poly cross = Minus(Times(bx, cy), Times(by, cx));
    return LeadingSign(cross);
  }

  [[nodiscard]] int InCircle(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) const {
    if (!IsFar(a) && !IsFar(b) && !IsFar(c) && !IsFar(d)) {
      return geometry::InCircle(points_[a], points_[b], points_[c], points_[d]);
    }
    if (!IsFar(d)) {
      // One far corner, rotated last (a cyclic shift keeps the sign). The
      // lambda^2 term is |far|^2 (u - d) x (v - d): the circle becomes the
      // half-plane left of u->v. On the line itself every circle through u
      // and v holds the open segment and nothing else of the line.
      const int far = IsFar(a) + IsFar(b) + IsFar(c);
      if (far == 1) {
        const std::uint64_t u = IsFar(a) ? b : (IsFar(b) ? c : a);
        const std::uint64_t v = IsFar(a) ? c : (IsFar(b) ? a : b);
        const int o = geometry::Orientation(points_[u], points_[v], points_[d]);
        if (o != 0) return o;
        return StrictlyInside(points_[d], points_[u], points_[v]) ? 1 : -1;
      }
    }
    const auto [adx, ady] = Difference(a, d);
    const auto [bdx, bdy] = Difference(b, d);
    const auto [cdx, cdy] = Difference(c, d);
    const Poly la = Plus(Times(adx, adx), Times(ady, ady));
    const Poly lb = Plus(Times(bdx, bdx), Times(bdy, bdy));
    const Poly lc = Plus(Times(cdx, cdx), Times(cdy, cdy));
    const Poly m1 = Minus(Times(bdx, cdy), Times(bdy, cdx));
    const Poly m2 = Minus(Times(bdx, lc), Times(lb, cdx));
    const Poly m3 = Minus(Times(bdy, lc), Times(lb, cdy));
    // la * m1 - ady * m2 + adx * m3, of degree at most four.
    for (int k = 4; k >= 0; --k) {
      Int256 sum;
      for (int i = 0; i <= k; ++i) {
        const int j = k - i;
        if (i > 3 || j > 3) continue;
        sum = sum + Int256::Product(la[i], m1[j]) - Int256::Product(ady[i], m2[j]) +
              Int256::Product(adx[i], m3[j]);
      }
      if (const int sign = sum.Sign(); sign != 0) return sign;
    }
    return 0;
  }

 private:
  void Accumulate(std::uint64_t index, int sign, Poly& dx, Poly& dy) const {
    if (index < n_) {
      dx[0] += sign * Int128{points_[index].x};
      dy[0] += sign * Int128{points_[index].y};
    } else {
      const Far& far = kFar[index - n_];
      dx[1] += sign * Int128{far.x};
      dy[1] += sign * Int128{far.y};
    }
  }

  static int LeadingSign(const Poly& p) {
    for (int k = 3; k >= 0; --k) {
      if (p[k] != 0) return SignOf(p[k]);
    }
    return 0;
  }

  const std::vector<Point>& points_;
  std::uint64_t n_;
};

struct Edge {
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  friend bool operator==(const Edge&, const Edge&) = default;
};

bool EdgeLess(const Edge& p, const Edge& q) {
  return p.first < q.first || (p.first == q.first && p.second < q.second);
}

bool TriangleLess(const Triangle& s, const Triangle& t) {
  if (s.a != t.a) return s.a < t.a;
  if (s.b != t.b) return s.b < t.b;
  return s.c < t.c;
}

Edge MakeEdge(std::uint64_t u, std::uint64_t v) { return u < v ? Edge{u, v} : Edge{v, u}; }

bool InRange(std::int64_t value) { return value >= -kMaxPredicateCoordinate && value <= kMaxPredicateCoordinate; }

bool AllCollinear(const std::vector<Point>& points) {
  for (const Point& p : points) {
    if (Orientation(points[0], points[1], p) != 0) return false;
  }
  return true;
}

constexpr std::int64_t kNeverRetires = std::numeric_limits<std::int64_t>::max();

// A working triangle and the x from which no point can lie inside its
// circle (kNeverRetires when unknown or unbounded).
struct WorkingTriangle {
  Triangle corners;
  std::int64_t retire_x = kNeverRetires;
};

// An integer X with the circle through a, b and c (counter-clockwise)
// strictly left of the line x = X, or kNeverRetires. Floating point only
// proposes X; the exact test below decides. With B = b - a, C = c - a and
// den = B x C > 0, the centre lies at a + (nx, ny) / (2 den), and the circle
// is left of X exactly when w = 2 den (X - a.x) - nx is positive and
// w^2 > nx^2 + ny^2.
std::int64_t RetireX(Point a, Point b, Point c) {
  const Int128 bx = Int128{b.x} - a.x;
  const Int128 by = Int128{b.y} - a.y;
  const Int128 cx = Int128{c.x} - a.x;
  const Int128 cy = Int128{c.y} - a.y;
  const Int128 den = bx * cy - by * cx;
  if (den <= 0) return kNeverRetires;
  const Int128 lb = bx * bx + by * by;
  const Int128 lc = cx * cx + cy * cy;
  const Int128 nx = cy * lb - by * lc;
  const Int128 ny = bx * lc - cx * lb;
  const double ux = static_cast<double>(nx) / (2.0 * static_cast<double>(den));
  const double uy = static_cast<double>(ny) / (2.0 * static_cast<double>(den));
  const double seed = std::floor(static_cast<double>(a.x) + ux + std::sqrt(ux * ux + uy * uy)) + 1.0;
  // Circles reaching this far are thin slivers along the hull; they stay.
  constexpr double kLimit = 4294967296.0;
  if (!(seed < kLimit) || !(seed > -kLimit)) return kNeverRetires;
  const Int256 radius_squared = Int256::Product(nx, nx) + Int256::Product(ny, ny);
  for (auto x = static_cast<std::int64_t>(seed); x < static_cast<std::int64_t>(seed) + 3; ++x) {
    const Int128 w = 2 * den * (Int128{x} - a.x) - nx;
    if (w > 0 && Compare(Int256::Product(w, w), radius_squared) > 0) return x;
  }
  return kNeverRetires;
}

// Bowyer-Watson over the sorted points: each insertion removes every
// triangle whose circle holds the new point strictly inside and fans the
// hole's boundary to it. Points on a circle keep their triangle, which is
// what decides the diagonal of cocircular points.
//
// Which triangles an insertion removes does not depend on the order of the
// working list, only on its contents. So with `sweep` a triangle whose circle
// lies left of the current point leaves the scanned list for good: the
// points come in ascending x and none of the later ones can reach it. The
// result is the same as scanning every triangle for every point.
std::vector<Triangle> Insert(const std::vector<Point>& points, bool sweep) {
  const std::uint64_t n = points.size();
  const WorkingPoints working(points);
  std::vector<WorkingTriangle> active{{{n, n + 1, n + 2}, kNeverRetires}};
  std::vector<Triangle> finished;
  std::vector<Edge> hole;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int64_t x = points[i].x;
    hole.clear();
    std::size_t kept = 0;
    for (const WorkingTriangle& w : active) {
      const Triangle& t = w.corners;
      if (w.retire_x <= x) {
        finished.push_back(t);
      } else if (working.InCircle(t.a, t.b, t.c, i) > 0) {
        hole.push_back(MakeEdge(t.a, t.b));
        hole.push_back(MakeEdge(t.b, t.c));
        hole.push_back(MakeEdge(t.c, t.a));
      } else {
        active[kept++] = w;
      }
    }
    active.resize(kept);
    // Equal edges are equal values, so an unstable sort is deterministic.
    std::sort(hole.begin(), hole.end(), EdgeLess);
    for (std::size_t k = 0; k < hole.size();) {
      std::size_t end = k + 1;
      while (end < hole.size() && hole[end] == hole[k]) ++end;
      if (end - k == 1) {
        const std::uint64_t u = hole[k].first;
        const std::uint64_t v = hole[k].second;
        const int o = working.Orientation(u, v, i);
        if (o != 0) {
          const Triangle t = o > 0 ? Triangle{u, v, i} : Triangle{v, u, i};
          const bool far = working.IsFar(t.a) || working.IsFar(t.b);
          const std::int64_t retire =
              sweep && !far ? RetireX(points[t.a], points[t.b], points[t.c]) : kNeverRetires;
          active.push_back({t, retire});
        }
      }
      k = end;
    }
  }
  for (const WorkingTriangle& w : active) finished.push_back(w.corners);
  std::vector<Triangle> result;
  for (const Triangle& t : finished) {
    if (working.IsFar(t.a) || working.IsFar(t.b) || working.IsFar(t.c)) continue;
    std::array<std::uint64_t, 3> sorted{t.a, t.b, t.c};
    std::sort(sorted.begin(), sorted.end());
    result.push_back({sorted[0], sorted[1], sorted[2]});
  }
  // Equal triangles are equal values, so an unstable sort is deterministic.
  std::sort(result.begin(), result.end(), TriangleLess);
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

TriangulationResult TriangulateWith(std::vector<Point> points, bool sweep) {
  TriangulationResult result;
  for (const Point& p : points) {
    if (!InRange(p.x) || !InRange(p.y)) {
      result.errors.push_back("TRIANGULATION_COORDINATE_OUT_OF_RANGE");
      return result;
    }
  }
  // PointLess separates every pair of distinct points.
  std::sort(points.begin(), points.end(), PointLess{});
  points.erase(std::unique(points.begin(), points.end()), points.end());
  result.points = std::move(points);
  if (result.points.size() < 3) {
    result.errors.push_back("TRIANGULATION_TOO_FEW_POINTS");
    return result;
  }
  if (AllCollinear(result.points)) {
    result.errors.push_back("TRIANGULATION_ALL_COLLINEAR");
    return result;
  }
  result.triangles = Insert(result.points, sweep);
  if (result.triangles.empty()) result.errors.push_back("TRIANGULATION_EMPTY");
  return result;
}

}  // namespace

Int256 Int256::Product(Int128 a, Int128 b) {
  const UInt128 x = Magnitude(a);
  const UInt128 y = Magnitude(b);
  const auto x0 = static_cast<std::uint64_t>(x);
  const auto x1 = static_cast<std::uint64_t>(x >> 64);
  const auto y0 = static_cast<std::uint64_t>(y);
  const auto y1 = static_cast<std::uint64_t>(y >> 64);
  const UInt128 p00 = static_cast<UInt128>(x0) * y0;
  const UInt128 p01 = static_cast<UInt128>(x0) * y1;
  const UInt128 p10 = static_cast<UInt128>(x1) * y0;
  const UInt128 p11 = static_cast<UInt128>(x1) * y1;
  // Each partial sum stays below 2^66, so none of them wraps.
  const UInt128 middle = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
  const UInt128 high = (middle >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<std::uint64_t>(p11);
  Int256 result;
  result.limbs[0] = static_cast<std::uint64_t>(p00);
  result.limbs[1] = static_cast<std::uint64_t>(middle);
  result.limbs[2] = static_cast<std::uint64_t>(high);
  result.limbs[3] = static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(p11 >> 64);
  if ((a < 0) != (b < 0)) return -result;
  return result;
}

int Int256::Sign() const {
  if ((limbs[3] >> 63) != 0) return -1;
  return (limbs[0] | limbs[1] | limbs[2] | limbs[3]) != 0 ? 1 : 0;
}

Int256 operator+(const Int256& a, const Int256& b) {
  Int256 result;
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const UInt128 sum = static_cast<UInt128>(a.limbs[i]) + b.limbs[i] + carry;
    result.limbs[i] = static_cast<std::uint64_t>(sum);
    carry = static_cast<std::uint64_t>(sum >> 64);
  }
  return result;
}

Int256 operator-(const Int256& a) {
  Int256 inverted;
  for (int i = 0; i < 4; ++i) inverted.limbs[i] = ~a.limbs[i];
  Int256 one;
  one.limbs[0] = 1;
  return inverted + one;
}

Int256 operator-(const Int256& a, const Int256& b) { return a + (-b); }

int Compare(const Int256& a, const Int256& b) { return (a - b).Sign(); }

int CompareProducts(Int128 a, Int128 b, Int128 c, Int128 d) {
  if (Below(a, kTwoTo63) && Below(b, kTwoTo63) && Below(c, kTwoTo63) && Below(d, kTwoTo63)) {
    return SignOf(a * b - c * d);
  }
  // Differences of 64-bit values reach 2^64; their products need 256 bits.
  return Compare(Int256::Product(a, b), Int256::Product(c, d));
}

int Orientation(Point a, Point b, Point c) {
  // Coordinates below 2^30 in magnitude, as a board's are, give differences
  // below 2^31 and products below 2^62, whose difference 64 bits hold
  // exactly: the same sign without 128-bit products.
  constexpr std::int64_t kSmall = std::int64_t{1} << 30;
  const auto small = [](Point p) { return p.x > -kSmall && p.x < kSmall && p.y > -kSmall && p.y < kSmall; };
  if (small(a) && small(b) && small(c)) {
    const std::int64_t cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
  }
  return CompareProducts(Int128{b.x} - a.x, Int128{c.y} - a.y, Int128{b.y} - a.y, Int128{c.x} - a.x);
}

int InCircle(Point a, Point b, Point c, Point d) {
  const Int128 adx = Int128{a.x} - d.x;
  const Int128 ady = Int128{a.y} - d.y;
  const Int128 bdx = Int128{b.x} - d.x;
  const Int128 bdy = Int128{b.y} - d.y;
  const Int128 cdx = Int128{c.x} - d.x;
  const Int128 cdy = Int128{c.y} - d.y;
  if (Below(adx, kTwoTo30) && Below(ady, kTwoTo30) && Below(bdx, kTwoTo30) && Below(bdy, kTwoTo30) &&
      Below(cdx, kTwoTo30) && Below(cdy, kTwoTo30)) {
    // Lifts and minors below 2^61, each term below 2^122: the whole
    // determinant fits in 128 bits and equals the wide computation.
    const Int128 la = adx * adx + ady * ady;
    const Int128 lb = bdx * bdx + bdy * bdy;
    const Int128 lc = cdx * cdx + cdy * cdy;
    return SignOf(la * (bdx * cdy - bdy * cdx) - ady * (bdx * lc - lb * cdx) + adx * (bdy * lc - lb * cdy));
  }
  const Int128 la = WrapAdd(WrapMul(adx, adx), WrapMul(ady, ady));
  const Int128 lb = WrapAdd(WrapMul(bdx, bdx), WrapMul(bdy, bdy));
  const Int128 lc = WrapAdd(WrapMul(cdx, cdx), WrapMul(cdy, cdy));
  const Int128 m1 = WrapSub(WrapMul(bdx, cdy), WrapMul(bdy, cdx));
  const Int128 m2 = WrapSub(WrapMul(bdx, lc), WrapMul(lb, cdx));
  const Int128 m3 = WrapSub(WrapMul(bdy, lc), WrapMul(lb, cdy));
  return (Int256::Product(la, m1) - Int256::Product(ady, m2) + Int256::Product(adx, m3)).Sign();
}

bool TriangulationResult::Valid() const { return errors.empty() && !triangles.empty(); }

TriangulationResult Triangulate(std::vector<Point> points) { return TriangulateWith(std::move(points), true); }

TriangulationResult TriangulateByFullScan(std::vector<Point> points) {
  return TriangulateWith(std::move(points), false);
}

}  // namespace router::geometry
