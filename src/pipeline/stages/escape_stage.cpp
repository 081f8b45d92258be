/*
 * Lays up to two escape passes on the working board, each planned on the copper the one before it
 * left. The grid-array stubs recorded here later make the grid stage let branches end on their
 * net's copper.
 */
#include "pipeline/stages/escape_stage.h"

#include <algorithm>

#include "pipeline/route_laying.h"
#include "routing/escape/grid_array_escape.h"
#include "routing/escape/pad_neck_escape.h"

namespace router::pipeline {

StageReport RunEscapeStage(StageContext& context) {
  CombinedRoutingResult& result = context.result;
  Board& working = context.working;
  // An existing report is kept, since a fresh emplace would discard the fanout stage's results.
  FanoutReport& fanout = result.fanout ? *result.fanout : result.fanout.emplace();
  // Whether pads need necks is known only from the configuration after the
  // grid arrays' escapes: each escape is one step of its own.
  if (context.options.escape_grid_arrays) {
    ShowStageStep(context, 0, 1, "escaping the grid arrays");
    const routing::RoutingConfig config = StageConfig(context, working);
    fanout.grid_array_escape = routing::EscapeGridArrays(working, config);
    LayRoute(working, fanout.grid_array_escape->preview, config.stackup);
  }
  const routing::RoutingConfig config = StageConfig(context, working);
  // One area rule with a minimum track width is enough to run the pass; with no area rules it is
  // skipped.
  const bool necks = std::any_of(config.area_rules.begin(), config.area_rules.end(),
                                 [](const routing::AreaRule& area) { return area.track_width_min.has_value(); });
  if (necks) {
    ShowStageStep(context, 0, 1, "escaping the pads with necks");
    fanout.pad_neck_escape = routing::EscapeNeckedPads(working, config);
    LayRoute(working, fanout.pad_neck_escape->preview, config.stackup);
  }
  return {};
}

}  // namespace router::pipeline
