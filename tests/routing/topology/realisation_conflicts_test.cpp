/*
 * Checks the search for spacing conflicts between laid sections of routed copper and the grouping
 * of those conflicts. FindRealisationConflicts compares one tested section with a list of others,
 * given either a fixed clearance or a configuration with net rules.
 * BuildRealisationConflictComponents joins conflicts into groups of linked sections. Several cases
 * sit right at a distance limit, so a changed comparison shows up here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/topology/realisation.h"

namespace router::routing {
namespace {

RealisedSection WithSegments(std::uint64_t id, std::vector<RouteSegment> segments) {
  RealisedSection section;
  section.section = id;
  section.outcome = RealisationOutcome::realised;
  section.segments = std::move(segments);
  return section;
}

RealisedSection WithVia(std::uint64_t id, RouteVia via) {
  RealisedSection section;
  section.section = id;
  section.outcome = RealisationOutcome::realised;
  section.vias = {via};
  return section;
}

TEST(RealisationConflicts, SegmentsConflictOnlyOnOneLayerBetweenNets) {
  const RouteSegment a{{0, 0}, {1000000, 1000000}, 0, 250000, 1};
  const RouteSegment crossing{{0, 1000000}, {1000000, 0}, 1, 250000, 2};
  const RealisedSection tested = WithSegments(4, {a});
  EXPECT_TRUE(FindRealisationConflicts(tested, {}, 200000).empty());
  EXPECT_TRUE(FindRealisationConflicts(tested, {WithSegments(4, {crossing})}, 200000).empty());  // itself
  EXPECT_TRUE(FindRealisationConflicts(tested, {WithSegments(1, {crossing})}, 200000).empty());  // other layer

  RouteSegment same_layer = crossing;
  same_layer.layer = 0;
  const auto found = FindRealisationConflicts(tested, {WithSegments(1, {same_layer})}, 200000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, RealisationConflictKind::segment_segment);
  EXPECT_EQ(found[0].section, 4u);
  EXPECT_EQ(found[0].other_section, 1u);
  EXPECT_EQ(found[0].layer, std::optional<RoutingLayer>{0});
  EXPECT_EQ(found[0].other_net, 2);

  RouteSegment same_net = same_layer;
  same_net.net = 1;
  EXPECT_TRUE(FindRealisationConflicts(tested, {WithSegments(1, {same_net})}, 200000).empty());

  // Touching segments still conflict at clearance 0: the half widths keep the limit positive.
  const RouteSegment touching{{1000000, 1000000}, {2000000, 1000000}, 0, 250000, 2};
  // The two share the point (1000000, 1000000), so their distance is 0, below the 125000 + 125000
  // of the half widths.
  EXPECT_EQ(FindRealisationConflicts(tested, {WithSegments(1, {touching})}, 0).size(), 1u);
}

TEST(RealisationConflicts, SegmentAndViaOfOtherNetsConflictOnAnyLayer) {
  const RealisedSection segment = WithSegments(0, {RouteSegment{{0, 0}, {1000000, 0}, 1, 250000, 1}});
  // The via centre is 300000 from the segment, under 125000 + 200000 + 200000 = 525000. Its layers
  // are 0 to 0 and the segment is on 1, yet the pair counts: the via's layer span does not exempt
  // it.
  const RealisedSection via = WithVia(1, RouteVia{{500000, 300000}, 400000, 200000, 2, 0, 0});
  auto found = FindRealisationConflicts(segment, {via}, 200000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, RealisationConflictKind::segment_via);
  EXPECT_EQ(found[0].layer, std::optional<RoutingLayer>{1});
  // Swapping the roles swaps the kind, while layer stays that of the segment. A via fills the
  // segment fields with its centre as both start and end and its diameter as width.
  found = FindRealisationConflicts(via, {segment}, 200000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, RealisationConflictKind::via_segment);
  EXPECT_EQ(found[0].layer, std::optional<RoutingLayer>{1});
  EXPECT_EQ(found[0].start, (Point{500000, 300000}));
  EXPECT_EQ(found[0].end, (Point{500000, 300000}));
  EXPECT_EQ(found[0].width, 400000);
}

TEST(RealisationConflicts, ViaPairsByTheirDiscs) {
  struct Case {
    std::int32_t other_net;
    std::int64_t apart;
    bool conflict;
  };
  // Same net: discs of the full diameters as radii (600000 + 400000).
  // Other nets, clearance 200000: 300000 + 200000 + 200000.
  const Case cases[] = {{1, 900000, true}, {1, 1000000, false}, {2, 699999, true}, {2, 700000, false}};
  for (const Case& c : cases) {
    const RealisedSection tested = WithVia(0, RouteVia{{0, 0}, 600000, 300000, 1, 0, 1});
    const RealisedSection other = WithVia(1, RouteVia{{c.apart, 0}, 400000, 200000, c.other_net, 0, 1});
    const auto found = FindRealisationConflicts(tested, {other}, 200000);
    // Exactly at the limit is no conflict: 699999 apart is reported and 700000 is not. The count
    // is asserted first because found[0] is read below.
    ASSERT_EQ(found.size(), c.conflict ? 1u : 0u) << c.other_net << " " << c.apart;
    if (!c.conflict) continue;
    EXPECT_EQ(found[0].kind, RealisationConflictKind::via_via);
    EXPECT_FALSE(found[0].layer.has_value());
    EXPECT_EQ(found[0].start, (Point{0, 0}));
    EXPECT_EQ(found[0].end, (Point{0, 0}));
    EXPECT_EQ(found[0].width, 600000);
    EXPECT_EQ(found[0].other_start, (Point{c.apart, 0}));
    EXPECT_EQ(found[0].other_end, (Point{c.apart, 0}));
    EXPECT_EQ(found[0].other_width, 400000);
  }
}

TEST(RealisationConflicts, ClearanceComesFromTheConfigurationsNetPairs) {
  RoutingConfig config;
  config.clearance = 100000;
  // Net rules are indexed by net number, so three entries are needed to reach net 2; net 1 keeps a
  // default entry.
  config.net_rules.resize(3);
  config.net_rules[2].clearance = 300000;
  const RealisedSection tested = WithVia(0, RouteVia{{0, 0}, 600000, 300000, 1, 0, 1});
  // 300000 + 300000 + 200000 = 800000 under net 2's class clearance.
  const RealisedSection other = WithVia(1, RouteVia{{799999, 0}, 400000, 200000, 2, 0, 1});
  EXPECT_EQ(FindRealisationConflicts(tested, {other}, config).size(), 1u);
  // With a flat 100000 the limit is 300000 + 100000 + 200000 = 600000, and 799999 is beyond it.
  EXPECT_TRUE(FindRealisationConflicts(tested, {other}, 100000).empty());
}

// Grouping is tested on the two section ids alone, so the geometry stays at its defaults.
RealisationConflict Between(std::uint64_t a, std::uint64_t b) {
  RealisationConflict conflict;
  conflict.section = a;
  conflict.other_section = b;
  return conflict;
}

TEST(RealisationConflicts, ComponentsGroupLinkedSectionsInOrderOfTheirSmallestSection) {
  EXPECT_TRUE(BuildRealisationConflictComponents({}).empty());
  // Section 2 links 5 and 9 although those two have no conflict of their own. The group starting
  // at 2 comes before the one starting at 3, and members are sorted: the pair 7, 3 gives {3, 7}.
  const auto components = BuildRealisationConflictComponents({Between(5, 2), Between(2, 9), Between(7, 3)});
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components[0], (RealisationConflictComponent{{2, 5, 9}, 2}));
  EXPECT_EQ(components[1], (RealisationConflictComponent{{3, 7}, 1}));

  const auto twice = BuildRealisationConflictComponents({Between(1, 0), Between(1, 0)});
  ASSERT_EQ(twice.size(), 1u);
  // A repeated pair adds to the conflict count but not to the members.
  EXPECT_EQ(twice[0], (RealisationConflictComponent{{0, 1}, 2}));
}

TEST(RealisationConflicts, NamesOfKindsAndOutcomes) {
  EXPECT_EQ(RealisationConflictKindName(RealisationConflictKind::via_via), "via-via");
  // A cast can produce a number past the named values, so both name functions need a fallback.
  EXPECT_EQ(RealisationConflictKindName(static_cast<RealisationConflictKind>(4)), "unknown");
  EXPECT_EQ(RealisationOutcomeName(RealisationOutcome::realised_with_violation), "realised-with-violation");
  EXPECT_EQ(RealisationOutcomeName(RealisationOutcome::corridor_too_narrow), "corridor-too-narrow");
  EXPECT_EQ(RealisationOutcomeName(static_cast<RealisationOutcome>(5)), "unknown");
}

TEST(RealisationConflicts, ResultIsCompleteWhenEverySectionWasLaid) {
  RealisationResult result;
  EXPECT_FALSE(result.Complete());  // no sections at all
  result.sections.resize(3);
  result.realised = 3;
  // The violation is among the three realised sections, so it does not hold back completeness.
  result.violations = 1;
  EXPECT_TRUE(result.Complete());
  result.realised = 2;
  result.refused = 1;
  EXPECT_FALSE(result.Complete());
}

}  // namespace
}  // namespace router::routing
