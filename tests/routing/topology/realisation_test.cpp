#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "realisation_fixtures.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/realisation.h"
#include "routing/topology/realisation_internal.h"
#include "routing/trace/routing_trace.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using fixtures::Mm;

// Net 1 from J1 at (2, 5) mm to J2 at (18, 5) mm, 1 mm through-hole pads.
Board TwoPads() {
  return fixtures::ThroughHoleBoard(20, 10, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}}, {{1, {{2, 5}, {18, 5}}}});
}

// Net 1 from U1 at (2, 5) mm to U2, 1 mm surface pads on the front.
Board SurfacePads(Point second) {
  Board board = fixtures::EmptyBoard(20 * kMm, 10 * kMm);
  board.footprints.push_back(fixtures::Part("U1", Mm(2, 5), {fixtures::SmdPad(1)}));
  board.footprints.push_back(fixtures::Part("U2", second, {fixtures::SmdPad(1)}));
  board.RebuildDerivedData();
  return board;
}

RoutingConfig AnyAngle(const Board& board) { return fixtures::ConfigFor(board, AnglePolicy::AnyAngle); }

std::string Text(const RoutingTraceEnvelope& envelope, const std::string& name) {
  for (const TraceField& field : envelope.fields) {
    if (field.name == name) return std::get<std::string>(field.value);
  }
  return "(no " + name + ")";
}

TEST(Realisation, StraightSectionGetsAStartLeadAMiddleAndAnEndLead) {
  const Board board = TwoPads();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  MemoryTraceSink sink(TraceLevel::FullGeometry, {});
  const RealisationResult result =
      Realise(board, made.partition, made.search, made.layers, AnyAngle(board), {}, RoutingTraceContext(sink));
  ASSERT_EQ(result.sections.size(), 1u);
  EXPECT_TRUE(result.Complete()) << result.sections[0].detail;
  // Each lead runs from the pad's centre to half a track width inside its edge.
  const std::vector<RouteSegment> expected{{Mm(2, 5), {2375000, 5 * kMm}, 0, 250000, 1},
                                           {{2375000, 5 * kMm}, {17625000, 5 * kMm}, 0, 250000, 1},
                                           {{17625000, 5 * kMm}, Mm(18, 5), 0, 250000, 1}};
  EXPECT_EQ(result.sections[0].segments, expected);
  EXPECT_EQ(result.preview.segments, expected);
  EXPECT_TRUE(result.issues.empty());

  ASSERT_EQ(sink.CountOf(TraceEvent::SectionRealised), 1u);
  const RoutingTraceEnvelope& realised = *sink.Of(TraceEvent::SectionRealised)[0];
  EXPECT_EQ(realised.net_id, std::optional<std::int32_t>{1});
  EXPECT_EQ(realised.cost.length_delta_nm, std::optional<std::int64_t>{16 * kMm});
  EXPECT_EQ(realised.cost.via_delta, std::optional<std::int64_t>{0});
  ASSERT_EQ(sink.CountOf(TraceEvent::CorridorCandidate), 1u);
  EXPECT_EQ(sink.Of(TraceEvent::CorridorCandidate)[0]->decision, TraceDecision::Generated);
  EXPECT_EQ(sink.CountOf(TraceEvent::RealisationStarted), 1u);
}

TEST(Realisation, BoardWithoutGeometryStopsBeforeAnySection) {
  Board board = TwoPads();
  board.graphics.clear();  // no outline
  board.RebuildDerivedData();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  MemoryTraceSink sink(TraceLevel::FullGeometry, {});
  const RealisationResult result =
      Realise(board, made.partition, made.search, made.layers, AnyAngle(board), {}, RoutingTraceContext(sink));
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, "REALISATION_NO_GEOMETRY");
  EXPECT_EQ(result.issues[0].detail, "the board produced no routing geometry");
  EXPECT_TRUE(result.sections.empty());
  EXPECT_FALSE(result.Complete());
  ASSERT_EQ(sink.CountOf(TraceEvent::SectionRefused), 1u);
  const RoutingTraceEnvelope& refused = *sink.Of(TraceEvent::SectionRefused)[0];
  EXPECT_EQ(refused.reason_code, "REALISATION_NO_GEOMETRY");
  EXPECT_FALSE(refused.net_id.has_value());
  EXPECT_EQ(Text(refused, "detail"), "the board produced no routing geometry");
}

