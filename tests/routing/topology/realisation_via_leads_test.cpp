#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "core/board_model.h"
#include "realisation_fixtures.h"
#include "routing/model/routing_model.h"
#include "routing/topology/realisation.h"
#include "routing/topology/realisation_internal.h"

namespace router::routing {
namespace {

RouteSegment Seg(Point a, Point b, RoutingLayer layer = 0, std::int32_t net = 7) {
  return RouteSegment{a, b, layer, 250000, net};
}

RouteVia ViaAt(Point at, std::int32_t net = 7, std::int64_t diameter = 800000) {
  return RouteVia{at, diameter, diameter / 2, net, 0, 1};
}

// A chain from the pad at (0, 0): a lead, then two more segments.
std::vector<RouteSegment> Chain() {
  return {Seg({0, 0}, {300000, 0}, 1), Seg({300000, 0}, {1000000, 0}, 1), Seg({1000000, 0}, {2000000, 0}, 1)};
}

TEST(ViaLeads, EscapeToViaPutsTheCopperUpToTheSpotOnThePadLayer) {
  // From the start, the spot inside segment 0.
  std::vector<RouteSegment> segments = Chain();
  std::vector<bool> leads{true, false, false};
  ASSERT_TRUE(EscapeToVia(segments, leads, true, Escape{{200000, 0}, 200000, 0}, 0, {}));
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0], Seg({0, 0}, {200000, 0}, 0));
  EXPECT_EQ(segments[1], Seg({200000, 0}, {300000, 0}, 1));
  EXPECT_EQ(leads, (std::vector<bool>{true, false, false, false}));

  // From the end, the spot inside the last segment.
  segments = Chain();
  leads = {false, false, true};
  ASSERT_TRUE(EscapeToVia(segments, leads, false, Escape{{1800000, 0}, 200000, 2}, 0, {}));
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[2], Seg({1000000, 0}, {1800000, 0}, 1));
  EXPECT_EQ(segments[3], Seg({1800000, 0}, {2000000, 0}, 0));
  EXPECT_EQ(leads, (std::vector<bool>{false, false, false, true}));

  // A spot at the far end of its segment: no split.
  segments = Chain();
  leads = {true, false, false};
  ASSERT_TRUE(EscapeToVia(segments, leads, true, Escape{{1000000, 0}, 1000000, 1}, 0, {}));
  EXPECT_EQ(segments, (std::vector<RouteSegment>{Seg({0, 0}, {300000, 0}, 0), Seg({300000, 0}, {1000000, 0}, 0),
                                                 Seg({1000000, 0}, {2000000, 0}, 1)}));

  // A via at a joint on the way stops the walk; what was walked stays moved.
  segments = Chain();
  leads = {true, false, false};
  EXPECT_FALSE(EscapeToVia(segments, leads, true, Escape{{1500000, 0}, 1500000, 2}, 0, {ViaAt({300000, 0})}));
  EXPECT_EQ(segments[0].layer, 0);
  EXPECT_EQ(segments[1].layer, 1);
  EXPECT_EQ(segments.size(), 3u);

  // An empty chain, and a segment past its end.
  segments.clear();
  leads.clear();
  EXPECT_FALSE(EscapeToVia(segments, leads, true, Escape{{0, 0}, 0, 0}, 0, {}));
  segments = Chain();
  leads = {false, false, false};
  EXPECT_FALSE(EscapeToVia(segments, leads, true, Escape{{0, 0}, 0, 9}, 0, {}));
}

TEST(ViaLeads, EarlierViaOfTheNetBendsAGrazingSegmentThroughItsCentre) {
  // 300000 from the centre is closer than 400000 + 125000.
  std::vector<RouteSegment> segments{Seg({0, 0}, {2000000, 0})};
  std::vector<bool> leads{false};
  LeadRunsThroughEarlierVias(segments, leads, {ViaAt({1000000, 300000}, 8)}, 7);
  EXPECT_EQ(segments.size(), 1u);  // another net's via is not ours to join
  LeadRunsThroughEarlierVias(segments, leads, {ViaAt({1000000, 300000})}, 7);
  EXPECT_EQ(segments, (std::vector<RouteSegment>{Seg({0, 0}, {1000000, 300000}), Seg({1000000, 300000}, {2000000, 0})}));
  EXPECT_EQ(leads, (std::vector<bool>{false, false}));

  // Neither a lead nor the segment beside one is bent.
  for (const std::vector<bool>& flags : {std::vector<bool>{true, false}, std::vector<bool>{false, true}}) {
    segments = {Seg({-500000, 0}, {0, 0}), Seg({0, 0}, {2000000, 0})};
    leads = flags;
    const std::vector<RouteSegment> before = segments;
    LeadRunsThroughEarlierVias(segments, leads, {ViaAt({1000000, 300000})}, 7);
    EXPECT_EQ(segments, before);
  }
}

