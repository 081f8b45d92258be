/*
 * Builds small boards in memory, turns them into a routing geometry and checks the obstacle list
 * that comes out: its order, layers, shapes, nets, bounds and source names. The helpers below fill
 * in pads, footprints, vias and keepouts, and each test adds what it needs to a board of its own,
 * so no test depends on another. Obstacles are found by index in many checks, so the order in
 * which the builder emits them is part of what is pinned here. The longer build call takes, after
 * the board and stackup, a flag for exact shapes, a hole allowance and optional extra keepouts;
 * the short one takes just the board and stackup.
 */
#include "routing/legality/obstacle_build.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1000000;

// The rectangle is given by two opposite corners, the first at the origin, and lies on the layer
// from which the board outline is read.
Graphic EdgeRect(std::int64_t size) {
  Graphic rect;
  rect.kind = GraphicKind::rect;
  rect.points = {{0, 0}, {size, size}};
  rect.layer = "Edge.Cuts";
  return rect;
}

// A 20 mm square outline lets the geometry build without an outline error. Tests that need a
// missing or curved outline start from an empty Board instead.
Board SquareBoard() {
  Board board;
  board.graphics.push_back(EdgeRect(20 * kMm));
  return board;
}

// Gives a surface pad on net 3 with no drill, position, rotation or clearance set here. A test
// that wants a hole has to set both the type and the drill afterwards. The net of 3 is what later
// checks expect, including the one where a non-plated pad must lose it.
Pad MakePad(std::string number, std::string shape, Point size, std::vector<std::string> layers = {"F.Cu"}) {
  Pad pad;
  pad.number = std::move(number);
  pad.type = "smd";
  pad.shape = std::move(shape);
  pad.size = size;
  pad.layers = std::move(layers);
  pad.net = 3;
  return pad;
}

// The fixed reference U1 ends up in the obstacle names, so pad "1" is expected as "pad U1:1" and
// its hole as "hole of pad U1:1".
Footprint FootprintAt(Point position, std::vector<Pad> pads) {
  Footprint footprint;
  footprint.reference = "U1";
  footprint.layer = "F.Cu";
  footprint.position = position;
  footprint.pads = std::move(pads);
  return footprint;
}

// The via names both outer layers, so on the default stackup one via yields an obstacle on layer 0
// and another on layer 1.
Via MakeVia(Point position, std::int64_t diameter, std::int64_t drill, std::int32_t net) {
  Via via;
  via.position = position;
  via.diameter = diameter;
  via.drill = drill;
  via.net = net;
  via.layers = {"F.Cu", "B.Cu"};
  return via;
}

// The id is stored as the label, which comes back after "keepout " in an obstacle's source and as
// the detail of a degenerate keepout error.
Keepout MakeKeepout(std::string id, std::vector<Point> outline, bool no_tracks, bool no_vias,
                    std::vector<std::string> layers) {
  Keepout keepout;
  keepout.label = std::move(id);
  keepout.outline = std::move(outline);
  keepout.no_tracks = no_tracks;
  keepout.no_vias = no_vias;
  keepout.layers = std::move(layers);
  return keepout;
}

// An axis-aligned square from (1, 1) to (3, 3) mm. It fills its own bounding box, so a Box
// obstacle describes it without loss.
const std::vector<Point> kSquare = {{1 * kMm, 1 * kMm}, {3 * kMm, 1 * kMm}, {3 * kMm, 3 * kMm}, {1 * kMm, 3 * kMm}};

