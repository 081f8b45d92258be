#include "routing/repair/track_chain_stops.h"

#include <map>

namespace router::routing {

std::set<PointKey> TrackChainStops(const Board& board) {
  std::set<PointKey> stops;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) stops.insert(PointKeyOf(board.PadBoardPosition(footprint, pad)));
  }
  for (const Via& via : board.vias) stops.insert(PointKeyOf(via.position));
  std::map<PointKey, std::uint64_t> ends;
  for (const Track& track : board.tracks) {
    ++ends[PointKeyOf(track.start)];
    ++ends[PointKeyOf(track.end)];
  }
  for (const auto& [point, count] : ends) {
    if (count > 2) stops.insert(point);
  }
  return stops;
}

}  // namespace router::routing
