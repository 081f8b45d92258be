#pragma once

// The escape stage: grid-array escapes when switched on, then neck escapes
// of the pads an area rule gives a narrower track, laid on the working board.

#include "pipeline/stages/stage.h"

namespace router::pipeline {

[[nodiscard]] StageReport RunEscapeStage(StageContext& context);

}  // namespace router::pipeline