TEST(Realisation, UnresolvedCrossingsAreReportedAndTheSectionsStillRealised) {
  const Board board = TwoPads();
  fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  made.layers.unresolved_crossings = {{0, 1, 0}, {0, 1, 2}};
  const RealisationResult result = Realise(board, made.partition, made.search, made.layers, AnyAngle(board), {}, {});
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, "REALISATION_CROSSINGS_UNRESOLVED");
  EXPECT_EQ(result.issues[0].detail, "2 crossings share a layer; layer assignment must resolve them first");
  EXPECT_EQ(result.realised, 1u);

  // A search with no sections: nothing realised, never complete.
  made.search.sections.clear();
  made.layers.runs.clear();
  const RealisationResult empty = Realise(board, made.partition, made.search, made.layers, AnyAngle(board), {}, {});
  EXPECT_TRUE(empty.sections.empty());
  EXPECT_EQ(empty.issues.size(), 1u);
  EXPECT_FALSE(empty.Complete());
}

TEST(Realisation, KeepoutCrossingIsLaidWithViolationOnlyWhenViolationsMayBeCommitted) {
  Board board = TwoPads();
  Keepout keepout;
  keepout.layers = {"F.Cu", "B.Cu"};
  keepout.outline = {Mm(9, 4), Mm(11, 4), Mm(11, 6), Mm(9, 6)};
  keepout.label = "K";
  keepout.no_vias = false;
  board.keepouts.push_back(keepout);
  board.RebuildDerivedData();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  RoutingConfig config = AnyAngle(board);
  config.obstacle_detour = false;
  const std::string detail = "segment 1 of 3 SEGMENT_ENTERS_KEEPOUT (keepout K of net -1)";

  RealisationResult result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::refused_by_validator);
  EXPECT_EQ(result.sections[0].detail, detail);
  EXPECT_TRUE(result.sections[0].segments.empty());
  EXPECT_TRUE(result.preview.segments.empty());
  EXPECT_EQ(result.refused, 1u);

  config.commit_with_violations = true;
  MemoryTraceSink sink(TraceLevel::FullGeometry, {});
  result = Realise(board, made.partition, made.search, made.layers, config, {}, RoutingTraceContext(sink));
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::realised_with_violation);
  EXPECT_EQ(result.sections[0].detail, detail);
  EXPECT_EQ(result.sections[0].segments.size(), 3u);
  EXPECT_EQ(result.preview.segments.size(), 3u);
  EXPECT_EQ(result.realised, 1u);
  EXPECT_EQ(result.violations, 1u);
  EXPECT_TRUE(result.Complete());
  EXPECT_EQ(sink.CountOf(TraceEvent::SectionRealised), 0u);
  ASSERT_EQ(sink.CountOf(TraceEvent::SectionRefused), 1u);
  EXPECT_EQ(sink.Of(TraceEvent::SectionRefused)[0]->reason_code, "REALISATION_COMMITTED_WITH_VIOLATION");
  EXPECT_EQ(Text(*sink.Of(TraceEvent::SectionRefused)[0], "detail"), detail);

  // With the detour on, the path is led round the keepout instead.
  config.commit_with_violations = false;
  config.obstacle_detour = true;
  result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::realised) << result.sections[0].detail;
  EXPECT_EQ(result.detours_lifted + result.detours_rerouted, 1u);
}

TEST(Realisation, BindingFailureRefusesTheSectionEvenWhenViolationsMayBeCommitted) {
  // A surface pad on the front, one on the back, the section put on the
  // back without a via: its copper ends on a pad that has none there, and no
  // other layer reaches both pads.
  Board board = fixtures::EmptyBoard(20 * kMm, 10 * kMm);
  board.footprints.push_back(fixtures::Part("U1", Mm(2, 5), {fixtures::SmdPad(1)}));
  board.footprints.push_back(fixtures::Part("U2", Mm(18, 5), {fixtures::SmdPad(1, "B.Cu")}));
  board.RebuildDerivedData();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}}, 1);
  RoutingConfig config = AnyAngle(board);
  config.commit_with_violations = true;
  const RealisationResult result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::refused_by_validator);
  EXPECT_EQ(result.sections[0].detail,
            "segment 0 of 3 a trace ends at surface pad U1.1 on a layer the pad does not occupy, without a via");
}

// The layer assignment does not see the copper on the board: a section it
// puts where that copper blocks the way is laid on another layer both its
// pads reach, and the tallies show no trace of the refused try.
TEST(Realisation, OneLayerSectionBlockedOnItsLayerIsLaidOnAnotherItsPadsReach) {
  Board board = TwoPads();
  board.tracks.push_back(fixtures::MakeTrack(Mm(10, 1), Mm(10, 9), "F.Cu", 2));
  board.RebuildDerivedData();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  RoutingConfig config = AnyAngle(board);
  config.obstacle_detour = false;
  const RealisationResult result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  ASSERT_EQ(result.sections[0].outcome, RealisationOutcome::realised) << result.sections[0].detail;
  EXPECT_EQ(result.refused, 0u);
  EXPECT_EQ(result.realised, 1u);
  EXPECT_TRUE(result.conflicts.empty());
  for (const RouteSegment& segment : result.preview.segments) EXPECT_EQ(segment.layer, 1u);
}

