#pragma once

// Exact geometry of circular arcs given by three integer points: start S, a
// point M on the arc and end E. Every decision is taken in 128- and 256-bit
// integer arithmetic; floating point only seeds searches whose results are
// then tested exactly. A kernel that builds a circle accepts coordinates
// within +-2147483647 only; outside that range, or for collinear points (two
// equal points included), each gives the neutral answer stated for it.
//
// Counter-clockwise means a positive Orientation(S, M, E), the sense of
// increasing atan2 angle (clockwise on screen, where y points down).
//
// Built on them: covers of an arc by straight pieces with an allowance each,
// and integer points exactly on a circle.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"

namespace router::geometry {

// An unsigned 256-bit integer, least significant word first.
struct UInt256 {
  std::array<std::uint64_t, 4> limbs{};

  friend bool operator==(const UInt256&, const UInt256&) = default;
  friend std::strong_ordering operator<=>(const UInt256& a, const UInt256& b) {
    for (int i = 3; i >= 0; --i) {
      if (a.limbs[i] != b.limbs[i]) return a.limbs[i] <=> b.limbs[i];
    }
    return std::strong_ordering::equal;
  }
};

// The exact circle through S, M and E: centre S + (numerator_x,
// numerator_y) / denominator, radius |(numerator_x, numerator_y)| /
// denominator. Within the input range the numerators stay below 2^98 and
// the denominator below 2^67.
struct ArcCircle {
  Point origin;  // S
  Int128 numerator_x = 0;
  Int128 numerator_y = 0;
  Int128 denominator = 0;  // always positive

  // (radius * denominator)^2.
  [[nodiscard]] UInt256 ScaledRadiusSquared() const;
};

// Empty when a coordinate is out of range or the points are collinear.
[[nodiscard]] std::optional<ArcCircle> CircleThrough(Point start, Point mid, Point end);

// True when the arc turns counter-clockwise.
[[nodiscard]] bool ArcOrientationOf(Point start, Point mid, Point end);

// 0 minor arc (also without a circle), 1 exactly half a circle, 2 major arc.
[[nodiscard]] int ArcSweepOf(Point start, Point mid, Point end);

// True when the ray from the centre along `direction` passes through the
// arc, both ends included; false for a zero direction or no circle.
[[nodiscard]] bool DirectionWithinSweep(Point start, Point mid, Point end, Point direction);

// True when the point lies exactly on the circle and within the sweep.
[[nodiscard]] bool PointOnArc(Point start, Point mid, Point end, Point point);

// The arc's exact axis-aligned bounds: the integer box around its points and
// the extremes its sweep passes. An extreme beyond the 64-bit range
// saturates there. Without a circle, the bounds of the three points.
[[nodiscard]] Bounds ArcBounds(Point start, Point mid, Point end);

// Lower and upper bounds of the arc's length in nm; the lower is never above
// the upper. Sums that would pass 2^64 - 1 stop there.
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> ArcLengthBoundsNm(Point start, Point mid, Point end);

// The directions of travel at the start and at the end, each halved until
// both components lie within +-(2^31 - 1); zero vectors without a circle.
[[nodiscard]] std::pair<Point, Point> ArcEndpointTangents(Point start, Point mid, Point end);

// The centre when it is an integer point within +-(2^31 - 1).
[[nodiscard]] std::optional<Point> IntegerCentre(Point start, Point mid, Point end);

// Every point of the arc between `from` and `to` lies within
// `allowance_nm` of that segment.
struct ArcCoverPiece {
  Point from;
  Point to;
  std::int64_t allowance_nm = 0;
};

struct ArcCover {
  std::vector<ArcCoverPiece> pieces;  // from the arc's start to its end
  bool ok = false;                    // then `code` is empty and `pieces` is not
  std::int64_t max_allowance_nm = 0;
  std::int64_t rounding_nm = 0;  // 2 once the radius passed, the slack in every allowance
  std::int64_t piece_count = 0;  // chain vertices minus one, once they exist
  // Empty, "ARC_COVER_DEGENERATE", "ARC_COVER_RADIUS_TOO_SMALL",
  // "ARC_COVER_BUDGET_EXCEEDED", "ARC_COVER_VERTEX_OFF_CIRCLE" or
  // "ARC_COVER_SWEEP_NOT_COVERED". Pieces left by a failure mean nothing.
  std::string_view code;
};

// Covers the arc from S through M to E by a chain of straight pieces whose
// chord vertices lie on the circle, sized for `tolerance_nm` and refused
// before any vertex is made when more than `budget` pieces would be needed.
// A radius above 2^60 nm, whose arc is straight to within a few nanometres
// over the whole coordinate range, counts as degenerate.
[[nodiscard]] ArcCover CoverArc(Point start, Point mid, Point end, std::int64_t tolerance_nm, std::uint64_t budget);

// An integer point exactly on the circle about `centre` through `start`,
// strictly inside the minor arc from `start` to `end`, found by rotating
// start - centre by primitive Pythagorean triples of hypotenuse at most
// `largest_hypotenuse`, the smallest first. Empty when none fits, or when
// `end` is not on that circle, equals `start` or lies opposite it. The search
// keeps every rotation it tries, so its memory grows with the hypotenuse.
[[nodiscard]] std::optional<Point> LatticeMidOfMinorArc(Point start, Point end, Point centre,
                                                        std::int64_t largest_hypotenuse);

}  // namespace router::geometry
