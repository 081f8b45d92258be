/*
 * Checks how a track may leave a surface-mount pad and when copper counts as touching a pad or a
 * via. PadUnderTest derives the centre and outline from one footprint and passes them to the
 * escape functions, so the exit point and the path check work on the same geometry. The later
 * PadContact tests call the contact functions directly with pads, discs and segments. Many cases
 * come in pairs 1 nm apart to pin down whether a limit itself is included. The tests share
 * constants and builders but no changing state.
 */
#include "routing/legality/pad_escape.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1000000;

Pad SmdPad(Point position, Point size, std::int32_t net = 1) {
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = "rect";
  pad.position = position;
  pad.size = size;
  pad.layers = {"F.Cu"};
  pad.net = net;
  return pad;
}

Footprint PartWith(Point position, std::vector<Pad> pads) {
  Footprint footprint;
  footprint.reference = "U1";
  footprint.layer = "F.Cu";
  footprint.position = position;
  footprint.pads = std::move(pads);
  return footprint;
}

// The pad under test is the footprint's first pad.
struct PadUnderTest {
  // Stays empty; it serves to call the functions that turn pad positions into board positions.
  Board board;
  Footprint footprint;
  Point centre;
  // A vector and not an array, so that a test can shorten it to a malformed outline.
  std::vector<Point> outline;

  // Reads the pad from the member, because part has been moved from by then. The footprint must
  // hold at least one pad, or front() is undefined.
  explicit PadUnderTest(Footprint part) : footprint(std::move(part)) {
    const Pad& pad = footprint.pads.front();
    centre = board.PadBoardPosition(footprint, pad);
    const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
    outline.assign(corners.begin(), corners.end());
  }
  // Looked up on each call instead of being stored as a pointer, so a copy of the struct refers to
  // its own footprint.
  const Pad& pad() const { return footprint.pads.front(); }
  // A grid of 1 leaves the exit point unsnapped, since every coordinate is a multiple of it.
  std::optional<Point> Exit(std::int64_t distance, bool reverse = false, std::int64_t grid = 1) const {
    return SmdPadEscapePoint(footprint, pad(), centre, outline, distance, reverse, grid);
  }
  bool PathLegal(const std::vector<Point>& path, SmdExitRule rule) const {
    return SmdPadEscapePathIsLegal(footprint, pad(), centre, outline, path, rule);
  }
};

const Point kOrigin{10 * kMm, 20 * kMm};

// The exit lies half the pad's extent plus the distance plus 1 nm from the centre: 1000000 +
// 125000 + 1 = 1125001 for the first case. The additional 1 nm puts it strictly beyond the
// requested distance.
TEST(SmdPadEscape, ExitsAwayFromTheOriginAlongTheAxisTheCentreLiesFartherOn) {
  struct Case {
    const char* name;
    Point position;
    Point size;
    Point offset;  // expected exit relative to the pad centre, distance 125000
  };
  // When the centre is equally far out on both axes, the pad's longer side decides, and a square
  // pad falls back to x.
  const Case cases[] = {
      {"right of origin", {3 * kMm, 0}, {2 * kMm, 1 * kMm}, {kMm + 125001, 0}},
      {"below origin", {0, 3 * kMm}, {2 * kMm, 1 * kMm}, {0, kMm / 2 + 125001}},
      {"left of origin", {-3 * kMm, 0}, {2 * kMm, 1 * kMm}, {-kMm - 125001, 0}},
      {"diagonal tie, wide pad", {2 * kMm, 2 * kMm}, {2 * kMm, 1 * kMm}, {kMm + 125001, 0}},
      {"diagonal tie, tall pad", {2 * kMm, 2 * kMm}, {1 * kMm, 2 * kMm}, {0, kMm + 125001}},
      {"diagonal tie, square pad", {2 * kMm, 2 * kMm}, {1 * kMm, 1 * kMm}, {kMm / 2 + 125001, 0}},
      {"mostly along y", {1 * kMm, 3 * kMm}, {1 * kMm, 1 * kMm}, {0, kMm / 2 + 125001}},
  };
  for (const Case& c : cases) {
    const PadUnderTest t(PartWith(kOrigin, {SmdPad(c.position, c.size)}));
    const std::optional<Point> exit = t.Exit(125000);
    ASSERT_TRUE(exit.has_value()) << c.name;
    EXPECT_EQ(*exit, (Point{t.centre.x + c.offset.x, t.centre.y + c.offset.y})) << c.name;
    // The reversed exit mirrors the outward one through the pad centre, towards the footprint
    // origin.
    const std::optional<Point> inward = t.Exit(125000, /*reverse=*/true);
    ASSERT_TRUE(inward.has_value()) << c.name;
    EXPECT_EQ(*inward, (Point{t.centre.x - c.offset.x, t.centre.y - c.offset.y})) << c.name;
  }
}

