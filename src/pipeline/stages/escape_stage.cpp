#include "pipeline/stages/escape_stage.h"

#include <algorithm>

#include "pipeline/route_laying.h"
#include "routing/escape/grid_array_escape.h"
#include "routing/escape/pad_neck_escape.h"

namespace router::pipeline {

StageReport RunEscapeStage(StageContext& context) {
  CombinedRoutingResult& result = context.result;
  Board& working = context.working;
  FanoutReport& fanout = result.fanout ? *result.fanout : result.fanout.emplace();
  if (context.options.escape_grid_arrays) {
    const routing::RoutingConfig config = StageConfig(context, working);
    fanout.grid_array_escape = routing::EscapeGridArrays(working, config);
    LayRoute(working, fanout.grid_array_escape->preview, config.stackup);
  }
  const routing::RoutingConfig config = StageConfig(context, working);
  const bool necks = std::any_of(config.area_rules.begin(), config.area_rules.end(),
                                 [](const routing::AreaRule& area) { return area.track_width_min.has_value(); });
  if (necks) {
    fanout.pad_neck_escape = routing::EscapeNeckedPads(working, config);
    LayRoute(working, fanout.pad_neck_escape->preview, config.stackup);
  }
  return {};
}

}  // namespace router::pipeline
