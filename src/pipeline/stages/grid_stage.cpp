#include "pipeline/stages/grid_stage.h"

#include <utility>

#include "pipeline/board_routing.h"
#include "pipeline/route_laying.h"
#include "routing/model/routing_control.h"

namespace router::pipeline {

BoardRoutingOptions GridStageOptions(const StageContext& context) {
  BoardRoutingOptions options = context.options;
  const CombinedRoutingResult& result = context.result;
  const FanoutReport& fanout = ReportOr(result.fanout);
  if (fanout.grid_array_escape && !fanout.grid_array_escape->stubs.empty()) options.join_net_copper = true;
  return options;
}

StageReport RunGridStage(StageContext& context) {
  CombinedRoutingResult& result = context.result;
  // The stage shows from its start: building its grid and geometry takes a
  // while on a large board before its searches report.
  routing::PublishProgress(context.options.control, routing::RoutingStage::Preparing, 0, 1, "");
  result.grid = RouteNativeBoard(context.working, GridStageOptions(context));
  // The later stages work with this configuration; of them only the search
  // again searches the board on the grid, and it takes the broad phase from
  // the route's options.
  result.grid.config = SearchlessConfig(std::move(result.grid.config));
  const routing::MazeTreeRouteResult* selected = result.grid.Selected();
  if (!result.grid.Routed() || selected == nullptr) {
    result.notes.emplace_back("The grid router did not run, so there was nothing to hand over.");
    result.board = context.working;
    result.board.RebuildDerivedData();
    context.has_route_board = true;
    return {.ends_route = true};
  }
  result.board = context.working;
  LayRoute(result.board, selected->preview, result.grid.config.stackup);
  context.has_route_board = true;
  result.after_grid = JoinedConnections(result.connections_wanted, result.board);
  result.connections_final = result.after_grid;
  if (context.options.stage_checkpoint) context.options.stage_checkpoint("grid", result.board);
  return {};
}

}  // namespace router::pipeline
