/*
 * Checks what a run reports as the source of its settings: a flag, the project file, a net class,
 * a custom rule or the default. AttributeProject gathers the project's part into a
 * RuleAttribution, and RuleRegistryFor turns a configuration, an attribution and the caller's own
 * records into a registry that the tests search by id. The registry tests fill the attribution by
 * hand, so they do not depend on AttributeProject.
 */
#include "pipeline/rule_sources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline_test_support.h"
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

using rules::Registry;
using rules::RuleEntry;
using rules::RuleStatus;
using testing::BoardWithNets;
using testing::ProjectWithClasses;

// Looks up an entry and fails the test, without ending it, when the id is missing. The result
// refers into the registry, so it must not be kept longer than the registry lives.
const RuleEntry& Entry(const Registry& registry, std::string_view id) {
  const RuleEntry* entry = registry.Find(id);
  EXPECT_NE(entry, nullptr) << id;
  // Static, because the function returns a reference: a local entry would be gone by the time the
  // caller reads it.
  static const RuleEntry none;
  return entry != nullptr ? *entry : none;
}

// The words are matched whole and with their case: "--seed=4" does not count as "--seed", and the
// id "Policy.Seed" finds nothing. The label follows the table's order and not the command line's,
// so a drill given before a diameter still reads "--via-diameter,--via-drill", and a repeated flag
// is named once.
TEST(FlagToSetting, LabelsInTheTablesOrderOncePerFlag) {
  struct Case {
    const char* id;
    std::vector<std::string> words;
    const char* label;
  };
  const Case cases[] = {
      {"geometry.via", {"--via-drill", "0.3", "--via-diameter", "0.6"}, "flag:--via-diameter,--via-drill"},
      {"policy.grid_stage", {"--minimize-vias", "--minimise-vias"}, "flag:--minimise-vias,--minimize-vias"},
      {"policy.seed", {"--seed", "1", "--seed", "2"}, "flag:--seed"},
      {"policy.seed", {"--seed=4", "--grid-step"}, ""},
      {"policy.seed", {}, ""},
      {"geometry.net.3", {"--trace-width"}, ""},
      {"Policy.Seed", {"--seed"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FlagSource(c.id, c.words), c.label) << c.id;
  EXPECT_TRUE(FlagsSetting("geometry.net.3").empty());
  EXPECT_EQ(FlagsSetting("style.tidy"), std::vector<std::string_view>{"--no-tidy"});
}

TEST(ProjectAttribution, FillsTheProjectsPart) {
  Board board = BoardWithNets({"A", "B", "C", "D"});
  // The gap in the net numbers matters: net_classes is indexed by net number and not by place in
  // the list. Three nets therefore give five entries, with D's class at index 4 and empty names at
  // 2 and 3.
  board.nets.erase(board.nets.begin() + 2, board.nets.begin() + 4);  // numbers 0, 1 and 4 stay
  kicad::ProjectRules project = ProjectWithClasses({{"Power", 300000, {}, {}, {}}}, {{"D", "Power"}});
  project.min_hole_to_hole = 250000;
  project.min_copper_edge_clearance = 500000;
  project.custom_rules_file = "board.kicad_dru";
  // A single blank rule is enough, since the outcomes are taken over when the project has custom
  // rules. The last part of the test clears the list and expects none, although the rule set still
  // holds one.
  project.custom_rules.resize(1);
  BoardRuleSet set;
  set.outcomes = {{"R", CustomRuleOutcome::Status::Applied, "x"}};
  // The last two codes differ by one letter, RULES against RULE. With both closing arguments
  // false, just the single-rule issue is kept; with both true, all three are.
  const std::vector<routing::RoutingIssue> declarations = {
      {"PROJECT_NET_CLASSES_UNSUPPORTED", "a"}, {"PROJECT_CUSTOM_RULES_UNSUPPORTED", "b"},
      {"PROJECT_CUSTOM_RULE_UNSUPPORTED", "c"}};

  RuleAttribution attribution;
  AttributeProject(attribution, board, "some/folder/board.kicad_pro", project, declarations, set, {}, false, false);
  EXPECT_EQ(attribution.project_file, "board.kicad_pro");
  EXPECT_EQ(attribution.net_classes, (std::vector<std::string>{"", "Default", "", "", "Power"}));
  EXPECT_EQ(attribution.custom_rule_outcomes, set.outcomes);
  ASSERT_EQ(attribution.project_issues.size(), 1u);
  EXPECT_EQ(attribution.project_issues[0].code, "PROJECT_CUSTOM_RULE_UNSUPPORTED");
  EXPECT_EQ(attribution.hole_to_hole_nm, 250000);
  EXPECT_TRUE(attribution.edge_clearance_from_project);
  EXPECT_FALSE(attribution.hole_clearance_from_project);
  EXPECT_EQ(attribution.custom_rules_file, "board.kicad_dru");

  RuleAttribution ignoring;
  // The path ends in a slash, so there is no file name to report, and the project file stays empty
  // instead of becoming the folder's name.
  AttributeProject(ignoring, board, "some/folder/", project, declarations, set, {}, true, true);
  EXPECT_EQ(ignoring.project_file, "");
  EXPECT_TRUE(ignoring.net_classes.empty());
  EXPECT_TRUE(ignoring.custom_rule_outcomes.empty());
  EXPECT_EQ(ignoring.project_issues.size(), 3u);

  project.custom_rules.clear();
  RuleAttribution no_rules;
  AttributeProject(no_rules, board, "", project, {}, set, {}, false, false);
  EXPECT_TRUE(no_rules.custom_rule_outcomes.empty());
}

TEST(RunRegistry, BoardOwnedValuesTakeTheirFlagOrTheDefaultsSource) {
  RuleAttribution attribution;
  attribution.project_file = "board.kicad_pro";
  attribution.defaults_from_project = true;
  attribution.trace_width_in_project = true;
  attribution.clearance_in_project = true;
  attribution.via_drill_from_flag = true;
  // The trace width flag is listed here while trace_width_from_flag stays false, and the source is
  // still the project. For values the board owns the separate members decide, whereas policy.seed
  // takes its label from this list.
  attribution.flags = {"--trace-width", "--seed"};
  const Registry registry = RuleRegistryFor(routing::RoutingConfig{}, attribution, {});
  EXPECT_EQ(Entry(registry, "geometry.via").source, "flag:--via");
  EXPECT_EQ(Entry(registry, "geometry.trace_width").source, "project:board.kicad_pro");
  EXPECT_EQ(Entry(registry, "geometry.clearance").source, "project:board.kicad_pro");
  EXPECT_EQ(Entry(registry, "policy.seed").source, "flag:--seed");

  // A value the project leaves out (or gives as 0, which the reader does
  // not take) is the run's default, whatever the other values say.
  attribution.clearance_in_project = false;
  attribution.via_drill_from_flag = false;
  // A via has two values, and each has its own source: with the diameter from the project and the
  // drill left out, the label names both, "project:board.kicad_pro,default". Once the drill is in
  // the project too, the shared source is written once.
  attribution.via_diameter_in_project = true;
  const Registry partly = RuleRegistryFor(routing::RoutingConfig{}, attribution, {});
  EXPECT_EQ(Entry(partly, "geometry.clearance").source, "default");
  EXPECT_EQ(Entry(partly, "geometry.trace_width").source, "project:board.kicad_pro");
  EXPECT_EQ(Entry(partly, "geometry.via").source, "project:board.kicad_pro,default");
  attribution.via_drill_in_project = true;
  // The registry is a temporary here. It lives until the end of the full expression, so the
  // reference returned by Entry is still valid during the comparison.
  EXPECT_EQ(Entry(RuleRegistryFor(routing::RoutingConfig{}, attribution, {}), "geometry.via").source,
            "project:board.kicad_pro");

  attribution.defaults_from_project = false;
  attribution.trace_width_from_flag = true;
  const Registry flagged = RuleRegistryFor(routing::RoutingConfig{}, attribution, {});
  EXPECT_EQ(Entry(flagged, "geometry.trace_width").source, "flag:--trace-width");
  EXPECT_EQ(Entry(flagged, "geometry.clearance").source, "default");
}

TEST(RunRegistry, PerNetRecordsAreLabelledByWhatWroteThem) {
  routing::RoutingConfig config;
  config.net_rules.assign(6, routing::NetRule{});
  for (const std::size_t n : {1u, 2u, 3u, 5u}) config.net_rules[n].clearance = 300000;
  RuleAttribution attribution;
  attribution.project_file = "board.kicad_pro";
  attribution.net_classes = {"", "HV", "Power", ""};
  // This list is shorter than net_classes, and both are shorter than the six net rules, so the
  // lookups must check their range. Net 2 has the class Power, but the recorded origin wins. Net 3
  // has an empty class and no origin, and net 5 is past the end of both; they fall back to the
  // project file.
  attribution.net_origins = {"", "netclass:HV", "kicad_dru:Wide power"};
  const Registry registry = RuleRegistryFor(config, attribution, {});
  EXPECT_EQ(Entry(registry, "geometry.net.1").source, "netclass:HV");
  EXPECT_EQ(Entry(registry, "geometry.net.2").source, "kicad_dru:Wide power");
  EXPECT_EQ(Entry(registry, "geometry.net.3").source, "project:board.kicad_pro");
  EXPECT_EQ(Entry(registry, "geometry.net.5").source, "project:board.kicad_pro");
}

TEST(RunRegistry, ProjectRecordsComeLastInTheirOrder) {
  RuleAttribution attribution;
  attribution.custom_rules_file = "board.kicad_dru";
  attribution.custom_rule_outcomes = {{"HV", CustomRuleOutcome::Status::Inert, "class HV matches no net"}};
  // The ids come from the codes: "PROJECT_CUSTOM_RULE_UNSUPPORTED" becomes "project.custom_rule",
  // and its second use gets ".2" so that ids stay distinct. The bare prefix leaves nothing after
  // the dot and becomes "project.".
  attribution.project_issues = {{"PROJECT_CUSTOM_RULE_UNSUPPORTED", "one"},
                                {"PROJECT_CUSTOM_RULE_UNSUPPORTED", "two"},
                                {"PROJECT_", "bare"}};
  attribution.hole_to_hole_nm = 250000;
  rules::RuleRecord caller;
  caller.id = "style.caller";
  caller.zone = rules::RuleZone::style;
  caller.source = "builtin:style";
  const Registry registry = RuleRegistryFor(routing::RoutingConfig{}, attribution, {caller});

  std::vector<std::string> expected;
  // The expected order is built from the same record functions the rules library offers, so a new
  // setting does not break the test. What it fixes is the order of the groups: configuration,
  // caller, placement, hotspots, heat, tuning, then the project.
  for (const rules::RuleRecord& r : rules::RecordsFromConfig(routing::RoutingConfig{}, "default")) {
    expected.push_back(r.id);
  }
  expected.push_back("style.caller");
  const auto ids = [&expected](const std::vector<rules::RuleRecord>& records) {
    for (const rules::RuleRecord& r : records) expected.push_back(r.id);
  };
  ids(rules::PlacementRecords(routing::PlacementRules{}, "default"));
  ids(rules::HotspotRecords(routing::HotspotParameters{}, "default"));
  ids(rules::HeatRecords(routing::HeatParameters{}, "default"));
  ids(rules::TuningRecords(routing::DensityMapParameters{}, routing::ReliefOptions{}, rules::RemedySizes{}, "default"));
  for (const char* id :
       {"kicad_dru.HV", "project.custom_rule", "project.custom_rule.2", "project.", "project.hole_to_hole"}) {
    expected.push_back(id);
  }
  std::vector<std::string> actual;
  for (const RuleEntry& entry : registry.entries) actual.push_back(entry.id);
  // Whole lists are compared, so an extra, missing or doubled entry fails as well as a wrong
  // order.
  EXPECT_EQ(actual, expected);

  EXPECT_EQ(Entry(registry, "style.caller").source, "builtin:style");
  const RuleEntry& custom = Entry(registry, "kicad_dru.HV");
  EXPECT_EQ(custom.status, RuleStatus::inert);
  EXPECT_EQ(custom.status_text, "class HV matches no net");
  EXPECT_EQ(custom.source, "kicad_dru:HV");
  const RuleEntry& second = Entry(registry, "project.custom_rule.2");
  EXPECT_EQ(second.status, RuleStatus::unsupported);
  EXPECT_EQ(second.status_text, "PROJECT_CUSTOM_RULE_UNSUPPORTED: two");
  EXPECT_EQ(second.source, "kicad_dru:board.kicad_dru");
  // The attribution names no project file, so this entry has only the default to give as its
  // source, while the custom rule issues above name the rules file.
  EXPECT_EQ(Entry(registry, "project.").source, "default");
  const RuleEntry& holes = Entry(registry, "project.hole_to_hole");
  EXPECT_EQ(holes.status, RuleStatus::applied);
  EXPECT_EQ(holes.status_text, "held while routing as a hole spacing (geometry.holes)");
  EXPECT_EQ(holes.zone, rules::RuleZone::fabrication);
  EXPECT_EQ(holes.parameters.at("minimum"), rules::LengthValue(250000));
}

}  // namespace
}  // namespace router::pipeline
