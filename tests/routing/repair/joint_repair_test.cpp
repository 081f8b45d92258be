/*
 * Checks joint planning of several pad joins in two stages: first the geometry of clashes, on
 * hand-built copper, then the whole solver, on small boards. The geometry tests find clashes
 * between route previews and split a clash into one forbidden disc per task. The solver tests turn
 * a board into join tasks, pass them to the solver with a node bound, and read the preview,
 * counters and issues it returns. Where net 1 and net 2 must share space, the board layout decides
 * whether their separate plans clash, so moving a pad can change what a test proves.
 */
#include "routing/repair/joint_repair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/repair/component_rejoin.h"
#include "routing/repair/joint_repair_internal.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using fixtures::MakeTrack;
using fixtures::NetPads;
using fixtures::ThroughHoleBoard;

const std::vector<Net> kNets = {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}};

CopperPiece Segment(Point a, Point b, std::int64_t half_width, RoutingLayer layer = 0) {
  return CopperPiece{a, b, half_width, false, layer};
}

// A via is a piece whose two ends coincide and which names no layer, so it can meet copper on
// either side of the board.
CopperPiece ViaPiece(Point at, std::int64_t half_width) { return CopperPiece{at, at, half_width, true, std::nullopt}; }

TEST(JointConflictTest, ParallelSegmentsSplitAtTheirNearestEnds) {
  // The centre lines are 300000 apart along their whole length, less than the 500000 needed, so
  // the nearest point is a tie. The expected discs settle it at the start, x = 0, halfway up at y
  // = 150000, each with half the distance, 250000.
  const JointConflict conflict{0, 1, Segment({0, 0}, {1000000, 0}, 125000),
                               Segment({0, 300000}, {1000000, 300000}, 125000), 500000};
  const auto split = SplitJointConflict(conflict);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->first, (SkeletonDisc{{0, 150000}, 250000, true, false, std::nullopt}));
  EXPECT_EQ(split->second, (SkeletonDisc{{0, 150000}, 250000, true, false, std::nullopt}));
}

TEST(JointConflictTest, AViaTaskIsBarredFromViaSitesAndASegmentTaskFromTrackSteps) {
  const JointConflict conflict{0, 1, ViaPiece({0, 200000}, 400000), Segment({-500000, 0}, {500000, 0}, 125000), 775000};
  const auto split = SplitJointConflict(conflict);
  ASSERT_TRUE(split.has_value());
  EXPECT_FALSE(split->first.blocks_tracks);
  EXPECT_TRUE(split->first.blocks_vias);
  EXPECT_TRUE(split->second.blocks_tracks);
  EXPECT_FALSE(split->second.blocks_vias);
  EXPECT_EQ(split->first.centre, split->second.centre);
  // The radii must add up to the full distance, here 400000 + 125000 + 250000. Two pieces that
  // each come within their own radius of the shared centre are less than 775000 apart, so a pair
  // that keeps clear respects at least one of the discs.
  EXPECT_EQ(split->first.radius + split->second.radius, 775000);

  JointConflict tight = conflict;
  // One unit cannot be shared out as two whole radii above zero, and the split comes back empty.
  tight.distance = 1;
  EXPECT_FALSE(SplitJointConflict(tight).has_value());
}

