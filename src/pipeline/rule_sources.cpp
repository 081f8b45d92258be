/*
 * Works out where each rule value of a run came from and builds the run's rule registry with those
 * labels. AttributeProject copies what the project decided into a RuleAttribution, and the caller
 * adds the command-line words and their booleans. RuleRegistryFor then gathers the records, lets a
 * Labeller rewrite each source from that attribution, and adds further records for custom rules,
 * declarations not honoured and the hole-to-hole minimum. The flag table answers both the public
 * lookups and the Labeller. The attribution must be complete before the registry is built, because
 * labels are written once, as records go in.
 */
#include "pipeline/rule_sources.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "routing/congestion/corridor_relief.h"
#include "routing/congestion/density_heat.h"
#include "routing/congestion/density_map.h"
#include "routing/congestion/hotspots.h"
#include "routing/congestion/placement_rules.h"
#include "rules/rule_config.h"
#include "rules/rule_hotspots.h"
#include "rules/rule_placement.h"
#include "rules/rule_tuning.h"

namespace router::pipeline {
namespace {

using FlagTable = std::map<std::string_view, std::vector<std::string_view>, std::less<>>;

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid. The order of flags within a row is the order in which FlagSource prints them.
const FlagTable& Flags() {
  static const FlagTable table = {
      {"geometry.trace_width", {"--trace-width"}},
      {"geometry.clearance", {"--clearance"}},
      {"geometry.via", {"--via-diameter", "--via-drill"}},
      {"geometry.hole_clearance", {"--hole-clearance"}},
      {"geometry.edge_clearance", {"--edge-clearance"}},
      {"geometry.smd_neck", {"--smd-neck-either-end", "--smd-neck-outward-only"}},
      {"geometry.via_on_pad", {"--allow-vias-on-pads"}},
      {"geometry.via_in_pad", {"--via-in-pad", "--via-in-pad-families", "--via-fill-drill"}},
      {"geometry.angle", {"--angle-policy"}},
      {"geometry.obstacle_shapes", {"--obstacle-model"}},
      {"geometry.layers", {"--no-route-layer"}},
      {"connectivity.poured_nets", {"--poured"}},
      {"connectivity.package_pin_join", {"--join-package-pins"}},
      {"policy.search_grid",
       {"--grid-step", "--fine-grid-retries", "--fine-grid-retry-expansions", "--no-diagonal-search"}},
      {"policy.search_box", {"--search-box-margin"}},
      {"policy.escape_via", {"--escape-via-cost"}},
      {"policy.search_budget", {"--max-expansions", "--budget-retry"}},
      {"policy.terminal_access", {"--access-rings"}},
      {"policy.commit_with_violations", {"--commit-with-violations"}},
      {"policy.surface_pads_block_search", {"--cross-surface-pads"}},
      {"policy.gap_capacity", {"--gap-capacity-per-layer"}},
      {"policy.path_cost", {"--topological-crossing-cost"}},
      {"policy.via_spreading",
       {"--spread-layer-change-vias", "--spread-layer-change-vias-across-portals", "--widen-via-hops"}},
      {"policy.zugzwang_reservation", {"--reserve-last-exits"}},
      {"policy.join_net_copper", {"--join-net-copper"}},
      {"policy.pattern_routing", {"--pattern-routing"}},
      {"policy.realisation_order", {"--fewest-vias-first"}},
      {"policy.seed", {"--seed"}},
      {"policy.grid_stage",
       {"--passes", "--net-order", "--tree-gamma", "--minimise-vias", "--minimize-vias", "--per-branch-45-cleanup"}},
      {"policy.stage_plan",
       {"--hand-over-residue", "--topological-iterations", "--skip-shove", "--shove-fixed-vias", "--skip-ziva",
        "--rip-up-completion", "--rip-up-only", "--fanout-poured", "--fanout-bga", "--escape-bga", "--bga-dogbone",
        "--fanout-fine-pitch"}},
      {"style.finishing", {"--style", "--no-merge", "--taut", "--no-taut", "--no-wrap", "--features", "--no-features"}},
      {"style.curve", {"--curves", "--curve-strategy", "--curve-radius", "--curve-min-radius", "--fit-tolerance"}},
      {"style.arc_output", {"--output-mode", "--chord-error"}},
      {"style.tidy", {"--no-tidy"}},
      {"policy.rip_up_search",
       {"--rip-up-local-runs", "--rip-up-whole-net", "--no-rip-up-history", "--rip-up-whole-net-limit",
        "--rip-up-cut-runs", "--rip-up-clear-terminals", "--rip-up-path-cut", "--rip-up-joint",
        "--rip-up-blocker-rank", "--rip-up-victim-count", "--rip-up-queue-depth", "--rip-up-queue-branching",
        "--rip-up-queue-capacity", "--rip-up-deepening", "--rip-up-history"}},
  };
  return table;
}

}  // namespace

// The static empty list lets an unknown id return a reference like any other, so callers never
// hold a dangling one.
const std::vector<std::string_view>& FlagsSetting(std::string_view id) {
  static const std::vector<std::string_view> none;
  const FlagTable& table = Flags();
  const auto row = table.find(id);
  return row == table.end() ? none : row->second;
}

std::string FlagSource(std::string_view id, const std::vector<std::string>& words) {
  std::string label;
  // Walking the table's row instead of the words makes the label independent of typing order and
  // of repeats. For "geometry.via" with the words "--via-drill", "--via-diameter", "--via-drill"
  // the result is "flag:--via-diameter,--via-drill".
  for (const std::string_view flag : FlagsSetting(id)) {
    if (std::find(words.begin(), words.end(), flag) == words.end()) continue;
    label += label.empty() ? "flag:" : ",";
    label += flag;
  }
  return label;
}

// Expects a fresh attribution: the class list only grows and the declarations are appended, so a
// second call on the same object would list the declarations twice.
void AttributeProject(RuleAttribution& attribution, const Board& board, const std::filesystem::path& project_path,
                      const kicad::ProjectRules& project, const std::vector<routing::RoutingIssue>& declarations,
                      const BoardRuleSet& board_rules, const std::vector<std::string>& taken_sizes,
                      bool ignore_net_classes, bool ignore_custom_rules) {
  // u8string gives UTF-8 whatever the platform's narrow encoding is. Its characters may be of type
  // char8_t, which std::string cannot take over directly, hence the copy by iterators.
  const std::u8string file_name = project_path.filename().u8string();
  attribution.project_file.assign(file_name.begin(), file_name.end());
  if (!ignore_net_classes) {
    for (const Net& net : board.nets) {
      // The net number becomes a vector index below, so zero and negative numbers must be left out
      // before the cast.
      if (net.number <= 0) continue;
      const std::size_t index = static_cast<std::size_t>(net.number);
      // Grows to the highest number met and leaves gaps empty. Nets 2 and 5 give six entries, with
      // 0, 1, 3 and 4 empty, which PerNet reads as no known class.
      if (attribution.net_classes.size() <= index) attribution.net_classes.resize(index + 1);
      attribution.net_classes[index] = kicad::ResolveNetClass(project, net.name);
    }
  }
  if (!ignore_custom_rules && !project.custom_rules.empty()) {
    attribution.custom_rule_outcomes = board_rules.outcomes;
  }
  // Taken whatever the two ignore switches say; what the origins hold is settled by the board
  // rules passed in.
  attribution.net_origins = board_rules.net_origins;
  for (const routing::RoutingIssue& declaration : declarations) {
    // This declaration and the next are dropped when the run does use the net classes or custom
    // rules, and kept when the matching switch ignores them. Every other code is kept as it came.
    if (declaration.code == "PROJECT_NET_CLASSES_UNSUPPORTED" && !ignore_net_classes) continue;
    if (declaration.code == "PROJECT_CUSTOM_RULES_UNSUPPORTED" && !ignore_custom_rules) continue;
    attribution.project_issues.push_back(declaration);
  }
  const auto taken = [&](std::string_view size) {
    return std::find(taken_sizes.begin(), taken_sizes.end(), size) != taken_sizes.end();
  };
  attribution.trace_width_in_project = taken("trace_width");
  attribution.clearance_in_project = taken("clearance");
  attribution.via_diameter_in_project = taken("via_diameter");
  attribution.via_drill_in_project = taken("via_drill");
  attribution.custom_rules_file = project.custom_rules_file;
  attribution.hole_to_hole_nm = project.min_hole_to_hole;
  // Only presence is asked here, so a minimum the project states as 0 still counts as the
  // project's.
  attribution.hole_clearance_from_project = project.min_hole_clearance.has_value();
  attribution.edge_clearance_from_project = project.min_copper_edge_clearance.has_value();
}

namespace {

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and
// nothing is thrown.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Turns a record into its source label. It keeps only a reference, so the attribution must outlive
// it.
struct Labeller {
  const RuleAttribution& attribution;