// A via of the net already on the board, just off the section's line: a
// track across it off its centre fails the whole-board check, so the section
// is refused on every layer instead of laid.
TEST(Realisation, ASectionAcrossABoardViaOfItsNetOffItsCentreIsRefused) {
  Board board = TwoPads();
  Via via;
  via.position = {10 * kMm, 5 * kMm + 300000};
  via.diameter = 600000;
  via.drill = 300000;
  via.layers = {"F.Cu", "B.Cu"};
  via.net = 1;
  board.vias.push_back(via);
  board.RebuildDerivedData();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  RoutingConfig config = AnyAngle(board);
  config.obstacle_detour = false;
  const RealisationResult result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  ASSERT_EQ(result.sections.size(), 1u);
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::refused_by_validator);
  EXPECT_NE(result.sections[0].detail.find("a via on the board"), std::string::npos) << result.sections[0].detail;
  EXPECT_TRUE(result.preview.segments.empty());
}

// A hole of another footprint under the inner end of U2's pad: the end
// lead, inside its own pad, is exempt from it, the segment before it keeps
// clear. Joined into one segment at laying, the two would be copper the
// whole-board check finds colliding with the hole, since the joined segment
// is no longer inside the pad; the section is laid as it was checked.
TEST(Realisation, APadLeadIsNotJoinedIntoASegmentTheCheckWouldRefuse) {
  Board board = SurfacePads(Mm(18, 5));
  Pad hole;
  hole.type = "np_thru_hole";
  hole.shape = "circle";
  hole.size = {400000, 400000};
  hole.drill = 400000;
  hole.layers = {"*.Mask"};
  board.footprints.push_back(fixtures::Part("H1", Mm(18.3, 5), {hole}));
  board.RebuildDerivedData();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  const RoutingConfig config = AnyAngle(board);
  const RealisationResult result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  ASSERT_EQ(result.sections.size(), 1u);
  ASSERT_EQ(result.sections[0].outcome, RealisationOutcome::realised) << result.sections[0].detail;
  const RoutingScope scope = ResolveRoutingScope(board, std::vector<std::string_view>{"A"});
  const RouteValidationReport report = ValidateRoutePreview(board, scope, config, result.preview);
  for (const RoutingIssue& finding : report.findings) EXPECT_NE(finding.code, "ROUTING_SEGMENT_COLLISION");
  // The start lead, clear of the hole, is still joined to the run after it.
  ASSERT_EQ(result.preview.segments.size(), 2u);
  EXPECT_EQ(result.preview.segments[0].start, Mm(2, 5));
  EXPECT_EQ(result.preview.segments[1].end, Mm(18, 5));
}

// A net of its own, wider track keeps its clearance by that width: the way
// the default width would pass at the clearance is too close for it.
TEST(Realisation, ANetsOwnTrackWidthKeepsItsClearance) {
  Board board = TwoPads();
  const Track beside = fixtures::MakeTrack({6 * kMm, 5700000}, {14 * kMm, 5700000}, "F.Cu", 2);
  board.tracks.push_back(beside);
  board.RebuildDerivedData();
  const fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  RoutingConfig config = AnyAngle(board);
  config.net_rules.resize(2);
  config.net_rules[1].width = kMm;
  const RealisationResult result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  for (const RouteSegment& segment : result.preview.segments) {
    EXPECT_EQ(segment.width, kMm);
    if (segment.layer != 0) continue;
    EXPECT_FALSE(SegmentsTooClose(segment.start, segment.end, segment.width / 2 + config.clearance, beside.start,
                                  beside.end, beside.width / 2))
        << "(" << segment.start.x << ", " << segment.start.y << ") - (" << segment.end.x << ", " << segment.end.y
        << ")";
  }
}

// Three nets side by side crossing one vertical portal of length L, on the
// layers given.
struct SharedPortal {
  Board board;
  geometry::RoutingPartition partition;
  TopologicalSearchResult search;
  LayerAssignmentResult layers;
};