TEST(JointConflictTest, OnlyCopperOfDifferentNetsThatMeetsOnALayerConflicts) {
  RoutePreview front;
  front.segments.push_back(RouteSegment{{0, 0}, {1000000, 0}, 0, 250000, 1});
  RoutePreview back_crossing;
  back_crossing.segments.push_back(RouteSegment{{500000, -500000}, {500000, 500000}, 1, 250000, 2});
  RoutePreview via_near;
  via_near.vias.push_back(RouteVia{{500000, 300000}, 800000, 400000, 3, 0, 1});

  // Different layers: no conflict; a via meets copper on every layer.
  EXPECT_TRUE(JointConflicts({1, 2}, {front, back_crossing}, 250000).empty());
  // Nets and previews are matched by position, and the conflicts name those positions, not net
  // numbers. The via's centre is 300000 from the front track and on the line of the back one, both
  // under the 775000 needed.
  const std::vector<JointConflict> conflicts = JointConflicts({1, 2, 3}, {front, back_crossing, via_near}, 250000);
  ASSERT_EQ(conflicts.size(), 2u);
  EXPECT_EQ(conflicts[0].first, 0u);
  EXPECT_EQ(conflicts[0].second, 2u);
  EXPECT_EQ(conflicts[0].distance, 125000 + 400000 + 250000);
  EXPECT_EQ(conflicts[1].first, 1u);
  EXPECT_EQ(conflicts[1].second, 2u);
  // Tasks of one net never conflict.
  EXPECT_TRUE(JointConflicts({3, 3}, {front, via_near}, 250000).empty());
}

// Net 1 from (5, 10) to (15, 10) mm, net 2 from (10, 5) to (10, 15) mm:
// alone, the two joins cross.
Board CrossingNets() {
  return ThroughHoleBoard(20, 20, kNets, {NetPads{1, {{5, 10}, {15, 10}}}, NetPads{2, {{10, 5}, {10, 15}}}});
}

TEST(SolveJointTasksTest, AnEmptyListIsSolvedWithAnEmptyPreview) {
  const JointResult result = SolveJointTasks(CrossingNets(), {}, RoutingConfig(), JointBounds{10});
  ASSERT_TRUE(result.preview.has_value());
  EXPECT_TRUE(result.preview->Empty());
  EXPECT_EQ(result.nodes, 0u);
  EXPECT_EQ(result.replans, 0u);
  EXPECT_EQ(result.unroutable, 0u);
  EXPECT_TRUE(result.issues.empty());
}

// The root is counted as a node even when the bound is zero, so the result shows one node and its
// unresolved conflicts.
TEST(SolveJointTasksTest, WithNoNodesToSpendAClashStopsAtTheRoot) {
  const Board board = CrossingNets();
  const RoutingConfig config;
  const std::vector<ComponentJoinTask> tasks = ComponentJoinTasks(board, {1, 2}, config.stackup);
  ASSERT_EQ(tasks.size(), 2u);
  const JointResult result = SolveJointTasks(board, tasks, config, JointBounds{0});
  EXPECT_FALSE(result.preview.has_value());
  EXPECT_EQ(result.nodes, 1u);
  EXPECT_GT(result.conflicts, 0u);
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, "ROUTING_JOINT_BOUND_REACHED");
  EXPECT_EQ(result.issues[0].detail, "1 node(s), " + std::to_string(result.replans) + " replan(s), 2 join(s)");
}

// Net 2's join from (7, 12) to (13, 12) mm must dip under a keep-out
// onto net 1's straight join from (5, 10) to (15, 10) mm; net 1 can go round.
Board DippingNet() {
  Board board = ThroughHoleBoard(20, 20, kNets, {NetPads{1, {{5, 10}, {15, 10}}}, NetPads{2, {{7, 12}, {13, 12}}}});
  Keepout block;
  block.layers = {"F.Cu", "B.Cu"};
  // The block spans both layers and reaches the board's top edge at 20 mm, so neither a via nor a
  // detour above gets net 2 past it. The way left is below 10.8 mm, close to net 1's line at 10
  // mm.
  block.outline = {{9 * kMm, 10800000}, {11 * kMm, 10800000}, {11 * kMm, 20 * kMm}, {9 * kMm, 20 * kMm}};
  board.keepouts.push_back(block);
  // The keep-out was added after the fixture built the board, so the derived data has to be built
  // again.
  board.RebuildDerivedData();
  return board;
}

