#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "board_fixtures.h"
#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/topological_pipeline.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {
namespace {

using fixtures::kMm;

// Net 1 from J1 at (3, 5) mm to J2 at (17, 5) mm.
Board TwoPads() {
  return fixtures::ThroughHoleBoard(20, 10, {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}}, {{1, {{3, 5}, {17, 5}}}});
}

// The same, with J1 walled in on both layers by a square of net 2's track
// that the search does not see: every pass refuses the one section.
Board WalledIn() {
  Board board = TwoPads();
  fixtures::Enclose(board, {3 * kMm, 5 * kMm}, 1500000, 2);
  board.RebuildDerivedData();
  return board;
}

RoutingScope NetOne() { return RoutingScope{{1}, {}}; }

std::uint64_t Count(const RoutingTraceEnvelope& envelope, const std::string& name) {
  for (const TraceField& field : envelope.fields) {
    if (field.name == name) return std::get<std::uint64_t>(field.value);
  }
  return ~std::uint64_t{0};
}

// Keeps every event, and hands each to an observer as it is emitted.
class WatchingSink final : public RoutingTraceSink {
 public:
  std::function<void(const RoutingTraceEnvelope&)> watch;
  std::vector<RoutingTraceEnvelope> events;

  [[nodiscard]] bool Enabled(TraceLevel) const override { return true; }
  void Emit(const RoutingTraceEnvelope& envelope) override {
    events.push_back(envelope);
    if (watch) watch(envelope);
  }
  [[nodiscard]] std::vector<const RoutingTraceEnvelope*> Of(TraceEvent event) const {
    std::vector<const RoutingTraceEnvelope*> found;
    for (const RoutingTraceEnvelope& envelope : events) {
      if (envelope.type == event) found.push_back(&envelope);
    }
    return found;
  }
};

TopologicalRouteResult Route(const Board& board, std::uint64_t passes, std::uint64_t patience, WatchingSink& sink,
                             RoutingControl* control = nullptr) {
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::AnyAngle);
  const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(board);
  return RouteTopologically(board, partition, NetOne(), config, {}, passes, RoutingTraceContext(sink), patience,
                            control);
}

