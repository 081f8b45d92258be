#pragma once

// Copper in a routing trace, told two ways: a checkpoint states a whole
// preview at once, deltas state single pieces added or removed since. A
// reader rebuilds the copper at any point of a run by taking the last
// checkpoint of a scope (one per candidate id; events without one form their
// own) and applying the deltas that follow it. Both functions emit through
// the context, so its net, branch and candidate ids are stamped on every
// event; with a disabled context, or a sink below the event's level, they do
// nothing.

#include <string_view>

#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// Labels the producers give checkpoints.
inline constexpr std::string_view kCheckpointLabelTree = "tree";
inline constexpr std::string_view kCheckpointLabelCombined = "combined";
inline constexpr std::string_view kCheckpointLabelOutput = "output";
inline constexpr std::string_view kCheckpointLabelCandidate = "candidate";
inline constexpr std::string_view kCheckpointLabelSelected = "selected";

// The reason given with removals of idle copper; additions pass "".
inline constexpr std::string_view kTidyIdleCopperReason = "TIDY_IDLE_COPPER";

// One preview_checkpoint event: fields "segments", "arcs", "vias" (counts),
// "content" (true) and "label", in that order; one shape per segment, then
// per arc, then per via, in preview order. No geometry, decision or reason.
void EmitPreviewCheckpoint(const RoutingTraceContext& context, const RoutePreview& preview, std::string_view label);

// One preview_delta event per segment, then arc, then via, each with
// decision accepted and the piece as its geometry. A removal also carries the
// reason as its reason code (copied unchanged, even when empty) and the field
// "operation" = "remove"; an addition carries neither, so readers take every
// delta without that field as an addition. Nothing is built when the context
// does not want preview_delta: producers should ask the same before computing
// the copper they would report.
void EmitPreviewDeltas(const RoutingTraceContext& context, const RoutePreview& preview, bool remove,
                       std::string_view reason);

}  // namespace router::routing
