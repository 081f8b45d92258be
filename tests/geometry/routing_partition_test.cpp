/*
 * Checks a board's routing partition at two levels: whole boards go through BuildRoutingPartition,
 * while edge flips, recovery and restoration run directly on small meshes. Board tests start from
 * an outline, add pads and keepouts, and compare vertices, constraints and error codes;
 * ExpectConstrainedDelaunay then measures a valid result against a fresh triangulation of its own
 * vertices. Mesh tests change a Mesh in place and check its triangles, edges or doubled area
 * afterwards. Triangles and edges refer to vertices by index, so expected values depend on the
 * points being sorted by x and then y.
 */
#include "geometry/routing_partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "geometry/partition_constraints.h"
#include "geometry/triangulation.h"

namespace router::geometry {
namespace {

// ---------------------------------------------------------------------------
// Fixtures

Board OutlineBoard(Point from, Point to) {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.graphics.push_back({GraphicKind::rect, {from, to}, 0, "Edge.Cuts", false, {}});
  return board;
}

// One part holding one rectangular pad centred on `centre`.
void AddPad(Board& board, Point centre, Point size, std::int64_t rotation = 0) {
  Footprint footprint;
  footprint.reference = "U" + std::to_string(board.footprints.size() + 1);
  footprint.layer = "F.Cu";
  footprint.position = centre;
  footprint.rotation = rotation;
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = "rect";
  pad.size = size;
  pad.layers = {"F.Cu"};
  footprint.pads.push_back(pad);
  board.footprints.push_back(footprint);
}

// The number of points is not checked, so a test can add a degenerate keepout on purpose. The new
// keepout ends up last, which lets a caller attach holes through keepouts.back() right afterwards.
void AddKeepout(Board& board, std::vector<Point> outline, bool no_tracks = true) {
  Keepout keepout;
  keepout.layers = {"F.Cu"};
  keepout.outline = std::move(outline);
  keepout.no_tracks = no_tracks;
  board.keepouts.push_back(keepout);
}

// Finds both points by exact coordinates, then searches the constraints for their index pair,
// smaller index first, so callers may name the ends in either order. The answer is also false when
// a point is no vertex at all, so an EXPECT_FALSE here does not prove that both ends exist.
bool HasConstraint(const RoutingPartition& partition, Point p, Point q) {
  const auto i = std::find(partition.vertices.begin(), partition.vertices.end(), p);
  const auto j = std::find(partition.vertices.begin(), partition.vertices.end(), q);
  if (i == partition.vertices.end() || j == partition.vertices.end()) return false;
  const auto a = static_cast<std::uint64_t>(i - partition.vertices.begin());
  const auto b = static_cast<std::uint64_t>(j - partition.vertices.begin());
  const PartitionEdge edge{std::min(a, b), std::max(a, b)};
  return std::find(partition.constrained_edges.begin(), partition.constrained_edges.end(), edge) !=
         partition.constrained_edges.end();
}

// Maps each side, keyed smaller index first, to the triangles that own it: two for an inner side,
// one on the hull. Triangles {0, 1, 2} and {1, 2, 3} give side (1, 2) the owners 0 and 1, while
// (0, 1) has owner 0 alone.
std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::uint64_t>> EdgeTriangles(
    const std::vector<Triangle>& triangles) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::uint64_t>> sides;
  for (std::uint64_t t = 0; t < triangles.size(); ++t) {
    const Triangle& tri = triangles[t];
    sides[{std::min(tri.a, tri.b), std::max(tri.a, tri.b)}].push_back(t);
    sides[{std::min(tri.b, tri.c), std::max(tri.b, tri.c)}].push_back(t);
    sides[{std::min(tri.a, tri.c), std::max(tri.a, tri.c)}].push_back(t);
  }
  return sides;
}

// What a valid partition promises: constraints are triangle edges and never
// cross, the triangles cover exactly the area the triangulation covered,
// and every edge that is not a constraint passes the in-circle test.
void ExpectConstrainedDelaunay(const RoutingPartition& partition) {
  ASSERT_TRUE(partition.Valid()) << (partition.errors.empty() ? "" : partition.errors.front());
  const std::vector<Point>& v = partition.vertices;
  const auto sides = EdgeTriangles(partition.triangles);
  for (const PartitionEdge& edge : partition.constrained_edges) {
    EXPECT_EQ(sides.count({edge.a, edge.b}), 1u) << edge.a << "-" << edge.b << " is not a triangle edge";
    // A constraint is also compared with itself and with neighbours that share an end. Neither is
    // a proper crossing, so no pair has to be skipped.
    for (const PartitionEdge& other : partition.constrained_edges) {
      EXPECT_FALSE(ProperlyCrosses(v[edge.a], v[edge.b], v[other.a], v[other.b]));
    }
  }
  // Flips move diagonals but not the covered region, so a fresh triangulation of the same vertices
  // gives the area to match. Doubled areas are whole numbers, so the comparison is exact.
  const TriangulationResult plain = Triangulate(v);
  EXPECT_EQ(TotalDoubledArea(partition.triangles, v), TotalDoubledArea(plain.triangles, plain.points));
  const EdgeSet constraints(partition.constrained_edges.begin(), partition.constrained_edges.end());
  for (const auto& [edge, owners] : sides) {
    ASSERT_LE(owners.size(), 2u);
    // A hull side has no second triangle to test against, and a constraint has to stay even where
    // the in-circle test would flip it.
    if (owners.size() < 2 || constraints.count({edge.first, edge.second}) != 0) continue;
    const auto opposite = [&](const Triangle& t) {
      return t.a != edge.first && t.a != edge.second ? t.a : (t.b != edge.first && t.b != edge.second ? t.b : t.c);
    };
    const std::uint64_t e = opposite(partition.triangles[owners[0]]);
    const std::uint64_t f = opposite(partition.triangles[owners[1]]);
    Point a = v[edge.first];
    Point b = v[edge.second];
    // InCircle changes sign for a clockwise triangle, so a and b are exchanged when e lies to
    // their right. A result of 0 means four cocircular corners, where either diagonal is
    // acceptable, so the check below allows it.
    if (Orientation(a, b, v[e]) < 0) std::swap(a, b);
    EXPECT_LE(InCircle(a, b, v[e], v[f]), 0) << edge.first << "-" << edge.second << " is not locally Delaunay";
  }
}

// ---------------------------------------------------------------------------
// BuildRoutingPartition

TEST(RoutingPartitionTest, OutlineWithOnePad) {
  Board board = OutlineBoard({0, 0}, {100, 100});
  AddPad(board, {50, 50}, {20, 10});
  const RoutingPartition partition = BuildRoutingPartition(board);
  EXPECT_EQ(partition.vertices, (std::vector<Point>{{0, 0}, {0, 100}, {40, 45}, {40, 55}, {60, 45}, {60, 55},
                                                    {100, 0}, {100, 100}}));
  // A triangulation of n points with h of them on the hull has 2n - 2 - h triangles; here 2 * 8 -
  // 2 - 4 = 10.
  EXPECT_EQ(partition.triangles.size(), 10u);
  EXPECT_EQ(partition.constrained_edges,
            (std::vector<PartitionEdge>{{0, 1}, {0, 6}, {1, 7}, {2, 3}, {2, 4}, {3, 5}, {4, 5}, {6, 7}}));
  EXPECT_TRUE(partition.unrecovered_edges.empty());
  EXPECT_TRUE(partition.errors.empty());
  EXPECT_TRUE(partition.Valid());
  // The pad's corners sort to indices 2 to 5. The test reads a as a triangle's smallest index and
  // c as its largest, so these two bounds confine all three corners to the pad.
  const auto inside_pad = std::count_if(partition.triangles.begin(), partition.triangles.end(), [](const Triangle& t) {
    return t.a >= 2 && t.c <= 5;
  });
  EXPECT_EQ(inside_pad, 2);
  EXPECT_EQ(TotalDoubledArea(partition.triangles, partition.vertices), UInt128{20000});
  ExpectConstrainedDelaunay(partition);

  const RoutingPartition again = BuildRoutingPartition(board);
  EXPECT_EQ(again.vertices, partition.vertices);
  EXPECT_EQ(again.triangles, partition.triangles);
  EXPECT_EQ(again.constrained_edges, partition.constrained_edges);
  EXPECT_EQ(again.unrecovered_edges, partition.unrecovered_edges);
  EXPECT_EQ(again.errors, partition.errors);
}

TEST(RoutingPartitionTest, NothingToPartition) {
  const RoutingPartition partition = BuildRoutingPartition(Board{});
  EXPECT_EQ(partition.errors, (std::vector<std::string>{"PARTITION_OUTLINE_UNUSABLE", "PARTITION_NO_FIXED_ELEMENTS"}));
  EXPECT_TRUE(partition.vertices.empty());
  EXPECT_TRUE(partition.triangles.empty());
  EXPECT_FALSE(partition.Valid());
}

TEST(RoutingPartitionTest, PadsAreStillPartitionedWithoutAnOutline) {
  Board board;
  AddPad(board, {50, 50}, {20, 10});
  const RoutingPartition partition = BuildRoutingPartition(board);
  // The missing outline is recorded, but the pad still goes through with four corners, four sides
  // and two triangles. That one error is enough to make Valid() false although the triangles are
  // there.
  EXPECT_EQ(partition.errors, std::vector<std::string>{"PARTITION_OUTLINE_UNUSABLE"});
  EXPECT_EQ(partition.vertices.size(), 4u);
  EXPECT_EQ(partition.triangles.size(), 2u);
  EXPECT_EQ(partition.constrained_edges.size(), 4u);
  EXPECT_FALSE(partition.Valid());
}

TEST(RoutingPartitionTest, UnusableOutlineFallsBackToTheDrawingsAsDrawn) {
  // A rectangle plus a loose line is no outline. Each drawing then stands in
  // with its stored points: the rectangle only as the side between its two
  // corners, the line as an open side.
  Board board = OutlineBoard({0, 0}, {100, 100});
  board.graphics.push_back({GraphicKind::line, {{200, 0}, {300, 0}}, 0, "Edge.Cuts", false, {}});
  board.graphics.push_back({GraphicKind::line, {{500, 500}, {600, 600}}, 0, "F.SilkS", false, {}});
  AddPad(board, {250, 50}, {20, 10});
  const RoutingPartition partition = BuildRoutingPartition(board);
  ASSERT_FALSE(partition.errors.empty());
  EXPECT_EQ(partition.errors.front(), "PARTITION_OUTLINE_UNUSABLE");
  EXPECT_EQ(partition.vertices, (std::vector<Point>{{0, 0}, {100, 100}, {200, 0}, {240, 45}, {240, 55}, {260, 45},
                                                    {260, 55}, {300, 0}}));
  EXPECT_TRUE(HasConstraint(partition, {0, 0}, {100, 100}));
  EXPECT_TRUE(HasConstraint(partition, {200, 0}, {300, 0}));
  EXPECT_EQ(partition.constrained_edges.size(), 6u);
}

TEST(RoutingPartitionTest, IntegerCrossingsBecomeVerticesAndSplitBothSides) {
  Board board = OutlineBoard({-50, -50}, {100, 100});
  AddPad(board, {10, 5}, {20, 10});  // x 0..20, y 0..10
  AddPad(board, {10, 5}, {10, 20});  // x 5..15, y -5..15
  const RoutingPartition partition = BuildRoutingPartition(board);
  // The upright pad cuts the flat one's bottom and top at x = 5 and x = 15. None of these four
  // points is a corner of either pad, so they can be vertices only if the crossings were computed.
  for (const Point crossing : {Point{5, 0}, Point{15, 0}, Point{5, 10}, Point{15, 10}}) {
    EXPECT_NE(std::find(partition.vertices.begin(), partition.vertices.end(), crossing), partition.vertices.end());
  }
  EXPECT_TRUE(HasConstraint(partition, {0, 0}, {5, 0}));
  EXPECT_TRUE(HasConstraint(partition, {5, 0}, {15, 0}));
  EXPECT_TRUE(HasConstraint(partition, {15, 0}, {20, 0}));
  EXPECT_TRUE(HasConstraint(partition, {5, -5}, {5, 0}));
  EXPECT_TRUE(HasConstraint(partition, {5, 0}, {5, 10}));
  // The full side is replaced by the pieces 0 to 5, 5 to 15 and 15 to 20 along y = 0. Had it
  // stayed, it would run through two vertices and could not be a triangle edge.
  EXPECT_FALSE(HasConstraint(partition, {0, 0}, {20, 0}));
  ExpectConstrainedDelaunay(partition);
}

TEST(RoutingPartitionTest, VertexOnASideSplitsIt) {
  Board board = OutlineBoard({-50, -50}, {100, 100});
  AddPad(board, {10, 5}, {20, 10});
  // The corner (10, 0) lies in the middle of the pad's bottom side, which runs from (0, 0) to (20,
  // 0). No two sides cross properly here, so the split has to come from noticing a vertex that
  // lies on a side.
  AddKeepout(board, {{10, 0}, {15, -5}, {5, -5}});
  const RoutingPartition partition = BuildRoutingPartition(board);
  EXPECT_TRUE(HasConstraint(partition, {0, 0}, {10, 0}));
  EXPECT_TRUE(HasConstraint(partition, {10, 0}, {20, 0}));
  EXPECT_FALSE(HasConstraint(partition, {0, 0}, {20, 0}));
  ExpectConstrainedDelaunay(partition);
}

TEST(RoutingPartitionTest, OffGridCrossingLeavesAConstraintUnrecovered) {
  Board board = OutlineBoard({-50, -50}, {100, 100});
  AddPad(board, {10, 5}, {20, 10});
  // Its side from (0, -1) to (2, 2) meets the pad's bottom at x = 2/3.
  AddKeepout(board, {{0, -1}, {2, 2}, {-3, 2}});
  // A vertex needs integer coordinates, so this crossing cannot become one. Two sides that cross
  // without a common vertex cannot both be triangle edges, so at least one is left unrecovered.
  // The triangles are still returned, but the errors make the result invalid.
  const RoutingPartition partition = BuildRoutingPartition(board);
  EXPECT_EQ(partition.errors,
            (std::vector<std::string>{"PARTITION_OVERLAP_NOT_ON_GRID", "PARTITION_CONSTRAINTS_UNRECOVERED"}));
  EXPECT_FALSE(partition.unrecovered_edges.empty());
  EXPECT_FALSE(partition.triangles.empty());
  EXPECT_FALSE(partition.Valid());
}

TEST(RoutingPartitionTest, OnlyKeepoutsThatForbidTracksTakePart) {
  const std::vector<Point> area{{20, 20}, {30, 20}, {25, 30}};
  Board plain = OutlineBoard({0, 0}, {100, 100});
  Board vias_only = plain;
  AddKeepout(vias_only, area, false);
  Board tracks = plain;
  AddKeepout(tracks, area, true);
  Board too_short = plain;
  AddKeepout(too_short, {{20, 20}, {30, 20}}, true);
  EXPECT_EQ(BuildRoutingPartition(vias_only).vertices, BuildRoutingPartition(plain).vertices);
  EXPECT_EQ(BuildRoutingPartition(too_short).vertices, BuildRoutingPartition(plain).vertices);
  const RoutingPartition partition = BuildRoutingPartition(tracks);
  EXPECT_EQ(partition.vertices.size(), 7u);
  EXPECT_TRUE(HasConstraint(partition, {20, 20}, {30, 20}));
  ExpectConstrainedDelaunay(partition);
}

TEST(RoutingPartitionTest, KeepoutHolesBoundTheKeepoutToo) {
  // A keepout drawn as a frame inside the outline: the hole's sides are
  // where the keepout ends, as much as its outer sides.
  Board board = OutlineBoard({0, 0}, {100, 100});
  AddKeepout(board, {{10, 10}, {90, 10}, {90, 90}, {10, 90}});
  board.keepouts.back().holes = {{{30, 30}, {70, 30}, {70, 70}, {30, 70}}};
  const RoutingPartition partition = BuildRoutingPartition(board);
  // Four corners each from outline, keepout and hole. The second lookup below covers the side that
  // closes the hole, from its last point (30, 70) back to its first.
  EXPECT_EQ(partition.vertices.size(), 12u);
  EXPECT_TRUE(HasConstraint(partition, {30, 30}, {70, 30}));
  EXPECT_TRUE(HasConstraint(partition, {30, 70}, {30, 30}));
  ExpectConstrainedDelaunay(partition);
}

TEST(RoutingPartitionTest, CoordinatesBeyondThePredicatesAreRefused) {
  // Crossing keepouts far outside the range: refused by the triangulation,
  // and nothing on the way may overflow.
  const std::int64_t far = std::int64_t{4} << 60;
  // far is 2^62: far + 150 still fits in 64 signed bits, while the product of two differences of
  // that size does not. The triangle's upright side at far + 50 crosses the square's bottom and
  // top, so there are real crossings at these coordinates.
  Board board = OutlineBoard({0, 0}, {100, 100});
  AddKeepout(board, {{far, far}, {far + 100, far}, {far + 100, far + 100}, {far, far + 100}});
  AddKeepout(board, {{far + 50, far - 50}, {far + 150, far + 50}, {far + 50, far + 150}});
  const RoutingPartition partition = BuildRoutingPartition(board);
  EXPECT_EQ(partition.errors, std::vector<std::string>{"TRIANGULATION_COORDINATE_OUT_OF_RANGE"});
  EXPECT_TRUE(partition.vertices.empty());
  EXPECT_TRUE(partition.triangles.empty());
}

TEST(RoutingPartitionTest, TurnedPadsAndKeepoutsGiveAConstrainedDelaunayPartition) {
  // Parts at odd angles, and a keepout whose long side has a point of its
  // own on one side and a pad corner close by on the other, inside every
  // circle through its ends: the plain triangulation cuts across that side,
  // so recovery and restoration both have work to do.
  Board board = OutlineBoard({0, 0}, {50000000, 50000000});
  const std::int64_t angles[] = {0, 30000, 45000, 90000, 12500};
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 6; ++column) {
      const Point centre{3000000 + column * 7000000, 3000000 + row * 7000000};
      const std::int64_t angle = angles[(row + column) % 5];
      for (int pin = 0; pin < 6; ++pin) {
        AddPad(board, {centre.x + (pin % 3) * 2000000, centre.y + (pin / 3) * 2500000}, {300000, 1900000}, angle);
      }
    }
  }
  // The long side is 10000000 wide, with its apex 3000000 above and the next pad's top 250000
  // below. Near the middle, a circle through both ends reaches up and down by amounts whose
  // product is about 5000000 squared. That is far more than 3000000 * 250000, so the apex or the
  // pad's corners must fall inside it.
  AddKeepout(board, {{15000000, 42000000}, {25000000, 42000000}, {20000000, 45000000}});
  AddPad(board, {20000000, 41500000}, {300000, 500000});
  const RoutingPartition partition = BuildRoutingPartition(board);
  ExpectConstrainedDelaunay(partition);
  EXPECT_EQ(partition.triangles, BuildRoutingPartition(board).triangles);
}

