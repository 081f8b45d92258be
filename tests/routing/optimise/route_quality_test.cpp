/*
 * Checks how routes are measured, compared and named. MeasureRouteQuality turns a route into
 * counts and a length held as a lower and an upper bound; CompareRouteQuality and RouteIsNoLonger
 * judge two such values, and JudgeCandidateQuality decides whether a candidate is kept.
 * CanonicalRouteText and RouteIdentity give the same copper the same name however it is listed.
 * The remaining tests cover the ordering of via-removing moves and the thinning of the frontier.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"

namespace router::routing {
namespace {

RouteQuality Lengths(std::uint64_t vias, std::uint64_t lower, std::uint64_t upper) {
  RouteQuality quality;
  quality.vias = vias;
  quality.length_lower_nm = lower;
  quality.length_upper_nm = upper;
  return quality;
}

RouteVia Via(Point at, std::int32_t net, std::int64_t diameter = 800000) {
  return RouteVia{at, diameter, 400000, net, 0, 1};
}

TEST(RouteQuality, OrderDecidesByViasOverlapsSureLengthThenJoinsAndPrimitives) {
  struct Case {
    RouteQuality a;
    RouteQuality b;
    QualityOrder expected;
  };
  // An exact length (both bounds 100) shared by the four values built from this one removes length
  // from the decision, so joins and then primitives settle it.
  RouteQuality fewer_joins = Lengths(0, 100, 100);
  fewer_joins.sharp_joins = 2;
  RouteQuality more_joins = fewer_joins;
  more_joins.sharp_joins = 3;
  RouteQuality fewer_primitives = fewer_joins;
  fewer_primitives.primitives = 1;
  RouteQuality more_primitives = fewer_joins;
  more_primitives.primitives = 2;
  RouteQuality overlapping = Lengths(1, 10, 10);
  overlapping.overlapping_via_pairs = 1;
  const std::vector<Case> cases = {
      {Lengths(0, 100, 120), Lengths(0, 110, 130), QualityOrder::incomparable},
      {Lengths(0, 100, 100), Lengths(0, 101, 150), QualityOrder::better},
      {Lengths(0, 101, 150), Lengths(0, 100, 100), QualityOrder::worse},
      // A via fewer is better whatever the length.
      {Lengths(1, 9000, 9000), Lengths(2, 10, 10), QualityOrder::better},
      {overlapping, Lengths(1, 9000, 9000), QualityOrder::worse},
      {fewer_joins, more_joins, QualityOrder::better},
      {fewer_primitives, more_primitives, QualityOrder::better},
      {more_primitives, more_primitives, QualityOrder::equal},
  };
  // In the first case the ranges 100..120 and 110..130 overlap, so neither route is surely
  // shorter: incomparable. In the second the upper bound 100 lies below the other lower bound 101,
  // which is better.
  for (const Case& c : cases) {
    EXPECT_EQ(CompareRouteQuality(c.a, c.b), c.expected)
        << c.a.length_lower_nm << ".." << c.a.length_upper_nm << " against " << c.b.length_lower_nm << ".."
        << c.b.length_upper_nm;
  }
}

TEST(RouteQuality, NoLongerNeedsTheUpperBoundAtMostTheOtherLowerOrEqualIntervals) {
  EXPECT_TRUE(RouteIsNoLonger(Lengths(0, 100, 120), Lengths(0, 120, 140)));
  // 121 exceeds the other lower bound of 120 by 1, so the first route might be the longer one.
  // Equal ranges pass in the next line although 120 exceeds 100.
  EXPECT_FALSE(RouteIsNoLonger(Lengths(0, 100, 121), Lengths(0, 120, 140)));
  EXPECT_TRUE(RouteIsNoLonger(Lengths(0, 100, 120), Lengths(0, 100, 120)));
}

TEST(RouteQuality, MeasuresViasOverlapsOfOneNetLengthsAndPrimitives) {
  RoutePreview route;
  route.segments = {{{0, 0}, {1000, 0}, 0, 250000, 1}, {{1000, 0}, {1000, 3000}, 0, 250000, 1}};
  route.vias = {Via({0, 0}, 1), Via({100, 0}, 1), Via({200, 0}, 1),
                // another net at the same centre adds nothing
                Via({0, 0}, 2),
                // touching discs (centres one diameter apart) do not overlap
                Via({5000000, 0}, 3), Via({5800000, 0}, 3)};
  const RouteQuality quality = MeasureRouteQuality(route);
  EXPECT_EQ(quality.vias, 6u);
  // The three vias of net 1 lie within 200 nm of each other with discs of 800000 nm, so all their
  // pairs overlap: 3, not the 2 of a chain of neighbours.
  EXPECT_EQ(quality.overlapping_via_pairs, 3u);
  EXPECT_EQ(quality.length_lower_nm, 4000u);
  EXPECT_EQ(quality.length_upper_nm, 4000u);
  EXPECT_EQ(quality.primitives, 2u);
  EXPECT_EQ(quality.sharp_joins, 1u);

  EXPECT_EQ(MeasureRouteQuality(RoutePreview{}), RouteQuality{});
}

// The optimiser prices copper by its Euclidean length, never by the
// octilinear measure of route shaping (7000 nm for this segment).
TEST(RouteQuality, LengthIsEuclidean) {
  RoutePreview route;
  route.segments = {{{0, 0}, {3000, 4000}, 0, 250000, 1}};
  EXPECT_EQ(MeasureRouteQuality(route).length_lower_nm, 5000u);
  EXPECT_EQ(MeasureRouteQuality(route).length_upper_nm, 5000u);
  EXPECT_EQ(CopperLengthLowerNm(route), 5000u);
}

TEST(RouteQuality, LengthsSaturateAtTheLargestUnsignedValue) {
  RoutePreview route;
  const std::int64_t far = std::numeric_limits<std::int64_t>::max();
  // Two such segments add up to 2^64 - 2 and still fit; the third makes the sum overflow, where it
  // must stay at the maximum instead of wrapping to a smaller length.
  route.segments = {{{0, 0}, {far, 0}, 0, 1, 1}, {{0, 5}, {far, 5}, 0, 1, 1}, {{0, 9}, {far, 9}, 0, 1, 1}};
  const RouteQuality quality = MeasureRouteQuality(route);
  EXPECT_EQ(quality.length_lower_nm, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(quality.length_upper_nm, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(CopperLengthLowerNm(route), std::numeric_limits<std::uint64_t>::max());
}

TEST(RouteIdentity, CanonicalTextIgnoresOrderAndDirectionButEqualityDoesNot) {
  RoutePreview route;
  route.segments = {{{1000, 2000}, {500, 2500}, 0, 250000, 3}, {{0, 0}, {0, 10}, 1, 200000, 3}};
  route.arcs = {{{0, 0}, {5, 1}, {10, 0}, 0, 100, 3}};
  route.vias = {{{7, 8}, 800000, 400000, -1, 0, 1}};
  RoutePreview shuffled;
  shuffled.segments = {{{0, 10}, {0, 0}, 1, 200000, 3}, {{500, 2500}, {1000, 2000}, 0, 250000, 3}};
  shuffled.arcs = {{{10, 0}, {5, 1}, {0, 0}, 0, 100, 3}};
  shuffled.vias = route.vias;

  // Segment and arc lines hold kind, net, layer, width and points, and the lines are sorted. Ends
  // are put in ascending order: (1000, 2000) to (500, 2500) becomes 500 2500 1000 2000, while an
  // arc's mid point stays between its ends.
  EXPECT_EQ(CanonicalRouteText(route),
            "a 3 0 100 0 0 5 1 10 0\n"
            "s 3 0 250000 500 2500 1000 2000\n"
            "s 3 1 200000 0 0 0 10\n"
            "v -1 7 8 800000 400000 0 1\n");
  EXPECT_EQ(CanonicalRouteText(shuffled), CanonicalRouteText(route));
  EXPECT_EQ(RouteIdentity(shuffled), RouteIdentity(route));
  // Equality compares the lists as they stand, so a test for the same copper has to use the
  // identity or the text.
  EXPECT_FALSE(shuffled == route);
  EXPECT_TRUE(route == RoutePreview(route));

  RoutePreview single;
  single.segments = {{{1000, 2000}, {500, 2500}, 0, 250000, 3}};
  EXPECT_EQ(CanonicalRouteText(single), "s 3 0 250000 500 2500 1000 2000\n");
}

TEST(RouteIdentity, EmptyRouteHasTheEmptyTextAndTheOffsetBasis) {
  EXPECT_EQ(CanonicalRouteText(RoutePreview{}), "");
  // With no text to feed in, the hash keeps its starting value, written as 16 hex digits.
  EXPECT_EQ(RouteIdentity(RoutePreview{}), "cbf29ce484222325");
  EXPECT_EQ(RouteIdentity(RoutePreview{}).size(), 16u);
}

TEST(RouteQuality, AdmissionNames) {
  EXPECT_EQ(OptimisationAdmissionName(OptimisationAdmission::Clean), "clean");
  EXPECT_EQ(OptimisationAdmissionName(OptimisationAdmission::ViaBorderRepair), "via-border-repair");
  EXPECT_EQ(OptimisationAdmissionName(OptimisationAdmission::Incomplete), "incomplete");
  EXPECT_EQ(OptimisationAdmissionName(OptimisationAdmission::Refused), "refused");
  EXPECT_EQ(OptimisationAdmissionName(static_cast<OptimisationAdmission>(9)), "refused");
}

TEST(CheaperPerVia, LessLengthPerViaThenMoreViasThenNetPositionAndLayer) {
  const ViaLengthMove two_for_300{5, {0, 0}, 0, 1, 2, 300};
  const ViaLengthMove one_for_200{5, {0, 0}, 0, 1, 1, 200};
  // 300 nm for two vias is 150 per via, which beats 200 although the total is larger.
  EXPECT_TRUE(CheaperPerVia(two_for_300, one_for_200));
  EXPECT_FALSE(CheaperPerVia(one_for_200, two_for_300));
  // 150 per via either way: more vias removed first.
  const ViaLengthMove one_for_150{5, {0, 0}, 0, 1, 1, 150};
  EXPECT_TRUE(CheaperPerVia(two_for_300, one_for_150));
  // Equal cost and count: net, then x, y and the removed run's layer.
  const ViaLengthMove net_2{2, {9, 9}, 1, 0, 1, 100};
  const ViaLengthMove net_3{3, {0, 0}, 0, 1, 1, 100};
  EXPECT_TRUE(CheaperPerVia(net_2, net_3));
  const ViaLengthMove layer_0{3, {0, 0}, 0, 1, 1, 100};
  const ViaLengthMove layer_1{3, {0, 0}, 1, 0, 1, 100};
  EXPECT_TRUE(CheaperPerVia(layer_0, layer_1));
  // A move is not cheaper than itself: the order is strict, as standard sorting requires of a
  // comparison.
  EXPECT_FALSE(CheaperPerVia(layer_0, layer_0));
  // A shortening move comes before any lengthening one.
  EXPECT_TRUE(CheaperPerVia(ViaLengthMove{9, {0, 0}, 0, 1, 1, -50}, one_for_150));
}

TEST(CommitStep, QualityGateKeepsOnlyStrictlyBetterAndNeverTradesAViaForLength) {
  using optimisation::JudgeCandidateQuality;
  using optimisation::QualityGate;
  // The upper bound 130 exceeds the other lower bound 110, so the copper might be longer and the
  // saved via does not excuse it. At 110 in the next line the bounds just meet and the candidate
  // is kept.
  EXPECT_EQ(JudgeCandidateQuality(Lengths(1, 100, 130), Lengths(2, 110, 120)), QualityGate::ViasForLength);
  EXPECT_EQ(JudgeCandidateQuality(Lengths(1, 100, 110), Lengths(2, 110, 120)), QualityGate::Kept);
  EXPECT_EQ(JudgeCandidateQuality(Lengths(2, 100, 120), Lengths(2, 110, 130)), QualityGate::NotBetter);
  EXPECT_EQ(JudgeCandidateQuality(Lengths(2, 100, 100), Lengths(2, 100, 100)), QualityGate::NotBetter);
  EXPECT_EQ(JudgeCandidateQuality(Lengths(2, 90, 99), Lengths(2, 100, 100)), QualityGate::Kept);
}

TEST(ViaLengthFrontier, PointsBeatenOnBothCountsByALaterPointAreDropped) {
  std::vector<ViaLengthFrontierPoint> points;
  for (const auto& [vias, length] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10, 1000}, {9, 1050}, {8, 1040}}) {
    ViaLengthFrontierPoint point;
    point.quality = Lengths(vias, length, length);
    points.push_back(point);
  }
  // The point with 9 vias and 1050 nm falls to the one with 8 and 1040. The point with 10 vias
  // stays, because its 1000 nm is the shortest. The vector is changed in place and the number
  // dropped is returned.
  EXPECT_EQ(optimisation::DropDominatedPoints(points), 1u);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].quality.vias, 10u);
  EXPECT_EQ(points[1].quality.vias, 8u);
}

}  // namespace
}  // namespace router::routing