SharedPortal ThroughOnePortal(std::int64_t length, const std::vector<RoutingLayer>& layers) {
  SharedPortal s;
  s.board = fixtures::EmptyBoard(20 * kMm, 10 * kMm);
  const std::int64_t top = 5 * kMm - length / 2;
  s.partition.vertices = {{10 * kMm, top}, {10 * kMm, top + length}, Mm(1, 5), Mm(19, 5)};
  s.partition.triangles = {{0, 1, 2}, {0, 1, 3}};
  for (std::int32_t net = 1; net <= 3; ++net) {
    const std::int64_t y = 3 * kMm + net * kMm;
    s.board.footprints.push_back(fixtures::Part("L" + std::to_string(net), {3 * kMm, y}, {fixtures::SmdPad(net)}));
    s.board.footprints.push_back(fixtures::Part("R" + std::to_string(net), {17 * kMm, y}, {fixtures::SmdPad(net)}));
  }
  s.board.RebuildDerivedData();
  for (std::uint64_t i = 0; i < 3; ++i) {
    s.search.terminals.push_back(fixtures::TerminalOf(s.board, 2 * i));
    s.search.terminals.push_back(fixtures::TerminalOf(s.board, 2 * i + 1));
    s.search.sections.push_back({static_cast<std::int32_t>(i + 1), 2 * i, 2 * i + 1, {{0, 1}}, {0, 1}});
    s.layers.runs.push_back({i, 0, 1, layers[i]});
  }
  s.search.occupancy = {{{0, 1}, {0, 1, 2}}};
  s.layers.outcome = LayerAssignmentOutcome::assigned;
  return s;
}

TEST(Realisation, PortalMustHoldEveryConductorCrossingItOnTheSectionsLayer) {
  // w = c = 250000: three conductors need 3 w + 4 c = 1750000.
  for (const std::int64_t length : {std::int64_t{1750000}, std::int64_t{1749999}}) {
    const SharedPortal s = ThroughOnePortal(length, {0, 0, 0});
    const RealisationResult result =
        Realise(s.board, s.partition, s.search, s.layers, AnyAngle(s.board), {}, {});
    ASSERT_EQ(result.sections.size(), 3u);
    for (const RealisedSection& section : result.sections) {
      if (length == 1750000) {
        EXPECT_NE(section.outcome, RealisationOutcome::corridor_too_narrow) << section.detail;
      } else {
        EXPECT_EQ(section.outcome, RealisationOutcome::corridor_too_narrow);
        EXPECT_EQ(section.detail, "portal 0 is 1749999 nm and needs 1750000 nm for 3 conductor(s)");
      }
    }
  }
  // One of the three on the other layer: two conductors need 1250000.
  const SharedPortal s = ThroughOnePortal(1749999, {0, 1, 0});
  const RealisationResult result = Realise(s.board, s.partition, s.search, s.layers, AnyAngle(s.board), {}, {});
  for (const RealisedSection& section : result.sections) {
    EXPECT_NE(section.outcome, RealisationOutcome::corridor_too_narrow) << section.detail;
  }
}

TEST(Realisation, LayerChangesWhoseViaSitesCoincideShareOneVia) {
  // The section crosses one vertical portal twice (out and back again), with
  // runs on layers 0, 1 and 0: both layer changes find their via at the
  // portal's midpoint, so they make one via, on the later run's layer, and
  // two layer runs. That via then joins layer 0 only.
  const Board board = TwoPads();
  fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  made.partition.vertices = {Mm(10, 3), Mm(10, 7), Mm(1, 5), Mm(19, 5)};
  made.partition.triangles = {{0, 1, 2}, {0, 1, 3}};
  made.search.sections[0].edges = {{0, 1}, {0, 1}};
  made.search.sections[0].triangles = {0, 1, 0};
  made.layers.runs = {{0, 0, 0, 0}, {0, 1, 1, 1}, {0, 2, 2, 0}};
  RoutingConfig config = AnyAngle(board);
  config.commit_with_violations = true;
  const RealisationResult result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  ASSERT_EQ(result.sections.size(), 1u);
  const RealisedSection& section = result.sections[0];
  EXPECT_EQ(section.outcome, RealisationOutcome::realised_with_violation) << section.detail;
  ASSERT_EQ(section.vias.size(), 1u);
  EXPECT_EQ(section.vias[0].position, Mm(10, 5));
  for (const RouteSegment& segment : section.segments) EXPECT_EQ(segment.layer, 0);
  EXPECT_NE(section.detail.find("a layer change has copper on only 1 of the layers it joins, layer 0"),
            std::string::npos)
      << section.detail;
}

