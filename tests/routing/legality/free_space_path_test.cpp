#include "routing/legality/free_space_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "kicad/kicad_reader.h"
#include "kicad_judge.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"

namespace router::routing {
namespace {

using fixtures::EmptyBoard;
using fixtures::kMm;
using fixtures::MakeTrack;
using fixtures::Mm;

// Half the 0.25 mm width plus the 0.25 mm clearance.
constexpr std::int64_t kRadius = kMm / 8 + kMm / 4;

const FreeSpacePathOptions kOptions{{60, 200, 600}, 900};

RoutingConfig Config() {
  RoutingConfig config;
  config.angle_policy = AnglePolicy::AnyAngle;
  return config;
}

FreeSpacePathResult Find(const Board& board, Point start, Point end, AnglePolicy policy,
                         const FreeSpacePathOptions& options = kOptions) {
  const RoutingGeometry geometry = BuildRoutingGeometry(board, Config());
  return FindFreeSpacePath(geometry, start, end, 0, 1, kRadius, policy, options);
}

// A net-2 wall across the straight way from (5, 10) to (15, 10) mm.
Board WalledBoard() {
  Board board = EmptyBoard(20 * kMm, 20 * kMm);
  board.tracks.push_back(MakeTrack(Mm(10, 7), Mm(10, 13), "F.Cu", 2));
  board.RebuildDerivedData();
  return board;
}

TEST(FreeSpacePathTest, EqualEndsGiveNoPathAndNoWindow) {
  const Board board = WalledBoard();
  const FreeSpacePathResult result = Find(board, Mm(3, 3), Mm(3, 3), AnglePolicy::AnyAngle);
  EXPECT_TRUE(result.path.empty());
  EXPECT_EQ(result.windows, 0u);
  EXPECT_EQ(result.nodes, 0u);
}

TEST(FreeSpacePathTest, LegalStraightIsTheWholePathUnderEveryPolicy) {
  const Board board = WalledBoard();
  for (const AnglePolicy policy : {AnglePolicy::Orthogonal, AnglePolicy::Octilinear, AnglePolicy::AnyAngle}) {
    // Given right to left: the path keeps the caller's order.
    const FreeSpacePathResult result = Find(board, Mm(15, 3), Mm(5, 3), policy);
    EXPECT_EQ(result.path, (std::vector<Point>{Mm(15, 3), Mm(5, 3)})) << AnglePolicyName(policy);
    EXPECT_EQ(result.windows, 0u);
    EXPECT_FALSE(result.truncated);
  }
}

TEST(FreeSpacePathTest, IllegalStraightWithoutAnyAngleSearchesNoWindow) {
  const Board board = WalledBoard();
  for (const AnglePolicy policy : {AnglePolicy::Orthogonal, AnglePolicy::Octilinear}) {
    const FreeSpacePathResult result = Find(board, Mm(5, 10), Mm(15, 10), policy);
    EXPECT_TRUE(result.path.empty()) << AnglePolicyName(policy);
    EXPECT_EQ(result.windows, 0u);
    EXPECT_FALSE(result.truncated);
  }
  const FreeSpacePathResult no_windows =
      Find(board, Mm(5, 10), Mm(15, 10), AnglePolicy::AnyAngle, FreeSpacePathOptions{{}, 900});
  EXPECT_TRUE(no_windows.path.empty());
  EXPECT_EQ(no_windows.windows, 0u);
}

TEST(FreeSpacePathTest, CornersStandOneNanometreOutsideTheGrownObstacle) {
  const Board board = WalledBoard();
  const RoutingGeometry geometry = BuildRoutingGeometry(board, Config());
  const FreeSpacePathResult result =
      FindFreeSpacePath(geometry, Mm(5, 10), Mm(15, 10), 0, 1, kRadius, AnglePolicy::AnyAngle, kOptions);
  ASSERT_GE(result.path.size(), 3u);
  EXPECT_EQ(result.path.front(), Mm(5, 10));
  EXPECT_EQ(result.path.back(), Mm(15, 10));
  EXPECT_EQ(result.windows, 1u);
  EXPECT_FALSE(result.truncated);

  std::vector<Point> corners;
  for (const RoutingObstacle& obstacle : geometry.obstacles) {
    if (obstacle.layer != 0 || obstacle.net != 2) continue;
    const Bounds& b = obstacle.bounds;
    const std::int64_t out = kRadius + 1;
    corners.insert(corners.end(), {Point{b.min_x - out, b.min_y - out}, Point{b.max_x + out, b.min_y - out},
                                   Point{b.max_x + out, b.max_y + out}, Point{b.min_x - out, b.max_y + out}});
  }
  for (std::size_t i = 1; i + 1 < result.path.size(); ++i) {
    EXPECT_NE(std::find(corners.begin(), corners.end(), result.path[i]), corners.end()) << i;
  }
  for (std::size_t i = 0; i + 1 < result.path.size(); ++i) {
    EXPECT_TRUE(
        IsRoutingSegmentLegal(geometry, result.path[i], result.path[i + 1], 0, 1, kRadius, AnglePolicy::AnyAngle))
        << i;
  }
}

// Copper of the conductor's own net and keep-outs that bar only vias give
// no corners; the other net's wall gives its four.
TEST(FreeSpacePathTest, OwnNetCopperAndViaKeepoutsAreNoObstacles) {
  Board board = WalledBoard();
  board.tracks.push_back(MakeTrack(Mm(12, 6), Mm(12, 14), "F.Cu", 1));
  Keepout vias_only;
  vias_only.layers = {"F.Cu", "B.Cu"};
  vias_only.outline = {Mm(7, 8), Mm(8, 8), Mm(8, 12), Mm(7, 12)};
  vias_only.no_tracks = false;
  vias_only.no_vias = true;
  board.keepouts.push_back(vias_only);
  board.RebuildDerivedData();
  const FreeSpacePathResult result = Find(board, Mm(5, 10), Mm(15, 10), AnglePolicy::AnyAngle);
  EXPECT_FALSE(result.path.empty());
  EXPECT_EQ(result.obstacles, 1u);
  EXPECT_EQ(result.nodes, 6u);
}

// A cup open away from the end point, its walls in three pieces: each wider
// window takes in one more piece, and only the last lets the path round the
// cup's far end.
// A pocket walled on three sides round (25, 10) mm, open to the left only
// far beyond the first windows: only the widest holds a way to (32, 10).
Board PocketBoard() {
  Board board = EmptyBoard(50 * kMm, 20 * kMm);
  board.tracks.push_back(MakeTrack(Mm(27, 7), Mm(27, 13), "F.Cu", 2));
  for (const double y : {7.0, 13.0}) {
    board.tracks.push_back(MakeTrack(Mm(5, y), Mm(8.9, y), "F.Cu", 2));
    board.tracks.push_back(MakeTrack(Mm(8.9, y), Mm(17, y), "F.Cu", 2));
    board.tracks.push_back(MakeTrack(Mm(17, y), Mm(27, y), "F.Cu", 2));
  }
  board.RebuildDerivedData();
  return board;
}

TEST(FreeSpacePathTest, WiderWindowsAreSearchedUntilOneHoldsAPath) {
  const Board board = PocketBoard();
  const FreeSpacePathResult result = Find(board, Mm(25, 10), Mm(32, 10), AnglePolicy::AnyAngle);
  ASSERT_FALSE(result.path.empty());
  EXPECT_EQ(result.windows, 3u);
  EXPECT_EQ(result.windows_searched, 3u);  // each window keeps more walls than the one before
  EXPECT_FALSE(result.truncated);
  EXPECT_EQ(result.obstacles, 7u);

  const FreeSpacePathResult two_windows =
      Find(board, Mm(25, 10), Mm(32, 10), AnglePolicy::AnyAngle, FreeSpacePathOptions{{60, 200}, 900});
  EXPECT_TRUE(two_windows.path.empty());
  EXPECT_EQ(two_windows.windows, 2u);
  EXPECT_EQ(two_windows.obstacles, 5u);
}

// A caller that no longer needs the answer stops the search: it says so and
// holds no path. A stop never asked for changes nothing, and a straight way
// found before the stop is looked at is the answer all the same.
TEST(FreeSpacePathTest, AStopEndsTheSearchSayingSoAndAnUnusedStopChangesNothing) {
  const Board board = PocketBoard();
  // The way is found in the widest window, after two that hold none.
  const FreeSpacePathResult alone = Find(board, Mm(25, 10), Mm(32, 10), AnglePolicy::AnyAngle);
  ASSERT_EQ(alone.windows, 3u);

  RoutingControl live;
  FreeSpacePathOptions options = kOptions;
  options.stop = &live;
  const FreeSpacePathResult unstopped = Find(board, Mm(25, 10), Mm(32, 10), AnglePolicy::AnyAngle, options);
  EXPECT_EQ(unstopped.path, alone.path);
  EXPECT_EQ(unstopped.windows, alone.windows);
  EXPECT_EQ(unstopped.obstacles, alone.obstacles);
  EXPECT_EQ(unstopped.legs, alone.legs);
  EXPECT_FALSE(unstopped.stopped || alone.stopped);

  RoutingControl cancelled;
  cancelled.Cancel();
  options.stop = &cancelled;
  const FreeSpacePathResult stopped = Find(board, Mm(25, 10), Mm(32, 10), AnglePolicy::AnyAngle, options);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_TRUE(stopped.path.empty());
  const FreeSpacePathResult straight = Find(board, Mm(30, 10), Mm(40, 10), AnglePolicy::AnyAngle, options);
  EXPECT_FALSE(straight.stopped);
  EXPECT_EQ(straight.path, (std::vector<Point>{Mm(30, 10), Mm(40, 10)}));
}

TEST(FreeSpacePathTest, CutWindowsSayTheSearchWasBounded) {
  Board board = WalledBoard();
  board.tracks.push_back(MakeTrack(Mm(8, 3), Mm(12, 3), "F.Cu", 3));
  board.RebuildDerivedData();
  const FreeSpacePathResult cut =
      Find(board, Mm(5, 10), Mm(15, 10), AnglePolicy::AnyAngle, FreeSpacePathOptions{{60}, 1});
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.obstacles, 1u);
  EXPECT_EQ(BoundedBy(cut),
            " (within a bounded search: the obstacle set was truncated after 1 across 1 "
            "window(s), so this is not proof that no path exists)");

