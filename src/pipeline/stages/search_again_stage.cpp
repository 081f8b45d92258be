#include "pipeline/stages/search_again_stage.h"

#include <cstdint>
#include <string>
#include <utility>

#include "pipeline/board_routing.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "pipeline/stages/grid_stage.h"
#include "routing/model/routing_control.h"

namespace router::pipeline {

StageReport RunSearchAgainStage(StageContext& context) {
  CombinedRoutingResult& result = context.result;
  if (!context.has_route_board || routing::CancelRequested(context.options.control)) return {};
  result.board.RebuildDerivedData();
  if (result.board.airwires.empty()) return {};
  // Untraced, as the rip-up's searches are: a trace shows one grid route.
  BoardRoutingOptions options = GridStageOptions(context);
  options.trace = nullptr;
  const BoardRoutingResult again = RouteNativeBoard(result.board, options);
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
  // Copper only added opens no connection and parts no join, so any other
  // refusal is a search that joined no more, which needs no note.
  if (verdict.fault == CandidateFault::AddsFindings || verdict.fault == CandidateFault::OffSessionGrid) {
    result.notes.push_back("Searched again on the finished board, the grid router's copper was not kept: " +
                           (verdict.fault == CandidateFault::AddsFindings
                                ? "it adds " + verdict.detail
                                : std::string("it does not hold on the session grid")) +
                           ".");
  }
  if (!verdict.Kept()) return {};
  const std::uint64_t before = result.connections_final;
  result.board = std::move(candidate);
  result.connections_final = JoinedConnections(result.connections_wanted, result.board);
  result.notes.push_back("Searched again on the finished board, the grid router joined " +
                         std::to_string(result.connections_final - before) + " more connection(s).");
  return {};
}

}  // namespace router::pipeline
