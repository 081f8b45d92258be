#include "app/runs/replaced_rules.h"

#include "app/records/move_record.h"

namespace router::app {

namespace {

std::string WhatTheRunUses(const kicad::ProjectValueNotTaken& value, const pipeline::RuleDefaults& sizes) {
  const auto own = [&](std::int64_t nanometres) {
    return "its own " + value.label + ", " + MillimetreText(nanometres) + " mm,";
  };
  if (value.setting == "trace_width") return own(sizes.trace_width);
  if (value.setting == "clearance") return own(sizes.clearance);
  if (value.setting == "via_diameter") return own(sizes.via_diameter);
  if (value.setting == "via_drill") return own(sizes.via_drill);
  return "no " + value.label;
}

}  // namespace

void WarnValuesNotTaken(std::ostream& err, const std::filesystem::path& project,
                        const std::vector<kicad::ProjectValueNotTaken>& values, const pipeline::RuleDefaults& sizes) {
  for (const kicad::ProjectValueNotTaken& value : values) {
    err << "warning: " << value.code << ": " << project.string() << ": " << value.key << " is " << value.value
        << ", " << value.why << "; the run uses " << WhatTheRunUses(value, sizes) << " instead\n";
  }
}

std::string ReplacedRulesNote(const std::filesystem::path& project, std::size_t values) {
  if (values == 0) return {};
  return "routed under replaced rules: " + std::to_string(values) + (values == 1 ? " value" : " values") + " of " +
         project.filename().string() + " not taken (the warnings above name " + (values == 1 ? "it)" : "them)");
}

}  // namespace router::app
