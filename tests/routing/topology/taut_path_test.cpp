#include "routing/topology/taut_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "geometry/triangulation.h"
#include "routing/topology/section_crossings.h"
#include "routing/topology/triangle_classification.h"
#include "topology_fixtures.h"

namespace router::routing {
namespace {

using fixtures::HandPartition;

constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

double Length(const std::vector<Point>& path) {
  double total = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    total += std::hypot(static_cast<double>(path[i].x - path[i - 1].x), static_cast<double>(path[i].y - path[i - 1].y));
  }
  return total;
}

// Closed segments a-b and c-d share a point.
bool Meet(Point a, Point b, Point c, Point d) {
  const auto on = [](Point p, Point q, Point x) {
    return std::min(p.x, q.x) <= x.x && x.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= x.y &&
           x.y <= std::max(p.y, q.y);
  };
  const int o1 = geometry::Orientation(a, b, c);
  const int o2 = geometry::Orientation(a, b, d);
  const int o3 = geometry::Orientation(c, d, a);
  const int o4 = geometry::Orientation(c, d, b);
  if (o1 != o2 && o3 != o4 && o1 * o2 <= 0 && o3 * o4 <= 0) return true;
  return (o1 == 0 && on(a, b, c)) || (o2 == 0 && on(a, b, d)) || (o3 == 0 && on(c, d, a)) ||
         (o4 == 0 && on(c, d, b));
}

// The shortest path from start through every portal in order to end: a
// visibility graph over the portal ends where a piece may join two of them
// when it meets every portal between.
double GeodesicLength(Point start, const std::vector<Portal>& portals, Point end) {
  struct Node {
    Point at;
    std::int64_t portal;
  };
  std::vector<Node> nodes{{start, -1}};
  for (std::size_t i = 0; i < portals.size(); ++i) {
    nodes.push_back({portals[i].left, static_cast<std::int64_t>(i)});
    nodes.push_back({portals[i].right, static_cast<std::int64_t>(i)});
  }
  nodes.push_back({end, static_cast<std::int64_t>(portals.size())});
  std::vector<double> best(nodes.size(), std::numeric_limits<double>::infinity());
  best[0] = 0;
  // Nodes are in portal order, so one sweep relaxes every edge after its source is final.
  for (std::size_t a = 0; a < nodes.size(); ++a) {
    for (std::size_t b = a + 1; b < nodes.size(); ++b) {
      if (nodes[b].portal <= nodes[a].portal) continue;
      bool visible = true;
      for (std::int64_t j = nodes[a].portal + 1; j < nodes[b].portal && visible; ++j) {
        visible = Meet(nodes[a].at, nodes[b].at, portals[j].left, portals[j].right);
      }
      if (!visible) continue;
      const double d = std::hypot(static_cast<double>(nodes[b].at.x - nodes[a].at.x),
                                  static_cast<double>(nodes[b].at.y - nodes[a].at.y));
      best[b] = std::min(best[b], best[a] + d);
    }
  }
  return best.back();
}

// The path meets every portal, in order.
bool ThreadsPortals(const std::vector<Point>& path, const std::vector<Portal>& portals) {
  std::size_t segment = 0;
  for (const Portal& portal : portals) {
    while (segment + 1 < path.size() && !Meet(path[segment], path[segment + 1], portal.left, portal.right)) ++segment;
    if (segment + 1 >= path.size()) return false;
  }
  return true;
}

// Every interior point is a portal end at which the path turns.
bool TurnsOnlyAtPortalEnds(const std::vector<Point>& path, const std::vector<Portal>& portals) {
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    const bool end = std::any_of(portals.begin(), portals.end(),
                                 [&](const Portal& p) { return p.left == path[i] || p.right == path[i]; });
    if (!end) return false;
    if (geometry::Orientation(path[i - 1], path[i], path[i + 1]) == 0) {
      // Collinear is a turn only when the path doubles back.
      const Int128 dot = (Int128{path[i].x} - path[i - 1].x) * (Int128{path[i + 1].x} - path[i].x) +
                         (Int128{path[i].y} - path[i - 1].y) * (Int128{path[i + 1].y} - path[i].y);
      if (dot > 0) return false;
    }
  }
  return true;
}