TEST(Realisation, SectionsWithoutRunsOrWithAStrayLayerChangeHaveNoGeometry) {
  const Board board = TwoPads();
  fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}});
  made.layers.runs.clear();
  RealisationResult result = Realise(board, made.partition, made.search, made.layers, AnyAngle(board), {}, {});
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::no_geometry);
  EXPECT_EQ(result.sections[0].detail, "the section has no runs to realise");

  // A second run starting at position 0 on another layer names portal 0,
  // which a section crossing no edge does not have.
  made.layers.runs = {{0, 0, 0, 0}, {0, 0, 0, 1}};
  result = Realise(board, made.partition, made.search, made.layers, AnyAngle(board), {}, {});
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::no_geometry);
  EXPECT_EQ(result.sections[0].detail, "layer change 1 of 1 names portal 0, outside this section's 0 edge(s)");

  // A terminal that names no pad of the board is refused, not followed.
  made = fixtures::Straight(board, {{0, 1}});
  made.search.terminals[1].footprint = 9;
  result = Realise(board, made.partition, made.search, made.layers, AnyAngle(board), {}, {});
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::no_geometry);
  EXPECT_EQ(result.sections[0].detail, "the section names a terminal that is no pad of the board");
}

TEST(Realisation, LongestCorridorFirstUnlessFewestViasFirst) {
  // Two nets whose straight paths cross on the one enabled layer: whichever
  // is realised first is laid, the other then collides with it.
  const Board board = fixtures::ThroughHoleBoard(20, 20, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}},
                                                 {{1, {{2, 10}, {18, 10}}}, {2, {{10, 2}, {10, 18}}}});
  fixtures::StraightSections made = fixtures::Straight(board, {{0, 1}, {2, 3}});
  RoutingConfig config = AnyAngle(board);
  config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, false});
  config.obstacle_detour = false;
  // Equal corridors: by index.
  RealisationResult result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::realised);
  EXPECT_EQ(result.sections[1].outcome, RealisationOutcome::refused_by_validator);
  // The longer corridor first.
  made.search.sections[1].edges = {{0, 1}};
  made.search.sections[1].triangles = {0, 0};
  made.layers.runs[1].last_position = 1;
  result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  EXPECT_EQ(result.sections[1].outcome, RealisationOutcome::realised) << result.sections[1].detail;
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::refused_by_validator);
  // Records stay in section order, whatever order the sections were realised in.
  EXPECT_EQ(result.sections[0].section, 0u);
  EXPECT_EQ(result.sections[1].section, 1u);
  // Section 0 has fewer runs than section 1's two (one layer each).
  made.layers.runs.push_back({1, 1, 1, 0});
  made.layers.runs[1].last_position = 0;
  config.realisation_order = 1;
  result = Realise(board, made.partition, made.search, made.layers, config, {}, {});
  EXPECT_EQ(result.sections[0].outcome, RealisationOutcome::realised);
  // In commit mode the refused section still brings its conflicts.
  EXPECT_FALSE(result.conflicts.empty());
  EXPECT_EQ(result.conflict_components.size(), 1u);
}

// Everything a realisation hands back that a section's turn can change.
void ExpectSameRealisation(const RealisationResult& got, const RealisationResult& want) {
  EXPECT_EQ(got.realised, want.realised);
  EXPECT_EQ(got.refused, want.refused);
  EXPECT_EQ(got.violations, want.violations);
  EXPECT_EQ(got.detours_lifted, want.detours_lifted);
  EXPECT_EQ(got.detours_rerouted, want.detours_rerouted);
  EXPECT_EQ(got.detours_stuck, want.detours_stuck);
  EXPECT_EQ(got.pad_vias_escaped, want.pad_vias_escaped);
  EXPECT_EQ(got.pad_vias_stuck, want.pad_vias_stuck);
  EXPECT_EQ(got.preview.segments, want.preview.segments);
  EXPECT_EQ(got.preview.vias, want.preview.vias);
  ASSERT_EQ(got.sections.size(), want.sections.size());
  for (std::size_t i = 0; i < want.sections.size(); ++i) {
    EXPECT_EQ(got.sections[i].outcome, want.sections[i].outcome) << "section " << i;
    EXPECT_EQ(got.sections[i].detail, want.sections[i].detail) << "section " << i;
    EXPECT_EQ(got.sections[i].segments, want.sections[i].segments) << "section " << i;
    EXPECT_EQ(got.sections[i].vias, want.sections[i].vias) << "section " << i;
  }
  ASSERT_EQ(got.conflicts.size(), want.conflicts.size());
  for (std::size_t i = 0; i < want.conflicts.size(); ++i) {
    EXPECT_EQ(got.conflicts[i].section, want.conflicts[i].section);
    EXPECT_EQ(got.conflicts[i].other_section, want.conflicts[i].other_section);
  }
  EXPECT_EQ(got.conflict_components.size(), want.conflict_components.size());
}

