/*
 * Runs up to three fanout passes over one working board. Each pass takes a new configuration,
 * computes its copper and lays it before the next begins, so a later pass plans around the earlier
 * ones' vias and tracks.
 */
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
  const bool planes = options.fanout_poured && !options.poured_nets.empty();
  // Counts only the passes that will run, for the progress display: with grid arrays and fine
  // pitch on but planes off, steps is 2 and the passes show as 0 and 1.
  const std::uint64_t steps =
      (options.fanout_grid_arrays ? 1 : 0) + (planes ? 1 : 0) + (options.fanout_fine_pitch ? 1 : 0);
  std::uint64_t done = 0;
  if (options.fanout_grid_arrays) {
    ShowStageStep(context, done++, steps, "fanning out the grid arrays");
    const routing::RoutingConfig config = StageConfig(context, working);
    fanout.grid_array_fanout = routing::FanoutGridArrays(working, config, options.dogbone_grid_arrays);
    LayRoute(working, fanout.grid_array_fanout->preview, config.stackup);
  }
  if (planes) {
    ShowStageStep(context, done++, steps, "fanning out to the planes");
    const routing::RoutingConfig config = StageConfig(context, working);
    fanout.plane_fanout = routing::FanoutToPlanes(working, config, options.poured_nets);
    LayRoute(working, fanout.plane_fanout->preview, config.stackup);
  }
  if (options.fanout_fine_pitch) {
    ShowStageStep(context, done, steps, "fanning out the fine-pitch packages");
    const routing::RoutingConfig config = StageConfig(context, working);
    fanout.fine_pitch_fanout = routing::FanoutFinePitchPackages(working, config);
    LayRoute(working, fanout.fine_pitch_fanout->preview, config.stackup);
    // Written to the run's own options, which later StageConfig calls read; it must follow the
    // pass, whose report it is derived from.
    options.pad_fanouts = routing::PadFanoutsOf(*fanout.fine_pitch_fanout);
  }
  return {};
}

}  // namespace router::pipeline
