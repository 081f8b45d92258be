#pragma once

// The end of a combined route: fanouts and escapes laid before the grid
// stage in the hope that a route would use them are removed where none did,
// and the result's notes say how many.

#include "pipeline/combined_routing.h"
#include "pipeline/stages/stage.h"

namespace router::pipeline {

// Escape stubs whose end no other copper of their net reaches on their layer
// are removed whenever escape results exist; grid-array fanout vias that
// join fewer than two layers go, and so do their dogbone necks, but a neck a
// route meets on its layer is cut back to where the route meets it rather
// than leaving the route's end or the neck's tip leading nowhere. Note: "N
// fanout via(s) and M escape stub(s) no route reached were dropped."
void DropIdleFanoutVias(CombinedRoutingResult& result);

// Fine-pitch fanouts no route used (access stubs to nowhere, vias joining
// one layer, then their necks; a neck a route still meets is cut back to the
// last place it does), in passes until nothing more goes. Note:
// "V fine-pitch fanout via(s) no route used, N neck(s) and S access stub(s)
// left joining nothing were dropped."
void DropIdleFinePitchFanouts(CombinedRoutingResult& result);

// Closes every route: the idle fanout vias when the stages after the
// hand-off ran, then the idle fine-pitch fanouts.
[[nodiscard]] StageReport RunIdleFanoutStage(StageContext& context);

}  // namespace router::pipeline
