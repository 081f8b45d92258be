#pragma once

// A routing geometry brought in step with new copper without a build: the
// board's pads, holes, drawings, keepouts, zones and outline stay, and only
// the obstacles made from tracks, track arcs and vias are made again. A
// stage that tries one rearrangement of copper after another keeps one
// geometry of the board and swaps its copper for each question.

#include <optional>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// Gives `geometry`, built by BuildRoutingGeometry, the copper `tracks`,
// `arcs` and `vias` in place of the copper it was built with: their
// obstacles (vias' holes included) go where the build put its copper, the
// vias' holes among `holes` follow (with hole-spacing rules), the copper's
// share of largest_extra_clearance is worked out again and the indexes are
// rebuilt. The result equals, obstacle by obstacle in the same order and
// field by field, the geometry built afresh from the same board carrying the
// new copper, so every legality verdict, and every obstacle number a verdict
// or a legality cache names, is the rebuild's. Anything else about the board
// must not have changed.
//
// "ROUTING_GEOMETRY_LAYOUT_STALE" when the geometry's copper layout is not
// current (obstacles were added after the build, or it was not built by the
// builders); the geometry is then left as it was.
[[nodiscard]] std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry,
                                                                const std::vector<Track>& tracks,
                                                                const std::vector<TrackArc>& arcs,
                                                                const std::vector<Via>& vias);

// The copper of `board` (its tracks, track arcs and vias).
[[nodiscard]] std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry, const Board& board);

}  // namespace router::routing
