/*
 * Pins down the trace vocabulary, the conversion of route copper to trace shapes, and the way a
 * context passes envelopes to a sink. An emit first checks the sink's level, then stamps stage,
 * level and ids, asks the sink whether it would discard the envelope, runs the filler and finally
 * publishes. Copies of a context share one state that holds numbering, revision and the nesting
 * count, while the net, branch and candidate ids belong to each copy. The last tests cover the
 * memory sink's limit, health record and lookups by kind.
 */
#include "routing/trace/routing_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace router::routing {
namespace {

// Accepts numbers outside the table as well, such as 72 and -1, which the fallback checks below
// depend on.
TraceEvent EventOf(std::int32_t id) { return static_cast<TraceEvent>(id); }

// The expected rows are written out by hand instead of being derived from kEventRows, so a
// renamed, moved or re-levelled kind fails here. A new kind needs a row in this table and a change
// to the counts of 72.
TEST(TraceVocabulary, EventTableHoldsTheSeventyTwoKindsWithStageAndLevel) {
  struct Row {
    std::int32_t id;
    std::string_view name;
    std::string_view stage;
    std::string_view level;
  };
  const std::vector<Row> expected = {
      {0, "run_started", "run", "summary"},
      {1, "capability_blocked", "run", "summary"},
      {2, "run_terminal", "run", "summary"},
      {3, "trace_health", "run", "summary"},
      {4, "routing_snapshot", "snapshot", "iterations"},
      {5, "preview_checkpoint", "snapshot", "iterations"},
      {6, "preview_delta", "snapshot", "decisions"},
      {7, "order_candidate_started", "order_optimizer", "summary"},
      {8, "order_candidate_result", "order_optimizer", "summary"},
      {9, "order_selected", "order_optimizer", "summary"},
      {10, "net_selected", "tree_routing", "summary"},
      {11, "branch_selected", "tree_routing", "summary"},
      {12, "branch_result", "tree_routing", "summary"},
      {13, "working_board_updated", "tree_routing", "decisions"},
      {14, "access_candidate", "terminal_access", "decisions"},
      {15, "access_disposition", "terminal_access", "decisions"},
      {16, "access_geometry", "terminal_access", "full_geometry"},
      {17, "search_started", "grid_search", "iterations"},
      {18, "state_popped", "grid_search", "decisions"},
      {19, "transition_evaluated", "grid_search", "decisions"},
      {20, "frontier_sample", "grid_search", "full_geometry"},
      {21, "goal_reached", "grid_search", "summary"},
      {22, "budget_reached", "grid_search", "summary"},
      {23, "path_reconstructed", "grid_search", "decisions"},
      {24, "via_considered", "via_layer", "decisions"},
      {25, "via_disposition", "via_layer", "decisions"},
      {26, "layer_changed", "via_layer", "decisions"},
      {27, "graph_built", "visibility_topology", "iterations"},
      {28, "visibility_candidate", "visibility_topology", "decisions"},
      {29, "anchor_selected", "visibility_topology", "decisions"},
      {30, "intent_result", "visibility_topology", "summary"},
      {31, "partition_built", "partition", "iterations"},
      {32, "constraint_recovery", "partition", "decisions"},
      {33, "terminal_classified", "partition", "decisions"},
      {34, "section_search_started", "topological_search", "iterations"},
      {35, "partition_edge_crossed", "topological_search", "decisions"},
      {36, "section_result", "topological_search", "summary"},
      {37, "crossing_detected", "topological_search", "decisions"},
      {38, "proximity_detected", "topological_search", "decisions"},
      {39, "assignment_started", "layer_assignment", "iterations"},
      {40, "assignment_constraint", "layer_assignment", "decisions"},
      {41, "assignment_choice", "layer_assignment", "decisions"},
      {42, "assignment_result", "layer_assignment", "summary"},
      {43, "realisation_started", "realisation", "iterations"},
      {44, "corridor_candidate", "realisation", "decisions"},
      {45, "section_realised", "realisation", "decisions"},
      {46, "section_refused", "realisation", "summary"},
      {47, "edge_penalty_applied", "realisation", "decisions"},
      {48, "feedback_iteration_result", "realisation", "iterations"},
      {49, "curve_realisation_started", "curved_realisation", "iterations"},
      {50, "curve_candidate_generated", "curved_realisation", "decisions"},
      {51, "tangent_contact_generated", "curved_realisation", "decisions"},
      {52, "radius_adjusted", "curved_realisation", "decisions"},
      {53, "arc_quantized", "curved_realisation", "decisions"},
      {54, "curve_candidate_disposition", "curved_realisation", "decisions"},
      {55, "curve_realisation_result", "curved_realisation", "summary"},
      {56, "curve_flattened_for_sink", "curved_realisation", "summary"},
      {57, "shortcut_candidate", "cleanup", "decisions"},
      {58, "shortcut_disposition", "cleanup", "decisions"},
      {59, "cleanup_result", "cleanup", "summary"},
      {60, "validation_started", "validation", "summary"},
      {61, "validation_finding", "validation", "decisions"},
      {62, "validation_ended", "validation", "summary"},
      {63, "certificate_issued", "validation", "summary"},
      {64, "rule_listed", "rules", "summary"},
      {65, "hook_called", "rules", "summary"},
      {66, "hook_proposal", "rules", "summary"},
      {67, "density_map_built", "analysis", "summary"},
      {68, "placement_move_kept", "placement", "summary"},
      {69, "placement_move_refused", "placement", "decisions"},
      {70, "trace_truncated", "persistence", "summary"},
      {71, "trace_io_failure", "persistence", "summary"},
  };
  // Both sizes are checked fatally first, since the loop uses one index for both tables.
  ASSERT_EQ(kEventRows.size(), 72u);
  ASSERT_EQ(expected.size(), 72u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Row &row = expected[i];
    SCOPED_TRACE(row.name);
    // The id must equal the row's position: row 17 is search_started with id 17. Inserting a kind
    // in the middle would shift the later ids.
    EXPECT_EQ(static_cast<std::int32_t>(kEventRows[i].id), row.id);
    EXPECT_EQ(kEventRows[i].name, row.name);
    const TraceEvent event = EventOf(row.id);
    // Goes through the lookup functions as well as the raw table, so the two cannot drift apart.
    EXPECT_EQ(TraceEventName(event), row.name);
    EXPECT_EQ(TraceStageName(TraceEventStage(event)), row.stage);
    EXPECT_EQ(TraceLevelName(TraceEventLevel(event)), row.level);
  }

  const std::vector<TraceEvent> &all = AllTraceEvents();
  ASSERT_EQ(all.size(), 72u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The list runs in id order without gaps, 0 to 71.
    EXPECT_EQ(static_cast<std::int32_t>(all[i]), static_cast<std::int32_t>(i));
  }
  // Repeated calls must return the same vector object, not a fresh copy, so a reference kept from
  // an earlier call still names the current list.
  EXPECT_EQ(&AllTraceEvents(), &all);
}

TEST(TraceVocabulary, NamesAreTheFileTextsAndUnknownValuesTakeValueZero) {
  struct Case {
    std::string_view got;
    std::string_view expected;
  };
  // Decision 7, unit 8, status 5, stage 19 and event 72 each lie one past the last known value,
  // which is where an off-by-one bound would show. An unknown event also takes the stage and level
  // of event 0, so 72 reads as run_started, run, summary.
  const Case cases[] = {
      {TraceLevelName(TraceLevel::Off), "off"},
      {TraceLevelName(TraceLevel::FullGeometry), "full_geometry"},
      {TraceLevelName(static_cast<TraceLevel>(7)), "off"},
      {TraceLevelName(static_cast<TraceLevel>(-1)), "off"},
      {TraceStageName(TraceStage::Persistence), "persistence"},
      {TraceStageName(static_cast<TraceStage>(19)), "run"},
      {TraceDecisionName(TraceDecision::Generated), "generated"},
      {TraceDecisionName(TraceDecision::Queued), "queued"},
      {TraceDecisionName(TraceDecision::Dominated), "dominated"},
      {TraceDecisionName(TraceDecision::Rejected), "rejected"},
      {TraceDecisionName(TraceDecision::Accepted), "accepted"},
      {TraceDecisionName(TraceDecision::Selected), "selected"},
      {TraceDecisionName(TraceDecision::Refused), "refused"},
      {TraceDecisionName(static_cast<TraceDecision>(7)), "generated"},
      {TraceUnitName(TraceUnit::None), "none"},
      {TraceUnitName(TraceUnit::Nm), "nm"},
      {TraceUnitName(TraceUnit::Nm2), "nm2"},
      {TraceUnitName(TraceUnit::Count), "count"},
      {TraceUnitName(TraceUnit::Ppm), "ppm"},
      {TraceUnitName(TraceUnit::CostUnits), "cost_units"},
      {TraceUnitName(TraceUnit::Layer), "layer"},
      {TraceUnitName(TraceUnit::Nets), "nets"},
      {TraceUnitName(static_cast<TraceUnit>(8)), "none"},
      {TraceStatusName(TraceStatus::Complete), "complete"},
      {TraceStatusName(TraceStatus::Truncated), "truncated"},
      {TraceStatusName(TraceStatus::IoFailed), "io_failed"},
      {TraceStatusName(TraceStatus::Interrupted), "interrupted"},
      {TraceStatusName(TraceStatus::Corrupt), "corrupt"},
      {TraceStatusName(static_cast<TraceStatus>(5)), "complete"},
      {TraceEventName(EventOf(5)), "preview_checkpoint"},
      {TraceEventName(EventOf(72)), "run_started"},
      {TraceEventName(EventOf(-1)), "run_started"},
      {TraceStageName(TraceEventStage(EventOf(72))), "run"},
      {TraceLevelName(TraceEventLevel(EventOf(72))), "summary"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.got, c.expected);
  }
}

// Levels compare by order, so a sink admits an event at or below its own level. Off is the
// exception on the sink side: a plain comparison would let an Off sink admit an Off event, and the
// first row forbids that.
TEST(TraceVocabulary, SinkLevelOffAdmitsNothingAndOtherwiseLevelsCompare) {
  struct Case {
    TraceLevel sink;
    TraceLevel event;
    bool admits;
  };
  const Case cases[] = {
      {TraceLevel::Off, TraceLevel::Off, false},
      {TraceLevel::Off, TraceLevel::Summary, false},
      {TraceLevel::Summary, TraceLevel::Off, true},
      {TraceLevel::Summary, TraceLevel::Summary, true},
      {TraceLevel::Summary, TraceLevel::Iterations, false},
      {TraceLevel::Decisions, TraceLevel::FullGeometry, false},
      {TraceLevel::FullGeometry, TraceLevel::Decisions, true},
      {TraceLevel::FullGeometry, TraceLevel::FullGeometry, true},
  };
  for (const Case &c : cases) {
    // The streamed pair of names tells which row failed, because the loop sets no trace scope.
    EXPECT_EQ(TraceLevelAdmits(c.sink, c.event), c.admits)
        << TraceLevelName(c.sink) << " / " << TraceLevelName(c.event);
  }
}

// The index of the held alternative is part of what is checked: 0 for signed lengths, 1 for
// unsigned counts, 2 for flags and 3 for texts. Reordering the variant's alternatives would break
// code that selects by index.
TEST(TraceVocabulary, FieldMakersSetAlternativeAndUnit) {
  const TraceField nanometres = TraceNanometres("gap", -12);
  EXPECT_EQ(nanometres.value.index(), 0u);
  // A negative length must survive, which is why lengths do not share the unsigned alternative
  // used for counts.
  EXPECT_EQ(std::get<0>(nanometres.value), -12);
  EXPECT_EQ(nanometres.unit, TraceUnit::Nm);

  const TraceField count = TraceCount("segments", 3);
  EXPECT_EQ(count.name, "segments");
  EXPECT_EQ(count.value.index(), 1u);
  EXPECT_EQ(std::get<1>(count.value), 3u);
  EXPECT_EQ(count.unit, TraceUnit::Count);

  const TraceField flag = TraceFlag("content", true);
  EXPECT_EQ(flag.value.index(), 2u);
  EXPECT_TRUE(std::get<2>(flag.value));
  EXPECT_EQ(flag.unit, TraceUnit::None);

  // A text value must stay a text, never decay into the boolean alternative.
  const TraceField text = TraceText("reason", "blocked");
  EXPECT_EQ(text.value.index(), 3u);
  EXPECT_EQ(std::get<3>(text.value), "blocked");
  EXPECT_EQ(text.unit, TraceUnit::None);
}

TEST(TraceVocabulary, CostIsEmptyOnlyWithEveryMemberAbsent) {
  EXPECT_TRUE(TraceCost::Empty(TraceCost{}));
  TraceCost last_only;
  // Zero is a value like any other here: a budget limit of 0 is present, so the cost is not empty.
  // Testing members for non-zero instead of for presence would fail on this line.
  last_only.budget_limit = 0;
  EXPECT_FALSE(TraceCost::Empty(last_only));
  TraceCost first_only;
  first_only.g_cost_nm = 5;
  EXPECT_FALSE(TraceCost::Empty(first_only));
}

TEST(TraceShapes, RouteCopperMapsMemberForMemberAndViasCarryBothLayers) {
  const RouteSegment segment{{1, 2}, {3, 4}, 2, 150, 9};
  // The two types order their members differently: the route segment's 2, 150 becomes 150, 2 in
  // the trace shape. A positional copy would compile and swap them. The arc below has the same
  // exchange.
  EXPECT_EQ(TraceShapeOf(segment), (TraceSegmentShape{{1, 2}, {3, 4}, 150, 2, 9}));

  const RouteArc arc{{0, 0}, {5, 5}, {10, 0}, 1, 200, 4};
  EXPECT_EQ(TraceShapeOf(arc), (TraceArcShape{{0, 0}, {5, 5}, {10, 0}, 200, 1, 4}));

  // Both layers are 0 on purpose, as a conversion that took layer 0 for "no layer" would leave the
  // optionals unset.
  const RouteVia via{{7, 8}, 600, 300, 3, 0, 0};
  const TraceViaShape shape = TraceShapeOf(via);
  EXPECT_EQ(shape, (TraceViaShape{{7, 8}, 600, 300, 3, RoutingLayer{0}, RoutingLayer{0}}));
  ASSERT_TRUE(shape.top.has_value());
  ASSERT_TRUE(shape.bottom.has_value());

  TraceViaShape without_bottom = shape;
  without_bottom.bottom.reset();
  // An absent layer must not compare equal to layer 0, so the two shapes differ although the rest
  // of their members match.
  EXPECT_NE(TraceShape{shape}, TraceShape{without_bottom});

  const TracePathShape path_a{{{0, 0}, {1, 1}}, 0};
  const TracePathShape path_b{{{0, 0}, {1, 1}}, 1};
  // The paths have the same points and differ only in the trailing number, so equality has to look
  // beyond the point list.
  EXPECT_NE(TraceShape{path_a}, TraceShape{path_b});
  EXPECT_EQ(TraceShape{}.index(), 0u);
}

// A sink that records what the context asks of it.
class ProbeSink final : public RoutingTraceSink {
 public:
  explicit ProbeSink(bool discards) : discards_(discards) {}
  // Full geometry admits all the named levels, so in tests with this sink the level check never
  // hides what the context does next.
  bool Enabled(TraceLevel level) const override { return TraceLevelAdmits(TraceLevel::FullGeometry, level); }
  // Stores a copy, so the test can inspect the envelope after the emit has returned.
  void Emit(const RoutingTraceEnvelope &envelope) override { received.push_back(envelope); }
  bool Discards(const RoutingTraceEnvelope &envelope) const override {
    ++discards_asked;
    // Checks the order inside an emit: the filler of the discard test writes a reason code, so a
    // non-empty one here would mean the filler ran before the question was asked.
    EXPECT_TRUE(envelope.reason_code.empty()) << "asked after the filler ran";
    return discards_;
  }