  FreeSpacePathResult reported;
  reported.truncated = true;
  reported.obstacles = 900;
  reported.windows = 3;
  EXPECT_EQ(BoundedBy(reported),
            " (within a bounded search: the obstacle set was truncated after 900 across 3 "
            "window(s), so this is not proof that no path exists)");
  reported.truncated = false;
  EXPECT_EQ(BoundedBy(reported), "");
}

// A square of net-2 walls round one end: no window holds a way in, whichever
// end is walled; a gap in the wall lets the path through.
TEST(FreeSpacePathTest, AWalledInEndHasNoPathUntilTheWallOpens) {
  const auto walled = [](Point centre, bool gap) {
    Board board = EmptyBoard(30 * kMm, 30 * kMm);
    const std::int64_t r = 3 * kMm;
    const Point a{centre.x - r, centre.y - r}, b{centre.x + r, centre.y - r};
    const Point c{centre.x + r, centre.y + r}, d{centre.x - r, centre.y + r};
    board.tracks.push_back(MakeTrack(a, b, "F.Cu", 2));
    board.tracks.push_back(MakeTrack(b, c, "F.Cu", 2));
    board.tracks.push_back(MakeTrack(d, a, "F.Cu", 2));
    if (gap) {
      board.tracks.push_back(MakeTrack(c, {centre.x + kMm, c.y}, "F.Cu", 2));
      board.tracks.push_back(MakeTrack({centre.x - kMm, d.y}, d, "F.Cu", 2));
    } else {
      board.tracks.push_back(MakeTrack(c, d, "F.Cu", 2));
    }
    board.RebuildDerivedData();
    return board;
  };
  struct Case {
    bool end_walled;
    bool gap;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    const Point inside = Mm(20, 15);
    const Point outside = Mm(5, 15);
    const Board board = walled(inside, c.gap);
    const FreeSpacePathResult result = c.end_walled ? Find(board, outside, inside, AnglePolicy::AnyAngle)
                                                    : Find(board, inside, outside, AnglePolicy::AnyAngle);
    EXPECT_EQ(result.path.empty(), !c.gap) << c.end_walled << c.gap;
    if (!c.gap) {
      EXPECT_EQ(result.windows, 3u);
      // The first window already holds the four walls, so the wider two
      // keep them too and are not searched again: the result is the one
      // the widest window alone gives.
      EXPECT_EQ(result.windows_searched, 1u);
      const Point from = c.end_walled ? outside : inside;
      const Point to = c.end_walled ? inside : outside;
      const FreeSpacePathResult widest = Find(board, from, to, AnglePolicy::AnyAngle, FreeSpacePathOptions{{600}, 900});
      EXPECT_EQ(result.obstacles, widest.obstacles);
      EXPECT_EQ(result.nodes, widest.nodes);
      EXPECT_EQ(result.legs, widest.legs);
    }
  }
}

// Every part of the result, so that a difference in the order the search
// asked its legs (the legs count), in the nodes or in the cut shows.
// `legs` only with `work`: windows searched at once each do their own.
void ExpectSameResult(const FreeSpacePathResult& indexed, const FreeSpacePathResult& scanned,
                      const std::string& what, bool work = true) {
  EXPECT_EQ(indexed.path, scanned.path) << what;
  EXPECT_EQ(indexed.obstacles, scanned.obstacles) << what;
  EXPECT_EQ(indexed.nodes, scanned.nodes) << what;
  EXPECT_EQ(indexed.windows, scanned.windows) << what;
  EXPECT_EQ(indexed.windows_searched, scanned.windows_searched) << what;
  EXPECT_EQ(indexed.truncated, scanned.truncated) << what;
  EXPECT_EQ(indexed.stopped, scanned.stopped) << what;
  if (work) {
    EXPECT_EQ(indexed.legs, scanned.legs) << what;
  }
}

// A keep-out drawn as a frame is a polygon obstacle, and a polygon edge
// refuses copper at exactly the distance only where the boxes overlap. With
// its lower edge exactly the radius above the leg between a wall's two upper
// corners, that leg stays legal, and the search must take it as the
// legality test does rather than as its own quicker tests might.
TEST(FreeSpacePathTest, APolygonEdgeExactlyTheRadiusAwayLeavesTheLegOpen) {
  Board board = EmptyBoard(40 * kMm, 30 * kMm);
  board.tracks.push_back(MakeTrack(Mm(20, 10), Mm(20, 24), "F.Cu", 2));
  board.RebuildDerivedData();
  Bounds wall;
  for (const RoutingObstacle& obstacle : BuildRoutingGeometry(board, Config()).obstacles) {
    if (obstacle.layer == 0 && obstacle.net == 2) wall = obstacle.bounds;
  }
  ASSERT_TRUE(wall.valid);
  const std::int64_t out = kRadius + 1;
  const Point upper_left{wall.min_x - out, wall.min_y - out};
  const Point upper_right{wall.max_x + out, wall.min_y - out};
  const std::int64_t edge = upper_left.y - kRadius;
  Keepout frame;
  frame.layers = {"F.Cu"};
  // Wide enough that its own corners give no shorter way over the wall.
  frame.outline = {Point{wall.min_x - 5 * kMm, edge - 2 * kMm}, Point{wall.max_x + 5 * kMm, edge - 2 * kMm},
                   Point{wall.max_x + 5 * kMm, edge}, Point{wall.min_x - 5 * kMm, edge}};
  const std::int64_t middle = (wall.min_x + wall.max_x) / 2;
  frame.holes = {{Point{middle - 10, edge - kMm - 10}, Point{middle + 10, edge - kMm - 10},
                  Point{middle + 10, edge - kMm + 10}, Point{middle - 10, edge - kMm + 10}}};
  frame.no_tracks = true;
  frame.no_vias = false;
  board.keepouts.push_back(frame);
  board.RebuildDerivedData();

  const RoutingGeometry geometry = BuildRoutingGeometry(board, Config());
  ASSERT_TRUE(IsRoutingSegmentLegal(geometry, upper_left, upper_right, 0, 1, kRadius, AnglePolicy::AnyAngle));
  const Point start = Mm(10, 15);
  const Point end = Mm(30, 15);
  const FreeSpacePathResult indexed =
      FindFreeSpacePath(geometry, start, end, 0, 1, kRadius, AnglePolicy::AnyAngle, kOptions);
  EXPECT_EQ(indexed.path, (std::vector<Point>{start, upper_left, upper_right, end}));
  ExpectSameResult(indexed,
                   detail::FindFreeSpacePathByScan(geometry, start, end, 0, 1, kRadius, AnglePolicy::AnyAngle, kOptions),
                   "frame");
}

// Searches between random points of `board` against the brute-force
// reference; returns how many searches went past the straight segment.
std::uint64_t CompareRandomSearches(const Board& board, const RoutingConfig& config, std::uint64_t seed, int searches,
                                    const std::vector<FreeSpacePathOptions>& cases) {
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  std::mt19937_64 random(seed);
  const Bounds box = board.bounds;
  std::uniform_int_distribution<std::int64_t> x(box.min_x, box.max_x);
  std::uniform_int_distribution<std::int64_t> y(box.min_y, box.max_y);
  std::uniform_int_distribution<std::int32_t> net(0, static_cast<std::int32_t>(board.nets.size()) - 1);
  std::uint64_t searched = 0;
  for (int i = 0; i < searches; ++i) {
    const Point start{x(random), y(random)};
    const Point end{x(random), y(random)};
    const auto layer = static_cast<RoutingLayer>(i % 2);
    const std::int32_t of = net(random);
    for (const FreeSpacePathOptions& options : cases) {
      const FreeSpacePathResult indexed =
          FindFreeSpacePath(geometry, start, end, layer, of, kRadius, AnglePolicy::AnyAngle, options);
      const FreeSpacePathResult scanned =
          detail::FindFreeSpacePathByScan(geometry, start, end, layer, of, kRadius, AnglePolicy::AnyAngle, options);
      ExpectSameResult(indexed, scanned, "search " + std::to_string(i) + " with cap " +
                                             std::to_string(options.maximum_obstacles));
      if (indexed.windows > 0) ++searched;
    }
  }
  return searched;
}

// The window's obstacles from the layer index, the covered corners from a
// grid of the kept boxes and each settled node's ways out from the cells
// round it must give the search the brute-force search's nodes, verdicts
// and path, cut or not: random walls and dots of several nets and widths,
// dense enough that most straight segments are blocked.
// Random walls and dots of several nets and widths on both layers, dense
// enough that most straight segments are blocked.
Board RandomWallsBoard(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Board board = EmptyBoard(40 * kMm, 30 * kMm);
  std::uniform_int_distribution<std::int64_t> x(0, 40 * kMm);
  std::uniform_int_distribution<std::int64_t> y(0, 30 * kMm);
  std::uniform_int_distribution<std::int64_t> reach(-4 * kMm, 4 * kMm);
  std::uniform_int_distribution<std::int32_t> net(1, 3);
  std::uniform_int_distribution<std::int64_t> width(kMm / 10, kMm / 2);
  const int tracks = 40 + 30 * static_cast<int>(seed);
  for (int i = 0; i < tracks; ++i) {
    const Point a{x(random), y(random)};
    // A third of them dots (a track of no length: a disc).
    const Point b = i % 3 == 0 ? a : Point{a.x + reach(random), a.y + reach(random)};
    board.tracks.push_back(MakeTrack(a, b, i % 2 == 0 ? "F.Cu" : "B.Cu", net(random), width(random)));
  }
  board.RebuildDerivedData();
  return board;
}

TEST(FreeSpacePathTest, IndexedSearchEqualsTheScanOnRandomBoards) {
  const std::vector<FreeSpacePathOptions> cases = {kOptions, {{60, 200, 600}, 24}, {{0, 1000}, 900}};
  std::uint64_t searched = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    searched += CompareRandomSearches(RandomWallsBoard(seed), Config(), 100 + seed, 40, cases);
  }
  // The comparison is worth something only where the corner search ran.
  EXPECT_GT(searched, 200u);
}

