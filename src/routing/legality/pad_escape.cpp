/*
 * Works out where a track may leave a surface pad, and judges whether paths, pads, vias and
 * segments meet in an allowed way. PrincipalEscapeDirection is the root of the pad part: the
 * escape point functions hand its vector to EscapeAlong, which casts a ray through the pad
 * outline, and PrepareSmdPadExit stores the same vector for the path test. A point and a path
 * therefore agree on what outward means. Decisions are made on wide integers, and only the final
 * placement of an escape point goes through floating point. The remaining functions match pads to
 * layers and test via contacts, where the exact test and its prefilter box share one reach.
 */
#include "routing/legality/pad_escape.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "geometry/triangulation.h"
#include "routing/legality/distance_kernels.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

namespace {

// An outline edge vector, possibly negated; not normalised.
struct EscapeDirection {
  // Wider than a coordinate because the difference of two 64-bit values can need 65 bits.
  Int128 dx = 0;
  Int128 dy = 0;
};

Int128 Abs(Int128 value) { return value < 0 ? -value : value; }

// Sign of a * b - c * d. Below 2^31 in magnitude, as a board's coordinates
// and their differences are, the products and their difference fit 64
// bits; the wide comparison is for the rest.
int ProductsSign(Int128 a, Int128 b, Int128 c, Int128 d) {
  // The bound is strict on both sides: each product then stays below 2^62 and their difference
  // below 2^63, so the narrow branch cannot overflow.
  constexpr Int128 kSmall = Int128{1} << 31;
  const auto small = [](Int128 v) { return v > -kSmall && v < kSmall; };
  if (small(a) && small(b) && small(c) && small(d)) {
    const std::int64_t difference = static_cast<std::int64_t>(a) * static_cast<std::int64_t>(b) -
                                    static_cast<std::int64_t>(c) * static_cast<std::int64_t>(d);
    return (difference > 0) - (difference < 0);
  }
  return geometry::CompareProducts(a, b, c, d);
}

// Sign of u x v and of u . v, exact for components that are differences of
// 64-bit coordinates.
int CrossSign(Int128 ux, Int128 uy, Int128 vx, Int128 vy) { return ProductsSign(ux, vy, uy, vx); }
// The dot product ux * vx + uy * vy is rewritten as ux * vx - (-uy) * vy, so one comparison helper
// serves both signs.
int DotSign(Int128 ux, Int128 uy, Int128 vx, Int128 vy) { return ProductsSign(ux, vx, -uy, vy); }

// Plated through-hole pads count here as well as surface pads, so they use up the side exit limit
// too.
bool IsCopperPad(const Pad& pad) { return pad.type != "np_thru_hole"; }

// Within this range every edge product, dot product and cross product below
// fits its 128-bit type; a board reaching past it (over two million
// kilometres) has no escape geometry rather than an overflow.
constexpr std::int64_t kSafeCoordinate = std::int64_t{1} << 61;

// With both ends strict, a difference of two coordinates stays below 2^62, a product of two
// differences below 2^124 and a sum of two such products below 2^125.
bool Safe(Point p) {
  return p.x > -kSafeCoordinate && p.x < kSafeCoordinate && p.y > -kSafeCoordinate && p.y < kSafeCoordinate;
}

bool AllSafe(const std::vector<Point>& points) {
  for (const Point& p : points) {
    if (!Safe(p)) return false;
  }
  return true;
}

// Projects the vector from the footprint origin to the pad centre on two adjacent outline edges
// and returns the edge along which the pad lies farther out, relative to its size. For a pad 2
// wide and 1 high, 5 above the origin, the edges are (2, 0) and (0, 1) and the dots 0 and 5; 0 * 1
// is less than 5 * 2, so the second edge wins. The first outline edge is taken to run along the
// pad's width.
std::optional<EscapeDirection> PrincipalEscapeDirection(const Footprint& footprint, const Pad& pad, Point pad_center,
                                                        const std::vector<Point>& outline) {
  if (pad.type != "smd" || pad.shape == "circle") return std::nullopt;
  // This position is local to the footprint, so zero means the pad sits on the origin and has no
  // outward side.
  if (pad.position.x == 0 && pad.position.y == 0) return std::nullopt;
  if (outline.size() != 4) return std::nullopt;
  if (!Safe(pad_center) || !Safe(footprint.position) || !AllSafe(outline)) return std::nullopt;

  // Both ends are board coordinates and so is the outline, so the footprint's rotation is already
  // contained in the vectors and is not applied again.
  const Int128 vx = Int128{pad_center.x} - footprint.position.x;
  const Int128 vy = Int128{pad_center.y} - footprint.position.y;
  const EscapeDirection e1{Int128{outline[1].x} - outline[0].x, Int128{outline[1].y} - outline[0].y};
  const EscapeDirection e2{Int128{outline[2].x} - outline[1].x, Int128{outline[2].y} - outline[1].y};
  const Int128 d1 = e1.dx * vx + e1.dy * vy;
  const Int128 d2 = e2.dx * vx + e2.dy * vy;
  const Int128 width = Abs(Int128{pad.size.x});
  const Int128 height = Abs(Int128{pad.size.y});

  // |d1| / w against |d2| / h: how far the pad lies from the origin along its
  // own two axes. A tie goes to the longer side, a square pad to its width.
  const int order = geometry::Compare(geometry::Int256::Product(Abs(d1), height),
                                      geometry::Int256::Product(Abs(d2), width));
  const bool prefer_second = order < 0 || (order == 0 && height > width);

  EscapeDirection chosen = prefer_second ? e2 : e1;
  Int128 dot = prefer_second ? d2 : d1;
  // When both pad sizes are zero the weighted comparison ties whatever the dots are, so the edge
  // it picks may have no outward part. The other edge is tried before giving up.
  if (dot == 0) {
    chosen = prefer_second ? e1 : e2;
    dot = prefer_second ? d1 : d2;
  }
  if (dot == 0) return std::nullopt;
  // The returned vector has a positive dot product with the origin-to-pad vector. Reversal, side
  // exits and the path test all rely on that sign.
  if (dot < 0) chosen = {-chosen.dx, -chosen.dy};
  return chosen;
}

// Gives the value and not just the sign, because EscapeAlong divides two of these to find a
// distance. It does not guard against overflow; the coordinate checks in PrincipalEscapeDirection
// do.
Int128 Cross(Int128 ax, Int128 ay, Int128 bx, Int128 by) { return ax * by - ay * bx; }

// Outward onto the grid: up to the next multiple for a positive offset, down
// to the previous one for a negative offset.
Int128 SnapOutward(Int128 coordinate, std::int64_t offset, std::int64_t grid) {
  // An axis that did not move keeps the pad centre's coordinate even if that is off the grid;
  // snapping it would bend a straight exit sideways.
  if (offset == 0) return coordinate;
  // Integer division truncates towards zero, so a negative coordinate can land above itself: -7 on
  // a grid of 5 gives -5, and the next line lowers it to -10. A positive offset then returns -5
  // and a negative one -10.
  Int128 floor = coordinate / grid * grid;
  if (floor > coordinate) floor -= grid;
  if (offset > 0) return floor == coordinate ? coordinate : floor + grid;
  return floor;
}

bool FitsInt64(Int128 value) {
  return value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max();
}

// Finds where a ray from the pad centre first meets the outline and goes on from there by the
// distance plus 1 nm. With the edge 500 away along +x, a distance of 200 and a centre at x = 1000,
// the reach is 701 and x becomes 1701, which a grid of 100 moves out to 1800.
std::optional<Point> EscapeAlong(EscapeDirection direction, Point pad_center, const std::vector<Point>& outline,
                                 std::int64_t distance_nm, std::int64_t grid_nm) {
  const long double dx = static_cast<long double>(direction.dx);
  const long double dy = static_cast<long double>(direction.dy);
  const long double length = std::hypot(dx, dy);
  // The length is a divisor further down, so a zero vector has to stop here.
  if (length == 0.0L || outline.empty()) return std::nullopt;

  std::optional<long double> nearest;
  const std::size_t n = outline.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point from = outline[i];
    const Point to = outline[(i + 1) % n];
    const Int128 ex = Int128{to.x} - from.x;
    const Int128 ey = Int128{to.y} - from.y;
    const Int128 qx = Int128{from.x} - pad_center.x;
    const Int128 qy = Int128{from.y} - pad_center.y;
    const Int128 den = Cross(direction.dx, direction.dy, ex, ey);
    // A parallel or zero-length edge has no single crossing with the ray. Where the ray runs into
    // a corner, the neighbouring edge reports it.
    if (den == 0) continue;
    const Int128 tn = Cross(qx, qy, ex, ey);
    const Int128 sn = Cross(qx, qy, direction.dx, direction.dy);
    // The crossing solves centre + t * direction = from + s * edge, with t = tn / den and s = sn /
    // den. The conditions t >= 0 and 0 <= s <= 1 are multiplied out by den, which keeps them exact
    // and turns the inequalities round when den is negative.
    const bool meets = den > 0 ? (tn >= 0 && sn >= 0 && sn <= den) : (tn <= 0 && sn <= 0 && sn >= den);
    if (!meets) continue;
    // The ratio counts in lengths of the direction vector, which is not normalised, so the length
    // converts it to nanometres.
    const long double along = length * (static_cast<long double>(tn) / static_cast<long double>(den));
    if (!nearest || along < *nearest) nearest = along;
  }
  if (!nearest) return std::nullopt;

