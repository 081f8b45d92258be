/*
 * Sends every net with exactly two pads through two routers and validates what each returns. Pads
 * are first counted per net, then the sorted nets fill both the report list and the scope. Both
 * routers get the same board, scope and config, and neither is handed the other's result.
 */
#include "app/verbs/board_challenge.h"

#include <algorithm>
#include <map>

#include "routing/tree/maze_tree_result.h"

namespace router::app {

std::string_view ChallengeSkipName(ChallengeSkip skip) {
  switch (skip) {
    case ChallengeSkip::Selected:
      return "selected";
    case ChallengeSkip::UnsupportedTerminalCount:
      return "skipped_unsupported_terminal_count";
  }
  return "unknown";
}

std::uint64_t SmallBoardChallengeResult::SelectedNetCount() const {
  return static_cast<std::uint64_t>(std::count_if(nets.begin(), nets.end(), [](const SmallBoardChallengeNet& net) {
    return net.skip == ChallengeSkip::Selected;
  }));
}

// Can't wrap below zero, since the selected nets are counted from the same list.
std::uint64_t SmallBoardChallengeResult::SkippedNetCount() const { return nets.size() - SelectedNetCount(); }

SmallBoardChallengeResult RunSmallBoardChallenge(const Board& board, const routing::RoutingConfig& config) {
  // Pads of nets missing from the net list are counted but never listed.
  std::map<std::int32_t, std::uint64_t> terminals;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      // Net numbers below 1 are not counted, and the loop over the nets skips them as well.
      if (pad.net >= 1) ++terminals[pad.net];
    }
  }

  // Sorted as a copy because the board is const.
  std::vector<Net> nets = board.nets;
  // Stable, so a net number listed twice keeps the board's order.
  std::stable_sort(nets.begin(), nets.end(), [](const Net& a, const Net& b) { return a.number < b.number; });

  SmallBoardChallengeResult result;
  for (const Net& net : nets) {
    if (net.number < 1) continue;
    const auto found = terminals.find(net.number);
    // A net without pads has no map entry; it is still listed, with 0 terminals, as skipped.
    const std::uint64_t count = found == terminals.end() ? 0 : found->second;
    const bool selected = count == 2;
    result.nets.push_back({net.number, net.name, count,
                           selected ? ChallengeSkip::Selected : ChallengeSkip::UnsupportedTerminalCount});
    if (selected) result.scope.net_ids.push_back(net.number);
  }
  if (result.scope.net_ids.empty()) {
    // The issue is only recorded; both routers and validations below still run with the empty
    // scope.
    result.scope.issues.push_back({"CHALLENGE_NO_SUPPORTED_TWO_TERMINAL_NETS", ""});
  }

  result.maze = routing::RouteSelectedNets(board, result.scope, config);
  result.topology = routing::RouteTopologySelectedNets(board, result.scope, config, routing::RoutingTraceContext{});
  result.maze_validation = routing::ValidateRoutePreview(board, result.scope, config, result.maze.preview);
  result.topology_validation = routing::ValidateRoutePreview(board, result.scope, config, result.topology.preview);
  return result;
}

}  // namespace router::app