// ---------------------------------------------------------------------------
// Mesh, flips and recovery

Mesh MeshOf(const std::vector<Triangle>& triangles) {
  Mesh mesh;
  mesh.triangles = triangles;
  for (std::uint64_t t = 0; t < triangles.size(); ++t) mesh.Attach(t);
  return mesh;
}

// A flip leaves triangles with unsorted corners, such as {1, 0, 3}. Sorting the corners and then
// the list lets two meshes be compared whatever their order; the winding is lost on the way.
std::vector<Triangle> SortedTriangles(const Mesh& mesh) {
  std::vector<Triangle> sorted;
  for (const Triangle& t : mesh.triangles) {
    std::array<std::uint64_t, 3> v{t.a, t.b, t.c};
    std::sort(v.begin(), v.end());
    sorted.push_back({v[0], v[1], v[2]});
  }
  std::sort(sorted.begin(), sorted.end(), [](const Triangle& s, const Triangle& t) {
    return std::tie(s.a, s.b, s.c) < std::tie(t.a, t.b, t.c);
  });
  return sorted;
}

// Already in x, then y order, so an index into kSquare is also an index into the points
// Triangulate returns. Its triangles are {0, 1, 2} and {1, 2, 3}: 1-2 is the diagonal present, 0-3
// the one absent.
const std::vector<Point> kSquare{{0, 0}, {0, 1}, {1, 0}, {1, 1}};

