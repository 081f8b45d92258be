/*
 * Gathers pad centres, via positions and crowded track ends in one vector, then sorts it and drops
 * repeats. The set is filled from that same list, so the two forms cannot disagree.
 */
#include "routing/repair/track_chain_stops.h"

#include <algorithm>
#include <vector>

namespace router::routing {

std::vector<PointKey> TrackChainStopList(const Board& board) {
  std::vector<PointKey> stops;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) stops.push_back(PointKeyOf(board.PadBoardPosition(footprint, pad)));
  }
  for (const Via& via : board.vias) stops.push_back(PointKeyOf(via.position));
  // Sorted, each point's ends stand together; a point of three or more is a stop.
  std::vector<PointKey> ends;
  ends.reserve(2 * board.tracks.size());
  for (const Track& track : board.tracks) {
    ends.push_back(PointKeyOf(track.start));
    ends.push_back(PointKeyOf(track.end));
  }
  std::sort(ends.begin(), ends.end());
  // The bound also covers fewer than three ends, when the loop does not run. Four ends at one
  // point push it twice, and the unique below removes the repeat.
  for (std::size_t i = 0; i + 2 < ends.size(); ++i) {
    if (ends[i] == ends[i + 2]) stops.push_back(ends[i]);
  }
  std::sort(stops.begin(), stops.end());
  stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
  return stops;
}

std::set<PointKey> TrackChainStops(const Board& board) {
  const std::vector<PointKey> stops = TrackChainStopList(board);
  return std::set<PointKey>(stops.begin(), stops.end());
}

}  // namespace router::routing
