// Pads on the board: frame transforms, copper containment (exact even-odd
// tests) and copper joins (a point at least 10 um inside the copper).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/board_model.h"
#include "core/saturating.h"
#include "core/int128.h"

namespace router {
namespace {

constexpr std::string_view kWildcardCopper = "*.Cu";
constexpr std::string_view kUnplatedHole = "np_thru_hole";

// How far inside the copper a point must lie to join it.
constexpr long double kJoinInset = 10000.0L;
// The same inset measured across a 45-degree chamfer: 10000 x sqrt 2.
constexpr long double kChamferInset = 14142.1356237309504875L;

Int128 Abs(Int128 value) { return value < 0 ? -value : value; }

// Half away from zero; values beyond the 64-bit range take the nearest limit.
std::int64_t RoundToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::llround(value);
}

// a - b in extended precision; exact whenever the difference fits 64 bits,
// correctly rounded otherwise.
long double Difference(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return static_cast<long double>(difference);
  return static_cast<long double>(a) - static_cast<long double>(b);
}

std::int64_t BoardAngle(const Footprint& footprint, const Pad& pad) {
  return SaturatingAdd(pad.rotation, footprint.rotation);
}

// The cosine and sine of a turn in thousandths of a degree, remembered per
// thread for the last few turns met. A board holds few distinct turns, and
// its pads are placed on the board again for every validation and tidy: the
// trigonometry was most of placing a turned pad. A remembered pair is the
// one worked out for that turn, so every position is as before.
template <typename Real>
struct TurnTrig {
  Real cos = 1;
  Real sin = 0;
};

template <typename Real>
TurnTrig<Real> TrigOfTurn(std::int64_t rotation) {
  struct Slot {
    std::int64_t rotation = 0;
    TurnTrig<Real> trig;  // of rotation 0 in an unused slot: exactly 1 and 0
  };
  thread_local std::array<Slot, 8> slots{};
  Slot& slot = slots[(static_cast<std::uint64_t>(rotation) * 0x9E3779B97F4A7C15ULL) >> 61];
  if (slot.rotation != rotation) {
    // Each precision keeps its own constant of pi, as each caller had.
    Real angle = 0;
    if constexpr (std::is_same_v<Real, long double>) {
      angle = (static_cast<long double>(rotation) * 3.141592653589793L) / 180000.0L;
    } else {
      angle = (static_cast<double>(rotation) * 3.141592653589793) / 180000.0;
    }
    slot = Slot{rotation, TurnTrig<Real>{std::cos(angle), std::sin(angle)}};
  }
  return slot.trig;
}

// Turns footprint- or pad-frame offsets onto the board. A positive angle
// turns counter-clockwise on screen, since the board's y axis points down.
class FrameTransform {
 public:
  // Most parts and pads sit unturned, and the cosine and sine of 0 are
  // exactly 1 and 0: those skip the trigonometry.
  FrameTransform(Point origin, std::int64_t rotation) : origin_(origin) {
    if (rotation == 0) return;
    const TurnTrig<double> trig = TrigOfTurn<double>(rotation);
    cos_ = trig.cos;
    sin_ = trig.sin;
  }

  Point operator()(Point local) const {
    const double x = static_cast<double>(local.x);
    const double y = static_cast<double>(local.y);
    // Each offset is rounded on its own before the origin is added.
    const std::int64_t dx = RoundToInt64(x * cos_ + y * sin_);
    const std::int64_t dy = RoundToInt64(y * cos_ - x * sin_);
    return Point{SaturatingAdd(origin_.x, dx), SaturatingAdd(origin_.y, dy)};
  }

 private:
  Point origin_;
  double cos_ = 1.0;
  double sin_ = 0.0;
};

FrameTransform PadFrame(const Board& board, const Footprint& footprint, const Pad& pad) {
  return FrameTransform(board.PadBoardPosition(footprint, pad), BoardAngle(footprint, pad));
}

// Even-odd, half-open in y.
bool PointInPolygon(Point p, std::span<const Point> polygon) {
  const std::size_t n = polygon.size();
  if (n < 3) return false;
  const long double px = static_cast<long double>(p.x);
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point& vi = polygon[i];
    const Point& vj = polygon[j];
    if ((p.y < vi.y) == (p.y < vj.y)) continue;
    const long double x_cross =
        static_cast<long double>(vi.x) + Difference(vj.x, vi.x) * Difference(p.y, vi.y) / Difference(vj.y, vi.y);
    if (px < x_cross) inside = !inside;
  }
  return inside;
}

