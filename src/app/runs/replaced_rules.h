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

#include "kicad/kicad_project.h"
#include "pipeline/board_rules.h"

namespace router::app {

// One line per value: "warning: " + code + ": " + project + ": " + key +
// " is " + value + ", " + why + "; the run uses " + what + " instead".
// `sizes` are the run's own, which stand in for class values not taken.
void WarnValuesNotTaken(std::ostream& err, const std::filesystem::path& project,
                        const std::vector<kicad::ProjectValueNotTaken>& values, const pipeline::RuleDefaults& sizes);

// "routed under replaced rules: N value(s) of <file> not taken (the
// warnings above name them)"; empty for none.
[[nodiscard]] std::string ReplacedRulesNote(const std::filesystem::path& project, std::size_t values);

}  // namespace router::app
