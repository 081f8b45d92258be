#pragma once

// The one entry to a combined route: fanouts and escapes, the grid stage,
// the topological hand-off of what the grid stage left open, the shove, the
// rip-up transactions and the idle-fanout clean-up, run in that order on a
// working copy of the board with the rule scripts' hooks between them. A
// later stage's board is kept only when it is better; a route that cannot
// do more ends early with a plain note. The driver that runs the stage plan
// lives with the stages (stages/combined_route.cpp): it is the one piece of
// the pipeline above them.

#include "core/board_model.h"
#include "pipeline/combined_routing.h"

namespace router::pipeline {

// Runs on the caller's thread; exceptions of a stage pass through. Zones the
// route treated as poured over their outline (declared poured nets without
// fill) are given back unfilled on the result's board.
[[nodiscard]] CombinedRoutingResult RouteBoardCombined(const Board& board, const CombinedRoutingOptions& options);

}  // namespace router::pipeline