TEST(SolveJointTasksTest, ClashingJoinsArePlannedApart) {
  const Board board = DippingNet();
  const RoutingConfig config;
  const std::vector<ComponentJoinTask> tasks = ComponentJoinTasks(board, {1, 2}, config.stackup);
  const JointResult result = SolveJointTasks(board, tasks, config, JointBounds{200});
  ASSERT_TRUE(result.preview.has_value()) << (result.issues.empty() ? "" : result.issues[0].detail);
  EXPECT_EQ(result.conflicts, 0u);
  // More than one node shows that the root's plans did clash; without this check the test could
  // pass on a board that needs no search.
  EXPECT_GT(result.nodes, 1u);
  EXPECT_TRUE(result.issues.empty());

  // Split back by net, the joined routes keep the clearance.
  std::vector<RoutePreview> by_net(2);
  // Net 1 goes to slot 0 and net 2 to slot 1, in step with the net list given below. A net outside
  // 1 and 2 would index past the vector.
  for (const RouteSegment& segment : result.preview->segments) by_net[segment.net - 1].segments.push_back(segment);
  for (const RouteVia& via : result.preview->vias) by_net[via.net - 1].vias.push_back(via);
  EXPECT_TRUE(JointConflicts({1, 2}, by_net, config.clearance).empty());
}

TEST(SolveJointTasksTest, JoinsOfOneNetNeverClash) {
  // Both joins run along y = 10 mm to the anchor at (5, 10) mm.
  const Board board = ThroughHoleBoard(20, 20, kNets, {NetPads{1, {{5, 10}, {10, 10}, {15, 10}}}});
  const RoutingConfig config;
  const std::vector<ComponentJoinTask> tasks = ComponentJoinTasks(board, {1}, config.stackup);
  ASSERT_EQ(tasks.size(), 2u);
  // Three pads make two joins, and a zero bound is enough because their overlap is no clash. The
  // two replans are one for each join at the root.
  const JointResult result = SolveJointTasks(board, tasks, config, JointBounds{0});
  ASSERT_TRUE(result.preview.has_value());
  EXPECT_EQ(result.nodes, 1u);
  EXPECT_EQ(result.replans, 2u);
  EXPECT_TRUE(result.issues.empty());
}

TEST(SolveJointTasksTest, UnroutableTasksAreReportedAndTheOthersStillPlanned) {
  Board board = CrossingNets();
  // Net 2's lower pad boxed in on both layers by net-3 copper.
  const Point corners[] = {{9 * kMm, 14 * kMm}, {11 * kMm, 14 * kMm}, {11 * kMm, 16 * kMm}, {9 * kMm, 16 * kMm}};
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    // The modulo closes the ring: for i = 3 the track runs from the last corner back to corner 0.
    for (int i = 0; i < 4; ++i) board.tracks.push_back(MakeTrack(corners[i], corners[(i + 1) % 4], layer, 3));
  }
  board.RebuildDerivedData();
  const RoutingConfig config;
  // Net 2 is listed first so that its blocked join is task 0, the index the issue text is checked
  // for.
  const std::vector<ComponentJoinTask> tasks = ComponentJoinTasks(board, {2, 1}, config.stackup);
  ASSERT_EQ(tasks.size(), 2u);
  const JointResult result = SolveJointTasks(board, tasks, config, JointBounds{10});
  EXPECT_EQ(result.unroutable, 1u);
  ASSERT_TRUE(result.preview.has_value());
  EXPECT_EQ(result.nodes, 1u);
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, "ROUTING_JOINT_TASK_UNROUTABLE");
  EXPECT_EQ(result.issues[0].detail.rfind("join 0 of net 2 ", 0), 0u) << result.issues[0].detail;

  // With its only task unroutable the solver gives no preview and opens no node, unlike the empty
  // list, which also has zero nodes but does yield a preview.
  const JointResult alone = SolveJointTasks(board, {tasks[0]}, config, JointBounds{10});
  EXPECT_FALSE(alone.preview.has_value());
  EXPECT_EQ(alone.unroutable, 1u);
  EXPECT_EQ(alone.nodes, 0u);
}

}  // namespace
}  // namespace router::routing
