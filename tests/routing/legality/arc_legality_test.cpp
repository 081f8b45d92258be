#include "routing/legality/arc_legality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "geometry/circular_arc.h"
#include "routing/legality/distance_kernels.h"

namespace router::routing {
namespace {

RoutingGeometry Square(std::int64_t side, std::vector<RoutingObstacle> obstacles = {}) {
  RoutingGeometry geometry;
  geometry.outline = {{0, 0}, {side, 0}, {side, side}, {0, side}};
  geometry.obstacles = std::move(obstacles);
  RebuildObstacleIndex(geometry);
  return geometry;
}

RoutingObstacle BoxObstacle(Bounds bounds, std::int32_t net, std::string source,
                            ObstacleScope scope = ObstacleScope::AllConductors) {
  RoutingObstacle obstacle;
  obstacle.bounds = bounds;
  obstacle.net = net;
  obstacle.source = std::move(source);
  obstacle.scope = scope;
  return obstacle;
}

// A half circle of radius 2 mm bulging upwards from (3 mm, 9 mm) to
// (7 mm, 9 mm); its top reaches y = 11 mm.
constexpr Point kStart{3'000'000, 9'000'000};
constexpr Point kMid{5'000'000, 11'000'000};
constexpr Point kEnd{7'000'000, 9'000'000};
constexpr std::int64_t kReach = 100'000;

// Another net's track just below the arc's start: the first piece meets it.
RoutingObstacle TrackAtStart() { return BoxObstacle({2'900'000, 8'850'000, 3'100'000, 8'950'000, true}, 5, "track"); }
// A keepout round the top of the arc: met by a later piece only.
RoutingObstacle KeepoutAtTop() {
  return BoxObstacle({4'900'000, 10'950'000, 5'100'000, 11'050'000, true}, -1, "keepout");
}

TEST(ArcLegality, CodeTexts) {
  const std::pair<int, std::string_view> cases[] = {
      {0, ""},
      {1, "ROUTING_ARC_UNBOUNDED"},
      {2, "ROUTING_ARC_OUTSIDE_OUTLINE"},
      {3, "ROUTING_ARC_KEEPOUT_COLLISION"},
      {4, "ROUTING_ARC_COLLISION"},
      {5, "ROUTING_ARC_COLLISION"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(ArcLegalityCode(static_cast<ArcLegality>(value)), text);
}

TEST(ArcLegality, HardRefusalsOutrankAnEarlierCollision) {
  struct Case {
    const char* name;
    std::int64_t side;
    std::vector<RoutingObstacle> obstacles;
    std::int32_t net;
    ArcLegality expected;
    bool obeys_hard_rules;
  } const cases[] = {
      {"free", 20'000'000, {}, 1, ArcLegality::Legal, true},
      {"touches a track only", 20'000'000, {TrackAtStart()}, 1, ArcLegality::Collision, true},
      {"the track is its own net", 20'000'000, {TrackAtStart()}, 5, ArcLegality::Legal, true},
      {"touches a track, then leaves the outline", 10'000'000, {TrackAtStart()}, 1, ArcLegality::OutsideOutline, false},
      {"touches a track, then enters a keepout",
       20'000'000,
       {TrackAtStart(), KeepoutAtTop()},
       1,
       ArcLegality::KeepoutCollision,
       false},
      {"a vias-only keepout does not stop track",
       20'000'000,
       {BoxObstacle(KeepoutAtTop().bounds, -1, "keepout", ObstacleScope::ViasOnly)},
       1,
       ArcLegality::Legal,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RoutingGeometry geometry = Square(c.side, c.obstacles);
    const ArcLegality verdict = ClassifyRoutingArc(geometry, kStart, kMid, kEnd, 0, c.net, kReach);
    EXPECT_EQ(ArcLegalityCode(verdict), ArcLegalityCode(c.expected));
    EXPECT_EQ(IsRoutingArcLegal(geometry, kStart, kMid, kEnd, 0, c.net, kReach), c.expected == ArcLegality::Legal);
    EXPECT_EQ(ArcObeysHardRules(geometry, kStart, kMid, kEnd, 0, kReach), c.obeys_hard_rules);
    // Another layer holds none of these obstacles.
    EXPECT_EQ(ClassifyRoutingArc(geometry, kStart, kMid, kEnd, 1, c.net, kReach),
              c.side == 10'000'000 ? ArcLegality::OutsideOutline : ArcLegality::Legal);
  }
}

TEST(ArcLegality, UncoverableArcsAndInvalidGeometries) {
  RoutingGeometry broken = Square(20'000'000);
  broken.errors.push_back({"ROUTING_OUTLINE_NOT_SIMPLE_CLOSED", "no Edge.Cuts graphics"});
  // Invalid geometry is reported before the arc is even looked at.
  EXPECT_EQ(ClassifyRoutingArc(broken, {0, 0}, {1, 1}, {2, 2}, 0, 1, kReach), ArcLegality::OutsideOutline);

  const RoutingGeometry geometry = Square(20'000'000, {KeepoutAtTop()});
  const Point a{1'000'000, 1'000'000}, b{2'000'000, 2'000'000}, c{3'000'000, 3'000'000};
  EXPECT_EQ(ClassifyRoutingArc(geometry, a, b, c, 0, 1, kReach), ArcLegality::Unbounded);
  EXPECT_TRUE(ArcTooCloseToSegment(a, b, c, 1, {9'000'000, 0}, {9'000'000, 1}, 1));
  EXPECT_TRUE(ArcTooCloseToVia(a, b, c, 1, {9'000'000, 0}, 1));
  EXPECT_TRUE(ArcTooCloseToArc(kStart, kMid, kEnd, 1, a, b, c, 1));
  EXPECT_FALSE(ArcEntersKeepout(geometry, a, b, c, 0, kReach));
  EXPECT_FALSE(ArcObeysHardRules(geometry, a, b, c, 0, kReach));
}

TEST(ArcLegality, KeepoutOverlapNeedsPositiveArea) {
  // The leftmost reach of any piece's swept square: the keepout's right edge
  // is put on it, then one nanometre past it.
  const geometry::ArcCover cover = geometry::CoverArc(kStart, kMid, kEnd, 1000, 65536);
  ASSERT_TRUE(cover.ok);
  std::int64_t leftmost = INT64_MAX;
  for (const geometry::ArcCoverPiece& piece : cover.pieces) {
    for (const Point& p : SweptSquareSegment(piece.from, piece.to, kReach + piece.allowance_nm)) {
      leftmost = std::min(leftmost, p.x);
    }
  }
  const Bounds touching{leftmost - 50'000, kStart.y - 10, leftmost, kStart.y + 10, true};
  Bounds overlapping = touching;
  overlapping.max_x += 1;
  EXPECT_FALSE(
      ArcEntersKeepout(Square(20'000'000, {BoxObstacle(touching, -1, "keepout")}), kStart, kMid, kEnd, 0, kReach));
  EXPECT_TRUE(
      ArcEntersKeepout(Square(20'000'000, {BoxObstacle(overlapping, -1, "keepout")}), kStart, kMid, kEnd, 0, kReach));
  // Only obstacles without a net on the arc's layer count.
  EXPECT_FALSE(
      ArcEntersKeepout(Square(20'000'000, {BoxObstacle(overlapping, 0, "track")}), kStart, kMid, kEnd, 0, kReach));
  EXPECT_FALSE(
      ArcEntersKeepout(Square(20'000'000, {BoxObstacle(overlapping, -1, "keepout")}), kStart, kMid, kEnd, 1, kReach));
}

TEST(ArcLegality, ArcInAKeepoutsHoleStaysOutOfIt) {
  // A keepout drawn as a frame round the whole board; the arc lies in its
  // hole, clear of it, until the hole's top edge comes down to the arc.
  const auto frame = [](std::int64_t hole_top) {
    RoutingObstacle obstacle = BoxObstacle({0, 0, 20'000'000, 20'000'000, true}, -1, "keepout frame");
    obstacle.shape = ObstacleShape::Polygon;
    obstacle.polygon = {{0, 0}, {20'000'000, 0}, {20'000'000, 20'000'000}, {0, 20'000'000}};
    obstacle.holes = {{{1'000'000, 1'000'000}, {19'000'000, 1'000'000}, {19'000'000, hole_top}, {1'000'000, hole_top}}};
    return Square(20'000'000, {obstacle});
  };
  EXPECT_FALSE(ArcEntersKeepout(frame(19'000'000), kStart, kMid, kEnd, 0, kReach));
  EXPECT_EQ(ClassifyRoutingArc(frame(19'000'000), kStart, kMid, kEnd, 0, 1, kReach), ArcLegality::Legal);
  EXPECT_TRUE(ArcEntersKeepout(frame(11'050'000), kStart, kMid, kEnd, 0, kReach));
  EXPECT_EQ(ClassifyRoutingArc(frame(11'050'000), kStart, kMid, kEnd, 0, 1, kReach), ArcLegality::KeepoutCollision);
}

TEST(ArcLegality, MeasuringAgainstSegmentsArcsAndVias) {
  // The arc's circle: centre (5 mm, 9 mm), radius 2 mm. Its top is (5 mm, 11 mm).
  const Point above_top{5'000'000, 11'500'000};
  // 500000 from the top; each piece widens the reach by its deviation (about
  // the 1000 nm tolerance), so a total reach a few thousand short passes.
  EXPECT_FALSE(ArcTooCloseToVia(kStart, kMid, kEnd, 200'000, above_top, 290'000));
  EXPECT_TRUE(ArcTooCloseToVia(kStart, kMid, kEnd, 200'000, above_top, 300'001));
  EXPECT_FALSE(
      ArcTooCloseToSegment(kStart, kMid, kEnd, 200'000, {4'000'000, 11'500'000}, {6'000'000, 11'500'000}, 290'000));
  EXPECT_TRUE(
      ArcTooCloseToSegment(kStart, kMid, kEnd, 200'000, {4'000'000, 11'500'000}, {6'000'000, 11'500'000}, 300'001));
  // A concentric arc of radius 2.5 mm, 500000 outside.
  const Point outer_start{2'500'000, 9'000'000}, outer_mid{5'000'000, 11'500'000}, outer_end{7'500'000, 9'000'000};
  EXPECT_FALSE(ArcTooCloseToArc(kStart, kMid, kEnd, 200'000, outer_start, outer_mid, outer_end, 290'000));
  EXPECT_TRUE(ArcTooCloseToArc(kStart, kMid, kEnd, 200'000, outer_start, outer_mid, outer_end, 300'001));
}

// One arc covered once answers every via as the arc's closeness to a point
// does: centres on the arc, near it, just past the box of its pieces and far
// away, arcs of every sweep, and arcs that cannot be covered.
TEST(ArcLegality, AnArcCoveredOnceAnswersEveryViaAsTheClosenessOfAPointDoes) {
  std::mt19937_64 random(2027010101);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  int close = 0;
  int far = 0;
  for (int round = 0; round < 300; ++round) {
    const Point centre{uniform(-5'000'000, 5'000'000), uniform(-5'000'000, 5'000'000)};
    const double radius = static_cast<double>(uniform(20'000, 4'000'000));
    const double from = static_cast<double>(uniform(0, 6283)) / 1000;
    // Every tenth arc has its three points on a line.
    const double sweep = round % 10 == 0 ? 0 : static_cast<double>(uniform(-6200, 6200)) / 1000;
    const auto on_circle = [&](double angle) {
      return round % 10 == 0 ? Point{centre.x + static_cast<std::int64_t>(angle * 1e5), centre.y}
                             : Point{centre.x + std::llround(radius * std::cos(angle)),
                                     centre.y + std::llround(radius * std::sin(angle))};
    };
    const Point start = on_circle(from);
    const Point mid = on_circle(from + sweep / 2);
    const Point end = on_circle(from + sweep);
    const ArcNearness nearness(start, mid, end);
    for (int k = 0; k < 40; ++k) {
      const std::int64_t reach_arc = uniform(0, 300'000);
      const std::int64_t reach_via = uniform(0, 500'000);
      const double angle = static_cast<double>(uniform(0, 6283)) / 1000;
      const double distance = k % 4 == 0 ? static_cast<double>(uniform(0, 20'000'000))
                                         : radius + static_cast<double>(uniform(-1'200'000, 1'200'000));
      const Point via{centre.x + std::llround(distance * std::cos(angle)),
                      centre.y + std::llround(distance * std::sin(angle))};
      const bool expected = ArcTooCloseToSegment(start, mid, end, reach_arc, via, via, reach_via);
      EXPECT_EQ(nearness.TooCloseToVia(reach_arc, via, reach_via), expected) << "round " << round << ", via " << k;
      EXPECT_EQ(ArcTooCloseToVia(start, mid, end, reach_arc, via, reach_via), expected);
      (expected ? close : far) += 1;
    }
  }
  EXPECT_GT(close, 1000);
  EXPECT_GT(far, 1000);
}

// An arc reads only the obstacles the layer index holds near each piece; it
// must answer as the walk over every obstacle does, also where a class or a
// pad's own clearance reaches an obstacle whose box lies beyond the arc's
// reach, and where a keepout comes after a collision.
TEST(ArcLegality, TheLayerIndexAnswersAsEveryObstacleRead) {
  // One class clearance of 0.3 mm over the default 0.1 mm: it reaches a
  // track 0.25 mm above the arc's top, past the box the arc's reach sweeps,
  // which the default does not.
  const auto with_clearances = [](std::vector<RoutingObstacle> obstacles) {
    RoutingGeometry geometry = Square(20'000'000, std::move(obstacles));
    geometry.clearance = 100'000;
    geometry.net_clearances = {0, 0, 0, 300'000};
    geometry.largest_extra_clearance = 200'000;
    RaiseToObstacleClearances(geometry, 0, geometry.obstacles.size(), geometry.largest_extra_clearance);
    return geometry;
  };
  const RoutingObstacle beyond =
      BoxObstacle({4'900'000, 11'250'000, 5'100'000, 11'300'000, true}, 2, "track beyond the reach");
  const RoutingGeometry near = with_clearances({beyond});
  ASSERT_EQ(near.layer_index.count, near.obstacles.size());
  EXPECT_EQ(ClassifyRoutingArc(near, kStart, kMid, kEnd, 0, 1, kReach), ArcLegality::Legal);
  EXPECT_EQ(ClassifyRoutingArc(near, kStart, kMid, kEnd, 0, 3, kReach), ArcLegality::Collision);

  std::mt19937_64 random(5);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  for (int round = 0; round < 6; ++round) {
    std::vector<RoutingObstacle> obstacles;
    for (int i = 0; i < 150; ++i) {
      const Point c{uniform(500'000, 19'500'000), uniform(500'000, 19'500'000)};
      const std::int64_t half = uniform(20'000, 400'000);
      const std::int32_t net = i % 17 == 0 ? -1 : static_cast<std::int32_t>(uniform(0, 3));
      RoutingObstacle obstacle = BoxObstacle({c.x - half, c.y - half / 2, c.x + half, c.y + half / 2, true}, net,
                                             net == -1 ? "keepout" : "copper");
      obstacle.layer = static_cast<RoutingLayer>(uniform(0, 1));
      if (i % 11 == 0) obstacle.own_clearance = 450'000;
      obstacles.push_back(std::move(obstacle));
    }
    const RoutingGeometry indexed = with_clearances(obstacles);
    ASSERT_EQ(indexed.layer_index.count, indexed.obstacles.size());
    RoutingGeometry walked = indexed;
    walked.layer_index = PlaneGrid{};
    walked.index = ObstacleIndex{};
    int refused = 0;
    for (int query = 0; query < 200; ++query) {
      // A half circle of random radius bulging up or down from its chord.
      const Point start{uniform(1'000'000, 15'000'000), uniform(1'000'000, 18'000'000)};
      const std::int64_t radius = uniform(100'000, 2'000'000);
      const std::int64_t bulge = query % 2 == 0 ? radius : -radius;
      const Point mid{start.x + radius, start.y + bulge};
      const Point end{start.x + 2 * radius, start.y};
      const std::int32_t net = static_cast<std::int32_t>(uniform(0, 3));
      const RoutingLayer layer = static_cast<RoutingLayer>(uniform(0, 1));
      const std::int64_t reach = uniform(50'000, 300'000);
      const ArcLegality expected = ClassifyRoutingArc(walked, start, mid, end, layer, net, reach);
      EXPECT_EQ(ClassifyRoutingArc(indexed, start, mid, end, layer, net, reach), expected)
          << "round " << round << ", query " << query;
      refused += expected != ArcLegality::Legal ? 1 : 0;
    }
    // The cases reach every answer, not only the legal one.
    EXPECT_GT(refused, 20) << "round " << round;
  }
}

}  // namespace
}  // namespace router::routing