  const long double reach = *nearest + static_cast<long double>(distance_nm) + 1.0L;
  const long double exact_x = reach * dx / length;
  const long double exact_y = reach * dy / length;
  // An offset past the coordinate range (an absurd distance) has no point.
  constexpr long double kLargestOffset = 0x1p62L;
  // Written as a negated less-than so that a NaN is refused too. It must come before the rounding,
  // whose result is unspecified for values outside the integer range.
  if (!(std::fabs(exact_x) < kLargestOffset) || !(std::fabs(exact_y) < kLargestOffset)) return std::nullopt;
  const auto offset_x = static_cast<std::int64_t>(std::llroundl(exact_x));
  const auto offset_y = static_cast<std::int64_t>(std::llroundl(exact_y));
  Int128 x = Int128{pad_center.x} + offset_x;
  Int128 y = Int128{pad_center.y} + offset_y;
  // The two coordinates are snapped separately, so on a slanted direction the result may lie
  // slightly off the ray.
  if (grid_nm > 1) {
    x = SnapOutward(x, offset_x, grid_nm);
    y = SnapOutward(y, offset_y, grid_nm);
  }
  // The centre and the bounded offset together still fit 64 bits; a very large grid can push the
  // snapped value past them.
  if (!FitsInt64(x) || !FitsInt64(y)) return std::nullopt;
  return Point{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
}

}  // namespace

