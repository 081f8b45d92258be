#pragma once

// A KiCad board's grid stage under its own project: the run's sizes from the
// project's default class (never below the board minimums), the hole and
// edge minimums, the grid step from the board's finest package, and the
// board rules (net classes, clearances between classes, custom rules).

#include "core/board_model.h"
#include "kicad/kicad_project.h"
#include "pipeline/board_routing.h"
#include "pipeline/board_rules.h"

namespace router::pipeline {

struct ProjectRouting {
  BoardRoutingOptions options;
  BoardRuleSet rules;  // as resolved; its lists are in `options` too
};

[[nodiscard]] ProjectRouting OptionsUnderProject(const Board& board, const kicad::ProjectRules& project,
                                                 bool ignore_net_classes, bool ignore_custom_rules);

}  // namespace router::pipeline
