#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "realisation_fixtures.h"
#include "routing/model/routing_config.h"
#include "routing/topology/realisation.h"
#include "topology_fixtures.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using fixtures::Mm;

RoutingConfig AnyAngle(const Board& board) { return fixtures::ConfigFor(board, AnglePolicy::AnyAngle); }

// Net 1 from (2, 5) to (18, 5) mm crossed by net 2 from (10, 1) to (10, 9),
// and net 3 from (4, 1) to (4, 9) crossing only net 1.
Board CrossingPads() {
  return fixtures::ThroughHoleBoard(20, 10, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}},
                                    {{1, {{2, 5}, {18, 5}}}, {2, {{10, 1}, {10, 9}}}, {3, {{4, 1}, {4, 9}}}});
}

TEST(ProposalBatch, SectionsThatClashAreAllProposedAndTheirClashesBecomeConflicts) {
  const Board board = CrossingPads();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}, {2, 3}, {4, 5}});
  RoutingConfig config = AnyAngle(board);
  config.commit_with_violations = true;
  config.obstacle_detour = false;

  // Laid one after the other, the later sections meet the first one's copper.
  const RealisationResult committed = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  EXPECT_GT(committed.refused + committed.violations, 0u);

  const RealisationProposalBatch batch =
      ProposeRealisationBatch(board, made.partition, made.search, made.layers, config, {});
  ASSERT_EQ(batch.sections.size(), 3u);
  EXPECT_EQ(batch.realised + batch.refused, batch.sections.size());
  EXPECT_EQ(batch.realised, 3u);
  for (const RealisedSection& record : batch.sections) {
    EXPECT_EQ(record.outcome, RealisationOutcome::realised) << record.detail;
    EXPECT_FALSE(record.segments.empty());
  }
  // Each later section against the earlier ones: 1 meets 0, 2 meets 0.
  ASSERT_FALSE(batch.conflicts.empty());
  for (const RealisationConflict& conflict : batch.conflicts) {
    EXPECT_GT(conflict.section, conflict.other_section);
    EXPECT_EQ(conflict.other_section, 0u);
  }
  ASSERT_EQ(batch.conflict_components.size(), 1u);
  EXPECT_EQ(batch.conflict_components[0].sections, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_TRUE(batch.issues.empty());
}

TEST(ProposalBatch, AFailedCheckRefusesEvenWhenViolationsMayBeCommitted) {
  Board board = CrossingPads();
  Keepout keepout;
  keepout.layers = {"F.Cu"};
  keepout.outline = {Mm(12, 4), Mm(14, 4), Mm(14, 6), Mm(12, 6)};
  keepout.label = "K";
  board.keepouts.push_back(keepout);
  board.RebuildDerivedData();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}, {2, 3}});
  RoutingConfig config = AnyAngle(board);
  config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, false});  // no other layer to try
  config.commit_with_violations = true;
  config.obstacle_detour = false;

  const RealisationProposalBatch batch =
      ProposeRealisationBatch(board, made.partition, made.search, made.layers, config, {});
  ASSERT_EQ(batch.sections.size(), 2u);
  EXPECT_EQ(batch.sections[0].outcome, RealisationOutcome::refused_by_validator);
  EXPECT_TRUE(batch.sections[0].segments.empty());
  EXPECT_EQ(batch.sections[1].outcome, RealisationOutcome::realised);
  EXPECT_EQ(batch.realised, 1u);
  EXPECT_EQ(batch.refused, 1u);
  EXPECT_TRUE(batch.conflicts.empty());
}

TEST(ProposalBatch, EmptySearchAndMissingGeometry) {
  Board board = CrossingPads();
  const RealisationProposalBatch empty =
      ProposeRealisationBatch(board, {}, TopologicalSearchResult{}, LayerAssignmentResult{}, AnyAngle(board), {});
  EXPECT_TRUE(empty.sections.empty());
  EXPECT_TRUE(empty.conflicts.empty());
  EXPECT_EQ(empty.realised + empty.refused, 0u);

  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  board.graphics.clear();  // no outline
  board.RebuildDerivedData();
  const RealisationProposalBatch none =
      ProposeRealisationBatch(board, made.partition, made.search, made.layers, AnyAngle(board), {});
  EXPECT_TRUE(none.sections.empty());
  ASSERT_EQ(none.issues.size(), 1u);
  EXPECT_EQ(none.issues[0].code, "REALISATION_NO_GEOMETRY");
}