std::optional<Point> SmdPadEscapePoint(const Footprint& footprint, const Pad& pad, Point pad_center,
                                       const std::vector<Point>& outline, std::int64_t distance_nm, bool reverse,
                                       std::int64_t grid_nm) {
  auto direction = PrincipalEscapeDirection(footprint, pad, pad_center, outline);
  if (!direction) return std::nullopt;
  // Turned before the ray is cast, so the distance is measured from the edge at the inward end.
  if (reverse) *direction = {-direction->dx, -direction->dy};
  return EscapeAlong(*direction, pad_center, outline, distance_nm, grid_nm);
}

std::vector<Point> SmdPadSideEscapePoints(const Footprint& footprint, const Pad& pad, Point pad_center,
                                          const std::vector<Point>& outline, std::uint64_t side_exit_pad_limit,
                                          std::int64_t distance_nm, std::int64_t grid_nm) {
  std::vector<Point> points;
  if (!SmdSideExitsAllowed(footprint, side_exit_pad_limit)) return points;
  const auto direction = PrincipalEscapeDirection(footprint, pad, pad_center, outline);
  if (!direction) return points;
  // A quarter turn each way: a principal direction of (0, 5) gives (-5, 0) and then (5, 0). A side
  // without a point is left out, so a lone entry does not tell which side it belongs to.
  for (const EscapeDirection side : {EscapeDirection{-direction->dy, direction->dx},
                                     EscapeDirection{direction->dy, -direction->dx}}) {
    if (auto point = EscapeAlong(side, pad_center, outline, distance_nm, grid_nm)) points.push_back(*point);
  }
  return points;
}

bool SmdSideExitsAllowed(const Footprint& footprint, std::uint64_t side_exit_pad_limit) {
  std::uint64_t copper_pads = 0;
  for (const Pad& pad : footprint.pads) {
    if (IsCopperPad(pad)) ++copper_pads;
  }
  // A limit of 0 switches side exits off, and a footprint without copper pads never gets them.
  return copper_pads >= 1 && copper_pads <= side_exit_pad_limit;
}

bool SmdPadEscapePathIsLegal(const Footprint& footprint, const Pad& pad, Point pad_center,
                             const std::vector<Point>& outline, const std::vector<Point>& path,
                             const SmdExitRule& rule) {
  // The prepared exit borrows the outline only for the length of this call.
  return SmdPadEscapePathIsLegal(PrepareSmdPadExit(footprint, pad, pad_center, outline, rule), path);
}

