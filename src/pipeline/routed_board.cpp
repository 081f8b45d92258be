#include "pipeline/routed_board.h"

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "pipeline/combined_route.h"

namespace router::pipeline {

namespace {

std::uint64_t Joined(std::uint64_t wanted, std::uint64_t open) { return wanted > open ? wanted - open : 0; }

}  // namespace

std::vector<std::int32_t> OpenNets(const Board& board) {
  std::set<std::int32_t> nets;
  for (const Airwire& airwire : board.airwires) nets.insert(airwire.net);
  return {nets.begin(), nets.end()};
}

RoutedBoard RouteBoard(const Board& board, const CombinedRoutingOptions& options) {
  // The hand-off's board is counted as it passes (the route keeps no count
  // of its own for it), so no board is copied or laid again to count it.
  RoutedBoard routed;
  CombinedRoutingOptions counted = options;
  std::optional<std::uint64_t> open_after_hand_off;
  counted.stage_checkpoint = [&, kept = options.stage_checkpoint](std::string_view stage, const Board& working) {
    if (stage == "topological") {
      open_after_hand_off = working.airwires.size();
      routed.hand_off_open_nets = OpenNets(working);
    }
    if (kept) kept(stage, working);
  };
  routed.route = RouteBoardCombined(board, counted);
  const CombinedRoutingResult& route = routed.route;
  RoutedCounts& counts = routed.counts;
  counts.wanted = route.connections_wanted;
  counts.after_grid = route.after_grid;
  counts.after_hand_off = counts.after_grid;
  if (open_after_hand_off) counts.after_hand_off = Joined(counts.wanted, *open_after_hand_off);
  counts.routed = route.connections_final;
  counts.open_nets = OpenNets(route.board).size();
  if (routed.Routed()) routed.added = AddedCopper(route.board, board, route.grid.config.stackup);
  return routed;
}

}  // namespace router::pipeline