// Four rows and four columns of nets across one another; with `walled`,
// four more rows on the back between them. The rows come first.
fixtures::StraightSections RowsAndColumns(Board& board, bool walled) {
  std::vector<Net> nets{{0, ""}};
  std::vector<fixtures::NetPads> pads;
  for (std::int32_t k = 0; k < 4; ++k) {
    nets.push_back({1 + k, "ROW" + std::to_string(k)});
    nets.push_back({5 + k, "COLUMN" + std::to_string(k)});
    nets.push_back({9 + k, "BACK" + std::to_string(k)});
    pads.push_back({1 + k, {{2, 5 + 4 * k}, {28, 5 + 4 * k}}});
  }
  if (walled) {
    for (std::int32_t k = 0; k < 4; ++k) pads.push_back({9 + k, {{3, 7 + 4 * k}, {27, 7 + 4 * k}}});
  }
  for (std::int32_t k = 0; k < 4; ++k) pads.push_back({5 + k, {{5 + 6 * k, 2}, {5 + 6 * k, 23}}});
  board = fixtures::ThroughHoleBoard(30, 25, nets, pads);
  std::vector<std::array<std::uint64_t, 2>> pairs;
  for (std::uint64_t pad = 0; pad < pads.size() * 2; pad += 2) pairs.push_back({pad, pad + 1});
  fixtures::StraightSections made = fixtures::Straight(board, pairs);
  if (walled) {
    for (std::uint64_t section = 4; section < 8; ++section) made.layers.runs[section].layer = 1;
  }
  return made;
}

TEST(Realisation, SectionsTriedAheadOnHelpersGiveWhatTheSectionsInTurnGive) {
  // The rows are laid first (index order); each column then meets them on
  // the front and is laid on the back by a retry when the back may carry
  // copper, else refused, or, with the obstacle detour, goes round the rows'
  // ends through free space; walled in on both sides, it is refused on the
  // back too and every split. So the helpers' tries made on copper a laid
  // row has since changed are thrown away, and refused columns follow one
  // another on one copper.
  struct Case {
    bool back = false;
    bool detour = false;
    bool walled = false;
    std::uint64_t realised = 0;
  };
  for (const Case& c : {Case{false, false, false, 4}, Case{true, false, false, 8}, Case{false, true, false, 8},
                        Case{true, false, true, 8}}) {
    SCOPED_TRACE(std::string(c.back ? "front and back" : "the front alone") + (c.detour ? ", detoured" : "") +
                 (c.walled ? ", walled" : ""));
    Board board;
    const fixtures::StraightSections made = RowsAndColumns(board, c.walled);
    RoutingConfig config = AnyAngle(board);
    config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, c.back});
    config.obstacle_detour = c.detour;
    config.net_workers = 1;
    const RealisationResult alone = Realise(board, made.partition, made.search, made.layers, config, {}, {});
    EXPECT_EQ(alone.realised, c.realised);
    EXPECT_EQ(alone.detours_rerouted > 0, c.detour);
    for (const RealisedSection& record : alone.sections) {
      // A column laid on the back once the front refused it keeps no reason.
      if (record.outcome == RealisationOutcome::realised) {
        EXPECT_EQ(record.detail, "") << record.section;
      }
      // A column refused on both sides keeps the back's reason, not the front's.
      if (c.walled && record.section >= 8) {
        EXPECT_NE(record.detail.find("track of net 9"), std::string::npos) << record.detail;
      }
    }
    for (const std::uint64_t workers : {2, 3, 8}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      config.net_workers = workers;
      ExpectSameRealisation(Realise(board, made.partition, made.search, made.layers, config, {}, {}), alone);
    }
    // Calls sharing a memo, as a route's passes do, give the same; the
    // second asks its free-space searches on copper the first laid in the
    // same order, so the memo answers them.
    for (const std::uint64_t workers : {1, 8}) {
      SCOPED_TRACE(std::to_string(workers) + " workers sharing a memo");
      config.net_workers = workers;
      FreeSpaceMemo memo;
      ExpectSameRealisation(Realise(board, made.partition, made.search, made.layers, config, {}, {}, &memo), alone);
      const FreeSpaceMemoTally first = memo.Tally();
      ExpectSameRealisation(Realise(board, made.partition, made.search, made.layers, config, {}, {}, &memo), alone);
      const FreeSpaceMemoTally second = memo.Tally();
      EXPECT_EQ(first.asked > 0, c.detour);
      EXPECT_EQ(second.answered > first.answered, c.detour);
      // Helpers may ask ahead what the first call's did not reach, and lay
      // ahead copper a try before it then overtook.
      if (workers == 1) {
        EXPECT_EQ(second.states, first.states);
        EXPECT_EQ(second.answered - first.answered, second.asked - first.asked);
      }
    }
    // A traced run tries its sections in turn, and gives the same.
    MemoryTraceSink sink(TraceLevel::Decisions, {});
    const RealisationResult traced =
        Realise(board, made.partition, made.search, made.layers, config, {}, RoutingTraceContext(sink));
    ExpectSameRealisation(traced, alone);
    EXPECT_GT(sink.CountOf(TraceEvent::SectionRefused) + sink.CountOf(TraceEvent::SectionRealised), 0u);
  }
}