  std::string Project() const {
    return attribution.project_file.empty() ? std::string("default") : "project:" + attribution.project_file;
  }
  // A board value not typed on the command line: the project's when the
  // project states it and the run takes its values, else the run's default.
  std::string Defaults(bool in_project) const {
    return attribution.defaults_from_project && in_project ? Project() : std::string("default");
  }
  // The via's two lengths may come from two places.
  std::string ViaDefaults() const {
    // Equal labels collapse into one. A diameter stated by the project file demo.kicad_pro with a
    // drill left to the run gives "project:demo.kicad_pro,default".
    const std::string diameter = Defaults(attribution.via_diameter_in_project);
    const std::string drill = Defaults(attribution.via_drill_in_project);
    return diameter == drill ? diameter : diameter + "," + drill;
  }

  // Needs at least one net id, which Source checks before calling. Only the first id is looked at,
  // so a record covering several nets carries the first one's label.
  std::string PerNet(const rules::RuleScope& scope) const {
    const std::int32_t net = scope.net_ids.front();
    // A negative number would turn into a huge index in the cast below.
    if (net < 0) return Project();
    const std::size_t n = static_cast<std::size_t>(net);
    // A custom rule may have written the net's values over its class's.
    if (n < attribution.net_origins.size() && !attribution.net_origins[n].empty()) {
      return attribution.net_origins[n];
    }
    if (n < attribution.net_classes.size() && !attribution.net_classes[n].empty()) {
      return "netclass:" + attribution.net_classes[n];
    }
    return Project();
  }

