#pragma once

// The board as the grid stage will find it: package-pin joins when asked
// for, then the connections the route wants (and the poured nets' open
// connections, which a board does not count while the nets are declared
// poured), and the terminals no route can reach.

#include "pipeline/stages/stage.h"

namespace router::pipeline {

[[nodiscard]] StageReport RunConnectionCountStage(StageContext& context);

}  // namespace router::pipeline
