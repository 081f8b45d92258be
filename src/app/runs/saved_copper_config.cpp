/*
 * Builds a routing configuration in layers: the stackup from the board, the lengths settled
 * between command and project, the rule set over them, and the command's own switches last.
 */
#include "app/runs/saved_copper_config.h"

#include "app/runs/board_reports.h"
#include "app/runs/combined_options.h"
#include "kicad/kicad_project.h"
#include "pipeline/board_rules.h"
#include "routing/model/routing_model.h"

namespace router::app {

routing::RoutingConfig ConfigForSavedCopper(const BoardCliOptions& cli, const Board& source) {
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(source);
  // Without a source path there is no project to read; an empty path would
  // look for one in the working folder.
  const kicad::ProjectReadResult project =
      cli.source.empty() ? kicad::ProjectReadResult{} : kicad::ReadProjectRules(cli.source);
  const BoardLengths lengths = SettleBoardLengths(cli, project);
  ApplyBoardLengths(config, lengths);
  // The rule set takes the settled lengths as its defaults, not the raw command values, so
  // SettleBoardLengths has to run first.
  const pipeline::RuleDefaults defaults{lengths.trace_width, lengths.clearance, lengths.via_diameter,
                                        lengths.via_drill};
  RuleSetFor(source, project, cli, defaults).ApplyTo(config);
  // Assigned after ApplyTo, so the command's values stand in these four fields whatever the rule
  // set put there.
  config.angle_policy = cli.settings.angle_policy;
  config.allow_vias_on_pads = cli.settings.allow_vias_on_pads;
  config.smd_exit.either_end = cli.settings.smd_neck_either_end;
  config.exact_obstacle_shapes = cli.settings.exact_obstacle_shapes;
  return config;
}

}  // namespace router::app
