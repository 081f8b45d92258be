/*
 * Pins down the relay operator, which takes the run of copper that leaves a through via on one
 * layer and lays it on the via's other layer, so that the via is no longer needed. Some tests go
 * through OptimiseRoute and read the kept moves and the refusal tally from the result. Others call
 * the inner steps on hand-made routes: RelayKeys lists the candidate vias, then WalkRelayRun
 * follows one key's run to its far end or returns a refusal code. The last test checks a margin
 * calculation on plain numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "optimise_fixtures.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"

namespace router::routing {
namespace {

using namespace optimise_fixtures;
using optimisation::RelayKey;
using optimisation::RelayKeys;
using optimisation::WalkRelayRun;

// Switches everything off before enabling relays, so the counters and the final route in these
// tests are the work of this one operator.
RouteOptimisationResult Relay(const Board& board, const RoutingConfig& config, const RoutePreview& route) {
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.relays = true;
  return OptimiseRoute(board, AllNets(board), config, route, policy);
}

// A through-hole pad has copper on both layers, so the run may arrive on either one. The kept move
// reads net 1, via at (15, 10) mm, from layer 0 to layer 1, one via removed, 0 nm added.
TEST(Relays, ARunEndingAtAThroughHolePadIsRelaidOnTheOtherLayer) {
  const Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(25, 10)}});
  const RouteOptimisationResult result =
      Relay(board, fixtures::ConfigFor(board, AnglePolicy::Orthogonal), ViaBetweenPads());
  EXPECT_EQ(result.relays_applied, 1u);
  ASSERT_EQ(result.relays_kept.size(), 1u);
  // Both directions remove the via for nothing; the run on layer 0 comes first.
  EXPECT_EQ(result.relays_kept[0], (ViaLengthMove{1, Mm(15, 10), 0, 1, 1, 0}));
  EXPECT_EQ(result.vias_removed, 1u);
  EXPECT_TRUE(result.route.vias.empty());
  EXPECT_EQ(result.route.segments,
            (std::vector<RouteSegment>{Seg(Mm(5, 10), Mm(15, 10), 1), Seg(Mm(15, 10), Mm(25, 10), 1)}));
  EXPECT_TRUE(result.after_findings.empty());
}

TEST(Relays, ARunEndingAtASurfacePadStays) {
  Board board = PadBoard(30, 20, {{1, Mm(5, 10)}});
  // This pad has copper on one side, so the layer 0 run that ends here cannot move to layer 1. The
  // via can still go by moving the other run, which ends at the through-hole pad, from layer 1 to
  // layer 0.
  board.footprints.push_back(fixtures::Part("U1", Mm(25, 10), {fixtures::SurfacePad("1", {0, 0}, 1, {2 * kMm, kMm})}));
  board.RebuildDerivedData();
  const RouteOptimisationResult result =
      Relay(board, fixtures::ConfigFor(board, AnglePolicy::Orthogonal), ViaBetweenPads());
  ASSERT_TRUE(result.input_findings.empty()) << result.input_findings[0].code;
  EXPECT_EQ(result.relay_refusals.at("RELAY_FAR_END_SURFACE_PAD"), 1u);
  ASSERT_EQ(result.relays_kept.size(), 1u);
  EXPECT_EQ(result.relays_kept[0], (ViaLengthMove{1, Mm(15, 10), 1, 0, 1, 0}));
}

TEST(Relays, AFarViaGoesWithTheRunWhenEverythingElseThereIsOnTheTargetLayer) {
  const Excursion excursion;
  const RouteOptimisationResult result = Relay(excursion.board, excursion.config, excursion.route);
  ASSERT_FALSE(result.relays_kept.empty());
  EXPECT_EQ(result.relays_kept[0].vias_removed, 2u);
  EXPECT_EQ(result.vias_removed, 2u);
  EXPECT_TRUE(result.route.vias.empty());

  // With a third layer leaving the far via, that via stays.
  Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(25, 10)}, {1, Mm(20, 15)}});
  // The new inner layer takes index 1 and pushes the bottom to 2, so the vias and the old layer 1
  // segments below must be renumbered before the route fits this board.
  board.layers.insert(board.layers.begin() + 1, Layer{1, "In1.Cu", true});
  board.RebuildDerivedData();
  RoutePreview route = excursion.route;
  for (RouteVia& via : route.vias) via.bottom = 2;
  for (RouteSegment& segment : route.segments) segment.layer = segment.layer == 1 ? 2 : 0;
  // Joins the inner layer at the far via to the pad at (20, 15) mm. That copper still needs the
  // via after the run has moved, so the count falls from two to one.
  route.segments.push_back(Seg(Mm(20, 10), Mm(20, 15), 1));
  const RouteOptimisationResult third = Relay(board, fixtures::ConfigFor(board, AnglePolicy::Orthogonal), route);
  ASSERT_TRUE(third.input_findings.empty()) << third.input_findings[0].code;
  ASSERT_FALSE(third.relays_kept.empty());
  EXPECT_EQ(third.relays_kept[0].vias_removed, 1u);
}

TEST(Relays, KeysComeTwoPerPlainViaInNetPositionAndLayerOrder) {
  const Board board = PadBoard(30, 20, {});
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  RoutePreview route;
  // Net 5 stands before net 2 here, so the order expected below can come from sorting alone and
  // not from the order of the route.
  route.segments = {Seg(Mm(5, 5), Mm(5, 8), 1, 5), Seg(Mm(5, 5), Mm(8, 5), 0, 5), Seg(Mm(20, 5), Mm(20, 8), 0, 2),
                    Seg(Mm(20, 5), Mm(23, 5), 1, 2)};
  route.vias = {ThroughVia(Mm(5, 5), 5), ThroughVia(Mm(20, 5), 2)};
  std::uint64_t not_plain = 0;
  EXPECT_EQ(RelayKeys(board, config, route, not_plain),
            (std::vector<RelayKey>{{2, Mm(20, 5), 0}, {2, Mm(20, 5), 1}, {5, Mm(5, 5), 0}, {5, Mm(5, 5), 1}}));
  EXPECT_EQ(not_plain, 0u);
}

// Each case spoils the one via of the route in a single way, so an empty key list must come with a
// not_plain count of exactly 1.
TEST(Relays, ViasThatAreNoPlainLayerChangeGiveNoKey) {
  const RoutePreview plain = ViaBetweenPads();
  struct Case {
    const char* name;
    Board board;
    RoutePreview route;
  };
  const Board bare = PadBoard(30, 20, {});
  std::vector<Case> cases;
  cases.push_back({"segments on one layer", bare, plain});
  cases.back().route.segments[0].layer = 0;
  cases.push_back({"not through the stackup", bare, plain});
  cases.back().route.vias[0].bottom = 0;
  cases.push_back({"an arc ends there", bare, plain});
  cases.back().route.arcs = {RouteArc{Mm(15, 10), Mm(17, 12), Mm(19, 10), 0, 250000, 1}};
  cases.push_back({"inside a pad", PadBoard(30, 20, {{2, Mm(15.3, 10)}}), plain});
  cases.push_back({"board copper of the net", bare, plain});
  cases.back().board.tracks.push_back(fixtures::MakeTrack(Mm(15, 5), Mm(15, 10), "F.Cu", 1));
  for (const Case& c : cases) {
    std::uint64_t not_plain = 0;
    EXPECT_TRUE(RelayKeys(c.board, fixtures::ConfigFor(c.board, AnglePolicy::Orthogonal), c.route, not_plain).empty())
        << c.name;
    EXPECT_EQ(not_plain, 1u) << c.name;
  }
}

TEST(Relays, ViasThatAreNoPlainLayerChangeAreTalliedByBothOperators) {
  // A board track of the net ends at the via: no plain layer change.
  Board board = PadBoard(30, 20, {{1, Mm(5, 10)}, {1, Mm(25, 10)}});
  board.tracks.push_back(fixtures::MakeTrack(Mm(15, 5), Mm(15, 10), "F.Cu", 1));
  board.RebuildDerivedData();
  const RoutePreview route = ViaBetweenPads();
  RouteOptimisationPolicy policy = NothingEnabled();
  policy.relays = policy.rejoins = true;
  const RouteOptimisationResult result =
      OptimiseRoute(board, AllNets(board), fixtures::ConfigFor(board, AnglePolicy::Orthogonal), route, policy);
  ASSERT_TRUE(result.input_findings.empty()) << result.input_findings[0].code;
  EXPECT_EQ(result.relay_refusals, (RefusalTally{{"RELAY_VIA_NOT_PLAIN", 1}}));
  EXPECT_EQ(result.rejoin_refusals, (RefusalTally{{"RELAY_VIA_NOT_PLAIN", 1}}));
  EXPECT_EQ(result.relays_proposed + result.rejoins_proposed, 0u);
}

TEST(Relays, ARunHoldsAtMost1024Segments) {
  const Board board = PadBoard(30, 20, {});
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  const Point via = Mm(1, 10);
  for (const std::uint64_t length : {1024u, 1025u}) {
    RoutePreview route;
    route.segments = {Seg(via, Mm(1, 15), 1)};
    for (std::uint64_t i = 0; i < length; ++i) {
      // Segments of 1000 nm laid end to end: 1024 of them run from x = 1 mm to x = 2.024 mm, and
      // one more makes the whole walk a refusal.
      const std::int64_t x = via.x + static_cast<std::int64_t>(i) * 1000;
      route.segments.push_back(Seg({x, via.y}, {x + 1000, via.y}, 0));
    }
    route.vias = {ThroughVia(via)};
    const optimisation::Refusable<optimisation::RelayRun> walked = WalkRelayRun(board, config, route, {1, via, 0});
    if (length == 1024) {
      ASSERT_TRUE(walked.value) << walked.refusal;
      EXPECT_EQ(walked.value->segments.size(), 1024u);
      EXPECT_EQ(walked.value->far_end, (Point{via.x + 1024 * 1000, via.y}));
      EXPECT_EQ(walked.value->target_layer, 1);
    } else {
      EXPECT_FALSE(walked.value);
      EXPECT_EQ(walked.refusal, "RELAY_RUN_NOT_PLAIN");
    }
  }
}

TEST(Relays, ALooseEndOfTheNetWithinReachOfTheRunTouchesIt) {
  const Board board = PadBoard(30, 20, {});
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  struct Case {
    std::int64_t gap_nm;  // from the run's centre line to the stub's end
    const char* refusal;
  };
  // Half the stub's width plus half the run's: 125000 + 125000 nm.
  for (const Case& c : std::vector<Case>{{250000, "RELAY_RUN_TOUCHED"}, {250001, ""}}) {
    RoutePreview route;
    // The stub shares net 1 with the run and lies halfway along it, away from both ends, so the
    // distance alone decides. At a gap of 250000 nm the edges just meet, and that already counts
    // as touching.
    route.segments = {Seg(Mm(10, 10), Mm(10, 15), 1), Seg(Mm(10, 10), Mm(20, 10), 0),
                      Seg({15'000'000, 10'000'000 + c.gap_nm}, Mm(15, 14), 0)};
    route.vias = {ThroughVia(Mm(10, 10))};
    const optimisation::Refusable<optimisation::RelayRun> walked =
        WalkRelayRun(board, config, route, {1, Mm(10, 10), 0});
    EXPECT_EQ(walked.refusal, c.refusal) << c.gap_nm;
  }
  // A run whose width changes halfway is refused, not cut short.
  RoutePreview widths;
  widths.segments = {Seg(Mm(10, 10), Mm(10, 15), 1), Seg(Mm(10, 10), Mm(15, 10), 0),
                     Seg(Mm(15, 10), Mm(20, 10), 0, 1, 300000)};
  widths.vias = {ThroughVia(Mm(10, 10))};
  EXPECT_EQ(WalkRelayRun(board, config, widths, {1, Mm(10, 10), 0}).refusal, "RELAY_RUN_NOT_PLAIN");
  // The same place asked for net 2: a key matches a via by net as well as by position.
  EXPECT_EQ(WalkRelayRun(board, config, widths, {2, Mm(10, 10), 0}).refusal, "RELAY_VIA_GONE");
}

// With a run length of 20 mm and an end distance of 10 mm, the ellipse reaches sqrt(20 * 20 - 10 *
// 10) / 2 = 8.66 mm to the side, which is 87 percent of the distance. A run no longer than its
// distance would give 0 and is held at 1; a huge ratio, or a distance of zero, gives 100000.
TEST(Relays, TheBoundedMarginIsTheEllipseOfTheRunLength) {
  EXPECT_EQ(optimisation::BoundedMarginPercent(10e6, 10e6), 1);
  EXPECT_EQ(optimisation::BoundedMarginPercent(20e6, 10e6), 87);  // sqrt(3) / 2
  EXPECT_EQ(optimisation::BoundedMarginPercent(1e12, 1.0), 100000);
  EXPECT_EQ(optimisation::BoundedMarginPercent(0.0, 0.0), 100000);
}

}  // namespace
}  // namespace router::routing
