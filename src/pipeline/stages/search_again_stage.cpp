#include "pipeline/stages/search_again_stage.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/board_routing.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "pipeline/stages/grid_stage.h"
#include "routing/model/routing_control.h"

namespace router::pipeline {

NetByNetResult KeepNetByNet(const Board& board, const routing::RoutePreview& preview,
                            const routing::RoutingConfig& grid, const CombinedRoutingOptions& options) {
  std::vector<std::int32_t> nets;
  for (const routing::RouteSegment& segment : preview.segments) nets.push_back(segment.net);
  for (const routing::RouteArc& arc : preview.arcs) nets.push_back(arc.net);
  for (const routing::RouteVia& via : preview.vias) nets.push_back(via.net);
  std::sort(nets.begin(), nets.end());
  nets.erase(std::unique(nets.begin(), nets.end()), nets.end());
  NetByNetResult kept{board};
  // The board changes only where a net is kept, and its counts with it.
  HardFindingCountMap baseline = BaselineCounts(kept.board, grid, options);
  for (const std::int32_t net : nets) {
    if (kept.nets_tried == kNetByNetTrials) break;
    ++kept.nets_tried;
    Board candidate = kept.board;
    LayRoute(candidate, CopperOfNets(preview, [net](std::int32_t of) { return of == net; }), grid.stackup);
    ScopedValidationTally tally;
    const CandidateVerdict verdict = JudgeCandidate(kept.board, baseline, candidate, grid, options, tally);
    kept.checks += tally.checks;
    kept.disagreements += tally.disagreements;
    if (!verdict.Kept()) continue;
    kept.board = std::move(candidate);
    baseline = BaselineCounts(kept.board, grid, options);
    ++kept.nets_kept;
  }
  return kept;
}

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
  const std::uint64_t before = result.connections_final;
  if (verdict.Kept()) {
    result.board = std::move(candidate);
  } else if (verdict.fault == CandidateFault::AddsFindings) {
    // One net's copper can add a finding the others do not: judged alone,
    // each net that adds none and joins more still stands.
    NetByNetResult by_net = KeepNetByNet(result.board, selected->preview, grid, context.options);
    result.scoped_validation_checks += by_net.checks;
    result.scoped_validation_disagreements += by_net.disagreements;
    if (by_net.nets_kept == 0) return {};
    result.board = std::move(by_net.board);
    result.notes.push_back("Judged net by net, " + std::to_string(by_net.nets_kept) + " of " +
                           std::to_string(by_net.nets_tried) + " net(s) of that copper were kept.");
  } else {
    return {};
  }
  result.connections_final = JoinedConnections(result.connections_wanted, result.board);
  result.notes.push_back("Searched again on the finished board, the grid router joined " +
                         std::to_string(result.connections_final - before) + " more connection(s).");
  return {};
}

}  // namespace router::pipeline
