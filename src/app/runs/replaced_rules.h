#pragma once

// The project's lengths a run cannot take (0 or below, of the wrong kind,
// longer than any board) told where a user reads: a warning each, naming
// the file, the key, the value and what the run uses instead, and the words
// the result line adds so that a route under replaced rules never reads as
// one under the board's own.

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "kicad/kicad_project.h"
#include "pipeline/board_rules.h"

namespace router::app {

// One line per value: "warning: " + code + ": " + project + ": " + key +
// " is " + value + ", " + why + "; the run uses " + what + " instead".
// `sizes` are the run's own, which stand in for class values not taken;
// a size still at a board minimum that `raised` names is that minimum's.
void WarnValuesNotTaken(std::ostream& err, const std::filesystem::path& project,
                        const std::vector<kicad::ProjectValueNotTaken>& values, const pipeline::RuleDefaults& sizes,
                        const std::vector<pipeline::RaisedSize>& raised);

// One line per size typed on the command line under a board setup minimum
// of the project, which the run keeps as typed: "warning:
// SIZE_UNDER_BOARD_MINIMUM: " + project + ": --trace-width 0.2 mm is under
// the board setup's minimum track width, 0.3 mm; KiCad's checker fails the
// copper laid at it".
void WarnTypedUnderMinimums(std::ostream& err, const std::filesystem::path& project,
                            const kicad::ProjectRules& rules, const BoardCliOptions& options);

// "routed under replaced rules: N value(s) of <file> not taken (the
// warnings above name them)"; empty for none.
[[nodiscard]] std::string ReplacedRulesNote(const std::filesystem::path& project, std::size_t values);

}  // namespace router::app
