/*
 * Holds the name tables and the emission logic of the routing trace. One table gives each event
 * kind its text, stage and level, and the level decides whether a sink receives the event. An emit
 * asks the sink first, then Begin stamps the head from the context and the shared counters, a
 * filler may write the body, and Publish advances the count and calls the sink. Copies of a
 * context point at the same counters, so sequence numbers run on across nets, branches and
 * candidates.
 */
#include "routing/trace/routing_trace.h"

#include <cassert>
#include <type_traits>

namespace router::routing {

namespace {

// In each of these name tables the position is the enumerator's number, so a new enumerator needs
// its text at the same index and a larger array size. A list shorter than the declared size still
// compiles and leaves empty names at the end.
constexpr std::array<std::string_view, 5> kLevelNames = {"off", "summary", "iterations", "decisions", "full_geometry"};

// Follows the numbering of TraceStage: "partition" stands at index 8 because Partition is 8.
// Reordering the texts would silently rename stages.
constexpr std::array<std::string_view, 19> kStageNames = {"run",
                                                          "snapshot",
                                                          "order_optimizer",
                                                          "tree_routing",
                                                          "terminal_access",
                                                          "grid_search",
                                                          "via_layer",
                                                          "visibility_topology",
                                                          "partition",
                                                          "topological_search",
                                                          "layer_assignment",
                                                          "realisation",
                                                          "curved_realisation",
                                                          "cleanup",
                                                          "validation",
                                                          "rules",
                                                          "analysis",
                                                          "placement",
                                                          "persistence"};

constexpr std::array<std::string_view, 7> kDecisionNames = {"generated", "queued",   "dominated", "rejected",
                                                            "accepted",  "selected", "refused"};

constexpr std::array<std::string_view, 8> kUnitNames = {"none", "nm",         "nm2",   "count",
                                                        "ppm",  "cost_units", "layer", "nets"};

constexpr std::array<std::string_view, 5> kStatusNames = {"complete", "truncated", "io_failed", "interrupted",
                                                          "corrupt"};

// Values outside a name table (casts from trace files or arithmetic) take
// the name of value 0 rather than reading past the table.
template <typename Enum, std::size_t N>
std::string_view NameOrFirst(const std::array<std::string_view, N> &names, Enum value) {
  // The comparison is made in signed 64-bit so that a negative value is caught as negative instead
  // of becoming a huge index. With the five level names, a level of 7 or of -1 both come back as
  // "off".
  const auto index = static_cast<std::int64_t>(value);
  if (index < 0 || index >= static_cast<std::int64_t>(N)) {
    return names[0];
  }
  return names[static_cast<std::size_t>(index)];
}

// Linear search from the first row; an id no row holds answers as row 0.
const TraceEventRow &RowOf(TraceEvent event) {
  // Matching on the id keeps look-ups right even if rows were out of order. An emit searches
  // twice, once for the level check and once in Begin, at up to 72 comparisons each.
  for (const TraceEventRow &row : kEventRows) {
    if (row.id == event) {
      return row;
    }
  }
  // An unknown id is thus treated as a summary event, which TraceLevelAdmits passes for sink
  // levels from summary upwards. Begin still stores the unknown id itself as the envelope's type.
  return kEventRows[0];
}

}  // namespace

// A new event kind needs an enumerator, a row here and a larger kTraceEventCount. Too many rows
// fail to compile, but too few do not: the remaining rows take their defaults, so they have an
// empty name and the id RunStarted, and AllTraceEvents would list that id again. The level column
// sets the cost of a kind: a row at decisions is produced only for sinks at decisions or
// full_geometry.
const std::array<TraceEventRow, kTraceEventCount> kEventRows = {{
    {TraceEvent::RunStarted, "run_started", TraceStage::Run, TraceLevel::Summary},
    {TraceEvent::CapabilityBlocked, "capability_blocked", TraceStage::Run, TraceLevel::Summary},
    {TraceEvent::RunTerminal, "run_terminal", TraceStage::Run, TraceLevel::Summary},
    {TraceEvent::TraceHealth, "trace_health", TraceStage::Run, TraceLevel::Summary},
    {TraceEvent::RoutingSnapshot, "routing_snapshot", TraceStage::Snapshot, TraceLevel::Iterations},
    {TraceEvent::PreviewCheckpoint, "preview_checkpoint", TraceStage::Snapshot, TraceLevel::Iterations},
    {TraceEvent::PreviewDelta, "preview_delta", TraceStage::Snapshot, TraceLevel::Decisions},
    {TraceEvent::OrderCandidateStarted, "order_candidate_started", TraceStage::OrderOptimizer, TraceLevel::Summary},
    {TraceEvent::OrderCandidateResult, "order_candidate_result", TraceStage::OrderOptimizer, TraceLevel::Summary},
    {TraceEvent::OrderSelected, "order_selected", TraceStage::OrderOptimizer, TraceLevel::Summary},
    {TraceEvent::NetSelected, "net_selected", TraceStage::TreeRouting, TraceLevel::Summary},
    {TraceEvent::BranchSelected, "branch_selected", TraceStage::TreeRouting, TraceLevel::Summary},
    {TraceEvent::BranchResult, "branch_result", TraceStage::TreeRouting, TraceLevel::Summary},
    {TraceEvent::WorkingBoardUpdated, "working_board_updated", TraceStage::TreeRouting, TraceLevel::Decisions},
    {TraceEvent::AccessCandidate, "access_candidate", TraceStage::TerminalAccess, TraceLevel::Decisions},
    {TraceEvent::AccessDisposition, "access_disposition", TraceStage::TerminalAccess, TraceLevel::Decisions},
    {TraceEvent::AccessGeometry, "access_geometry", TraceStage::TerminalAccess, TraceLevel::FullGeometry},
    {TraceEvent::SearchStarted, "search_started", TraceStage::GridSearch, TraceLevel::Iterations},
    {TraceEvent::StatePopped, "state_popped", TraceStage::GridSearch, TraceLevel::Decisions},
    {TraceEvent::TransitionEvaluated, "transition_evaluated", TraceStage::GridSearch, TraceLevel::Decisions},
    {TraceEvent::FrontierSample, "frontier_sample", TraceStage::GridSearch, TraceLevel::FullGeometry},
    {TraceEvent::GoalReached, "goal_reached", TraceStage::GridSearch, TraceLevel::Summary},
    {TraceEvent::BudgetReached, "budget_reached", TraceStage::GridSearch, TraceLevel::Summary},
    {TraceEvent::PathReconstructed, "path_reconstructed", TraceStage::GridSearch, TraceLevel::Decisions},
    {TraceEvent::ViaConsidered, "via_considered", TraceStage::ViaLayer, TraceLevel::Decisions},
    {TraceEvent::ViaDisposition, "via_disposition", TraceStage::ViaLayer, TraceLevel::Decisions},
    {TraceEvent::LayerChanged, "layer_changed", TraceStage::ViaLayer, TraceLevel::Decisions},
    {TraceEvent::GraphBuilt, "graph_built", TraceStage::VisibilityTopology, TraceLevel::Iterations},
    {TraceEvent::VisibilityCandidate, "visibility_candidate", TraceStage::VisibilityTopology, TraceLevel::Decisions},
    {TraceEvent::AnchorSelected, "anchor_selected", TraceStage::VisibilityTopology, TraceLevel::Decisions},
    {TraceEvent::IntentResult, "intent_result", TraceStage::VisibilityTopology, TraceLevel::Summary},
    {TraceEvent::PartitionBuilt, "partition_built", TraceStage::Partition, TraceLevel::Iterations},
    {TraceEvent::ConstraintRecovery, "constraint_recovery", TraceStage::Partition, TraceLevel::Decisions},
    {TraceEvent::TerminalClassified, "terminal_classified", TraceStage::Partition, TraceLevel::Decisions},
    {TraceEvent::SectionSearchStarted, "section_search_started", TraceStage::TopologicalSearch, TraceLevel::Iterations},
    {TraceEvent::PartitionEdgeCrossed, "partition_edge_crossed", TraceStage::TopologicalSearch, TraceLevel::Decisions},
    {TraceEvent::SectionResult, "section_result", TraceStage::TopologicalSearch, TraceLevel::Summary},
    {TraceEvent::CrossingDetected, "crossing_detected", TraceStage::TopologicalSearch, TraceLevel::Decisions},
    {TraceEvent::ProximityDetected, "proximity_detected", TraceStage::TopologicalSearch, TraceLevel::Decisions},
    {TraceEvent::AssignmentStarted, "assignment_started", TraceStage::LayerAssignment, TraceLevel::Iterations},
    {TraceEvent::AssignmentConstraint, "assignment_constraint", TraceStage::LayerAssignment, TraceLevel::Decisions},
    {TraceEvent::AssignmentChoice, "assignment_choice", TraceStage::LayerAssignment, TraceLevel::Decisions},
    {TraceEvent::AssignmentResult, "assignment_result", TraceStage::LayerAssignment, TraceLevel::Summary},
    {TraceEvent::RealisationStarted, "realisation_started", TraceStage::Realisation, TraceLevel::Iterations},
    {TraceEvent::CorridorCandidate, "corridor_candidate", TraceStage::Realisation, TraceLevel::Decisions},
    {TraceEvent::SectionRealised, "section_realised", TraceStage::Realisation, TraceLevel::Decisions},
    {TraceEvent::SectionRefused, "section_refused", TraceStage::Realisation, TraceLevel::Summary},
    {TraceEvent::EdgePenaltyApplied, "edge_penalty_applied", TraceStage::Realisation, TraceLevel::Decisions},
    {TraceEvent::FeedbackIterationResult, "feedback_iteration_result", TraceStage::Realisation, TraceLevel::Iterations},
    {TraceEvent::CurveRealisationStarted, "curve_realisation_started", TraceStage::CurvedRealisation,
     TraceLevel::Iterations},
    {TraceEvent::CurveCandidateGenerated, "curve_candidate_generated", TraceStage::CurvedRealisation,
     TraceLevel::Decisions},
    {TraceEvent::TangentContactGenerated, "tangent_contact_generated", TraceStage::CurvedRealisation,
     TraceLevel::Decisions},
    {TraceEvent::RadiusAdjusted, "radius_adjusted", TraceStage::CurvedRealisation, TraceLevel::Decisions},
    {TraceEvent::ArcQuantized, "arc_quantized", TraceStage::CurvedRealisation, TraceLevel::Decisions},
    {TraceEvent::CurveCandidateDisposition, "curve_candidate_disposition", TraceStage::CurvedRealisation,
     TraceLevel::Decisions},
    {TraceEvent::CurveRealisationResult, "curve_realisation_result", TraceStage::CurvedRealisation,
     TraceLevel::Summary},
    {TraceEvent::CurveFlattenedForSink, "curve_flattened_for_sink", TraceStage::CurvedRealisation, TraceLevel::Summary},
    {TraceEvent::ShortcutCandidate, "shortcut_candidate", TraceStage::Cleanup, TraceLevel::Decisions},
    {TraceEvent::ShortcutDisposition, "shortcut_disposition", TraceStage::Cleanup, TraceLevel::Decisions},
    {TraceEvent::CleanupResult, "cleanup_result", TraceStage::Cleanup, TraceLevel::Summary},
    {TraceEvent::ValidationStarted, "validation_started", TraceStage::Validation, TraceLevel::Summary},
    {TraceEvent::ValidationFinding, "validation_finding", TraceStage::Validation, TraceLevel::Decisions},
    {TraceEvent::ValidationEnded, "validation_ended", TraceStage::Validation, TraceLevel::Summary},
    {TraceEvent::CertificateIssued, "certificate_issued", TraceStage::Validation, TraceLevel::Summary},
    {TraceEvent::RuleListed, "rule_listed", TraceStage::Rules, TraceLevel::Summary},
    {TraceEvent::HookCalled, "hook_called", TraceStage::Rules, TraceLevel::Summary},
    {TraceEvent::HookProposal, "hook_proposal", TraceStage::Rules, TraceLevel::Summary},
    {TraceEvent::DensityMapBuilt, "density_map_built", TraceStage::Analysis, TraceLevel::Summary},
    {TraceEvent::PlacementMoveKept, "placement_move_kept", TraceStage::Placement, TraceLevel::Summary},
    {TraceEvent::PlacementMoveRefused, "placement_move_refused", TraceStage::Placement, TraceLevel::Decisions},
    {TraceEvent::TraceTruncated, "trace_truncated", TraceStage::Persistence, TraceLevel::Summary},
    {TraceEvent::TraceIoFailure, "trace_io_failure", TraceStage::Persistence, TraceLevel::Summary},
}};

std::string_view TraceLevelName(TraceLevel level) { return NameOrFirst(kLevelNames, level); }
std::string_view TraceStageName(TraceStage stage) { return NameOrFirst(kStageNames, stage); }
std::string_view TraceDecisionName(TraceDecision decision) { return NameOrFirst(kDecisionNames, decision); }
std::string_view TraceUnitName(TraceUnit unit) { return NameOrFirst(kUnitNames, unit); }
std::string_view TraceStatusName(TraceStatus status) { return NameOrFirst(kStatusNames, status); }

bool TraceLevelAdmits(TraceLevel sink_level, TraceLevel event_level) {
  // Off needs its own test because an off sink would otherwise pass the numeric comparison for a
  // level-off event. A sink at iterations (2) takes summary (1) and iterations (2) and turns away
  // decisions (3).
  return sink_level != TraceLevel::Off &&
         static_cast<std::int32_t>(sink_level) >= static_cast<std::int32_t>(event_level);
}

std::string_view TraceEventName(TraceEvent event) { return RowOf(event).name; }
TraceStage TraceEventStage(TraceEvent event) { return RowOf(event).stage; }
TraceLevel TraceEventLevel(TraceEvent event) { return RowOf(event).level; }

const std::vector<TraceEvent> &AllTraceEvents() {
  // Filling the list inside an immediately called lambda lets the static itself be const. The
  // returned reference stays valid until static objects are destroyed at program exit.
  static const std::vector<TraceEvent> events = [] {
    std::vector<TraceEvent> ids;
    ids.reserve(kEventRows.size());
    for (const TraceEventRow &row : kEventRows) {
      ids.push_back(row.id);
    }
    return ids;
  }();
  return events;
}

TraceField TraceNanometres(std::string name, std::int64_t value) {
  // The alternative is chosen by index, so the signed or unsigned kind is fixed here and not by
  // conversion rules. It matters for equality: 5 held as signed and 5 held as unsigned are
  // different field values.
  return TraceField{std::move(name), decltype(TraceField::value){std::in_place_index<0>, value}, TraceUnit::Nm};
}

TraceField TracePpm(std::string name, std::int64_t value) {
  return TraceField{std::move(name), decltype(TraceField::value){std::in_place_index<0>, value}, TraceUnit::Ppm};
}

TraceField TraceCount(std::string name, std::uint64_t value) {
  // Counts use the unsigned alternative, so sizes above the signed 64-bit maximum keep their value
  // and print as positive decimals.
  return TraceField{std::move(name), decltype(TraceField::value){std::in_place_index<1>, value}, TraceUnit::Count};
}

TraceField TraceFlag(std::string name, bool value) {
  return TraceField{std::move(name), decltype(TraceField::value){std::in_place_index<2>, value}, TraceUnit::None};
}

TraceField TraceText(std::string name, std::string value) {
  return TraceField{std::move(name), decltype(TraceField::value){std::in_place_index<3>, std::move(value)},
                    TraceUnit::None};
}

bool TraceCost::Empty(const TraceCost &cost) {
  // Presence is tested, not value: a cost whose via_delta is set to 0 is not empty. A member added
  // to TraceCost must be added here too, or a cost holding only that member would count as empty.
  return !cost.g_cost_nm && !cost.h_cost_nm && !cost.f_cost_nm && !cost.via_cost_nm && !cost.penalty_cost_nm &&
         !cost.length_delta_nm && !cost.congestion_cost_units && !cost.via_delta && !cost.bend_delta &&
         !cost.queue_size_before && !cost.queue_size_after && !cost.budget_used && !cost.budget_limit;
}

TraceSegmentShape TraceShapeOf(const RouteSegment &segment) {
  // The values are matched to members by position, so the order must follow the declaration of the
  // shape, here and in the two overloads below. Swapping two points would still compile and would
  // put the wrong coordinates in the trace.
  return TraceSegmentShape{segment.start, segment.end, segment.width, segment.layer, segment.net};
}

TraceArcShape TraceShapeOf(const RouteArc &arc) {
  return TraceArcShape{arc.start, arc.mid, arc.end, arc.width, arc.layer, arc.net};
}

TraceViaShape TraceShapeOf(const RouteVia &via) {
  return TraceViaShape{via.position, via.diameter, via.drill, via.net, via.top, via.bottom};
}

// --- sinks -----------------------------------------------------------------

bool RoutingTraceSink::Discards(const RoutingTraceEnvelope & /*envelope*/) const { return false; }

MemoryTraceSink::MemoryTraceSink(TraceLevel level, RoutingTraceLimits limits) : level_(level), limits_(limits) {}

MemoryTraceSink::~MemoryTraceSink() = default;

bool MemoryTraceSink::Enabled(TraceLevel level) const { return TraceLevelAdmits(level_, level); }

void MemoryTraceSink::Emit(const RoutingTraceEnvelope &envelope) {
  // Since `kept` stops growing at the limit, all later envelopes end up in this branch. With
  // max_events 2 and sequences 0 to 3, the sink keeps 0 and 1, then reports kept 2, dropped 2,
  // first_dropped_sequence 2 and last_sequence 1.
  if (limits_.max_events != 0 && health_.kept >= limits_.max_events) {
    ++health_.dropped;
    health_.status = TraceStatus::Truncated;
    // Only the first drop is recorded. The field is optional because 0 is a real sequence number,
    // that of the first envelope, and could not stand for "none dropped".
    if (!health_.first_dropped_sequence) {
      health_.first_dropped_sequence = envelope.sequence;
    }
    return;
  }
  // The copy comes before the counters, so if it throws, the health figures still describe what is
  // stored. The level is not checked again here; the context has asked Enabled by this point.
  events_.push_back(envelope);
  ++health_.kept;
  health_.last_sequence = envelope.sequence;
}

std::vector<const RoutingTraceEnvelope *> MemoryTraceSink::Of(TraceEvent event) const {
  std::vector<const RoutingTraceEnvelope *> found;
  for (const RoutingTraceEnvelope &envelope : events_) {
    if (envelope.type == event) {
      // These point into `events_` itself. A later push_back may move the vector's storage, which
      // is why they last only until the next Emit, and they end with the sink in any case.
      found.push_back(&envelope);
    }
  }
  return found;
}

// Scans the kept envelopes on each call. Envelopes dropped at the limit are not included, so after
// truncation the result can be lower than the number emitted.
std::uint64_t MemoryTraceSink::CountOf(TraceEvent event) const {
  std::uint64_t count = 0;
  for (const RoutingTraceEnvelope &envelope : events_) {
    if (envelope.type == event) {
      ++count;
    }
  }
  return count;
}

// --- emission context ------------------------------------------------------

RoutingTraceContext::RoutingTraceContext(RoutingTraceSink &sink) : shared(std::make_shared<Shared>()) {
  // Each context built from a sink gets fresh counters starting at 0. Two contexts built
  // separately on one sink would therefore both number from 0 and repeat sequence numbers; copies
  // and narrowed contexts carry on the same numbering.
  shared->sink = &sink;
}

bool RoutingTraceContext::Enabled(TraceLevel level) const {
  return shared && shared->sink != nullptr && shared->sink->Enabled(level);
}

bool RoutingTraceContext::Enabled(TraceEvent event) const {
  // Asks with the same table level as Emit does, so a producer can use the answer to skip costly
  // preparation without losing an event that Emit would have taken.
  return shared && shared->sink != nullptr && shared->sink->Enabled(TraceEventLevel(event));
}

// Reads the counters without advancing them. Two calls with no Publish in between return the same
// sequence number, so each begun envelope is meant to be published before the next is begun.
RoutingTraceEnvelope RoutingTraceContext::Begin(TraceEvent event) const {
  RoutingTraceEnvelope envelope;
  const TraceEventRow &row = RowOf(event);
  envelope.stage = row.stage;
  envelope.type = event;
  envelope.level = row.level;
  envelope.net_id = net_id;
  envelope.branch_id = branch_id;
  envelope.candidate_id = candidate_id;
  // Without shared state there is nothing to number from: the envelope keeps sequence 0 and
  // revision 0, with its stage, type, level and ids already filled in.
  if (!shared) {
    return envelope;
  }
  // A non-zero depth means a filler is running on this state. If the outer envelope began as 7,
  // the inner one also gets 7 and is published first, then the outer follows with 7 as well, and
  // the next event is numbered 9. Where asserts are disabled the emit goes on, and the counter is
  // what shows it happened.
  if (shared->emit_depth != 0) {
    // The outer envelope is not yet published, so this one would carry the
    // same sequence number and arrive first: the trace would read as broken.
    ++shared->nested_emits;
    assert(false && "a trace filler emitted through its own context");
  }
  envelope.sequence = shared->emitted;
  envelope.revision = shared->revision;
  return envelope;
}

void RoutingTraceContext::Publish(const RoutingTraceEnvelope &envelope) const {
  if (!shared || shared->sink == nullptr) {
    return;
  }
  // Counting comes before the sink call, so a number is used up even when the sink drops the
  // envelope or throws. This is what lets a memory sink's first_dropped_sequence give the true
  // position in the run. The envelope itself keeps the number Begin gave it.
  ++shared->emitted;
  shared->sink->Emit(envelope);
}

void RoutingTraceContext::Emit(TraceEvent event) const {
  if (!shared || shared->sink == nullptr) {
    return;
  }
  // The level has to be tested here because neither Begin nor Publish looks at it; past this point
  // the envelope reaches the sink whatever its level.
  if (!shared->sink->Enabled(TraceEventLevel(event))) {
    return;
  }
  Publish(Begin(event));
}

RoutingTraceContext RoutingTraceContext::ForNet(std::int32_t net) const {
  // Copying the context copies the pointer to the shared state, not the counters, so events of the
  // narrowed context continue the same sequence. A disabled context gives a disabled copy.
  RoutingTraceContext copy = *this;
  copy.net_id = net;
  copy.branch_id.reset();
  return copy;
}

RoutingTraceContext RoutingTraceContext::ForBranch(std::uint64_t branch) const {
  RoutingTraceContext copy = *this;
  // The net is kept, while ForNet clears the branch, so the order of narrowing matters.
  // ForNet(3).ForBranch(1) stamps both ids, whereas ForBranch(1).ForNet(3) stamps net 3 alone.
  copy.branch_id = branch;
  return copy;
}

RoutingTraceContext RoutingTraceContext::ForCandidate(std::uint64_t candidate) const {
  RoutingTraceContext copy = *this;
  // Neither ForNet nor ForBranch touches the candidate, so it can be set before or after them with
  // the same result.
  copy.candidate_id = candidate;
  return copy;
}

void RoutingTraceContext::AdvanceRevision() {
  if (shared) {
    // The new revision is seen by all contexts sharing this state. Envelopes already begun keep
    // the old one, including an envelope whose filler makes this call.
    ++shared->revision;
  }
}

// For these three counters an answer of 0 does not tell a disabled context from a fresh one;
// Enabled does.
std::uint64_t RoutingTraceContext::Revision() const { return shared ? shared->revision : 0; }
std::uint64_t RoutingTraceContext::Emitted() const { return shared ? shared->emitted : 0; }
std::uint64_t RoutingTraceContext::NestedEmits() const { return shared ? shared->nested_emits : 0; }

void EmitCapabilityBlocked(const RoutingTraceContext &context, const std::vector<RoutingIssue> &issues) {
  // An empty list emits nothing. Capturing `issue` by reference works because the filler has
  // finished before the loop moves on, and the envelope takes its own copies of the texts.
  for (const RoutingIssue &issue : issues) {
    context.Emit(TraceEvent::CapabilityBlocked, [&](RoutingTraceEnvelope &envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = issue.code;
      envelope.fields.push_back(TraceText("detail", issue.detail));
    });
  }
}

const TraceField* FirstTraceField(const RoutingTraceEnvelope& envelope, std::string_view name) {
  // Field names need not be unique within an envelope; with duplicates, the earliest one added
  // answers. The pointer refers into `envelope.fields`, so it is lost when that vector grows or
  // the envelope goes away.
  for (const TraceField& field : envelope.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

std::string TraceFieldText(const TraceField& field) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Value = std::decay_t<decltype(value)>;
        // Booleans are handled before the numeric branch because std::to_string would turn true
        // into "1". The unit is not part of the text: a width of 250000 in nm gives "250000". A
        // flag that is true and a text "true" cannot be told apart in the result.
        if constexpr (std::is_same_v<Value, bool>) {
          return value ? "true" : "false";
        } else if constexpr (std::is_same_v<Value, std::string>) {
          return value;
        } else {
          return std::to_string(value);
        }
      },
      field.value);
}

}  // namespace router::routing
