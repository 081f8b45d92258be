#pragma once

// The topological hand-off: the nets the grid stage left open are routed
// topologically on the grid stage's board, and that board is replaced only
// when the hand-off's joins strictly more connections, breaks no more rules
// and still fits the session grid. Sets the word the after_hand_off hook
// point is shown.

#include "pipeline/stages/stage.h"

namespace router::pipeline {

[[nodiscard]] StageReport RunHandOffStage(StageContext& context);

}  // namespace router::pipeline
