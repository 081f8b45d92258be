/*
 * Checks the geometry that the router's legality tests work from: how clearance rules, areas,
 * holes, the board outline and via costs become tables, and how vias are tested against pad
 * copper. The usual path is a small board from the helpers, a configuration with a few fields
 * changed, BuildRoutingGeometry, and a comparison with numbers worked out by hand. Some tests take
 * a second answer as reference instead, such as ClearanceBetween or the scan of all pads. Expected
 * extras are distances above the default clearance of 250000, so a required 400000 appears as
 * 150000. Step order matters within a test wherever pad outlines or the obstacle index go stale
 * after a change.
 */
#include "routing/legality/routing_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "routing/model/package_shape.h"
#include "routing/model/routing_config.h"

namespace router::routing {
namespace {

// Coordinates are whole nanometres, so this is one millimetre. The 64-bit type also widens
// products such as (2 * column - 3) * kMm, whose other factor is an int.
constexpr std::int64_t kMm = 1000000;

// Edge.Cuts is KiCad's layer for the board outline, so these lines bound the board and are not
// copper.
Graphic EdgeLine(Point a, Point b) {
  Graphic line;
  line.kind = GraphicKind::line;
  line.points = {a, b};
  line.layer = "Edge.Cuts";
  return line;
}

// A 10 mm square, or the same with its left side bowed out as an arc.
Board SquareBoard(bool arc_side = false) {
  // The sides run head to tail from the origin and the last one ends where the first began, so the
  // outline closes exactly.
  Board board;
  board.graphics.push_back(EdgeLine({0, 0}, {10 * kMm, 0}));
  board.graphics.push_back(EdgeLine({10 * kMm, 0}, {10 * kMm, 10 * kMm}));
  board.graphics.push_back(EdgeLine({10 * kMm, 10 * kMm}, {0, 10 * kMm}));
  if (arc_side) {
    Graphic arc;
    arc.kind = GraphicKind::arc;
    // Start, a point on the way, and end. The ends are those of the straight side it replaces, so
    // the outline still closes, and the arc reaches 2 mm outside the square.
    arc.points = {{0, 10 * kMm}, {-2 * kMm, 5 * kMm}, {0, 0}};
    arc.layer = "Edge.Cuts";
    board.graphics.push_back(arc);
  } else {
    board.graphics.push_back(EdgeLine({0, 10 * kMm}, {0, 0}));
  }
  return board;
}

// The diameter is fixed, so tests vary only the position, drill and net. A drill of 0 makes a via
// without a hole.
Via MakeVia(Point position, std::int64_t drill, std::int32_t net) {
  Via via;
  via.position = position;
  via.diameter = 800000;
  via.drill = drill;
  via.net = net;
  return via;
}

// Net and clearance keep their defaults. Tests that need a net, a drill, a clearance or a
// through-hole type set it on the returned pad.
Pad SmdPad(std::string number, Point position, Point size) {
  Pad pad;
  pad.number = std::move(number);
  pad.type = "smd";
  pad.shape = "rect";
  pad.position = position;
  pad.size = size;
  pad.layers = {"F.Cu"};
  return pad;
}

// Zero means not set, both for the obstacle's own clearance and for that of its area, so a plain
// ObstacleOfNet(7) leaves the decision to the class and pair rules.
RoutingObstacle ObstacleOfNet(std::int32_t net, std::int64_t own = 0, std::int64_t area = 0) {
  RoutingObstacle obstacle;
  obstacle.net = net;
  obstacle.own_clearance = own;
  obstacle.area_clearance = area;
  return obstacle;
}

// The two lists are the sides of the rule. It holds in both directions, but not between copper of
// the same net.
NetPairClearance Pair(std::vector<std::int32_t> first, std::vector<std::int32_t> second, std::int64_t clearance) {
  NetPairClearance rule;
  rule.first = std::move(first);
  rule.second = std::move(second);
  rule.clearance = clearance;
  return rule;
}

// An own clearance takes the place of any area clearance. What remains is held against the rules
// for the two nets, the largest counts, and the result is what it exceeds the default by, with 0
// as the floor.
TEST(RoutingGeometry, ExtraClearancePrecedence) {
  RoutingConfig classes;
  classes.net_rules.resize(8);
  // Only nets 3 and 7 have a class clearance; nets 0 and 5, also used below, fall back to the
  // default.
  classes.net_rules[3].clearance = 300000;
  classes.net_rules[7].clearance = 350000;
  // Kept apart from the class clearances, so the 350000 in the pair cases (600000 - 250000) can
  // come only from the pair rule.
  RoutingConfig pairs;
  pairs.pair_clearances = {Pair({3}, {7}, 600000)};
  const Board board = SquareBoard();
  const RoutingGeometry with_classes = BuildRoutingGeometry(board, classes);
  const RoutingGeometry with_pairs = BuildRoutingGeometry(board, pairs);
  // Built from a stackup alone, the geometry has no base clearance, and the last case expects 0
  // from it even though both the obstacle and the area set one.
  const RoutingGeometry bare = BuildRoutingGeometry(board, RoutingStackup());

  struct Case {
    const char* name;
    const RoutingGeometry* geometry;
    std::int32_t net;
    RoutingObstacle obstacle;
    std::int64_t area;
    std::int64_t expected;
  };
  // Traced for nets 3 and 7: the classes ask for 300000 and 350000, so the larger leaves 100000
  // over the default. An area of 320000 lies between them and changes nothing, while one of 500000
  // beats both and leaves 250000. An own clearance of 400000 sets such an area aside and leaves
  // 150000, but one of 260000 is still overruled by the class of 350000.
  const std::vector<Case> cases = {
      {"own clearance beats the area", &with_classes, 3, ObstacleOfNet(5, 400000), 500000, 150000},
      {"own clearance of an obstacle's area is ignored too", &with_classes, 3, ObstacleOfNet(5, 400000, 900000), 0,
       150000},
      {"own clearance keeps the obstacle net's larger class", &with_classes, 3, ObstacleOfNet(7, 260000), 0,
       100000},
      {"area above the classes holds", &with_classes, 3, ObstacleOfNet(7), 500000, 250000},
      {"obstacle's own area clearance counts", &with_classes, 3, ObstacleOfNet(7, 0, 500000), 0, 250000},
      {"area below the classes keeps the larger class", &with_classes, 3, ObstacleOfNet(7), 280000, 100000},
      {"area between the classes", &with_classes, 3, ObstacleOfNet(7), 320000, 100000},
      {"obstacle's own area below its class", &with_classes, 7, ObstacleOfNet(5, 0, 260000), 0, 100000},
      {"the larger class", &with_classes, 3, ObstacleOfNet(7), 0, 100000},
      {"no net against an own clearance", &with_classes, 0, ObstacleOfNet(7, 400000), 0, 150000},
      {"pair rule one way", &with_pairs, 7, ObstacleOfNet(3), 0, 350000},
      {"pair rule the other way", &with_pairs, 3, ObstacleOfNet(7), 0, 350000},
      {"pair rule never within a net", &with_pairs, 3, ObstacleOfNet(3), 0, 0},
      {"pair rule raises an area clearance", &with_pairs, 3, ObstacleOfNet(7), 400000, 350000},
      {"area below the default never lowers it", &with_pairs, 3, ObstacleOfNet(5), 100000, 0},
      {"stackup-only geometry has no clearance", &bare, 3, ObstacleOfNet(7, 400000), 500000, 0},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.geometry->ExtraClearance(test.net, test.obstacle, test.area), test.expected) << test.name;
  }
}

// Every pair rule must reach the geometry, however many there are: the
// legality tests would otherwise admit copper that ClearanceBetween forbids.
TEST(RoutingGeometry, ExtraClearanceAgreesWithClearanceBetweenBeyondSixtyFourPairRules) {
  RoutingConfig config;
  // Nets 1 to 64 are each paired with net 200. The clearances differ by 1, so taking a
  // neighbouring rule would show: net 64 has the rule with i = 63, which is 300063 and leaves the
  // 50063 expected below.
  for (std::int32_t i = 0; i < 64; ++i) config.pair_clearances.push_back(Pair({i + 1}, {200}, 300000 + i));
  config.pair_clearances.push_back(Pair({7}, {201}, 900000));  // the 65th rule
  const RoutingGeometry geometry = BuildRoutingGeometry(SquareBoard(), config);

  ASSERT_EQ(geometry.pair_clearances.size(), 65u);
  // Net 7 is in the seventh rule and in the 65th. Against net 201 only the 65th applies, and
  // 900000 - 250000 = 650000 must come out both ways round.
  EXPECT_EQ(geometry.ExtraClearance(7, ObstacleOfNet(201), 0), 650000);
  EXPECT_EQ(geometry.ExtraClearance(201, ObstacleOfNet(7), 0), 650000);
  EXPECT_EQ(geometry.ExtraClearance(64, ObstacleOfNet(200), 0), 50063);
  // A floor and not an exact value: the largest extra may not be smaller than an extra that the
  // geometry can return.
  EXPECT_GE(geometry.largest_extra_clearance, 650000);

  // Random overlapping rules, far more than one mask word, against the
  // configuration's own answer for every pair of nets.
  RoutingConfig random;
  // The seed fixes the engine's numbers, but the standard leaves it to the library how a
  // distribution maps them, so the rules can differ between platforms. The check holds for any
  // draw because it compares with ClearanceBetween and not with recorded values.
  std::mt19937 generator(12345);
  std::uniform_int_distribution<std::int32_t> net_of(1, 30);
  // Draws below 250000 give rules weaker than the default, which must not lower it.
  std::uniform_int_distribution<std::int64_t> clearance_of(0, 1000000);
  for (int i = 0; i < 150; ++i) {
    std::vector<std::int32_t> first = {net_of(generator), net_of(generator)};
    std::vector<std::int32_t> second = {net_of(generator)};
    // The two draws can come in either order and can be equal, so the list ends up ascending but
    // may name a net twice.
    std::sort(first.begin(), first.end());
    random.pair_clearances.push_back(Pair(first, second, clearance_of(generator)));
  }
  const RoutingGeometry many = BuildRoutingGeometry(SquareBoard(), random);
  // The rules name nets 1 to 30, so 0 covers copper without a net and 31 a net that no rule names.
  // Equal a and b cover copper of one net.
  for (std::int32_t a = 0; a <= 31; ++a) {
    for (std::int32_t b = 0; b <= 31; ++b) {
      const std::int64_t required = random.ClearanceBetween(a, b);
      EXPECT_EQ(many.clearance + many.ExtraClearance(a, ObstacleOfNet(b), 0), required) << a << " " << b;
    }
  }
}

TEST(RoutingGeometry, BuildFromConfigurationTables) {
  RoutingConfig config;
  config.edge_clearance = 500000;
  // Straight sides take the edge clearance unchanged; the arc side on the next line adds 10001 to
  // the margin.
  EXPECT_EQ(BuildRoutingGeometry(SquareBoard(), config).outline_margin, 500000);
  EXPECT_EQ(BuildRoutingGeometry(SquareBoard(true), config).outline_margin, 510001);

  config.net_rules.resize(4);
  // A class clearance equal to the default adds nothing, so on its own it must leave the table of
  // net clearances empty.
  config.net_rules[2].clearance = config.clearance;
  // One net with its own drill is enough to fill the drill table. The other entries are 0, which
  // stands for the general via_drill of 400000.
  config.net_rules[3].via_drill = 300000;
  RoutingGeometry same = BuildRoutingGeometry(SquareBoard(), config);
  EXPECT_TRUE(same.net_clearances.empty());
  EXPECT_EQ(same.net_via_drills, (std::vector<std::int64_t>{0, 0, 0, 300000}));
  EXPECT_EQ(same.via_drill, 400000);
  EXPECT_EQ(same.largest_extra_clearance, 0);

  // One net above the default fills the clearance table. Net 2's explicit 250000 now shows up in
  // it, while nets 0 and 3, which set nothing, stay 0. The largest extra is 300000 - 250000 =
  // 50000.
  config.net_rules[1].clearance = 300000;
  RoutingGeometry raised = BuildRoutingGeometry(SquareBoard(), config);
  EXPECT_EQ(raised.net_clearances, (std::vector<std::int64_t>{0, 300000, 250000, 0}));
  EXPECT_EQ(raised.largest_extra_clearance, 50000);
}

TEST(RoutingGeometry, HoleAllowanceComesFromTheHoleClearanceExcess) {
  Board board = SquareBoard();
  board.vias.push_back(MakeVia({5 * kMm, 5 * kMm}, 400000, 2));
  RoutingConfig config;
  // The copper clearance of 250000 already exceeds this, so the hole asks for nothing more and
  // gets no obstacle.
  config.hole_clearance = 200000;
  // The loop may run over a temporary only because obstacles is a data member, which keeps the
  // whole geometry alive. With an accessor that returns a reference, the geometry could be gone
  // before the first pass.
  for (const RoutingObstacle& obstacle : BuildRoutingGeometry(board, config).obstacles) {
    EXPECT_NE(obstacle.source, "via hole");
  }
  config.hole_clearance = 300000;
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  // The hole clearance now exceeds the copper clearance by 50000, and that excess is added to the
  // hole's radius: 400000 / 2 + 50000 = 250000. The four obstacles are the hole and the via's
  // copper on two layers, with the hole's first.
  ASSERT_EQ(geometry.obstacles.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(geometry.obstacles[i].source, "via hole");
    EXPECT_EQ(geometry.obstacles[i].radius, 250000);
    EXPECT_EQ(geometry.obstacles[i].layer, i);
  }
}

TEST(RoutingGeometry, DrilledHolesOnlyWithSpacingRulesSortedStablyByX) {
  Board board = SquareBoard();
  board.vias.push_back(MakeVia({6 * kMm, 1 * kMm}, 400000, 2));
  board.vias.push_back(MakeVia({2 * kMm, 2 * kMm}, 0, 2));  // no drill, no hole
  Footprint footprint;
  footprint.reference = "J1";
  footprint.position = {1 * kMm, 5 * kMm};
  // The footprint stands at x = 1 mm, so this pad lands at 6 mm, level with the first via. That
  // makes the tie which the stable sort has to keep in order.
  Pad plated = SmdPad("1", {5 * kMm, 0}, {1600000, 1600000});
  plated.type = "thru_hole";
  // An odd drill shows the rounding: half of 1000001 goes up to 500001, so the circle is not
  // smaller than the hole.
  plated.drill = 1000001;
  plated.net = 4;
  Pad mounting = SmdPad("2", {1 * kMm, 0}, {3000000, 3000000});
  mounting.type = "np_thru_hole";
  mounting.drill = 3000000;
  // The hole is not plated, and its net is expected to come out as 0 instead of 9.
  mounting.net = 9;
  footprint.pads = {plated, mounting};
  board.footprints.push_back(footprint);

  RoutingConfig config;
  EXPECT_TRUE(BuildRoutingGeometry(board, config).holes.empty());
  // Holes are gathered only when the configuration has a spacing rule; with the same board and no
  // rule the list above is empty.
  config.hole_spacings = {HoleSpacing{false, false, 250000}};
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  EXPECT_EQ(geometry.hole_spacings, config.hole_spacings);
  // Pads are gathered before vias, and the sort by x keeps that order on ties: first the mounting
  // hole at 2 mm, then the plated pad and the via, both at 6 mm. The via without a drill does not
  // appear.
  ASSERT_EQ(geometry.holes.size(), 3u);
  const std::vector<std::int64_t> xs = {2 * kMm, 6 * kMm, 6 * kMm};
  const std::vector<bool> vias = {false, false, true};
  const std::vector<std::int32_t> nets = {0, 4, 2};
  const std::vector<std::int64_t> radii = {1500000, 500001, 200000};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(geometry.holes[i].centre.x, xs[i]) << i;
    EXPECT_EQ(geometry.holes[i].via, vias[i]) << i;
    EXPECT_EQ(geometry.holes[i].net, nets[i]) << i;
    EXPECT_EQ(geometry.holes[i].radius, radii[i]) << i;
  }
}