TEST(ObstacleBuild, HolesPrecedeTracksAndViasComeLast) {
  // The via is added before the track, yet the track is expected ahead of the via's copper: the
  // order comes from the builder's passes, not from the order of insertion.
  Board board = SquareBoard();
  board.vias.push_back(MakeVia({5 * kMm, 5 * kMm}, 800000, 400000, 4));
  Track track;
  track.start = {1 * kMm, 1 * kMm};
  track.end = {2 * kMm, 1 * kMm};
  track.width = 250000;
  track.layer = "B.Cu";
  track.net = 2;
  board.tracks.push_back(track);

  // The allowance of 100000 is what brings the via's holes into the list. With an allowance of 0
  // the same 0.8 mm via with a 0.4 mm drill has no hole obstacle, because its copper holds the
  // hole.
  const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), true, 100000, nullptr);
  ASSERT_TRUE(geometry.Valid());
  // Two holes, one track and two via lands. The fatal assertion also keeps the indexing below in
  // range.
  ASSERT_EQ(geometry.obstacles.size(), 5u);
  const std::vector<std::string> sources = {"via hole", "via hole", "track", "via", "via"};
  const std::vector<RoutingLayer> layers = {0, 1, 1, 0, 1};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(geometry.obstacles[i].source, sources[i]) << i;
    EXPECT_EQ(geometry.obstacles[i].layer, layers[i]) << i;
  }
  const RoutingObstacle& hole = geometry.obstacles[0];
  EXPECT_EQ(hole.shape, ObstacleShape::Disc);
  // Half the 400000 drill plus the 100000 allowance: 200000 + 100000 = 300000. The bounds are
  // therefore 5 mm less and plus 0.3 mm on both axes.
  EXPECT_EQ(hole.radius, 300000);
  EXPECT_EQ(hole.net, 4);
  EXPECT_EQ(hole.bounds, (Bounds{4700000, 4700000, 5300000, 5300000, true}));
  const RoutingObstacle& via = geometry.obstacles[3];
  // A via obstacle carries its centre and full diameter beside the disc radius, so both the
  // diameter of 800000 and the radius of 400000 are checked. No allowance is added to the copper,
  // unlike the hole.
  EXPECT_EQ(via.via_centre, (Point{5 * kMm, 5 * kMm}));
  EXPECT_EQ(via.via_diameter, 800000);
  EXPECT_EQ(via.radius, 400000);
  EXPECT_EQ(via.bounds, (Bounds{4600000, 4600000, 5400000, 5400000, true}));
  const RoutingObstacle& segment = geometry.obstacles[2];
  EXPECT_EQ(segment.shape, ObstacleShape::Segment);
  // Half the 250000 width. The bounds grow by that radius past both ends as well as sideways: x
  // runs from 1000000 - 125000 = 875000 to 2000000 + 125000 = 2125000.
  EXPECT_EQ(segment.radius, 125000);
  EXPECT_EQ(segment.bounds, (Bounds{875000, 875000, 2125000, 1125000, true}));
  // The layer index has to cover every obstacle, since one left out of it would not be counted
  // here.
  EXPECT_EQ(geometry.layer_index.count, geometry.obstacles.size());
}

TEST(ObstacleBuild, StackupOnlyBuildMakesBoxesWithoutHoles) {
  Board board = SquareBoard();
  board.vias.push_back(MakeVia({5 * kMm, 5 * kMm}, 800000, 400000, 4));
  board.footprints.push_back(FootprintAt({10 * kMm, 10 * kMm}, {MakePad("1", "circle", {kMm, kMm})}));
  // This call takes no shape flag or allowance, and the results show what it stands for: boxes, no
  // hole obstacles and zero clearances. The via has a drill, so a hole pass would have raised the
  // count above three.
  const RoutingGeometry geometry = BuildRoutingGeometry(board, RoutingStackup());
  ASSERT_EQ(geometry.obstacles.size(), 3u);  // pad, two vias
  for (const RoutingObstacle& obstacle : geometry.obstacles) {
    EXPECT_EQ(obstacle.shape, ObstacleShape::Box);
    EXPECT_TRUE(obstacle.polygon.empty());
    EXPECT_EQ(obstacle.area_clearance, 0);
  }
  EXPECT_EQ(geometry.clearance, 0);
}

TEST(ObstacleBuild, ExactPadShapes) {
  // One pad shape with the geometry expected from it. For a Disc the end is not compared, and for
  // a Polygon neither the points nor the radius are, so those entries are fillers.
  struct Case {
    std::string shape;
    Point size;
    std::int64_t rotation;
    ObstacleShape expected;
    Point start;
    Point end;
    std::int64_t radius;
  };
  // The footprint's position, and with the pad at its origin also the pad's centre.
  const Point c{10 * kMm, 10 * kMm};
  // A circle takes half its longer side: 1000000 x 800000 gives 500000. An oval becomes a segment
  // along its long axis, with ends half the difference of its sides from the centre and a radius
  // of half the short side plus 1 unit: 2000000 x 1000000 gives ends 500000 away and radius
  // 500001. With equal sides both ends fall on the centre. A circle with a zero side becomes a
  // polygon.
  const std::vector<Case> cases = {
      {"circle", {1000000, 800000}, 0, ObstacleShape::Disc, c, {0, 0}, 500000},
      {"oval", {2000000, 1000000}, 0, ObstacleShape::Segment, {c.x - 500000, c.y}, {c.x + 500000, c.y}, 500001},
      {"oval", {1000000, 3000000}, 0, ObstacleShape::Segment, {c.x, c.y - 1000000}, {c.x, c.y + 1000000}, 500001},
      {"oval", {2000000, 1000000}, 90000, ObstacleShape::Segment, {c.x, c.y + 500000}, {c.x, c.y - 500000}, 500001},
      {"circle", {1000000, 0}, 0, ObstacleShape::Polygon, {0, 0}, {0, 0}, 0},
      {"oval", {1000000, 1000000}, 0, ObstacleShape::Segment, c, c, 500001},
      {"rect", {1000000, 600000}, 0, ObstacleShape::Polygon, {0, 0}, {0, 0}, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.shape + " " + std::to_string(test.size.x) + "x" + std::to_string(test.size.y) + " rot " +
                 std::to_string(test.rotation));
    Board board = SquareBoard();
    Pad pad = MakePad("1", test.shape, test.size);
    // Rotation is in thousandths of a degree. A quarter turn takes +x to -y, so the oval's start,
    // at -500000 in x before the turn, lands at c.y + 500000.
    pad.rotation = test.rotation;
    board.footprints.push_back(FootprintAt(c, {pad}));
    const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), true, 0, nullptr);
    ASSERT_EQ(geometry.obstacles.size(), 1u);
    const RoutingObstacle& obstacle = geometry.obstacles[0];
    EXPECT_EQ(obstacle.source, "pad U1:1");
    EXPECT_EQ(obstacle.net, 3);
    ASSERT_EQ(obstacle.shape, test.expected);
    if (test.expected == ObstacleShape::Polygon) {
      // The expected corners come from the board's own pad transform, so this checks that the
      // obstacle uses the same corners in the same order, not that the transform itself is right.
      const auto corners = board.PadBoardCorners(board.footprints[0], board.footprints[0].pads[0]);
      EXPECT_EQ(obstacle.polygon, std::vector<Point>(corners.begin(), corners.end()));
    } else {
      EXPECT_EQ(obstacle.start, test.start);
      if (test.expected == ObstacleShape::Segment) {
        EXPECT_EQ(obstacle.end, test.end);
      }
      EXPECT_EQ(obstacle.radius, test.radius);
    }
  }
}