  std::vector<RoutingTraceEnvelope> received;
  // Mutable because Discards is const yet has to count its calls.
  mutable int discards_asked = 0;

 private:
  bool discards_;
};

TEST(RoutingTraceContext, SinkLevelDecidesBeforeAnythingIsBuilt) {
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const RoutingTraceContext context(sink);
  bool delta_filled = false;
  // A preview delta is a decisions event and the sink stops at summary, so the filler must not
  // run. Producers can therefore put costly work into a filler without paying for it at low
  // levels.
  context.Emit(TraceEvent::PreviewDelta, [&](RoutingTraceEnvelope &) { delta_filled = true; });
  EXPECT_FALSE(delta_filled);
  EXPECT_EQ(context.Emitted(), 0u);
  EXPECT_FALSE(context.Enabled(TraceEvent::PreviewDelta));
  EXPECT_TRUE(context.Enabled(TraceEvent::RunStarted));

  context.Emit(TraceEvent::RunStarted, [](RoutingTraceEnvelope &envelope) {
    envelope.decision = TraceDecision::Accepted;
    envelope.fields.push_back(TraceCount("nets", 4));
  });
  ASSERT_EQ(sink.Events().size(), 1u);
  const RoutingTraceEnvelope &stored = sink.Events()[0];
  // Sequence 0 shows that the refused delta above did not use up a number.
  EXPECT_EQ(stored.sequence, 0u);
  // The filler set only the decision and one field; stage and level were stamped from the event's
  // kind.
  EXPECT_EQ(stored.stage, TraceStage::Run);
  EXPECT_EQ(stored.level, TraceLevel::Summary);
  EXPECT_EQ(stored.decision, TraceDecision::Accepted);
  ASSERT_EQ(stored.fields.size(), 1u);
  EXPECT_EQ(stored.fields[0].name, "nets");
}

// Numbering and revision live in the state behind the context's pointer. Taking the copy before
// the revision advances proves that it reads the shared value and not a snapshot.
TEST(RoutingTraceContext, CopiesShareNumberingAndRevision) {
  MemoryTraceSink sink(TraceLevel::FullGeometry, {});
  RoutingTraceContext context(sink);
  const RoutingTraceContext copy = context.ForNet(3);
  context.Emit(TraceEvent::SearchStarted);
  context.AdvanceRevision();
  // Expected to be sequence 1 with revision 1 and net 3, between the two emits of the original
  // context. A const context can still emit, since the counters sit behind the pointer.
  copy.Emit(TraceEvent::GoalReached, [](RoutingTraceEnvelope &) {});
  context.Emit(TraceEvent::FrontierSample, [](RoutingTraceEnvelope &) {});

  ASSERT_EQ(sink.Events().size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink.Events()[i].sequence, i);
  }
  EXPECT_EQ(sink.Events()[0].revision, 0u);
  EXPECT_EQ(sink.Events()[1].revision, 1u);
  EXPECT_EQ(sink.Events()[1].net_id, 3);
  EXPECT_EQ(sink.Events()[2].stage, TraceStage::GridSearch);
  EXPECT_EQ(sink.Events()[2].level, TraceLevel::FullGeometry);
  // The copy emitted once itself but reports all three emits.
  EXPECT_EQ(copy.Emitted(), 3u);
  EXPECT_EQ(copy.Revision(), 1u);
  EXPECT_EQ(context.NestedEmits(), 0u);
}