// ---------------------------------------------------------------------------
// One section's copper, built and checked directly

struct Copper {
  Board board;
  RoutingConfig config;
  RoutingGeometry geometry;
  fixtures::StraightSections made;
  RoutePreview laid;

  explicit Copper(Board b) : board(std::move(b)), config(AnyAngle(board)), made(fixtures::Straight(board, {{0, 1}})) {
    geometry = BuildRoutingGeometry(board, config);
  }

  [[nodiscard]] realisation_detail::SectionContext Context() const {
    return {board, geometry, config, made.search, made.layers, laid, true};
  }
};

TEST(SectionCopper, TwoViasOfOneSectionThatInterpenetrateAreABindingFailure) {
  Copper c(TwoPads());
  realisation_detail::SectionPlan plan;
  plan.path = {Mm(2, 5), Mm(9.8, 5), Mm(10.1, 5), Mm(18, 5)};
  plan.via_indices = {1, 2};
  plan.via_sites = {{Mm(9.8, 5), 1}, {Mm(10.1, 5), 0}};
  realisation_detail::SectionCopper copper = realisation_detail::BuildSectionCopper(c.Context(), plan);
  ASSERT_EQ(copper.vias.size(), 2u);
  // The vias stand at path points 1 and 2, so no start lead: the pad's
  // centre to the first via, the second layer between them, then the first
  // layer to the end lead.
  ASSERT_EQ(copper.segments.size(), 4u);
  EXPECT_EQ(copper.segments[0], (RouteSegment{Mm(2, 5), Mm(9.8, 5), 0, 250000, 1}));
  EXPECT_EQ(copper.segments[1].layer, 1);
  EXPECT_EQ(copper.segments[2].layer, 0);
  EXPECT_EQ(copper.leads, (std::vector<bool>{false, false, false, true}));
  realisation_detail::CheckSectionCopper(c.Context(), 0, copper);
  EXPECT_TRUE(copper.failed);
  EXPECT_TRUE(copper.binding);
  EXPECT_EQ(copper.failing_segment, 0u);
  EXPECT_EQ(copper.sentence, "two vias in the section interpenetrate each other's outer borders");
}

TEST(SectionCopper, ViaAtTheSecondPathPointFollowsPlainCopperWithoutALead) {
  Copper c(TwoPads());
  realisation_detail::SectionPlan plan;
  plan.path = {Mm(2, 5), Mm(6, 5), Mm(18, 5)};
  plan.via_indices = {1};
  plan.via_sites = {{Mm(6, 5), 1}};
  realisation_detail::SectionCopper copper = realisation_detail::BuildSectionCopper(c.Context(), plan);
  ASSERT_GE(copper.segments.size(), 2u);
  EXPECT_EQ(copper.segments[0], (RouteSegment{Mm(2, 5), Mm(6, 5), 0, 250000, 1}));
  EXPECT_FALSE(copper.leads[0]);
  EXPECT_EQ(copper.segments[1].layer, 1);
  realisation_detail::CheckSectionCopper(c.Context(), 0, copper);
  EXPECT_FALSE(copper.failed) << copper.sentence;
}

TEST(SectionCopper, ViaJoinedOnOneLayerOnlyIsALayerChangeWithTooFewLayers) {
  Copper c(TwoPads());
  realisation_detail::SectionPlan plan;
  plan.path = {Mm(2, 5), Mm(6, 5), Mm(18, 5)};
  plan.via_indices = {1};
  plan.via_sites = {{Mm(6, 5), 0}};  // leads back to the layer it came from
  realisation_detail::SectionCopper copper = realisation_detail::BuildSectionCopper(c.Context(), plan);
  realisation_detail::CheckSectionCopper(c.Context(), 0, copper);
  EXPECT_TRUE(copper.failed);
  EXPECT_FALSE(copper.binding);
  EXPECT_EQ(copper.sentence, "a layer change has copper on only 1 of the layers it joins, layer 0 (2 segment(s) meet it)");
}

