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
#include "routing/tree/search_ahead.h"

namespace router::pipeline {

NetByNetResult KeepNetByNet(const Board& board, const routing::RoutePreview& preview,
                            const routing::RoutingConfig& grid, const CombinedRoutingOptions& options,
                            std::size_t first_track) {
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
    LayRouteOnCopper(candidate, CopperOfNets(preview, [net](std::int32_t of) { return of == net; }), grid.stackup,
                     first_track);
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

namespace {

// The grid router once on what is still open; returns the connections its
// kept copper joined.
std::uint64_t SearchOnce(StageContext& context, std::uint64_t round) {
  CombinedRoutingResult& result = context.result;
  result.board.RebuildDerivedData();
  if (result.board.airwires.empty()) return 0;
  // Each round's grid search counts its own connections from the first.
  routing::RoutingControl* control = context.options.control;
  routing::PublishPhasePrefix(control, "round " + std::to_string(round + 1) + ": ");
  routing::PublishPhase(control, "searching the open connections again");
  routing::PublishProgress(control, routing::RoutingStage::Preparing, 0, 1, "");
  // Untraced, as the rip-up's searches are: a trace shows one grid route.
  BoardRoutingOptions options = GridStageOptions(context);
  options.trace = nullptr;
  // On a finished board most searches fail and lay nothing, so what the
  // helpers search ahead for later nets is seldom overtaken.
  options.plan_reserved_later_nets = true;
  // For the same reason the helpers, not the routing thread, are what it
  // waits on: twice the budget lets twice as many search at once. The grid
  // stage keeps the default, where more helpers begin searches moments
  // before the routing thread's own and lose the race.
  options.search_ahead_memory_bytes = 2 * routing::kSearchAheadMemoryBytes;
  const BoardRoutingResult again = RouteNativeBoard(result.board, options);
  const routing::MazeTreeRouteResult* selected = again.Selected();
  if (routing::CancelRequested(context.options.control) || !again.Routed() || selected == nullptr ||
      (selected->preview.segments.empty() && selected->preview.vias.empty())) {
    return 0;
  }
  Board candidate = result.board;
  LayRouteOnCopper(candidate, selected->preview, result.grid.config.stackup, context.working.tracks.size());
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
    NetByNetResult by_net =
        KeepNetByNet(result.board, selected->preview, grid, context.options, context.working.tracks.size());
    result.scoped_validation_checks += by_net.checks;
    result.scoped_validation_disagreements += by_net.disagreements;
    if (by_net.nets_kept == 0) return 0;
    result.board = std::move(by_net.board);
    result.notes.push_back("Judged net by net, " + std::to_string(by_net.nets_kept) + " of " +
                           std::to_string(by_net.nets_tried) + " net(s) of that copper were kept.");
  } else {
    return 0;
  }
  result.connections_final = JoinedConnections(result.connections_wanted, result.board);
  result.notes.push_back("Searched again on the finished board, the grid router joined " +
                         std::to_string(result.connections_final - before) + " more connection(s).");
  return result.connections_final - before;
}

}  // namespace

StageReport RunSearchAgainStage(StageContext& context) {
  if (!context.has_route_board) return {};
  // The route's peak is in this stage, where its helpers search ahead for
  // later nets; the via trials' caches, held idle through it, were 0.2 GB
  // of video's peak, and the via reduction after it was no slower with
  // caches made afresh.
  context.via.caches.reset();
  // The copper one search keeps can be what stood in the way of a net it
  // routed before that copper: on the board it leaves, searching once more
  // finds such a way. Each further search is asked only while the last one
  // joined more, at most kSearchAgainRounds in all.
  for (std::uint64_t round = 0; round < kSearchAgainRounds; ++round) {
    if (routing::CancelRequested(context.options.control) || SearchOnce(context, round) == 0) break;
  }
  return {};
}

}  // namespace router::pipeline