// Narrowing returns a new context and leaves the one it was called on unchanged, which is why root
// can start each row afresh.
TEST(RoutingTraceContext, NarrowingStampsIdsAndNetClearsBranch) {
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const RoutingTraceContext root(sink);
  struct Case {
    RoutingTraceContext context;
    std::optional<std::int32_t> net;
    std::optional<std::uint64_t> branch;
    std::optional<std::uint64_t> candidate;
  };
  // Row three shows the rule that matters: going from net 7, branch 3 to net 9 drops the branch,
  // because a branch number has meaning only within its net. A candidate id is kept across the
  // same change, as row four shows.
  const Case cases[] = {
      {root, std::nullopt, std::nullopt, std::nullopt},
      {root.ForNet(7).ForBranch(3), 7, 3, std::nullopt},
      {root.ForNet(7).ForBranch(3).ForNet(9), 9, std::nullopt, std::nullopt},
      {root.ForCandidate(2).ForNet(9), 9, std::nullopt, 2},
      {root.ForNet(7).ForBranch(3).ForCandidate(5), 7, 3, 5},
  };
  for (const Case &c : cases) {
    c.context.Emit(TraceEvent::BranchResult);
    // Read before the next emit, so the last stored event is the one from this row.
    const RoutingTraceEnvelope &stamped = sink.Events().back();
    EXPECT_EQ(stamped.net_id, c.net);
    EXPECT_EQ(stamped.branch_id, c.branch);
    EXPECT_EQ(stamped.candidate_id, c.candidate);
  }
  // One emit per row, all counted in the state that the narrowed contexts share with root.
  EXPECT_EQ(root.Emitted(), 5u);
}