// Having no axis means no exit point is offered, but also that no path is refused. Callers
// therefore cannot read a missing exit as a ban on routing.
TEST(SmdPadEscape, PadsWithoutAPrincipalAxisHaveNoExitAndNoConstraint) {
  struct Case {
    const char* name;
    Pad pad;
    bool three_point_outline;
  };
  // The centre coincides with the footprint origin, so there is no direction that leads away from
  // it.
  Pad at_origin = SmdPad({0, 0}, {2 * kMm, kMm});
  Pad through = SmdPad({3 * kMm, 0}, {2 * kMm, kMm});
  through.type = "thru_hole";
  Pad circle = SmdPad({3 * kMm, 0}, {kMm, kMm});
  circle.shape = "circle";
  const Case cases[] = {
      {"pad at the footprint origin", at_origin, false},
      {"through-hole pad", through, false},
      {"circle pad", circle, false},
      {"outline of three points", SmdPad({3 * kMm, 0}, {2 * kMm, kMm}), true},
  };
  for (const Case& c : cases) {
    PadUnderTest t(PartWith(kOrigin, {c.pad}));
    if (c.three_point_outline) t.outline.pop_back();
    EXPECT_FALSE(t.Exit(0).has_value()) << c.name;
    EXPECT_TRUE(SmdPadSideEscapePoints(t.footprint, t.pad(), t.centre, t.outline, 3, 0, 1).empty()) << c.name;
    // This path neither starts at the pad centre nor runs straight, so it would fail on a pad that
    // has an axis.
    EXPECT_TRUE(t.PathLegal({{0, 0}, {5, 7}, {-3, 1}}, {.either_end = false, .side_exit_pads = 0})) << c.name;
    EXPECT_TRUE(t.PathLegal({}, {})) << c.name;
  }
}

// Snapping moves the exit away from the pad, never back towards it: 1234567 becomes 1300000 when
// leaving towards +x and 1200000 when leaving towards -x. The other coordinate keeps its off-grid
// 50001, because moving it would take the point off the pad's axis.
TEST(SmdPadEscape, GridSnapsEachMovedCoordinateOutward) {
  // A 200000 x 100000 pad, 1000000 from its footprint origin along x; the
  // origin's y of 50001 lies off the grid.
  struct Case {
    const char* name;
    Point origin;
    Point pad_position;
    std::int64_t distance;
    Point unsnapped;
    Point snapped;
  };
  // First case: 1000000 + 100000 + 134566 + 1 = 1234567. In the last case the sum is exactly
  // 1200000, which must not be pushed on to the next grid line.
  const Case cases[] = {
      {"positive offset", {0, 50001}, {kMm, 0}, 134566, {1234567, 50001}, {1300000, 50001}},
      {"negative offset", {2469134, 50001}, {-kMm, 0}, 134566, {1234567, 50001}, {1200000, 50001}},
      {"already on the grid", {0, 50001}, {kMm, 0}, 99999, {1200000, 50001}, {1200000, 50001}},
  };
  for (const Case& c : cases) {
    const PadUnderTest t(PartWith(c.origin, {SmdPad(c.pad_position, {200000, 100000})}));
    EXPECT_EQ(t.Exit(c.distance, false, 1), c.unsnapped) << c.name;
    // Grid 0 means no snapping, like grid 1, and must not lead to a division by zero.
    EXPECT_EQ(t.Exit(c.distance, false, 0), c.unsnapped) << c.name;
    EXPECT_EQ(t.Exit(c.distance, false, 100000), c.snapped) << c.name;
  }
}

