#include "pipeline/stages/stage.h"

#include "pipeline/board_routing.h"

namespace router::pipeline {

std::uint64_t JoinedConnections(std::uint64_t wanted, const Board& board) {
  const std::uint64_t open = board.airwires.size();
  return wanted > open ? wanted - open : 0;
}

routing::RoutingConfig StageConfig(const StageContext& context, const Board& board) {
  return BuildNativeRoutingConfig(board, context.options);
}

}  // namespace router::pipeline
