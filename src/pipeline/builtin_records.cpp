/*
 * Collects the rule records of default-constructed settings and sorts them into the built-in rule
 * files by zone. DefaultRecordsByFile first joins the records of every settings group into one
 * list, then moves each into the file named after its zone. Because the values come from the
 * settings types themselves, a changed default there shows up in the records without an edit here.
 */
#include "pipeline/builtin_records.h"

#include "pipeline/combined_policy.h"
#include "routing/model/routing_config.h"
#include "rules/rule_config.h"
#include "rules/rule_hotspots.h"
#include "rules/rule_package.h"
#include "rules/rule_placement.h"
#include "rules/rule_style.h"
#include "rules/rule_tuning.h"

namespace router::pipeline {

std::vector<BuiltinRuleFile> DefaultRecordsByFile() {
  constexpr std::string_view source = "default";
  std::vector<rules::RuleRecord> records = rules::RecordsFromConfig(routing::RoutingConfig{}, source);
  // Takes its list by value so that the records can be moved out of it rather than copied.
  const auto append = [&records](std::vector<rules::RuleRecord> more) {
    for (rules::RuleRecord& record : more) records.push_back(std::move(record));
  };
  append(rules::PackageRecords(routing::PackageThresholds{}, source));
  append(CombinedPolicyRecords(CombinedRoutingOptions{}, source));
  append(rules::StyleRecords(rules::StyleSettings{}, source));
  append(rules::PlacementRecords(routing::PlacementRules{}, source));
  append(rules::HotspotRecords(routing::HotspotParameters{}, source));
  append(rules::HeatRecords(routing::HeatParameters{}, source));
  append(rules::TuningRecords(routing::DensityMapParameters{}, routing::ReliefOptions{}, rules::RemedySizes{},
                              source));

  std::vector<BuiltinRuleFile> files;
  // The files are created before any record is placed, so the result keeps the order of
  // kBuiltinRuleFiles and includes files that receive no records.
  for (const std::string_view name : kBuiltinRuleFiles) files.push_back({std::string(name), {}});
  for (rules::RuleRecord& record : records) {
    // The zone's name plus ".lua" must equal an entry of kBuiltinRuleFiles for the record to be
    // returned, so a new zone needs its file listed there.
    const std::string name = std::string(rules::RuleZoneName(record.zone)) + ".lua";
    for (BuiltinRuleFile& file : files) {
      if (file.name == name) {
        // The record is moved from here, so the loop has to end at once. Appending keeps the
        // records of one file in the order they were gathered.
        file.records.push_back(std::move(record));
        break;
      }
    }
  }
  return files;
}

// Cuts at the first dot, so "board.lua" gives "Built-in rules: board". A name without a dot is
// used whole.
std::string BuiltinRulesTitle(std::string_view file_name) {
  return "Built-in rules: " + std::string(file_name.substr(0, file_name.find('.')));
}

}  // namespace router::pipeline
