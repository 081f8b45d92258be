/*
 * Turns pad geometry, widths and clearances into figures for package escape: the margins and trace
 * counts of a ball grid, the narrowest gap in rows of pins, the angles at which tracks enter pads,
 * and pins per square inch. The four measurements are independent and leave the board unchanged.
 * The grid and row evaluations share RowPads, which drops exposed pads, and TracesThroughGap,
 * which turns a gap into a number of traces. When input is unsuitable they return early, with the
 * remaining fields at their defaults.
 */
#include "routing/escape/package_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "routing/escape/nanometre_rounding.h"
#include "routing/legality/pad_escape.h"
#include "routing/model/routing_model.h"

namespace router::routing {
namespace {

// Centres this close stand on one line, and a pitch this close is the pitch.
constexpr std::int64_t kLineToleranceNm = 1000;
constexpr double kSquareRootOfTwo = 1.4142135623730951;
// An inch is 25400000 nm, and its square is 6.4516e14.
constexpr double kSquareNanometresPerSquareInch = 6.4516e14;

// The pad's extent along the footprint's x (or y) axis; the footprint's own
// rotation plays no part.
double ExtentAlong(const Pad& pad, bool along_x) {
  // The pad's rotation is in thousandths of a degree. The result is the width of the rotated
  // rectangle's bounding box: 1000000 by 500000 turned by 90000 measures 500000 along x. A circle
  // uses size.x alone.
  const double w = static_cast<double>(pad.size.x);
  if (pad.shape == "circle") return w;
  const double h = static_cast<double>(pad.size.y);
  const double a = static_cast<double>(pad.rotation) / 1000.0 * (3.14159265358979323846 / 180.0);
  if (along_x) return std::fabs(std::cos(a) * w) + std::fabs(std::sin(a) * h);
  return std::fabs(std::sin(a) * w) + std::fabs(std::cos(a) * h);
}

// Bounding rectangle for every shape, circles included; the product of two 64-bit sizes needs 128
// bits.
Int128 Area(const Pad& pad) { return Int128{pad.size.x} * pad.size.y; }

// The footprint's copper pads less its exposed pads (an area of at least the
// multiple of the median area), in pad order. Two pads or fewer are kept.
std::vector<const Pad*> RowPads(const Footprint& footprint, std::int64_t area_multiple) {
  // The pointers refer into footprint.pads, so the footprint must outlive the list and keep its
  // pads in place.
  std::vector<const Pad*> pads;
  for (const Pad& pad : footprint.pads) {
    if (IsCopperPad(pad)) pads.push_back(&pad);
  }
  if (pads.size() <= 2) return pads;
  std::vector<Int128> areas;
  areas.reserve(pads.size());
  for (const Pad* pad : pads) areas.push_back(Area(*pad));
  std::sort(areas.begin(), areas.end());
  // The upper of the two middle values when the count is even. For areas 6, 6, 6, 6 and 100 and a
  // multiple of 4, the limit is 24 and only the last pad is dropped.
  const Int128 median = areas[areas.size() / 2];
  // Both factors fit 64 bits and the median is a product of two, so the
  // limit can pass 128 bits only with 2^62-nm pads; saturate it there.
  const Int128 limit = (median != 0 && Int128{area_multiple} > std::numeric_limits<Int128>::max() / median)
                           ? std::numeric_limits<Int128>::max()
                           : Int128{area_multiple} * median;
  std::erase_if(pads, [&](const Pad* pad) { return Area(*pad) >= limit; });
  return pads;
}

// Widened first, because the difference of two 64-bit coordinates can overflow 64 bits.
Int128 AbsDiff(std::int64_t a, std::int64_t b) {
  const Int128 d = Int128{a} - b;
  return d < 0 ? -d : d;
}

// The cast is lossless, as TracesThroughGap returns 0 or a positive count.
std::uint64_t TraceCount(std::int64_t gap, std::int64_t width, std::int64_t clearance) {
  return static_cast<std::uint64_t>(TracesThroughGap(gap, width, clearance));
}

// The layer the stackup gives a name, or none when it has no such layer or
// holds it past the 256 layers a routing layer can name.
std::optional<RoutingLayer> LayerNamed(const RoutingStackup& stackup, const std::string& name) {
  const std::vector<std::string>& names = stackup.Names();
  const auto found = std::find(names.begin(), names.end(), name);
  // The index is tested before MakeRoutingLayer sees it, so a layer too deep in the stackup yields
  // none instead of an exception.
  if (found == names.end() || found - names.begin() > 255) return std::nullopt;
  return MakeRoutingLayer(static_cast<std::uint64_t>(found - names.begin()));
}

// Where the track crosses the pad's edge: the angle between the track and the
// first edge it crosses, in degrees; none when it crosses no edge.
std::optional<double> EntryAngle(const Track& track, const std::array<Point, 4>& corners) {
  const double sx = static_cast<double>(track.start.x);
  const double sy = static_cast<double>(track.start.y);
  const double tx = static_cast<double>(track.end.x) - sx;
  const double ty = static_cast<double>(track.end.y) - sy;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point q = corners[i];
    const Point next = corners[(i + 1) % 4];
    const double qx = static_cast<double>(q.x);
    const double qy = static_cast<double>(q.y);
    const double ex = static_cast<double>(next.x) - qx;
    const double ey = static_cast<double>(next.y) - qy;
    // Solves start + u * track = corner + v * edge with cross products; u runs along the track and
    // v along the edge, and both must lie in 0 to 1 for a real crossing. A zero d means the two
    // are parallel or one has no length, which also keeps the divisions below from dividing by
    // zero.
    const double d = tx * ey - ty * ex;
    if (d == 0) continue;
    const double u = ((qx - sx) * ey - (qy - sy) * ex) / d;
    const double v = ((qx - sx) * ty - (qy - sy) * tx) / d;
    if (u < 0 || u > 1 || v < 0 || v > 1) continue;
    // The absolute value folds the angle into 0 to 90 degrees, whichever way track and edge run;
    // 90 is a square entry.
    const double cosine = std::fabs(tx * ex + ty * ey) / (std::hypot(tx, ty) * std::hypot(ex, ey));
    // Rounding can push the cosine just above 1, where acos would return NaN.
    return std::acos(std::min(1.0, cosine)) * 180.0 / 3.14159265358979323846;
  }
  return std::nullopt;
}

}  // namespace

