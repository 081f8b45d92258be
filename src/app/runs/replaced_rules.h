#pragma once

// The project's lengths a run cannot take (0 or below, of the wrong kind,
// longer than any board) told where a user reads: a warning each, naming
// the file, the key, the value and what the run uses instead, and the words
// the result line adds so that a route under replaced rules never reads as
// one under the board's own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "kicad/kicad_project.h"

namespace router::app {

// The sizes the run routes with, which stand in for class values not taken.
struct RunSizes {
  std::int64_t trace_width_nm = 0;
  std::int64_t clearance_nm = 0;
  std::int64_t via_diameter_nm = 0;
  std::int64_t via_drill_nm = 0;
};

// One line per value: "warning: " + code + ": " + project + ": " + key +
// " is " + value + ", " + why + "; the run uses " + what + " instead".
void WarnValuesNotTaken(std::ostream& err, const std::filesystem::path& project,
                        const std::vector<kicad::ProjectValueNotTaken>& values, const RunSizes& sizes);

// "routed under replaced rules: N value(s) of <file> not taken (the
// warnings above name them)"; empty for none.
[[nodiscard]] std::string ReplacedRulesNote(const std::filesystem::path& project, std::size_t values);

}  // namespace router::app
