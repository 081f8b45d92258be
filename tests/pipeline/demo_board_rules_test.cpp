// KiCad demo boards routed by the grid stage under their own rules (the
// project's net classes, class-to-class clearances and custom rules, with the
// run's defaults taken from the project) and judged by KiCad 6's DRC under
// those same rules, with nothing loosened. Skipped where KiCad or its demo
// boards are absent.

#include <gtest/gtest.h>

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
#include "pipeline/project_routing.h"

namespace router::pipeline {
namespace {

// The fixture holds nothing but the scratch folder, and a new fixture per test keeps the boards'
// files apart.
class DemoBoardsUnderTheirRules : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
    folder_.emplace("quorvel-demo-board-rules-");
  }

  // Runs from stripping the board to judging it, in one pass through the grid stage. Zero copper
  // violations is required, while open connections and failed branches are printed without failing
  // the test.
  void RouteAndJudge(const std::string& demo, const std::string& name) {
    std::optional<kicad::demo_boards::RoutedDemo> stripped =
        kicad::demo_boards::StripDemoBoard(folder_->Path(), demo, name);
    ASSERT_TRUE(stripped);
    const kicad::ProjectReadResult project = kicad::ReadProjectRules(stripped->stripped);
    ASSERT_TRUE(project.Found()) << name;
    const ProjectRouting under = OptionsUnderProject(stripped->board, *project.rules, false, false);
    // Printed before routing, so the log shows how each custom rule was taken even if the route
    // then fails.
    for (const CustomRuleOutcome& outcome : under.rules.outcomes) {
      std::cout << "  rule " << outcome.name << ": " << StatusName(outcome.status) << ", " << outcome.reason << "\n";
    }
    const BoardRoutingResult result = RouteNativeBoard(stripped->board, under.options);
    // Must hold before the selected result is dereferenced below.
    ASSERT_TRUE(result.Routed()) << name;
    // Stored before judging, because the judge is handed *stripped and not the routing result.
    stripped->config = result.config;
    const routing::MazeTreeRouteResult& selected = *result.Selected();
    std::map<std::string, std::uint64_t> failed;
    std::uint64_t routed = 0;
    for (const routing::NetTreeRouteRecord& record : selected.nets) {
      routed += record.routed_branches;
      // A code seen for the first time starts at zero, and the map keeps codes sorted, so the
      // printed order does not depend on the order of the nets. Two failures with code X and one
      // with Y print as " X 2 Y 1".
      for (const routing::FailedBranch& branch : record.failed_branches) ++failed[branch.code];
    }
    std::cout << name << ": grid " << result.config.grid_step << " nm, branches routed " << routed << ", vias "
              << selected.preview.vias.size() << ", failed branches";
    for (const auto& [code, count] : failed) std::cout << " " << code << " " << count;
    std::cout << "\n";

    const std::optional<kicad::demo_boards::Judgement> judged =
        kicad::demo_boards::JudgeUnderBoardRules(folder_->Path(), *stripped, selected.preview, name);
    // Without a judgement there are no counts to read, so the test stops here instead of
    // dereferencing an empty optional.
    ASSERT_TRUE(judged);
    std::cout << name << " under the board's rules: unconnected " << judged->strict.unconnected
              << ", copper violations " << judged->strict.copper_violations << " ("
              << test_support::KindsText(judged->strict) << ")\n";
    // The message lists the kinds of violation, so a failure can be read without opening the
    // judge's report.
    EXPECT_EQ(judged->strict.copper_violations, 0) << test_support::KindsText(judged->strict);
  }

  std::optional<kicad::demo_boards::ScratchFolder> folder_;
};

// The demo and its board can have different names, as here; the second one labels the log lines
// and the judged output.
TEST_F(DemoBoardsUnderTheirRules, EccPushPull) { RouteAndJudge("ecc83", "ecc83-pp"); }
TEST_F(DemoBoardsUnderTheirRules, PicProgrammer) { RouteAndJudge("pic_programmer", "pic_programmer"); }
TEST_F(DemoBoardsUnderTheirRules, FlatHierarchy) { RouteAndJudge("flat_hierarchy", "flat_hierarchy"); }
TEST_F(DemoBoardsUnderTheirRules, ComplexHierarchy) { RouteAndJudge("complex_hierarchy", "complex_hierarchy"); }

}  // namespace
}  // namespace router::pipeline