// True only for a point inside the polygon and at least `margin` from every
// edge.
bool InsidePolygonBy(long double x, long double y, std::span<const Point> polygon, long double margin) {
  const std::size_t n = polygon.size();
  if (n < 3) return false;
  const long double margin_squared = margin * margin;
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const long double xi = static_cast<long double>(polygon[i].x);
    const long double yi = static_cast<long double>(polygon[i].y);
    const long double yj = static_cast<long double>(polygon[j].y);
    const long double dx = Difference(polygon[j].x, polygon[i].x);
    const long double dy = Difference(polygon[j].y, polygon[i].y);
    const long double length_squared = dx * dx + dy * dy;
    long double t = 0.0L;
    if (length_squared > 0.0L) {
      t = std::clamp(((x - xi) * dx + (y - yi) * dy) / length_squared, 0.0L, 1.0L);
    }
    const long double ex = xi + t * dx - x;
    const long double ey = yi + t * dy - y;
    if (ex * ex + ey * ey < margin_squared) return false;
    if ((y < yi) == (y < yj)) continue;
    const long double x_cross = xi + dx * (y - yi) / dy;
    if (x < x_cross) inside = !inside;
  }
  return inside;
}

// p lies on the line through a and b (any p when a equals b). Exact for
// every input: each difference is below 2^64 in magnitude, so each product's
// magnitude fits an unsigned 128-bit integer.
bool OnLineThrough(Point p, Point a, Point b) {
  // Board coordinates differ by far less than 2^31: then both products fit
  // 64 bits and compare exactly without the wide arithmetic below.
  std::int64_t sx = 0;
  std::int64_t sy = 0;
  std::int64_t tx = 0;
  std::int64_t ty = 0;
  if (!__builtin_sub_overflow(b.x, a.x, &sx) && !__builtin_sub_overflow(b.y, a.y, &sy) &&
      !__builtin_sub_overflow(p.x, a.x, &tx) && !__builtin_sub_overflow(p.y, a.y, &ty)) {
    constexpr std::int64_t kNarrow = std::int64_t{1} << 31;
    const auto narrow = [](std::int64_t value) { return -kNarrow < value && value < kNarrow; };
    if (narrow(sx) && narrow(sy) && narrow(tx) && narrow(ty)) return sx * ty == sy * tx;
  }
  const Int128 ux = Int128{b.x} - a.x;
  const Int128 uy = Int128{b.y} - a.y;
  const Int128 vx = Int128{p.x} - a.x;
  const Int128 vy = Int128{p.y} - a.y;
  const auto sign = [](Int128 value) { return (value > 0) - (value < 0); };
  const auto magnitude = [](Int128 value) { return static_cast<UInt128>(Abs(value)); };
  if (sign(ux) * sign(vy) != sign(uy) * sign(vx)) return false;
  return magnitude(ux) * magnitude(vy) == magnitude(uy) * magnitude(vx);
}

bool PadOnLayer(const Footprint& footprint, const Pad& pad, std::string_view layer) {
  if (pad.layers.empty()) return footprint.layer == layer;
  return std::any_of(pad.layers.begin(), pad.layers.end(),
                     [&](const std::string& name) { return name == layer || name == kWildcardCopper; });
}

// A circle of the pad's smaller half-size, shrunk by the inset.
bool InsideInsetCircle(long double v, long double w, long double half_size) {
  if (!(half_size > kJoinInset)) return false;
  const long double radius = half_size - kJoinInset;
  return v * v + w * w <= radius * radius;
}

// Rounded rectangle (an oval is one with the largest corner radius),
// optionally with every corner cut at 45 degrees.
bool InsideInsetRoundedRectangle(long double v, long double w, long double hx, long double hy,
                                 long double smaller_half, long double corner_radius, std::uint32_t chamfer_ratio) {
  const long double k = hx - kJoinInset;
  if (k <= 0.0L) return false;
  const long double d = hy - kJoinInset;
  if (d <= 0.0L) return false;
  const long double av = std::fabs(v);
  const long double aw = std::fabs(w);
  if (av > k || aw > d) return false;
  const long double r = std::max(0.0L, corner_radius - kJoinInset);
  const long double p = k - r;
  const long double q = d - r;
  if (av > p && aw > q) {
    const long double ex = av - p;
    const long double ey = aw - q;
    if (ex * ex + ey * ey > r * r) return false;
  }
  if (chamfer_ratio == 0) return true;
  const long double chamfer = 2.0L * smaller_half * static_cast<long double>(chamfer_ratio) / 1000000.0L;
  return av + aw <= hx + hy - chamfer - kChamferInset;
}

}  // namespace