TEST(IntegerSqrt, IsTheExactFloor) {
  const Int128 two64 = Int128{1} << 64;
  const Int128 max = static_cast<Int128>(~UInt128{0} >> 1);
  const Int128 int64_max = std::numeric_limits<std::int64_t>::max();
  const Int128 root63 = 3037000499;  // the floor of the root of 2^63
  struct Case {
    Int128 value;
    Int128 root;
  };
  const Case cases[] = {{0, 0}, {-5, 0}, {1, 1}, {3, 1}, {4, 2}, {two64, Int128{1} << 32},
                        {two64 - 1, (Int128{1} << 32) - 1}, {Int128{999999999999} * 999999999999, 999999999999},
                        // Either side of where 64-bit arithmetic gives way to 128-bit.
                        {int64_max, root63}, {int64_max + 1, root63}, {root63 * root63, root63},
                        {root63 * root63 - 1, root63 - 1}, {(root63 + 1) * (root63 + 1), root63 + 1}};
  for (const Case& c : cases) EXPECT_TRUE(IntegerSqrt(c.value) == c.root) << static_cast<double>(c.value);
  // Near the top of the range the double's first guess is far off.
  for (const Int128 value : {max, max - 1, Int128{1} << 126, (Int128{1} << 126) - 1, (Int128{1} << 101) + 12345}) {
    const auto root = static_cast<UInt128>(IntegerSqrt(value));
    EXPECT_TRUE(root * root <= static_cast<UInt128>(value));
    EXPECT_TRUE((root + 1) * (root + 1) > static_cast<UInt128>(value));
  }
}

TEST(BoxOf, SpansEveryPoint) {
  EXPECT_EQ(BoxOf({{3, -2}, {-1, 5}, {0, 0}}), (RegionBox{-1, 3, -2, 5}));
  EXPECT_EQ(BoxOf({}), RegionBox{});
}

TEST(Funnel, WithoutPortalsRunsStraight) {
  EXPECT_EQ(Funnel({0, 0}, {}, {10, 5}), (std::vector<Point>{{0, 0}, {10, 5}}));
  EXPECT_EQ(Funnel({4, 4}, {}, {4, 4}), (std::vector<Point>{{4, 4}}));
}

TEST(Funnel, StraightCorridorGivesStartAndEnd) {
  // Portals straddling the line y = 0, some only just.
  const std::vector<Portal> portals = {{{10, 5}, {10, -5}}, {{20, 1}, {20, -9}}, {{30, 9}, {30, -1}}};
  EXPECT_EQ(Funnel({0, 0}, portals, {40, 0}), (std::vector<Point>{{0, 0}, {40, 0}}));
  // A portal end exactly on the line is touched, not turned at.
  const std::vector<Portal> touching = {{{10, 5}, {10, 0}}, {{20, 0}, {20, -5}}};
  EXPECT_EQ(Funnel({0, 0}, touching, {30, 0}), (std::vector<Point>{{0, 0}, {30, 0}}));
}

TEST(Funnel, TurnsAtTheCornerItWraps) {
  // East along y in [0, 1000], then north up x in [1000, 2000]: the path
  // wraps the inner corner W = (1000, 1000), the left end of every portal.
  const Point w{1000, 1000};
  const std::vector<Portal> portals = {{w, {0, 0}}, {w, {2000, 0}}, {w, {2000, 3000}}};
  EXPECT_EQ(Funnel({100, 500}, portals, {1500, 2900}), (std::vector<Point>{{100, 500}, w, {1500, 2900}}));
}