// A drill offset moves the copper off the hole: the copper where it lies is
// an obstacle too, turned with the pad and its footprint.
TEST(ObstacleBuild, CopperOffFromTheHoleIsAnObstacleWhereItLies) {
  Board board = SquareBoard();
  Pad pad = MakePad("2", "rect", {1000000, 2000000});
  pad.type = "thru_hole";
  pad.drill = 600000;
  pad.position = {1 * kMm, 0};
  // The offset is in the pad's frame and moves the copper, not the drill. The pad keeps its own
  // obstacle at the hole as well, which is why a single layer yields both a pad and a copper
  // entry.
  pad.copper_offset = {0, 400000};
  pad.rotation = 90000;  // the offset turns with the pad: +y becomes +x
  Footprint footprint = FootprintAt({10 * kMm, 10 * kMm}, {pad});
  footprint.rotation = 90000;  // the footprint turns the pad's place and the offset once more
  board.footprints.push_back(footprint);
  const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), true, 0, nullptr);
  // The pad is on F.Cu only: the pad, then its copper, then its hole on
  // B.Cu, where no copper holds it.
  ASSERT_EQ(geometry.obstacles.size(), 3u);
  EXPECT_EQ(geometry.obstacles[0].source, "pad U1:2");
  EXPECT_EQ(geometry.obstacles[2].source, "hole of pad U1:2");
  EXPECT_EQ(geometry.obstacles[2].layer, 1u);
  const RoutingObstacle& copper = geometry.obstacles[1];
  EXPECT_EQ(copper.source, "pad U1:2 offset copper");
  EXPECT_EQ(copper.net, 3);
  EXPECT_EQ(copper.shape, ObstacleShape::Polygon);
  // The hole sits at (10, 9) mm. The offset, +y in the pad's frame, is +x
  // in the footprint's after the pad's quarter turn and -y on the board
  // after the footprint's: the copper's centre is at (10, 8.6) mm. Two
  // quarter turns leave the 1 x 2 mm pad 1 mm wide in x and 2 mm in y.
  Bounds box;
  // The box is rebuilt from the polygon's corners, so the check does not depend on which corner
  // comes first.
  for (const Point& p : copper.polygon) box.Include(p);
  EXPECT_EQ(box, (Bounds{9500000, 7600000, 10500000, 9600000, true}));
  // Without an offset there is no copper obstacle.
  board.footprints[0].pads[0].copper_offset = {0, 0};
  // The offset was cleared on the board's own copy of the footprint. What remains is the pad on
  // F.Cu and its hole on B.Cu.
  EXPECT_EQ(BuildRoutingGeometryWith(board, RoutingStackup(), true, 0, nullptr).obstacles.size(), 2u);
}

