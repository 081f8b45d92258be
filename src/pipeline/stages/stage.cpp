#include "pipeline/stages/stage.h"

#include "pipeline/board_routing.h"

namespace router::pipeline {

routing::RoutingConfig StageConfig(const StageContext& context, const Board& board) {
  return SearchlessConfig(BuildNativeRoutingConfig(board, context.options));
}

routing::RoutingConfig SearchlessConfig(routing::RoutingConfig config) {
  config.broad_phase = nullptr;
  return config;
}

}  // namespace router::pipeline
