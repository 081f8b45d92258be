#include "pipeline/route_laying.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "routing/model/preview_copper.h"

namespace router::pipeline {
namespace {

void RefuseLayerOutsideStackup(const char* kind, std::size_t index, routing::RoutingLayer layer,
                               const routing::RoutingStackup& stackup) {
  throw std::out_of_range("ROUTE_LAYER_OUTSIDE_STACKUP: " + std::string(kind) + " " + std::to_string(index) +
                          " of the route is on layer " + std::to_string(layer) + ", but the stackup has " +
                          std::to_string(stackup.Count()) + " layer(s)");
}

void CheckLayers(const routing::RoutePreview& preview, const routing::RoutingStackup& stackup) {
  for (std::size_t i = 0; i < preview.segments.size(); ++i) {
    if (!stackup.Contains(preview.segments[i].layer)) {
      RefuseLayerOutsideStackup("segment", i, preview.segments[i].layer, stackup);
    }
  }
  for (std::size_t i = 0; i < preview.arcs.size(); ++i) {
    if (!stackup.Contains(preview.arcs[i].layer)) RefuseLayerOutsideStackup("arc", i, preview.arcs[i].layer, stackup);
  }
}

}  // namespace

void ApplyRouteToBoard(Board& board, const routing::RoutePreview& preview, const routing::RoutingStackup& stackup) {
  CheckLayers(preview, stackup);
  routing::LayPreview(board, preview, stackup);
}

void LayRoute(Board& board, const routing::RoutePreview& preview, const routing::RoutingStackup& stackup) {
  ApplyRouteToBoard(board, preview, stackup);
  board.RebuildDerivedData();
}

std::uint64_t SplitTracksAtVias(Board& board, const routing::RoutePreview& preview,
                                const routing::RoutingStackup& stackup, std::size_t first_track) {
  std::uint64_t split = 0;
  for (const routing::RouteVia& via : preview.vias) {
    // Both halves of a split track may be split again by a later via; the
    // size is read afresh each time round.
    for (std::size_t i = first_track; i < board.tracks.size(); ++i) {
      Track& track = board.tracks[i];
      if (track.net != via.net || track.start == via.position || track.end == via.position ||
          !PointOnSegment(via.position, track.start, track.end)) {
        continue;
      }
      const std::optional<routing::RoutingLayer> layer = stackup.Find(track.layer);
      if (!layer || *layer < via.top || *layer > via.bottom) continue;
      Track second = track;
      second.start = via.position;
      track.end = via.position;
      board.tracks.push_back(std::move(second));
      ++split;
    }
  }
  return split;
}

void LayRouteOnCopper(Board& board, const routing::RoutePreview& preview, const routing::RoutingStackup& stackup,
                      std::size_t first_track) {
  // Checked first, so a refused preview leaves the board as it was.
  CheckLayers(preview, stackup);
  (void)SplitTracksAtVias(board, preview, stackup, first_track);
  LayRoute(board, preview, stackup);
}

void ApplyRejoin(Board& board, const routing::RejoinResult& rejoin, const routing::RoutingStackup& stackup,
                 std::int32_t net) {
  // Checked before anything is erased, so a refused preview leaves the board whole.
  CheckLayers(rejoin.preview, stackup);
  routing::ApplyRejoinResult(board, net, rejoin, stackup);
}

routing::RoutePreview CopperOfNets(const routing::RoutePreview& preview,
                                   const std::function<bool(std::int32_t)>& keep) {
  return routing::CopperOfNets(preview, keep);
}

}  // namespace router::pipeline