TEST(ObstacleBuild, CustomPadGetsAnAnchorOnlyWhenItsPolygonLeavesACornerUncovered) {
  // The square reaches 600000 from the centre and so contains all corners of the 1 mm pad, which
  // lie at 500000. The other outline is a triangle whose apex is at the top: at y = 500000 it is
  // just 50000 wide on either side, so the pad's two upper corners stick out.
  const std::vector<Point> covering = {{-600000, -600000}, {600000, -600000}, {600000, 600000}, {-600000, 600000}};
  const std::vector<Point> notched = {{-600000, -600000}, {600000, -600000}, {0, 600000}};
  for (const bool covers : {true, false}) {
    SCOPED_TRACE(covers ? "covering" : "notched");
    Board board = SquareBoard();
    Pad pad = MakePad("7", "custom", {1000000, 1000000}, {"F.Cu", "B.Cu"});
    pad.polygon = covers ? covering : notched;
    // A clearance set on the pad must reach the anchor too, which the loop below checks on each
    // obstacle.
    pad.clearance = 200000;
    board.footprints.push_back(FootprintAt({10 * kMm, 10 * kMm}, {pad}));
    const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), true, 0, nullptr);
    std::vector<std::string> sources;
    for (const RoutingObstacle& obstacle : geometry.obstacles) {
      // Name and layer are joined so that one comparison covers both and the order: on each layer
      // the anchor follows directly after its polygon, before the next layer starts.
      sources.push_back(obstacle.source + "@" + std::to_string(obstacle.layer));
      EXPECT_EQ(obstacle.shape, ObstacleShape::Polygon);
      EXPECT_EQ(obstacle.own_clearance, 200000);
    }
    if (covers) {
      EXPECT_EQ(sources, (std::vector<std::string>{"pad U1:7@0", "pad U1:7@1"}));
    } else {
      EXPECT_EQ(sources,
                (std::vector<std::string>{"pad U1:7@0", "pad U1:7 anchor@0", "pad U1:7@1", "pad U1:7 anchor@1"}));
      // The anchor is the pad's plain 1 mm square about (10, 10) mm, not the box of the custom
      // polygon.
      EXPECT_EQ(geometry.obstacles[1].bounds, (Bounds{9500000, 9500000, 10500000, 10500000, true}));
      EXPECT_EQ(geometry.obstacles[1].polygon.size(), 4u);
    }
  }
}

TEST(ObstacleBuild, PadHolesOfNonPlatedPadsHaveNoNet) {
  Board board = SquareBoard();
  Pad plated = MakePad("1", "circle", {1600000, 1600000}, {"*.Cu"});
  plated.type = "thru_hole";
  plated.drill = 800000;
  // This pad names no layers, and MakePad still gave it net 3. Its hole is expected on both
  // stackup layers with net 0, so the type decides the net and the layer list does not limit the
  // hole.
  Pad mounting = MakePad("2", "circle", {3000000, 3000000}, {});
  mounting.type = "np_thru_hole";
  mounting.drill = 3000000;
  mounting.position = {5 * kMm, 0};
  board.footprints.push_back(FootprintAt({5 * kMm, 10 * kMm}, {plated, mounting}));
  // Exact shapes are off here, so this also shows that holes depend on the allowance and not on
  // the shape flag.
  const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), false, 50000, nullptr);
  std::vector<std::string> holes;
  for (const RoutingObstacle& obstacle : geometry.obstacles) {
    // Searching backwards from position 0 can match just at the start, so this is a prefix test
    // that skips the pads' own copper.
    if (obstacle.source.rfind("hole of pad ", 0) != 0) continue;
    // The width of the bounds is the drill plus the allowance on both sides: 800000 + 2 x 50000 =
    // 900000, and 3000000 + 100000 = 3100000 for the mounting hole.
    holes.push_back(obstacle.source + " net " + std::to_string(obstacle.net) + " " +
                    std::to_string(obstacle.bounds.max_x - obstacle.bounds.min_x));
  }
  EXPECT_EQ(holes, (std::vector<std::string>{"hole of pad U1:1 net 3 900000", "hole of pad U1:1 net 3 900000",
                                             "hole of pad U1:2 net 0 3100000", "hole of pad U1:2 net 0 3100000"}));
}