TEST(SmdPadEscape, SideExitsNeedOneToLimitCopperPads) {
  const Pad pad = SmdPad({3 * kMm, 0}, {2 * kMm, kMm});
  // Carries no copper, so it must not count towards the pad limit.
  Pad hole = SmdPad({-3 * kMm, 0}, {kMm, kMm});
  hole.type = "np_thru_hole";
  const PadUnderTest two(PartWith(kOrigin, {pad, SmdPad({-3 * kMm, 0}, {2 * kMm, kMm}), hole}));

  // Left of +x first (towards +y), then right.
  const std::vector<Point> expected = {{two.centre.x, two.centre.y + kMm / 2 + 1001},
                                       {two.centre.x, two.centre.y - kMm / 2 - 1001}};
  // Two copper pads meet a limit of 2 although the footprint has three pads. The sideways offset
  // is 500000 + 1000 + 1, built like the outward exit from half the pad's height.
  EXPECT_EQ(SmdPadSideEscapePoints(two.footprint, two.pad(), two.centre, two.outline, 2, 1000, 1), expected);
  EXPECT_TRUE(SmdPadSideEscapePoints(two.footprint, two.pad(), two.centre, two.outline, 1, 1000, 1).empty());

  // Zero copper pads do not satisfy the limit: the count has to lie between one and the limit,
  // both included.
  EXPECT_FALSE(SmdSideExitsAllowed(PartWith(kOrigin, {hole, hole}), 3));
  EXPECT_FALSE(SmdSideExitsAllowed(PartWith(kOrigin, {}), 3));
  EXPECT_TRUE(SmdSideExitsAllowed(PartWith(kOrigin, {pad, pad, pad}), 3));
  EXPECT_FALSE(SmdSideExitsAllowed(PartWith(kOrigin, {pad, pad, pad, pad}), 3));
}

// The path is checked from the centre up to the point where it leaves the copper; what it does
// after that is free. Until then it must keep to one permitted direction.
TEST(SmdPadEscape, PathMustRunStraightOutUntilItLeavesThePad) {
  // Pad centre C = (13 mm, 20 mm), copper from x 12 to 14 mm and y 19.5 to
  // 20.5 mm; the footprint has two copper pads.
  const PadUnderTest t(PartWith(kOrigin, {SmdPad({3 * kMm, 0}, {2 * kMm, kMm}), SmdPad({-3 * kMm, 0}, {2 * kMm, kMm})}));
  const Point c = t.centre;
  const auto at = [c](std::int64_t dx, std::int64_t dy) { return Point{c.x + dx, c.y + dy}; };
  const SmdExitRule outward_only{.either_end = false, .side_exit_pads = 0};
  const SmdExitRule either_end{.either_end = true, .side_exit_pads = 0};
  // Equals the number of copper pads on the footprint, so side exits are just allowed.
  const SmdExitRule sides{.either_end = false, .side_exit_pads = 2};
  struct Case {
    const char* name;
    std::vector<Point> path;
    SmdExitRule rule;
    bool legal;
  };
  // The outline is closed, so a path that stops at exactly 1000000 is still on the pad and fails.
  // A repeated centre point fails because the first step has no direction. In the far cases, 2^50
  // times a pad side of 1000000 is near 2^70, so wrapped products could turn a miss into a match.
  const Case cases[] = {
      {"straight out", {c, at(1500000, 0)}, outward_only, true},
      {"out in steps, then turns", {c, at(500000, 0), at(1500000, 0), at(1500000, 5 * kMm)}, outward_only, true},
      {"leaves, then turns back over the pad", {c, at(1500000, 0), at(0, 200000)}, outward_only, true},
      {"ends on the pad edge", {c, at(kMm, 0)}, outward_only, false},
      {"turns before leaving", {c, at(500000, 0), at(500000, 2 * kMm)}, outward_only, false},
      {"doubles back before leaving", {c, at(500000, 0), at(-1500000, 0)}, outward_only, false},
      {"inward end", {c, at(-1500000, 0)}, outward_only, false},
      {"inward end allowed", {c, at(-1500000, 0)}, either_end, true},
      {"sideways without side exits", {c, at(0, kMm)}, either_end, false},
      {"sideways, up", {c, at(0, kMm)}, sides, true},
      {"sideways, down", {c, at(0, -kMm)}, sides, true},
      {"diagonal first step", {c, at(kMm, kMm)}, sides, false},
      {"zero first step", {c, c, at(1500000, 0)}, sides, false},
      {"not starting at the centre", {at(1, 0), at(1500000, 0)}, outward_only, false},
      {"single point", {c}, outward_only, false},
      // Far steps take the products past 64 bits.
      {"straight out a long way", {c, at(std::int64_t{1} << 50, 0)}, outward_only, true},
      {"a nanometre off the axis a long way out", {c, at(std::int64_t{1} << 50, 1)}, outward_only, false},
      {"inward a long way", {c, at(-(std::int64_t{1} << 50), 0)}, outward_only, false},
  };
  for (const Case& k : cases) EXPECT_EQ(t.PathLegal(k.path, k.rule), k.legal) << k.name;
}