SmdPadExit PrepareSmdPadExit(const Footprint& footprint, const Pad& pad, Point pad_center,
                             const std::vector<Point>& outline, const SmdExitRule& rule) {
  SmdPadExit exit;
  exit.centre = pad_center;
  // Stored as a pointer and not copied, so a temporary outline must not be passed by a caller that
  // keeps the result.
  exit.outline = &outline;
  for (const Point& corner : outline) exit.outline_box.Include(corner);
  const std::optional<EscapeDirection> principal = PrincipalEscapeDirection(footprint, pad, pad_center, outline);
  // The centre, outline and box are already set here, so PointInOrOnPadOutline also works for a
  // pad that has no principal axis.
  if (!principal) return exit;
  exit.any_path = false;
  exit.axis_dx = principal->dx;
  exit.axis_dy = principal->dy;
  exit.either_end = rule.either_end;
  exit.sides = SmdSideExitsAllowed(footprint, rule.side_exit_pads);
  return exit;
}

bool PointInOrOnPadOutline(const SmdPadExit& exit, Point point) {
  // Nothing outside the corners' box lies in or on the outline.
  const Bounds& box = exit.outline_box;
  // The box is invalid when the outline has no corners, and then the answer is false without
  // reading the outline.
  if (!box.valid || point.x < box.min_x || point.x > box.max_x || point.y < box.min_y || point.y > box.max_y) {
    return false;
  }
  return geometry::PointInOrOnPolygon(point, *exit.outline);
}

bool SmdPadEscapePathIsLegal(const SmdPadExit& exit, std::span<const Point> path) {
  if (exit.any_path) return true;
  const Point pad_center = exit.centre;
  // A single point has no first step, and a path from elsewhere on the pad is refused even if its
  // direction is right.
  if (path.size() < 2 || path.front() != pad_center) return false;

  const Int128 sx = Int128{path[1].x} - pad_center.x;
  const Int128 sy = Int128{path[1].y} - pad_center.y;
  if (sx == 0 && sy == 0) return false;
  EscapeDirection d{exit.axis_dx, exit.axis_dy};
  int along = DotSign(d.dx, d.dy, sx, sy);
  // A step towards the inward end is handled by turning the axis round, so the tests below need
  // only one case.
  if (exit.either_end && along < 0) {
    d = {-d.dx, -d.dy};
    along = -along;
  }
  int across = CrossSign(d.dx, d.dy, sx, sy);
  // A zero dot means the step is square to the axis. With axis (0, 5) and step (3, 0) the cross is
  // negative, the axis turns to (5, 0), and the step now runs along it with no sideways part.
  if (along == 0 && exit.sides) {
    // Turned a quarter towards the step: the step now runs along it.
    d = across > 0 ? EscapeDirection{-d.dy, d.dx} : EscapeDirection{d.dy, -d.dx};
    along = DotSign(d.dx, d.dy, sx, sy);
    across = CrossSign(d.dx, d.dy, sx, sy);
  }
  // The step must lie exactly on the axis: for axis (0, 5) a step of (1, 1000) is refused for its
  // single nanometre sideways.
  if (across != 0 || along <= 0) return false;

  // The path must run straight out along the first step until it has left
  // the pad's copper; what it does afterwards is no longer the pad's concern.
  // The first step runs along itself.
  if (!PointInOrOnPadOutline(exit, path[1])) return true;
  // Later points are measured from the pad centre against the first step, not from the point
  // before. They may come nearer the centre again but must not reach or pass it.
  for (std::size_t i = 2; i < path.size(); ++i) {
    const Int128 ox = Int128{path[i].x} - pad_center.x;
    const Int128 oy = Int128{path[i].y} - pad_center.y;
    if (CrossSign(sx, sy, ox, oy) != 0 || DotSign(sx, sy, ox, oy) <= 0) return false;
    if (!PointInOrOnPadOutline(exit, path[i])) return true;
  }
  // The path ended while still in or on the pad outline, so it never completed an exit.
  return false;
}

bool PadOnLayer(const RoutingStackup& stackup, const Pad& pad, const Footprint& footprint, RoutingLayer layer) {
  const std::string_view name = LayerName(stackup, layer);
  // A layer past the stackup carries no copper, whatever the pad lists.
  if (name.empty()) return false;
  if (pad.layers.empty()) return footprint.layer == name;
  for (const std::string& listed : pad.layers) {
    if (listed == name || listed == "*.Cu") return true;
  }
  return false;
}

bool PadOnEveryEnabledLayer(const RoutingStackup& stackup, const Pad& pad, const Footprint& footprint) {
  for (std::uint64_t index = 0; index < stackup.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (stackup.Enabled(layer) && !PadOnLayer(stackup, pad, footprint, layer)) return false;
  }
  // Disabled layers are not asked about, and a stackup with no enabled layer gives true.
  return true;
}

