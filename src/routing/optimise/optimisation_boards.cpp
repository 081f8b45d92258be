// The route laid on the board as real copper: for legality geometry, board
// facts and the tidying of idle copper.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry/circular_arc.h"
#include "routing/legality/routing_geometry.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"
#include "routing/validate/copper_tidy.h"

namespace router::routing {

RoutePreview WithoutIdleCopper(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                               const std::vector<std::int32_t>& nets) {
  Board working = BoardWithRoute(board, config, route);
  const FixedCopper fixed{board.tracks.size(), board.track_arcs.size(), board.vias.size()};
  const CopperTidyResult tidy = TidyCopper(working, nets, fixed, config.poured_nets);
  // A shortened track changes the copper as much as a removed one.
  if (tidy.tracks_removed == 0 && tidy.arcs_removed == 0 && tidy.vias_removed == 0 && tidy.trimmed.empty()) {
    return route;
  }
  RoutePreview tidied;
  for (std::uint64_t i = fixed.tracks; i < working.tracks.size(); ++i) {
    const Track& track = working.tracks[i];
    const std::optional<RoutingLayer> layer = config.stackup.Find(track.layer);
    if (!layer) continue;
    tidied.segments.push_back(RouteSegment{track.start, track.end, *layer, track.width, track.net});
  }
  for (std::uint64_t i = fixed.arcs; i < working.track_arcs.size(); ++i) {
    const TrackArc& arc = working.track_arcs[i];
    const std::optional<RoutingLayer> layer = config.stackup.Find(arc.layer);
    if (!layer) continue;
    tidied.arcs.push_back(RouteArc{arc.start, arc.mid, arc.end, *layer, arc.width, arc.net});
  }
  for (std::uint64_t i = fixed.vias; i < working.vias.size(); ++i) {
    const Via& via = working.vias[i];
    RouteVia kept{via.position, via.diameter, via.drill, via.net, config.stackup.Front(), config.stackup.Back()};
    // The board knows every via as a through via; the route's own span is
    // taken back from the first input via that matches it.
    for (const RouteVia& input : route.vias) {
      if (input.position == via.position && input.net == via.net && input.diameter == via.diameter &&
          input.drill == via.drill) {
        kept.top = input.top;
        kept.bottom = input.bottom;
        break;
      }
    }
    tidied.vias.push_back(kept);
  }
  return tidied;
}

RoutingGeometry GeometryWithRoute(const Board& board, const RoutingConfig& config, const RoutePreview& route) {
  return BuildRoutingGeometry(BoardWithRoute(board, config, route), config);
}

std::uint64_t CopperLengthLowerNm(const RoutePreview& route) {
  std::uint64_t total = 0;
  for (const RouteSegment& segment : route.segments) {
    total = optimisation::SaturatingSum(total,
                                        static_cast<std::uint64_t>(RouteSegmentLengthNm(segment.start, segment.end)));
  }
  for (const RouteArc& arc : route.arcs) {
    total = optimisation::SaturatingSum(total, geometry::ArcLengthBoundsNm(arc.start, arc.mid, arc.end).first);
  }
  return total;
}

}  // namespace router::routing
