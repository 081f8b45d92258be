/*
 * Puts into words where a run's sizes part from the project's. WarnValuesNotTaken names each
 * refused value and asks WhatTheRunUses for the size standing in its place, WarnTypedUnderMinimums
 * tells of typed sizes below a board minimum, and ReplacedRulesNote turns the count of refused
 * values into a phrase for the result line. The functions only write or return text; no size
 * changes here.
 */
#include "app/runs/replaced_rules.h"

#include "app/records/move_record.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace router::app {

namespace {

std::string WhatTheRunUses(const kicad::ProjectValueNotTaken& value, const pipeline::RuleDefaults& sizes,
                           const std::vector<pipeline::RaisedSize>& raised) {
  const auto own = [&](std::int64_t nanometres) {
    // Setting and length must both match: with clearance raised to a minimum of 200000 nm, a run
    // clearance of 200000 is called the board setup's minimum and one of 250000 the run's own.
    const bool at_minimum = std::any_of(raised.begin(), raised.end(), [&](const pipeline::RaisedSize& r) {
      return r.setting == value.setting && r.minimum == nanometres;
    });
    return (at_minimum ? "the board setup's minimum " : "its own ") + value.label + ", " +
           MillimetreText(nanometres) + " mm,";
  };
  if (value.setting == "trace_width") return own(sizes.trace_width);
  if (value.setting == "clearance") return own(sizes.clearance);
  if (value.setting == "via_diameter") return own(sizes.via_diameter);
  if (value.setting == "via_drill") return own(sizes.via_drill);
  return "no " + value.label;
}

}  // namespace

void WarnValuesNotTaken(std::ostream& err, const std::filesystem::path& project,
                        const std::vector<kicad::ProjectValueNotTaken>& values, const pipeline::RuleDefaults& sizes,
                        const std::vector<pipeline::RaisedSize>& raised) {
  for (const kicad::ProjectValueNotTaken& value : values) {
    err << "warning: " << value.code << ": " << project.string() << ": " << value.key << " is " << value.value
        << ", " << value.why << "; the run uses " << WhatTheRunUses(value, sizes, raised) << " instead\n";
  }
}

void WarnTypedUnderMinimums(std::ostream& err, const std::filesystem::path& project,
                            const kicad::ProjectRules& rules, const BoardCliOptions& options) {
  const auto warn = [&](bool typed, std::int64_t size, const std::optional<std::int64_t>& minimum,
                        std::string_view flag, std::string_view label) {
    // A size equal to the minimum passes: against 300000 nm, 300000 is silent and 200000 is warned
    // of. Sizes not typed and minimums not stated are passed over.
    if (!typed || !minimum || size >= *minimum) return;
    err << "warning: SIZE_UNDER_BOARD_MINIMUM: " << project.string() << ": " << flag << " " << MillimetreText(size)
        << " mm is under the board setup's minimum " << label << ", " << MillimetreText(*minimum)
        << " mm; KiCad's checker fails the copper laid at it\n";
  };
  const ProductSettings& s = options.settings;
  warn(options.trace_width_given, TraceWidthNm(s), rules.min_track_width, "--trace-width", "track width");
  warn(options.clearance_given, ClearanceNm(s), rules.min_clearance, "--clearance", "clearance");
  warn(options.via_diameter_given, ViaDiameterNm(s), rules.min_via_diameter, "--via-diameter", "via diameter");
}

std::string ReplacedRulesNote(const std::filesystem::path& project, std::size_t values) {
  // ResultLine leaves the phrase out when it gets empty text.
  if (values == 0) return {};
  return "routed under replaced rules: " + std::to_string(values) + (values == 1 ? " value" : " values") + " of " +
         project.filename().string() + " not taken (the warnings above name " + (values == 1 ? "it)" : "them)");
}

}  // namespace router::app
