/*
 * Pins the rules that refuse a via or a track: hole-to-hole spacing, via landings on copper,
 * keepouts and the board edge. The spacing tests call the hole search on hand-made lists, while
 * the landing and track tests build a geometry from a small board and question that. Limits are
 * probed in pairs, one case exactly at the limit, which passes, and one a nanometre inside it,
 * which fails. The last test instead compares the outline check with a swept polygon on random
 * tracks over board files.
 */
#include "routing/legality/hole_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "kicad/kicad_reader.h"
#include "kicad_judge.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"

namespace router::routing {
namespace {

// Coordinates are whole nanometres, so this is one millimetre and a one-unit change is the
// smallest step past a limit.
constexpr std::int64_t kMm = 1000000;

// A 20 mm square outline given by two opposite corners, with no copper, holes or keepouts, so a
// refusal in a test comes from what that test adds or from this edge.
Board SquareBoard() {
  Board board;
  Graphic rect;
  rect.kind = GraphicKind::rect;
  rect.points = {{0, 0}, {20 * kMm, 20 * kMm}};
  rect.layer = "Edge.Cuts";
  board.graphics.push_back(rect);
  return board;
}

// The last field marks a via hole; it decides whether vias-only rules apply and whether a hole at
// the asked point can be passed over.
DrilledHole PadHole(Point centre, std::int64_t radius, std::int32_t net) { return {centre, radius, net, false}; }
DrilledHole ViaHole(Point centre, std::int64_t radius, std::int32_t net) { return {centre, radius, net, true}; }

TEST(HoleRules, HoleSpacingIsEdgeToEdgeAndExactAtTheLimit) {
  // Hole radius 200000, new hole radius 200000, spacing 300000: centres
  // must stay 700000 apart.
  const std::vector<DrilledHole> holes = {PadHole({0, 0}, 200000, 5)};
  // The flags are vias-only, then different-nets-only; with both false the spacing binds every
  // pair of holes.
  const std::vector<HoleSpacing> rules = {{false, false, 300000}};
  struct Case {
    Point point;
    bool too_close;
  };
  // The limit is Euclidean: 420000 and 560000 are the legs of a 3-4-5 triangle with hypotenuse
  // 700000, so that point passes, and taking 1 off y brings it too close.
  const std::vector<Case> cases = {
      {{700000, 0}, false},      {{699999, 0}, true},      {{-700000, 0}, false},
      {{420000, 560000}, false}, {{420000, 559999}, true}, {{0, -699999}, true},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(HoleTooCloseTo(holes, rules, test.point, 5, 400000).has_value(), test.too_close)
        << test.point.x << "," << test.point.y;
  }
  // The asked point is the centre of the existing hole, so nothing but the missing rules, or on
  // the next line the missing holes, can make the answer empty.
  EXPECT_FALSE(HoleTooCloseTo(holes, {}, {0, 0}, 5, 400000));
  EXPECT_FALSE(HoleTooCloseTo({}, rules, {0, 0}, 5, 400000));
  // An odd drill rounds the new hole's radius up.
  EXPECT_TRUE(HoleTooCloseTo(holes, rules, {700000, 0}, 5, 399999 + 2));

  // Limits of 2^62 and more leave the 128-bit squares: the same exactness
  // there, along an axis and on a 3-4-5 diagonal (the limit 5 * 2^60).
  const std::int64_t unit = std::int64_t{1} << 60;
  // Radius 2 * 2^60, a new hole of the same radius (drill 4 * 2^60) and spacing 2^60 add up to 5 *
  // 2^60, which still fits a signed 64-bit coordinate.
  const std::vector<DrilledHole> wide = {PadHole({0, 0}, 2 * unit, 5)};
  const std::vector<HoleSpacing> wide_rule = {{false, false, unit}};
  const std::vector<Case> wide_cases = {
      {{5 * unit, 0}, false},         {{5 * unit - 1, 0}, true},         {{0, -5 * unit}, false},
      {{3 * unit, 4 * unit}, false},  {{3 * unit, 4 * unit - 1}, true}, {{-3 * unit, -4 * unit + 1}, true},
  };
  for (const Case& test : wide_cases) {
    EXPECT_EQ(HoleTooCloseTo(wide, wide_rule, test.point, 5, 4 * unit).has_value(), test.too_close)
        << test.point.x << "," << test.point.y;
  }
}

// The new hole has radius 200000. Against a hole of radius 100000 at 500000 the gap is 200000, so
// a spacing of 500000 or 250000 refuses unless a flag switches that rule off.
TEST(HoleRules, WhichRulesApplyToWhichHoles) {
  const Point here{kMm, kMm};
  struct Case {
    const char* name;
    std::vector<DrilledHole> holes;
    std::vector<HoleSpacing> rules;
    std::int32_t net;
    // The index in the list of the hole that refuses, or no value when none does.
    std::optional<std::uint64_t> expected;
  };
  // In the last case hole 0 is about 1.41 mm away and passes, while holes 1 and 2 are both 300000
  // away with no gap at all; the lower index, 1, is the answer.
  const std::vector<Case> cases = {
      {"own via hole is passed over", {ViaHole(here, 200000, 3)}, {{false, false, 100000}}, 3, std::nullopt},
      {"another net's via at the point is tested", {ViaHole(here, 200000, 4)}, {{false, false, 100000}}, 3, 0},
      {"a pad hole at the point is tested", {PadHole(here, 200000, 3)}, {{false, false, 100000}}, 3, 0},
      {"vias-only rule skips a pad hole",
       {PadHole({kMm + 500000, kMm}, 100000, 2)},
       {{true, false, 500000}},
       3,
       std::nullopt},
      {"other rules still apply to the pad hole",
       {PadHole({kMm + 500000, kMm}, 100000, 2)},
       {{true, false, 500000}, {false, false, 250000}},
       3,
       0},
      {"vias-only rule applies to a via hole",
       {ViaHole({kMm + 500000, kMm}, 100000, 2)},
       {{true, false, 500000}},
       3,
       0},
      {"different-nets rule skips the same net",
       {PadHole({kMm + 500000, kMm}, 100000, 3)},
       {{false, true, 500000}},
       3,
       std::nullopt},
      {"different-nets rule applies to net 0 for net 0",
       {PadHole({kMm + 500000, kMm}, 100000, 0)},
       {{false, true, 500000}},
       0,
       0},
      {"first too-close hole in list order wins",
       {PadHole({0, 0}, 100000, 1), PadHole({kMm - 300000, kMm}, 100000, 1), PadHole({kMm + 300000, kMm}, 100000, 1)},
       {{false, false, 200000}},
       3,
       1},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(HoleTooCloseTo(test.holes, test.rules, here, test.net, 400000), test.expected) << test.name;
  }
}

TEST(HoleRules, AddViaHoleKeepsTheListSortedByX) {
  RoutingGeometry geometry;
  // The starting list is already sorted by x, the order that each insertion has to preserve.
  geometry.holes = {PadHole({0, 0}, 100, 1), PadHole({100, 0}, 100, 1)};
  // A drill of zero or less means no hole, so neither call may change the list.
  AddViaHole(geometry, {0, 5}, 0, 2);
  AddViaHole(geometry, {0, 5}, -10, 2);
  EXPECT_EQ(geometry.holes.size(), 2u);
  // Half of 401 is rounded up to 201, so the stored hole is never smaller than the drilled one.
  AddViaHole(geometry, {0, 5}, 401, 2);
  AddViaHole(geometry, {200, 0}, 400, 3);
  AddViaHole(geometry, {-50, 0}, 400, 3);
  // Fatal on failure, because the checks below index up to element 4.
  ASSERT_EQ(geometry.holes.size(), 5u);
  EXPECT_EQ(geometry.holes[0].centre.x, -50);
  EXPECT_EQ(geometry.holes[1].centre, (Point{0, 0}));  // the older hole of equal x stays first
  EXPECT_EQ(geometry.holes[2].centre, (Point{0, 5}));
  EXPECT_EQ(geometry.holes[2].radius, 201);
  EXPECT_TRUE(geometry.holes[2].via);
  EXPECT_EQ(geometry.holes[2].net, 2);
  EXPECT_EQ(geometry.holes[4].centre.x, 200);
}

TEST(HoleRules, ViaLandingReportsTheRefusingLayer) {
  Board board = SquareBoard();
  Track track;
  track.start = {5 * kMm, 5 * kMm};
  // The track lies on the back layer alone, so a via centred on it is free on the front and must
  // be refused by the second layer.
  track.end = {8 * kMm, 5 * kMm};
  track.width = 250000;
  track.layer = "B.Cu";
  track.net = 2;
  board.tracks.push_back(track);
  const RoutingConfig config;
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  ASSERT_TRUE(geometry.Valid());

  // A value no layer here has, so the check for 1 proves that the call wrote it.
  std::uint64_t layer = 99;
  const ConductorVerdict verdict =
      ClassifyViaLanding(geometry, config.stackup, {6 * kMm, 5 * kMm}, 1, 800000, 250000, &layer);
  EXPECT_EQ(verdict.Code(), "SEGMENT_COLLIDES");
  EXPECT_EQ(verdict.source, "track");
  EXPECT_EQ(layer, 1u);
  EXPECT_TRUE(ViaLandingIsLegal(geometry, config.stackup, {6 * kMm, 10 * kMm}, 1, 800000, 250000));
  EXPECT_FALSE(ViaLandingIsLegal(geometry, config.stackup, {6 * kMm, 5 * kMm}, 1, 800000, 250000));
}

TEST(HoleRules, ViaLandingChecksHoleSpacingWithTheNetsDrill) {
  Board board = SquareBoard();
  Via via;
  via.position = {5 * kMm, 5 * kMm};
  via.diameter = 800000;
  via.drill = 400000;
  via.net = 1;
  board.vias.push_back(via);
  RoutingConfig config;
  // The new via of net 1 touches the old one's disc exactly: legal copper.
  const Point site{6 * kMm, 5 * kMm};

  // Holes 1 mm apart centre to centre, 600000 edge to edge with 400000 drills.
  config.hole_spacings = {{false, false, 600000}};
  // The gap is 1000000 - 200000 - 200000 = 600000, equal to the rule, and equality is legal.
  EXPECT_TRUE(ViaLandingIsLegal(BuildRoutingGeometry(board, config), config.stackup, site, 1, 800000, 250000));
  config.hole_spacings = {{false, false, 600001}};
  const RoutingGeometry tight = BuildRoutingGeometry(board, config);
  std::uint64_t layer = 99;
  const ConductorVerdict verdict = ClassifyViaLanding(tight, config.stackup, site, 1, 800000, 250000, &layer);
  EXPECT_EQ(verdict.Code(), "ROUTING_HOLE_TO_HOLE");
  EXPECT_EQ(verdict.source, "via hole");
  EXPECT_EQ(verdict.net, 1);
  // The box of the old hole, not of its copper: 5 mm plus and minus the drill radius of 200000.
  EXPECT_EQ(verdict.bounds, (Bounds{4800000, 4800000, 5200000, 5200000, true}));
  // A drilled hole is not an entry of the obstacle list, so the verdict carries no obstacle
  // number.
  EXPECT_EQ(verdict.obstacle, kNoObstacle);
  // Spacing between holes belongs to no layer, so the caller's variable stays untouched.
  EXPECT_EQ(layer, 99u);

  // A larger class drill for net 1 widens the new hole.
  config.hole_spacings = {{false, false, 500000}};
  // Rules are indexed by net number, so net 1 needs two entries; entry 0 keeps its defaults.
  config.net_rules.resize(2);
  // The new radius becomes 350000 and the gap 1000000 - 200000 - 350000 = 450000, under the 500000
  // rule; a 400000 drill would leave 600000 and pass.
  config.net_rules[1].via_drill = 700000;
  EXPECT_FALSE(ViaLandingIsLegal(BuildRoutingGeometry(board, config), config.stackup, site, 1, 800000, 250000));

  // The landing takes its spacing rules from the geometry, so clearing them there is enough to
  // make the same site legal.
  RoutingGeometry no_rules = tight;
  no_rules.hole_spacings.clear();
  EXPECT_TRUE(ClassifyViaLanding(no_rules, config.stackup, site, 1, 800000, 250000).Legal());
}

// The landing reads the widest hole radius the geometry keeps; each way the
// holes change must keep it, or a wide hole's neighbourhood goes unseen.
TEST(HoleRules, ViaLandingSeesAWideHoleHoweverItCameIn) {
  Board board = SquareBoard();
  const Via small = fixtures::MakeVia({2 * kMm, 2 * kMm}, 1);
  board.vias.push_back(small);
  RoutingConfig config;
  config.hole_spacings = {{false, false, 300000}};
  // A 4 mm hole at (10, 10) mm; a 0.4 mm hole at `site` keeps 0.3 mm from
  // it only 2.5 mm from its centre or farther.
  const Point centre{10 * kMm, 10 * kMm};
  // The limit is 2000000 + 200000 + 300000 = 2500000 from the centre, so this site is one
  // nanometre too near and the next one is exactly at it.
  const Point site{10 * kMm + 2499999, 10 * kMm};
  const Point clear{10 * kMm + 2500000, 10 * kMm};

  RoutingGeometry added = BuildRoutingGeometry(board, config);
  // Without the wide hole the site is legal, so the refusals below can be put down to that hole.
  ASSERT_TRUE(ViaLandingIsLegal(added, config.stackup, site, 2, 800000, 250000));
  AddViaHole(added, centre, 4 * kMm, 3);
  EXPECT_EQ(ClassifyViaLanding(added, config.stackup, site, 2, 800000, 250000).Code(), "ROUTING_HOLE_TO_HOLE");
  EXPECT_TRUE(ViaLandingIsLegal(added, config.stackup, clear, 2, 800000, 250000));

  Via wide = fixtures::MakeVia(centre, 3);
  wide.drill = 4 * kMm;
  wide.diameter = 5 * kMm;
  RoutingGeometry replaced = BuildRoutingGeometry(board, config);
  SetViaDrilledHoles(replaced, {small, wide});
  EXPECT_FALSE(ViaLandingIsLegal(replaced, config.stackup, site, 2, 800000, 250000));
  // The vias of one board in place of another's: the wide hole leaves.
  SetViaDrilledHoles(replaced, {small});
  EXPECT_TRUE(ViaLandingIsLegal(replaced, config.stackup, site, 2, 800000, 250000));

  // Holes written straight into the list leave the kept radius stale; the
  // landing then finds the widest hole itself.
  RoutingGeometry direct = BuildRoutingGeometry(board, config);
  // This takes a radius where AddViaHole takes a drill, hence 2 mm and not 4. Appending keeps the
  // list sorted by x, since the small via's hole is at 2 mm and this one at 10 mm.
  direct.holes.push_back(ViaHole(centre, 2 * kMm, 3));
  EXPECT_FALSE(ViaLandingIsLegal(direct, config.stackup, site, 2, 800000, 250000));
}

TEST(HoleRules, HardRulesForTracks) {
  Board board = SquareBoard();
  Keepout vias_only;
  vias_only.label = "vias";
  vias_only.outline = {{2 * kMm, 2 * kMm}, {4 * kMm, 2 * kMm}, {4 * kMm, 4 * kMm}, {2 * kMm, 4 * kMm}};
  // With tracks allowed, this keepout must not stop a track that runs straight through it.
  vias_only.no_tracks = false;
  vias_only.layers = {"F.Cu"};
  Keepout all = vias_only;
  all.label = "all";
  all.no_tracks = true;
  all.outline = {{10 * kMm, 2 * kMm}, {12 * kMm, 2 * kMm}, {12 * kMm, 4 * kMm}, {10 * kMm, 4 * kMm}};
  board.keepouts = {vias_only, all};
  const RoutingGeometry geometry = BuildRoutingGeometry(board, RoutingConfig());
  ASSERT_TRUE(geometry.Valid());

  struct Case {
    const char* name;
    Point start;
    Point end;
    bool enters;
    bool leaves;
  };
  // With a reach of 100000, the keepout edge at y = 4 mm is just touched from y = 4100000 and the
  // board edge from x = 100000. Touching is allowed, and one nanometre less is not.
  const std::vector<Case> cases = {
      {"through a vias-only keepout", {1 * kMm, 3 * kMm}, {5 * kMm, 3 * kMm}, false, false},
      {"through a full keepout", {9 * kMm, 3 * kMm}, {13 * kMm, 3 * kMm}, true, false},
      {"exactly the reach from the keepout", {9 * kMm, 4100000}, {13 * kMm, 4100000}, false, false},
      {"one nanometre closer", {9 * kMm, 4099999}, {13 * kMm, 4099999}, true, false},
      {"exactly on the board edge", {100000, 8 * kMm}, {100000, 9 * kMm}, false, false},
      {"over the board edge", {99999, 8 * kMm}, {99999, 9 * kMm}, false, true},
  };
  // The keepout question reads the layer index when it is current and walks
  // every obstacle when it is not, with the same answers.
  RoutingGeometry unindexed = geometry;
  unindexed.layer_index = PlaneGrid{};
  // If the index were empty here, both geometries would take the same path and the comparison
  // would show nothing.
  ASSERT_NE(geometry.layer_index.count, 0u);
  for (const Case& test : cases) {
    EXPECT_EQ(SegmentEntersKeepout(geometry, test.start, test.end, 0, 100000), test.enters) << test.name;
    EXPECT_EQ(SegmentEntersKeepout(unindexed, test.start, test.end, 0, 100000), test.enters) << test.name;
    EXPECT_EQ(SegmentLeavesBoard(geometry, test.start, test.end, 100000), test.leaves) << test.name;
    EXPECT_EQ(SegmentObeysHardRules(geometry, test.start, test.end, 0, 100000), !test.enters && !test.leaves)
        << test.name;
  }
  // Both keepouts name F.Cu alone, so the track refused on layer 0 is free of them on layer 1.
  EXPECT_FALSE(SegmentEntersKeepout(geometry, {9 * kMm, 3 * kMm}, {13 * kMm, 3 * kMm}, 1, 100000));

  // An error in the geometry makes the outline question fail closed: this track is well inside the
  // board and clear of both keepouts, yet it counts as leaving and breaks the hard rules.
  RoutingGeometry invalid = geometry;
  invalid.errors.push_back({"ROUTING_KEEPOUT_DEGENERATE", "x"});
  EXPECT_TRUE(SegmentLeavesBoard(invalid, {5 * kMm, 8 * kMm}, {6 * kMm, 8 * kMm}, 100000));
  EXPECT_FALSE(SegmentObeysHardRules(invalid, {5 * kMm, 8 * kMm}, {6 * kMm, 8 * kMm}, 0, 100000));
  EXPECT_TRUE(SegmentEntersKeepout(invalid, {9 * kMm, 3 * kMm}, {13 * kMm, 3 * kMm}, 0, 100000));
}

// The outline test of a track decides by the swept square's box wherever no
// outline edge comes near it: against the swept polygon itself on random
// tracks over real boards, most of them near the outline, where the two
// forms part.
TEST(HoleRules, LeavingTheBoardMatchesTheSweptPolygonOnRealBoards) {
  const std::filesystem::path boards[] = {
      std::filesystem::path(QUORVEL_TEST_DATA) / "edge_circle_cutout.kicad_pcb",
      std::filesystem::path(test_support::kKicadDemos) / "pic_programmer" / "pic_programmer.kicad_pcb",
  };
  int boards_read = 0;
  for (const std::filesystem::path& path : boards) {
    // A board file that is not present is skipped; the count checked at the end keeps the test
    // from passing with none read.
    if (!std::filesystem::exists(path)) continue;
    Board board = kicad::KicadReader{}.Read(path);
    board.RebuildDerivedData();
    RoutingConfig config;
    config.stackup = RoutingStackupForBoard(board);
    const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
    ASSERT_TRUE(geometry.Valid()) << path;
    ++boards_read;
    Bounds box;
    for (const Point& point : geometry.outline) box.Include(point);
    // A fixed seed repeats the same tracks on each run, so a reported failure can be reproduced.
    std::mt19937_64 random(7);
    // The range goes 1 mm past the outline's box, so some tracks start outside the board.
    std::uniform_int_distribution<std::int64_t> x(box.min_x - kMm, box.max_x + kMm);
    std::uniform_int_distribution<std::int64_t> y(box.min_y - kMm, box.max_y + kMm);
    std::uniform_int_distribution<std::int64_t> step(-kMm, kMm);
    std::uniform_int_distribution<std::int64_t> reach(0, kMm / 2);
    std::uniform_int_distribution<std::size_t> vertex(0, geometry.outline.size() - 1);
    int near_outline = 0;
    for (int i = 0; i < 20000; ++i) {
      // Half the tracks start at an outline vertex's neighbourhood.
      Point start{x(random), y(random)};
      if (i % 2 == 0) {
        const Point corner = geometry.outline[vertex(random)];
        start = Point{corner.x + step(random), corner.y + step(random)};
      }
      // The divisors cycle through 1 to 3 in x and 1 to 5 in y, which varies the length and slope
      // of the tracks.
      const Point end{start.x + step(random) / (1 + i % 3), start.y + step(random) / (1 + i % 5)};
      const std::int64_t r = reach(random);
      // The reference answer: the whole polygon swept by the square along the track must lie
      // within the outline.
      const bool leaves = !geometry.OutlineContains(SweptSquareSegment(start, end, r));
      // The box handed over is that of both ends grown by the reach on every side, which encloses
      // the swept square.
      if (!geometry.OutlineContainmentAwayFromEdges(Bounds{std::min(start.x, end.x) - r, std::min(start.y, end.y) - r,
                                                           std::max(start.x, end.x) + r, std::max(start.y, end.y) + r,
                                                           true})) {
        ++near_outline;
      }
      ASSERT_EQ(SegmentLeavesBoard(geometry, start, end, r), leaves)
          << path << ": " << start.x << "," << start.y << " -> " << end.x << "," << end.y << " reach " << r;
      // The combined check must agree with its two parts asked separately, on layer 0.
      ASSERT_EQ(SegmentObeysHardRules(geometry, start, end, 0, r),
                !leaves && !SegmentEntersKeepout(geometry, start, end, 0, r))
          << path;
    }
    // Guards the sample itself: too few tracks near the outline would leave the harder form of the
    // test almost unexercised.
    EXPECT_GT(near_outline, 1000) << path;
  }
  EXPECT_GT(boards_read, 0);
}

}  // namespace
}  // namespace router::routing
