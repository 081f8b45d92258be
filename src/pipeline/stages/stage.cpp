#include "pipeline/stages/stage.h"

#include "pipeline/board_routing.h"

namespace router::pipeline {

routing::RoutingConfig StageConfig(const StageContext& context, const Board& board) {
  return BuildNativeRoutingConfig(board, context.options);
}

}  // namespace router::pipeline