Point Board::FootprintBoardPosition(const Footprint& footprint, Point local) const {
  return FrameTransform(footprint.position, footprint.rotation)(local);
}

Point Board::PadBoardPosition(const Footprint& footprint, const Pad& pad) const {
  return FootprintBoardPosition(footprint, pad.position);
}

std::array<Point, 4> Board::PadBoardCorners(const Footprint& footprint, const Pad& pad) const {
  const FrameTransform to_board = PadFrame(*this, footprint, pad);
  const std::int64_t hx = pad.size.x / 2;
  const std::int64_t hy = pad.size.y / 2;
  return {to_board({-hx, -hy}), to_board({hx, -hy}), to_board({hx, hy}), to_board({-hx, hy})};
}

std::vector<Point> Board::PadBoardPolygon(const Footprint& footprint, const Pad& pad) const {
  if (pad.polygon.empty()) {
    const std::array<Point, 4> corners = PadBoardCorners(footprint, pad);
    return std::vector<Point>(corners.begin(), corners.end());
  }
  const FrameTransform to_board = PadFrame(*this, footprint, pad);
  std::vector<Point> polygon;
  polygon.reserve(pad.polygon.size());
  for (const Point& point : pad.polygon) polygon.push_back(to_board(point));
  return polygon;
}

std::int64_t PadCopperReach(const Pad& pad) {
  Int128 reach = std::max(pad.size.x, pad.size.y);
  for (const std::vector<Point>* points : {&pad.polygon, &pad.shape_polygon}) {
    for (const Point& point : *points) reach = std::max(reach, Abs(point.x) + Abs(point.y));
  }
  return ClampToInt64(reach);
}

bool Board::PadCopperContains(const Footprint& footprint, const Pad& pad, Point point) const {
  if (!pad.polygon.empty()) {
    // The custom outline and the size rectangle both count as copper.
    if (PointInPolygon(point, PadBoardPolygon(footprint, pad))) return true;
    return PointInPolygon(point, PadBoardCorners(footprint, pad));
  }
  if (pad.shape == "rect") return PointInPolygon(point, PadBoardCorners(footprint, pad));
  if (pad.shape == "circle") {
    const Point centre = PadBoardPosition(footprint, pad);
    const long double radius = 0.5L * static_cast<long double>(std::min(pad.size.x, pad.size.y));
    const long double dx = Difference(point.x, centre.x);
    const long double dy = Difference(point.y, centre.y);
    return radius * radius > dx * dx + dy * dy;
  }
  return false;
}

bool Board::PadsShareCopper(const Footprint& footprint_a, const Pad& pad_a, const Footprint& footprint_b,
                            const Pad& pad_b) const {
  if (pad_a.net <= 0 || pad_a.net != pad_b.net) return false;
  if (pad_a.type == kUnplatedHole || pad_b.type == kUnplatedHole) return false;
  for (const Layer& layer : layers) {
    if (!layer.copper) continue;
    if (!PadOnLayer(footprint_a, pad_a, layer.name) || !PadOnLayer(footprint_b, pad_b, layer.name)) continue;
    // Containment does not depend on the layer, so the first common copper
    // layer decides.
    if (PadCopperContains(footprint_a, pad_a, PadBoardPosition(footprint_b, pad_b))) return true;
    return PadCopperContains(footprint_b, pad_b, PadBoardPosition(footprint_a, pad_a));
  }
  return false;
}

bool Board::PadsJumpered(const Footprint& footprint, const Pad& pad_a, const Pad& pad_b) {
  if (&pad_a == &pad_b || pad_a.number.empty() || pad_b.number.empty()) return false;
  if (footprint.duplicate_pad_numbers_are_jumpers && pad_a.number == pad_b.number) return true;
  return std::any_of(footprint.jumper_pad_groups.begin(), footprint.jumper_pad_groups.end(),
                     [&](const std::vector<std::string>& group) {
                       return std::find(group.begin(), group.end(), pad_a.number) != group.end() &&
                              std::find(group.begin(), group.end(), pad_b.number) != group.end();
                     });
}