std::int64_t TracesThroughGap(std::int64_t gap, std::int64_t width, std::int64_t clearance) {
  const Int128 step = Int128{width} + clearance;
  // Even one trace needs its width plus a clearance on both sides. The step test also keeps the
  // division below from a zero divisor.
  if (step <= 0 || Int128{gap} < Int128{width} + 2 * Int128{clearance}) return 0;
  // n traces take n widths and n + 1 clearances. A gap of 500000 with width and clearance of
  // 100000 gives 400000 / 200000 = 2, and two traces fill it exactly: 200000 + 300000.
  return ClampToInt64((Int128{gap} - clearance) / step);
}

GridArrayRoom EvaluateGridArray(const Board& board, std::uint64_t footprint_index, const PackageShape& shape,
                                const PackageRuleInputs& inputs) {
  // The footprint index and pitch are set even when an early return leaves the margins unset.
  GridArrayRoom room;
  room.footprint = footprint_index;
  room.pitch = shape.pitch;
  if (footprint_index >= board.footprints.size()) return room;
  const std::vector<const Pad*> balls = RowPads(board.footprints[footprint_index], inputs.thresholds.area_multiple);
  if (balls.empty() || shape.pitch <= 0) return room;

  std::vector<std::int64_t> sides;
  sides.reserve(balls.size());
  for (const Pad* ball : balls) sides.push_back(std::min(ball->size.x, ball->size.y));
  std::sort(sides.begin(), sides.end());
  // The median of each ball's shorter side, so a few odd pads do not shift the figures.
  room.ball = sides[sides.size() / 2];

  // Each margin below is the distance between two centres less the copper or hole radii and the
  // required clearance; a negative one is the amount missing. With pitch 800000, via 450000, ball
  // 400000 and clearance 100000, dogbone_copper is 565685 - 225000 - 200000 - 100000 = 40685.
  const double p = static_cast<double>(shape.pitch);
  const double b = static_cast<double>(room.ball);
  const double v = static_cast<double>(inputs.via_diameter);
  const double d = static_cast<double>(inputs.via_drill);
  const double c = static_cast<double>(inputs.clearance);
  const double k = static_cast<double>(inputs.hole_clearance);
  // p / sqrt(2) runs from a ball centre to the middle of its square of four.
  room.dogbone_copper = RoundedNm(p / kSquareRootOfTwo - v / 2 - b / 2 - c);
  room.dogbone_hole = RoundedNm(p / kSquareRootOfTwo - d / 2 - b / 2 - k);
  // Neighbouring dogbone vias are shifted alike, so they stand one pitch apart, just as vias in
  // balls do.
  room.dogbone_via = RoundedNm(p - v - c);
  room.land_in_ball = ClampToInt64(Int128{room.ball} - inputs.via_diameter);
  // A via in a ball presents whichever is wider, the ball or the via's land, to the neighbouring
  // ball.
  room.in_pad_copper = RoundedNm(p - std::max(b / 2, v / 2) - b / 2 - c);
  room.in_pad_hole = RoundedNm(p - d / 2 - b / 2 - k);
  room.in_pad_via = RoundedNm(p - v - c);
  // FanoutGridArrays uses this count as the innermost ring that needs no via. A pitch of 800000
  // and balls of 400000 leave a gap of 400000, which holds one trace at width and clearance
  // 100000.
  room.mount_channel_traces =
      TraceCount(ClampToInt64(Int128{shape.pitch} - room.ball), inputs.trace_width, inputs.clearance);
  room.via_channel_traces =
      TraceCount(ClampToInt64(Int128{shape.pitch} - inputs.via_diameter), inputs.trace_width, inputs.clearance);
  return room;
}

