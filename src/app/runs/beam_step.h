#pragma once

// One step of a search over routing variants: one combined route of a
// board under a command's combined options, either the grid stage alone
// or the whole pipeline, with the grid stage's net order varied by a
// variant number. The beam verb, the shared folder's route jobs and the
// cluster's route jobs all route their variants through it, so a variant
// routed anywhere is the same copper.

#include <cstdint>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/routed_board.h"

namespace router::app {

// Routes `board` (its derived data current) on the one road, RouteBoard, on a
// copy of `options` whose state checkpoint is `record` (may be empty:
// nothing recorded). With `grid_only` the hand-off, shove and rip-up stages
// are off, so only the stages up to the grid stage's clean-up run; else the
// options' stages run. Variant 0 keeps the options' net order and seed; any
// other variant routes in the seeded-shuffle order with the seed `seed` +
// `variant` (wrapping), whatever order the options name. Returns the route,
// its board and the copper it added. Several steps may share one options
// record across threads.
[[nodiscard]] pipeline::RoutedBoard BeamStep(const pipeline::CombinedRoutingOptions& options, const Board& board,
                                             bool grid_only, std::uint64_t variant, std::uint64_t seed,
                                             const pipeline::StageCheckpoint& record);

// The options BeamStep routes with, for callers and tests that look at them.
[[nodiscard]] pipeline::CombinedRoutingOptions BeamStepOptions(const pipeline::CombinedRoutingOptions& options,
                                                              bool grid_only, std::uint64_t variant,
                                                              std::uint64_t seed,
                                                              const pipeline::StageCheckpoint& record);

}  // namespace router::app
