#pragma once

// The route's last changes of copper, once every connection the route makes
// is made: the copper the route added is put on other layers where that
// leaves vias with nothing to join, and on request the route optimiser
// trades vias and their runs for paths on the other layer and shortens the
// copper. Coming last, no search of a later stage has to find its way round
// the moved copper.

#include "pipeline/stages/stage.h"

namespace router::pipeline {

// Both steps work on the copper the route added to the working board,
// judged under the any-angle rules the later stages share, and a step's
// copper is kept only when it joins no fewer connections and adds no hard
// finding. The via minimisation runs under `minimise_routed_vias`, the
// optimiser under `optimise_routed_copper` and stops at the run's cancel or
// deadline. The minimisation notes "The via minimisation after the route
// removed N of M vias." or "... kept its M vias: WHY.", then, when it kept
// any, "The vias the minimisation kept: N REASON, ..." by its reasons; the
// optimiser notes "The route optimiser after the route removed N of M vias
// (R relays, J rejoins) and made the copper L mm shorter." or "... kept the
// route: WHY.".
[[nodiscard]] StageReport RunViaReductionStage(StageContext& context);

}  // namespace router::pipeline
