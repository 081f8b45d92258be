/*
 * Checks how topological sections are placed on copper layers, using a small triangulated ladder
 * whose answers can be worked out by hand. WithSections builds the partition, board and search
 * result together, a test then adds crossings, proximities, occupancy or feedback, and Assign
 * passes it all to AssignLayers. The indexes must agree across these parts, since sections point
 * to terminals and terminals point to footprints. Runs are written as section, first position,
 * last position and layer, where positions count along the section and not across the ladder.
 */
#include "routing/topology/layer_assignment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "topology_fixtures.h"

namespace router::routing {
namespace {

using fixtures::Along;
using fixtures::Centroid;
using fixtures::Ladder;
using fixtures::PadAt;
using fixtures::PadBoard;

RoutingConfig WithLayers(std::vector<std::string> names, std::vector<bool> enabled) {
  RoutingConfig config;
  config.stackup = RoutingStackup(std::move(names), std::move(enabled));
  return config;
}

// The sections over a ladder of four cells, each joining a pad on its first
// triangle (terminal 2 s) to a pad on its last (terminal 2 s + 1); every
// pad on `pad_layers`.
struct Assignment {
  geometry::RoutingPartition ladder = Ladder(4);
  Board board;
  TopologicalSearchResult search;
};

// Section s gets net s + 1, so no two sections share a net. Span {2, 5} as the second entry
// becomes net 2 with terminals 2 and 3, whose pads stand on the centroids of triangles 2 and 5.
Assignment WithSections(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans,
                        const std::vector<std::string>& pad_layers = {"*.Cu"}) {
  Assignment a;
  std::vector<PadAt> pads;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const auto net = static_cast<std::int32_t>(s + 1);
    TopologicalSection section = Along(a.ladder, net, spans[s].first, spans[s].second);
    section.from_terminal = 2 * s;
    section.to_terminal = 2 * s + 1;
    // The from pad goes in before the to pad. Terminals are later numbered in footprint order, so
    // PadBoard has to yield one footprint per pad in this order for 2 s and 2 s + 1 to hit the
    // right ends.
    for (const std::uint64_t t : {spans[s].first, spans[s].second}) {
      pads.push_back({net, Centroid(a.ladder, t)});
    }
    a.search.sections.push_back(section);
  }
  a.board = PadBoard({-1000, -1000}, {6000, 2000}, pads);
  for (Footprint& footprint : a.board.footprints) footprint.pads[0].layers = pad_layers;
  for (std::uint64_t f = 0; f < a.board.footprints.size(); ++f) {
    const Footprint& footprint = a.board.footprints[f];
    a.search.terminals.push_back({footprint.pads[0].net, f, 0, footprint.reference, "1", footprint.position, {}});
  }
  return a;
}

LayerAssignmentResult Assign(const Assignment& a, const RoutingConfig& config, const RoutingRules& rules = {},
                             const RoutingTraceContext& trace = {},
                             const std::vector<LayerAssignmentFeedback>& feedback = {}) {
  return AssignLayers(a.board, a.ladder, a.search, config, rules, trace, feedback);
}

TEST(AssignLayers, TwoCrossingSectionsTakeOneLayerEach) {
  Assignment a = WithSections({{0, 7}, {2, 5}});
  a.search.crossings = {{0, 1, 3}};
  const LayerAssignmentResult result = Assign(a, RoutingConfig{});
  // Section 1 covers triangles 2 to 5, hence positions 0 to 3. The pads are on every copper layer,
  // so moving the section to layer 1 costs no via.
  EXPECT_EQ(result.runs, (std::vector<SectionRun>{{0, 0, 7, 0}, {1, 0, 3, 1}}));
  EXPECT_TRUE(result.vias.empty());
  EXPECT_EQ(result.splits, 0u);
  EXPECT_TRUE(result.Complete());
  EXPECT_TRUE(result.bound_rules.empty());
}

TEST(AssignLayers, OneEnabledLayerLeavesEveryConstraintUnresolved) {
  Assignment a = WithSections({{0, 7}, {2, 5}, {1, 6}});
  a.search.crossings = {{0, 1, 3}};
  // Triangle 6 is position 6 of section 0 and position 5 of section 2, which starts at triangle 1.
  // Section 1 has four positions, so 9 is outside it.
  a.search.proximities = {{0, 2, 6, 5}, {1, 2, 9, 0}};  // the second lies off its section: dropped
  const std::vector<LayerAssignmentFeedback> feedback = {{1, 2, 1, 1, 0, 4}};
  MemoryTraceSink sink(TraceLevel::Decisions, {});
  const LayerAssignmentResult result =
      Assign(a, WithLayers({"F.Cu", "B.Cu"}, {true, false}), {}, RoutingTraceContext(sink), feedback);
  for (const SectionRun& run : result.runs) EXPECT_EQ(run.layer, 0);
  EXPECT_EQ(result.unresolved_crossings, a.search.crossings);
  EXPECT_EQ(result.unresolved_proximities, (std::vector<TopologicalProximity>{{0, 2, 6, 5}}));
  EXPECT_EQ(result.unresolved_feedback, feedback);
  EXPECT_EQ(result.bound_rules,
            (std::vector<BoundRule>{{"RULE_LAYER_DISABLED", "1 layers enabled; 1 of 1 crossings unresolved"}}));
  // Unresolved constraints leave the assignment standing: Assigned holds while Complete does not.
  EXPECT_TRUE(result.Assigned());
  EXPECT_FALSE(result.Complete());

  const std::vector<const RoutingTraceEnvelope*> unresolved = sink.Of(TraceEvent::AssignmentConstraint);
  // One event for each unresolved constraint: the crossing, the kept proximity and the feedback.
  // The dropped proximity leaves none.
  ASSERT_EQ(unresolved.size(), 3u);
  EXPECT_EQ(unresolved[0]->reason_code, "LAYER_CROSSING_UNRESOLVED");
  EXPECT_EQ(unresolved[2]->reason_code, "LAYER_FEEDBACK_UNRESOLVED");
  EXPECT_EQ(unresolved[2]->fields.back(), TraceCount("iteration_observed", 4));
  const std::vector<const RoutingTraceEnvelope*> done = sink.Of(TraceEvent::AssignmentResult);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]->reason_code, "LAYER_CROSSING_UNRESOLVED");
}

