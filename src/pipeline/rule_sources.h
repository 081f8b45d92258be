#pragma once

// Where a run's rule values came from, and the rule registry of a run with
// every record labelled by its source: "default", "flag:" and the flags that
// set it, "project:" and the project file, "netclass:" and a class,
// "kicad_dru:" and a custom rule, or "board:" and a keepout.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "kicad/kicad_project.h"
#include "pipeline/board_rules.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "rules/rule_registry.h"

namespace router::pipeline {

// The command-line flags that set a rule id, in their fixed order; the empty
// list for an id no flag sets. Exact, case-sensitive comparison.
[[nodiscard]] const std::vector<std::string_view>& FlagsSetting(std::string_view id);

// "flag:" and the id's flags found among `words`, in the table's order, each
// once and comma-separated; empty when none is there. A word carrying a
// value after "=" does not match.
[[nodiscard]] std::string FlagSource(std::string_view id, const std::vector<std::string>& words);

// Where a run's rule values came from. The caller sets the five booleans and
// `flags`; AttributeProject fills the rest from the board and its project.
struct RuleAttribution {
  std::string project_file;  // last path component of the .kicad_pro; empty without one
  bool trace_width_from_flag = false;
  bool clearance_from_flag = false;
  bool via_diameter_from_flag = false;
  bool via_drill_from_flag = false;
  bool defaults_from_project = false;
  // Which of those values the project decides: those it states (above 0)
  // and those it raised to a board minimum (ProjectSizes::taken). Any other
  // is the run's own even when defaults come from the project.
  bool trace_width_in_project = false;
  bool clearance_in_project = false;
  bool via_diameter_in_project = false;
  bool via_drill_in_project = false;
  bool hole_clearance_from_project = false;
  bool edge_clearance_from_project = false;
  std::vector<std::string> net_classes;  // by net number; empty where unknown
  std::vector<CustomRuleOutcome> custom_rule_outcomes;
  std::string custom_rules_file;
  std::vector<std::string> flags;                    // words beginning "--", in command-line order
  std::vector<routing::RoutingIssue> project_issues;  // declarations this run does not honour
  std::optional<std::int64_t> hole_to_hole_nm;         // between hole edges
  // By net number, the source of the net's own values as the board rules
  // wrote them ("netclass:Power", "kicad_dru:Wide power"); empty where none.
  std::vector<std::string> net_origins;
};

// Fills the project's part of the attribution: the project file name, every
// net's class (unless classes are ignored), the custom-rule outcomes and the
// per-net origins of the board rules, the declarations not honoured, the
// custom-rule file, the sizes the project decided (`taken_sizes`, the names
// of ProjectSizes::taken) and the project's hole and edge minimums.
void AttributeProject(RuleAttribution& attribution, const Board& board, const std::filesystem::path& project_path,
                      const kicad::ProjectRules& project, const std::vector<routing::RoutingIssue>& declarations,
                      const BoardRuleSet& board_rules, const std::vector<std::string>& taken_sizes,
                      bool ignore_net_classes, bool ignore_custom_rules);

// The registry of a run: the configuration's records, the caller's, the
// default placement, hotspot, heat and tuning records, each labelled with its
// source, then one record per custom rule, per declaration not honoured and
// for the project's hole-to-hole minimum.
[[nodiscard]] rules::Registry RuleRegistryFor(const routing::RoutingConfig& config,
                                              const RuleAttribution& attribution,
                                              std::vector<rules::RuleRecord> further);

}  // namespace router::pipeline
