#pragma once

// The rejoin loop with its two-terminal router handed in, so tests can make
// a join complete without merging anything (no real router does) or fail
// only one way. Nothing here is part of the rejoin's contract.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/repair/component_rejoin.h"

namespace router::routing {

// Routes one join on the working board: from the first pad to the second
// pad or to any of the goals.
using JoinRouter = std::function<MazeRouteResult(const Board& board, const MazeTerminalRef& from,
                                                 const MazeTerminalRef& to, const std::vector<CopperGoal>& goals)>;

[[nodiscard]] RejoinResult RejoinNetComponentsWith(const Board& board, std::int32_t net, const RoutingConfig& config,
                                                   const JoinRouter& route);

}  // namespace router::routing