TEST(RoutingGeometry, AreaAndOwnClearancesReachObstaclesAndTheLargestExtra) {
  Board board = SquareBoard();
  board.vias.push_back(MakeVia({2 * kMm, 2 * kMm}, 400000, 1));
  board.vias.push_back(MakeVia({8 * kMm, 8 * kMm}, 400000, 1));
  Footprint footprint;
  footprint.reference = "R1";
  Pad pad = SmdPad("1", {5 * kMm, 8 * kMm}, {kMm, kMm});
  // An own clearance, on a pad outside both areas below: the point (5, 8) mm lies above the
  // diagonal of the triangle.
  pad.clearance = 700000;
  footprint.pads = {pad};
  board.footprints.push_back(footprint);

  RoutingConfig config;
  // An area that sets no clearance. It comes first in the list and must neither count as a rule
  // nor keep near_origin from being found.
  AreaRule unset;
  unset.polygon = {{0, 0}, {10 * kMm, 0}, {10 * kMm, 10 * kMm}};
  AreaRule near_origin;
  near_origin.polygon = {{1 * kMm, 1 * kMm}, {3 * kMm, 1 * kMm}, {3 * kMm, 3 * kMm}, {1 * kMm, 3 * kMm}};
  near_origin.clearance = 400000;
  config.area_rules = {unset, near_origin};
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  ASSERT_EQ(geometry.obstacles.size(), 5u);  // pad, then two vias on two layers
  EXPECT_EQ(geometry.obstacles[0].area_clearance, 0);
  EXPECT_EQ(geometry.obstacles[0].own_clearance, 700000);
  EXPECT_EQ(geometry.obstacles[1].area_clearance, 400000);
  EXPECT_EQ(geometry.obstacles[3].area_clearance, 0);
  // The pad decides: 700000 - 250000 = 450000, ahead of the 400000 - 250000 = 150000 that the area
  // gives the first via.
  EXPECT_EQ(geometry.largest_extra_clearance, 450000);

  // The two points are the ends of a segment and the last argument is the reach around it. Equal
  // ends ask about a single point.
  EXPECT_EQ(geometry.AreaClearanceAt({2 * kMm, 2 * kMm}, {2 * kMm, 2 * kMm}, 0), 400000);
  EXPECT_EQ(geometry.AreaClearanceAt({5 * kMm, 5 * kMm}, {6 * kMm, 5 * kMm}, 0), 0);
  // The area's nearest corner, (3, 3) mm, is about 1414214 away in a straight line, beyond the
  // reach of 1000001. The area still counts, because it is only 1000000 away along x and along y.
  // The answer therefore errs towards the larger clearance near corners.
  EXPECT_EQ(geometry.AreaClearanceAt({4 * kMm, 4 * kMm}, {4 * kMm, 4 * kMm}, 1 * kMm + 1), 400000);
  RoutingGeometry unset_only = geometry;
  unset_only.area_rules = {unset};
  EXPECT_EQ(unset_only.AreaClearanceAt({5 * kMm, 5 * kMm}, {5 * kMm, 5 * kMm}, kMm), 0);
}

