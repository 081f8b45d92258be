#include "routing/repair/track_chain_stops.h"

#include <algorithm>
#include <vector>

namespace router::routing {

std::set<PointKey> TrackChainStops(const Board& board) {
  std::set<PointKey> stops;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) stops.insert(PointKeyOf(board.PadBoardPosition(footprint, pad)));
  }
  for (const Via& via : board.vias) stops.insert(PointKeyOf(via.position));
  // Sorted, each point's ends stand together; a point of three or more is a stop.
  std::vector<PointKey> ends;
  ends.reserve(2 * board.tracks.size());
  for (const Track& track : board.tracks) {
    ends.push_back(PointKeyOf(track.start));
    ends.push_back(PointKeyOf(track.end));
  }
  std::sort(ends.begin(), ends.end());
  for (std::size_t i = 0; i + 2 < ends.size(); ++i) {
    if (ends[i] == ends[i + 2]) stops.insert(ends[i]);
  }
  return stops;
}

}  // namespace router::routing