TEST(Funnel, FanAroundOneVertexStaysTaut) {
  // Triangles fanned around V = (0, 0) over 270 degrees; the walk starts
  // in the lower left and ends in the lower right, so the only taut path
  // wraps V. Every portal has V as its right end, and once V is the apex
  // the remaining portals touch it.
  const std::vector<Point> rim = {{-1000, -1000}, {-1400, 0}, {-1000, 1000}, {0, 1400},
                                  {1000, 1000},   {1400, 0},  {1000, -1000}};
  std::vector<Point> vertices = {{0, 0}};
  vertices.insert(vertices.end(), rim.begin(), rim.end());
  std::vector<geometry::Triangle> triangles;
  for (std::uint64_t k = 1; k + 1 < vertices.size(); ++k) triangles.push_back({0, k, k + 1});
  const geometry::RoutingPartition partition = HandPartition(vertices, triangles);
  TopologicalSection section;
  for (std::uint64_t t = 0; t < triangles.size(); ++t) section.triangles.push_back(t);
  for (std::uint64_t k = 2; k + 1 < vertices.size(); ++k) section.edges.push_back({0, k});

  std::vector<Portal> portals;
  for (std::uint64_t k = 0; k < section.edges.size(); ++k) portals.push_back(*CrossingPortal(partition, section, k));
  for (const Portal& portal : portals) EXPECT_EQ(portal.right, (Point{0, 0}));

  EXPECT_EQ(Funnel({-800, -900}, portals, {800, -900}), (std::vector<Point>{{-800, -900}, {0, 0}, {800, -900}}));
  // Starting at V itself: every portal touches the apex from the start.
  EXPECT_EQ(Funnel({0, 0}, portals, {800, -900}), (std::vector<Point>{{0, 0}, {800, -900}}));
  // The spine between the two end triangles' centroids wraps V as well.
  const std::vector<Point> spine = Spine3(partition, section);
  ASSERT_EQ(spine.size(), 3u);
  EXPECT_EQ(spine[1], (Point{0, 0}));
}

// Random corridors on a coarse grid, full of collinear points, portal ends
// on the funnel's sides and fans around one vertex: the spine is the true
// geodesic of its corridor.
TEST(Funnel, SpineIsTheGeodesicOfRandomCorridors) {
  std::mt19937_64 random(20240611);
  int corridors = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::uniform_int_distribution<std::int64_t> coordinate(0, trial % 2 == 0 ? 8 : 40);
    std::vector<Point> points;
    for (int i = 0; i < 40; ++i) points.push_back({coordinate(random) * 30, coordinate(random) * 30});
    const geometry::RoutingPartition partition = fixtures::TriangulatedPartition(points, [](Point) { return true; });
    if (partition.triangles.size() < 4) continue;
    std::map<std::uint64_t, std::vector<std::uint64_t>> sharing;
    for (std::uint64_t t = 0; t < partition.triangles.size(); ++t) {
      const geometry::Triangle& tri = partition.triangles[t];
      for (const auto& [p, q] : {std::pair{tri.a, tri.b}, std::pair{tri.b, tri.c}, std::pair{tri.c, tri.a}}) {
        sharing[EdgeKey(p, q)].push_back(t);
      }
    }
    // A walk through distinct triangles.
    TopologicalSection section;
    std::uniform_int_distribution<std::uint64_t> pick(0, partition.triangles.size() - 1);
    std::set<std::uint64_t> visited;
    std::uint64_t at = pick(random);
    section.triangles.push_back(at);
    visited.insert(at);
    while (section.triangles.size() < 40) {
      const geometry::Triangle& tri = partition.triangles[at];
      std::vector<std::pair<std::uint64_t, geometry::PartitionEdge>> next;
      for (const auto& [p, q] : {std::pair{tri.a, tri.b}, std::pair{tri.b, tri.c}, std::pair{tri.c, tri.a}}) {
        for (const std::uint64_t u : sharing[EdgeKey(p, q)]) {
          if (visited.count(u) == 0) next.push_back({u, {std::min(p, q), std::max(p, q)}});
        }
      }
      if (next.empty()) break;
      const auto& [u, edge] = next[std::uniform_int_distribution<std::size_t>(0, next.size() - 1)(random)];
      section.edges.push_back(edge);
      section.triangles.push_back(u);
      visited.insert(u);
      at = u;
    }
    if (section.edges.empty()) continue;
    ++corridors;

    std::vector<Portal> portals;
    for (std::uint64_t k = 0; k < section.edges.size(); ++k) {
      const Portal p = *CrossingPortal(partition, section, k);
      portals.push_back({{3 * p.left.x, 3 * p.left.y}, {3 * p.right.x, 3 * p.right.y}});
    }
    const Point start = TripledCentroid(partition, section.triangles.front());
    const Point end = TripledCentroid(partition, section.triangles.back());
    const std::vector<Point> spine = Spine3(partition, section);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << section.edges.size() << " portals");
    ASSERT_GE(spine.size(), 2u);
    EXPECT_EQ(spine.front(), start);
    EXPECT_EQ(spine.back(), end);
    EXPECT_TRUE(ThreadsPortals(spine, portals));
    EXPECT_TRUE(TurnsOnlyAtPortalEnds(spine, portals));
    EXPECT_NEAR(Length(spine), GeodesicLength(start, portals, end), 1e-6 * Length(spine));
  }
  EXPECT_GT(corridors, 300);
}

