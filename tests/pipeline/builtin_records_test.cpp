/*
 * Pins the built-in rule records: which files they are grouped into, which records each file holds
 * and in what order, and the title shown for a file. The expected table is compared by position,
 * so a record that is added, moved or renamed needs the same change here.
 */
#include "pipeline/builtin_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace router::pipeline {
namespace {

TEST(DefaultRecordsByFile, FilesAndTheirRecordsInOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"geometry.lua",
       {"geometry.trace_width", "geometry.clearance", "geometry.hole_clearance", "geometry.edge_clearance",
        "geometry.via", "geometry.smd_neck", "geometry.via_on_pad", "geometry.via_in_pad", "geometry.angle",
        "geometry.obstacle_shapes", "geometry.layers", "geometry.via_contact", "geometry.via_span",
        "geometry.pad_shapes", "geometry.curve_bounds", "geometry.zone_outline", "geometry.board_outline"}},
      {"connectivity.lua",
       {"connectivity.terminals_joined", "connectivity.poured_nets", "connectivity.package_pin_join"}},
      {"fabrication.lua", {"fabrication.output_resolution"}},
      {"package.lua", {"package.pad_entry", "package.density", "package.exposed_pad"}},
      {"policy.lua",
       {"policy.search_grid", "policy.search_box", "policy.via_cost", "policy.escape_via",
        "policy.refusal_history", "policy.search_budget", "policy.terminal_access",
        "policy.commit_with_violations", "policy.surface_pads_block_search", "policy.gap_capacity",
        "policy.path_cost", "policy.via_spreading", "policy.zugzwang_reservation", "policy.join_net_copper",
        "policy.pattern_routing", "policy.obstacle_detour", "policy.realisation_order", "policy.seed",
        "policy.grid_stage", "policy.stage_plan", "policy.rip_up_search", "policy.remedies"}},
      {"style.lua",
       {"style.finishing", "style.pad_neck_protection", "style.curve", "style.arc_output", "style.tangent",
        "style.tidy"}},
      {"report.lua", {"report.routing_scope", "report.hotspots", "report.heat", "report.density_map"}},
      {"placement.lua",
       {"placement.nudge", "placement.rotate", "placement.flip", "placement.swap", "placement.reassign",
        "placement.lock", "placement.equivalent", "placement.swappable_pins", "placement.relief"}},
  };
  const std::vector<BuiltinRuleFile> files = DefaultRecordsByFile();
  // The loop indexes both lists by the same counter, so a different length has to stop the test
  // here.
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].name, expected[i].first);
    std::vector<std::string> ids;
    for (const rules::RuleRecord& record : files[i].records) {
      ids.push_back(record.id);
      EXPECT_EQ(record.source, "default") << record.id;
      // The file name must follow from the record's zone: a record of zone policy belongs in
      // policy.lua and fails in any other file.
      EXPECT_EQ(std::string(rules::RuleZoneName(record.zone)) + ".lua", files[i].name) << record.id;
    }
    // Comparing whole vectors checks order as well as content, and a missing or extra id fails
    // too.
    EXPECT_EQ(ids, expected[i].second) << files[i].name;
  }
  // A second call must build equal records, so nothing may be moved out or changed by the first.
  const std::vector<BuiltinRuleFile> again = DefaultRecordsByFile();
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(again[i].records == files[i].records);
}

TEST(DefaultRecordsByFile, Titles) {
  EXPECT_EQ(BuiltinRulesTitle("geometry.lua"), "Built-in rules: geometry");
  // The title is cut at the first dot, not the last, so a.b.lua gives a. A name without a dot is
  // used whole.
  EXPECT_EQ(BuiltinRulesTitle("a.b.lua"), "Built-in rules: a");
  EXPECT_EQ(BuiltinRulesTitle("plain"), "Built-in rules: plain");
}

}  // namespace
}  // namespace router::pipeline