TEST(TopologicalPipeline, CleanFirstPassEndsTheRunComplete) {
  const Board board = TwoPads();
  WatchingSink sink;
  const TopologicalRouteResult result = Route(board, 8, 3, sink);
  EXPECT_TRUE(result.Complete()) << (result.validation.findings.empty() ? "" : result.validation.findings[0].detail);
  EXPECT_EQ(result.iterations, 1u);
  EXPECT_EQ(result.best_iteration, 0u);
  EXPECT_EQ(result.realised_by_iteration, (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(sink.Of(TraceEvent::EdgePenaltyApplied).empty());
  ASSERT_EQ(sink.Of(TraceEvent::RunTerminal).size(), 1u);
  EXPECT_EQ(sink.Of(TraceEvent::RunTerminal)[0]->decision, TraceDecision::Accepted);
}

// A wall of net 2's track across the board on the front and one of net 3's
// on the back, neither seen by the search: no layer holds the whole way,
// but the back to between the walls, a via, and the front beyond do.
TEST(TopologicalPipeline, SectionWalledOffOnEveryLayerPassesByChangingLayerOnce) {
  Board board = TwoPads();
  board.tracks.push_back(fixtures::MakeTrack({7 * kMm, 0}, {7 * kMm, 10 * kMm}, "F.Cu", 2));
  board.tracks.push_back(fixtures::MakeTrack({13 * kMm, 0}, {13 * kMm, 10 * kMm}, "B.Cu", 3));
  board.RebuildDerivedData();
  WatchingSink sink;
  const TopologicalRouteResult result = Route(board, 4, 3, sink);
  ASSERT_EQ(result.realisation.sections.size(), 1u);
  EXPECT_EQ(result.realisation.sections[0].outcome, RealisationOutcome::realised)
      << result.realisation.sections[0].detail;
  EXPECT_EQ(result.realisation.preview.vias.size(), 1u);
  EXPECT_TRUE(result.validation.Valid()) << result.validation.findings.front().detail;
  EXPECT_TRUE(LeftConnectionReasons(result).empty());
}

// Why each connection was left, by the class of its refusal; the search's
// misses split by whether its budget ran out.
TEST(TopologicalPipeline, LeftConnectionsAreCountedByTheirRefusalsClass) {
  const struct {
    RealisationOutcome outcome;
    std::string detail;
    std::string reason;
  } cases[] = {
      {RealisationOutcome::realised, "", ""},
      {RealisationOutcome::corridor_too_narrow, "portal 3 is 100 nm and needs 900 nm for 2 conductor(s)",
       "corridor too narrow"},
      {RealisationOutcome::no_geometry, "layer change 1 of 1 has no room for a via on portal 2 or within 16 of it",
       "no via site"},
      {RealisationOutcome::no_geometry, "layer run 1 of 1 produced no path between its layer changes",
       "no copper path"},
      {RealisationOutcome::refused_by_validator, "segment 0 of 5 SEGMENT_COLLIDES (pad U1:2 of net 4)",
       "SEGMENT_COLLIDES on a pad at a pad exit"},
      {RealisationOutcome::refused_by_validator, "segment 2 of 5 SEGMENT_COLLIDES (track of net 4)",
       "SEGMENT_COLLIDES on a track along the way"},
      {RealisationOutcome::refused_by_validator, "segment 4 of 5 SEGMENT_LEAVES_BOARD",
       "SEGMENT_LEAVES_BOARD at a pad exit"},
      {RealisationOutcome::refused_by_validator,
       "segment 1 of 3 at (1,2)um-(3,4)um comes within clearance of net 7 at (5,6)um-(7,8)um",
       "clearance to copper laid before it"},
      {RealisationOutcome::refused_by_validator,
       "segment 0 of 3 a layer-change via has nowhere legal to sit, on layer 1", "no room for a layer-change via"},
  };
  TopologicalRouteResult result;
  TopologicalNetResult net;
  net.connections_wanted = 14;
  net.connections_made = 9;
  result.search.nets.push_back(net);
  result.search.connections_out_of_budget = 2;
  for (const auto& one : cases) {
    RealisedSection record;
    record.outcome = one.outcome;
    record.detail = one.detail;
    EXPECT_EQ(RefusalClass(record), one.reason) << one.detail;
    result.realisation.sections.push_back(record);
  }
  result.realisation.sections.push_back(result.realisation.sections[5]);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"SEGMENT_COLLIDES on a pad at a pad exit", 1},
      {"SEGMENT_COLLIDES on a track along the way", 2},
      {"SEGMENT_LEAVES_BOARD at a pad exit", 1},
      {"clearance to copper laid before it", 1},
      {"corridor too narrow", 1},
      {"no copper path", 1},
      {"no room for a layer-change via", 1},
      {"no topological path", 3},
      {"no via site", 1},
      {"search budget spent", 2},
  };
  EXPECT_EQ(LeftConnectionReasons(result), expected);
}

TEST(TopologicalPipeline, PassLimitOfZeroRunsOnePass) {
  const Board board = WalledIn();
  WatchingSink sink;
  const TopologicalRouteResult result = Route(board, 0, 3, sink);
  EXPECT_EQ(result.iterations, 1u);
  ASSERT_EQ(sink.Of(TraceEvent::RunStarted).size(), 1u);
  EXPECT_EQ(Count(*sink.Of(TraceEvent::RunStarted)[0], "maximum_iterations"), 1u);
}

