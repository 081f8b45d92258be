#pragma once

// The checks of route preview validation that judge the preview's items
// against each other (segment, arc and via pairs), drilled holes against the
// hole spacings, and the preview against the area rules. Appended to the
// report in this order: segment pairs, arc pairs, holes, via pairs, area
// rules.

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

// All five checks in order. The pair phases use a prefilter that skips pairs
// whose boxes are too far apart to matter; the findings and their order are
// those of the plain scan.
void AppendPreviewPairFindings(const Board& board, const RoutingConfig& config, const RoutePreview& preview,
                               const ValidationFocus& focus, RouteValidationReport& report);

// The same checks by plain all-pairs scan; kept as the reference the
// prefiltered form is tested against.
void AppendPreviewPairFindingsByPlainScan(const Board& board, const RoutingConfig& config,
                                          const RoutePreview& preview, const ValidationFocus& focus,
                                          RouteValidationReport& report);

}  // namespace router::routing
