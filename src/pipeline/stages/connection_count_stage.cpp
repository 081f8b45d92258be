/*
 * Lays the optional package-pin joins first, so that every count after them is read from the
 * joined board; the wanted count becomes the base of the later stages' joined counts.
 */
#include "pipeline/stages/connection_count_stage.h"

#include "pipeline/route_laying.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/legality/package_pin_join.h"

namespace router::pipeline {

StageReport RunConnectionCountStage(StageContext& context) {
  CombinedRoutingResult& result = context.result;
  Board& working = context.working;
  if (context.options.join_package_pins) {
    const routing::RoutingConfig config = StageConfig(context, working);
    FanoutReport& fanout = result.fanout ? *result.fanout : result.fanout.emplace();
    fanout.package_pin_join = routing::JoinPackagePins(working, config);
    LayRoute(working, fanout.package_pin_join->preview, config.stackup);
  }
  result.connections_wanted = working.airwires.size();
  // A copy without the poured declaration is rebuilt to show those nets' airwires: 12 open there
  // against 9 here leaves 3, and fewer leaves 0 instead of wrapping.
  if (!working.nets_without_airwires.empty()) {
    Board unpoured = working;
    unpoured.nets_without_airwires.clear();
    unpoured.RebuildDerivedData();
    const std::uint64_t open = unpoured.airwires.size();
    result.poured_left = open > working.airwires.size() ? open - working.airwires.size() : 0;
  }
  result.dead_terminals = routing::FindDeadTerminals(working, StageConfig(context, working)).dead_terminals;
  return {};
}

}  // namespace router::pipeline
