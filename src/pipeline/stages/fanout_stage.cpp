#include "pipeline/stages/fanout_stage.h"

#include "pipeline/route_laying.h"
#include "routing/escape/fine_pitch_fanout.h"
#include "routing/escape/grid_array_fanout.h"
#include "routing/escape/plane_fanout.h"

namespace router::pipeline {

StageReport RunFanoutStage(StageContext& context) {
  CombinedRoutingOptions& options = context.options;
  CombinedRoutingResult& result = context.result;
  Board& working = context.working;
  FanoutReport& fanout = result.fanout ? *result.fanout : result.fanout.emplace();
  if (options.fanout_grid_arrays) {
    const routing::RoutingConfig config = StageConfig(context, working);
    fanout.grid_array_fanout = routing::FanoutGridArrays(working, config, options.dogbone_grid_arrays);
    LayRoute(working, fanout.grid_array_fanout->preview, config.stackup);
  }
  if (options.fanout_poured && !options.poured_nets.empty()) {
    const routing::RoutingConfig config = StageConfig(context, working);
    fanout.plane_fanout = routing::FanoutToPlanes(working, config, options.poured_nets);
    LayRoute(working, fanout.plane_fanout->preview, config.stackup);
  }
  if (options.fanout_fine_pitch) {
    const routing::RoutingConfig config = StageConfig(context, working);
    fanout.fine_pitch_fanout = routing::FanoutFinePitchPackages(working, config);
    LayRoute(working, fanout.fine_pitch_fanout->preview, config.stackup);
    options.pad_fanouts = routing::PadFanoutsOf(*fanout.fine_pitch_fanout);
  }
  return {};
}

}  // namespace router::pipeline
