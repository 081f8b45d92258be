#include "pipeline/route_laying.h"

#include <optional>
#include <string>
#include <utility>

#include "routing/model/preview_copper.h"

namespace router::pipeline {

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
  routing::CheckPreviewLayers(preview, stackup);
  (void)SplitTracksAtVias(board, preview, stackup, first_track);
  LayRoute(board, preview, stackup);
}

routing::RoutePreview CopperOfNets(const routing::RoutePreview& preview,
                                   const std::function<bool(std::int32_t)>& keep) {
  return routing::CopperOfNets(preview, keep);
}

}  // namespace router::pipeline
