/*
 * Builds stage configurations without a broad phase and publishes a stage's phase and step counts
 * to the run's control, keeping no state of its own between calls.
 */
#include "pipeline/stages/stage.h"

#include <utility>

#include "pipeline/board_routing.h"
#include "routing/model/routing_control.h"

namespace router::pipeline {

routing::RoutingConfig StageConfig(const StageContext& context, const Board& board) {
  return SearchlessConfig(BuildNativeRoutingConfig(board, context.options));
}

void ShowStageStep(const StageContext& context, std::uint64_t done, std::uint64_t steps, std::string phase) {
  routing::PublishPhase(context.options.control, std::move(phase));
  routing::PublishProgress(context.options.control, routing::RoutingStage::Routing, done, steps, "");
}

routing::RoutingConfig SearchlessConfig(routing::RoutingConfig config) {
  // `config` is a by-value copy, so a caller's own configuration keeps its broad phase.
  config.broad_phase = nullptr;
  return config;
}

}  // namespace router::pipeline
