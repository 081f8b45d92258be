#include "pipeline/stages/hand_off_stage.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/routing_partition.h"
#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "pipeline/session_grid.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/topological_pipeline.h"

namespace router::pipeline {
namespace {

constexpr std::uint64_t kHandOffPatience = 3;

std::vector<std::int32_t> OpenNets(const Board& board) {
  std::vector<std::int32_t> nets;
  for (const Airwire& airwire : board.airwires) {
    if (airwire.net >= 1) nets.push_back(airwire.net);
  }
  std::sort(nets.begin(), nets.end());
  nets.erase(std::unique(nets.begin(), nets.end()), nets.end());
  return nets;
}

// What the search found and the realisation laid, so the note shows where
// the handed connections were lost.
std::string Found(const routing::TopologicalRouteResult& topological) {
  return " (found " + std::to_string(topological.search.ConnectionsMade()) + " of " +
         std::to_string(topological.search.ConnectionsWanted()) + ", realised " +
         std::to_string(topological.realisation.realised) + ")";
}

// "; left: 3 no topological path, 1 corridor too narrow", or nothing.
std::string Left(const std::vector<std::pair<std::string, std::uint64_t>>& reasons) {
  std::string text;
  for (const auto& [reason, count] : reasons) {
    text += (text.empty() ? "; left: " : ", ") + std::to_string(count) + " " + reason;
  }
  return text;
}

// A refused hand-off on a cancelled run ends the route on the grid board.
StageReport NotKept(StageContext& context, std::string note) {
  if (routing::CancelRequested(context.options.control)) return {.ends_route = true};
  context.result.notes.push_back(std::move(note));
  context.hand_off = "not kept";
  return {};
}

}  // namespace

StageReport RunHandOffStage(StageContext& context) {
  CombinedRoutingResult& result = context.result;
  const CombinedRoutingOptions& options = context.options;
  if (!options.hand_over_residue) {
    result.notes.emplace_back("The hand-off is switched off; this is the grid router alone.");
    context.hand_off = "off";
    return {};
  }
  HandOffReport& report = result.hand_off.emplace();
  report.handed_over_nets = OpenNets(result.board);
  if (report.handed_over_nets.empty()) {
    result.notes.emplace_back("The grid router finished the board; there was no residue to hand over.");
    context.hand_off = "nothing to hand over";
    return {};
  }
  const Board& start = result.board;
  routing::PublishPhase(options.control, "topological hand-off");
  routing::PublishProgress(options.control, routing::RoutingStage::Preparing, 0, 1, "");
  routing::RoutingConfig hand_config = result.grid.config;
  hand_config.angle_policy = routing::AnglePolicy::AnyAngle;
  // The grid stage's budget is one connection's, while the topological
  // search spends one budget on every connection of its call: handed on as
  // it is, it ran out after the first few of a big residue. Each handed
  // connection brings its own.
  const std::uint64_t handed = result.connections_wanted - std::min(result.after_grid, result.connections_wanted);
  const std::uint64_t each = hand_config.maximum_expansions;
  const std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max();
  hand_config.maximum_expansions =
      handed != 0 && each > ceiling / handed ? ceiling : each * std::max<std::uint64_t>(handed, 1);
  const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(start);
  report.partition_vertices = partition.vertices.size();
  report.partition_constrained = partition.constrained_edges.size();
  report.partition_unrecovered = partition.unrecovered_edges.size();
  std::vector<std::string_view> names;
  for (const Net& net : start.nets) {
    if (net.number != 0 &&
        std::binary_search(report.handed_over_nets.begin(), report.handed_over_nets.end(), net.number)) {
      names.push_back(net.name);
    }
  }
  const routing::RoutingScope scope = routing::ResolveRoutingScope(start, names);
  // The run's control stops the passes too; the best pass so far comes back.
  report.topological = routing::RouteTopologically(start, partition, scope, hand_config, routing::RoutingRules{},
                                                   options.topological_iterations, routing::RoutingTraceContext{},
                                                   kHandOffPatience, options.control);
  Board hand_board = start;
  LayRoute(hand_board, report.topological->realisation.preview, hand_config.stackup);
  const std::uint64_t joined = JoinedConnections(result.connections_wanted, hand_board);
  // Board totals alone hid what the hand-off did with what it was given:
  // the note says how many of the handed connections it closed (net of any
  // join it parted), then the totals.
  const std::uint64_t closed = joined > result.after_grid ? joined - result.after_grid : 0;
  report.left_by_reason = routing::LeftConnectionReasons(*report.topological);
  const std::string said = "The hand-off joined " + std::to_string(closed) + " of the " + std::to_string(handed) +
                           " open connection(s) handed to it" + Found(*report.topological) +
                           Left(report.left_by_reason) + ", " + std::to_string(joined) +
                           " in all against the grid router's " + std::to_string(result.after_grid);
  const std::string unchanged = ", so the grid router's board stands unchanged.";
  ScopedValidationTally tally;
  const CandidateVerdict verdict =
      JudgeCandidate(start, BaselineCounts(start, result.grid.config, options), hand_board, result.grid.config,
                     options, tally);
  result.scoped_validation_checks += tally.checks;
  result.scoped_validation_disagreements += tally.disagreements;
  switch (verdict.fault) {
    case CandidateFault::None:
      break;
    case CandidateFault::JoinsNoMore:
      return NotKept(context, said + unchanged);
    case CandidateFault::OpensAConnection:
    case CandidateFault::PartsAJoin:
      return NotKept(context, said + ", but it parts connections the grid router had made (" + verdict.detail + ")" +
                                  unchanged);
    case CandidateFault::AddsFindings:
      return NotKept(context,
                     said + ", but its copper fails the whole-board check where the grid router's did not (" +
                                  verdict.detail + ")" + unchanged);
    case CandidateFault::OffSessionGrid:
      return NotKept(context, said + ", but " + SessionRefusal(result.grid.config) + unchanged);
  }
  result.notes.push_back(said + "; its board is kept.");
  result.board = std::move(hand_board);
  result.connections_final = joined;
  report.kept = true;
  if (options.stage_checkpoint) options.stage_checkpoint("topological", result.board);
  context.hand_off = "kept";
  return {};
}

}  // namespace router::pipeline
