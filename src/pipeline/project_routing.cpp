/*
 * Turns a project's rules into options for the board's grid stage. The sizes are settled first,
 * starting from the option defaults, because the rule resolver needs them as its own defaults. The
 * resolved lists are then copied into the options, so a later change to the rules does not reach
 * them.
 */
#include "pipeline/project_routing.h"

namespace router::pipeline {

ProjectRouting OptionsUnderProject(const Board& board, const kicad::ProjectRules& project, bool ignore_net_classes,
                                   bool ignore_custom_rules) {
  ProjectRouting result;
  BoardRoutingOptions& options = result.options;
  const RuleDefaults defaults =
      SizesUnderProject(project, {options.trace_width_nm, options.clearance_nm, options.via_diameter_nm,
                                  options.via_drill_nm})
          .sizes;
  options.trace_width_nm = defaults.trace_width;
  options.clearance_nm = defaults.clearance;
  options.via_diameter_nm = defaults.via_diameter;
  options.via_drill_nm = defaults.via_drill;
  // A minimum the project does not state becomes 0.
  options.hole_clearance_nm = project.min_hole_clearance.value_or(0);
  options.edge_clearance_nm = project.min_copper_edge_clearance.value_or(0);
  options.grid_step_nm = 0;
  result.rules = ResolveBoardRules(board, project, defaults, ignore_net_classes, ignore_custom_rules);
  options.net_rules = result.rules.net_rules;
  options.pair_clearances = result.rules.pair_clearances;
  options.hole_spacings = result.rules.hole_spacings;
  options.area_rules = result.rules.area_rules;
  options.keepouts = result.rules.keepouts;
  return result;
}

}  // namespace router::pipeline
