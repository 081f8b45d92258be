#pragma once

// Laying routed copper on a board: a route preview (layers as stackup
// indexes) becomes board tracks, track arcs and vias (layers by name),
// appended after the board's own copper in preview order.

#include <cstdint>
#include <functional>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/repair/component_rejoin.h"

namespace router::pipeline {

// Appends every segment as a track, then every arc as a track arc, then
// every via as a via through all the stackup's layers, each list in preview
// order; net names are left empty and nothing is merged or skipped. The
// derived data are not rebuilt. A segment or arc on a layer past the
// stackup is a fault of the stage that made the preview (the copper would
// be laid without a layer and escape every check): the whole preview is
// refused with std::out_of_range ("ROUTE_LAYER_OUTSIDE_STACKUP: ...") and
// the board is left as it was.
void ApplyRouteToBoard(Board& board, const routing::RoutePreview& preview, const routing::RoutingStackup& stackup);

// ApplyRouteToBoard, then the board's derived data rebuilt: how a stage of
// a combined route lays its copper.
void LayRoute(Board& board, const routing::RoutePreview& preview, const routing::RoutingStackup& stackup);

// Applies the rejoin of `net`, computed on this same board: its replaced
// tracks and vias are erased (order of the rest kept), then its copper laid,
// then the derived data rebuilt. Only the net's own vias are cleared at the
// rejoin's via positions, never another net's via that shares the point.
void ApplyRejoin(Board& board, const routing::RejoinResult& rejoin, const routing::RoutingStackup& stackup,
                 std::int32_t net);

// The copper of `preview` whose net `keep` accepts, each list in order.
[[nodiscard]] routing::RoutePreview CopperOfNets(const routing::RoutePreview& preview,
                                                 const std::function<bool(std::int32_t)>& keep);

}  // namespace router::pipeline
