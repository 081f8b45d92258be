#pragma once

// Laying routed copper on a board: a route preview (layers as stackup
// indexes) becomes board tracks, track arcs and vias (layers by name),
// appended after the board's own copper in preview order.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/repair/component_rejoin.h"

namespace router::pipeline {

// Lays the preview with routing::LayPreview (tracks, track arcs, vias
// through all the stackup's layers, each list in preview order, net names
// empty, nothing merged or skipped) once its layers are checked. The
// derived data are not rebuilt. A segment or arc on a layer past the
// stackup is a fault of the stage that made the preview (the copper would
// be laid without a layer and escape every check): the whole preview is
// refused with std::out_of_range ("ROUTE_LAYER_OUTSIDE_STACKUP: ...") and
// the board is left as it was.
void ApplyRouteToBoard(Board& board, const routing::RoutePreview& preview, const routing::RoutingStackup& stackup);

// ApplyRouteToBoard, then the board's derived data rebuilt: how a stage of
// a combined route lays its copper.
void LayRoute(Board& board, const routing::RoutePreview& preview, const routing::RoutingStackup& stackup);

// Each track from `first_track` on whose run passes through the centre of a
// via of `preview` of its net, on a layer the via spans, strictly between
// its ends, is split there into two tracks that end at the centre: the
// first half in the track's place, the second appended. A route searched
// on a board that holds part of its net's copper may leave that copper
// from a point along one of its tracks with a via, and validation counts
// a via's contact on a layer only where a track ends at its centre.
// Tracks before `first_track` (copper the route began with) are never
// split. Returns the tracks split; the derived data are not rebuilt.
std::uint64_t SplitTracksAtVias(Board& board, const routing::RoutePreview& preview,
                                const routing::RoutingStackup& stackup, std::size_t first_track);

// SplitTracksAtVias, then LayRoute: how a stage lays a route it searched on
// a board that already holds copper of the route's nets.
void LayRouteOnCopper(Board& board, const routing::RoutePreview& preview, const routing::RoutingStackup& stackup,
                      std::size_t first_track);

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