// Without a hole allowance a hole is an obstacle of its own wherever no
// copper of its pad holds it, so copper never runs across a bare hole.
TEST(ObstacleBuild, HolesStandForThemselvesWhereNoCopperOfTheirOwnHoldsThem) {
  // One pad and the layers on which its bare hole must show up. An empty list means that the pad's
  // copper holds the hole on both layers.
  struct Case {
    const char* name;
    std::string type;
    std::vector<std::string> layers;
    std::int64_t size;
    std::int64_t drill;
    std::vector<RoutingLayer> hole_layers;
  };
  // With a 1600000 pad and an 800000 drill a ring 400000 wide is left, so a plated hole needs no
  // obstacle on layers that carry the copper. A drill of 1200000 in a 1000000 pad leaves no ring,
  // and the hole then stands on both layers although the pad has copper there.
  const Case cases[] = {
      {"mounting hole on the mask layers only", "np_thru_hole", {"*.Mask"}, 2 * kMm, 2 * kMm, {0, 1}},
      {"mounting hole as wide as its copper", "np_thru_hole", {"*.Cu", "*.Mask"}, 2 * kMm, 2 * kMm, {0, 1}},
      {"plated pad held by its ring", "thru_hole", {"*.Cu", "*.Mask"}, 1600000, 800000, {}},
      {"plated pad with copper on the front only", "thru_hole", {"F.Cu"}, 1600000, 800000, {1}},
      {"drill wider than the pad", "thru_hole", {"*.Cu"}, 1000000, 1200000, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = SquareBoard();
    Pad pad = MakePad("1", "circle", {c.size, c.size}, c.layers);
    pad.type = c.type;
    pad.drill = c.drill;
    // A non-plated hole is built with net 0, so the pad's default net of 3 is cleared to let the
    // net comparison below serve both types.
    if (c.type == "np_thru_hole") pad.net = 0;
    board.footprints.push_back(FootprintAt({10 * kMm, 10 * kMm}, {pad}));
    const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), true, 0, nullptr);
    std::vector<RoutingLayer> hole_layers;
    for (const RoutingObstacle& obstacle : geometry.obstacles) {
      if (obstacle.source != "hole of pad U1:1") continue;
      hole_layers.push_back(obstacle.layer);
      EXPECT_EQ(obstacle.shape, ObstacleShape::Disc);
      EXPECT_EQ(obstacle.start, (Point{10 * kMm, 10 * kMm}));
      // Half the drill, rounded up for an odd one so that the disc never falls short of the hole:
      // 800000 gives 400000, and 800001 would give 400001.
      EXPECT_EQ(obstacle.radius, (c.drill + 1) / 2);
      EXPECT_EQ(obstacle.net, pad.net);
    }
    EXPECT_EQ(hole_layers, c.hole_layers);
  }
  // A via's copper holds its hole unless the drill is the wider.
  Board board = SquareBoard();
  board.vias.push_back(MakeVia({5 * kMm, 5 * kMm}, 800000, 400000, 4));
  // At 300000 across with a 400000 drill, this via's copper is narrower than its hole. Its centre
  // is expected twice, once for each layer, while the first via adds nothing to the list.
  board.vias.push_back(MakeVia({9 * kMm, 5 * kMm}, 300000, 400000, 4));
  const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), true, 0, nullptr);
  std::vector<Point> via_holes;
  for (const RoutingObstacle& obstacle : geometry.obstacles) {
    if (obstacle.source == "via hole") via_holes.push_back(obstacle.start);
  }
  EXPECT_EQ(via_holes, (std::vector<Point>{{9 * kMm, 5 * kMm}, {9 * kMm, 5 * kMm}}));
}

TEST(ObstacleBuild, TracksKeepoutsAndZonesLandOnNamedStackupLayersOnly) {
  Board board = SquareBoard();
  Track inner;
  inner.start = {1 * kMm, 1 * kMm};
  inner.end = {2 * kMm, 1 * kMm};
  inner.width = 200000;
  // The default stackup has no such layer, so this track yields no obstacle and no error. The
  // keepout below names the same layer among others and keeps its remaining two.
  inner.layer = "In1.Cu";
  board.tracks.push_back(inner);
  board.keepouts.push_back(MakeKeepout("rule area vias", kSquare, false, true, {"F.Cu", "In1.Cu", "B.Cu"}));
  // Forbids neither tracks nor vias, so nothing is built from it although its outline is sound.
  board.keepouts.push_back(MakeKeepout("open", kSquare, false, false, {"F.Cu"}));
  board.keepouts.push_back(MakeKeepout("no layers", kSquare, true, true, {}));
  Zone inert;  // forbids nothing: ignored even though degenerate
  inert.label = "inert";
  board.zones.push_back(inert);
  // This zone sets no layers and is expected on both, whereas the keepout with an empty layer list
  // above lands on none. The two kinds must not share one rule for an empty list.
  Zone ground;
  ground.net_name = "GND";
  ground.outline = kSquare;
  ground.no_tracks = true;
  ground.label = "GND";
  board.zones.push_back(ground);
  Zone plain;
  plain.outline = kSquare;
  plain.no_tracks = true;
  plain.no_vias = true;
  // The wildcard is not expanded for a zone: just B.Cu counts, and the expected list has this zone
  // on layer 1 alone. For a pad the same wildcard reaches both layers.
  plain.layers = {"B.Cu", "*.Cu"};
  board.zones.push_back(plain);

  const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), true, 0, nullptr);
  EXPECT_TRUE(geometry.errors.empty());
  // The scope follows from the two flags: no vias alone gives ViasOnly, no tracks alone gives
  // TracksOnly, and both together give AllConductors.
  struct Expected {
    std::string source;
    RoutingLayer layer;
    ObstacleScope scope;
  };
  const std::vector<Expected> expected = {
      {"keepout rule area vias", 0, ObstacleScope::ViasOnly}, {"keepout rule area vias", 1, ObstacleScope::ViasOnly},
      {"no-route zone on GND", 0, ObstacleScope::TracksOnly}, {"no-route zone on GND", 1, ObstacleScope::TracksOnly},
      {"no-route zone", 1, ObstacleScope::AllConductors},
  };
  ASSERT_EQ(geometry.obstacles.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const RoutingObstacle& obstacle = geometry.obstacles[i];
    EXPECT_EQ(obstacle.source, expected[i].source) << i;
    EXPECT_EQ(obstacle.layer, expected[i].layer) << i;
    EXPECT_EQ(obstacle.scope, expected[i].scope) << i;
    // Keepouts and zones carry -1 and not 0, which sets them apart from copper that belongs to no
    // net. The zone on GND gets -1 too, despite its net name.
    EXPECT_EQ(obstacle.net, -1) << i;
    EXPECT_EQ(obstacle.shape, ObstacleShape::Box) << i;
    EXPECT_EQ(obstacle.bounds, (Bounds{1 * kMm, 1 * kMm, 3 * kMm, 3 * kMm, true})) << i;
  }
}

