/*
 * Turns the options of a DSN route and the sizes read with the design into a native routing
 * configuration, and answers a combined route with a refusal. BuildRoutingConfig passes its input
 * through GridOptionsForDsn and hands the outcome to the pipeline's own builder.
 * RouteImportedBoardCombined stands apart from that path: it builds no configuration and reads
 * none of its arguments.
 */
#include "app/dsn_route_standin.h"

namespace router::app {

pipeline::BoardRoutingOptions GridOptionsForDsn(const Board& /*board*/, const specctra::ImportContext& context,
                                                const DsnRoutingOptions& options) {
  // Starts from the grid's own defaults, so a size the design leaves at 0 keeps its default below.
  // A track width of 250000 replaces the default; 0 or a negative width does not.
  pipeline::BoardRoutingOptions grid;
  if (context.track_width_nm > 0) grid.trace_width_nm = context.track_width_nm;
  if (context.clearance_nm > 0) grid.clearance_nm = context.clearance_nm;
  if (context.via.diameter_nm > 0) grid.via_diameter_nm = context.via.diameter_nm;
  // The drill comes from the options even when the diameter above came from the design, so the two
  // can have different sources.
  grid.via_drill_nm = options.via_drill_nm;
  grid.poured_nets = options.poured_nets;
  grid.grid_step_nm = options.grid_step_nm;
  grid.maximum_expansions = options.maximum_expansions;
  grid.via_cost_nm = options.via_cost_nm;
  grid.maximum_access_rings = options.maximum_access_rings;
  grid.routing_passes = options.routing_passes;
  grid.attempt_workers = options.attempt_workers;
  grid.net_workers = options.net_workers;
  grid.search_margin_nm = options.search_margin_nm;
  grid.angle_policy = options.angle_policy;
  grid.pattern_routing = options.pattern_routing;
  grid.diagonal_search = options.diagonal_search;
  grid.final_45_pass = options.final_45_pass;
  grid.minimise_vias = options.minimise_vias;
  grid.allow_vias_on_pads = options.allow_vias_on_pads;
  grid.smd_neck_either_end = options.smd_neck_either_end;
  grid.exact_obstacle_shapes = options.exact_obstacle_shapes;
  grid.commit_with_violations = options.commit_with_violations;
  grid.retry_multiple = options.retry_multiple;
  grid.fine_grid_retries = options.fine_grid_retries;
  grid.net_order = options.net_order;
  grid.prim_dijkstra_gamma = options.prim_dijkstra_gamma;
  grid.seed = options.seed;
  grid.layers = options.layers;
  // The trace, control and broad phase are borrowed pointers: what they point to must outlive the
  // use of the returned options.
  grid.trace = options.trace;
  grid.control = options.control;
  grid.broad_phase = options.broad_phase;
  return grid;
}

routing::RoutingConfig BuildRoutingConfig(const Board& board, const specctra::ImportContext& context,
                                          const DsnRoutingOptions& options) {
  return pipeline::BuildNativeRoutingConfig(board, GridOptionsForDsn(board, context, options));
}

DsnRoutingResult RouteImportedBoardCombined(const Board& /*board*/, const specctra::ImportContext& /*context*/,
                                            const specctra::ImportReport& /*report*/,
                                            const pipeline::CombinedRoutingOptions& /*options*/) {
  DsnRoutingResult result;
  // The other members stay at their defaults, so the optionals are empty and a caller has to look
  // at the codes first.
  result.blocking_codes = {"DSN_NOT_BUILT"};
  return result;
}

}  // namespace router::app