bool Board::PadCopperJoins(const Footprint& footprint, const Pad& pad, Point point) const {
  if (pad.type == kUnplatedHole || pad.unsupported) return false;
  const Point centre = PadBoardPosition(footprint, pad);
  const Int128 reach = PadCopperReach(pad);
  // Far points are rejected before any trigonometry.
  if (Abs(Int128{point.x} - centre.x) > reach || Abs(Int128{point.y} - centre.y) > reach) return false;

  // The point in the pad frame: the inverse of the board transform.
  // An unturned pad's frame needs no trigonometry (cos 0 and sin 0 are exact).
  const std::int64_t board_angle = BoardAngle(footprint, pad);
  long double cs = 1.0L;
  long double sn = 0.0L;
  if (board_angle != 0) {
    const TurnTrig<long double> trig = TrigOfTurn<long double>(board_angle);
    cs = trig.cos;
    sn = trig.sin;
  }
  const long double dx = Difference(point.x, centre.x);
  const long double dy = Difference(point.y, centre.y);
  const long double v = dx * cs - dy * sn;
  const long double w = dx * sn + dy * cs;

  if (!pad.shape_polygon.empty()) return InsidePolygonBy(v, w, pad.shape_polygon, kJoinInset);

  const long double hx = 0.5L * static_cast<long double>(pad.size.x);
  const long double hy = 0.5L * static_cast<long double>(pad.size.y);
  const long double smaller_half = std::min(hx, hy);
  if (pad.shape == "custom") {
    if (InsidePolygonBy(v, w, pad.polygon, kJoinInset)) return true;
    if (pad.polygon.empty()) return false;
    return InsideInsetCircle(v, w, smaller_half);  // the anchor pad
  }
  if (pad.shape == "circle") return InsideInsetCircle(v, w, smaller_half);
  if (pad.shape == "rect") return std::fabs(v) <= hx - kJoinInset && std::fabs(w) <= hy - kJoinInset;
  if (pad.shape == "oval") {
    return InsideInsetRoundedRectangle(v, w, hx, hy, smaller_half, smaller_half, pad.chamfer_ratio);
  }
  if (pad.shape == "roundrect") {
    long double corner_radius = smaller_half;
    if (pad.roundrect_ratio) {
      corner_radius = std::min(
          smaller_half, static_cast<long double>(*pad.roundrect_ratio) * (2.0L * smaller_half) / 1000000.0L);
    }
    return InsideInsetRoundedRectangle(v, w, hx, hy, smaller_half, corner_radius, pad.chamfer_ratio);
  }
  return false;
}

bool Board::FillReachesPad(const std::vector<Point>& fill, const std::vector<Point>& sorted_fill,
                           const Footprint& footprint, const Pad& pad) const {
  const Point centre = PadBoardPosition(footprint, pad);
  if (PointInPolygon(centre, fill)) return true;
  // Only fill vertices within the pad's reach can lie on its copper; edges
  // that cross the pad between vertices are not examined.
  const Int128 reach = PadCopperReach(pad);
  const Int128 low_x = Int128{centre.x} - reach;
  const Int128 high_x = Int128{centre.x} + reach;
  auto vertex = std::lower_bound(sorted_fill.begin(), sorted_fill.end(), low_x,
                                 [](const Point& point, Int128 x) { return point.x < x; });
  for (; vertex != sorted_fill.end() && vertex->x <= high_x; ++vertex) {
    if (Abs(Int128{vertex->y} - centre.y) <= reach && PadCopperJoins(footprint, pad, *vertex)) return true;
  }
  return false;
}

bool PointOnSegment(Point p, Point a, Point b) {
  if (p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x)) return false;
  if (p.y < std::min(a.y, b.y) || p.y > std::max(a.y, b.y)) return false;
  return OnLineThrough(p, a, b);
}

bool SegmentsOverlap(Point a, Point b, Point c, Point d) {
  if (a == b || c == d || !OnLineThrough(c, a, b) || !OnLineThrough(d, a, b)) return false;
  // On one line that is not vertical, x orders the points along it; on a
  // vertical one, y does.
  const bool by_x = a.x != b.x;
  const auto along = [&](Point p) { return by_x ? p.x : p.y; };
  const std::int64_t low = std::max(std::min(along(a), along(b)), std::min(along(c), along(d)));
  const std::int64_t high = std::min(std::max(along(a), along(b)), std::max(along(c), along(d)));
  return low < high;
}

bool PointInFill(Point point, const std::vector<Point>& polygon) { return PointInPolygon(point, polygon); }

std::vector<Point> SortedByX(std::vector<Point> points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  return points;
}

}  // namespace router
