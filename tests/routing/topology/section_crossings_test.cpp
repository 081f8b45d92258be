#include "routing/topology/section_crossings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "topology_fixtures.h"

namespace router::routing {
namespace {

using fixtures::Along;
using fixtures::HandPartition;
using fixtures::Ladder;

TEST(CollectCrossings, SpinesThatSwapSidesCrossAndNeverCountAsClose) {
  const geometry::RoutingPartition ladder = Ladder(5);
  for (const std::int32_t second_net : {2, 1}) {  // another net, then the same one
    // Low at the left end to high at the right end, and the other way round.
    const std::vector<TopologicalSection> sections = {Along(ladder, 1, 0, 9), Along(ladder, second_net, 1, 8)};
    TopologicalSearchResult result;
    CollectCrossings(ladder, sections, 1'000'000, result);
    ASSERT_FALSE(result.crossings.empty()) << "net " << second_net;
    for (const TopologicalCrossing& c : result.crossings) {
      EXPECT_EQ(c.first_section, 0u);
      EXPECT_EQ(c.second_section, 1u);
    }
    EXPECT_TRUE(result.proximities.empty());
  }
}

TEST(CollectCrossings, CloseSpinesOfDifferentNetsOnlyBeyondOneNanometre) {
  const geometry::RoutingPartition ladder = Ladder(4);
  // Low all along and high all along: about 333 nm apart, never crossing.
  const std::vector<TopologicalSection> sections = {Along(ladder, 1, 0, 6), Along(ladder, 2, 1, 7)};
  struct Case {
    std::int64_t distance;
    std::size_t proximities;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{300, 0}, Case{400, 1}, Case{1'000'000, 1}}) {
    TopologicalSearchResult result;
    CollectCrossings(ladder, sections, c.distance, result);
    EXPECT_TRUE(result.crossings.empty());
    EXPECT_EQ(result.proximities.size(), c.proximities) << "distance " << c.distance;
  }
  TopologicalSearchResult result;
  CollectCrossings(ladder, sections, 1'000'000, result);
  ASSERT_EQ(result.proximities.size(), 1u);
  // At the first close pair of spine pieces: the start of both.
  EXPECT_EQ(result.proximities[0], (TopologicalProximity{0, 1, 0, 0}));
  // The same two of one net are never close.
  TopologicalSearchResult same;
  CollectCrossings(ladder, {Along(ladder, 3, 0, 6), Along(ladder, 3, 1, 7)}, 1'000'000, same);
  EXPECT_TRUE(same.proximities.empty());
}

TEST(CollectCrossings, OccupantsAtOneFractionGoBySectionIndex) {
  const geometry::RoutingPartition ladder = Ladder(3);
  // Two copies of one section: every crossing at the same fraction.
  TopologicalSearchResult result;
  CollectCrossings(ladder, {Along(ladder, 2, 0, 5), Along(ladder, 1, 0, 5), Along(ladder, 4, 2, 2)}, 10, result);
  ASSERT_EQ(result.occupancy.size(), 5u);
  for (const EdgeOccupancy& entry : result.occupancy) EXPECT_EQ(entry.sections, (std::vector<std::uint64_t>{0, 1}));
  // Sorted by the edge, and a section without edges occupies nothing.
  for (std::size_t i = 1; i < result.occupancy.size(); ++i) {
    EXPECT_TRUE(geometry::EdgeCompare{}(result.occupancy[i - 1].edge, result.occupancy[i].edge));
  }
}

TEST(CollectCrossings, OccupantsAlongAnEdgeOfAWideBoardKeepTheirOrder) {
  // One long edge A-B from (0, -2e9) to (0, 2e9), a triangle on each side,
  // and two more triangles beyond each of those: one section passes near A,
  // one near B. Tripled, the fractions' cross products reach 2^132.
  const std::int64_t e = 2'000'000'000;
  const std::int64_t f = 2'147'483'647;  // the partition's widest
  const geometry::RoutingPartition wide = HandPartition(
      {{0, -e}, {0, e}, {-e, 0}, {e, 0}, {-f, -f}, {-f, f}, {f, -f}, {f, f}},
      {{0, 1, 2}, {0, 1, 3}, {0, 2, 4}, {1, 2, 5}, {0, 3, 6}, {1, 3, 7}});
  TopologicalSection near_b;
  near_b.net = 1;
  near_b.triangles = {3, 0, 1, 5};
  near_b.edges = {{1, 2}, {0, 1}, {1, 3}};
  TopologicalSection near_a;
  near_a.net = 2;
  near_a.triangles = {2, 0, 1, 4};
  near_a.edges = {{0, 2}, {0, 1}, {0, 3}};
  TopologicalSearchResult result;
  CollectCrossings(wide, {near_b, near_a}, 10, result);
  const auto gate = std::find_if(result.occupancy.begin(), result.occupancy.end(),
                                 [](const EdgeOccupancy& o) { return o.edge == geometry::PartitionEdge{0, 1}; });
  ASSERT_NE(gate, result.occupancy.end());
  EXPECT_EQ(gate->sections, (std::vector<std::uint64_t>{1, 0}));  // from A: the section near A first
}

TEST(AddChords, OneChordPerInteriorTriangle) {
  const geometry::RoutingPartition ladder = Ladder(3);
  std::vector<std::vector<Chord>> chords(ladder.triangles.size());
  AddChords(ladder, Along(ladder, 7, 0, 5), chords);
  for (std::uint64_t t = 0; t < chords.size(); ++t) {
    EXPECT_EQ(chords[t].size(), t == 0 || t == 5 ? 0u : 1u) << t;
    for (const Chord& chord : chords[t]) {
      EXPECT_EQ(chord.net, 7);
      EXPECT_LE(chord.first.side, chord.second.side);
    }
  }
  // Two triangles: no interior triangle, no chord.
  std::vector<std::vector<Chord>> none(ladder.triangles.size());
  AddChords(ladder, Along(ladder, 7, 0, 1), none);
  for (const auto& list : none) EXPECT_TRUE(list.empty());
}

TEST(CrossingsThrough, AMidpointCandidateSitsTowardTheEdgesLowerPoint) {
  // A stored chord from the middle of side 0 to the middle of side 1; the
  // candidate runs from the middle of side 0 to the middle of side 2.
  const Chord chord{5, {0, 1, 2, 0}, {1, 1, 2, 0}};
  // Side 0 starting at its lower-indexed point: the candidate's end lies
  // toward vertex A, clear of the chord.
  EXPECT_EQ(CrossingsThrough({1, 5, 9}, {chord}, 3, 0, 2, nullptr), 0u);
  // Starting at its higher-indexed point: the candidate's end lies past the chord's.
  EXPECT_EQ(CrossingsThrough({5, 1, 9}, {chord}, 3, 0, 2, nullptr), 1u);
  // A chord of the candidate's own net, or of an ignored net, never counts.
  EXPECT_EQ(CrossingsThrough({5, 1, 9}, {chord}, 5, 0, 2, nullptr), 0u);
  const std::set<std::int32_t> ignored{5};
  EXPECT_EQ(CrossingsThrough({5, 1, 9}, {chord}, 3, 0, 2, &ignored), 0u);
  // In and out by one side crosses nothing.
  EXPECT_EQ(CrossingsThrough({5, 1, 9}, {chord}, 3, 2, 2, nullptr), 0u);
  // From side 1 to side 2 against a chord from side 0 to side 1 at a quarter.
  const Chord quarter{5, {0, 1, 2, 0}, {1, 1, 4, 0}};
  EXPECT_EQ(CrossingsThrough({1, 5, 9}, {quarter}, 3, 1, 2, nullptr), 0u);
  const Chord three_quarters{5, {0, 1, 2, 0}, {1, 3, 4, 0}};
  EXPECT_EQ(CrossingsThrough({1, 5, 9}, {three_quarters}, 3, 1, 2, nullptr), 1u);
}

}  // namespace
}  // namespace router::routing