// A discarded envelope still reaches the sink and uses a sequence number; only the cost of the
// filler is saved. A sink can thus count what it drops.
TEST(RoutingTraceContext, DiscardedEnvelopeSkipsFillerButIsStillPublished) {
  ProbeSink sink(/*discards=*/true);
  const RoutingTraceContext context = RoutingTraceContext(sink).ForNet(4);
  bool filled = false;
  context.Emit(TraceEvent::StatePopped, [&](RoutingTraceEnvelope &envelope) {
    filled = true;
    envelope.reason_code = "FILLED";
  });
  EXPECT_FALSE(filled);
  EXPECT_EQ(sink.discards_asked, 1);
  ASSERT_EQ(sink.received.size(), 1u);
  // Starts from the defaults and sets just the stamped head. Comparing whole envelopes catches any
  // other member that was written along the way.
  RoutingTraceEnvelope bare;
  bare.stage = TraceStage::GridSearch;
  bare.type = TraceEvent::StatePopped;
  bare.level = TraceLevel::Decisions;
  bare.net_id = 4;
  EXPECT_EQ(sink.received[0], bare);
  EXPECT_EQ(context.Emitted(), 1u);

  // The head-only form never asks.
  context.Emit(TraceEvent::StatePopped);
  EXPECT_EQ(sink.discards_asked, 1);
  // The second emit gets number 1, so the discarded one did take number 0.
  EXPECT_EQ(sink.received.back().sequence, 1u);
}