TEST(TopologicalPipeline, PassesWithoutGainEndTheRunAndKeepTheEarliestOfEqualPasses) {
  const Board board = WalledIn();
  WatchingSink sink;
  RoutingControl control;
  std::vector<std::string> phases;
  sink.watch = [&](const RoutingTraceEnvelope& envelope) {
    if (envelope.type == TraceEvent::FeedbackIterationResult) phases.push_back(control.Snapshot().phase);
  };
  const TopologicalRouteResult result = Route(board, 8, 3, sink, &control);
  // Every pass refuses the section and leaves the same board: the first is
  // kept and three more without gain end the run.
  EXPECT_EQ(result.iterations, 4u);
  EXPECT_EQ(result.best_iteration, 0u);
  EXPECT_EQ(result.realisation.refused, 1u);
  EXPECT_FALSE(result.Complete());
  const auto feedback = sink.Of(TraceEvent::FeedbackIterationResult);
  ASSERT_EQ(feedback.size(), 5u);
  EXPECT_EQ(feedback[1]->reason_code, "PIPELINE_ITERATION_NOT_BETTER");
  EXPECT_EQ(feedback[4]->reason_code, "PIPELINE_NO_GAIN");
  EXPECT_EQ(Count(*feedback[4], "passes_without_gain"), 3u);
  EXPECT_EQ(feedback[4]->candidate_id, std::optional<std::uint64_t>{3});
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases[0], "topological pass 1 of 8");
  EXPECT_EQ(phases[2], "topological pass 3 of 8, best so far 0 of 1 placed");
  EXPECT_EQ(control.Snapshot().unit, "passes over the whole board");

  // Every pass penalises the refused section's edges by the track width
  // plus the clearance.
  const auto penalties = sink.Of(TraceEvent::EdgePenaltyApplied);
  ASSERT_FALSE(penalties.empty());
  EXPECT_EQ(penalties[0]->reason_code, "REALISATION_SECTION_REFUSED");
  EXPECT_EQ(penalties[0]->cost.penalty_cost_nm, std::optional<std::int64_t>{500000});
  std::uint64_t penalised = 0;
  for (std::size_t pass = 0; pass < 4; ++pass) penalised += Count(*feedback[pass], "edges_penalised");
  EXPECT_EQ(penalised, penalties.size());

  // The best copper is validated once at the end: the net stays open.
  ASSERT_EQ(result.validation.findings.size(), 1u);
  EXPECT_EQ(result.validation.findings[0].code, "ROUTING_TERMINALS_DISCONNECTED");
  EXPECT_EQ(sink.Of(TraceEvent::ValidationFinding).size(), 1u);

  // Without patience only the pass limit ends it.
  WatchingSink patient;
  EXPECT_EQ(Route(board, 6, 0, patient).iterations, 6u);
}

TEST(TopologicalPipeline, CancelReturnsTheBestSoFarValidated) {
  const Board board = WalledIn();
  WatchingSink sink;
  RoutingControl control;
  // Cancel while the second pass searches: its candidate is dropped.
  sink.watch = [&](const RoutingTraceEnvelope& envelope) {
    if (envelope.type == TraceEvent::SectionSearchStarted && envelope.candidate_id == std::optional<std::uint64_t>{1}) {
      control.Cancel();
    }
  };
  const TopologicalRouteResult result = Route(board, 8, 0, sink, &control);
  EXPECT_EQ(result.iterations, 1u);
  EXPECT_EQ(result.best_iteration, 0u);
  EXPECT_EQ(result.realised_by_iteration.size(), 1u);
  EXPECT_EQ(result.search.sections.size(), 1u);
  EXPECT_EQ(result.validation.findings.size(), 1u);
  EXPECT_EQ(sink.Of(TraceEvent::ValidationEnded).size(), 1u);

  // Cancelled before the first pass: the empty default result, validated.
  RoutingControl cancelled;
  cancelled.Cancel();
  WatchingSink quiet;
  const TopologicalRouteResult none = Route(board, 8, 3, quiet, &cancelled);
  EXPECT_EQ(none.iterations, 0u);
  EXPECT_TRUE(none.search.sections.empty());
  EXPECT_EQ(none.validation.findings.size(), 1u);  // the net left open
  EXPECT_EQ(quiet.Of(TraceEvent::ValidationEnded).size(), 1u);
}

TEST(TopologicalPipeline, PhaseNamesThePassAndTheBestSoFar) {
  EXPECT_EQ(TopologicalPassPhase(0, 8, nullptr), "topological pass 1 of 8");
  // Connections made are summed over the nets of the best search.
  TopologicalRouteResult best;
  best.realisation.realised = 41;
  best.search.nets.resize(2);
  best.search.nets[0].connections_made = 30;
  best.search.nets[1].connections_made = 14;
  EXPECT_EQ(TopologicalPassPhase(2, 8, &best), "topological pass 3 of 8, best so far 41 of 44 placed");
}

TEST(TopologicalPipeline, PreviewLengthCountsSegmentsOctilinearly) {
  RoutePreview preview;
  preview.segments = {RouteSegment{{0, 0}, {1000000, 0}, 0, 250000, 1},
                      RouteSegment{{0, 0}, {1000000, 1000000}, 0, 250000, 1}};
  preview.vias = {RouteVia{{0, 0}, 800000, 400000, 1, 0, 1}};
  EXPECT_EQ(RoutePreviewLengthNm(preview), 2414214);
  EXPECT_EQ(RoutePreviewLengthNm(RoutePreview{}), 0);
}

}  // namespace
}  // namespace router::routing