TEST(ObstacleBuild, KeepoutsAndZonesWithHolesAreTheirOutlineLessTheHolesEvenAsBoxes) {
  // A keepout drawn as a frame round the board's edge, and a no-route zone
  // whose only hole is degenerate: its box stays its shape.
  const std::vector<Point> edge = {{0, 0}, {20 * kMm, 0}, {20 * kMm, 20 * kMm}, {0, 20 * kMm}};
  const std::vector<Point> inside = {{2 * kMm, 2 * kMm}, {18 * kMm, 2 * kMm}, {18 * kMm, 18 * kMm}, {2 * kMm, 18 * kMm}};
  Board board = SquareBoard();
  board.keepouts.push_back(MakeKeepout("frame", edge, true, true, {"F.Cu"}));
  // The second hole has two points and encloses no area, so it must be dropped while the first is
  // kept.
  board.keepouts.back().holes = {inside, {{1, 1}, {2, 2}}};
  Zone zone;
  zone.outline = kSquare;
  zone.holes = {{{1, 1}, {2, 2}}};
  zone.no_vias = true;
  zone.layers = {"B.Cu"};
  board.zones.push_back(zone);

  // Both modes must agree. Turning the frame into its bounding box would cover the whole board and
  // close the open area in the middle.
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact shapes" : "boxes");
    const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), exact, 0, nullptr);
    ASSERT_EQ(geometry.obstacles.size(), 2u);
    const RoutingObstacle& frame = geometry.obstacles[0];
    EXPECT_EQ(frame.shape, ObstacleShape::Polygon);
    EXPECT_EQ(frame.polygon, edge);
    EXPECT_EQ(frame.holes, (std::vector<std::vector<Point>>{inside}));
    EXPECT_EQ(frame.bounds, (Bounds{0, 0, 20 * kMm, 20 * kMm, true}));
    EXPECT_EQ(geometry.obstacles[1].shape, ObstacleShape::Box);
    EXPECT_TRUE(geometry.obstacles[1].holes.empty());

    // Inside the frame's hole copper goes where it likes; the band refuses it.
    EXPECT_TRUE(IsRoutingPointLegal(geometry, {10 * kMm, 10 * kMm}, 0, 1, 100000));
    EXPECT_TRUE(IsRoutingViaLegal(geometry, {10 * kMm, 10 * kMm}, 0, 1, 100000));
    // At x = 1 mm the point is in the 2 mm band between the outline and the hole.
    EXPECT_EQ(ClassifyRoutingPoint(geometry, {1 * kMm, 10 * kMm}, 0, 1, 100000).Code(), "SEGMENT_ENTERS_KEEPOUT");
    // The segment starts in the open middle and crosses the hole's edge at y = 18 mm, so it is
    // refused for where it ends up even though its start is legal.
    EXPECT_EQ(ClassifyRoutingSegment(geometry, {10 * kMm, 10 * kMm}, {10 * kMm, 19 * kMm}, 0, 1, 100000,
                                     AnglePolicy::Orthogonal)
                  .Code(),
              "SEGMENT_ENTERS_KEEPOUT");
  }
}

