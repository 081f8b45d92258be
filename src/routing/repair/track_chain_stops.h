#pragma once

// Where chains of track stop. Routines that walk a net's tracks end to end
// (the shove router's movable lines, rip-out-and-reroute's runs) join two
// tracks only where exactly their two ends meet; these positions end every
// chain whatever its net and layer.

#include <compare>
#include <cstdint>
#include <set>
#include <vector>

#include "core/board_model.h"

namespace router::routing {

// A board position ordered by x, then y, for sets and maps of positions.
struct PointKey {
  std::int64_t x = 0;
  std::int64_t y = 0;

  friend auto operator<=>(const PointKey&, const PointKey&) = default;
};

[[nodiscard]] inline PointKey PointKeyOf(Point point) { return PointKey{point.x, point.y}; }

// Every pad centre, every via and every point where more than two track ends
// meet, counted over all tracks of all nets and layers.
[[nodiscard]] std::set<PointKey> TrackChainStops(const Board& board);

// The same positions ascending, each once: for a caller that only looks
// them up, without a tree node per position.
[[nodiscard]] std::vector<PointKey> TrackChainStopList(const Board& board);

}  // namespace router::routing
