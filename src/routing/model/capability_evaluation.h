#pragma once

// Whether a board can be routed at all with a configuration: every blocking
// problem among the settings, the stackup, the poured-net names, the outline,
// the pad shapes and the track arcs the reader could not model. Routers ask
// first and refuse the run when the report is not allowed.

#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct RoutingConfig;

struct RoutingCapabilityReport {
  std::vector<RoutingIssue> issues;  // in the order the checks find them

  [[nodiscard]] bool Allowed() const { return issues.empty(); }
};

// Runs every check in a fixed order; a failed check never stops the later ones.
[[nodiscard]] RoutingCapabilityReport EvaluateRoutingCapabilities(const Board& board, const RoutingConfig& config);

// Whether the pad has copper the router must reckon with: it lists no layer
// (it lies on its footprint's), a copper wildcard or layer of KiCad's names
// ("*.Cu", "F.Cu"), or a copper layer of the board. A pad on paste or mask
// layers only is an aperture: neither a terminal nor an obstacle, and not
// judged for its shape.
[[nodiscard]] bool PadHasCopper(const Board& board, const Pad& pad);

// Shape "custom" (exact case) with at least three polygon points.
[[nodiscard]] bool CustomPadIsRoutable(const Pad& pad);

// The custom polygon (at least three points) holds, in or on its boundary,
// all four corners of the pad's anchor rectangle in the pad's own frame.
// Only the corners are tested: a notch between them still counts as covering.
[[nodiscard]] bool CustomPadPolygonCoversAnchor(const Pad& pad);

}  // namespace router::routing
