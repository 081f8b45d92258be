#include "pipeline/stages/saved_copper_stage.h"

#include "pipeline/stages/rip_up_stage.h"

namespace router::pipeline {

StageReport RunSavedCopperStage(StageContext& context) {
  if (!context.options.rip_up_only) return {};
  CombinedRoutingResult& result = context.result;
  result.board = context.working;
  context.has_route_board = true;
  result.grid.config = StageConfig(context, result.board);
  // The saved copper's own joins stand as the grid stage's, so the counts
  // read as on every other path when the rip-up keeps nothing.
  result.after_grid = JoinedConnections(result.connections_wanted, result.board);
  result.connections_final = result.after_grid;
  result.notes.emplace_back("Continuing the saved copper with a targeted rip-up transaction.");
  RipUpWhatIsLeft(result, context.options, Board{});
  return {.ends_route = true};
}

}  // namespace router::pipeline
