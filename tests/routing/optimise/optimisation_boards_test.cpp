#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "optimise_fixtures.h"
#include "routing/optimise/route_optimisation.h"

namespace router::routing {
namespace {

using namespace optimise_fixtures;

TEST(OptimisationBoards, TheRouteIsLaidAfterTheBoardsOwnCopperWithViasThroughTheStackup) {
  Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(25, 10)}});
  board.tracks.push_back(fixtures::MakeTrack(Mm(1, 1), Mm(2, 1), "F.Cu", 2));
  board.RebuildDerivedData();
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  RoutePreview route = ViaBetweenPads();
  route.vias[0].bottom = 0;
  route.arcs = {RouteArc{Mm(20, 5), Mm(21, 6), Mm(22, 5), 1, 250000, 1}};
  const Board working = BoardWithRoute(board, config, route);
  ASSERT_EQ(working.tracks.size(), 3u);
  EXPECT_EQ(working.tracks[0].net, 2);
  EXPECT_EQ(working.tracks[2].layer, "F.Cu");
  ASSERT_EQ(working.track_arcs.size(), 1u);
  EXPECT_EQ(working.track_arcs[0].layer, "B.Cu");
  ASSERT_EQ(working.vias.size(), 1u);
  EXPECT_EQ(working.vias[0].layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  // Derived data covers the route: both pads now share one copper group.
  EXPECT_EQ(working.pad_components.at({0, 0}), working.pad_components.at({1, 0}));

  EXPECT_EQ(BoardWithRoute(board, config, RoutePreview{}).tracks.size(), 1u);
  EXPECT_TRUE(WithoutIdleCopper(board, config, RoutePreview{}, {}).Empty());
}

TEST(OptimisationBoards, IdleCopperGoesAndSurvivingViasKeepTheirOwnSpan) {
  Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(25, 10)}});
  board.layers.insert(board.layers.begin() + 1, Layer{1, "In1.Cu", true});
  board.RebuildDerivedData();
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  // F.Cu to a via at (15, 10), given twice with two spans, and B.Cu on to
  // the second pad; a stub leaves the first pad and ends in nothing.
  RoutePreview route;
  route.segments = {Seg(Mm(5, 10), Mm(15, 10), 0), Seg(Mm(15, 10), Mm(25, 10), 2), Seg(Mm(5, 10), Mm(5, 15), 0)};
  route.vias = {RouteVia{Mm(15, 10), 800000, 400000, 1, 1, 2}, RouteVia{Mm(15, 10), 800000, 400000, 1, 0, 2}};
  const RoutePreview tidied = WithoutIdleCopper(board, config, route, {});
  EXPECT_EQ(tidied.segments, (std::vector<RouteSegment>{route.segments[0], route.segments[1]}));
  ASSERT_EQ(tidied.vias.size(), 1u);
  // The board knew only a through via; the span comes from the first match.
  EXPECT_EQ(tidied.vias[0].top, 1);
  EXPECT_EQ(tidied.vias[0].bottom, 2);
  // Another net's list leaves this net alone.
  EXPECT_TRUE(WithoutIdleCopper(board, config, route, {2}) == route);
}

TEST(OptimisationBoards, CopperLengthLowerBoundSumsSegmentsAndArcs) {
  RoutePreview route;
  route.segments = {Seg({0, 0}, {1000, 0}, 0)};
  EXPECT_EQ(CopperLengthLowerNm(route), 1000u);
  route.arcs = {RouteArc{{0, 0}, {1000, 1000}, {2000, 0}, 0, 100, 1}};
  EXPECT_EQ(CopperLengthLowerNm(route), MeasureRouteQuality(route).length_lower_nm);
  // A half circle of radius 1000 nm: more than its 2000 nm chord, at most its length.
  EXPECT_GT(CopperLengthLowerNm(route), 1000u + 2000u);
  EXPECT_LE(CopperLengthLowerNm(route), 1000u + 3142u);
}

}  // namespace
}  // namespace router::routing