// The filler runs before the sequence number is used up. An exception passes through to the caller
// and leaves no gap in the numbering and no half-filled envelope in the sink.
TEST(RoutingTraceContext, ThrowingFillerLeavesNoEnvelopeAndNoSequenceUsed) {
  ProbeSink sink(/*discards=*/false);
  const RoutingTraceContext context(sink);
  EXPECT_THROW(
      context.Emit(TraceEvent::RunStarted, [](RoutingTraceEnvelope &) { throw std::runtime_error("filler failed"); }),
      std::runtime_error);
  EXPECT_TRUE(sink.received.empty());
  EXPECT_EQ(context.Emitted(), 0u);

  // The filler depth was restored: the next emit is not taken as nested.
  context.Emit(TraceEvent::RunStarted, [](RoutingTraceEnvelope &) {});
  ASSERT_EQ(sink.received.size(), 1u);
  EXPECT_EQ(sink.received[0].sequence, 0u);
  EXPECT_EQ(context.NestedEmits(), 0u);
}

TEST(RoutingTraceContext, FillerThatEmitsIsCaught) {
  MemoryTraceSink sink(TraceLevel::Summary, {});
  const RoutingTraceContext context(sink);
  // The inner emit goes through a narrowed copy, so nesting has to be tracked in the shared state;
  // a depth kept in each copy would miss it.
  const auto nested = [&] {
    context.Emit(TraceEvent::RunStarted,
                 [&](RoutingTraceEnvelope &) { context.ForNet(1).Emit(TraceEvent::NetSelected); });
  };
#ifdef NDEBUG
  // Without assertions the emit is still counted, so tests and run summaries
  // can see that a producer broke the rule.
  nested();
  EXPECT_EQ(context.NestedEmits(), 1u);
  ASSERT_EQ(sink.Events().size(), 2u);
  // The inner event is stored first, since the outer envelope is published only after its filler
  // returns.
  EXPECT_EQ(sink.Events()[0].type, TraceEvent::NetSelected);
#else
  // A death test runs its statement in a child process, so the count in this process stays at 0.
  EXPECT_DEATH(nested(), "filler emitted");
  EXPECT_EQ(context.NestedEmits(), 0u);
#endif
}