ChannelRoom EvaluateChannels(const Board& board, std::uint64_t footprint_index, const PackageShape& shape,
                             const PackageRuleInputs& inputs) {
  ChannelRoom room;
  room.footprint = footprint_index;
  const bool qualifies = shape.family == PackageFamily::SmallOutline || shape.family == PackageFamily::QuadFlat ||
                         shape.family == PackageFamily::QuadNoLead || shape.family == PackageFamily::ThroughHoleInline;
  if (!qualifies || shape.pitch <= 0 || footprint_index >= board.footprints.size()) return room;
  room.pitch = shape.pitch;

  const std::vector<const Pad*> pads = RowPads(board.footprints[footprint_index], inputs.thresholds.area_multiple);
  // Kept optional because overlapping pads give a genuine gap of zero or less, which must not be
  // confused with no pair found.
  std::optional<double> smallest;
  for (std::size_t i = 0; i < pads.size(); ++i) {
    // Neighbours are found by position and not by pad order, so every pair is compared.
    for (std::size_t j = i + 1; j < pads.size(); ++j) {
      const Pad& a = *pads[i];
      const Pad& b = *pads[j];
      const Int128 dx = AbsDiff(a.position.x, b.position.x);
      const Int128 dy = AbsDiff(a.position.y, b.position.y);
      double gap = 0;
      // Pads are row neighbours when they share a line and their centres are one pitch apart, both
      // within the tolerance; this leaves out pads two pitches away and opposite rows at another
      // distance.
      if (dy <= kLineToleranceNm && AbsDiff(ClampToInt64(dx), shape.pitch) <= kLineToleranceNm) {
        gap = static_cast<double>(dx) - (ExtentAlong(a, true) + ExtentAlong(b, true)) / 2;
      } else if (dx <= kLineToleranceNm && AbsDiff(ClampToInt64(dy), shape.pitch) <= kLineToleranceNm) {
        gap = static_cast<double>(dy) - (ExtentAlong(a, false) + ExtentAlong(b, false)) / 2;
      } else {
        continue;
      }
      if (!smallest || gap < *smallest) smallest = gap;
    }
  }
  if (smallest) {
    room.gap = RoundedNm(*smallest);
    room.traces = TraceCount(room.gap, inputs.trace_width, inputs.clearance);
  }
  return room;
}

