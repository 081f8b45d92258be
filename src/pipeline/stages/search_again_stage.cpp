#include "pipeline/stages/search_again_stage.h"

#include <cstdint>
#include <string>
#include <utility>

#include "pipeline/board_routing.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "routing/model/routing_control.h"

namespace router::pipeline {

StageReport RunSearchAgainStage(StageContext& context) {
  CombinedRoutingResult& result = context.result;
  if (!context.has_route_board || routing::CancelRequested(context.options.control)) return {};
  result.board.RebuildDerivedData();
  if (result.board.airwires.empty()) return {};
  const BoardRoutingResult again = RouteNativeBoard(result.board, context.options);
  const routing::MazeTreeRouteResult* selected = again.Selected();
  if (routing::CancelRequested(context.options.control) || !again.Routed() || selected == nullptr ||
      (selected->preview.segments.empty() && selected->preview.vias.empty())) {
    return {};
  }
  Board candidate = result.board;
  LayRoute(candidate, selected->preview, result.grid.config.stackup);
  const routing::RoutingConfig& grid = result.grid.config;
  ScopedValidationTally tally;
  const CandidateVerdict verdict =
      JudgeCandidate(result.board, BaselineCounts(result.board, grid, context.options), candidate, grid,
                     context.options, tally);
  result.scoped_validation_checks += tally.checks;
  result.scoped_validation_disagreements += tally.disagreements;
  if (!verdict.Kept()) return {};
  const std::uint64_t before = result.connections_final;
  result.board = std::move(candidate);
  result.connections_final = JoinedConnections(result.connections_wanted, result.board);
  result.notes.push_back("Searched again on the finished board, the grid router joined " +
                         std::to_string(result.connections_final - before) + " more connection(s).");
  return {};
}

}  // namespace router::pipeline
