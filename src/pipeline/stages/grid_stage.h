#pragma once

// The grid stage: the net-tree grid route of the working board; its
// selected route laid on a copy of the working board becomes the route's
// board. A board the grid router refuses, or routes to no selected result,
// ends the route with the working board.

#include "pipeline/stages/stage.h"

namespace router::pipeline {

[[nodiscard]] StageReport RunGridStage(StageContext& context);

}  // namespace router::pipeline
