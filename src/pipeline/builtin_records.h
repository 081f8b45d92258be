#pragma once

// The built-in rule records: what every record builder gives for its default
// settings, grouped into the eight rule files named after their zones. The
// rule tools write, list and check these; the compiled rule chunks of the
// program are generated from them, so both always agree.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/rule_registry.h"

namespace router::pipeline {

// The rule files in their fixed order (not the order of the zone values:
// fabrication comes before package).
inline constexpr std::array<std::string_view, 8> kBuiltinRuleFiles = {
    "geometry.lua", "connectivity.lua", "fabrication.lua", "package.lua",
    "policy.lua",   "style.lua",        "report.lua",      "placement.lua"};

// One rule file and its records.
struct BuiltinRuleFile {
  std::string name;
  std::vector<rules::RuleRecord> records;
};

// The eight files in the order above, each with the records of its zone in
// builder order (configuration, package, combined policy, style, placement,
// hotspots, heat, tuning), every record with the source "default". A file
// whose zone gets no record stays, empty. Built anew on every call.
[[nodiscard]] std::vector<BuiltinRuleFile> DefaultRecordsByFile();

// The title a rule file's text carries: "Built-in rules: " and the file
// name up to its first dot.
[[nodiscard]] std::string BuiltinRulesTitle(std::string_view file_name);

}  // namespace router::pipeline