bool SameNetPadCopperAt(const Board& board, const RoutingStackup& stackup, Point point, RoutingLayer layer, int net) {
  std::vector<Point> polygon(4);
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      // The net and layer are compared before the corners are computed, which spares that work for
      // pads that cannot match. The net is compared as given, so 0 matches pads whose net is 0.
      if (pad.net != net || !PadOnLayer(stackup, pad, footprint, layer)) continue;
      const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
      polygon.assign(corners.begin(), corners.end());
      if (geometry::PointInOrOnPolygon(point, polygon)) return true;
    }
  }
  return false;
}

std::optional<std::array<Point, 4>> OffsetCopperCorners(const Board& board, const Footprint& footprint,
                                                        const Pad& pad) {
  if (pad.copper_offset == Point{0, 0}) return std::nullopt;
  Footprint pad_frame;  // only a frame: the pad's position and turn in its footprint
  pad_frame.position = pad.position;
  pad_frame.rotation = pad.rotation;
  Pad copper = pad;
  // The offset is given in the pad's own frame. Passing it through a footprint that carries the
  // pad's position and rotation yields a footprint-local position, which is what PadBoardCorners
  // expects.
  copper.position = board.FootprintBoardPosition(pad_frame, pad.copper_offset);
  return board.PadBoardCorners(footprint, copper);
}

bool DiscTouchesPadOutline(const std::array<Point, 4>& corners, Point center, std::int64_t radius_nm) {
  const std::vector<Point> polygon(corners.begin(), corners.end());
  // Needed besides the edge test, because a small disc deep inside a large pad comes near none of
  // its edges.
  if (geometry::PointInOrOnPolygon(center, polygon)) return true;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (PointCloserThanToSegment(center, corners[i], corners[(i + 1) % corners.size()], radius_nm)) return true;
  }
  return false;
}

bool ViaSegmentContactIsCentred(Point via_center, std::int64_t via_radius_nm, Point start, Point end,
                                std::int64_t half_width_nm) {
  // Contact through the centre is accepted first, since the distance test below would refuse it.
  // With a via radius of 300 and a half width of 100, a distance of 0 passes, 250 fails and 400
  // passes, as touching exactly is not overlap.
  if (PointOnSegment(via_center, start, end)) return true;
  // Saturated: reaches near the 64-bit limit must not wrap to a small one.
  const Int128 reach = std::clamp<Int128>(Int128{via_radius_nm} + half_width_nm,
                                          std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max());
  return !PointCloserThanToSegment(via_center, start, end, static_cast<std::int64_t>(reach));
}

Bounds ViaContactBox(Point from, Point to, std::int64_t via_radius_nm, std::int64_t half_width_nm) {
  // The reach ViaSegmentContactIsCentred tests with; nothing is closer than
  // a reach of 0 or less.
  const Int128 reach = std::clamp<Int128>(Int128{via_radius_nm} + half_width_nm,
                                          std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max());
  if (reach <= 0) return Bounds{};
  // The box of the two ends grown by the reach, saturated at the 64-bit
  // limits.
  return Bounds{ClampToInt64(Int128{std::min(from.x, to.x)} - reach), ClampToInt64(Int128{std::min(from.y, to.y)} - reach),
                ClampToInt64(Int128{std::max(from.x, to.x)} + reach), ClampToInt64(Int128{std::max(from.y, to.y)} + reach),
                true};
}

bool SegmentContactsSameNetViasOnlyAtCentres(const Board& board, int net, Point start, Point end,
                                             std::int64_t half_width_nm) {
  LAPWATCH_SCOPE();
  // Scans the board's vias and builds a new list on each call.
  return SegmentContactsViasOnlyAtCentres(NetVias(board, net), start, end, half_width_nm);
}

bool SegmentContactsViasOnlyAtCentres(std::span<const Via* const> net_vias, Point start, Point end,
                                      std::int64_t half_width_nm) {
  return std::all_of(net_vias.begin(), net_vias.end(), [&](const Via* via) {
    // Integer halving rounds an odd diameter down, so 601 gives a radius of 300. A net without
    // vias passes.
    return ViaSegmentContactIsCentred(via->position, via->diameter / 2, start, end, half_width_nm);
  });
}

std::vector<const Via*> NetVias(const Board& board, int net) {
  std::vector<const Via*> vias;
  for (const Via& via : board.vias) {
    // The pointers refer into the board's own via list and become invalid when that list
    // reallocates or is replaced.
    if (via.net == net) vias.push_back(&via);
  }
  return vias;
}

}  // namespace router::routing
