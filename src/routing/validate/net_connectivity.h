#pragma once

// Connectivity questions of route preview validation: are all pads of a net
// joined by the board's copper and the proposed copper together, and does
// copper of a net end exactly at a point on a layer (how a via is judged to
// join at least two layers).

#include <cstdint>

#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

// Appends at most one "ROUTING_TERMINALS_DISCONNECTED" ("net N") to the
// report. Nothing for a board without footprints or a net of fewer than two
// pads. The stackup must hold at most 256 layers.
void ValidateNetConnectivity(const RoutingStackup& stackup, const Board& board, const RoutePreview& preview, int net,
                             RouteValidationReport& report);

// A preview segment of the net on the layer starts or ends exactly at the
// point, or a board pad of the net on that layer is centred exactly there.
// Preview arcs, board tracks, board vias and zones are not looked at.
[[nodiscard]] bool HasConnectionAt(const RoutingStackup& stackup, const Board& board, const RoutePreview& preview,
                                   Point point, RoutingLayer layer, int net);

}  // namespace router::routing