TEST(ViaLeads, OwnViaStraightensTheRunThatGrazesIt) {
  const Point v{3000000, 0};
  // a -> b -> c -> v where b -> c passes 200000 from v.
  const std::vector<RouteSegment> run{Seg({0, 1000000}, {1000000, 1000000}), Seg({1000000, 1000000}, {2900000, 200000}),
                                      Seg({2900000, 200000}, v)};
  std::vector<RouteSegment> segments = run;
  std::vector<bool> leads{false, false, false};
  LeadRunsThroughOwnVias(segments, leads, {ViaAt(v)});
  EXPECT_EQ(segments, (std::vector<RouteSegment>{Seg({0, 1000000}, {1000000, 1000000}), Seg({1000000, 1000000}, v)}));
  EXPECT_EQ(leads, (std::vector<bool>{false, false}));

  // A graze on another layer, or beyond a layer change, is left alone.
  segments = run;
  segments[1].layer = 1;
  leads = {false, false, false};
  const std::vector<RouteSegment> before = segments;
  LeadRunsThroughOwnVias(segments, leads, {ViaAt(v)});
  EXPECT_EQ(segments, before);
}

TEST(ViaLeads, SpreadCloseViaPairsPushesOverlappingViasApartAlongTheChain) {
  // Two layer changes 500000 apart on a straight chain: 0 -> 1 -> 0.
  const std::vector<RouteSegment> chain{Seg({0, 0}, {2000000, 0}, 0), Seg({2000000, 0}, {2500000, 0}, 1),
                                        Seg({2500000, 0}, {5000000, 0}, 0)};
  const std::vector<RouteVia> vias{ViaAt({2000000, 0}), ViaAt({2500000, 0})};
  std::vector<RouteSegment> segments = chain;
  std::vector<bool> leads(3, false);
  std::vector<RouteVia> moved = vias;
  std::vector<Point> asked;
  realisation_detail::SpreadCloseViaPairs(segments, leads, moved, [&](const RouteVia&, Point at) {
    asked.push_back(at);
    return true;
  });
  // The first shift tried moves each via 25000 outward; the shifts grow by
  // 50000 a try until the centres are at least 800001 apart.
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0], (Point{1975000, 0}));
  EXPECT_EQ(asked[1], (Point{2525000, 0}));
  EXPECT_EQ(moved[0].position, (Point{1825000, 0}));
  EXPECT_EQ(moved[1].position, (Point{2675000, 0}));
  EXPECT_EQ(segments, (std::vector<RouteSegment>{Seg({0, 0}, {1825000, 0}, 0), Seg({1825000, 0}, {2000000, 0}, 1),
                                                 Seg({2000000, 0}, {2500000, 0}, 1),
                                                 Seg({2500000, 0}, {2675000, 0}, 1),
                                                 Seg({2675000, 0}, {5000000, 0}, 0)}));
  EXPECT_EQ(leads.size(), 5u);

  // Nowhere to sit, or a gap in the chain: nothing moves.
  for (const bool gap : {false, true}) {
    segments = chain;
    if (gap) segments[2].start = {2600000, 0};
    leads.assign(3, false);
    moved = vias;
    const std::vector<RouteSegment> before = segments;
    realisation_detail::SpreadCloseViaPairs(segments, leads, moved, [gap](const RouteVia&, Point) { return gap; });
    EXPECT_EQ(segments, before);
    EXPECT_EQ(moved, vias);
  }

  // An empty predicate is a programming error, raised once a pair is tried.
  segments = chain;
  leads.assign(3, false);
  moved = vias;
  EXPECT_THROW(realisation_detail::SpreadCloseViaPairs(segments, leads, moved, {}), std::bad_function_call);
}

}  // namespace
}  // namespace router::routing