// One edge from (0, 0) to (0, length) between two triangles.
geometry::RoutingPartition Gate(std::int64_t length) {
  return HandPartition({{0, 0}, {0, length}, {-10000, length / 2}, {10000, length / 2}}, {{0, 1, 2}, {0, 1, 3}});
}

TopologicalSection Through(std::vector<geometry::PartitionEdge> edges, std::vector<std::uint64_t> triangles) {
  TopologicalSection section;
  section.edges = std::move(edges);
  section.triangles = std::move(triangles);
  return section;
}

TEST(PullTaut, AStraightCorridorGivesStartAndEnd) {
  const geometry::RoutingPartition partition = Gate(2000);
  const TautPath path = PullTaut(partition, Through({{0, 1}}, {0, 1}), {-5000, 1000}, {5000, 1000}, 100, 0, kToTheEnd);
  EXPECT_EQ(path.points, (std::vector<Point>{{-5000, 1000}, {5000, 1000}}));
  EXPECT_EQ(path.narrowest_width, 2000);
  EXPECT_EQ(path.narrowest_edge, 0u);
  EXPECT_FALSE(path.too_narrow);
}

TEST(PullTaut, APortalOfTwiceTheClearanceIsTooNarrowAndOneMoreShrinksToOneNanometre) {
  const std::int64_t c = 300;
  // A line under the gate's lower end: the path turns at that end, shrunk
  // or not, before its corner moves.
  const Point start{-5000, -2400};
  const Point end{5000, -2400};
  {
    const TautPath path = PullTaut(Gate(2 * c), Through({{0, 1}}, {0, 1}), start, end, 0, 0, kToTheEnd);
    EXPECT_EQ(path.points, (std::vector<Point>{start, {0, 0}, end}));  // clearance 0: nothing moves
    EXPECT_FALSE(path.too_narrow);
  }
  {
    const TautPath path = PullTaut(Gate(2 * c), Through({{0, 1}}, {0, 1}), start, end, c, 0, kToTheEnd);
    EXPECT_TRUE(path.too_narrow);
    EXPECT_EQ(path.narrowest_width, 2 * c);
    ASSERT_EQ(path.points.size(), 3u);
    EXPECT_EQ(path.points[1].x, 0);  // turned at the unshrunk end (0, 0), then moved along the bisector
  }
  {
    // Shrunk to (0, c)-(0, c + 1): the lines through y = c and y = c + 1 pass untouched.
    const TautPath low = PullTaut(Gate(2 * c + 1), Through({{0, 1}}, {0, 1}), {-5000, c}, {5000, c}, c, 0, kToTheEnd);
    EXPECT_FALSE(low.too_narrow);
    EXPECT_EQ(low.points, (std::vector<Point>{{-5000, c}, {5000, c}}));
    const TautPath high =
        PullTaut(Gate(2 * c + 1), Through({{0, 1}}, {0, 1}), {-5000, c + 1}, {5000, c + 1}, c, 0, kToTheEnd);
    EXPECT_EQ(high.points.size(), 2u);
    // One below it is pulled onto the shrunk end.
    const TautPath below =
        PullTaut(Gate(2 * c + 1), Through({{0, 1}}, {0, 1}), {-5000, c - 1}, {5000, c - 1}, c, 0, kToTheEnd);
    EXPECT_EQ(below.points.size(), 3u);
  }
}

