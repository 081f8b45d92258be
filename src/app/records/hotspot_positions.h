#pragma once

// Hotspot positions: each congestion hotspot of a finished route written as
// a short plain text in the words and number forms of the placement move
// record (comment lines begin with ";", X and Y glued to millimetres, A to
// degrees): its box, layers, tight pad gaps, the parts in it with the moves
// each may make, and the open connections with what blocks them. A player,
// a person or a program, answers it with placement moves.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/congestion/density_map.h"
#include "routing/congestion/hotspots.h"
#include "routing/congestion/placement_rules.h"

namespace router::app {

// The texts of the first `top` hotspots, an empty line between two; for no
// hotspot the single line "; no hotspot on <board name>: no search was
// turned back". Every index a hotspot holds must refer to `map`.
[[nodiscard]] std::string HotspotPositions(const Board& board, const routing::DensityMap& map,
                                           const std::vector<routing::Hotspot>& hotspots,
                                           const routing::PlacementRules& rules, std::uint64_t top,
                                           std::string_view board_name);

// The text of one hotspot, titled "hotspot <index> of <count>".
[[nodiscard]] std::string HotspotPosition(const Board& board, const routing::DensityMap& map,
                                          const routing::Hotspot& hotspot, const routing::PlacementRules& rules,
                                          const std::vector<routing::FootprintLock>& locks, std::uint64_t index,
                                          std::uint64_t count, std::string_view board_name);

}  // namespace router::app