TEST(MeshTest, HullEdgeRefusesToFlip) {
  Mesh mesh = MeshOf(Triangulate(kSquare).triangles);
  const std::vector<Triangle> before = mesh.triangles;
  EXPECT_FALSE(TrySwap(mesh, kSquare, {0, 1}).has_value());
  EXPECT_FALSE(TrySwap(mesh, kSquare, {0, 3}).has_value());  // no such edge
  EXPECT_EQ(mesh.triangles, before);
  // Four sides and one diagonal. The refused calls, including the one for the absent 0-3, must not
  // add an entry to the edge table.
  EXPECT_EQ(mesh.edges.size(), 5u);
}

TEST(MeshTest, DiagonalFlipsBackAndForthKeepingTheArea) {
  Mesh mesh = MeshOf(Triangulate(kSquare).triangles);
  const UInt128 area = TotalDoubledArea(mesh.triangles, kSquare);
  EXPECT_EQ(area, UInt128{2});
  const std::optional<PartitionEdge> flipped = TrySwap(mesh, kSquare, {1, 2});
  ASSERT_TRUE(flipped.has_value());
  EXPECT_EQ(*flipped, (PartitionEdge{0, 3}));
  // Both triangles are rewritten in their old slots, with corners that are no longer in rising
  // order. Code that needs sorted corners after a flip has to sort them itself.
  EXPECT_EQ(mesh.triangles, (std::vector<Triangle>{{1, 0, 3}, {2, 0, 3}}));
  EXPECT_TRUE(mesh.HasEdge(0, 3));
  EXPECT_FALSE(mesh.HasEdge(1, 2));
  EXPECT_EQ(TotalDoubledArea(mesh.triangles, kSquare), area);
  const std::optional<PartitionEdge> back = TrySwap(mesh, kSquare, *flipped);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (PartitionEdge{1, 2}));
  EXPECT_EQ(SortedTriangles(mesh), (std::vector<Triangle>{{0, 1, 2}, {1, 2, 3}}));
  EXPECT_EQ(TotalDoubledArea(mesh.triangles, kSquare), area);
}

