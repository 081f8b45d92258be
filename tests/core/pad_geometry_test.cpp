/*
 * Checks the board's pad geometry: where footprint-local points land on the board, how far copper
 * reaches, and when points, pads, segments and fills touch. The helpers build minimal footprints,
 * pads and boards, and most tests walk a table of cases, streaming a name or the inputs so that a
 * failure identifies its row. Coordinates and sizes are nanometres, and rotations are thousandths
 * of a degree. Expected values are worked out by hand and sit right beside a limit, so a change in
 * rounding, inset or edge ownership flips a case.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/board_model.h"

namespace router {
namespace {

// The two ends of the coordinate range drive sums and differences past 64 bits, where the geometry
// must clamp or compute wider instead of wrapping.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The layer matters only to pads with an empty layer list, which take their side from the
// footprint; the default puts those on F.Cu.
Footprint FootprintAt(Point position, std::int64_t rotation = 0, std::string layer = "F.Cu") {
  Footprint footprint;
  footprint.position = position;
  footprint.rotation = rotation;
  footprint.layer = std::move(layer);
  return footprint;
}

// Fields not set here keep the Pad defaults, so a roundrect made this way has no ratio and a
// custom pad has no polygon; tests add those themselves. Net 0 gets an empty net name, net 2 gets
// "N2".
Pad MakePad(std::string shape, Point size, std::vector<std::string> layers = {"F.Cu"}, std::int32_t net = 1) {
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = std::move(shape);
  pad.size = size;
  pad.layers = std::move(layers);
  pad.net = net;
  pad.net_name = net > 0 ? "N" + std::to_string(net) : "";
  return pad;
}

// Takes the pad by value, so a shared const pad can be varied inside a case table without altering
// the other rows. The callable has to accept Pad&; one taking a Pad would change only its own copy
// and the result would equal the input.
Pad With(Pad pad, auto change) {
  change(pad);
  return pad;
}

// A default Board has no layers, so layer-dependent tests need this one: "*.Cu" finds a copper
// layer only if the board lists some.
Board TwoLayerBoard() {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}};
  return board;
}

// Y grows downwards, so a counter-clockwise quarter turn sends (1000, 0) up to (0, -1000). At 45
// degrees 1000 * 0.7071 gives 707. In the last row kMax - 10 + 100 would overflow and must stop at
// kMax, and likewise kMin + 10 - 100 at kMin.
TEST(PadGeometryTest, FootprintFrameTurnsCounterClockwiseOnScreen) {
  struct Case {
    Point origin;
    std::int64_t rotation;
    Point local;
    Point expected;
  };
  const Case cases[] = {
      {{0, 0}, 90000, {1000, 0}, {0, -1000}},
      {{0, 0}, 90000, {0, 1000}, {1000, 0}},
      {{0, 0}, -90000, {1000, 0}, {0, 1000}},
      {{0, 0}, 180000, {1000, 2000}, {-1000, -2000}},
      {{0, 0}, 45000, {1000, 0}, {707, -707}},
      {{0, 0}, 0, {123, -456}, {123, -456}},
      {{5000, -7000}, 0, {123, -456}, {5123, -7456}},
      {{kMax - 10, kMin + 10}, 0, {100, -100}, {kMax, kMin}},
  };
  const Board board;
  for (const Case& c : cases) {
    EXPECT_EQ(board.FootprintBoardPosition(FootprintAt(c.origin, c.rotation), c.local), c.expected)
        << c.rotation << " (" << c.local.x << ", " << c.local.y << ")";
  }
}

// Turns are remembered per thread: a turn met again after many others,
// some sharing its slot, places a point exactly as it did the first time.
TEST(PadGeometryTest, FrameOfATurnMetAgainPlacesAsBefore) {
  const Board board;
  // Large, unequal coordinates make a small error in a remembered sine or cosine show up in the
  // placed point.
  const Point local{123456, -654321};
  std::vector<Point> first;
  for (std::int64_t degree = 0; degree < 360; ++degree) {
    // The extra 7 thousandths keep each turn off the whole degrees, so the results depend on
    // computed sines and cosines and not on exact quarter turns.
    first.push_back(board.FootprintBoardPosition(FootprintAt({1000, 2000}, degree * 1000 + 7), local));
  }
  // Walking back down asks first for the turns met most recently and then for those longest ago,
  // so both a remembered turn and one replaced in its slot must give the first answer.
  for (std::int64_t degree = 359; degree >= 0; --degree) {
    EXPECT_EQ(board.FootprintBoardPosition(FootprintAt({1000, 2000}, degree * 1000 + 7), local),
              first[static_cast<std::size_t>(degree)])
        << degree;
  }
  // Copper joins read the same turns in their own precision.
  const Pad pad = MakePad("rect", {2000000, 200000});
  // The list returns to 90000 and 30000 after other turns. The probe points are turned together
  // with the pad, so the answer must not depend on rotation: along the length 900000 is within
  // 1000000 - 10000, while across it 95000 exceeds 100000 - 10000. The margins of at least 5000
  // absorb the rounding of the placed point.
  for (const std::int64_t rotation : {90000, 30000, 90000, -30000, 30000}) {
    const Footprint footprint = FootprintAt({0, 0}, rotation);
    EXPECT_TRUE(board.PadCopperJoins(footprint, pad, board.FootprintBoardPosition(footprint, {900000, 0})))
        << rotation;
    EXPECT_FALSE(board.PadCopperJoins(footprint, pad, board.FootprintBoardPosition(footprint, {0, 95000})))
        << rotation;
  }
}

TEST(PadGeometryTest, CornersUseTruncatedHalvesAndTheSummedRotation) {
  const Board board;
  // Integer halves drop the remainder, 3 / 2 = 1 and 5 / 2 = 2, so the corners span 2 by 4 and
  // stay symmetric about the centre.
  Pad odd = MakePad("rect", {3, 5});
  EXPECT_EQ(board.PadBoardCorners(FootprintAt({0, 0}), odd),
            (std::array<Point, 4>{{{-1, -2}, {1, -2}, {1, 2}, {-1, 2}}}));

  // Pad at (10, 0) in a footprint turned by 90 degrees: its centre lands at
  // (100, 190); pad and footprint rotations add up.
  Pad pad = MakePad("rect", {4, 2});
  // The quarter turn takes (10, 0) to (0, -10), hence the centre (100, 190). The first corner,
  // (-2, -1) before turning, becomes (-1, 2) and lands on (99, 192). Corner order follows the
  // unturned pad, so the first one need not be the top left on the board.
  pad.position = {10, 0};
  const std::array<Point, 4> expected{{{99, 192}, {99, 188}, {101, 188}, {101, 192}}};
  EXPECT_EQ(board.PadBoardPosition(FootprintAt({100, 200}, 90000), pad), (Point{100, 190}));
  EXPECT_EQ(board.PadBoardCorners(FootprintAt({100, 200}, 90000), pad), expected);
  // 45 degrees on the pad plus 45 on the footprint make a quarter turn for the corners, while the
  // centre moves by the footprint's 45 alone: (10, 0) goes to about (7, -7), giving (107, 193).
  pad.rotation = 45000;
  const Point centre = board.PadBoardPosition(FootprintAt({100, 200}, 45000), pad);
  EXPECT_EQ(centre, (Point{107, 193}));
  const std::array<Point, 4> turned = board.PadBoardCorners(FootprintAt({100, 200}, 45000), pad);
  EXPECT_EQ(turned[0], (Point{centre.x - 1, centre.y + 2}));

  // A rect without a polygon yields its four corners. The custom pad yields its own polygon,
  // turned and moved, and its 4 by 2 size plays no part: (0, 10) turns to (10, 0) and lands on
  // (110, 200).
  const std::vector<Point> corners = board.PadBoardPolygon(FootprintAt({100, 200}, 90000), MakePad("rect", {4, 2}));
  EXPECT_EQ(corners, (std::vector<Point>{{99, 202}, {99, 198}, {101, 198}, {101, 202}}));
  Pad custom = MakePad("custom", {4, 2});
  custom.polygon = {{0, 0}, {10, 0}, {0, 10}};
  EXPECT_EQ(board.PadBoardPolygon(FootprintAt({100, 200}, 90000), custom),
            (std::vector<Point>{{100, 200}, {100, 190}, {110, 200}}));
}

// The reach is an upper bound on distance from the pad's centre: the larger full side, or a
// polygon vertex's |x| + |y| if greater. (-7, 2) gives 9, which beats 5, and (10, -10) in the
// exact shape gives 20. With kMin neither the absolute value nor the sum fits in 64 bits, so the
// result stops at kMax.
TEST(PadGeometryTest, CopperReachIsTheLargestSizeOrPolygonExtent) {
  EXPECT_EQ(PadCopperReach(MakePad("rect", {3, 5})), 5);
  Pad pad = MakePad("custom", {3, 5});
  pad.polygon = {{-7, 2}, {1, 1}};
  EXPECT_EQ(PadCopperReach(pad), 9);
  pad.shape_polygon = {{10, -10}};
  EXPECT_EQ(PadCopperReach(pad), 20);
  pad.polygon = {{kMin, kMin}};
  EXPECT_EQ(PadCopperReach(pad), kMax);
}

// The inset is 10000 nm and the limit itself counts as joined: a half side of 500000 admits 490000
// and refuses 490001.
TEST(PadGeometryTest, CopperJoinsNeedsTenMicronsInsideEveryShape) {
  const Pad square = MakePad("rect", {1000000, 1000000});
  const Pad wide_rect = MakePad("rect", {2000000, 1000000});
  // With no ratio the ends are full half circles of radius 500000 centred at x = 500000 and
  // -500000, less the inset 490000. From that centre (846000, 346000) is about 489318 away and
  // joins; (847000, 347000) is about 490732 away and does not.
  const Pad stadium = MakePad("roundrect", {2000000, 1000000});
  // Ratios are millionths of the side, so the corner radius is 250000, less the inset 240000,
  // about (250000, 250000). The point (400000, 400000) is about 212132 from there and joins;
  // (450000, 450000) is about 282843 away and does not.
  const Pad rounded = With(MakePad("roundrect", {1000000, 1000000}), [](Pad& p) { p.roundrect_ratio = 250000; });
  // The chamfer cuts 200000 off each side at a corner, along the line x + y = 800000. At (400000,
  // 385000) the distance to the cut is 15000 / 1.4142, about 10607, enough for the inset; one
  // micron further it is about 9899, too little.
  const Pad chamfered = With(MakePad("roundrect", {1000000, 1000000}), [](Pad& p) {
    p.roundrect_ratio = 0;
    p.chamfer_ratio = 200000;
  });
  // A thin bar plus an anchor circle of radius 200000. The point (0, 150000) lies outside the bar
  // but within 190000 of the centre, so either part alone is enough to join.
  const Pad custom = With(MakePad("custom", {400000, 400000}), [](Pad& p) {
    p.polygon = {{-1000000, -100000}, {1000000, -100000}, {1000000, 100000}, {-1000000, 100000}};
  });
  // The triangle covers only part of the square. At (-100000, 0) the square has copper and the
  // triangle has none, which shows that the exact shape replaces the named shape instead of adding
  // to it.
  const Pad exact_shape = With(square, [](Pad& p) { p.shape_polygon = {{0, 0}, {400000, 0}, {0, 400000}}; });

  struct Case {
    const char* name;
    Pad pad;
    Footprint footprint;
    Point point;
    bool joins;
  };
  const Footprint origin = FootprintAt({0, 0});
  // Each footprint and point is in board coordinates. The 20 um circle has radius 10000, which the
  // inset uses up, so even its centre fails. At 20002 a radius of 1 remains: (1, 0) joins, and (1,
  // 1), about 1.41 away, does not.
  const Case cases[] = {
      {"rect inside by the inset", square, origin, {490000, 0}, true},
      {"rect one nm short of the inset", square, origin, {490001, 0}, false},
      {"rect inset corner", square, origin, {490000, -490000}, true},
      {"rect turned by its pad rotation", With(wide_rect, [](Pad& p) { p.rotation = 90000; }), origin, {0, 990000},
       true},
      {"rect turned, across its width", With(wide_rect, [](Pad& p) { p.rotation = 90000; }), origin, {990000, 0},
       false},
      {"rotations of pad and footprint add", With(wide_rect, [](Pad& p) { p.rotation = 45000; }),
       FootprintAt({0, 0}, 45000), {0, -990000}, true},
      {"pad away from the footprint origin", With(square, [](Pad& p) { p.position = {1000000, 0}; }),
       FootprintAt({1000000, 1000000}), {2490000, 1000000}, true},
      {"circle up to radius minus inset", MakePad("circle", {600000, 600000}), origin, {290000, 0}, true},
      {"circle beyond radius minus inset", MakePad("circle", {600000, 600000}), origin, {290001, 0}, false},
      {"circle of 20 um joins nothing", MakePad("circle", {20000, 20000}), origin, {0, 0}, false},
      {"circle just above 20 um", MakePad("circle", {20002, 20002}), origin, {1, 0}, true},
      {"circle just above 20 um, off its tiny disc", MakePad("circle", {20002, 20002}), origin, {1, 1}, false},
      {"roundrect without ratio is a stadium: end", stadium, origin, {990000, 0}, true},
      {"stadium: on its end arc", stadium, origin, {846000, 346000}, true},
      {"stadium: outside its end arc", stadium, origin, {847000, 347000}, false},
      {"stadium: straight side", stadium, origin, {500000, 490000}, true},
      {"oval joins like the stadium", MakePad("oval", {2000000, 1000000}), origin, {847000, 347000}, false},
      {"oval straight side", MakePad("oval", {2000000, 1000000}), origin, {-500000, -490000}, true},
      {"roundrect ratio 250000 inside its corner arc", rounded, origin, {400000, 400000}, true},
      {"roundrect ratio 250000 outside its corner arc", rounded, origin, {450000, 450000}, false},
      {"chamfer 200000 inside the cut", chamfered, origin, {400000, 385000}, true},
      {"chamfer 200000 beyond the cut", chamfered, origin, {400000, 386000}, false},
      {"chamfer on another corner", chamfered, origin, {-385000, 400000}, true},
      {"custom inside its polygon", custom, origin, {900000, 0}, true},
      {"custom too near its polygon edge", custom, origin, {995000, 0}, false},
      {"custom in its anchor circle", custom, origin, {0, 150000}, true},
      {"custom beyond its anchor circle", custom, origin, {0, 195000}, false},
      {"custom without polygon", MakePad("custom", {400000, 400000}), origin, {0, 0}, false},
      {"exact shape polygon decides over the shape", exact_shape, origin, {-100000, 0}, false},
      {"exact shape polygon inside by the inset", exact_shape, origin, {50000, 50000}, true},
      {"unplated hole", With(square, [](Pad& p) { p.type = "np_thru_hole"; }), origin, {0, 0}, false},
      {"unsupported pad", With(square, [](Pad& p) { p.unsupported = true; }), origin, {0, 0}, false},
      {"unknown shape", MakePad("trapezoid", {1000000, 1000000}), origin, {0, 0}, false},
      {"far point", square, origin, {kMax, kMin}, false},
  };
  const Board board;
  for (const Case& c : cases) {
    EXPECT_EQ(board.PadCopperJoins(c.footprint, c.pad, c.point), c.joins) << c.name;
  }
}

// Unlike the join test this one applies no inset. Rectangles own their minimum edges and not their
// maximum ones, and a circle's rim is outside. Ovals and roundrects answer false even at their
// centre, which the shared-copper test below relies on. A custom pad needs a polygon before its
// size counts.
TEST(PadGeometryTest, CopperContainsIsExactEvenOdd) {
  const Pad custom = With(MakePad("custom", {400000, 400000}), [](Pad& p) {
    p.polygon = {{-1000000, -100000}, {1000000, -100000}, {1000000, 100000}, {-1000000, 100000}};
  });
  struct Case {
    const char* name;
    Pad pad;
    Point point;
    bool contains;
  };
  const Case cases[] = {
      {"rect minimum-x edge", MakePad("rect", {1000000, 1000000}), {-500000, 0}, true},
      {"rect maximum-x edge", MakePad("rect", {1000000, 1000000}), {500000, 0}, false},
      {"rect minimum-y edge", MakePad("rect", {1000000, 1000000}), {0, -500000}, true},
      {"rect maximum-y edge", MakePad("rect", {1000000, 1000000}), {0, 500000}, false},
      {"circle inside", MakePad("circle", {600000, 600000}), {299999, 0}, true},
      {"circle on its rim", MakePad("circle", {600000, 600000}), {300000, 0}, false},
      {"oval contains nothing", MakePad("oval", {1000000, 1000000}), {0, 0}, false},
      {"roundrect contains nothing", MakePad("roundrect", {1000000, 1000000}), {0, 0}, false},
      {"custom polygon", custom, {900000, 0}, true},
      {"custom size rectangle", custom, {0, 150000}, true},
      {"custom outside both", custom, {0, 250000}, false},
      {"custom without polygon", MakePad("custom", {400000, 400000}), {0, 0}, false},
  };
  const Board board;
  for (const Case& c : cases) {
    EXPECT_EQ(board.PadCopperContains(FootprintAt({0, 0}), c.pad, c.point), c.contains) << c.name;
  }
}

// Sharing needs the same net above 0, a common copper layer, plated pads, and the centre of at
// least one pad inside the other's copper. Overlap that covers neither centre does not count.
TEST(PadGeometryTest, PadsShareCopperOnTheirFirstCommonCopperLayer) {
  const Pad big = MakePad("rect", {1000000, 1000000}, {"*.Cu"});
  const Pad small = MakePad("rect", {200000, 200000}, {"F.Cu"});
  struct Case {
    const char* name;
    Board board;
    Pad a;
    Point a_at;
    Pad b;
    Point b_at;
    bool share;
  };
  // The pads have no offset of their own, so each point is a pad centre. With the big pad at
  // 400000 its copper spans -100000 to 900000 and holds the small pad's centre at 0; at 600000 it
  // starts at 100000 and misses it, while the small pad ends there too.
  const Case cases[] = {
      {"one centred inside the other", TwoLayerBoard(), big, {0, 0}, small, {0, 0}, true},
      {"no layers on the board", Board{}, big, {0, 0}, small, {0, 0}, false},
      {"net 0", TwoLayerBoard(), MakePad("rect", {1000000, 1000000}, {"*.Cu"}, 0), {0, 0},
       MakePad("rect", {200000, 200000}, {"F.Cu"}, 0), {0, 0}, false},
      {"different nets", TwoLayerBoard(), big, {0, 0}, MakePad("rect", {200000, 200000}, {"F.Cu"}, 2), {0, 0},
       false},
      {"ovals contain nothing", TwoLayerBoard(), MakePad("oval", {1000000, 1000000}), {0, 0},
       MakePad("oval", {1000000, 1000000}), {0, 0}, false},
      {"unplated hole", TwoLayerBoard(), With(big, [](Pad& p) { p.type = "np_thru_hole"; }), {0, 0}, small, {0, 0},
       false},
      {"different layers", TwoLayerBoard(), small, {0, 0}, MakePad("rect", {200000, 200000}, {"B.Cu"}), {0, 0},
       false},
      {"only the second holds the first's centre", TwoLayerBoard(), small, {0, 0}, big, {400000, 0}, true},
      {"neither holds the other's centre", TwoLayerBoard(), small, {0, 0}, big, {600000, 0}, false},
      {"pad without layers lies on its footprint's side", TwoLayerBoard(), MakePad("rect", {200000, 200000}, {}),
       {0, 0}, big, {0, 0}, true},
      {"pad without layers lies on no other layer", TwoLayerBoard(), MakePad("rect", {200000, 200000}, {}), {0, 0},
       MakePad("rect", {1000000, 1000000}, {"B.Cu"}), {0, 0}, false},
      {"other wildcard spellings are plain names", TwoLayerBoard(), MakePad("rect", {200000, 200000}, {"F&B.Cu"}),
       {0, 0}, big, {0, 0}, false},
  };
  for (const Case& c : cases) {
    const Footprint footprint_a = FootprintAt(c.a_at);
    const Footprint footprint_b = FootprintAt(c.b_at);
    EXPECT_EQ(c.board.PadsShareCopper(footprint_a, c.a, footprint_b, c.b), c.share) << c.name;
    // The order of the pads must not matter, including when only one of the two holds the other's
    // centre.
    EXPECT_EQ(c.board.PadsShareCopper(footprint_b, c.b, footprint_a, c.a), c.share) << c.name << " (swapped)";
  }
}

TEST(PadGeometryTest, PadsJumperedByDuplicateNumbersOrGroups) {
  Footprint footprint = FootprintAt({0, 0});
  const auto numbered = [](const char* number) {
    Pad pad = MakePad("rect", {100, 100});
    pad.number = number;
    return pad;
  };
  const Pad one = numbered("1");
  // Equal to the first pad in each field, so only its being a separate object can tell the two
  // apart. A pad is not jumpered to itself, even with the flag set.
  const Pad other_one = numbered("1");
  const Pad three = numbered("3");
  const Pad unnumbered = numbered("");

  EXPECT_FALSE(Board::PadsJumpered(footprint, one, one));
  EXPECT_FALSE(Board::PadsJumpered(footprint, one, other_one));
  // The flag links pads by equal number, but an empty number names nothing, so two unnumbered pads
  // stay apart.
  footprint.duplicate_pad_numbers_are_jumpers = true;
  EXPECT_FALSE(Board::PadsJumpered(footprint, one, one));
  EXPECT_TRUE(Board::PadsJumpered(footprint, one, other_one));
  EXPECT_FALSE(Board::PadsJumpered(footprint, unnumbered, numbered("")));
  EXPECT_FALSE(Board::PadsJumpered(footprint, one, three));
  // Both numbers must stand in one group. 1 and 3 meet in the second group, so the search has to
  // go past the first. 1 and 4 are both listed, and 2 is in both groups, yet groups do not chain.
  footprint.jumper_pad_groups = {{"2", "4"}, {"1", "2", "3"}};
  EXPECT_TRUE(Board::PadsJumpered(footprint, one, three));
  EXPECT_TRUE(Board::PadsJumpered(footprint, three, one));
  EXPECT_FALSE(Board::PadsJumpered(footprint, one, numbered("4")));
}

// A point counts if it is collinear and between the ends, ends included: for (150, 50) the cross
// product 300 * 50 - 100 * 150 is 0, for (150, 51) it is 300. A segment of no length holds just
// its one point.
TEST(PadGeometryTest, PointOnSegmentIsExact) {
  struct Case {
    Point p;
    Point a;
    Point b;
    bool on;
  };
  // Differences between kMin and kMax need more than 64 bits, and a product such as 4294967296 *
  // 2147483649 exceeds 2^63. The rows one unit off the line would pass by mistake if the products
  // were rounded or wrapped.
  const Case cases[] = {
      {{0, 0}, {0, 0}, {300, 100}, true},
      {{300, 100}, {0, 0}, {300, 100}, true},
      {{150, 50}, {0, 0}, {300, 100}, true},
      {{150, 51}, {0, 0}, {300, 100}, false},
      {{600, 200}, {0, 0}, {300, 100}, false},
      {{-300, -100}, {0, 0}, {300, 100}, false},
      {{5, 5}, {5, 5}, {5, 5}, true},
      {{5, 6}, {5, 5}, {5, 5}, false},
      {{0, 0}, {kMin, kMin}, {kMax, kMax}, true},
      {{0, 1}, {kMin, kMin}, {kMax, kMax}, false},
      {{kMax, kMin}, {kMin, kMax}, {kMax, kMin}, true},
      // Either side of the differences that fit the narrow products.
      {{1073741823, 1073741823}, {0, 0}, {2147483646, 2147483646}, true},
      {{1073741823, 1073741822}, {0, 0}, {2147483646, 2147483646}, false},
      {{2147483648, 2147483649}, {0, 0}, {4294967296, 4294967298}, true},
      {{2147483648, 2147483650}, {0, 0}, {4294967296, 4294967298}, false},
      {{-2147483648, 1}, {2147483647, 0}, {-2147483648, 1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointOnSegment(c.p, c.a, c.b), c.on) << "(" << c.p.x << ", " << c.p.y << ")";
  }
}

// Segments must lie on one line and share more than a point. (600, 200) to (150, 50) shares the
// stretch from x = 150 to 300 with the first segment, whatever its direction; meeting at (300,
// 100) shares no length.
TEST(PadGeometryTest, SegmentsOverlapOnlyAlongALength) {
  struct Case {
    const char* name;
    Point a;
    Point b;
    Point c;
    Point d;
    bool overlap;
  };
  const Case cases[] = {
      {"one inside the other", {0, 0}, {300, 100}, {60, 20}, {150, 50}, true},
      {"reversed and partly beyond", {0, 0}, {300, 100}, {600, 200}, {150, 50}, true},
      {"the same segment both ways", {0, 0}, {0, 90}, {0, 90}, {0, 0}, true},
      {"meeting end to end", {0, 0}, {300, 100}, {300, 100}, {600, 200}, false},
      {"on one line, apart", {0, 0}, {300, 100}, {450, 150}, {600, 200}, false},
      {"parallel, one off", {0, 0}, {300, 100}, {0, 1}, {300, 101}, false},
      {"crossing", {0, 0}, {300, 100}, {0, 100}, {300, 0}, false},
      {"no length", {5, 5}, {5, 5}, {0, 5}, {10, 5}, false},
      {"vertical, overlapping", {7, -10}, {7, 10}, {7, 0}, {7, 30}, true},
      {"across the whole range", {kMin, kMin}, {kMax, kMax}, {-1, -1}, {1, 1}, true},
      {"across the whole range, one off", {kMin, kMin}, {kMax, kMax}, {-1, 0}, {1, 2}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentsOverlap(c.a, c.b, c.c, c.d), c.overlap) << c.name;
    EXPECT_EQ(SegmentsOverlap(c.c, c.d, c.a, c.b), c.overlap) << c.name << ", swapped";
  }
}

// Minimum edges belong to the fill and maximum edges do not, so two fills meeting along an edge
// would not both claim a point on it.
TEST(PadGeometryTest, PointInFillIsHalfOpen) {
  const std::vector<Point> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  struct Case {
    Point p;
    bool inside;
  };
  const Case cases[] = {
      {{5, 5}, true},  {{0, 5}, true},   {{5, 0}, true},    {{0, 0}, true},  {{10, 5}, false},
      {{5, 10}, false}, {{10, 0}, false}, {{0, 10}, false}, {{11, 5}, false}, {{-1, 5}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointInFill(c.p, square), c.inside) << "(" << c.p.x << ", " << c.p.y << ")";
  }
  // Two points enclose no area, so even a point on the line between them is outside.
  EXPECT_FALSE(PointInFill({0, 0}, {{-1, -1}, {1, 1}}));
  // A concave fill: the notch is outside.
  const std::vector<Point> notched = {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 4}, {4, 4}, {4, 10}, {0, 10}};
  EXPECT_FALSE(PointInFill({5, 6}, notched));
  EXPECT_TRUE(PointInFill({5, 2}, notched));
}

// Ties in x fall back to y, and repeated points are kept, so the result has as many points as the
// input.
TEST(PadGeometryTest, SortedByXOrdersByXThenY) {
  EXPECT_EQ(SortedByX({{5, 1}, {2, 9}, {5, 0}}), (std::vector<Point>{{2, 9}, {5, 0}, {5, 1}}));
  EXPECT_EQ(SortedByX({{1, 1}, {0, 3}, {1, 1}}), (std::vector<Point>{{0, 3}, {1, 1}, {1, 1}}));
}

// A fill reaches a pad when it contains the pad's centre or when one of its vertices joins the
// copper with the usual inset, so 480000 counts and 495000 does not. Edges are not tested: the
// last fill's lower edge runs across the pad at y = 100000, but the centre lies outside and the
// vertices are far off.
TEST(PadGeometryTest, FillReachesPadByCentreOrVertexOnCopper) {
  const Board board;
  const Footprint footprint = FootprintAt({0, 0});
  const Pad square = MakePad("rect", {1000000, 1000000});
  struct Case {
    const char* name;
    std::vector<Point> fill;
    bool reaches;
  };
  const Case cases[] = {
      {"fill holds the centre, vertices far away",
       {{-50000000, -50000000}, {50000000, -50000000}, {50000000, 50000000}, {-50000000, 50000000}},
       true},
      {"a vertex lies on the copper", {{480000, 0}, {5000000, -1000000}, {5000000, 1000000}}, true},
      {"a vertex lies on the copper among others",
       {{-9000000, 0}, {-8000000, 300000}, {-400000, 2000000}, {-470000, -470000}, {-3000000, -3000000}},
       true},
      {"a vertex within the inset of the edge", {{495000, 0}, {5000000, -1000000}, {5000000, 1000000}}, false},
      {"an edge crosses the pad between vertices",
       {{-5000000, 100000}, {5000000, 100000}, {0, 5000000}},
       false},
  };
  for (const Case& c : cases) {
    // The fill is passed twice because its outline order defines the area, which sorting would
    // destroy, while the vertex search takes the points sorted by x. In the five-vertex case the
    // matching point is fourth after sorting, with vertices off the pad on both sides of it.
    EXPECT_EQ(board.FillReachesPad(c.fill, SortedByX(c.fill), footprint, square), c.reaches) << c.name;
  }
}

}  // namespace
}  // namespace router
