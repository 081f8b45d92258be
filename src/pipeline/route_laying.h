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
#include "routing/transaction/checked_laying.h"

namespace router::pipeline {

// A preview or a rejoin laid once its layers are checked (a layer past the
// stackup refuses the whole preview with std::out_of_range,
// "ROUTE_LAYER_OUTSIDE_STACKUP: ..."), the derived data not rebuilt.
using routing::ApplyRejoin;
using routing::ApplyRouteToBoard;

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

// The copper of `preview` whose net `keep` accepts, each list in order.
[[nodiscard]] routing::RoutePreview CopperOfNets(const routing::RoutePreview& preview,
                                                 const std::function<bool(std::int32_t)>& keep);

}  // namespace router::pipeline
