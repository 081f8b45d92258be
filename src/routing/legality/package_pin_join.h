#pragma once

// Neighbouring surface pins of one net inside a package, joined under the
// package by one short straight track from pad centre to pad centre before
// the grid router runs. Only when the configuration permits pin joins.

#include <cstdint>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct PackagePinJoinResult {
  RoutePreview preview;         // the joining segments in the order made
  std::uint64_t joined = 0;     // pad pairs joined
  std::uint64_t not_legal = 0;  // pad pairs whose joining segment was not legal
};

// Reads the board only; the caller lays `preview` on its own board.
[[nodiscard]] PackagePinJoinResult JoinPackagePins(const Board& board, const RoutingConfig& config);

// True when a and b differ, the net is above 0 and one footprint has a pad of
// that net centred exactly at a and one centred exactly at b.
[[nodiscard]] bool IsPackagePinJoin(const Board& board, Point a, Point b, int net);

}  // namespace router::routing
