#pragma once

// The open connections searched for again once the route's other stages
// are done: the grid router, on the route's board as those stages leave it,
// routes what is still open, and its copper is kept when the judge finds it
// joins more and adds no hard finding. The grid stage refused these
// connections on its own board; the stages since (the hand-off, the shove,
// the rip-up's kept transactions, the via reduction's layer changes) have
// moved copper, and none of them searches for a connection it was not
// handed, so a way that opened is otherwise never looked for.

#include "pipeline/stages/stage.h"

namespace router::pipeline {

[[nodiscard]] StageReport RunSearchAgainStage(StageContext& context);

}  // namespace router::pipeline
