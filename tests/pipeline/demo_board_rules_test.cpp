// KiCad demo boards routed by the grid stage under their own rules (the
// project's net classes, class-to-class clearances and custom rules, with the
// run's defaults taken from the project) and judged by KiCad 6's DRC under
// those same rules, with nothing loosened. Skipped where KiCad or its demo
// boards are absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "../kicad/demo_boards.h"
#include "kicad/kicad_project.h"
#include "kicad_judge.h"
#include "pipeline/board_routing.h"
#include "pipeline/board_rules.h"

namespace router::pipeline {
namespace {

// The grid stage's options for a board under its project: the default
// class's sizes (never below the board minimums), the hole and edge
// minimums, the grid step from the board's packages, and the board rules.
BoardRoutingOptions OptionsUnderProject(const Board& board, const kicad::ProjectRules& project) {
  BoardRoutingOptions options;
  const auto at_least = [](std::optional<std::int64_t> value, std::optional<std::int64_t> minimum,
                           std::int64_t fallback) {
    return std::max(value.value_or(fallback), minimum.value_or(0));
  };
  options.trace_width_nm = at_least(project.track_width, project.min_track_width, options.trace_width_nm);
  options.clearance_nm = at_least(project.clearance, project.min_clearance, options.clearance_nm);
  options.via_diameter_nm = at_least(project.via_diameter, project.min_via_diameter, options.via_diameter_nm);
  options.via_drill_nm = project.via_drill.value_or(options.via_drill_nm);
  options.hole_clearance_nm = project.min_hole_clearance.value_or(0);
  options.edge_clearance_nm = project.min_copper_edge_clearance.value_or(0);
  options.grid_step_nm = 0;
  const RuleDefaults defaults{options.trace_width_nm, options.clearance_nm, options.via_diameter_nm,
                              options.via_drill_nm};
  const BoardRuleSet rules = ResolveBoardRules(board, project, defaults, false, false);
  for (const CustomRuleOutcome& outcome : rules.outcomes) {
    std::cout << "  rule " << outcome.name << ": " << StatusName(outcome.status) << ", " << outcome.reason << "\n";
  }
  options.net_rules = rules.net_rules;
  options.pair_clearances = rules.pair_clearances;
  options.hole_spacings = rules.hole_spacings;
  options.area_rules = rules.area_rules;
  options.keepouts = rules.keepouts;
  return options;
}

class DemoBoardsUnderTheirRules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto absent = test_support::KicadJudgeAbsent(true)) GTEST_SKIP() << *absent;
    folder_.emplace("quorvel-demo-board-rules-");
  }

  void RouteAndJudge(const std::string& demo, const std::string& name) {
    std::optional<kicad::demo_boards::RoutedDemo> stripped =
        kicad::demo_boards::StripDemoBoard(folder_->Path(), demo, name);
    ASSERT_TRUE(stripped);
    const kicad::ProjectReadResult project = kicad::ReadProjectRules(stripped->stripped);
    ASSERT_TRUE(project.Found()) << name;
    const BoardRoutingOptions options = OptionsUnderProject(stripped->board, *project.rules);
    const BoardRoutingResult result = RouteNativeBoard(stripped->board, options);
    ASSERT_TRUE(result.Routed()) << name;
    stripped->config = result.config;
    const routing::MazeTreeRouteResult& selected = *result.Selected();
    std::map<std::string, std::uint64_t> failed;
    std::uint64_t routed = 0;
    for (const routing::NetTreeRouteRecord& record : selected.nets) {
      routed += record.routed_branches;
      for (const routing::FailedBranch& branch : record.failed_branches) ++failed[branch.code];
    }
    std::cout << name << ": grid " << result.config.grid_step << " nm, branches routed " << routed << ", vias "
              << selected.preview.vias.size() << ", failed branches";
    for (const auto& [code, count] : failed) std::cout << " " << code << " " << count;
    std::cout << "\n";

    const std::optional<kicad::demo_boards::Judgement> judged =
        kicad::demo_boards::JudgeUnderBoardRules(folder_->Path(), *stripped, selected.preview, name);
    ASSERT_TRUE(judged);
    std::cout << name << " under the board's rules: unconnected " << judged->strict.unconnected
              << ", copper violations " << judged->strict.copper_violations << " ("
              << test_support::KindsText(judged->strict) << ")\n";
    EXPECT_EQ(judged->strict.copper_violations, 0) << test_support::KindsText(judged->strict);
  }

  std::optional<kicad::demo_boards::ScratchFolder> folder_;
};

TEST_F(DemoBoardsUnderTheirRules, EccPushPull) { RouteAndJudge("ecc83", "ecc83-pp"); }
TEST_F(DemoBoardsUnderTheirRules, PicProgrammer) { RouteAndJudge("pic_programmer", "pic_programmer"); }
TEST_F(DemoBoardsUnderTheirRules, FlatHierarchy) { RouteAndJudge("flat_hierarchy", "flat_hierarchy"); }
TEST_F(DemoBoardsUnderTheirRules, ComplexHierarchy) { RouteAndJudge("complex_hierarchy", "complex_hierarchy"); }

}  // namespace
}  // namespace router::pipeline