TEST(AssignLayers, TheBoundRuleCountsCrossingsOnly) {
  Assignment a = WithSections({{0, 7}, {1, 6}});
  a.search.proximities = {{0, 1, 0, 0}};  // positions 0 cannot be cut apart
  const LayerAssignmentResult result = Assign(a, WithLayers({"F.Cu", "B.Cu"}, {true, false}));
  // The proximity enters neither number: no crossing was given, so both are 0, yet the rule is
  // still reported.
  EXPECT_EQ(result.bound_rules,
            (std::vector<BoundRule>{{"RULE_LAYER_DISABLED", "1 layers enabled; 0 of 0 crossings unresolved"}}));
}

TEST(AssignLayers, ViasGoOnlyWhereASectionChangesLayer) {
  // The colouring leaves section 0 as [0, 0] and [1, 3] on the first layer
  // and [4, 7] on the second: one layer change, one via.
  Assignment a = WithSections({{0, 7}, {4, 7}, {1, 5}});
  // All three pairs cross, and two layers cannot separate three sections that each stay whole.
  // Cutting section 0 helps: it is on layer 0 at triangle 1 against section 2 on layer 1, and on
  // layer 1 at triangle 4 against section 1 on layer 0.
  a.search.crossings = {{0, 1, 4}, {0, 2, 1}, {1, 2, 4}};
  const LayerAssignmentResult result = Assign(a, RoutingConfig{});
  ASSERT_EQ(result.runs.size(), 5u);
  EXPECT_EQ(result.runs[0], (SectionRun{0, 0, 0, 0}));
  EXPECT_EQ(result.runs[1], (SectionRun{0, 1, 3, 0}));
  EXPECT_EQ(result.runs[2], (SectionRun{0, 4, 7, 1}));
  EXPECT_EQ(result.splits, 2u);
  const RoutingConfig defaults;
  // The via stands in the first triangle of the run on the new layer, position 4. The cut between
  // positions 0 and 1 adds none because both sides are on layer 0.
  EXPECT_EQ(result.vias, (std::vector<RouteVia>{{Centroid(a.ladder, 4), defaults.via_diameter, defaults.via_drill,
                                                 1, 0, 1}}));
  EXPECT_TRUE(result.Complete());
}

