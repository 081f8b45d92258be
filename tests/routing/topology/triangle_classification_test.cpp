/*
 * Checks how triangles are labelled from pads, keepouts and the board outline, which nets may then
 * enter them, how triangles are linked across edges, and how a partition is traced. Nearly all
 * tests use one square of two triangles. Regions and outlines are given in tripled coordinates,
 * because the sum of a triangle's three corners is three times its centroid and stays a whole
 * number. ClassifyTriangles produces the labels, and Enterable answers from them for one triangle
 * and net.
 */
#include "routing/topology/triangle_classification.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "routing/topology/taut_path.h"
#include "topology_fixtures.h"

namespace router::routing {
namespace {

using fixtures::HandPartition;

// A 30 x 30 square cut along its diagonal: triangle 0 below it (tripled
// centroid (60, 30)), triangle 1 above (tripled centroid (30, 60)).
geometry::RoutingPartition Square() { return HandPartition({{0, 0}, {30, 0}, {30, 30}, {0, 30}}, {{0, 1, 2}, {0, 2, 3}}); }

// Makes a square region; the half side is in tripled units like the centre, so 5 around (60, 30)
// spans 55 to 65 by 25 to 35. The exclusive flag reserves the triangles for the region's net, and
// blocks makes it a keepout.
Region Around(Point tripled_centre, std::int64_t half, std::int32_t net, bool exclusive, bool blocks = false) {
  Region region;
  const Point c = tripled_centre;
  region.polygon = {{c.x - half, c.y - half}, {c.x + half, c.y - half}, {c.x + half, c.y + half},
                    {c.x - half, c.y + half}};
  // The box is computed from the polygon, so the polygon has to be filled in first.
  region.box = BoxOf(region.polygon);
  region.net = net;
  region.exclusive = exclusive;
  region.blocks = blocks;
  return region;
}

TEST(ClassifyTriangles, PadsKeepoutsAndTheOutline) {
  const geometry::RoutingPartition square = Square();
  // The order matters: region_triangles is indexed by position in this list, and a triangle's nets
  // appear in the same order.
  const std::vector<Region> regions = {
      Around({60, 30}, 5, 5, true),             // exclusive pad of net 5 on triangle 0
      Around({60, 30}, 3, 7, false),            // a second, open pad of net 7 on it
      Around({30, 60}, 2, 0, true, true),       // a keepout on triangle 1
      Around({30, 60}, 10, 9, true),            // a pad under the keepout
      Around({200, 200}, 5, 3, true),           // covers nothing
  };
  // The outline (tripled) holds triangle 0's centroid only.
  const std::vector<Point> outline = {{45, 0}, {90, 0}, {90, 45}, {45, 45}};
  const Classification c = ClassifyTriangles(square, regions, outline, true);
  // The outline spans x 45 to 90 and y 0 to 45, so it holds (60, 30) but not (30, 60).
  EXPECT_EQ(c.inside, (std::vector<bool>{true, false}));
  EXPECT_EQ(c.blocked, (std::vector<bool>{false, true}));
  EXPECT_EQ(c.nets[0], (std::vector<std::int32_t>{5, 7}));
  // The open pad of net 7 is listed among the nets above but not here, as only exclusive pads
  // restrict entry.
  EXPECT_EQ(c.exclusive_nets[0], (std::vector<std::int32_t>{5}));
  // A pad under a keepout is still recorded; being blocked and having nets are kept separately.
  EXPECT_EQ(c.nets[1], (std::vector<std::int32_t>{9}));
  EXPECT_EQ(c.region_triangles,
            (std::vector<std::vector<std::uint64_t>>{{0}, {0}, {}, {1}, {}}));  // never the keepout's

  // Without an outline every triangle is inside, even one off the board.
  const Classification open = ClassifyTriangles(square, regions, outline, false);
  // The same outline is passed again, but with the flag false it is ignored.
  EXPECT_EQ(open.inside, (std::vector<bool>{true, true}));
}

TEST(ClassifyTriangles, ACentroidOnARegionsEdgeIsCovered) {
  Region region;
  // Tests the boundary rule: touching counts as covering, so a pad whose edge just meets a
  // centroid still claims the triangle.
  region.polygon = {{60, 30}, {90, 30}, {90, 60}};  // a corner exactly at triangle 0's centroid
  region.box = BoxOf(region.polygon);
  region.net = 2;
  const Classification c = ClassifyTriangles(Square(), {region}, {}, false);
  EXPECT_EQ(c.region_triangles[0], (std::vector<std::uint64_t>{0}));
}

// A keepout drawn as a frame closes only its band: a triangle whose
// centroid lies in the frame's hole stays open.
TEST(ClassifyTriangles, AKeepoutFrameLeavesItsHoleOpen) {
  // The frame runs from 0 to 90 both ways and so surrounds both centroids. The hole, 50 to 70 by
  // 20 to 40, takes out (60, 30), while (30, 60) remains in the band.
  Region frame = Around({45, 45}, 45, 0, true, true);
  frame.holes = {{{50, 20}, {70, 20}, {70, 40}, {50, 40}}};  // around triangle 0's centroid (60, 30)
  const Classification c = ClassifyTriangles(Square(), {frame}, {}, false);
  EXPECT_EQ(c.blocked, (std::vector<bool>{false, true}));
}

TEST(ClassifyTriangles, SameNetPadsListTheNetTwice) {
  const Classification c =
      ClassifyTriangles(Square(), {Around({60, 30}, 5, 4, true), Around({60, 30}, 8, 4, true)}, {}, false);
  // There is one entry per covering pad, not per distinct net, so code that needs distinct nets
  // must remove duplicates itself.
  EXPECT_EQ(c.nets[0], (std::vector<std::int32_t>{4, 4}));
}

TEST(ClassifyTriangles, AnEmptyPartitionGivesEmptyListsAndOneListPerRegion) {
  // Lists per triangle shrink to nothing with the partition, but lists per region follow the
  // regions, so indexing by region still works.
  const Classification c = ClassifyTriangles({}, {Around({0, 0}, 1, 1, true)}, {}, false);
  EXPECT_TRUE(c.inside.empty());
  EXPECT_TRUE(c.nets.empty());
  EXPECT_EQ(c.region_triangles.size(), 1u);
  EXPECT_TRUE(BuildDual({}).adjacent.empty());
}

// A net must match every exclusive pad on the triangle. Two such pads of nets 5 and 7 therefore
// shut out both nets, since each fails on the other's pad.
TEST(Enterable, OnlyTheNetsOfEveryExclusivePadUnderIt) {
  struct Case {
    std::vector<Region> regions;
    std::int32_t net;
    bool enterable;
  };
  const Case cases[] = {
      {{}, 3, true},
      {{Around({60, 30}, 5, 5, true)}, 5, true},
      {{Around({60, 30}, 5, 5, true)}, 6, false},
      {{Around({60, 30}, 5, 5, false)}, 6, true},  // an open pad closes nothing
      {{Around({60, 30}, 5, 5, true), Around({60, 30}, 5, 7, true)}, 5, false},
      {{Around({60, 30}, 5, 5, true), Around({60, 30}, 5, 7, true)}, 7, false},
      {{Around({60, 30}, 5, 0, true, true)}, 0, false},  // a keepout closes it to every net
  };
  for (const Case& c : cases) {
    const Classification classification = ClassifyTriangles(Square(), c.regions, {}, false);
    EXPECT_EQ(Enterable(classification, 0, c.net), c.enterable) << "net " << c.net;
  }
  // Off the board.
  EXPECT_FALSE(Enterable(ClassifyTriangles(Square(), {}, {{0, 0}, {1, 0}, {1, 1}}, true), 0, 1));
}

TEST(BuildDual, LowerTriangleFirstAndNoneOnTheBoundary) {
  geometry::RoutingPartition square = Square();
  square.constrained_edges = {{0, 1}, {2, 3}};
  const DualGraph dual = BuildDual(square);
  // Two triangles have six sides between them; the diagonal is shared, which leaves five distinct
  // edges.
  EXPECT_EQ(dual.adjacent.size(), 5u);
  EXPECT_EQ(dual.adjacent.at(EdgeKey(0, 2)), (std::array<std::uint64_t, 2>{0, 1}));
  // The key does not depend on the order of the points, and kNone fills the second place where an
  // edge has a triangle on one side only.
  EXPECT_EQ(dual.adjacent.at(EdgeKey(1, 0)), (std::array<std::uint64_t, 2>{0, kNone}));
  EXPECT_EQ(dual.adjacent.at(EdgeKey(3, 0)), (std::array<std::uint64_t, 2>{1, kNone}));
  EXPECT_EQ(dual.constrained, (std::unordered_set<std::uint64_t>{EdgeKey(0, 1), EdgeKey(2, 3)}));
  // The smaller index goes into the high 32 bits and the larger into the low ones, so indices must
  // fit in 32 bits for keys to stay distinct.
  EXPECT_EQ(EdgeKey(7, 3), (std::uint64_t{3} << 32) | 7);
}

TEST(TracePartition, OneBuiltEventAndOneRecoveryEventPerUnrecoveredEdge) {
  geometry::RoutingPartition square = Square();
  square.constrained_edges = {{0, 1}, {0, 2}, {1, 2}};
  square.unrecovered_edges = {{0, 2}, {1, 99}};  // the second names no point
  square.errors = {"PARTITION_CONSTRAINTS_UNRECOVERED"};
  MemoryTraceSink sink(TraceLevel::FullGeometry, {});
  TracePartition(RoutingTraceContext(sink), square);
  // One event for the partition and one for each of the two unrecovered edges.
  ASSERT_EQ(sink.Events().size(), 3u);
  const RoutingTraceEnvelope& built = sink.Events()[0];
  EXPECT_EQ(built.type, TraceEvent::PartitionBuilt);
  EXPECT_EQ(built.decision, TraceDecision::Refused);
  // The recovered count is the difference of the list sizes, 3 - 2 = 1. The edge {1, 99} lowers it
  // although it is not among the constrained edges.
  EXPECT_EQ(built.fields,
            (std::vector<TraceField>{TraceCount("vertices", 4), TraceCount("triangles", 2),
                                     TraceCount("constrained_edges", 3), TraceCount("unrecovered_edges", 2),
                                     TraceCount("recovered_edges", 1),
                                     TraceText("issue", "PARTITION_CONSTRAINTS_UNRECOVERED")}));
  const RoutingTraceEnvelope& first = sink.Events()[1];
  EXPECT_EQ(first.type, TraceEvent::ConstraintRecovery);
  EXPECT_EQ(first.reason_code, "PARTITION_EDGE_UNRECOVERED");
  EXPECT_EQ(first.objects, (std::vector<TraceObjectId>{{"partition_edge", "pedge:0-2"}}));
  // The shape joins the positions of points 0 and 2, the ends of the diagonal.
  EXPECT_EQ(first.geometry, TraceShape(TracePathShape{{{0, 0}, {30, 30}}, 0}));
  // Point 99 does not exist, so the event is still sent but carries an empty shape instead of
  // reading past the vertices.
  EXPECT_EQ(sink.Events()[2].geometry, TraceShape{});

  // A sound partition is accepted.
  MemoryTraceSink quiet(TraceLevel::Summary, {});
  MemoryTraceSink iterations(TraceLevel::Iterations, {});
  TracePartition(RoutingTraceContext(quiet), Square());
  TracePartition(RoutingTraceContext(iterations), Square());
  // The Summary level drops the partition event, while Iterations lets it through; with no
  // unrecovered edges it is the only one.
  EXPECT_TRUE(quiet.Events().empty());
  ASSERT_EQ(iterations.Events().size(), 1u);
  EXPECT_EQ(iterations.Events()[0].decision, TraceDecision::Accepted);
}

}  // namespace
}  // namespace router::routing