// Producers can call a default context without testing it first: emitting, narrowing and advancing
// the revision all do nothing.
TEST(RoutingTraceContext, DisabledContextDoesNothing) {
  const RoutingTraceContext disabled;
  bool filled = false;
  disabled.Emit(TraceEvent::RunStarted, [&](RoutingTraceEnvelope &) { filled = true; });
  disabled.ForNet(2).ForBranch(1).Emit(TraceEvent::RunStarted);
  RoutingTraceContext advanced;
  advanced.AdvanceRevision();
  EXPECT_FALSE(filled);
  EXPECT_FALSE(disabled.Enabled(TraceLevel::Summary));
  // Narrowing must not create a shared state, or a disabled context would begin to keep counters.
  EXPECT_FALSE(disabled.ForNet(2).shared);
  EXPECT_EQ(disabled.Emitted(), 0u);
  EXPECT_EQ(advanced.Revision(), 0u);

  // A shared state without a sink is disabled as well.
  RoutingTraceContext sinkless;
  // Covers the second way to be disabled. Checking only the shared pointer would lead to a call
  // through a null sink.
  sinkless.shared = std::make_shared<RoutingTraceContext::Shared>();
  sinkless.Emit(TraceEvent::RunStarted, [&](RoutingTraceEnvelope &) { filled = true; });
  EXPECT_FALSE(filled);
  EXPECT_FALSE(sinkless.Enabled(TraceEvent::RunStarted));
  EXPECT_EQ(sinkless.Emitted(), 0u);
}

