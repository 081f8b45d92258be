/*
 * Filters a preview's segments, arcs and vias by net into a new preview, and joins two previews
 * list by list.
 */
#include "routing/model/preview_copper.h"

namespace router::routing {

// `keep` runs once per item, not per net, so its answer for a net should stay the same throughout.
RoutePreview CopperOfNets(const RoutePreview& preview, const std::function<bool(std::int32_t)>& keep) {
  RoutePreview kept;
  for (const RouteSegment& segment : preview.segments) {
    if (keep(segment.net)) kept.segments.push_back(segment);
  }
  for (const RouteArc& arc : preview.arcs) {
    if (keep(arc.net)) kept.arcs.push_back(arc);
  }
  for (const RouteVia& via : preview.vias) {
    if (keep(via.net)) kept.vias.push_back(via);
  }
  return kept;
}

// `more` must not be `copper` itself, because a container cannot insert its own range.
void AppendCopper(RoutePreview& copper, const RoutePreview& more) {
  copper.segments.insert(copper.segments.end(), more.segments.begin(), more.segments.end());
  copper.arcs.insert(copper.arcs.end(), more.arcs.begin(), more.arcs.end());
  copper.vias.insert(copper.vias.end(), more.vias.begin(), more.vias.end());
}

}  // namespace router::routing
