/*
 * Turns a route preview's segments, arcs and vias into trace events, either as one event holding
 * the whole preview or as one event per piece. Both forms convert pieces with TraceShapeOf and
 * write the event body in a filler, which the context runs only when its sink takes the event's
 * level.
 */
#include "routing/trace/preview_deltas.h"

#include <string>
#include <utility>

namespace router::routing {
namespace {

void EmitDelta(const RoutingTraceContext& context, TraceShape shape, bool remove, std::string_view reason) {
  // The filler runs at most once, before Emit returns, so it can move `shape` out and use the
  // other arguments by reference.
  context.Emit(TraceEvent::PreviewDelta, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Accepted;
    if (remove) {
      envelope.reason_code = std::string(reason);
      envelope.fields.push_back(TraceText("operation", "remove"));
    }
    envelope.geometry = std::move(shape);
  });
}

}  // namespace

void EmitPreviewCheckpoint(const RoutingTraceContext& context, const RoutePreview& preview, std::string_view label) {
  context.Emit(TraceEvent::PreviewCheckpoint, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceCount("segments", preview.segments.size()));
    envelope.fields.push_back(TraceCount("arcs", preview.arcs.size()));
    envelope.fields.push_back(TraceCount("vias", preview.vias.size()));
    envelope.fields.push_back(TraceFlag("content", true));
    envelope.fields.push_back(TraceText("label", std::string(label)));
    envelope.shapes.reserve(preview.segments.size() + preview.arcs.size() + preview.vias.size());
    for (const RouteSegment& segment : preview.segments) {
      envelope.shapes.emplace_back(TraceShapeOf(segment));
    }
    for (const RouteArc& arc : preview.arcs) {
      envelope.shapes.emplace_back(TraceShapeOf(arc));
    }
    for (const RouteVia& via : preview.vias) {
      envelope.shapes.emplace_back(TraceShapeOf(via));
    }
  });
}

void EmitPreviewDeltas(const RoutingTraceContext& context, const RoutePreview& preview, bool remove,
                       std::string_view reason) {
  // The shapes below are built as call arguments, before EmitDelta's own Emit can ask the sink.
  // This early check spares those conversions for a whole preview.
  if (!context.Enabled(TraceEvent::PreviewDelta)) {
    return;
  }
  for (const RouteSegment& segment : preview.segments) {
    EmitDelta(context, TraceShapeOf(segment), remove, reason);
  }
  for (const RouteArc& arc : preview.arcs) {
    EmitDelta(context, TraceShapeOf(arc), remove, reason);
  }
  for (const RouteVia& via : preview.vias) {
    EmitDelta(context, TraceShapeOf(via), remove, reason);
  }
}

}  // namespace router::routing