// A realised section of `net` holding one segment on layer 0.
RealisedSection Segment(std::uint64_t section, std::int32_t net, Point a, Point b) {
  return {section, RealisationOutcome::realised, "", {{a, b, 0, 250000, net}}, {}};
}

TEST(ViaRelaxation, WithoutPassesNothingMovesButConflictsPreviewAndCompatibleSectionsAreComputed) {
  const Board board = CrossingPads();
  // Three lines through (10, 5) mm: every pair conflicts.
  const RealisedSection s0 = Segment(0, 1, Mm(2, 5), Mm(18, 5));
  const RealisedSection s1 = Segment(1, 2, Mm(10, 1), Mm(10, 9));
  const RealisedSection s2 = Segment(2, 3, Mm(6, 1), Mm(14, 9));
  // 3 conflicts 0-1 only and 0-2 only.
  const RealisedSection s2_apart = Segment(2, 3, Mm(4, 1), Mm(4, 9));
  const RealisedSection refused{3, RealisationOutcome::refused_by_validator, "no", {}, {}};
  struct Case {
    const char* name;
    std::vector<RealisedSection> sections;
    std::uint64_t compatible;
  };
  const Case cases[] = {
      {"all pairs", {s0, s1, s2}, 1},
      {"a star", {s0, s1, s2_apart, refused}, 2},
      {"none", {s1, s2_apart}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealisationProposalBatch batch;
    batch.sections = c.sections;
    batch.conflicts.push_back({});  // stale: recomputed
    batch.realised = 7;
    const ViaRelaxation relaxed = RelaxProposalVias(board, {}, TopologicalSearchResult{}, batch, AnyAngle(board), 0);
    EXPECT_EQ(relaxed.passes, 0u);
    EXPECT_EQ(relaxed.vias_moved + relaxed.junctions_moved, 0u);
    EXPECT_EQ(relaxed.compatible_sections, c.compatible);
    EXPECT_EQ(relaxed.batch.realised, 7u);
    ASSERT_EQ(relaxed.batch.sections.size(), c.sections.size());
    std::vector<RouteSegment> segments;
    for (std::size_t i = 0; i < c.sections.size(); ++i) {
      EXPECT_EQ(relaxed.batch.sections[i].segments, c.sections[i].segments);
      segments.insert(segments.end(), c.sections[i].segments.begin(), c.sections[i].segments.end());
    }
    EXPECT_EQ(relaxed.preview.segments, segments);
    for (const RealisationConflict& conflict : relaxed.batch.conflicts) {
      EXPECT_GT(conflict.section, conflict.other_section);
    }
  }
}

TEST(ViaRelaxation, EmptyBatchRunsOneViaPassAndOneJunctionPass) {
  const Board board = CrossingPads();
  const ViaRelaxation relaxed =
      RelaxProposalVias(board, {}, TopologicalSearchResult{}, RealisationProposalBatch{}, AnyAngle(board), 4);
  EXPECT_EQ(relaxed.passes, 2u);
  EXPECT_EQ(relaxed.compatible_sections, 0u);
  EXPECT_TRUE(relaxed.preview.Empty());
}

// Two triangles covering the 20 by 10 mm board.
geometry::RoutingPartition WholeBoard() {
  return fixtures::HandPartition({{0, 0}, Mm(20, 0), Mm(20, 10), Mm(0, 10)}, {{0, 1, 2}, {0, 2, 3}});
}

// Section 0 of net 1 from (2, 5) to (18, 5) mm and section 1 of net 2
// between the two points given, both free to use the whole board.
TopologicalSearchResult NetOneAcrossAndNetTwo(Point from, Point to) {
  TopologicalSearchResult search;
  search.terminals.resize(4);
  search.terminals[0].position = Mm(2, 5);
  search.terminals[1].position = Mm(18, 5);
  search.terminals[2].position = from;
  search.terminals[3].position = to;
  search.sections.resize(2);
  search.sections[0] = {1, 0, 1, {}, {0, 1}};
  search.sections[1] = {2, 2, 3, {}, {0, 1}};
  return search;
}

TEST(ViaRelaxation, ConflictingViaMovesToTheNearestFreeLatticeSpotInsideItsCorridor) {
  const Board board = CrossingPads();
  const geometry::RoutingPartition partition = WholeBoard();
  TopologicalSearchResult search = NetOneAcrossAndNetTwo(Point{10600000, 1000000}, Point{10600000, 9000000});

  RealisationProposalBatch batch;
  // Net 1 changes layer through a via at (10, 5) mm; net 2 passes 0.6 mm
  // from its centre on the front, closer than the via's radius, the
  // clearance and the half width.
  batch.sections.push_back({0,
                            RealisationOutcome::realised,
                            "",
                            {{Mm(2, 5), Mm(10, 5), 0, 250000, 1}, {Mm(10, 5), Mm(18, 5), 1, 250000, 1}},
                            {{Mm(10, 5), 800000, 400000, 1, 0, 1}}});
  batch.sections.push_back(Segment(1, 2, Point{10600000, 1000000}, Point{10600000, 9000000}));
  batch.realised = 2;

  const ViaRelaxation relaxed = RelaxProposalVias(board, partition, search, batch, AnyAngle(board), 4);
  EXPECT_EQ(relaxed.vias_moved, 1u);
  EXPECT_EQ(relaxed.junctions_moved, 0u);
  // A via pass that moved, one that did not, and one junction pass.
  EXPECT_EQ(relaxed.passes, 3u);
  EXPECT_TRUE(relaxed.batch.conflicts.empty());
  EXPECT_EQ(relaxed.compatible_sections, 2u);
  // One step of 0.4 mm (the via's radius) straight away from net 2.
  const RealisedSection& moved = relaxed.batch.sections[0];
  ASSERT_EQ(moved.vias.size(), 1u);
  EXPECT_EQ(moved.vias[0].position, (Point{9600000, 5000000}));
  EXPECT_EQ(moved.segments[0].end, (Point{9600000, 5000000}));
  EXPECT_EQ(moved.segments[1].start, (Point{9600000, 5000000}));
  EXPECT_EQ(relaxed.preview.vias, moved.vias);

  // Outside the corridor the via may not go: with only the triangle below
  // the diagonal through it, the nearest free spot is the one down-left.
  search.sections[0].triangles = {0};
  const ViaRelaxation hemmed = RelaxProposalVias(board, partition, search, batch, AnyAngle(board), 1);
  EXPECT_EQ(hemmed.batch.sections[0].vias[0].position, (Point{9600000, 4600000}));
  EXPECT_EQ(hemmed.passes, 2u);
}

TEST(ViaRelaxation, ConflictingJunctionMovesWhenNoViaCan) {
  const Board board = CrossingPads();
  const geometry::RoutingPartition partition = WholeBoard();
  const TopologicalSearchResult search = NetOneAcrossAndNetTwo(Point{10000000, 5450000}, Mm(10, 9));

  RealisationProposalBatch batch;
  // Net 2 ends 0.45 mm above net 1's bend, closer than two half widths and
  // the clearance: both of net 1's segments conflict with it.
  batch.sections.push_back({0,
                            RealisationOutcome::realised,
                            "",
                            {{Mm(2, 5), Mm(10, 5), 0, 250000, 1}, {Mm(10, 5), Mm(18, 5), 0, 250000, 1}},
                            {}});
  batch.sections.push_back(Segment(1, 2, Point{10000000, 5450000}, Mm(10, 9)));

  const ViaRelaxation relaxed = RelaxProposalVias(board, partition, search, batch, AnyAngle(board), 4);
  EXPECT_EQ(relaxed.vias_moved, 0u);
  EXPECT_EQ(relaxed.junctions_moved, 1u);
  // One via pass, a junction pass that moved and one that did not.
  EXPECT_EQ(relaxed.passes, 3u);
  EXPECT_TRUE(relaxed.batch.conflicts.empty());
  // One clearance step straight down: the nearest spot that clears it.
  const std::vector<RouteSegment> expected = {{Mm(2, 5), Point{10000000, 4750000}, 0, 250000, 1},
                                              {Point{10000000, 4750000}, Mm(18, 5), 0, 250000, 1}};
  EXPECT_EQ(relaxed.batch.sections[0].segments, expected);
  EXPECT_EQ(relaxed.batch.sections[1].segments, batch.sections[1].segments);
}

// ---------------------------------------------------------------------------
// Layer feedback

RealisationConflict SegmentConflict(std::uint64_t section, std::uint64_t other, Point start, Point end,
                                    Point other_start, Point other_end, std::optional<RoutingLayer> layer = 0) {
  RealisationConflict conflict;
  conflict.section = section;
  conflict.other_section = other;
  conflict.start = start;
  conflict.end = end;
  conflict.other_start = other_start;
  conflict.other_end = other_end;
  conflict.layer = layer;
  return conflict;
}

TEST(LayerFeedback, RecordsAreKeyedByTheSmallerSectionFirstAndComeOutInKeyOrder) {
  // Ladder triangle t spans x from 1000 (t / 2) to 1000 (t / 2 + 1).
  const geometry::RoutingPartition ladder = fixtures::Ladder(4);
  TopologicalSearchResult search;
  search.sections.resize(8);
  for (auto& section : search.sections) section.triangles = {0, 1, 2, 3, 4, 5, 6, 7};
  search.sections[5].triangles = {};
  search.sections[6].triangles = {99, 100};

  const Point near_t0a{300, 300};  // nearest triangle 0's centroid
  const Point near_t7a{3800, 700}; // nearest triangle 7's centroid
  RealisationConflict via_kind = SegmentConflict(1, 2, near_t0a, near_t0a, near_t0a, near_t0a);
  via_kind.kind = RealisationConflictKind::via_segment;
  const std::vector<RealisationConflict> conflicts = {
      SegmentConflict(7, 3, near_t7a, near_t7a, near_t0a, near_t0a),     // swapped: 3 first
      SegmentConflict(3, 7, near_t0a, near_t0a, near_t7a, near_t7a),     // the same key again
      SegmentConflict(3, 7, near_t0a, near_t0a, near_t7a, near_t7a, 1),  // another layer
      SegmentConflict(2, 1, near_t7a, near_t7a, near_t7a, near_t7a),
      SegmentConflict(5, 4, near_t0a, near_t0a, near_t7a, near_t7a),  // empty list: position 0
      SegmentConflict(6, 4, near_t0a, near_t0a, near_t0a, near_t0a),  // no triangle the ladder has
      SegmentConflict(8, 4, near_t0a, near_t0a, near_t0a, near_t0a),  // no such section
      SegmentConflict(4, 4, near_t0a, near_t0a, near_t0a, near_t0a),  // one section
      SegmentConflict(2, 3, near_t0a, near_t0a, near_t0a, near_t0a, std::nullopt),
      via_kind,
  };
  const std::vector<LayerAssignmentFeedback> records = BuildRealisationLayerFeedback(ladder, search, conflicts, 5);
  const std::vector<LayerAssignmentFeedback> expected = {
      {1, 2, 7, 7, 0, 5},
      {3, 7, 0, 7, 0, 5},
      {3, 7, 0, 7, 1, 5},
      {4, 5, 7, 0, 0, 5},
  };
  EXPECT_EQ(records, expected);

  EXPECT_TRUE(BuildRealisationLayerFeedback(ladder, search, {}, 0).empty());
  EXPECT_TRUE(BuildRealisationLayerFeedback(ladder, search, {via_kind}, 0).empty());
}

TEST(LayerFeedback, EquallyNearTrianglesGoToTheEarlierInTheList) {
  const geometry::RoutingPartition ladder = fixtures::Ladder(2);
  TopologicalSearchResult search;
  search.sections.resize(2);
  // Triangle 1 listed twice: the first listing is taken.
  search.sections[0].triangles = {0, 1, 1};
  search.sections[1].triangles = {1, 2, 1};
  // Beside triangle 1's centroid (780, 666.7).
  const Point centroid{780, 667};
  const std::vector<LayerAssignmentFeedback> records = BuildRealisationLayerFeedback(
      ladder, search, {SegmentConflict(0, 1, centroid, centroid, centroid, centroid)}, 2);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first_position, 1u);
  EXPECT_EQ(records[0].second_position, 0u);
  EXPECT_EQ(records[0].round, 2u);
}

}  // namespace
}  // namespace router::routing
