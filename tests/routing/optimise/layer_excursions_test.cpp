/*
 * Runs the optimiser over small fixture boards to check when a segment between two vias is moved
 * back to its neighbours' layer, and when the pass leaves it alone. The first tests go through the
 * whole optimiser with one operator switched on; the refusal cases call the pass directly on a
 * prepared state and read its counter. The last three check the geometric queries about which
 * copper meets a point, on boards and routes built by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "optimise_fixtures.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"

namespace router::routing {
namespace {

using namespace optimise_fixtures;

// Starts from a policy with the other operators off, so a change in the result comes from this
// one; `limit` caps the evaluations.
RouteOptimisationResult Collapse(const Excursion& excursion, std::uint64_t limit = 512) {
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.layer_excursions = true;
  policy.maximum_layer_excursions = limit;
  return OptimiseRoute(excursion.board, AllNets(excursion.board), excursion.config, excursion.route, policy);
}

TEST(LayerExcursions, ASegmentDippingOntoTheOtherLayerComesBackAndBothViasGo) {
  const RouteOptimisationResult result = Collapse(Excursion{});
  EXPECT_EQ(result.layer_excursions_evaluated, 1u);
  EXPECT_EQ(result.layer_excursions_collapsed, 1u);
  EXPECT_EQ(result.vias_removed, 2u);
  EXPECT_TRUE(result.route.vias.empty());
  // The moved segment keeps its ends and its place in the list: the three collinear runs now share
  // layer 0 but are not merged into one.
  ASSERT_EQ(result.route.segments.size(), 3u);
  EXPECT_EQ(result.route.segments[1], Seg(Mm(10, 10), Mm(20, 10), 0));
  EXPECT_TRUE(result.after_findings.empty());
}

TEST(LayerExcursions, NothingIsProposedWhereTheSidesDifferOrCopperHoldsAVia) {
  struct Case {
    const char* name;
    Excursion excursion;
  };
  std::vector<Case> cases;
  {
    Case c{"branch at a via", {}};
    c.excursion.route.segments.push_back(Seg(Mm(10, 10), Mm(10, 15), 1));
    cases.push_back(c);
  }
  {
    Case c{"two vias stacked", {}};
    c.excursion.route.vias.push_back(ThroughVia(Mm(10, 10)));
    cases.push_back(c);
  }
  {
    Case c{"board track through a via", {}};
    // The track passes through the via at (10, 10) with its ends 2 mm away on either side, so
    // comparing end points alone would not find it.
    c.excursion.board.tracks.push_back(fixtures::MakeTrack(Mm(10, 8), Mm(10, 12), "F.Cu", 1));
    c.excursion.board.RebuildDerivedData();
    cases.push_back(c);
  }
  {
    Case c{"zero-length segment", {}};
    c.excursion.route.segments[1].end = c.excursion.route.segments[1].start;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    RouteOptimisationPolicy policy = NothingEnabled();
    policy.layer_excursions = true;
    RouteOptimisationResult result;
    // The pass counts into `result` through the state, so `result` has to outlive it. Zero
    // evaluated means the segment was turned down before it counted as a candidate.
    optimisation::OptimisationState state =
        optimisation::StartState(c.excursion.board, AllNets(c.excursion.board), c.excursion.config, policy, result,
                                 OptimisationAdmission::Clean, c.excursion.route, {});
    optimisation::CollapseLayerExcursions(state);
    EXPECT_EQ(result.layer_excursions_evaluated, 0u) << c.name;
  }
}

// The limit is tested before a candidate is counted, so the counter stays at 0 while the stop is
// still reported and both vias remain.
TEST(LayerExcursions, AnEvaluationLimitOfZeroStopsAtTheFirstEligibleSegment) {
  const RouteOptimisationResult result = Collapse(Excursion{}, 0);
  EXPECT_EQ(result.layer_excursions_evaluated, 0u);
  EXPECT_TRUE(result.stopped_by_limit);
  EXPECT_EQ(result.route.vias.size(), 2u);
}

TEST(CopperContacts, PadContainsTheWholeSizeRectangleOfAnyPad) {
  const Board board = PadBoard(30, 20, {{2, Mm(10, 10)}});
  struct Case {
    Point at;
    bool inside;
  };
  // The pad is 1 mm wide, so its rectangle ends 0.5 mm from the centre: x = 10.5 mm is inside,
  // edge included, and 1 nm more is outside.
  for (const Case& c : std::vector<Case>{{Mm(10, 10), true},
                                         {Mm(10.5, 10), true},
                                         {{10'500'001, 10'000'000}, false},
                                         // a round pad's rectangle corner, outside the circle
                                         {Mm(10.5, 10.5), true},
                                         {Mm(12, 10), false}}) {
    EXPECT_EQ(PadContains(board, c.at), c.inside) << c.at.x << "," << c.at.y;
  }
}

TEST(CopperContacts, FixedCopperAndPadCentresOfTheNet) {
  Board board = PadBoard(30, 20, {{1, Mm(10, 10)}});
  board.tracks.push_back(fixtures::MakeTrack(Mm(0, 5), Mm(20, 5), "B.Cu", 1));
  TrackArc arc;
  arc.start = Mm(0, 15);
  arc.mid = Mm(5, 17);
  arc.end = Mm(10, 15);
  arc.width = 250000;
  arc.layer = "F.Cu";
  arc.net = 1;
  board.track_arcs.push_back(arc);
  board.vias.push_back(fixtures::MakeVia(Mm(25, 5), 1));
  board.RebuildDerivedData();

  EXPECT_TRUE(FixedCopperTouches(board, Mm(10, 5), 1));  // middle of a track
  EXPECT_FALSE(FixedCopperTouches(board, Mm(10, 5), 2));
  EXPECT_TRUE(FixedCopperTouches(board, Mm(0, 15), 1));   // an arc's end
  EXPECT_FALSE(FixedCopperTouches(board, Mm(5, 17), 1));  // but not its middle
  EXPECT_TRUE(FixedCopperTouches(board, Mm(25, 5), 1));
  EXPECT_TRUE(PadCentredAt(board, Mm(10, 10), 1));
  // 0.2 mm off centre is still within the pad's copper, but only the exact centre counts here.
  EXPECT_FALSE(PadCentredAt(board, Mm(10.2, 10), 1));
  EXPECT_FALSE(PadCentredAt(board, Mm(10, 10), 2));
}

TEST(CopperContacts, TouchingLayersTakeSegmentsPassingThroughAndArcEnds) {
  RoutePreview route;
  route.segments = {Seg(Mm(0, 10), Mm(20, 10), 1), Seg(Mm(10, 10), Mm(10, 0), 0), Seg(Mm(10, 10), Mm(10, 20), 0, 2)};
  route.arcs = {RouteArc{Mm(10, 10), Mm(12, 12), Mm(14, 10), 2, 250000, 1}};
  std::set<RoutingLayer> layers;
  AddTouchingLayers(route, 1, Mm(10, 10), 1, layers);
  // Layer 1 comes from the segment whose middle is the point, and layer 2 from the arc starting
  // there. Layer 0 is absent because the call leaves out the segment at index 1, and the other one
  // on that layer belongs to net 2.
  EXPECT_EQ(layers, (std::set<RoutingLayer>{1, 2}));
}

}  // namespace
}  // namespace router::routing