TEST(SectionCopper, PadViaThatCannotSitOnItsPadMovesOutAlongTheCopper) {
  // Surface pads on the front; the section runs on the back and layer
  // assignment planned a via on each pad, where vias may not stand.
  const Board board = SurfacePads(Mm(18, 5));
  Copper c(board);
  c.made = fixtures::Straight(c.board, {{0, 1}}, 1);
  c.made.layers.vias = {RouteVia{Mm(2, 5), 800000, 400000, 1, 0, 1}, RouteVia{Mm(18, 5), 800000, 400000, 1, 0, 1}};
  realisation_detail::SectionPlan plan;
  plan.path = {Mm(2, 5), Mm(18, 5)};
  plan.first_layer = 1;
  realisation_detail::SectionCopper copper = realisation_detail::BuildSectionCopper(c.Context(), plan);
  EXPECT_EQ(copper.pad_vias_escaped, 2u);
  EXPECT_EQ(copper.pad_vias_stuck, 0u);
  ASSERT_EQ(copper.vias.size(), 2u);
  // Moved until its disc no longer overlaps the pad, whose edge is at 2.5 mm.
  EXPECT_GE(copper.vias[0].position.x - 400000, Mm(2.5, 5).x);
  EXPECT_EQ(copper.vias[0].position.y, Mm(2, 5).y);
  EXPECT_EQ(copper.segments.front().layer, 0);
  EXPECT_EQ(copper.segments.back().layer, 0);
  realisation_detail::CheckSectionCopper(c.Context(), 0, copper);
  EXPECT_FALSE(copper.failed) << copper.sentence;
}

TEST(SectionCopper, PadViaWithNoRoomStaysWhereItWasPlannedAndIsCountedStuck) {
  const Board board = SurfacePads(Mm(3.5, 5));
  Copper c(board);
  c.made = fixtures::Straight(c.board, {{0, 1}}, 1);
  c.made.layers.vias = {RouteVia{Mm(2, 5), 800000, 400000, 1, 0, 1}};
  realisation_detail::SectionPlan plan;
  plan.path = {Mm(2, 5), Mm(3.5, 5)};
  plan.first_layer = 1;
  const realisation_detail::SectionCopper copper = realisation_detail::BuildSectionCopper(c.Context(), plan);
  EXPECT_EQ(copper.pad_vias_stuck, 1u);
  ASSERT_EQ(copper.vias.size(), 1u);
  EXPECT_EQ(copper.vias[0].position, Mm(2, 5));
}

TEST(SectionCopper, ViaSharedWithAnEarlierSectionOfTheNetIsNotJudgedAgainstItself) {
  // Vias allowed in chip pads: the first section of the net laid a via on
  // U1's pad 1; a second section reaching that pad on the back joins the
  // same via.
  Board board = fixtures::EmptyBoard(20 * kMm, 10 * kMm);
  const Point big{2 * kMm, 2 * kMm};
  board.footprints.push_back(fixtures::Part(
      "U1", Mm(6.5, 5), {fixtures::SurfacePad("1", {-1500000, 0}, 1, big), fixtures::SurfacePad("2", {1500000, 0}, 3, big)}));
  board.footprints.push_back(fixtures::Part("J2", Mm(15, 5), {fixtures::ThroughPad("1", {0, 0}, 1)}));
  board.RebuildDerivedData();
  Copper c(board);
  c.config.allow_vias_on_pads = true;
  c.config.via_in_pad.chips = true;
  c.made = fixtures::Straight(c.board, {{1, 0}}, 1);
  const RouteVia shared{Mm(5, 5), 800000, 400000, 1, 0, 1};
  c.made.layers.vias = {shared};
  c.laid.vias = {shared};
  RoutingGeometry geometry = BuildRoutingGeometry(c.board, c.config);
  AppendLaidCopper(geometry, {}, {shared}, c.config);
  c.geometry = geometry;
  realisation_detail::SectionPlan plan;
  plan.path = {Mm(15, 5), Mm(5, 5)};
  plan.first_layer = 1;
  realisation_detail::SectionCopper copper = realisation_detail::BuildSectionCopper(c.Context(), plan);
  EXPECT_EQ(copper.pad_vias_escaped, 0u);
  EXPECT_EQ(copper.pad_vias_stuck, 0u);
  ASSERT_EQ(copper.vias.size(), 1u);
  EXPECT_EQ(copper.vias[0].position, Mm(5, 5));
  realisation_detail::CheckSectionCopper(c.Context(), 0, copper);
  EXPECT_FALSE(copper.failed) << copper.sentence;
}

}  // namespace
}  // namespace router::routing