// The random walls among no-route areas on either layer, upright
// rectangles, which the geometry keeps as boxes, and slanted
// quadrilaterals, some with a hole, kept as polygons, each with an upright
// wall beside it. The search's own quick tests of boxes, areas and upright
// walls must refuse and pass the legs the full test does, diagonal legs
// past their corners included.
Board RandomAreasBoard(std::uint64_t seed) {
  Board board = RandomWallsBoard(seed);
  std::mt19937_64 random(seed + 1000);
  std::uniform_int_distribution<std::int64_t> x(0, 40 * kMm);
  std::uniform_int_distribution<std::int64_t> y(0, 30 * kMm);
  std::uniform_int_distribution<std::int64_t> size(kMm / 2, 3 * kMm);
  for (int i = 0; i < 12 + 4 * static_cast<int>(seed); ++i) {
    const Point c{x(random), y(random)};
    const std::int64_t w = size(random);
    const std::int64_t h = size(random);
    Keepout area;
    area.layers = {i % 3 == 0 ? "B.Cu" : "F.Cu"};
    area.no_tracks = true;
    area.no_vias = false;
    if (i % 2 == 0) {
      area.outline = {Point{c.x - w, c.y - h}, Point{c.x + w, c.y - h}, Point{c.x + w, c.y + h}, Point{c.x - w, c.y + h}};
    } else {
      area.outline = {Point{c.x - w, c.y}, Point{c.x, c.y - h}, Point{c.x + w, c.y + h / 3}, Point{c.x - w / 4, c.y + h}};
      if (i % 4 == 1) {
        area.holes = {{Point{c.x - w / 5, c.y - h / 5}, Point{c.x + w / 5, c.y - h / 5}, Point{c.x + w / 5, c.y + h / 5},
                       Point{c.x - w / 5, c.y + h / 5}}};
      }
    }
    board.keepouts.push_back(area);
    // And an upright wall beside it, along one axis or the other.
    const Point far = i % 2 == 0 ? Point{c.x + 2 * w, c.y + h} : Point{c.x + w, c.y + 2 * h};
    const Point near = i % 2 == 0 ? Point{c.x + 2 * w, c.y - h} : Point{c.x - w, c.y + 2 * h};
    board.tracks.push_back(MakeTrack(near, far, i % 3 == 1 ? "B.Cu" : "F.Cu", 1 + i % 3, kMm / 4));
  }
  board.RebuildDerivedData();
  return board;
}

