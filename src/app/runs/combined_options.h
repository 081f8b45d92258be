#pragma once

// The options of a combined route made from a board command: the project's
// rules beside the board, the six board-wide lengths, the project's net
// classes and custom rules as rule lists, the command's search and stage
// switches, the rule scripts of the run, the policy pass and the run's rule
// registry, with the rule report that precedes every such route.

#include <cstdint>
#include <optional>
#include <ostream>

#include "app/options/board_options.h"
#include "core/board_model.h"
#include "kicad/kicad_project.h"
#include "pipeline/board_rules.h"
#include "pipeline/combined_routing.h"

namespace router::app {

// The board-wide lengths of a command, in nanometres.
struct BoardLengths {
  std::int64_t trace_width = 0;
  std::int64_t clearance = 0;
  std::int64_t via_diameter = 0;
  std::int64_t via_drill = 0;
  std::int64_t hole_clearance = 0;
  std::int64_t edge_clearance = 0;
};

// The options' lengths, with the project's where the command uses the
// board's rules and the project states them: a width, clearance or via size
// typed on the command line wins over the project's, and a hole or edge
// clearance of 0 or less counts as not given.
[[nodiscard]] BoardLengths SettleBoardLengths(const BoardCliOptions& cli, const kicad::ProjectReadResult& project);

// The six lengths laid into a routing configuration, or into a route's
// options.
void ApplyBoardLengths(routing::RoutingConfig& config, const BoardLengths& lengths);
void ApplyBoardLengths(pipeline::BoardRoutingOptions& options, const BoardLengths& lengths);

// The rule set's per-net rules, pair clearances, hole spacings, area rules
// and keepouts in place of the options'.
void TakeRuleLists(pipeline::BoardRuleSet rule_set, pipeline::BoardRoutingOptions& options);

// The head of the board-rule report of a command that uses the board's
// rules: where they were looked for or found, the net class whose sizes
// were read, the project issues that still stand and the minimums raised.
void PrintBoardRulesHead(std::ostream& out, const BoardCliOptions& cli, const kicad::ProjectReadResult& project);

// The complete options of a combined route for the board read from the
// command's board file, the rule report written to `out` on the way (the
// board_rules head when the board's rules are in use, the net-class and
// custom-rule reports, the rule scripts, the grid step, the rule listing).
// The run-time members (trace, control, broad phase, state checkpoint,
// transaction runner) are left empty for the caller. Nothing when refused:
// an unknown --no-route-layer layer, or a rule script that cannot be read or
// fails ("error: RULE_SCRIPT_FAILED: " and the loader's text), the line
// already on `err`.
[[nodiscard]] std::optional<pipeline::CombinedRoutingOptions> CombinedOptionsFor(const BoardCliOptions& cli,
                                                                                 const Board& board,
                                                                                 std::ostream& out,
                                                                                 std::ostream& err);

}  // namespace router::app