PadEntryReport MeasurePadEntries(const Board& board, const PackageThresholds& thresholds) {
  PadEntryReport report;
  const RoutingStackup stackup = RoutingStackupForBoard(board);
  for (const Track& track : board.tracks) {
    // A track without length has no direction, so no entry angle can be measured.
    if (track.net <= 0 || track.start == track.end) continue;
    // A track on another copper layer never touches the pad's copper, however
    // its ends lie in the plane.
    const std::optional<RoutingLayer> layer = LayerNamed(stackup, track.layer);
    if (!layer) continue;
    for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
      const Footprint& footprint = board.footprints[f];
      for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
        const Pad& pad = footprint.pads[p];
        // A roundrect is measured by its four corner points, as if its corners were sharp.
        if (pad.net != track.net || (pad.shape != "rect" && pad.shape != "roundrect") || !IsCopperPad(pad)) continue;
        if (!PadOnLayer(stackup, pad, footprint, *layer)) continue;
        const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
        const std::vector<Point> polygon(corners.begin(), corners.end());
        const bool start_in = geometry::PointInOrOnPolygon(track.start, polygon);
        const bool end_in = geometry::PointInOrOnPolygon(track.end, polygon);
        // Only a track with exactly one end on the pad enters it; one with both ends inside or
        // both outside is not counted, even if it passes straight across.
        if (start_in == end_in) continue;
        const std::optional<double> angle = EntryAngle(track, corners);
        if (!angle) continue;
        ++report.entries;
        // The two thresholds are tested separately, so one entry can count as oblique and also be
        // listed as acute.
        if (*angle < thresholds.oblique_degrees) ++report.oblique;
        if (*angle < thresholds.acute_degrees) report.acute.push_back(AcutePadEntry{f, p, *angle});
      }
    }
  }
  return report;
}

BoardDensity MeasureBoardDensity(const Board& board) {
  BoardDensity density;
  for (const Footprint& footprint : board.footprints) {
    density.pins += static_cast<std::uint64_t>(
        std::count_if(footprint.pads.begin(), footprint.pads.end(), [](const Pad& pad) { return IsCopperPad(pad); }));
  }
  const geometry::BoardOutline outline = geometry::BuildBoardOutline(board, 10000);
  // The pins are already counted here, so a board without a usable outline still reports them,
  // with no area or density.
  if (!outline.Valid() || outline.points.size() <= 2) return density;
  double sum = 0;
  const std::vector<Point>& points = outline.points;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point a = points[i];
    const Point b = points[(i + 1) % points.size()];
    // Shoelace sum in floating point, since coordinate products can exceed 64 bits. The modulo
    // closes the outline, and the absolute value taken afterwards makes its direction irrelevant.
    // A square of 25400000 sums to twice 6.4516e14, hence one square inch.
    sum += static_cast<double>(a.x) * static_cast<double>(b.y) - static_cast<double>(b.x) * static_cast<double>(a.y);
  }
  density.square_inches = std::fabs(sum) * 0.5 / kSquareNanometresPerSquareInch;
  if (density.square_inches > 0)
    density.pins_per_square_inch = static_cast<double>(density.pins) / density.square_inches;
  return density;
}

}  // namespace router::routing
