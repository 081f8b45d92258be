#pragma once

// Continuing saved copper: when the options ask for the rip-up alone, the
// board as it stands (its own copper and the stages' before) is handed to
// the rip-up stage, with its joins standing as the grid stage's, and the
// route ends there. Otherwise the stage does nothing.

#include "pipeline/stages/stage.h"

namespace router::pipeline {

[[nodiscard]] StageReport RunSavedCopperStage(StageContext& context);

}  // namespace router::pipeline
