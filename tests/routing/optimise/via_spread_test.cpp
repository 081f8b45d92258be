/*
 * Checks the operator that moves two vias of a net apart when they stand too close. Each via may
 * slide along the segment that leaves the pair, and the copper that links the two follows it. One
 * helper runs the whole optimiser with only this operator enabled; another starts a state by hand
 * and calls the operator directly, so the optimiser's own admission cannot decide the outcome. The
 * remaining checks cover the order in which step sizes are tried and the queries that find the
 * segments meeting at a via.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "optimise_fixtures.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"

namespace router::routing {
namespace {

using namespace optimise_fixtures;

RouteOptimisationResult Spread(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                               std::uint64_t limit = 512) {
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.close_via_spreads = true;
  policy.maximum_via_spreads = limit;
  return OptimiseRoute(board, AllNets(board), config, route, policy);
}

// Runs the operator once on a route admitted as it stands.
RouteOptimisationResult SpreadOnce(const Board& board, const RoutingConfig& config, const RoutePreview& route) {
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.close_via_spreads = true;
  RouteOptimisationResult result;
  // The admission is passed in rather than worked out, so routes can be tried that the full run
  // might admit differently.
  optimisation::OptimisationState state = optimisation::StartState(board, AllNets(board), config, policy, result,
                                                                   OptimisationAdmission::ViaBorderRepair, route, {});
  optimisation::SpreadCloseViaPairs(state);
  // The counters are read from the result given to the state, but the route lives in the state and
  // has to be copied out after the operator has run.
  result.route = state.current;
  return result;
}

// Each pair holds the steps of the first and the second via in eighths of their segments, from 0
// to 4. Sums 1 to 4 fill 2, 3, 4 and 5 entries, which are indices 0 to 13. The sum of 5 therefore
// starts at index 14, with (1, 4) because 5 is out of range. The order makes the smallest total
// movement win.
TEST(CloseViaSpread, StepFractionsGrowBySumWithTheSecondViaFirst) {
  const auto& fractions = optimisation::SpreadStepFractions();
  EXPECT_EQ(fractions.front(), (std::pair<std::int64_t, std::int64_t>{0, 1}));
  EXPECT_EQ(fractions[1], (std::pair<std::int64_t, std::int64_t>{1, 0}));
  EXPECT_EQ(fractions[3], (std::pair<std::int64_t, std::int64_t>{1, 1}));
  EXPECT_EQ(fractions[14], (std::pair<std::int64_t, std::int64_t>{1, 4}));
  EXPECT_EQ(fractions.back(), (std::pair<std::int64_t, std::int64_t>{4, 4}));
}

TEST(CloseViaSpread, TheFirstFractionMovesOnlyTheSecondViaByAnEighthOfItsSegment) {
  const CloseViaPair pair;
  const RouteOptimisationResult result = Spread(pair.board, pair.config, pair.route);
  EXPECT_EQ(result.via_spreads_evaluated, 1u);
  EXPECT_EQ(result.close_via_pairs_spread, 1u);
  ASSERT_EQ(result.route.vias.size(), 2u);
  EXPECT_EQ(result.route.vias[0].position, (Point{10'000'000, 10'000'000}));
  // The second via starts at x = 10.3 mm and its segment ends at 18.3 mm. One eighth of these 8 mm
  // is 1 mm, which puts the via at 11.3 mm.
  EXPECT_EQ(result.route.vias[1].position, (Point{11'300'000, 10'000'000}));
  // The link grows and the outgoing segment shrinks by the same 1 mm, so both must take the new
  // via position as an end or the net would come apart.
  EXPECT_EQ(result.route.segments[1], Seg({10'000'000, 10'000'000}, {11'300'000, 10'000'000}, 0));
  EXPECT_EQ(result.route.segments[2], Seg({11'300'000, 10'000'000}, {18'300'000, 10'000'000}, 1));
  EXPECT_TRUE(result.after_findings.empty());
  EXPECT_TRUE(result.via_spread_refusals.empty());
}

TEST(CloseViaSpread, AFractionPassingOverAJunctionOfTheNetIsSkipped) {
  CloseViaPair pair;
  // A B.Cu stub of the net leaves the second via's segment at x = 11 mm,
  // between the via and where the first fraction would put it.
  pair.board.footprints.push_back(
      fixtures::Part("J9", {11'000'000, 15'000'000}, {fixtures::ThroughPad("1", {0, 0}, 1)}));
  pair.board.RebuildDerivedData();
  pair.route.segments.push_back(Seg({11'000'000, 10'000'000}, {11'000'000, 15'000'000}, 1));
  const RouteOptimisationResult result = Spread(pair.board, pair.config, pair.route);
  EXPECT_EQ(result.close_via_pairs_spread, 1u);
  // The next fraction moves the first via instead.
  EXPECT_EQ(result.route.vias[0].position, (Point{9'000'000, 10'000'000}));
  EXPECT_EQ(result.route.vias[1].position, (Point{10'300'000, 10'000'000}));
}

// An evaluated count of 0 means that the pair was ruled out before any step was tried, not that
// all steps failed. The route must come back unchanged.
TEST(CloseViaSpread, PairsThatMayNotMoveAreLeftAlone) {
  struct Case {
    const char* name;
    CloseViaPair pair;
  };
  std::vector<Case> cases;
  {
    Case c{"one spacing apart", {}};
    // Link end, outgoing start and via position are the same point and have to move together. At
    // 0.8 mm between centres the pair is no longer close enough for the operator.
    c.pair.route.segments[1].end = {10'800'000, 10'000'000};
    c.pair.route.segments[2].start = {10'800'000, 10'000'000};
    c.pair.route.vias[1].position = {10'800'000, 10'000'000};
    cases.push_back(c);
  }
  {
    Case c{"board copper of the net at a via", {}};
    // The track ends on the first via. It belongs to the board and not to the route, so it would
    // stay behind if the via moved.
    c.pair.board.tracks.push_back(fixtures::MakeTrack({10'000'000, 9'000'000}, {10'000'000, 10'000'000}, "F.Cu", 1));
    cases.push_back(c);
  }
  {
    Case c{"outgoing segments on different layers", {}};
    // The new layer takes index 1 and pushes B.Cu to 2. Segment 2 keeps index 1 and so ends up on
    // In1.Cu, while segment 0 is moved to 2. The configuration is built again to match the new
    // layers, and both vias must now span 0 to 2.
    c.pair.board.layers.insert(c.pair.board.layers.begin() + 1, Layer{1, "In1.Cu", true});
    c.pair.config = fixtures::ConfigFor(c.pair.board, AnglePolicy::Orthogonal);
    c.pair.route.segments[0].layer = 2;  // B.Cu is now the third layer
    c.pair.route.vias = {RouteVia{c.pair.route.vias[0].position, 800000, 400000, 1, 0, 2},
                         RouteVia{c.pair.route.vias[1].position, 800000, 400000, 1, 0, 2}};
    cases.push_back(c);
  }
  {
    Case c{"an outgoing segment on the link's layer", {}};
    // The link runs on layer 0, so with this change the second via has its link and its outgoing
    // segment on the same layer.
    c.pair.route.segments[2].layer = 0;
    cases.push_back(c);
  }
  for (Case& c : cases) {
    // Some cases changed the layers or tracks of the board, so derived data is refreshed once here
    // for all of them.
    c.pair.board.RebuildDerivedData();
    const RouteOptimisationResult result = SpreadOnce(c.pair.board, c.pair.config, c.pair.route);
    EXPECT_EQ(result.via_spreads_evaluated, 0u) << c.name;
    EXPECT_TRUE(result.route == c.pair.route) << c.name;
  }
}

TEST(CloseViaSpread, AnEvaluationLimitOfZeroStopsBeforeTheFirstProposal) {
  const CloseViaPair pair;
  const RouteOptimisationResult result = Spread(pair.board, pair.config, pair.route, 0);
  EXPECT_EQ(result.via_spreads_evaluated, 0u);
  // The limit is reported even though nothing was tried, which tells a stopped run from one that
  // found no pair.
  EXPECT_TRUE(result.stopped_by_limit);
  EXPECT_TRUE(result.route == pair.route);
}

TEST(CloseViaSpread, AVPairMovesAlongTheSegmentsLeavingItOnTheOtherLayer) {
  // Both vias reach a pad at (10, 5) on F.Cu and continue on B.Cu to pads
  // on either side.
  const Board board = PadBoard(30, 20, {{1, Mm(10, 5)}, {1, Mm(2, 10)}, {1, Mm(18, 10)}});
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::AnyAngle);
  const Point a{9'800'000, 10'000'000};
  const Point b{10'200'000, 10'000'000};
  RoutePreview route;
  // No segment joins the vias directly: the link is the V through the pad at (10, 5). Its arms are
  // slanted, so this case uses the any-angle policy.
  route.segments = {Seg(Mm(10, 5), a, 0), Seg(Mm(10, 5), b, 0), Seg(a, Mm(2, 10), 1), Seg(b, Mm(18, 10), 1)};
  route.vias = {ThroughVia(a), ThroughVia(b)};
  const RouteOptimisationResult result = Spread(board, config, route);
  EXPECT_EQ(result.admission, OptimisationAdmission::ViaBorderRepair);
  EXPECT_EQ(result.close_via_pairs_spread, 1u);
  // The second via's segment runs from x = 10.2 mm to 18 mm. One eighth of 7.8 mm is 0.975 mm, so
  // the via lands at 11.175 mm.
  const Point moved{10'200'000 + 975'000, 10'000'000};
  EXPECT_EQ(result.route.vias[0].position, a);
  EXPECT_EQ(result.route.vias[1].position, moved);
  EXPECT_EQ(result.route.segments[1], Seg(Mm(10, 5), moved, 0));
  EXPECT_EQ(result.route.segments[3], Seg(moved, Mm(18, 10), 1));
  EXPECT_TRUE(result.after_findings.empty());
}

TEST(CloseViaSpread, RouteQueriesAtAPoint) {
  RoutePreview route;
  const Point p = Mm(10, 10);
  route.segments = {Seg(Mm(5, 10), p, 0), Seg(p, Mm(10, 15), 1), Seg(Mm(10, 5), p, 1, 2), Seg(p, Mm(15, 10), 0, 3)};
  // Net 1 has two segments ending at p: no sole outgoing one but for the skipped.
  EXPECT_FALSE(optimisation::FindSoleOutgoingSegment(route, 99, p, 1));
  const std::optional<optimisation::SoleOutgoingSegment> sole = optimisation::FindSoleOutgoingSegment(route, 0, p, 1);
  ASSERT_TRUE(sole);
  EXPECT_EQ(sole->index, 1u);
  EXPECT_EQ(sole->far_end, Mm(10, 15));
  EXPECT_EQ(sole->layer, 1);
  EXPECT_EQ(optimisation::EndpointSegmentsAt(route, p, 1), (std::vector<std::uint64_t>{0, 1}));

  // A segment of the net passing through the point, or an arc ending there.
  RoutePreview through = route;
  through.segments.push_back(Seg(Mm(10, 0), Mm(10, 20), 0, 2));
  // Segment 2 is ignored and the new one does not end at the point, so no outgoing segment is
  // left. The list of ends is refused as a whole, since a via moved away from here would lose the
  // copper passing through.
  EXPECT_FALSE(optimisation::FindSoleOutgoingSegment(through, 2, p, 2));
  EXPECT_FALSE(optimisation::EndpointSegmentsAt(through, p, 2));
  RoutePreview arc = route;
  arc.arcs = {RouteArc{p, Mm(12, 12), Mm(14, 10), 0, 250000, 3}};
  EXPECT_FALSE(optimisation::FindSoleOutgoingSegment(arc, 99, p, 3));
  EXPECT_FALSE(optimisation::EndpointSegmentsAt(arc, p, 3));

  RoutePreview three = route;
  three.segments.push_back(Seg(p, Mm(10, 0), 0));
  // Any number of ends is fine for this query, unlike the one for a sole segment. Indices come in
  // route order and leave out the segments of nets 2 and 3.
  EXPECT_EQ(optimisation::EndpointSegmentsAt(three, p, 1), (std::vector<std::uint64_t>{0, 1, 4}));
}

}  // namespace
}  // namespace router::routing