TEST(SmdPadEscape, AbsurdCoordinatesAndDistancesGiveNoPointInsteadOfOverflowing) {
  constexpr std::int64_t kFar = std::int64_t{1} << 62;
  // The pad's coordinates still fit in 64 bits at about 2^62, yet the function has to decline
  // instead of working with them.
  const PadUnderTest far(PartWith({kFar, kFar}, {SmdPad({3 * kMm, 0}, {2 * kMm, kMm})}));
  EXPECT_FALSE(far.Exit(0).has_value());
  const PadUnderTest near(PartWith(kOrigin, {SmdPad({3 * kMm, 0}, {2 * kMm, kMm})}));
  // Adding half the pad's width to this distance would exceed the 64-bit range, so the answer is
  // an empty optional.
  EXPECT_FALSE(near.Exit(std::numeric_limits<std::int64_t>::max()).has_value());
  // Radius plus half width exceeds 64 bits. A wrapped, negative reach would make both segments
  // look out of touch; the second must be refused, since it passes the centre 1 nm away.
  EXPECT_TRUE(ViaSegmentContactIsCentred({0, 0}, std::numeric_limits<std::int64_t>::max(), {0, 0}, {10, 0},
                                         std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(ViaSegmentContactIsCentred({0, 0}, std::numeric_limits<std::int64_t>::max(), {1, 1}, {10, 1},
                                          std::numeric_limits<std::int64_t>::max()));
}

TEST(PadContact, PadOnLayerFollowsItsListOrItsFootprint) {
  const RoutingStackup stackup;  // F.Cu, B.Cu
  Pad all = SmdPad({0, 0}, {kMm, kMm});
  all.layers = {"*.Cu", "*.Mask"};
  Pad none = SmdPad({0, 0}, {kMm, kMm});
  none.layers.clear();
  const Pad front = SmdPad({0, 0}, {kMm, kMm});
  const Footprint part = PartWith(kOrigin, {});
  struct Case {
    const char* name;
    // A reference, so the pads must be declared before the table and outlive it.
    const Pad& pad;
    RoutingLayer layer;
    bool on;
  };
  // The wildcard covers the copper layers that the stackup has, here 0 and 1, and not index 5. A
  // pad without a list takes the layer of its footprint, F.Cu.
  const Case cases[] = {
      {"*.Cu, front", all, 0, true},     {"*.Cu, back", all, 1, true},       {"*.Cu, past the stackup", all, 5, false},
      {"no list, front", none, 0, true}, {"no list, back", none, 1, false},  {"F.Cu, front", front, 0, true},
      {"F.Cu, back", front, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PadOnLayer(stackup, c.pad, part, c.layer), c.on) << c.name;
}

TEST(PadContact, SameNetPadCopperCountsTheClosedSizeRectangle) {
  Board board;
  Pad round = SmdPad({3 * kMm, 0}, {2 * kMm, kMm}, 3);
  round.shape = "circle";  // the size rectangle stands for every shape
  // The net 4 pad spans x from 6 to 8 mm, far from the probed points, so asking for net 4 there
  // finds nothing.
  board.footprints.push_back(PartWith(kOrigin, {SmdPad({-3 * kMm, 0}, {2 * kMm, kMm}, 4), round}));
  const RoutingStackup stackup;
  // The corner of the size rectangle, 13 + 1 mm and 20 + 0.5 mm. It counts as copper because the
  // edges are included, though a round pad would not reach it.
  const Point corner{14 * kMm, 20 * kMm + kMm / 2};
  EXPECT_TRUE(SameNetPadCopperAt(board, stackup, corner, 0, 3));
  EXPECT_TRUE(SameNetPadCopperAt(board, stackup, {13 * kMm, 20 * kMm}, 0, 3));
  EXPECT_FALSE(SameNetPadCopperAt(board, stackup, {corner.x + 1, corner.y}, 0, 3));
  EXPECT_FALSE(SameNetPadCopperAt(board, stackup, corner, 0, 4));
  EXPECT_FALSE(SameNetPadCopperAt(board, stackup, corner, 1, 3));
}

TEST(PadContact, DiscTouchesOnlyWhenStrictlyCloserThanItsRadius) {
  const std::array<Point, 4> corners = {Point{0, 0}, Point{2000, 0}, Point{2000, 1000}, Point{0, 1000}};
  struct Case {
    Point centre;
    std::int64_t radius;
    bool touches;
  };
  // From (2500, 500) the right edge is 500 away, so radius 500 misses and 501 touches. From (2300,
  // 1400) the nearest corner is 300 and 400 away, again 500. A centre inside or on the outline
  // touches even with radius 0. The radius of -5 guards against squaring the sign away: 25 would
  // exceed the squared distance of 1.
  const Case cases[] = {
      {{2500, 500}, 500, false}, {{2500, 500}, 501, true}, {{1000, 500}, 0, true},
      {{2000, 500}, 0, true},    {{2001, 500}, 0, false},  {{2001, 500}, -5, false},
      {{2300, 1400}, 500, false}, {{2300, 1400}, 501, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiscTouchesPadOutline(corners, c.centre, c.radius), c.touches)
        << c.centre.x << "," << c.centre.y << " r " << c.radius;
  }
}

TEST(PadContact, SameNetViasMayOnlyBeMetAtTheirCentres) {
  Board board;
  // The odd diameter shows the truncation: a radius of 400.5 would reach 500.5 and turn the case
  // at distance 500 into a contact.
  board.vias.push_back({.position = {0, 0}, .diameter = 801, .drill = 300, .layers = {}, .net = 1, .net_name = ""});
  board.vias.push_back({.position = {0, 300}, .diameter = 800, .drill = 300, .layers = {}, .net = 2, .net_name = ""});
  struct Case {
    const char* name;
    Point start;
    Point end;
    bool accepted;
  };
  // Via radius 400 (801 halved, truncated) plus half width 100. The net 2 via
  // lies within reach of every case but belongs to another net.
  const Case cases[] = {
      {"through the centre", {-1000, 0}, {1000, 0}, true},
      {"ending at the centre", {0, 0}, {1000, 0}, true},
      {"exactly at radius plus half width", {-1000, 500}, {1000, 500}, true},
      {"1 nm closer, off centre", {-1000, 499}, {1000, 499}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentContactsSameNetViasOnlyAtCentres(board, 1, c.start, c.end, 100), c.accepted) << c.name;
    // The same table goes to the single-via check with the halved radius given directly, so the
    // two functions must agree on what counts as centred.
    EXPECT_EQ(ViaSegmentContactIsCentred({0, 0}, 400, c.start, c.end, 100), c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace router::routing
