#pragma once

// The shove stage of a combined route: each connection still open is offered
// to the shove router as one track on a copper layer both end pads reach,
// pushing other nets' copper aside. A candidate is kept only when it joins
// its connection, opens no connection of any net, adds no hard finding of
// any code and still fits the session grid; every connection tried is
// recorded with what happened on each layer.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/stages/stage.h"
#include "routing/model/routing_model.h"

namespace router::pipeline {

// The enabled stackup layers on which a pad of `net` standing exactly at
// `point` has copper, in stackup order, each once; empty when no such pad.
// Throws std::out_of_range for a stackup past 256 layers.
[[nodiscard]] std::vector<std::string> LayersAtAirwireEndpoint(const Board& board,
                                                               const routing::RoutingStackup& stackup,
                                                               std::int32_t net, Point point);

// Runs on `result.board` with the grid configuration of `result.grid`. The
// shove router lays any-angle copper, so candidates are judged by
// `JudgingConfig` of the grid configuration (hard_findings.h); the session
// grid is tested with the grid configuration itself. The stage stops, with
// a note, once its free-space searches have classified a fixed budget of
// legs, so that it ends on any board.
void ShoveWhatIsLeft(CombinedRoutingResult& result, const CombinedRoutingOptions& options);

// ShoveWhatIsLeft as a stage of the route; the stages after the hand-off
// begin here.
[[nodiscard]] StageReport RunShoveStage(StageContext& context);

}  // namespace router::pipeline