TEST(FreeSpacePathTest, IndexedSearchEqualsTheScanAmongBoxesAndAreas) {
  const std::vector<FreeSpacePathOptions> cases = {kOptions, {{0, 1000}, 900}};
  std::uint64_t searched = 0;
  std::uint64_t boxes = 0;
  std::uint64_t polygons = 0;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const Board board = RandomAreasBoard(seed);
    for (const RoutingObstacle& obstacle : BuildRoutingGeometry(board, Config()).obstacles) {
      if (obstacle.net != -1) continue;
      boxes += obstacle.shape == ObstacleShape::Box ? 1 : 0;
      polygons += obstacle.shape == ObstacleShape::Polygon ? 1 : 0;
    }
    searched += CompareRandomSearches(board, Config(), 200 + seed, 40, cases);
  }
  EXPECT_GT(boxes, 0u);
  EXPECT_GT(polygons, 0u);
  EXPECT_GT(searched, 100u) << searched;
}

// Dots of net 2 on F.Cu every 2 mm: a board of equally long ways, where
// the order of ties picks the path.
Board LatticeBoard() {
  Board board = EmptyBoard(40 * kMm, 30 * kMm);
  for (std::int64_t x = 2; x < 40; x += 2) {
    for (std::int64_t y = 2; y < 30; y += 2) board.tracks.push_back(MakeTrack(Mm(x, y), Mm(x, y), "F.Cu", 2));
  }
  board.RebuildDerivedData();
  return board;
}

