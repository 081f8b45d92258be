/*
 * Derives the options for one routing variant from a shared set and routes the board with them;
 * switching off the later stages and varying the net order are independent choices.
 */
#include "app/runs/beam_step.h"


namespace router::app {

pipeline::CombinedRoutingOptions BeamStepOptions(const pipeline::CombinedRoutingOptions& options, bool grid_only,
                                                 std::uint64_t variant, std::uint64_t seed,
                                                 const pipeline::StageCheckpoint& record) {
  // Changes go to a copy, so callers can reuse the same options for other variants.
  pipeline::CombinedRoutingOptions step = options;
  step.stage_checkpoint = record;
  if (grid_only) {
    step.hand_over_residue = false;
    step.shove = false;
    step.rip_up = false;
  }
  if (variant != 0) {
    step.net_order = routing::TreeNetOrder::SeededShuffle;
    // With seed 10, variant 3 routes with seed 13.
    step.seed = seed + variant;  // unsigned: wraps at the top of the range
  }
  return step;
}

pipeline::RoutedBoard BeamStep(const pipeline::CombinedRoutingOptions& options, const Board& board, bool grid_only,
                               std::uint64_t variant, std::uint64_t seed, const pipeline::StageCheckpoint& record) {
  return pipeline::RouteBoard(board, BeamStepOptions(options, grid_only, variant, seed, record));
}

}  // namespace router::app