TEST(RoutingGeometry, ViaCostBoxesRoundGridArrays) {
  Footprint bga;
  bga.reference = "U1";
  bga.position = {5 * kMm, 5 * kMm};
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      // The offsets are -1.5, -0.5, 0.5 and 1.5 mm, a 1 mm grid centred on the footprint's
      // position.
      bga.pads.push_back(SmdPad(std::to_string(row * 4 + column + 1),
                                {(2 * column - 3) * kMm / 2, (2 * row - 3) * kMm / 2}, {400000, 400000}));
    }
  }
  // The boxes below depend on this family and pitch, so a change in the classification stops the
  // test here and not at a puzzling box.
  ASSERT_EQ(ClassifyPackage(bga).family, PackageFamily::GridArray);
  ASSERT_EQ(ClassifyPackage(bga).pitch, kMm);

  Board board = SquareBoard();
  board.footprints.push_back(bga);
  RoutingConfig config;
  // Without an escape cost no boxes are made, and the general cost of 10000000 holds even in the
  // middle of the array.
  const RoutingGeometry off = BuildRoutingGeometry(board, config);
  EXPECT_TRUE(off.via_cost_boxes.empty());
  EXPECT_EQ(ViaCostAt(off, config, {5 * kMm, 5 * kMm}), 10000000u);
  EXPECT_EQ(LeastViaCost(off, config), 10000000u);

  config.escape_via_cost = 2000000;
  const RoutingGeometry by_pads = BuildRoutingGeometry(board, config);
  // Pad centres 3.5..6.5 mm, widened by the 1 mm pitch, then the 1 mm margin.
  ASSERT_EQ(by_pads.via_cost_boxes, (std::vector<Bounds>{{1500000, 1500000, 8500000, 8500000, true}}));
  EXPECT_EQ(ViaCostAt(by_pads, config, {8500000, 1500000}), 2000000u);  // on the edge
  EXPECT_EQ(ViaCostAt(by_pads, config, {8500001, 1500000}), 10000000u);
  EXPECT_EQ(LeastViaCost(by_pads, config), 2000000u);

  // With a courtyard, the pads and the pitch no longer set the size: 2 mm each way from (5, 5)
  // gives 3..7 mm, and the 1 mm margin makes it 2..8 mm.
  board.footprints[0].has_courtyard = true;
  board.footprints[0].courtyard = {{-2 * kMm, -2 * kMm}, {2 * kMm, -2 * kMm}, {2 * kMm, 2 * kMm}, {-2 * kMm, 2 * kMm}};
  EXPECT_EQ(BuildRoutingGeometry(board, config).via_cost_boxes,
            (std::vector<Bounds>{{2 * kMm, 2 * kMm, 8 * kMm, 8 * kMm, true}}));

  board.footprints.clear();
  // The escape cost is still configured, but with no box left no place has it, so the least cost
  // goes back to the general one.
  EXPECT_EQ(LeastViaCost(BuildRoutingGeometry(board, config), config), 10000000u);
}

