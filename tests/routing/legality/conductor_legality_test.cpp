/*
 * Pins down which runs, points and vias a board outline and its obstacles admit, and which refusal
 * is named when several apply. Small builders make a square or comb-shaped board, add obstacles
 * and index them; the tests then query the classifying calls and their yes-or-no counterparts,
 * often one nanometre either side of a limit. Shortcuts such as the obstacle indexes and the
 * gathered outline edges are held, by fixed-seed random queries, to the answers found without
 * them. A verdict names an obstacle by its position in the geometry's list, so the order in which
 * a test lists obstacles matters.
 */
#include "routing/legality/conductor_legality.h"

#include <gtest/gtest.h>

#include <set>

#include <cstdint>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "geometry/board_outline.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// In nanometres, so the square board is 10 mm on a side.
constexpr std::int64_t kSide = 10'000'000;

RoutingGeometry Square(std::vector<RoutingObstacle> obstacles = {}) {
  RoutingGeometry geometry;
  geometry.outline = {{0, 0}, {kSide, 0}, {kSide, kSide}, {0, kSide}};
  geometry.obstacles = std::move(obstacles);
  // Has to follow the obstacle assignment, because the index describes the list as it stands at
  // this call. A test that changes the obstacles afterwards has a stale index until it rebuilds.
  RebuildObstacleIndex(geometry);
  return geometry;
}

// Leaves the shape at its default. A caller that sets another shape must also keep the bounds
// around it, since lookups through an index go by the bounds.
RoutingObstacle BoxObstacle(Bounds bounds, std::int32_t net, std::string source = "track",
                            ObstacleScope scope = ObstacleScope::AllConductors, RoutingLayer layer = 0) {
  RoutingObstacle obstacle;
  obstacle.bounds = bounds;
  obstacle.net = net;
  obstacle.source = std::move(source);
  obstacle.scope = scope;
  obstacle.layer = layer;
  return obstacle;
}

// With with_fields false, via_centre and via_diameter keep their defaults, and a placement test
// has to recover both from the bounds: 2,600,000 to 3,400,000 gives centre 3,000,000 and diameter
// 800,000.
RoutingObstacle ViaObstacle(Point centre, std::int64_t diameter, std::int32_t net, bool with_fields = true) {
  // Integer halving: an odd diameter would give bounds one nanometre narrower than via_diameter
  // says, so the tests pass even ones.
  const std::int64_t r = diameter / 2;
  RoutingObstacle obstacle = BoxObstacle({centre.x - r, centre.y - r, centre.x + r, centre.y + r, true}, net, "via");
  obstacle.shape = ObstacleShape::Disc;
  obstacle.start = centre;
  obstacle.radius = r;
  if (with_fields) {
    obstacle.via_centre = centre;
    obstacle.via_diameter = diameter;
  }
  return obstacle;
}

