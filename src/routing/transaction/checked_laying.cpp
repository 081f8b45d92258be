/*
 * Compares the layer of each segment and arc in a preview with the stackup, and hands the preview
 * on for laying only if none is refused.
 */
#include "routing/transaction/checked_laying.h"

#include <stdexcept>
#include <string>

namespace router::routing {
namespace {

// Throws on every call, so the calling loops end at the first bad entry. The index counts from
// zero within its own list: a bad first arc after three segments is reported as "arc 0".
void RefuseLayerOutsideStackup(const char* kind, std::size_t index, RoutingLayer layer,
                               const RoutingStackup& stackup) {
  throw std::out_of_range("ROUTE_LAYER_OUTSIDE_STACKUP: " + std::string(kind) + " " + std::to_string(index) +
                          " of the route is on layer " + std::to_string(layer) + ", but the stackup has " +
                          std::to_string(stackup.Count()) + " layer(s)");
}

}  // namespace

// Segments go first, so with bad entries in both lists the message names a segment. An empty
// preview passes.
void CheckPreviewLayers(const RoutePreview& preview, const RoutingStackup& stackup) {
  for (std::size_t i = 0; i < preview.segments.size(); ++i) {
    if (!stackup.Contains(preview.segments[i].layer)) {
      RefuseLayerOutsideStackup("segment", i, preview.segments[i].layer, stackup);
    }
  }
  for (std::size_t i = 0; i < preview.arcs.size(); ++i) {
    if (!stackup.Contains(preview.arcs[i].layer)) RefuseLayerOutsideStackup("arc", i, preview.arcs[i].layer, stackup);
  }
}

void ApplyRouteToBoard(Board& board, const RoutePreview& preview, const RoutingStackup& stackup) {
  CheckPreviewLayers(preview, stackup);
  LayPreview(board, preview, stackup);
}

void ApplyRejoin(Board& board, const RejoinResult& rejoin, const RoutingStackup& stackup, std::int32_t net) {
  // Checked before anything is erased, so a refused preview leaves the board whole.
  CheckPreviewLayers(rejoin.preview, stackup);
  ApplyRejoinResult(board, net, rejoin, stackup);
}

}  // namespace router::routing