TEST(PullTaut, ClearanceZeroMovesNothingEvenForAZeroLengthPortal) {
  // A degenerate partition edge: both ends at one point.
  const geometry::RoutingPartition partition =
      HandPartition({{0, 0}, {0, 0}, {-100, 50}, {100, 50}}, {{0, 1, 2}, {0, 1, 3}});
  const TautPath path = PullTaut(partition, Through({{0, 1}}, {0, 1}), {-50, 10}, {50, 10}, 0, 0, kToTheEnd);
  EXPECT_FALSE(path.too_narrow);
  EXPECT_EQ(path.narrowest_width, 0);
  const TautPath cleared = PullTaut(partition, Through({{0, 1}}, {0, 1}), {-50, 10}, {50, 10}, 5, 0, kToTheEnd);
  EXPECT_TRUE(cleared.too_narrow);
}

TEST(PullTaut, NarrowestOfEquallyNarrowPortalsIsTheFirst) {
  // A strip whose crossed edges measure 1000, 905, 800, 806 and 800.
  const geometry::RoutingPartition partition =
      HandPartition({{0, 0}, {0, 1000}, {100, 100}, {100, 900}, {200, 100}, {200, 900}, {-50, 500}, {250, 500}},
                    {{0, 1, 6}, {0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {4, 5, 7}});
  const TopologicalSection section =
      Through({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, {0, 1, 2, 3, 4, 5});
  const TautPath all = PullTaut(partition, section, {-40, 500}, {240, 500}, 0, 0, kToTheEnd);
  EXPECT_EQ(all.narrowest_width, 800);
  EXPECT_EQ(all.narrowest_edge, 2u);
  // The run of edge 3 alone.
  const TautPath run = PullTaut(partition, section, {150, 500}, {240, 500}, 0, 3, 4);
  EXPECT_EQ(run.narrowest_edge, 3u);
  EXPECT_EQ(run.narrowest_width, 806);
  // An empty run: straight, width 0.
  const TautPath empty = PullTaut(partition, section, {150, 500}, {160, 500}, 0, 4, 4);
  EXPECT_EQ(empty.points, (std::vector<Point>{{150, 500}, {160, 500}}));
  EXPECT_EQ(empty.narrowest_width, 0);
}

// The corner of an L-shaped corridor is kept the clearance away from the
// wall corner it wraps, however the path bends around it.
TEST(PullTaut, MovedCornersKeepTheirClearanceFromTheCornerTheyWrap) {
  // Corridor along y in [0, 1000] to x = 2000, then up x in [1000, 2000].
  // The inner corner is W = (1000, 1000).
  const geometry::RoutingPartition partition =
      HandPartition({{0, 0}, {0, 1000}, {1000, 1000}, {2000, 0}, {1000, 3000}, {2000, 3000}},
                    {{0, 1, 2}, {0, 2, 3}, {2, 3, 5}, {2, 4, 5}});
  const TopologicalSection section = Through({{0, 2}, {2, 3}, {2, 5}}, {0, 1, 2, 3});
  const Point wall{1000, 1000};
  for (const std::int64_t c : {50, 100, 200}) {
    for (const Point start : {Point{100, 500}, Point{100, 200}, Point{300, 900}}) {
      for (const Point end : {Point{1500, 2900}, Point{1100, 2900}, Point{1900, 2900}}) {
        const TautPath path = PullTaut(partition, section, start, end, c, 0, kToTheEnd);
        SCOPED_TRACE(testing::Message() << "c " << c << " start " << start.x << "," << start.y << " end " << end.x
                                        << "," << end.y);
        // The path turns near W, at one or more of W's shrunk portal ends.
        ASSERT_GE(path.points.size(), 3u);
        for (std::size_t i = 1; i + 1 < path.points.size(); ++i) {
          const Point v = path.points[i];
          const double away = std::hypot(static_cast<double>(v.x - wall.x), static_cast<double>(v.y - wall.y));
          EXPECT_GE(away, static_cast<double>(c) - 1);
          EXPECT_LE(away, 5.0 * static_cast<double>(c) + 2);
          // Off the wall, into the corridor (below or right of W).
          EXPECT_TRUE(v.x > wall.x || v.y < wall.y);
        }
      }
    }
  }
}

}  // namespace
}  // namespace router::routing