TEST(RoutingGeometry, ViaOverPadIsStrictAtTheRadius) {
  Board board = SquareBoard();
  Footprint footprint;
  footprint.reference = "C4";
  footprint.position = {5 * kMm, 5 * kMm};
  footprint.pads = {SmdPad("1", {0, 0}, {2 * kMm, 1 * kMm}), SmdPad("2", {3 * kMm, 0}, {kMm, kMm})};
  board.footprints.push_back(footprint);
  // Derived outlines stay on the board once built, so the pass without them has to come first.
  for (const bool derived : {false, true}) {
    SCOPED_TRACE(derived ? "with pad outlines" : "without pad outlines");
    if (derived) board.RebuildDerivedData();
    // Pad 1 spans x 4..6 mm, y 4.5..5.5 mm.
    EXPECT_FALSE(ViaOverlappingPad(board, {5 * kMm, 5900000}, 400000).has_value());
    // The pad's edge is at y = 5.5 mm. A centre at 5.9 mm is exactly 400000 away and only touches;
    // one nanometre closer overlaps.
    EXPECT_EQ(ViaOverlappingPad(board, {5 * kMm, 5899999}, 400000), "C4:1");
    // With radius 0 the strict test could find nothing, yet a centre on the pad's edge still
    // counts as over the pad.
    EXPECT_EQ(ViaOverlappingPad(board, {6 * kMm, 5 * kMm}, 0), "C4:1");
    EXPECT_EQ(ViaOverlappingPad(board, {8 * kMm, 5 * kMm}, 100), "C4:2");
    EXPECT_FALSE(ViaOverlapsPadCopper(board, {1 * kMm, 1 * kMm}, 400000));
    EXPECT_TRUE(ViaOverlapsPadCopper(board, {5 * kMm, 5 * kMm}, 400000));
  }
}