TEST(AssignLayers, ViaBudgetEqualToTheViasPasses) {
  // Pads on the back only, runs on the front: each section starts and ends
  // with a one-triangle run on the back, two vias per section.
  const Assignment a = WithSections({{0, 7}}, {"B.Cu"});
  RoutingConfig config;
  // Entries are indexed by net, so an empty one fills slot 0. The zeros override nothing, which is
  // why the drill is still expected to be config.via_drill.
  config.net_rules = {{}, {0, 0, 600000, 0}};  // net 1's via diameter
  for (const std::uint64_t budget : {2u, 1u}) {
    MemoryTraceSink sink(TraceLevel::Decisions, {});
    const LayerAssignmentResult result = Assign(a, config, {budget}, RoutingTraceContext(sink));
    // Runs and vias are the same under either budget: a refusal changes the outcome and still
    // returns the layout.
    EXPECT_EQ(result.runs, (std::vector<SectionRun>{{0, 0, 0, 1}, {0, 1, 6, 0}, {0, 7, 7, 1}}));
    ASSERT_EQ(result.vias.size(), 2u);
    EXPECT_EQ(result.vias[0], (RouteVia{Centroid(a.ladder, 1), 600000, config.via_drill, 1, 0, 1}));
    EXPECT_EQ(result.vias[1].position, Centroid(a.ladder, 7));
    if (budget == 2) {
      EXPECT_EQ(result.outcome, LayerAssignmentOutcome::assigned);
      EXPECT_TRUE(result.bound_rules.empty());
      EXPECT_TRUE(result.Complete());
    } else {
      EXPECT_EQ(result.outcome, LayerAssignmentOutcome::refused_by_rules);
      EXPECT_EQ(result.bound_rules, (std::vector<BoundRule>{{"RULE_VIA_BUDGET_EXHAUSTED", "2 of 1"}}));
      EXPECT_FALSE(result.Assigned());
      const auto events = sink.Of(TraceEvent::AssignmentConstraint);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0]->objects, (std::vector<TraceObjectId>{{"rule", "rule:maximum_vias"}}));
      EXPECT_EQ(sink.Of(TraceEvent::AssignmentResult)[0]->reason_code, "LAYER_REFUSED_BY_RULES");
    }
  }
}

TEST(AssignLayers, TerminalsOffTheRunsLayer) {
  // A one-triangle section is never aligned: its terminals get vias where they are.
  {
    const Assignment a = WithSections({{3, 3}}, {"B.Cu"});
    const LayerAssignmentResult result = Assign(a, RoutingConfig{});
    EXPECT_EQ(result.runs, (std::vector<SectionRun>{{0, 0, 0, 0}}));
    ASSERT_EQ(result.vias.size(), 2u);
    EXPECT_EQ(result.vias[0].position, a.search.terminals[0].position);
    EXPECT_TRUE(result.Assigned());
  }
  // A pad on no enabled layer: an issue, no via.
  {
    const Assignment a = WithSections({{0, 7}}, {"B.Cu"});
    const LayerAssignmentResult result = Assign(a, WithLayers({"F.Cu", "B.Cu"}, {true, false}));
    EXPECT_TRUE(result.vias.empty());
    EXPECT_EQ(result.issues, (std::vector<RoutingIssue>{{"ROUTING_LAYER_DISABLED", "P1.1 reaches no enabled layer"},
                                                        {"ROUTING_LAYER_DISABLED", "P2.1 reaches no enabled layer"}}));
    // Unlike an unresolved crossing, a terminal that cannot be reached makes Assigned false.
    EXPECT_FALSE(result.Assigned());
  }
  // Two pad layers as near as each other to the run's: the earlier wins.
  {
    Assignment a = WithSections({{0, 7}, {2, 5}}, {"F.Cu", "B.Cu"});
    a.search.crossings = {{0, 1, 3}};
    // In1.Cu is layer 1, one step from both F.Cu at 0 and B.Cu at 2. The crossing in triangle 3 is
    // position 1 of section 1, inside the run kept on layer 1, so the end runs on layer 0 do not
    // bring it back.
    const LayerAssignmentResult result = Assign(a, WithLayers({"F.Cu", "In1.Cu", "B.Cu"}, {true, true, true}));
    // Section 1 is coloured In1.Cu, which its pads miss: F.Cu at both ends.
    EXPECT_EQ(result.runs, (std::vector<SectionRun>{{0, 0, 7, 0}, {1, 0, 0, 0}, {1, 1, 2, 1}, {1, 3, 3, 0}}));
    EXPECT_EQ(result.vias.size(), 2u);
  }
}