// The scan shares the search's queue and its order of ways, so it cannot
// show a change there. The shove stops where its budget of legs is spent,
// and of equally short ways the queue's order picks the path: on fixed
// boards the legs booked and the paths found must stay as they were.
TEST(FreeSpacePathTest, LegsBookedAndPathsFoundStayFixed) {
  std::uint64_t legs = 0;
  std::uint64_t paths = 1469598103934665603ULL;
  const auto mix = [&](std::int64_t value) { paths = (paths ^ static_cast<std::uint64_t>(value)) * 1099511628211ULL; };
  for (std::uint64_t seed = 0; seed <= 3; ++seed) {
    // On the lattice, between odd millimetres: midway between dots.
    const bool lattice = seed == 0;
    const RoutingGeometry geometry = BuildRoutingGeometry(lattice ? LatticeBoard() : RandomWallsBoard(seed), Config());
    std::mt19937_64 random(200 + seed);
    std::uniform_int_distribution<std::int64_t> x(0, 40 * kMm);
    std::uniform_int_distribution<std::int64_t> y(0, 30 * kMm);
    std::uniform_int_distribution<std::int64_t> column(0, 19);
    std::uniform_int_distribution<std::int64_t> row(0, 14);
    for (int i = 0; i < 40; ++i) {
      const Point start = lattice ? Mm(2 * column(random) + 1, 2 * row(random) + 1) : Point{x(random), y(random)};
      const Point end = lattice ? Mm(2 * column(random) + 1, 2 * row(random) + 1) : Point{x(random), y(random)};
      const auto layer = static_cast<RoutingLayer>(lattice ? 0 : i % 2);
      const FreeSpacePathResult result =
          FindFreeSpacePath(geometry, start, end, layer, 1 + i % 3, kRadius, AnglePolicy::AnyAngle, kOptions);
      legs += result.legs;
      mix(static_cast<std::int64_t>(result.path.size()));
      for (const Point& point : result.path) {
        mix(point.x);
        mix(point.y);
      }
    }
  }
  EXPECT_EQ(legs, 453366u);
  EXPECT_EQ(paths, 0x88d5df3bd5b0521dULL);
}