TEST(MeshTest, NonConvexQuadrilateralsRefuseToFlip) {
  struct Case {
    std::string name;
    std::vector<Point> vertices;  // c, d, h, o: triangles (c, d, h) and (c, d, o)
  };
  // In the first case h, c and o lie on y = -x, so a flip would make a flat triangle. In the
  // second, h and o both have x = -2, left of c at 0: the line between them misses c-d, and the
  // flipped triangles would reach outside the quadrilateral.
  const Case cases[] = {
      {"h, c and o collinear", {{0, 0}, {3, 2}, {-1, 1}, {1, -1}}},
      {"reflex corner at c", {{0, 0}, {4, 0}, {-2, 2}, {-2, -1}}},
  };
  for (const Case& c : cases) {
    Mesh mesh = MeshOf({{0, 1, 2}, {0, 1, 3}});
    EXPECT_FALSE(TrySwap(mesh, c.vertices, {0, 1}).has_value()) << c.name;
    EXPECT_EQ(mesh.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 1, 3}})) << c.name;
  }
}

TEST(MeshTest, RecoverEdgeFlipsUntilTheEdgeExists) {
  // A fan of thin triangles between two far points: the edge 0-5 cuts
  // every spoke in between.
  const std::vector<Point> vertices{{0, 0}, {10, 6}, {20, -6}, {30, 6}, {40, -6}, {50, 0}};
  const TriangulationResult triangulation = Triangulate(vertices);
  ASSERT_TRUE(triangulation.Valid());
  const std::vector<Point>& v = triangulation.points;
  const std::uint64_t a = 0;
  // Points come back sorted, so (0, 0) and (50, 0) are the first and last index. The line between
  // them crosses 1-2, 2-3 and 3-4, so a single flip cannot be enough.
  const std::uint64_t b = v.size() - 1;
  Mesh mesh = MeshOf(triangulation.triangles);
  ASSERT_FALSE(mesh.HasEdge(a, b));
  const UInt128 area = TotalDoubledArea(mesh.triangles, v);
  const EdgeSet constraints{{a, b}};
  EXPECT_TRUE(RecoverEdge(mesh, v, {a, b}, constraints));
  EXPECT_TRUE(mesh.HasEdge(a, b));
  EXPECT_EQ(TotalDoubledArea(mesh.triangles, v), area);
  // The recovered edge is not in the plain triangulation, so restoration could flip it away again
  // if it were not given the same constraint set.
  RestoreDelaunay(mesh, v, constraints);
  EXPECT_TRUE(mesh.HasEdge(a, b));
  EXPECT_EQ(TotalDoubledArea(mesh.triangles, v), area);

  // Present already: nothing moves.
  const std::vector<Triangle> before = mesh.triangles;
  EXPECT_TRUE(RecoverEdge(mesh, v, {a, b}, constraints));
  EXPECT_EQ(mesh.triangles, before);
}