TEST(AssignLayers, ASectionOrTerminalTheInputsDoNotHoldIsNoCrash) {
  Assignment a = WithSections({{0, 1}, {0, 1}}, {"B.Cu"});
  a.search.sections[0].triangles = {0, 99};  // a triangle the partition lacks
  // Terminal 2 is where section 1 starts, so that section has no usable end: one pad is missing
  // and the other terminal is kNone. Neither raises an issue; the only one expected is for section
  // 0.
  a.search.terminals[2].footprint = 77;      // a pad the board lacks
  a.search.sections[1].to_terminal = kNone;
  const LayerAssignmentResult result = Assign(a, RoutingConfig{});
  EXPECT_EQ(result.issues, (std::vector<RoutingIssue>{{"LAYER_SECTION_OFF_PARTITION",
                                                       "section 0 names a triangle the partition does not hold"}}));
  EXPECT_FALSE(result.Assigned());
}

TEST(AssignLayers, NoEnabledLayerAndNoSections) {
  const Assignment a = WithSections({{0, 7}});
  MemoryTraceSink sink(TraceLevel::Summary, {});
  MemoryTraceSink all(TraceLevel::Iterations, {});
  const LayerAssignmentResult none =
      Assign(a, WithLayers({"F.Cu", "B.Cu"}, {false, false}), {}, RoutingTraceContext(all));
  EXPECT_EQ(none.issues, (std::vector<RoutingIssue>{{"ROUTING_LAYER_DISABLED", "no layer of the stackup is enabled"}}));
  EXPECT_EQ(none.outcome, LayerAssignmentOutcome::no_enabled_layer);
  EXPECT_TRUE(none.runs.empty());
  ASSERT_EQ(all.Events().size(), 2u);
  EXPECT_EQ(all.Events()[0].type, TraceEvent::AssignmentStarted);
  EXPECT_EQ(all.Events()[1].reason_code, "LAYER_NO_ENABLED_LAYER");

  const LayerAssignmentResult empty =
      AssignLayers(a.board, a.ladder, TopologicalSearchResult{}, RoutingConfig{}, {}, RoutingTraceContext(sink), {});
  EXPECT_EQ(empty.outcome, LayerAssignmentOutcome::assigned);
  EXPECT_TRUE(empty.Complete());
  // At the Summary level the start event is filtered out and only the result is kept, against two
  // events at Iterations above.
  ASSERT_EQ(sink.Events().size(), 1u);
  EXPECT_EQ(sink.Events()[0].decision, TraceDecision::Accepted);
}

TEST(AssignLayers, SectionsSharingAnEdgeTooNarrowForBothAreSpread) {
  Assignment a = WithSections({{0, 7}, {0, 7}});
  // Both cross the edge between triangles 3 and 4 (points 4 and 5, 1014 nm long).
  a.search.occupancy = {{{4, 5}, {0, 1}}};
  RoutingConfig config;
  struct Case {
    std::int64_t width;
    std::int64_t clearance;
    // Widths 300, 357, 358 and 400 at clearance 100 need 900, 1014, 1016 and 1100 nm. 357 fills
    // the edge exactly and still fits; 358 no longer does.
    bool spread;
  };
  // Room for two needs clearance + 2 (width + clearance) <= 1014.
  for (const Case c : {Case{400, 100, true}, Case{300, 100, false}, Case{357, 100, false}, Case{358, 100, true}}) {
    config.trace_width = c.width;
    config.clearance = c.clearance;
    const LayerAssignmentResult result = Assign(a, config);
    EXPECT_TRUE(result.Complete());
    ASSERT_GE(result.runs.size(), 2u);
    // Runs come in section order, so the first belongs to section 0 and the last to section 1;
    // different layers mean the two were spread.
    EXPECT_EQ(result.runs.front().layer != result.runs.back().layer, c.spread) << c.clearance;
  }
}

}  // namespace
}  // namespace router::routing