TEST(ConductorLegality, CodeTexts) {
  // The numbers are written out so that renumbering the enumeration shows up here. The values 8
  // and -1 lie outside the named codes and read as a collision, so an unknown code is never
  // reported with the empty text of a legal verdict.
  const std::pair<int, std::string_view> cases[] = {
      {0, ""},
      {1, "SEGMENT_ANGLE_NOT_SUPPORTED"},
      {2, "ROUTING_GEOMETRY_INVALID"},
      {3, "SEGMENT_LEAVES_BOARD"},
      {4, "SEGMENT_ENTERS_KEEPOUT"},
      {5, "SEGMENT_COLLIDES"},
      {6, "ROUTING_VIA_BORDER_OVERLAP"},
      {7, "ROUTING_HOLE_TO_HOLE"},
      {8, "SEGMENT_COLLIDES"},
      {-1, "SEGMENT_COLLIDES"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(ConductorLegalityCode(static_cast<ConductorLegality>(value)), text) << value;
  }
  const ConductorVerdict legal;
  EXPECT_TRUE(legal.Legal());
  // Zero is a valid position in the obstacle list, so "no obstacle" needs the largest value
  // instead. Refusals by angle or outline carry it too, which lets the random test tell them from
  // refusals by obstacle 0.
  EXPECT_EQ(legal.obstacle, UINT64_MAX);
  EXPECT_FALSE(legal.bounds.valid);
}

TEST(ConductorLegality, RefusedByNamesTheObstacle) {
  const RoutingGeometry geometry =
      Square({BoxObstacle({1, 2, 3, 4, true}, -1, "keepout"), BoxObstacle({5, 6, 7, 8, true}, 5, "track")});
  // RefusedBy does no geometry: it copies net, source and bounds from the obstacle at the given
  // position and picks the code for it.
  const ConductorVerdict keepout = RefusedBy(geometry, 0);
  EXPECT_EQ(keepout.Code(), "SEGMENT_ENTERS_KEEPOUT");
  EXPECT_EQ(keepout.net, -1);
  EXPECT_EQ(keepout.source, "keepout");
  const ConductorVerdict track = RefusedBy(geometry, 1);
  EXPECT_EQ(track.Code(), "SEGMENT_COLLIDES");
  EXPECT_EQ(track.net, 5);
  EXPECT_EQ(track.bounds, (Bounds{5, 6, 7, 8, true}));
  EXPECT_EQ(track.obstacle, 1u);
}

TEST(ConductorLegality, DirectionIsJudgedBeforeTheGeometry) {
  RoutingGeometry broken = Square();
  // A single recorded error makes the geometry invalid, although the outline points themselves are
  // still a sound square.
  broken.errors.push_back({"ROUTING_OUTLINE_NOT_SIMPLE_CLOSED", "no Edge.Cuts graphics"});
  // The run (3, 4) is neither axis-parallel nor diagonal, so its angle is refused although the
  // geometry is broken as well. The run (3, 0) below passes the angle test and gets as far as the
  // geometry error.
  EXPECT_EQ(ClassifyRoutingSegment(broken, {100, 100}, {103, 104}, 0, 1, 10, AnglePolicy::Orthogonal).Code(),
            "SEGMENT_ANGLE_NOT_SUPPORTED");
  EXPECT_EQ(ClassifyRoutingSegment(broken, {100, 100}, {103, 100}, 0, 1, 10, AnglePolicy::Orthogonal).Code(),
            "ROUTING_GEOMETRY_INVALID");
  EXPECT_EQ(ClassifyRoutingPoint(broken, {100, 100}, 0, 1, 10).Code(), "ROUTING_GEOMETRY_INVALID");
  RoutingGeometry no_outline = Square();
  // Two points enclose no area, so the geometry is invalid even with an empty error list.
  no_outline.outline.resize(2);
  EXPECT_EQ(ClassifyRoutingVia(no_outline, {100, 100}, 0, 1, 10).Code(), "ROUTING_GEOMETRY_INVALID");

  // A run of zero length: refused outright under any-angle, judged as the
  // square of its reach otherwise.
  const RoutingGeometry geometry = Square({BoxObstacle({600, 0, 700, 2000, true}, 5)});
  const ConductorVerdict any =
      ClassifyRoutingSegment(geometry, {500, 1000}, {500, 1000}, 0, 1, 100, AnglePolicy::AnyAngle);
  EXPECT_EQ(any.Code(), "SEGMENT_ANGLE_NOT_SUPPORTED");
  EXPECT_EQ(any.obstacle, UINT64_MAX);
  // The square of reach 100 around x = 500 ends at 600, exactly on the obstacle's left edge, and
  // touching is legal. Starting from 501 it ends at 601, one nanometre inside, and collides.
  EXPECT_TRUE(IsRoutingSegmentLegal(geometry, {500, 1000}, {500, 1000}, 0, 1, 100, AnglePolicy::Orthogonal));
  EXPECT_EQ(ClassifyRoutingSegment(geometry, {501, 1000}, {501, 1000}, 0, 1, 100, AnglePolicy::Octilinear).Code(),
            "SEGMENT_COLLIDES");
}

TEST(ConductorLegality, OutlineMarginAndBoxEdgesAreKeptExactly) {
  RoutingGeometry geometry = Square({BoxObstacle({400'000, 400'000, 500'000, 500'000, true}, 5)});
  // Copper must stay this far inside the outline in addition to its own reach: with a reach of 100
  // the lowest legal x is 1000 + 100 = 1100.
  geometry.outline_margin = 1000;
  // The square of reach 100 keeps exactly the margin: inside.
  EXPECT_TRUE(IsRoutingPointLegal(geometry, {1100, 300'000}, 0, 1, 100));
  EXPECT_EQ(ClassifyRoutingPoint(geometry, {1099, 300'000}, 0, 1, 100).Code(), "SEGMENT_LEAVES_BOARD");
  // One end lies on the limit and the other a nanometre past it, which is enough to refuse the
  // whole run.
  EXPECT_EQ(
      ClassifyRoutingSegment(geometry, {1100, 300'000}, {1099, 300'000}, 0, 1, 100, AnglePolicy::Orthogonal).Code(),
      "SEGMENT_LEAVES_BOARD");
  // A reach of 0 has no swept square to contain.
  EXPECT_EQ(ClassifyRoutingSegment(geometry, {5000, 5000}, {6000, 5000}, 0, 1, 0, AnglePolicy::Orthogonal).Code(),
            "SEGMENT_LEAVES_BOARD");

  // On the box grown by the reach is legal, one nanometre inside is not.
  EXPECT_TRUE(IsRoutingPointLegal(geometry, {399'000, 450'000}, 0, 1, 1000));
  // The box starts at 400,000 and grows by the reach of 1000 to 399,000, so 399,001 is the first x
  // inside it.
  const ConductorVerdict inside = ClassifyRoutingPoint(geometry, {399'001, 450'000}, 0, 1, 1000);
  EXPECT_EQ(inside.Code(), "SEGMENT_COLLIDES");
  EXPECT_EQ(inside.net, 5);
  EXPECT_EQ(inside.source, "track");
  EXPECT_EQ(inside.obstacle, 0u);
  // The square test holds at the corner too: diagonal, yet refused.
  EXPECT_FALSE(IsRoutingPointLegal(geometry, {399'001, 399'001}, 0, 1, 1000));
  // The same spot on another layer is free.
  EXPECT_TRUE(IsRoutingPointLegal(geometry, {399'001, 450'000}, 1, 1, 1000));
}

// A comb-shaped board, its teeth 1 mm wide and 1 mm apart: regions and
// segments near it meet edges on every side, concave corners among them.
RoutingGeometry Comb(bool indexed) {
  RoutingGeometry geometry = Square();
  geometry.outline = {{0, 0}, {kSide, 0}, {kSide, 4'000'000}};
  // Goes from right to left to keep the winding begun by the first three points. At x = 10,000,000
  // it adds the tooth from 8,000,000 to 9,000,000; at x = 2,000,000 the last tooth ends at x = 0,
  // and the closing edge runs down to the origin.
  for (std::int64_t x = kSide; x > 0; x -= 2'000'000) {
    geometry.outline.push_back({x - 1'000'000, 4'000'000});
    geometry.outline.push_back({x - 1'000'000, 6'000'000});
    geometry.outline.push_back({x - 2'000'000, 6'000'000});
    geometry.outline.push_back({x - 2'000'000, 4'000'000});
  }
  geometry.outline_margin = 1000;
  // Taken after the last tooth is added, so that the index covers the finished outline.
  if (indexed) geometry.outline_index = geometry::OutlineIndex(geometry.outline);
  return geometry;
}

// Gathering the edges near a region once and passing them along is a shortcut for many segments in
// that region. It may change the cost of an answer but not the answer, so each segment is judged
// with and without the gathered list.
TEST(ConductorLegality, OutlineEdgesNearARegionAnswerAsTheWholeOutline) {
  // Coordinates on a 500 nm lattice, so that boxes grown by the reach and
  // the margin land exactly on edges as often as beside them.
  constexpr std::int64_t kReach = 500;
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "outline index" : "plain outline");
    const RoutingGeometry geometry = Comb(indexed);
    // Seeded afresh in each pass, so the indexed and the plain outline face the same regions and
    // segments.
    std::mt19937_64 random(7);
    // The division rounds down, so the result never exceeds high, and it stays on the 500 nm
    // lattice when low is on it. Here lattice(1000, 3'000'000) yields 1000, 1500 and so on up to
    // 3,000,000.
    const auto lattice = [&](std::int64_t low, std::int64_t high) {
      return low + 500 * std::uniform_int_distribution<std::int64_t>(0, (high - low) / 500)(random);
    };
    // Which way each of the gathered list's answers went, so that the test
    // shows it reached them all.
    int region_inside = 0, region_outside = 0, no_edge_near_box = 0, edge_near_box = 0, beyond_region = 0;
    for (int r = 0; r < 300; ++r) {
      // A side of at least 1000 keeps the ranges below from turning empty: taking kReach off both
      // ends of 1000 leaves exactly one lattice value.
      const std::int64_t side = lattice(1000, 3'000'000);
      // Regions may start up to 2 mm left of or below the board, which is one way to get regions
      // that lie wholly outside it.
      const std::int64_t x = lattice(-2'000'000, kSide);
      const std::int64_t y = lattice(-2'000'000, kSide);
      const Bounds region{x, y, x + side, y + side, true};
      const OutlineNearRegion near = GatherOutlineNear(geometry, region);
      for (int s = 0; s < 40; ++s) {
        // Mostly segments whose grown box lies in the region, some beyond it.
        const std::int64_t slack = s % 8 == 0 ? 2 * kReach : -kReach;
        // With negative slack the ends keep kReach away from the region's border, so the grown box
        // fits inside, at worst touching it. In one segment of eight the ends may lie up to 1000
        // beyond the border.
        const Point a{lattice(x - slack, x + side + slack), lattice(y - slack, y + side + slack)};
        const Point b{lattice(x - slack, x + side + slack), lattice(y - slack, y + side + slack)};
        const Bounds box{std::min(a.x, b.x) - kReach, std::min(a.y, b.y) - kReach, std::max(a.x, b.x) + kReach,
                         std::max(a.y, b.y) + kReach, true};
        // Touching the region's border still counts as within; the lattice makes that case common.
        const bool within = region.min_x <= box.min_x && box.max_x <= region.max_x && region.min_y <= box.min_y &&
                            box.max_y <= region.max_y;
        if (!within) {
          ++beyond_region;
        } else if (near.edges.empty()) {
          // With no edge near the region, the whole region lies on one side of the outline, and
          // region_inside answers for any box within it.
          ++(near.region_inside ? region_inside : region_outside);
        } else {
          // Edges were gathered for the region, but this box may still be clear of them. The
          // containment call then settles the matter by itself; otherwise the edges have to be
          // tested.
          ++(geometry.OutlineContainmentAwayFromEdges(box) ? no_edge_near_box : edge_near_box);
        }
        // The answers must also agree for segments that reach beyond the region, where the
        // gathered list does not cover all the edges that count.
        ASSERT_EQ(IsRoutingSegmentLegal(geometry, a, b, 0, 1, kReach, AnglePolicy::AnyAngle, &near),
                  IsRoutingSegmentLegal(geometry, a, b, 0, 1, kReach, AnglePolicy::AnyAngle))
            << a.x << "," << a.y << " - " << b.x << "," << b.y << " in region at " << x << "," << y << " side " << side;
      }
    }
    // Agreement proves little if a branch was never taken, so each way of answering must have come
    // up at least once in each pass.
    EXPECT_GT(region_inside, 0);
    EXPECT_GT(region_outside, 0);
    EXPECT_GT(no_edge_near_box, 0);
    EXPECT_GT(edge_near_box, 0);
    EXPECT_GT(beyond_region, 0);
  }
}

TEST(ConductorLegality, NothingIsGatheredWhereTheOutlineCannotAnswer) {
  RoutingGeometry geometry = Comb(true);
  const Bounds region{1000, 1000, 20'000, 20'000, true};
  // An invalid region in the result marks that nothing was gathered. It differs from a valid
  // region with an empty edge list, which does give an answer.
  EXPECT_FALSE(GatherOutlineNear(geometry, Bounds{}).region.valid);
  geometry.outline_margin = -1;
  const OutlineNearRegion near = GatherOutlineNear(geometry, region);
  EXPECT_FALSE(near.region.valid);
  // A negative margin keeps every segment off the board, gathered or not.
  EXPECT_FALSE(IsRoutingSegmentLegal(geometry, {5000, 5000}, {9000, 7000}, 0, 1, 100, AnglePolicy::AnyAngle, &near));
}

TEST(ConductorLegality, KeepoutsRefuseWithNetMinusOne) {
  const RoutingGeometry geometry = Square({BoxObstacle({2000, 2000, 3000, 3000, true}, -1, "keepout")});
  // Net -1 is among the queries because it equals the keepout's own net: the match must not let
  // the copper through as a same-net match would.
  for (const std::int32_t net : {-1, 0, 4}) {
    const ConductorVerdict segment =
        ClassifyRoutingSegment(geometry, {1000, 2500}, {4000, 2500}, 0, net, 100, AnglePolicy::Orthogonal);
    EXPECT_EQ(segment.Code(), "SEGMENT_ENTERS_KEEPOUT") << net;
    EXPECT_EQ(segment.net, -1);
    EXPECT_EQ(segment.source, "keepout");
    // Vias get the same text as segments, despite its SEGMENT prefix.
    EXPECT_EQ(ClassifyRoutingVia(geometry, {2500, 2500}, 0, net, 100).Code(), "SEGMENT_ENTERS_KEEPOUT");
  }
}

TEST(ConductorLegality, NetFilterAndScopes) {
  const Bounds box{2000, 2000, 3000, 3000, true};
  struct Case {
    std::int32_t obstacle_net;
    ObstacleScope scope;
    std::int32_t net;
    bool track_refused;
    bool via_refused;
  } const cases[] = {
      {7, ObstacleScope::AllConductors, 7, false, false},  // own net passes
      {7, ObstacleScope::AllConductors, 3, true, true},
      {0, ObstacleScope::AllConductors, 0, true, true},  // no net passes over nothing
      {-1, ObstacleScope::AllConductors, -1, true, true},
      {0, ObstacleScope::AllConductors, 7, true, true},
      {7, ObstacleScope::ViasOnly, 3, false, true},
      {7, ObstacleScope::TracksOnly, 3, true, false},
  };
  // Sharing a net lets copper pass only for real nets: 7 against 7 is free, while 0 against 0 and
  // -1 against -1 are refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "obstacle net " << c.obstacle_net << " scope " << static_cast<int>(c.scope)
                                    << " net " << c.net);
    const RoutingGeometry geometry = Square({BoxObstacle(box, c.obstacle_net, "pad", c.scope)});
    // A bare point is judged as track copper, so it follows the track column: an obstacle for vias
    // only lets it through, one for tracks only refuses it.
    EXPECT_EQ(!IsRoutingPointLegal(geometry, {2500, 2500}, 0, c.net, 100), c.track_refused);
    EXPECT_EQ(!IsRoutingSegmentLegal(geometry, {1000, 2500}, {4000, 2500}, 0, c.net, 100, AnglePolicy::Orthogonal),
              c.track_refused);
    EXPECT_EQ(!IsRoutingViaLegal(geometry, {2500, 2500}, 0, c.net, 100), c.via_refused);
  }
}

TEST(ConductorLegality, ViaSpacingWithinItsOwnNet) {
  const Point other{3'000'000, 3'000'000};
  for (const bool with_fields : {true, false}) {
    SCOPED_TRACE(with_fields ? "via fields" : "centre and diameter from the bounds");
    const RoutingGeometry geometry = Square({ViaObstacle(other, 800'000, 3, with_fields)});
    // Discs that only touch are legal; the clearance is not added within a net.
    EXPECT_TRUE(IsRoutingViaPlacementLegal(geometry, {other.x + 800'000, other.y}, 0, 3, 800'000, 200'000));
    // The radii add up to 400,000 + 400,000 = 800,000, so centres 799,999 apart overlap by one
    // nanometre.
    const ConductorVerdict closer =
        ClassifyRoutingViaPlacement(geometry, {other.x + 799'999, other.y}, 0, 3, 800'000, 200'000);
    EXPECT_EQ(closer.Code(), "ROUTING_VIA_BORDER_OVERLAP");
    EXPECT_EQ(closer.source, "via");
    EXPECT_EQ(closer.net, 3);
    EXPECT_EQ(closer.bounds, geometry.obstacles[0].bounds);
    EXPECT_EQ(closer.obstacle, 0u);
    // Another net's via at that spot collides with the clearance instead.
    EXPECT_EQ(ClassifyRoutingViaPlacement(geometry, {other.x + 799'999, other.y}, 0, 4, 800'000, 200'000).Code(),
              "SEGMENT_COLLIDES");
  }

  // A collision with other copper (5) yields to the same-net overlap (6); a
  // keepout (4) or the outline (3) is not examined further.
  const Point spot{other.x + 700'000, other.y};
  // Lies 500,000 above the new via's centre: outside its copper of radius 400,000, but inside the
  // 600,000 it needs with the clearance. The via itself sits 700,000 from the other one, so both
  // refusals apply at once.
  const Bounds near_spot{spot.x - 10, spot.y + 500'000, spot.x + 10, spot.y + 500'010, true};
  struct Case {
    std::int32_t extra_net;
    const char* code;
  } const cases[] = {{5, "ROUTING_VIA_BORDER_OVERLAP"}, {-1, "SEGMENT_ENTERS_KEEPOUT"}};
  for (const Case& c : cases) {
    // The extra obstacle keeps the default source "track", so its net of -1 alone makes the answer
    // a keepout.
    const RoutingGeometry geometry = Square({ViaObstacle(other, 800'000, 3), BoxObstacle(near_spot, c.extra_net)});
    EXPECT_EQ(ClassifyRoutingViaPlacement(geometry, spot, 0, 3, 800'000, 200'000).Code(), c.code);
  }
  // A via of radius 400,000 at x = 399,999 sticks out of the board by one nanometre. It also
  // overlaps the existing via, but the outline refusal is the one reported.
  const RoutingGeometry edge = Square({ViaObstacle({300'000, 3'000'000}, 800'000, 3)});
  EXPECT_EQ(ClassifyRoutingViaPlacement(edge, {399'999, 3'000'000}, 0, 3, 800'000, 0).Code(), "SEGMENT_LEAVES_BOARD");
}

TEST(ConductorLegality, ObstacleShapesAtTheirLimits) {
  RoutingObstacle polygon = BoxObstacle({0, 0, 100, 100, true}, 5);
  polygon.shape = ObstacleShape::Polygon;
  polygon.polygon = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  // The start stays at its default, the origin, which is the middle of these bounds.
  RoutingObstacle disc = BoxObstacle({-50, -50, 50, 50, true}, 5);
  disc.shape = ObstacleShape::Disc;
  disc.radius = 50;
  // Runs from the origin to (100, 0) with radius 10, so with d = 30 copper is free from y = 40 on
  // and refused at 39.
  RoutingObstacle segment = BoxObstacle({-10, -10, 110, 10, true}, 5);
  segment.shape = ObstacleShape::Segment;
  segment.end = {100, 0};
  segment.radius = 10;
  // Two points make no polygon, so the bounds decide, and they admit copper at exactly d: x = 130
  // is free with d = 30, whereas the real polygon refuses it there.
  RoutingObstacle two_point_polygon = polygon;
  two_point_polygon.polygon = {{0, 0}, {100, 0}};
  // A frame: the polygon less a hole from 20 to 80.
  RoutingObstacle frame = polygon;
  // The hole's centre (50, 50) is 30 from each side of the hole, hence free at d = 29 and refused
  // at 30. The run from x = 30 to 70 comes within 10 of the sides, which moves its limit to 10.
  frame.holes = {{{20, 20}, {80, 20}, {80, 80}, {20, 80}}};

  struct Case {
    const RoutingObstacle* obstacle;
    Point a, b;
    std::int64_t d;
    bool closer;
  } const cases[] = {
      // A polygon edge refuses copper at exactly d, and admits it at d + 1.
      {&polygon, {130, 0}, {130, 100}, 30, true},
      {&polygon, {131, 0}, {131, 100}, 30, false},
      {&polygon, {50, 50}, {50, 50}, 0, true},  // inside, whatever d is
      // A disc of radius 50 admits copper at exactly d + 50.
      {&disc, {80, -100}, {80, 100}, 30, false},
      {&disc, {79, -100}, {79, 100}, 30, true},
      {&segment, {50, 40}, {60, 40}, 30, false},
      {&segment, {50, 39}, {60, 39}, 30, true},
      // Two polygon points: judged as the bounds.
      {&two_point_polygon, {130, 50}, {130, 60}, 30, false},
      {&two_point_polygon, {129, 50}, {129, 60}, 30, true},
      // Inside the frame's hole copper keeps its distance from the hole's
      // edges as from any polygon edge; the band refuses whatever d is.
      {&frame, {50, 50}, {50, 50}, 0, false},
      {&frame, {50, 50}, {50, 50}, 29, false},
      {&frame, {50, 50}, {50, 50}, 30, true},
      {&frame, {30, 50}, {70, 50}, 9, false},
      {&frame, {30, 50}, {70, 50}, 10, true},
      {&frame, {10, 50}, {10, 50}, 0, true},
      {&frame, {20, 50}, {20, 50}, 0, true},  // on the hole's edge
      {&frame, {50, 50}, {50, 90}, 0, true},  // from the hole into the band
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentCloserThanToObstacle(c.a, c.b, *c.obstacle, c.d), c.closer)
        << "shape " << static_cast<int>(c.obstacle->shape) << " at x=" << c.a.x;
  }
}

// The reference: obstacle i refuses when a geometry holding only obstacle i
// refuses; the verdict must name the lowest such i.
RoutingGeometry AlsoWith(const RoutingGeometry& base, const RoutingObstacle& obstacle) {
  RoutingGeometry single = base;
  // The one obstacle sits at position 0, which is why the reference loop asks whether the
  // verdict's obstacle is 0.
  single.obstacles = {obstacle};
  single.index = ObstacleIndex{};
  return single;
}

TEST(ConductorLegality, LowestRefusingIndexWinsWithTheIndexBuiltStaleOrAbsent) {
  std::mt19937_64 random(20261217);
  const auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
  };
  RoutingGeometry base = Square();
  base.clearance = 100;
  base.net_clearances = {0, 0, 6000};  // net 2 keeps more: queries must widen by it
  // The largest net clearance less the common one: 6000 - 100 = 5900. If it were too small, an
  // indexed query could pass over an obstacle that a full scan refuses.
  base.largest_extra_clearance = 5900;

  const auto random_obstacle = [&]() {
    const Point c{uniform(20'000, 980'000), uniform(20'000, 980'000)};
    const std::int64_t size = uniform(500, 60'000);
    const std::int32_t net = static_cast<std::int32_t>(uniform(-1, 3));
    RoutingObstacle o =
        BoxObstacle({c.x - size, c.y - size / 2, c.x + size, c.y + size / 2, true}, net, "track",
                    static_cast<ObstacleScope>(uniform(0, 2)), static_cast<RoutingLayer>(uniform(0, 1)));
    switch (uniform(0, 4)) {
      case 0:
        break;
      case 1:
        o.shape = ObstacleShape::Disc;
        o.start = c;
        o.radius = size / 2;
        // The bounds are rewritten to fit the disc. They must enclose the shape, or an index would
        // miss what a scan of the shapes finds, and the comparison would fail for the fixture's
        // sake.
        o.bounds = {c.x - size / 2, c.y - size / 2, c.x + size / 2, c.y + size / 2, true};
        break;
      case 2:
        o.shape = ObstacleShape::Segment;
        o.start = {c.x - size, c.y};
        o.end = {c.x + size, c.y};
        o.radius = size / 4;
        o.bounds = {c.x - size - size / 4, c.y - size / 4, c.x + size + size / 4, c.y + size / 4, true};
        break;
      case 3:
        o.shape = ObstacleShape::Polygon;
        // The triangle's corners lie on the box's edges, so the bounds set above still enclose it.
        o.polygon = {{c.x - size, c.y - size / 2}, {c.x + size, c.y - size / 2}, {c.x, c.y + size / 2}};
        break;
      default:
        // Replaces the whole obstacle, which resets the scope to all conductors and the layer to
        // 0; the layer is therefore drawn again. Halving and doubling the size keeps the diameter
        // even.
        o = ViaObstacle(c, 2 * (size / 2), net);
        o.layer = static_cast<RoutingLayer>(uniform(0, 1));
        break;
    }
    return o;
  };

  int multiple_refusals = 0;
  for (int round = 0; round < 8; ++round) {
    RoutingGeometry built = base;
    for (int i = 0; i < 120; ++i) built.obstacles.push_back(random_obstacle());
    RoutingGeometry stale = built;
    // The index is built over the first 100 obstacles, then the full list of 120 is put back.
    // Trusting that index would lose the last 20, so the queries must notice the mismatch.
    stale.obstacles.resize(100);
    RebuildObstacleIndex(stale);
    stale.obstacles = built.obstacles;
    RebuildObstacleIndex(built);
    // Makes sure the first geometry really has a current index; otherwise the five variants might
    // all be answered by a plain scan.
    ASSERT_EQ(built.layer_index.count, built.obstacles.size());
    ASSERT_NE(built.layer_index.KeptBoxes(), nullptr);
    // A layer index that keeps no boxes reads each obstacle's own.
    RoutingGeometry unkept = built;
    unkept.layer_index.boxes.clear();
    RoutingGeometry absent = built;
    absent.index = ObstacleIndex{};
    absent.layer_index = PlaneGrid{};
    // The box hierarchy is built only for obstacle lists the layer index
    // cannot hold; built here by hand, it must answer as the others do.
    RoutingGeometry tree_only = built;
    tree_only.layer_index = PlaneGrid{};
    std::vector<Bounds> boxes;
    for (const RoutingObstacle& obstacle : built.obstacles) boxes.push_back(obstacle.bounds);
    // The boxes are gathered in obstacle order, so that a box's position is also the number of its
    // obstacle.
    tree_only.index = ObstacleIndex(std::move(boxes));
    std::vector<RoutingGeometry> singles;
    for (const RoutingObstacle& obstacle : built.obstacles) singles.push_back(AlsoWith(built, obstacle));

    for (int query = 0; query < 150; ++query) {
      // Near the outline too, so that some copper leaves the board.
      const Point a{uniform(5'000, 990'000), uniform(5'000, 990'000)};
      const std::int64_t length = uniform(0, 200'000);
      // 0 runs along x, 1 along y, and 2 along both.
      const int direction = static_cast<int>(uniform(0, 2));
      // Clamping can bend a diagonal: from (980,000, 900,000) with length 50,000 it ends at
      // (990,000, 950,000). Any-angle routing accepts that direction, while the stricter policies
      // would refuse it before looking at obstacles.
      const Point b{std::min<std::int64_t>(a.x + (direction != 1 ? length : 0), 990'000),
                    std::min<std::int64_t>(a.y + (direction != 0 ? length : 0), 990'000)};
      const std::int32_t net = static_cast<std::int32_t>(uniform(-1, 3));
      const std::int64_t reach = uniform(100, 20'000);
      const RoutingLayer layer = static_cast<RoutingLayer>(uniform(0, 1));
      const AnglePolicy policy = AnglePolicy::AnyAngle;
      // Any-angle routing refuses a run of zero length outright, so no obstacle would be compared.
      // The skip comes after the draws and leaves the later queries unchanged.
      if (a == b) continue;

      std::uint64_t expected_segment = kNoObstacle, expected_point = kNoObstacle, expected_via = kNoObstacle;
      std::uint64_t expected_overlap = kNoObstacle;
      int segment_refusals = 0;
      for (std::uint64_t i = 0; i < built.obstacles.size(); ++i) {
        const RoutingGeometry& single = singles[i];
        // A run that leaves the board is refused without naming an obstacle, so it does not count
        // here. The loop goes on past the first refusal to count how many obstacles refuse the
        // same segment.
        if (ClassifyRoutingSegment(single, a, b, layer, net, reach, policy).obstacle == 0) {
          ++segment_refusals;
          if (expected_segment == kNoObstacle) expected_segment = i;
        }
        if (expected_point == kNoObstacle && ClassifyRoutingPoint(single, a, layer, net, reach).obstacle == 0) {
          expected_point = i;
        }
        if (expected_via == kNoObstacle && ClassifyRoutingVia(single, a, layer, net, reach).obstacle == 0) {
          expected_via = i;
        }
        // Asks for the code, not the position, because an ordinary collision would name obstacle 0
        // as well. The diameter 2 * reach gives a copper radius of exactly reach.
        if (expected_overlap == kNoObstacle && ClassifyRoutingViaPlacement(single, a, layer, net, 2 * reach, 50).code ==
                                                   ConductorLegality::ViaBorderOverlap) {
          expected_overlap = i;
        }
      }
      if (segment_refusals > 1) ++multiple_refusals;

      for (const RoutingGeometry* geometry : {&built, &unkept, &stale, &absent, &tree_only}) {
        SCOPED_TRACE(geometry == &built    ? "index built"
                     : geometry == &unkept ? "boxes not kept"
                     : geometry == &stale  ? "index stale"
                                           : "no index");
        EXPECT_EQ(ClassifyRoutingSegment(*geometry, a, b, layer, net, reach, policy).obstacle, expected_segment);
        EXPECT_EQ(ClassifyRoutingPoint(*geometry, a, layer, net, reach).obstacle, expected_point);
        const ConductorVerdict via = ClassifyRoutingVia(*geometry, a, layer, net, reach);
        EXPECT_EQ(via.obstacle, expected_via);
        const ConductorVerdict placement = ClassifyRoutingViaPlacement(*geometry, a, layer, net, 2 * reach, 50);
        // The answer alone ends its walk at the first refusal, whichever.
        EXPECT_EQ(IsRoutingViaPlacementLegal(*geometry, a, layer, net, 2 * reach, 50), placement.Legal());
        // Repeats the first step of a placement: a via test whose reach is the copper radius plus
        // the clearance of 50. Only when that ends legal or in a collision may a same-net overlap
        // take over the verdict.
        const ConductorVerdict first = ClassifyRoutingVia(*geometry, a, layer, net, 50 + reach);
        if (first.code == ConductorLegality::Legal || first.code == ConductorLegality::Collides) {
          if (expected_overlap != kNoObstacle) {
            EXPECT_EQ(placement.code, ConductorLegality::ViaBorderOverlap);
            EXPECT_EQ(placement.obstacle, expected_overlap);
          } else {
            // Without an overlap the first step stands, so both name the same colliding obstacle,
            // or neither names one.
            EXPECT_EQ(placement.obstacle, first.obstacle);
          }
        } else {
          EXPECT_EQ(placement.code, first.code);
        }
      }
    }
  }
  // With at most one refusing obstacle per segment, any hit would also be the lowest, and the
  // order would go untested.
  EXPECT_GT(multiple_refusals, 20) << "the fixture must make several obstacles refuse one segment";
}

// The same-net overlap of a via placement is read off the clearance test's
// walk when that walk refuses nothing, and looked up apart when it does:
// either way the lowest overlapping via of the net is named, as without
// any index.
TEST(ConductorLegality, ViaPlacementNamesTheLowestSameNetViaWhetherOrNotClearanceRefuses) {
  const Point at{500'000, 500'000};
  constexpr std::int64_t kDiameter = 200'000;
  constexpr std::int64_t kClearance = 50'000;
  // Seen from a via of radius 100,000 at (500,000, 500,000): the second is 150,000 away with radii
  // summing to 200,000, the third 120,000 away with a sum of 150,000. Both overlap, so the lower
  // position, 1, must win.
  const std::vector<RoutingObstacle> vias = {
      ViaObstacle({900'000, 900'000}, 100'000, 1),  // far off
      ViaObstacle({650'000, 500'000}, 200'000, 1),  // borders overlap
      ViaObstacle({380'000, 500'000}, 100'000, 1),  // overlaps too, higher index
  };
  std::vector<RoutingObstacle> with_track = vias;
  // Its nearest corner is 60,000 across and 110,000 down from the new via, about 125,000 away:
  // more than the radius of 100,000 and less than the 150,000 with clearance.
  with_track.push_back(BoxObstacle({560'000, 380'000, 580'000, 390'000}, 3));  // within clearance, no overlap
  struct Case {
    const char* name;
    std::vector<RoutingObstacle> obstacles;
    std::int32_t net;
    ConductorLegality code;
    std::uint64_t obstacle;
  };
  // In the second case the first step collides with the track at position 3, yet the overlap at 1
  // must be named. Net 0 owns nothing, so the vias refuse it as they refuse a foreign net.
  const Case cases[] = {
      {"same net, nothing else near", vias, 1, ConductorLegality::ViaBorderOverlap, 1},
      {"same net, another net's track refusing", with_track, 1, ConductorLegality::ViaBorderOverlap, 1},
      {"another net", vias, 2, ConductorLegality::Collides, 1},
      {"no net", vias, 0, ConductorLegality::Collides, 1},
      {"another net with the track", with_track, 3, ConductorLegality::Collides, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RoutingGeometry indexed = Square(c.obstacles);
    ASSERT_EQ(indexed.layer_index.count, indexed.obstacles.size());
    RoutingGeometry plain = indexed;
    plain.index = ObstacleIndex{};
    plain.layer_index = PlaneGrid{};
    // The cast gives both pointers one type, which the braced list needs: indexed is const and
    // plain is not.
    for (const RoutingGeometry* geometry : {&indexed, static_cast<const RoutingGeometry*>(&plain)}) {
      const ConductorVerdict verdict =
          ClassifyRoutingViaPlacement(*geometry, at, 0, c.net, kDiameter, kClearance);
      EXPECT_EQ(verdict.code, c.code) << verdict.Code();
      EXPECT_EQ(verdict.obstacle, c.obstacle);
      EXPECT_FALSE(IsRoutingViaPlacementLegal(*geometry, at, 0, c.net, kDiameter, kClearance));
    }
    // Off to one side, near none of them.
    EXPECT_TRUE(ClassifyRoutingViaPlacement(indexed, {200'000, 200'000}, 0, c.net, kDiameter, kClearance).Legal());
    // On the other layer nothing is near.
    EXPECT_TRUE(ClassifyRoutingViaPlacement(indexed, at, 1, c.net, kDiameter, kClearance).Legal());
  }
}

TEST(ConductorLegality, EachTestTimesItselfUnderItsOwnZone) {
  // Recording has to be on before the calls below, or they leave no rows. It is a shared switch,
  // so the test turns it off again at the end.
  lapwatch::setRecording(true);
  const RoutingGeometry geometry = Square({BoxObstacle({2000, 2000, 3000, 3000, true}, 4)});
  (void)ClassifyRoutingPoint(geometry, {500, 500}, 0, 1, 100);
  (void)ClassifyRoutingViaPlacement(geometry, {500, 500}, 0, 1, 200, 100);
  (void)ClassifyRoutingSegment(geometry, {500, 500}, {900, 500}, 0, 1, 100, AnglePolicy::Orthogonal);
  std::set<std::string> zones;
  for (const lapwatch::Row& row : lapwatch::rows()) zones.insert(row.site->function);
  // No call above names ClassifyRoutingVia directly; its zone is expected because a placement runs
  // that test as its first step. Other zones in the rows do no harm, since only these four are
  // looked up.
  for (const char* zone :
       {"ClassifyRoutingPoint", "ClassifyRoutingVia", "ClassifyRoutingViaPlacement", "ClassifyRoutingSegment"}) {
    EXPECT_EQ(zones.count(zone), 1u) << zone;
  }
  lapwatch::setRecording(false);
}

TEST(ConductorLegality, ThreadsSharingAGeometryGetTheVerdictsOfOneThread) {
  // Each thread keeps its own candidate lists; a shared list would mix the
  // candidates of concurrent queries.
  std::vector<RoutingObstacle> obstacles;
  // Lays out 20 by 20 boxes of 20,000 at a pitch of 45,000, which leaves lanes of 25,000. Every
  // fifth box is on net 2, the net of the queries, and lets them pass.
  for (std::int64_t i = 0; i < 400; ++i) {
    const std::int64_t x = 20'000 + (i % 20) * 45'000, y = 20'000 + (i / 20) * 45'000;
    obstacles.push_back(BoxObstacle({x, y, x + 20'000, y + 20'000, true}, static_cast<std::int32_t>(i % 5)));
  }
  const RoutingGeometry geometry = Square(obstacles);
  std::vector<std::pair<Point, Point>> runs;
  for (std::int64_t i = 0; i < 20'000; ++i) {
    const Point a{(i * 7919) % 900'000, (i * 104'729) % 900'000};
    // The steps cycle through (0, 40,000), (40,000, 80,000) and (80,000, 0). None is zero, so no
    // run is refused for lack of a direction before the obstacles are looked up.
    runs.push_back({a, {a.x + (i % 3) * 40'000, a.y + ((i + 1) % 3) * 40'000}});
  }
  const auto verdicts = [&]() {
    std::vector<std::uint64_t> out;
    for (const auto& [a, b] : runs) {
      out.push_back(ClassifyRoutingSegment(geometry, a, b, 0, 2, 3000, AnglePolicy::AnyAngle).obstacle);
      out.push_back(ClassifyRoutingPoint(geometry, b, 0, 2, 3000).obstacle);
    }
    return out;
  };
  // Computed on this thread before the others start, so the reference comes from queries that ran
  // alone.
  const std::vector<std::uint64_t> expected = verdicts();
  // Sized before any thread starts, so the elements do not move while the threads hold references
  // to them, and each thread writes just its own.
  std::vector<std::vector<std::uint64_t>> results(8);
  // Counts one arrival per thread and releases them together, so that their queries overlap. A
  // count above the number of threads would leave them waiting forever.
  std::latch start(static_cast<std::ptrdiff_t>(results.size()));
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // The captured result refers to the vector's element, not to the loop variable, so it stays
    // valid after the iteration ends.
    threads.emplace_back([&result, &verdicts, &start] {
      start.arrive_and_wait();
      result = verdicts();
    });
  }
  // Joining comes before the comparison: until then the threads may still be writing their
  // results.
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace router::routing