TEST(MemoryTraceSink, KeepsUpToTheLimitThenCountsAndDrops) {
  struct Case {
    std::uint64_t max_events;
    std::uint64_t kept;
    std::uint64_t dropped;
    TraceStatus status;
    std::optional<std::uint64_t> first_dropped;
    std::uint64_t last_sequence;
  };
  // With a limit of 2, sequences 10 and 11 are kept and 12, 13 and 14 dropped: the status turns to
  // truncated, the first dropped is 12 and the last sequence stays at 11, the last one kept. A
  // limit of 0 means no limit, so all five stay and the last sequence is 14.
  const Case cases[] = {
      {2, 2, 3, TraceStatus::Truncated, 12, 11},
      {0, 5, 0, TraceStatus::Complete, std::nullopt, 14},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max_events);
    MemoryTraceSink sink(TraceLevel::Summary, {c.max_events, 0});
    // An empty sink reports 0 here, the same as after storing sequence 0, so this value alone does
    // not tell whether anything arrived.
    EXPECT_EQ(sink.Health().last_sequence, 0u);
    // Starting at 10 keeps sequence numbers apart from positions and counts. The envelopes go
    // straight to the sink, which keeps the numbers it is given.
    for (std::uint64_t sequence = 10; sequence < 15; ++sequence) {
      RoutingTraceEnvelope envelope;
      envelope.sequence = sequence;
      sink.Emit(envelope);
    }
    EXPECT_EQ(sink.Events().size(), c.kept);
    EXPECT_EQ(sink.Health().kept, c.kept);
    EXPECT_EQ(sink.Health().dropped, c.dropped);
    EXPECT_EQ(sink.Health().status, c.status);
    EXPECT_EQ(sink.Health().first_dropped_sequence, c.first_dropped);
    EXPECT_EQ(sink.Health().last_sequence, c.last_sequence);
    // The earliest events are the ones that stay; the sink does not make room by removing old
    // ones.
    EXPECT_EQ(sink.Events().front().sequence, 10u);
  }
}

TEST(MemoryTraceSink, QueriesByKindFollowArrivalOrder) {
  MemoryTraceSink sink(TraceLevel::Iterations, {});
  EXPECT_TRUE(sink.Enabled(TraceLevel::Iterations));
  EXPECT_FALSE(sink.Enabled(TraceLevel::Decisions));
  const RoutingTraceContext context(sink);
  context.Emit(TraceEvent::SearchStarted);
  context.Emit(TraceEvent::GoalReached);
  context.Emit(TraceEvent::SearchStarted);

  // The goal event sits between the two searches, so the matches carry sequences 0 and 2: order of
  // arrival is kept and other kinds are skipped.
  const std::vector<const RoutingTraceEnvelope *> started = sink.Of(TraceEvent::SearchStarted);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]->sequence, 0u);
  EXPECT_EQ(started[1]->sequence, 2u);
  EXPECT_EQ(sink.CountOf(TraceEvent::GoalReached), 1u);
  // A kind that never arrived gives a count of zero and an empty list.
  EXPECT_EQ(sink.CountOf(TraceEvent::TraceIoFailure), 0u);
  EXPECT_TRUE(sink.Of(TraceEvent::TraceIoFailure).empty());
}

}  // namespace
}  // namespace router::routing