TEST(ObstacleBuild, CopperDrawingsAndTextBoxesAreCopperOfNoNet) {
  Board board = SquareBoard();
  Graphic line;
  line.kind = GraphicKind::line;
  line.points = {{1 * kMm, 1 * kMm}, {5 * kMm, 1 * kMm}};
  line.width = 200000;
  line.layer = "B.Cu";
  board.graphics.push_back(line);
  Graphic outline_only;  // a rectangle drawn as its four sides
  outline_only.kind = GraphicKind::rect;
  // Two opposite corners, as for the outline rectangle. The stroke width turns it into four
  // separate segments, leaving the inside free for copper.
  outline_only.points = {{2 * kMm, 2 * kMm}, {4 * kMm, 6 * kMm}};
  outline_only.width = 100000;
  outline_only.layer = "F.Cu";
  board.graphics.push_back(outline_only);
  Graphic text;  // a text's box: filled, no stroke
  text.kind = GraphicKind::poly;
  text.points = {{8 * kMm, 8 * kMm}, {12 * kMm, 8 * kMm}, {12 * kMm, 10 * kMm}, {8 * kMm, 10 * kMm}};
  text.layer = "F.Cu";
  text.filled = true;
  text.text = "AB";
  board.graphics.push_back(text);
  // A copy of the line taken after its layer was set, so the layer is the one difference. It must
  // add nothing to the count of six.
  Graphic silk = line;  // not copper
  silk.layer = "F.SilkS";
  board.graphics.push_back(silk);

  const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), true, 0, nullptr);
  EXPECT_TRUE(geometry.errors.empty());
  ASSERT_EQ(geometry.obstacles.size(), 6u);  // the line, four sides, the text
  // Drawn copper is on net 0. It is still copper, unlike a keepout with its -1.
  for (const RoutingObstacle& obstacle : geometry.obstacles) EXPECT_EQ(obstacle.net, 0);
  const RoutingObstacle& stroke = geometry.obstacles[0];
  EXPECT_EQ(stroke.source, "copper drawing");
  EXPECT_EQ(stroke.layer, 1);
  EXPECT_EQ(stroke.shape, ObstacleShape::Segment);
  // Half the 200000 stroke width, without the extra unit that ovals get. The bounds reach 100000
  // beyond the line on each side and past both ends.
  EXPECT_EQ(stroke.radius, 100000);
  EXPECT_EQ(stroke.bounds, (Bounds{900000, 900000, 5100000, 1100000, true}));
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(geometry.obstacles[i].shape, ObstacleShape::Segment) << i;
    EXPECT_EQ(geometry.obstacles[i].layer, 0) << i;
  }
  // Index 2 is the second of the rectangle's sides, the one at x = 4 mm. Its ends pin the
  // direction in which the sides are walked, from the first corner along x and then along y.
  EXPECT_EQ(geometry.obstacles[2].start, (Point{4 * kMm, 2 * kMm}));
  EXPECT_EQ(geometry.obstacles[2].end, (Point{4 * kMm, 6 * kMm}));
  const RoutingObstacle& box = geometry.obstacles[5];
  EXPECT_EQ(box.source, "copper text \"AB\"");
  EXPECT_EQ(box.shape, ObstacleShape::Polygon);
  EXPECT_EQ(box.polygon, text.points);
  EXPECT_EQ(box.bounds, (Bounds{8 * kMm, 8 * kMm, 12 * kMm, 10 * kMm, true}));

  // Without exact shapes every one of them is its box.
  const RoutingGeometry boxes = BuildRoutingGeometryWith(board, RoutingStackup(), false, 0, nullptr);
  ASSERT_EQ(boxes.obstacles.size(), 6u);
  for (const RoutingObstacle& obstacle : boxes.obstacles) EXPECT_EQ(obstacle.shape, ObstacleShape::Box);
}

TEST(ObstacleBuild, ExtraKeepoutsFollowTheBoardsOwn) {
  Board board = SquareBoard();
  board.keepouts.push_back(MakeKeepout("board", kSquare, true, true, {"F.Cu"}));
  // Extra keepouts are passed by pointer, and the other tests pass null to say that there are
  // none. They are built like the board's own but come after them, so the indexes of the board's
  // keepouts do not shift.
  const std::vector<Keepout> extra = {MakeKeepout("rule", kSquare, true, true, {"B.Cu"})};
  const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), false, 0, &extra);
  ASSERT_EQ(geometry.obstacles.size(), 2u);
  EXPECT_EQ(geometry.obstacles[0].source, "keepout board");
  EXPECT_EQ(geometry.obstacles[1].source, "keepout rule");
  EXPECT_EQ(geometry.obstacles[1].layer, 1);
}