  // A scope without names yields the bare prefix.
  static std::string FirstName(std::string_view prefix, const rules::RuleScope& scope) {
    return std::string(prefix) + (scope.names.empty() ? std::string() : scope.names.front());
  }

  // The first test that matches decides, so the order is the precedence: typed flags, then the
  // project's minimums, then the scope of the record. Trace width, clearance and via come first
  // because their own booleans settle them, not the flag table.
  std::string Source(const rules::RuleRecord& record) const {
    const RuleAttribution& a = attribution;
    const std::string& id = record.id;
    if (id == "geometry.trace_width") {
      return a.trace_width_from_flag ? "flag:--trace-width" : Defaults(a.trace_width_in_project);
    }
    if (id == "geometry.clearance") return a.clearance_from_flag ? "flag:--clearance" : Defaults(a.clearance_in_project);
    if (id == "geometry.via") {
      return a.via_diameter_from_flag || a.via_drill_from_flag ? "flag:--via" : ViaDefaults();
    }
    // Stands before the two project minimums so that a typed "--hole-clearance" or
    // "--edge-clearance" outranks the project's value.
    if (std::string flags = FlagSource(id, a.flags); !flags.empty()) return flags;
    if (id == "geometry.hole_clearance" && a.hole_clearance_from_project) return Project();
    if (id == "geometry.edge_clearance" && a.edge_clearance_from_project) return Project();
    if (StartsWith(id, "geometry.net.") && !record.scope.net_ids.empty()) return PerNet(record.scope);
    if (StartsWith(id, "geometry.area.")) return FirstName("kicad_dru:", record.scope);
    if (StartsWith(id, "geometry.keepout.")) return FirstName("board:", record.scope);
    // A policy record no flag sets is labelled "default" even when it arrived with another source;
    // records of other zones keep theirs on the last line.
    if (record.zone == rules::RuleZone::policy) return "default";
    return record.source;
  }
};

// Fills in a hard geometry rule; a caller that needs another zone changes it before adding the
// record, as AddHoleToHole does.
rules::RuleRecord ProjectRecord(std::string id, std::string kernel, std::string source, std::string description) {
  rules::RuleRecord record;
  record.id = std::move(id);
  record.zone = rules::RuleZone::geometry;
  record.kind = rules::RuleKind::hard;
  record.kernel = std::move(kernel);
  record.source = std::move(source);
  record.description = std::move(description);
  return record;
}

// A status without a case of its own is reported as unsupported, so a new one needs a case here to
// show otherwise.
rules::RuleStatus RegistryStatus(CustomRuleOutcome::Status status) {
  switch (status) {
    case CustomRuleOutcome::Status::Applied:
      return rules::RuleStatus::applied;
    case CustomRuleOutcome::Status::Inert:
      return rules::RuleStatus::inert;
    default:
      return rules::RuleStatus::unsupported;
  }
}

// "PROJECT_CUSTOM_RULE_UNSUPPORTED" -> "custom_rule".
std::string DeclarationName(std::string_view code) {
  std::string name(code);
  // tolower is undefined for negative values, which a plain char may hold, so the characters pass
  // as unsigned char.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The text is already lower case here, so prefix and suffix are compared in lower case. The 8 is
  // the length of "project_".
  if (StartsWith(name, "project_")) name.erase(0, 8);
  constexpr std::string_view kSuffix = "_unsupported";
  // The size is tested first because the subtraction would wrap around on a shorter name.
  if (name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
    name.erase(name.size() - kSuffix.size());
  }
  return name;
}

void AddCustomRules(rules::Registry& registry, const RuleAttribution& attribution) {
  for (const CustomRuleOutcome& outcome : attribution.custom_rule_outcomes) {
    const std::string id = "kicad_dru." + outcome.name;
    registry.Add(ProjectRecord(id, "kicad_custom_rule", "kicad_dru:" + outcome.name,
                               "A custom rule of the project's .kicad_dru, as the router read it."));
    // Mark refers to the record by id, so it follows Add.
    registry.Mark(id, RegistryStatus(outcome.status), outcome.reason);
  }
}

void AddDeclarations(rules::Registry& registry, const RuleAttribution& attribution, const Labeller& labels) {
  std::map<std::string, std::uint64_t> counts;
  for (const routing::RoutingIssue& issue : attribution.project_issues) {
    std::string id = "project." + DeclarationName(issue.code);
    // Counted under the plain id, before a number is attached. Three declarations with the code
    // PROJECT_CUSTOM_RULE_UNSUPPORTED become "project.custom_rule", "project.custom_rule.2" and
    // "project.custom_rule.3".
    const std::uint64_t count = ++counts[id];
    if (count >= 2) id += "." + std::to_string(count);
    // The prefix covers both the single-rule code and PROJECT_CUSTOM_RULES_UNSUPPORTED. Without a
    // custom-rules file name the label falls back to the project.
    const bool custom = StartsWith(issue.code, "PROJECT_CUSTOM_RULE") && !attribution.custom_rules_file.empty();
    registry.Add(ProjectRecord(id,
                               issue.code == "PROJECT_NET_CLASSES_UNSUPPORTED" ? "net_class" : "kicad_custom_rule",
                               custom ? "kicad_dru:" + attribution.custom_rules_file : labels.Project(),
                               "A declaration of the project this run does not honour, as the reader reported it."));
    // The full code goes into the reason because the id has lost its prefix and suffix.
    registry.Mark(id, rules::RuleStatus::unsupported, issue.code + ": " + issue.detail);
  }
}

void AddHoleToHole(rules::Registry& registry, const RuleAttribution& attribution, const Labeller& labels) {
  // A project that states no minimum gets no record, rather than one with a zero.
  if (!attribution.hole_to_hole_nm) return;
  rules::RuleRecord record = ProjectRecord("project.hole_to_hole", "hole_to_hole", labels.Project(),
                                           "Between the edges of two drilled holes, as the project states it.");
  record.zone = rules::RuleZone::fabrication;
  record.parameters["minimum"] = rules::LengthValue(*attribution.hole_to_hole_nm);
  registry.Add(std::move(record));
  registry.Mark("project.hole_to_hole", rules::RuleStatus::applied,
                "held while routing as a hole spacing (geometry.holes)");
}

}  // namespace

// Takes `further` by value so that its records can be moved into the list.
rules::Registry RuleRegistryFor(const routing::RoutingConfig& config, const RuleAttribution& attribution,
                                std::vector<rules::RuleRecord> further) {
  std::vector<rules::RuleRecord> records = rules::RecordsFromConfig(config, "default");
  for (rules::RuleRecord& record : further) records.push_back(std::move(record));
  const auto append = [&records](std::vector<rules::RuleRecord> more) {
    for (rules::RuleRecord& record : more) records.push_back(std::move(record));
  };
  // These parameter objects are default-constructed, so the records added from here on show the
  // built-in values and not anything read from `config`.
  append(rules::PlacementRecords(routing::PlacementRules{}, "default"));
  append(rules::HotspotRecords(routing::HotspotParameters{}, "default"));
  append(rules::HeatRecords(routing::HeatParameters{}, "default"));
  append(rules::TuningRecords(routing::DensityMapParameters{}, routing::ReliefOptions{}, rules::RemedySizes{},
                              "default"));

  const Labeller labels{attribution};
  rules::Registry registry;
  for (rules::RuleRecord& record : records) {
    // Must happen before the record is moved into the registry on the next line.
    record.source = labels.Source(record);
    registry.Add(std::move(record));
  }
  // Added outside the loop because these records bring their finished source with them and need no
  // relabelling.
  AddCustomRules(registry, attribution);
  AddDeclarations(registry, attribution, labels);
  AddHoleToHole(registry, attribution, labels);
  return registry;
}

}  // namespace router::pipeline
