#include "routing/tree/via_trial_copper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_fixtures.h"
#include "routing/model/routing_model.h"

namespace router::routing {
namespace {

using fixtures::kMm;

Point At(std::int64_t x_mm, std::int64_t y_mm) { return {x_mm * kMm, y_mm * kMm}; }

TEST(ViaTrialCopper, TheCopperAroundAViaRunsOnThroughTheViasItPassesToAPadOrAJunction) {
  // Net 1 joins through pads at (10, 10) and (40, 10): F.Cu to a via at
  // (15, 10), B.Cu to a via at (25, 10), F.Cu on to the pad. Ripping the
  // first via's copper as far as the second via would leave that one with
  // copper on F.Cu alone, joined to nothing on B.Cu.
  const Board board = fixtures::ThroughHoleBoard(
      50, 30, {{0, ""}, {1, "A"}, {2, "B"}}, {{1, {{10, 10}, {40, 10}, {20, 20}}}, {2, {{5, 25}, {45, 25}}}});
  const auto segment = [](Point a, Point b, RoutingLayer layer, std::int32_t net) {
    return RouteSegment{a, b, layer, 250000, net};
  };
  const auto via = [](Point at) { return RouteVia{at, 600000, 300000, 1, 0, 1}; };
  struct Case {
    const char* name;
    RoutePreview routed;
    std::vector<std::size_t> segments;
    std::vector<Point> vias;
  };
  const std::vector<Case> cases = {
      {"through the second via to the pad",
       {{segment(At(10, 10), At(15, 10), 0, 1), segment(At(15, 10), At(25, 10), 1, 1),
         segment(At(25, 10), At(40, 10), 0, 1), segment(At(5, 25), At(45, 25), 1, 2)},
        {},
        {via(At(15, 10)), via(At(25, 10))}},
       {0, 1, 2},
       {At(15, 10), At(25, 10)}},
      {"to the junction where a branch leaves for the third pad",
       {{segment(At(10, 10), At(15, 10), 0, 1), segment(At(15, 10), At(20, 10), 1, 1),
         segment(At(20, 10), At(25, 10), 1, 1), segment(At(20, 10), At(20, 20), 1, 1),
         segment(At(25, 10), At(40, 10), 0, 1)},
        {},
        {via(At(15, 10)), via(At(25, 10))}},
       {0, 1},
       {At(15, 10)}},
  };
  for (const Case& c : cases) {
    const ViaChain chain = CopperThroughVia(board, c.routed, c.routed.vias.front());
    EXPECT_EQ(chain.segments, c.segments) << c.name;
    EXPECT_EQ(chain.vias, c.vias) << c.name;
  }
}


TEST(ViaTrialCopper, TheCopperANetsNewCopperMeetsIsItsRunsOnTheSameLayerOrAtAVia) {
  // Net 2 joins pads at (5, 20) and (35, 20), and in the third case one at
  // (20, 28) too; net 1's new copper is `laid`.
  const Board board = fixtures::ThroughHoleBoard(
      40, 30, {{0, ""}, {1, "A"}, {2, "B"}}, {{1, {{10, 2}, {10, 28}}}, {2, {{5, 20}, {35, 20}, {20, 28}}}});
  const auto segment = [](Point a, Point b, RoutingLayer layer, std::int32_t net) {
    return RouteSegment{a, b, layer, 250000, net};
  };
  const auto via = [](Point at, std::int32_t net) { return RouteVia{at, 600000, 300000, net, 0, 1}; };
  // F.Cu to a via at (15, 20), B.Cu on to the pad.
  const RoutePreview through_via{
      {segment(At(5, 20), At(15, 20), 0, 2), segment(At(15, 20), At(35, 20), 1, 2)}, {}, {via(At(15, 20), 2)}};
  // F.Cu throughout, a branch at (20, 20) to the third pad.
  const RoutePreview branched{{segment(At(5, 20), At(20, 20), 0, 2), segment(At(20, 20), At(35, 20), 0, 2),
                                        segment(At(20, 20), At(20, 28), 0, 2)},
                                       {},
                                       {}};
  struct Case {
    const char* name;
    RoutePreview routed;
    RoutePreview laid;
    std::vector<std::size_t> segments;
    std::vector<Point> vias;
  };
  const std::vector<Case> cases = {
      {"crossed on its layer: the run through the via, pad to pad",
       through_via,
       {{segment(At(10, 2), At(10, 28), 0, 1)}, {}, {}},
       {0, 1},
       {At(15, 20)}},
      {"crossed on the other layer only: it stays", through_via, {{segment(At(10, 2), At(10, 28), 1, 1)}, {}, {}}, {}, {}},
      {"beside a via of the new copper",
       through_via,
       {{}, {}, {via(Point{25 * kMm, 20 * kMm + kMm / 2}, 1)}},
       {0, 1},
       {At(15, 20)}},
      {"crossed on its layer: the run as far as the branch", branched, {{segment(At(10, 2), At(10, 28), 0, 1)}, {}, {}},
       {0}, {}},
  };
  for (const Case& c : cases) {
    const ViaChain met = CopperMeeting(board, c.routed, 2, c.laid, 250000);
    EXPECT_EQ(met.segments, c.segments) << c.name;
    EXPECT_EQ(met.vias, c.vias) << c.name;
  }
}

}  // namespace
}  // namespace router::routing