// The indexed form answers exactly as the scan of every pad: the same first
// pad in board order, for turned and overlapping pads, points on edges and
// radii from 0 up, with and without derived pad outlines.
TEST(RoutingGeometry, IndexedViaOverPadMatchesTheScanOfEveryPad) {
  std::mt19937_64 random(7);
  // The engine is captured by reference, so the calls run through one sequence. Inside braces C++
  // evaluates from left to right, which fixes that x is drawn before y.
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  for (int round = 0; round < 8; ++round) {
    Board board = SquareBoard();
    for (int f = 0; f < 12; ++f) {
      Footprint footprint;
      footprint.reference = "U" + std::to_string(f);
      footprint.position = {uniform(1, 9) * kMm, uniform(1, 9) * kMm};
      // Rotations go in steps of 45000, and every third footprint is turned by 10000 more, which
      // takes it off those steps.
      footprint.rotation = uniform(0, 7) * 45000 + (f % 3 == 0 ? 10000 : 0);
      for (int p = 0; p < 4; ++p) {
        // Offsets go up to 2 mm each way and sizes up to 1.5 mm, so pads of one footprint can
        // overlap, and then the first in board order has to win.
        const Point offset{uniform(-2000, 2000) * 1000, uniform(-2000, 2000) * 1000};
        const Point size{uniform(200, 1500) * 1000, uniform(200, 1500) * 1000};
        footprint.pads.push_back(SmdPad(std::to_string(p + 1), offset, size));
      }
      board.footprints.push_back(footprint);
    }
    if (round % 2 == 1) board.RebuildDerivedData();
    const PadRectangles rectangles = BuildPadRectangles(board);
    // One set of corners for each pad, 12 * 4 = 48. The draw from 0 to 47 below indexes by this
    // count, so a mismatch must end the test.
    ASSERT_EQ(rectangles.corners.size(), 48u);
    for (int query = 0; query < 500; ++query) {
      // Half the points on a pad's corner, where the strict and the
      // inclusive tests part.
      Point at{uniform(0, 10 * kMm), uniform(0, 10 * kMm)};
      if (query % 2 == 0) at = rectangles.corners[static_cast<std::size_t>(uniform(0, 47))][query % 4];
      // Radius 0 falls on multiples of 5 and a pad corner on even queries, so 50 of the 500
      // queries in a round put radius 0 exactly on a corner.
      const std::int64_t radius = query % 5 == 0 ? 0 : uniform(1, 800) * 1000;
      ASSERT_EQ(ViaOverlappingPad(board, rectangles, at, radius), ViaOverlappingPad(board, at, radius))
          << "round " << round << " at (" << at.x << "," << at.y << ") radius " << radius;
    }
  }
  // Rectangles of another board never answer for this one.
  Board empty = SquareBoard();
  Board one = SquareBoard();
  Footprint footprint;
  footprint.reference = "C1";
  footprint.position = {5 * kMm, 5 * kMm};
  footprint.pads = {SmdPad("1", {0, 0}, {kMm, kMm})};
  one.footprints.push_back(footprint);
  // The rectangles hold a pad that the empty board lacks. The same query with the matching board
  // on the next line shows that the point does lie on that pad.
  EXPECT_EQ(ViaOverlappingPad(empty, BuildPadRectangles(one), {5 * kMm, 5 * kMm}, 100), std::nullopt);
  EXPECT_EQ(ViaOverlappingPad(one, BuildPadRectangles(one), {5 * kMm, 5 * kMm}, 100), "C1:1");
}

