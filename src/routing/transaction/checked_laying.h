#pragma once

// Laying a route or a rejoin on a board once the preview's layers are
// checked against the stackup: a segment or arc on a layer past the stackup
// is a fault of the search that made the preview (the copper would be laid
// without a layer and escape every check), so the whole preview is refused
// with std::out_of_range ("ROUTE_LAYER_OUTSIDE_STACKUP: ...") and the board
// is left as it was. The derived data are not rebuilt unless said.

#include <cstdint>

#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "routing/repair/component_rejoin.h"

namespace router::routing {

// Throws as above when a segment or arc of the preview lies on a layer the
// stackup lacks; nothing otherwise.
void CheckPreviewLayers(const RoutePreview& preview, const RoutingStackup& stackup);

// Lays the preview with LayPreview (tracks, track arcs, vias through all
// the stackup's layers, each list in preview order, net names empty,
// nothing merged or skipped) once its layers are checked.
void ApplyRouteToBoard(Board& board, const RoutePreview& preview, const RoutingStackup& stackup);

// Applies the rejoin of `net`, computed on this same board: its replaced
// tracks and vias are erased (order of the rest kept), then its copper laid,
// then the derived data rebuilt. Only the net's own vias are cleared at the
// rejoin's via positions, never another net's via that shares the point.
void ApplyRejoin(Board& board, const RejoinResult& rejoin, const RoutingStackup& stackup, std::int32_t net);

}  // namespace router::routing