TEST(MeshTest, RecoverEdgeStopsAtACrossingConstraint) {
  Mesh mesh = MeshOf(Triangulate(kSquare).triangles);
  const EdgeSet constraints{{1, 2}, {0, 3}};
  // 0-3 can only appear by flipping 1-2, the one edge it crosses, and that edge is itself a
  // constraint. Recovery has to give up and leave it in place.
  EXPECT_FALSE(RecoverEdge(mesh, kSquare, {0, 3}, constraints));
  EXPECT_TRUE(mesh.HasEdge(1, 2));
  EXPECT_FALSE(mesh.HasEdge(0, 3));
}

TEST(MeshTest, RestoreDelaunayLeavesADelaunayMeshAloneAndRepairsAFlippedOne) {
  std::vector<Point> grid;
  for (int x = 0; x < 5; ++x) {
    for (int y = 0; y < 4; ++y) grid.push_back({x * 10, y * 10});
  }
  std::vector<Point> scattered;
  std::uint64_t state = 99;
  for (int i = 0; i < 150; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    scattered.push_back({static_cast<std::int64_t>((state >> 20) % 100000),
                         static_cast<std::int64_t>((state >> 40) % 100000)});
  }
  for (const std::vector<Point>& input : {grid, scattered, kSquare}) {
    const TriangulationResult triangulation = Triangulate(input);
    Mesh mesh = MeshOf(triangulation.triangles);
    // Cocircular quadruples give 0 and are not flipped.
    RestoreDelaunay(mesh, triangulation.points, {});
    // Compared without sorting: a flip rewrites its two entries, so equality shows that the mesh
    // was left as it came.
    EXPECT_EQ(mesh.triangles, triangulation.triangles);
  }

  // Random points have one Delaunay triangulation: after spoiling it with
  // flips, restoration finds it again.
  const TriangulationResult triangulation = Triangulate(scattered);
  const std::vector<Point>& v = triangulation.points;
  Mesh mesh = MeshOf(triangulation.triangles);
  const UInt128 area = TotalDoubledArea(mesh.triangles, v);
  int flips = 0;
  for (std::uint64_t t = 0; t < mesh.triangles.size(); t += 3) {
    const Triangle tri = mesh.triangles[t];
    // Earlier flips may have left a and b out of order, hence min and max. Hull sides and
    // non-convex neighbours return nothing, so only real flips are counted, and enough must
    // succeed for the repair below to mean something.
    if (TrySwap(mesh, v, {std::min(tri.a, tri.b), std::max(tri.a, tri.b)})) ++flips;
  }
  ASSERT_GT(flips, 10);
  EXPECT_EQ(TotalDoubledArea(mesh.triangles, v), area);
  RestoreDelaunay(mesh, v, {});
  // Triangulate returns sorted corners in a sorted list, so just the mesh side needs sorting
  // before the two are compared.
  EXPECT_EQ(SortedTriangles(mesh), triangulation.triangles);
}

TEST(MeshTest, ProperCrossingIsInteriorToBoth) {
  struct Case {
    std::string name;
    Point a, b, c, d;
    bool expected;
  };
  const Case cases[] = {
      {"cross", {0, 0}, {4, 4}, {0, 4}, {4, 0}, true},
      {"shared end", {0, 0}, {4, 4}, {4, 4}, {8, 0}, false},
      {"touching at an end", {0, 0}, {4, 0}, {2, 0}, {2, 5}, false},
      {"collinear overlap", {0, 0}, {4, 0}, {2, 0}, {6, 0}, false},
      {"apart", {0, 0}, {1, 1}, {3, 0}, {2, 1}, false},
      {"lines cross beyond one segment", {0, 0}, {4, 4}, {0, 4}, {1, 3}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProperlyCrosses(c.a, c.b, c.c, c.d), c.expected) << c.name;
    // A proper crossing does not depend on which segment comes first or which way it runs, so this
    // call swaps the segments and reverses one.
    EXPECT_EQ(ProperlyCrosses(c.c, c.d, c.b, c.a), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace router::geometry