// The pad outlines answer only for the pads they were made from: a pad
// moved, turned or resized since, or outlines of another pad count, are
// worked out afresh; a custom polygon is always worked out.
TEST(RoutingGeometry, PadCopperCornersTrustOnlyOutlinesThatStillMatchThePad) {
  Board board = SquareBoard();
  Footprint footprint;
  footprint.reference = "U1";
  footprint.position = {4 * kMm, 5 * kMm};
  footprint.rotation = 30000;
  footprint.pads = {SmdPad("1", {kMm, 0}, {kMm, 2 * kMm}), SmdPad("2", {-kMm, 0}, {kMm, kMm})};
  footprint.pads[1].polygon = {{-kMm / 2, -kMm / 2}, {kMm / 2, -kMm / 2}, {0, kMm}};
  board.footprints.push_back(footprint);
  // The outlines are built once, before the cases change anything, so afterwards they describe the
  // board as it was.
  board.RebuildDerivedData();
  struct Case {
    const char* name;
    // A plain function pointer is enough as long as the lambdas in the table capture nothing.
    void (*change)(Board&);
  };
  const Case cases[] = {
      {"current", [](Board&) {}},
      {"footprint moved", [](Board& b) { b.footprints[0].position.x += kMm / 3; }},
      {"footprint turned", [](Board& b) { b.footprints[0].rotation += 45000; }},
      {"pad moved", [](Board& b) { b.footprints[0].pads[0].position.y += 7; }},
      {"pad resized", [](Board& b) { b.footprints[0].pads[0].size.x *= 2; }},
      {"polygon changed", [](Board& b) { b.footprints[0].pads[1].polygon[2].y = 2 * kMm; }},
      {"outlines of another board", [](Board& b) { b.pad_outlines.pop_back(); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the changes from adding up.
    Board changed = board;
    c.change(changed);  // the derived outlines are left as they were
    // With a single footprint, a pad's index within it is also its place among all pads of the
    // board, so p can serve as both.
    for (std::uint64_t p = 0; p < 2; ++p) {
      const Footprint& part = changed.footprints[0];
      // If the old outline were used after the footprint moved, x would be off by kMm / 3 =
      // 333333.
      EXPECT_EQ(PadCopperCorners(changed, p, part, part.pads[p]), changed.PadBoardCorners(part, part.pads[p]))
          << c.name << " pad " << p;
      EXPECT_EQ(PadCopperPolygon(changed, p, part, part.pads[p]), changed.PadBoardPolygon(part, part.pads[p]))
          << c.name << " pad " << p;
    }
  }
}

TEST(RoutingGeometry, RebuildingTheIndexCoversAppendedObstacles) {
  // This board has no copper and so no obstacles, which makes the one added below number 0.
  RoutingGeometry geometry = BuildRoutingGeometry(SquareBoard(), RoutingConfig());
  RoutingObstacle laid;
  laid.bounds = {kMm, kMm, 2 * kMm, 2 * kMm, true};
  geometry.obstacles.push_back(laid);
  // Appending to the list does not touch the index, so until the rebuild a lookup through it
  // misses the new copper.
  EXPECT_EQ(geometry.layer_index.count, 0u);
  RebuildObstacleIndex(geometry);
  EXPECT_EQ(geometry.layer_index.count, 1u);
  std::vector<std::uint32_t> hits;
  // The callback gets a run of obstacle numbers as a pointer pair with the end exclusive.
  // Appending works whether one run comes or several.
  geometry.layer_index.ForLists(0, {0, 0, 3 * kMm, 3 * kMm, true},
                                [&](const std::uint32_t* first, const std::uint32_t* last) {
                                  hits.insert(hits.end(), first, last);
                                });
  EXPECT_EQ(hits, (std::vector<std::uint32_t>{0}));
  // The layer index holds the list, so no box hierarchy is built beside it.
  EXPECT_EQ(geometry.index.count, 0u);
}

TEST(RoutingGeometry, PouredNetsAreDistinctAndSorted) {
  Board board;
  // GND occurs twice and must come out once, and the zone without a net name must not appear.
  // Sorting is by character code, which puts '+' before the letters.
  for (const char* name : {"VCC", "GND", "", "GND", "+3V3"}) {
    Zone zone;
    zone.net_name = name;
    board.zones.push_back(zone);
  }
  EXPECT_EQ(PouredNetsFromZones(board), (std::vector<std::string>{"+3V3", "GND", "VCC"}));
}

// The geometry turns the configuration's clearance rules into extra distances
// over the base clearance; these cases fix how the rules combine there.
TEST(RoutingConfig, GeometryLetsOwnClearanceStandForTheAreaAndKeepsTheLargestRule) {
  RoutingConfig config;
  config.net_rules.resize(8);
  config.net_rules[3].clearance = 300000;
  config.net_rules[7].clearance = 350000;
  // An empty board will do, since the clearance tables come from the configuration.
  const RoutingGeometry classes = BuildRoutingGeometry(Board{}, config);

  RoutingConfig paired;
  paired.pair_clearances = {{.name = "hv", .first = {3}, .second = {7}, .clearance = 600000}};
  const RoutingGeometry pairs = BuildRoutingGeometry(Board{}, paired);

  const RoutingGeometry bare = BuildRoutingGeometry(Board{}, RoutingStackup{});

  struct Case {
    const char* name;
    // Held by reference, so the geometries have to outlive the table.
    const RoutingGeometry& geometry;
    std::int32_t net;
    RoutingObstacle obstacle;
    std::int64_t area_clearance;
    std::int64_t expected;
  };
  const auto obstacle = [](std::int32_t net, std::int64_t own) {
    RoutingObstacle o;
    o.net = net;
    o.own_clearance = own;
    return o;
  };
  // Here the own clearance of 400000 is also above both classes, so it leaves 150000 although the
  // area asks for 500000.
  const Case cases[] = {
      {"own clearance beats the area", classes, 3, obstacle(7, 400000), 500000, 150000},
      {"area beats the classes", classes, 3, obstacle(7, 0), 500000, 250000},
      {"the larger class", classes, 3, obstacle(7, 0), 0, 100000},
      {"no net against own clearance", classes, 0, obstacle(7, 400000), 0, 150000},
      {"pair rule", pairs, 7, obstacle(3, 0), 0, 350000},
      {"pair rule the other way round", pairs, 3, obstacle(7, 0), 0, 350000},
      {"pair rule within one net", pairs, 3, obstacle(3, 0), 0, 0},
      {"no base clearance", bare, 3, obstacle(7, 400000), 500000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.geometry.ExtraClearance(c.net, c.obstacle, c.area_clearance), c.expected) << c.name;
  }
}

TEST(RoutingConfig, GeometryAgreesWithClearanceBetweenPastSixtyFourPairRules) {
  RoutingConfig config;
  // Nets 10 to 79 pair with nets 100 to 169 under one rule each, so losing any rule past the 64th
  // changes an answer.
  for (std::int32_t i = 0; i < 70; ++i) {
    config.pair_clearances.push_back(
        {.name = "rule", .first = {10 + i}, .second = {100 + i}, .clearance = 300000 + i});
  }
  const RoutingGeometry geometry = BuildRoutingGeometry(Board{}, config);
  for (std::int32_t i = 0; i < 70; ++i) {
    // The first two pairs are rule i both ways round. The third sets net 10 + i against the
    // partner from the next rule; no rule joins those two, so only the default may come out.
    for (const auto& [a, b] : {std::pair{10 + i, 100 + i}, std::pair{100 + i, 10 + i}, std::pair{10 + i, 101 + i}}) {
      RoutingObstacle obstacle;
      obstacle.net = b;
      EXPECT_EQ(geometry.clearance + geometry.ExtraClearance(a, obstacle, 0), config.ClearanceBetween(a, b))
          << a << ", " << b;
    }
  }
}

// The legality tests and the validator's pair check must combine the rules
// alike, or the router lays copper the validator refuses (or keeps a room it
// need not): every class, pair and area clearance, some below the default.
TEST(RoutingConfig, GeometryAgreesWithClearanceBetweenUnderAreaRules) {
  RoutingConfig config;
  std::mt19937 generator(2024);
  std::uniform_int_distribution<std::int64_t> clearance_of(0, 600000);
  std::uniform_int_distribution<std::int32_t> net_of(1, 12);
  // Thirteen entries make nets 1 to 12 valid indexes; entry 0, for copper without a net, stays
  // unset.
  config.net_rules.resize(13);
  // Nets 4, 8 and 12 keep 0 and so have no class clearance. The others draw from 0 to 600000, on
  // either side of the default.
  for (std::int32_t n = 1; n <= 12; ++n) config.net_rules[n].clearance = n % 4 == 0 ? 0 : clearance_of(generator);
  for (int i = 0; i < 10; ++i) {
    config.pair_clearances.push_back(Pair({net_of(generator)}, {net_of(generator)}, clearance_of(generator)));
    std::sort(config.pair_clearances.back().first.begin(), config.pair_clearances.back().first.end());
  }
  const RoutingGeometry geometry = BuildRoutingGeometry(Board{}, config);
  // No area clearance, one below the default, one just above it, and one above some of the drawn
  // rules.
  for (const std::int64_t area : {std::int64_t{0}, std::int64_t{100000}, std::int64_t{280000}, std::int64_t{450000}}) {
    // Net 13 lies past the end of net_rules and has to be taken as a net without a class.
    for (std::int32_t a = 0; a <= 13; ++a) {
      for (std::int32_t b = 0; b <= 13; ++b) {
        // The geometry adds an extra of at least 0 to its base clearance, so the reference needs
        // the same floor: an area of 100000 with no other rule still requires 250000.
        const std::int64_t required = std::max(config.ClearanceBetween(a, b, area), config.clearance);
        EXPECT_EQ(geometry.clearance + geometry.ExtraClearance(a, ObstacleOfNet(b), area), required)
            << a << " " << b << " area " << area;
        // The same area, now carried by the obstacle and not passed with the query, has to lead to
        // the same distance.
        EXPECT_EQ(geometry.clearance + geometry.ExtraClearance(a, ObstacleOfNet(b, 0, area), 0), required)
            << a << " " << b << " obstacle area " << area;
      }
    }
  }
}

}  // namespace
}  // namespace router::routing