TEST(ObstacleBuild, BuildErrorsLeaveTheObstaclesBuilt) {
  Board board;  // no Edge.Cuts
  board.vias.push_back(MakeVia({5 * kMm, 5 * kMm}, 800000, 400000, 1));
  // Two points make no area. It forbids nothing and is reported all the same, whereas a degenerate
  // zone that forbids nothing is ignored without an error; the zone below therefore has to set a
  // flag to be reported.
  board.keepouts.push_back(MakeKeepout("thin", {{0, 0}, {kMm, 0}}, false, false, {"F.Cu"}));
  Zone sliver;
  sliver.outline = {{0, 0}, {kMm, kMm}};
  sliver.no_vias = true;
  sliver.label = "sliver";
  board.zones.push_back(sliver);

  const RoutingGeometry geometry = BuildRoutingGeometry(board, RoutingStackup({"F.Cu", "F.Cu"}, {}));
  EXPECT_FALSE(geometry.Valid());
  // Errors are gathered rather than ending the build at the first, and their order is checked too:
  // stackup, outline, keepouts, then zones.
  EXPECT_EQ(geometry.errors, (std::vector<RoutingIssue>{
                                 {"ROUTING_STACKUP_INVALID",
                                  "the routing stackup names fewer than two usable signal layers, or repeats a name"},
                                 {"ROUTING_OUTLINE_NOT_SIMPLE_CLOSED", "no Edge.Cuts graphics"},
                                 {"ROUTING_KEEPOUT_DEGENERATE", "thin"},
                                 {"ROUTING_ZONE_DEGENERATE", "sliver"},
                             }));
  // The via is the one usable item on this board, so both obstacles come from it. They are still
  // indexed although the geometry is not valid.
  EXPECT_EQ(geometry.obstacles.size(), 2u);
  EXPECT_EQ(geometry.layer_index.count, 2u);
}

TEST(ObstacleBuild, OversizedStackupIsReported) {
  std::vector<std::string> names;
  // The names are all different and the outline is sound, so the layer count is the one thing
  // wrong and a single error is expected.
  for (int i = 0; i < 300; ++i) names.push_back("L" + std::to_string(i) + ".Cu");
  const RoutingGeometry geometry = BuildRoutingGeometry(SquareBoard(), RoutingStackup(names, {}));
  ASSERT_EQ(geometry.errors.size(), 1u);
  EXPECT_EQ(geometry.errors[0].code, "ROUTING_STACKUP_TOO_MANY_LAYERS");
  EXPECT_EQ(geometry.errors[0].detail, "300 layers; a routing layer index names at most 256");
}

TEST(ObstacleBuild, ArcOutlineSetsTheMarginAndArcTracksAreBoxes) {
  Board board;
  auto line = [](Point a, Point b) {
    Graphic g;
    g.kind = GraphicKind::line;
    g.points = {a, b};
    g.layer = "Edge.Cuts";
    return g;
  };
  // Three straight sides, left open between (0, 10) and (0, 0) mm. The arc below starts and ends
  // on those two points, and without that exact match the outline would not close.
  board.graphics.push_back(line({0, 0}, {10 * kMm, 0}));
  board.graphics.push_back(line({10 * kMm, 0}, {10 * kMm, 10 * kMm}));
  board.graphics.push_back(line({10 * kMm, 10 * kMm}, {0, 10 * kMm}));
  Graphic arc;
  arc.kind = GraphicKind::arc;
  arc.points = {{0, 10 * kMm}, {-2 * kMm, 5 * kMm}, {0, 0}};
  arc.layer = "Edge.Cuts";
  board.graphics.push_back(arc);
  TrackArc copper;
  // The three points lie on a half circle of radius 2 mm about (4, 4) mm, with the middle one at
  // its lowest y.
  copper.start = {2 * kMm, 4 * kMm};
  copper.mid = {4 * kMm, 2 * kMm};
  copper.end = {6 * kMm, 4 * kMm};
  copper.width = 200000;
  copper.layer = "F.Cu";
  copper.net = 9;
  board.track_arcs.push_back(copper);

  const RoutingGeometry geometry = BuildRoutingGeometryWith(board, RoutingStackup(), true, 0, nullptr);
  ASSERT_TRUE(geometry.Valid());
  // The straight-sided boards above do not check this value; here the curved edge is what gives
  // the outline its margin.
  EXPECT_EQ(geometry.outline_margin, 10001);
  ASSERT_EQ(geometry.obstacles.size(), 1u);
  EXPECT_EQ(geometry.obstacles[0].source, "track arc");
  // Exact shapes are on, yet a track arc is still represented by its box and not by a curve.
  EXPECT_EQ(geometry.obstacles[0].shape, ObstacleShape::Box);
  // The arc spans 2 to 6 mm in x and 2 to 4 mm in y. Half the 200000 width is added on each side,
  // giving 1900000 to 6100000 and 1900000 to 4100000.
  EXPECT_EQ(geometry.obstacles[0].bounds, (Bounds{1900000, 1900000, 6100000, 4100000, true}));
}

}  // namespace
}  // namespace router::routing
