/*
 * Traces which vias of an optimised route could be given up and what extra length each would cost.
 * A helper enables only the frontier in the policy and runs the whole optimiser, so the trace
 * starts from a route that no other operator has altered. The trace works on its own copy: the
 * result keeps the optimised route, while the frontier carries the route reached after its last
 * step, the points on the way, the admissible moves and a tally of refusals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "optimise_fixtures.h"
#include "routing/optimise/route_optimisation.h"

namespace router::routing {
namespace {

using namespace optimise_fixtures;

RouteOptimisationResult Frontier(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                                 std::uint64_t maximum_points = 256) {
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.via_frontier = true;
  policy.maximum_frontier_points = maximum_points;
  return OptimiseRoute(board, AllNets(board), config, route, policy);
}

TEST(ViaLengthFrontier, StepsFromTheOptimisedRouteWithoutChangingIt) {
  const Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(25, 10)}});
  const RoutePreview route = ViaBetweenPads();
  const RouteOptimisationResult result = Frontier(board, fixtures::ConfigFor(board, AnglePolicy::Orthogonal), route);
  const ViaLengthFrontier& frontier = result.frontier;
  EXPECT_TRUE(frontier.traced);
  // The via is gone from the frontier's route below, but the optimiser's own answer must still
  // hold it.
  EXPECT_TRUE(result.route == route);
  // Either direction removes the via for nothing; the run on layer 0 first.
  EXPECT_EQ(frontier.moves, (std::vector<ViaLengthMove>{{1, Mm(15, 10), 0, 1, 1, 0}, {1, Mm(15, 10), 1, 0, 1, 0}}));
  ASSERT_EQ(frontier.points.size(), 2u);
  // The first point describes the starting route itself, so it has no step and repeats the quality
  // and identity of the result. Later points count from it.
  EXPECT_EQ(frontier.points[0].quality, result.after);
  EXPECT_EQ(frontier.points[0].identity, result.after_identity);
  EXPECT_FALSE(frontier.points[0].step);
  EXPECT_EQ(frontier.points[1].vias_removed, 1u);
  EXPECT_EQ(frontier.points[1].length_added_nm, 0);
  EXPECT_EQ(frontier.points[1].step, frontier.moves[0]);
  EXPECT_EQ(frontier.points[1].identity, RouteIdentity(frontier.route));
  EXPECT_TRUE(frontier.route.vias.empty());
  // The second move's via went with the first step.
  EXPECT_EQ(frontier.refusals, (RefusalTally{{"STEP_RELAY_VIA_GONE", 1}}));
  EXPECT_EQ(frontier.proposals, 4u);
  EXPECT_EQ(frontier.dominated_points_dropped, 0u);
  EXPECT_FALSE(frontier.limited);
}

// The starting point does not use up the allowance: with a limit of 0 there is still one point,
// and both moves are listed before the limit stops the first step. The frontier's route then
// equals the input.
TEST(ViaLengthFrontier, NoPointsAllowedStillListsEveryAdmissibleMove) {
  const Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(25, 10)}});
  const RouteOptimisationResult result =
      Frontier(board, fixtures::ConfigFor(board, AnglePolicy::Orthogonal), ViaBetweenPads(), 0);
  EXPECT_TRUE(result.frontier.limited);
  EXPECT_EQ(result.frontier.points.size(), 1u);
  EXPECT_EQ(result.frontier.moves.size(), 2u);
  EXPECT_TRUE(result.frontier.route == ViaBetweenPads());
}

TEST(ViaLengthFrontier, AViaBorderRepairLeftUndoneRecordsOnlyThatTheStateIsNotClean) {
  const CloseViaPair pair;
  const RouteOptimisationResult result = Frontier(pair.board, pair.config, pair.route);
  // The pair of close vias is admitted for repair, but the operator that would move them apart is
  // off. The frontier counts as traced, yet it records no point and tries no move, because it
  // needs a clean state to start from.
  EXPECT_EQ(result.admission, OptimisationAdmission::ViaBorderRepair);
  EXPECT_TRUE(result.frontier.traced);
  EXPECT_TRUE(result.frontier.points.empty());
  EXPECT_EQ(result.frontier.refusals, (RefusalTally{{"FRONTIER_STATE_NOT_CLEAN", 1}}));
  EXPECT_EQ(result.frontier.proposals, 0u);
  EXPECT_TRUE(result.frontier.route == pair.route);
}

}  // namespace
}  // namespace router::routing