// A thread keeps the words of its leg verdicts from one search for the
// next: what one search leaves there must change no later search, on that
// thread or beside it on another. Searches of windows large and small run
// once each alone, then on four threads at once, each thread taking them in
// an order of its own.
TEST(FreeSpacePathTest, SearchesAgreeWhateverRanBeforeThemOrBesideThem) {
  const RoutingGeometry geometry = BuildRoutingGeometry(RandomWallsBoard(5), Config());
  struct Ask {
    Point start;
    Point end;
    RoutingLayer layer = 0;
    FreeSpacePathOptions options;
  };
  std::mt19937_64 random(31);
  std::uniform_int_distribution<std::int64_t> x(0, 40 * kMm);
  std::uniform_int_distribution<std::int64_t> y(0, 30 * kMm);
  std::vector<Ask> asks;
  for (int i = 0; i < 24; ++i) {
    const FreeSpacePathOptions options = i % 3 == 0 ? FreeSpacePathOptions{{0, 1000}, 900} : kOptions;
    asks.push_back(Ask{Point{x(random), y(random)}, Point{x(random), y(random)}, static_cast<RoutingLayer>(i % 2), options});
  }
  const auto search = [&](const Ask& ask) {
    return FindFreeSpacePath(geometry, ask.start, ask.end, ask.layer, 1, kRadius, AnglePolicy::AnyAngle, ask.options);
  };
  std::vector<FreeSpacePathResult> alone;
  std::uint64_t windows = 0;
  for (const Ask& ask : asks) {
    alone.push_back(search(ask));
    windows += alone.back().windows;
  }
  EXPECT_GT(windows, asks.size()) << "too few searches went round corners to show anything";

  constexpr std::size_t kThreads = 4;
  std::vector<std::vector<FreeSpacePathResult>> found(kThreads, std::vector<FreeSpacePathResult>(asks.size()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < asks.size(); ++k) {
        const std::size_t turn = (t % 2 == 0 ? k : asks.size() - 1 - k);
        const std::size_t which = (turn + 5 * t) % asks.size();
        found[t][which] = search(asks[which]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (std::size_t k = 0; k < asks.size(); ++k) {
      ExpectSameResult(found[t][k], alone[k], "search " + std::to_string(k) + " on thread " + std::to_string(t));
    }
  }
}

// Dots of net 2 on F.Cu every 1.5 mm, a few hundred in any wide window,
// round a pocket of walls open only on its far side: a search from inside
// to just past its near wall finds no way in the narrow windows.
Board DensePocketBoard() {
  Board board = EmptyBoard(60 * kMm, 40 * kMm);
  for (std::int64_t x = 1500; x < 60000; x += 1500) {
    for (std::int64_t y = 1500; y < 40000; y += 1500) {
      const bool in_pocket = x > 16000 && x < 44000 && y > 14000 && y < 26000;
      if (!in_pocket) board.tracks.push_back(MakeTrack(Point{x * 1000, y * 1000}, Point{x * 1000, y * 1000}, "F.Cu", 2));
    }
  }
  for (const std::int64_t y : {15, 25}) board.tracks.push_back(MakeTrack(Mm(17, y), Mm(43, y), "F.Cu", 3));
  board.tracks.push_back(MakeTrack(Mm(43, 15), Mm(43, 25), "F.Cu", 3));
  board.tracks.push_back(MakeTrack(Mm(17, 15), Mm(17, 19), "F.Cu", 3));
  board.tracks.push_back(MakeTrack(Mm(17, 21), Mm(17, 25), "F.Cu", 3));
  board.RebuildDerivedData();
  return board;
}

// `count` random ways across DensePocketBoard from `seed`, start and end.
std::vector<std::pair<Point, Point>> RandomWays(std::uint64_t seed, int count) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::int64_t> x(0, 60 * kMm);
  std::uniform_int_distribution<std::int64_t> y(0, 40 * kMm);
  std::vector<std::pair<Point, Point>> ways;
  for (int i = 0; i < count; ++i) {
    const Point start{x(random), y(random)};
    const Point end{x(random), y(random)};
    ways.emplace_back(start, end);
  }
  return ways;
}

// Windows searched at once, each on a thread, must give the path and the
// counts the windows give searched in turn (all but the work in legs, which
// an earlier window's verdicts cut when they are searched in turn), found in
// the widest window, in none, or cut short by a stop.
TEST(FreeSpacePathTest, WindowsSearchedAtOnceGiveTheAnswerOfWindowsSearchedInTurn) {
  const RoutingGeometry geometry = BuildRoutingGeometry(DensePocketBoard(), Config());
  FreeSpacePathOptions in_turn = kOptions;
  FreeSpacePathOptions at_once = kOptions;
  at_once.window_threads = 4;
  const auto find = [&](Point start, Point end, const FreeSpacePathOptions& options) {
    return FindFreeSpacePath(geometry, start, end, 0, 1, kRadius, AnglePolicy::AnyAngle, options);
  };
  const auto same = [](const FreeSpacePathResult& a, const FreeSpacePathResult& b, const std::string& what) {
    ExpectSameResult(a, b, what, false);
  };

  // Out of the pocket to its right: the way is through its far side.
  const FreeSpacePathResult turn = find(Mm(41, 20), Mm(47, 20), in_turn);
  ASSERT_FALSE(turn.path.empty());
  ASSERT_GE(turn.windows_searched, 2u) << "the narrow windows must hold no way";
  ASSERT_GE(turn.obstacles, 256u) << "the widest window must be wide enough to be searched at once";
  same(find(Mm(41, 20), Mm(47, 20), at_once), turn, "out of the pocket");

  // Into a walled box there is no way in any window.
  Board walled = DensePocketBoard();
  walled.tracks.push_back(MakeTrack(Mm(17, 19), Mm(17, 21), "F.Cu", 3));
  walled.RebuildDerivedData();
  const RoutingGeometry closed = BuildRoutingGeometry(walled, Config());
  const FreeSpacePathResult none_in_turn =
      FindFreeSpacePath(closed, Mm(41, 20), Mm(47, 20), 0, 1, kRadius, AnglePolicy::AnyAngle, in_turn);
  EXPECT_TRUE(none_in_turn.path.empty());
  same(FindFreeSpacePath(closed, Mm(41, 20), Mm(47, 20), 0, 1, kRadius, AnglePolicy::AnyAngle, at_once),
       none_in_turn, "walled in");

  // Random ways across the dots, most found in the first window, some not.
  int i = 0;
  for (const auto& [start, end] : RandomWays(77, 16)) {
    same(find(start, end, at_once), find(start, end, in_turn), "search " + std::to_string(i++));
  }

  RoutingControl cancelled;
  cancelled.Cancel();
  at_once.stop = &cancelled;
  const FreeSpacePathResult stopped = find(Mm(41, 20), Mm(47, 20), at_once);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_TRUE(stopped.path.empty());
}

// A wide window's end side explored on a thread beside its search must give
// what the search gives with the end side kept up on its own thread: the
// path when there is one, none when the end is walled in (the end side
// closes first) or the start is (the search runs out first), and a stop.
TEST(FreeSpacePathTest, AnEndSideBesideTheSearchGivesTheAnswerOfTheSearchAlone) {
  Board walled = DensePocketBoard();
  walled.tracks.push_back(MakeTrack(Mm(17, 19), Mm(17, 21), "F.Cu", 3));
  walled.RebuildDerivedData();
  const RoutingGeometry open = BuildRoutingGeometry(DensePocketBoard(), Config());
  const RoutingGeometry closed = BuildRoutingGeometry(walled, Config());
  // One window, the widest: its search is the one the threads could change.
  FreeSpacePathOptions alone{{600}, 900};
  FreeSpacePathOptions beside = alone;
  beside.window_threads = 4;
  const auto find = [](const RoutingGeometry& geometry, Point start, Point end, const FreeSpacePathOptions& options) {
    return FindFreeSpacePath(geometry, start, end, 0, 1, kRadius, AnglePolicy::AnyAngle, options);
  };
  struct Case {
    const char* what;
    const RoutingGeometry* geometry;
    Point start;
    Point end;
    bool found;
  };
  const Point in_pocket = Mm(41, 20);
  const Point past_its_wall = Mm(47, 20);
  for (const Case& c : {Case{"out of the pocket", &open, in_pocket, past_its_wall, true},
                        Case{"into the pocket", &open, past_its_wall, in_pocket, true},
                        Case{"into the walled pocket", &closed, past_its_wall, in_pocket, false},
                        Case{"out of the walled pocket", &closed, in_pocket, past_its_wall, false}}) {
    const FreeSpacePathResult expected = find(*c.geometry, c.start, c.end, alone);
    ASSERT_EQ(expected.path.empty(), !c.found) << c.what;
    ASSERT_GE(expected.nodes, 1500u) << c.what << ": the window must be wide enough for an end side beside it";
    ExpectSameResult(find(*c.geometry, c.start, c.end, beside), expected, c.what, false);
  }

  int i = 0;
  for (const auto& [start, end] : RandomWays(91, 12)) {
    const RoutingGeometry& geometry = i % 2 == 0 ? open : closed;
    ExpectSameResult(find(geometry, start, end, beside), find(geometry, start, end, alone),
                     "search " + std::to_string(i++), false);
  }

  RoutingControl cancelled;
  cancelled.Cancel();
  beside.stop = &cancelled;
  const FreeSpacePathResult stopped = find(closed, past_its_wall, in_pocket, beside);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_TRUE(stopped.path.empty());
}

// The same on a routed board read from KiCad, pads, zones and all.
TEST(FreeSpacePathTest, IndexedSearchEqualsTheScanOnARoutedDemoBoard) {
  const std::filesystem::path path =
      std::filesystem::path(test_support::kKicadDemos) / "pic_programmer" / "pic_programmer.kicad_pcb";
  QUORVEL_NEED_JUDGE(test_support::FileJudgeAbsent(path, "kicad-demos"));
  Board board = kicad::KicadReader{}.Read(path);
  board.RebuildDerivedData();
  RoutingConfig config = Config();
  config.stackup = RoutingStackupForBoard(board);
  const std::uint64_t searched = CompareRandomSearches(board, config, 7, 16, {kOptions, {{60, 200, 600}, 40}});
  EXPECT_GT(searched, 10u);
}

}  // namespace
}  // namespace router::routing
