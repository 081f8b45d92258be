#pragma once

// The grid stage: the net-tree grid route of the working board; its
// selected route laid on a copy of the working board becomes the route's
// board. A board the grid router refuses, or routes to no selected result,
// ends the route with the working board.

#include "pipeline/board_routing.h"
#include "pipeline/stages/stage.h"

namespace router::pipeline {

// The grid router's options for the route's board: the route's options,
// with branches allowed to end on the net's copper where the escape stage
// laid stubs for them.
[[nodiscard]] BoardRoutingOptions GridStageOptions(const StageContext& context);

[[nodiscard]] StageReport RunGridStage(StageContext& context);

}  // namespace router::pipeline
