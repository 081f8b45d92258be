/*
 * Emits route previews into an in-memory sink and reads the stored envelopes back. A checkpoint
 * puts a whole preview into one event as counts plus a list of shapes, while deltas spread it over
 * one event per piece with the shape in the geometry member. Both visit segments, then arcs, then
 * vias, so the expected shapes come from one helper. Sequence checks rely on the emits that went
 * through the same context before them.
 */
#include "routing/trace/preview_deltas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace router::routing {
namespace {

// Two segments, one arc and one via, every piece distinguishable so that an
// order or a mix-up between pieces shows.
RoutePreview MixedPreview() {
  RoutePreview preview;
  // Both segments and the via meet at (1000, 0) but differ in their other values, so a shape taken
  // from the wrong piece fails the comparison.
  preview.segments.push_back(RouteSegment{Point{0, 0}, Point{1000, 0}, 0, 200, 3});
  preview.segments.push_back(RouteSegment{Point{1000, 0}, Point{1000, 500}, 1, 250, 4});
  preview.arcs.push_back(RouteArc{Point{0, 0}, Point{700, 300}, Point{1000, 1000}, 1, 150, 3});
  preview.vias.push_back(RouteVia{Point{1000, 0}, 600, 300, 3, 0, 1});
  return preview;
}

// Builds the expected list with the same TraceShapeOf conversions that the emitters' output is
// compared to, so these tests check choice and order of pieces only. For MixedPreview the indices
// are 0 and 1 for segments, 2 for the arc and 3 for the via.
std::vector<TraceShape> ShapesOf(const RoutePreview& preview) {
  std::vector<TraceShape> shapes;
  for (const RouteSegment& segment : preview.segments) shapes.emplace_back(TraceShapeOf(segment));
  for (const RouteArc& arc : preview.arcs) shapes.emplace_back(TraceShapeOf(arc));
  for (const RouteVia& via : preview.vias) shapes.emplace_back(TraceShapeOf(via));
  return shapes;
}

// Full geometry is the widest level, so neither the iterations-level checkpoint nor the
// decisions-level delta is held back.
MemoryTraceSink FullSink() { return MemoryTraceSink(TraceLevel::FullGeometry, RoutingTraceLimits{}); }

TEST(PreviewCheckpoint, StatesCountsContentAndLabelInOrderWithNothingElse) {
  MemoryTraceSink sink = FullSink();
  const RoutingTraceContext context(sink);
  // An empty preview still yields a checkpoint, with three zero counts and the content flag set;
  // deltas behave differently and emit nothing for it.
  EmitPreviewCheckpoint(context, RoutePreview{}, "tree");

  ASSERT_EQ(sink.Events().size(), 1u);
  const RoutingTraceEnvelope& event = sink.Events()[0];
  EXPECT_EQ(event.type, TraceEvent::PreviewCheckpoint);
  EXPECT_EQ(event.stage, TraceStage::Snapshot);
  EXPECT_EQ(event.level, TraceLevel::Iterations);
  const std::vector<TraceField> expected_fields = {
      TraceCount("segments", 0), TraceCount("arcs", 0), TraceCount("vias", 0), TraceFlag("content", true),
      TraceText("label", "tree")};
  EXPECT_EQ(event.fields, expected_fields);
  EXPECT_TRUE(event.shapes.empty());
  EXPECT_FALSE(event.decision.has_value());
  EXPECT_TRUE(event.reason_code.empty());
  EXPECT_TRUE(TraceCost::Empty(event.cost));
  EXPECT_TRUE(event.objects.empty());
  // The shapes of a checkpoint belong in the list, so the single geometry slot stays unset.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(event.geometry));
}

TEST(PreviewCheckpoint, ListsSegmentsThenArcsThenViasWithViaSpans) {
  MemoryTraceSink sink = FullSink();
  const RoutePreview preview = MixedPreview();
  EmitPreviewCheckpoint(RoutingTraceContext(sink), preview, "combined");

  ASSERT_EQ(sink.Events().size(), 1u);
  const RoutingTraceEnvelope& event = sink.Events()[0];
  // A fatal check, because the lines below index up to field 4. Field 3, the content flag, is left
  // to the test above.
  ASSERT_EQ(event.fields.size(), 5u);
  EXPECT_EQ(event.fields[0], TraceCount("segments", 2));
  EXPECT_EQ(event.fields[1], TraceCount("arcs", 1));
  EXPECT_EQ(event.fields[2], TraceCount("vias", 1));
  EXPECT_EQ(event.fields[4], TraceText("label", "combined"));
  EXPECT_EQ(event.shapes, ShapesOf(preview));
  ASSERT_EQ(event.shapes.size(), 4u);
  // get_if gives null when index 3 holds another kind of shape, and the fatal check after it stops
  // the test before the pointer is used.
  const auto* via = std::get_if<TraceViaShape>(&event.shapes[3]);
  ASSERT_NE(via, nullptr);
  EXPECT_EQ(via->top, RoutingLayer{0});
  EXPECT_EQ(via->bottom, RoutingLayer{1});
}

TEST(PreviewDeltas, EmitOneAcceptedEventPerPieceInPreviewOrder) {
  MemoryTraceSink sink = FullSink();
  const RoutingTraceContext context(sink);
  const RoutePreview preview = MixedPreview();
  // This call must emit nothing, or the sequence numbers checked in the loop would no longer start
  // at 0.
  EmitPreviewDeltas(context, RoutePreview{}, false, "");
  EXPECT_EQ(context.Emitted(), 0u);

  EmitPreviewDeltas(context, preview, false, "");
  const std::vector<TraceShape> shapes = ShapesOf(preview);
  ASSERT_EQ(sink.Events().size(), shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const RoutingTraceEnvelope& event = sink.Events()[i];
    EXPECT_EQ(event.type, TraceEvent::PreviewDelta);
    EXPECT_EQ(event.sequence, i);
    EXPECT_EQ(event.decision, TraceDecision::Accepted);
    // The mirror image of the checkpoint: the piece sits in geometry and the shape list stays
    // empty.
    EXPECT_EQ(event.geometry, shapes[i]);
    EXPECT_TRUE(event.shapes.empty());
  }
  EXPECT_EQ(context.NestedEmits(), 0u);
}

TEST(PreviewDeltas, OnlyRemovalsCarryTheOperationAndTheReason) {
  struct Case {
    bool remove;
    std::string reason;
    std::string expected_reason;
    std::vector<TraceField> expected_fields;
  };
  const Case cases[] = {
      {true, "TIDY_IDLE_COPPER", "TIDY_IDLE_COPPER", {TraceText("operation", "remove")}},
      // An empty reason is copied as it is: the removal still says so.
      {true, "", "", {TraceText("operation", "remove")}},
      // An addition never writes a reason, even when one is passed.
      {false, "TIDY_IDLE_COPPER", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove ? "remove " + c.reason : "add " + c.reason);
    MemoryTraceSink sink = FullSink();
    EmitPreviewDeltas(RoutingTraceContext(sink), MixedPreview(), c.remove, c.reason);
    ASSERT_EQ(sink.Events().size(), 4u);
    for (const RoutingTraceEnvelope& event : sink.Events()) {
      EXPECT_EQ(event.decision, TraceDecision::Accepted);
      EXPECT_EQ(event.reason_code, c.expected_reason);
      EXPECT_EQ(event.fields, c.expected_fields);
      // Removals carry the shape too, so a reader can tell which piece went away.
      EXPECT_FALSE(std::holds_alternative<std::monostate>(event.geometry));
    }
  }
}

TEST(PreviewTrace, SinkLevelDecidesWhichEventsAppear) {
  struct Case {
    TraceLevel level;
    std::uint64_t checkpoints;
    std::uint64_t deltas;
  };
  // One checkpoint needs iterations and the deltas need decisions. MixedPreview has 2 + 1 + 1 = 4
  // pieces, so the last row expects 1 + 4 = 5 emits in total.
  const Case cases[] = {
      {TraceLevel::Off, 0, 0},
      {TraceLevel::Summary, 0, 0},
      {TraceLevel::Iterations, 1, 0},
      {TraceLevel::Decisions, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TraceLevelName(c.level)));
    MemoryTraceSink sink(c.level, RoutingTraceLimits{});
    const RoutingTraceContext context(sink);
    EmitPreviewCheckpoint(context, MixedPreview(), "output");
    EmitPreviewDeltas(context, MixedPreview(), true, "TIDY_IDLE_COPPER");
    EXPECT_EQ(sink.CountOf(TraceEvent::PreviewCheckpoint), c.checkpoints);
    EXPECT_EQ(sink.CountOf(TraceEvent::PreviewDelta), c.deltas);
    // Events the level refuses must not be counted as emitted.
    EXPECT_EQ(context.Emitted(), c.checkpoints + c.deltas);
  }
  // A disabled context does nothing and does not fail.
  EmitPreviewCheckpoint(RoutingTraceContext{}, MixedPreview(), "output");
  EmitPreviewDeltas(RoutingTraceContext{}, MixedPreview(), false, "");
}

TEST(PreviewTrace, EventsCarryTheIdsOfANarrowedContext) {
  MemoryTraceSink sink = FullSink();
  const RoutingTraceContext context = RoutingTraceContext(sink).ForNet(3).ForCandidate(2);
  EmitPreviewCheckpoint(context, MixedPreview(), "candidate");
  EmitPreviewDeltas(context, MixedPreview(), false, "");
  // One checkpoint plus four deltas.
  ASSERT_EQ(sink.Events().size(), 5u);
  for (const RoutingTraceEnvelope& event : sink.Events()) {
    // The ids come from the context and are the same on all five events, although the pieces
    // themselves do not all end in the same number.
    EXPECT_EQ(event.candidate_id, std::uint64_t{2});
    EXPECT_EQ(event.net_id, std::int32_t{3});
    EXPECT_FALSE(event.branch_id.has_value());
  }
}

}  // namespace
}  // namespace router::routing
