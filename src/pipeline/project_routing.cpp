#include "pipeline/project_routing.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace router::pipeline {
namespace {

std::int64_t AtLeast(std::optional<std::int64_t> value, std::optional<std::int64_t> minimum, std::int64_t fallback) {
  return std::max(value.value_or(fallback), minimum.value_or(0));
}

}  // namespace

ProjectRouting OptionsUnderProject(const Board& board, const kicad::ProjectRules& project, bool ignore_net_classes,
                                   bool ignore_custom_rules) {
  ProjectRouting result;
  BoardRoutingOptions& options = result.options;
  options.trace_width_nm = AtLeast(project.track_width, project.min_track_width, options.trace_width_nm);
  options.clearance_nm = AtLeast(project.clearance, project.min_clearance, options.clearance_nm);
  options.via_diameter_nm = AtLeast(project.via_diameter, project.min_via_diameter, options.via_diameter_nm);
  options.via_drill_nm = project.via_drill.value_or(options.via_drill_nm);
  options.hole_clearance_nm = project.min_hole_clearance.value_or(0);
  options.edge_clearance_nm = project.min_copper_edge_clearance.value_or(0);
  options.grid_step_nm = 0;
  const RuleDefaults defaults{options.trace_width_nm, options.clearance_nm, options.via_diameter_nm,
                              options.via_drill_nm};
  result.rules = ResolveBoardRules(board, project, defaults, ignore_net_classes, ignore_custom_rules);
  options.net_rules = result.rules.net_rules;
  options.pair_clearances = result.rules.pair_clearances;
  options.hole_spacings = result.rules.hole_spacings;
  options.area_rules = result.rules.area_rules;
  options.keepouts = result.rules.keepouts;
  return result;
}

}  // namespace router::pipeline
