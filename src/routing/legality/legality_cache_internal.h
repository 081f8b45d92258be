#pragma once

// What the legality cache's files share: legality_cache.cpp lays out and
// keeps the tables, legality_cache_verdicts.cpp answers the step and via
// questions from them.

#include <cstdint>

#include "core/board_model.h"
#include "routing/legality/conductor_legality.h"
#include "routing/model/routing_config.h"

namespace router::routing::legality_cache_parts {

inline constexpr std::uint32_t kNoObstacle32 = 0xFFFFFFFFu;
// The direction offsets in cells, in the search's direction order.
inline constexpr std::int64_t kUnitX[8] = {-1, 0, 0, 1, -1, -1, 1, 1};
inline constexpr std::int64_t kUnitY[8] = {0, -1, 1, 0, -1, 1, -1, 1};

[[nodiscard]] ConductorVerdict VerdictWithCode(ConductorLegality code);

// Every track of the net that the via touches meets it at the via's centre.
[[nodiscard]] bool ViaTrackContactsCentred(std::int32_t net, Point at, const Board& board, const RoutingConfig& config);

}  // namespace router::routing::legality_cache_parts
