// KiCad demo boards routed by the whole combined route (fanouts to rip-up)
// under their own rules, and judged by KiCad 6's DRC under those rules: no
// copper violation, and no more unconnected items than the grid stage alone
// leaves. The routed copy must not depend on the run or the worker count.
// Skipped where KiCad or its demo boards are absent.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "../kicad/demo_boards.h"
#include "kicad/kicad_project.h"
#include "kicad/kicad_writer.h"
#include "kicad_judge.h"
#include "pipeline/added_copper.h"
#include "pipeline/combined_route.h"
#include "pipeline/project_routing.h"

namespace router::pipeline {
namespace {

namespace demo_boards = kicad::demo_boards;

// GoogleTest makes a new fixture object for each test, so each demo board gets its own scratch
// folder.
class DemoBoardsCombined : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check for the judge comes before the folder is made, so a test skipped here has not yet
    // set up any files.
    QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
    folder_.emplace("quorvel-demo-board-combined-");
  }

  // The route's copper beyond the stripped board, written as a copy.
  std::string WriteCopy(const demo_boards::RoutedDemo& stripped, const CombinedRoutingResult& result,
                        const std::string& tag) {
    // The router returns a whole board, while the writer wants just the copper to add, so the
    // stripped board is subtracted first. The tag names the file and must differ between calls for
    // one board, or a later copy would land on an earlier one.
    const routing::RoutePreview copper =
        AddedCopper(result.board, stripped.board, result.grid.config.stackup).preview;
    const auto copy = folder_->Path() / (tag + ".kicad_pcb");
    const kicad::RoutedCopyResult written =
        kicad::WriteRoutedCopy(stripped.stripped, copy, stripped.board, copper, result.grid.config.stackup);
    // An ASSERT cannot be used in a function that returns a value, so a failed write is recorded
    // and the function goes on to read the file.
    EXPECT_TRUE(written.written) << written.code << ": " << written.message;
    return test_support::FileBytes(copy);
  }

  // Routes the board once with single workers, has KiCad judge the grid stage's copper and the
  // final copper, then routes twice more and compares the written files byte by byte. An ASSERT
  // leaves this function early, and the test bodies do nothing after it.
  void RouteAndJudge(const std::string& demo, const std::string& name) {
    std::optional<demo_boards::RoutedDemo> stripped = demo_boards::StripDemoBoard(folder_->Path(), demo, name);
    ASSERT_TRUE(stripped);
    const kicad::ProjectReadResult project = kicad::ReadProjectRules(stripped->stripped);
    ASSERT_TRUE(project.Found()) << name;
    CombinedRoutingOptions options;
    // Assigning through the base reference replaces the grid stage's part alone and leaves the
    // other stage options at their defaults. It has to come before the lines below, since a base
    // field set earlier would be overwritten.
    static_cast<BoardRoutingOptions&>(options) =
        OptionsUnderProject(stripped->board, *project.rules, false, false).options;
    // Rip-up is off by default and has to be asked for.
    options.rip_up = true;
    options.net_workers = 1;
    options.rip_up_workers = 1;
    const CombinedRoutingResult one = RouteBoardCombined(stripped->board, options);
    ASSERT_TRUE(one.grid.Routed()) << name;
    // The judging calls below are handed *stripped, so the config that the route worked with is
    // stored there first.
    stripped->config = one.grid.config;
    std::cout << name << ": wanted " << one.connections_wanted << ", after grid " << one.after_grid << ", final "
              << one.connections_final << ", rip-up kept " << ReportOr(one.rip_up).kept << " of "
              << ReportOr(one.rip_up).steps << " steps;";
    for (const auto& [stage, seconds] : one.stage_seconds) std::cout << " " << stage << " " << seconds << " s";
    std::cout << "\n";
    for (const std::string& note : one.notes) std::cout << "  " << note << "\n";

    // The grid stage's own preview is judged on the same stripped board as the final copper, which
    // makes the two unconnected counts comparable. The name suffixes keep the two judgements apart
    // in the shared folder.
    const std::optional<demo_boards::Judgement> grid =
        demo_boards::JudgeUnderBoardRules(folder_->Path(), *stripped, one.grid.Selected()->preview, name + "-grid");
    const std::optional<demo_boards::Judgement> combined = demo_boards::JudgeUnderBoardRules(
        folder_->Path(), *stripped, AddedCopper(one.board, stripped->board, one.grid.config.stackup).preview,
        name + "-combined");
    ASSERT_TRUE(grid && combined);
    std::cout << name << " under the board's rules: grid stage unconnected " << grid->strict.unconnected
              << ", combined unconnected " << combined->strict.unconnected << ", copper violations "
              << combined->strict.copper_violations << " (" << test_support::KindsText(combined->strict) << ")\n";
    EXPECT_EQ(combined->strict.copper_violations, 0) << test_support::KindsText(combined->strict);
    // Equal counts pass: if the grid stage leaves 3 items open, a final 3 is accepted and a final
    // 4 fails.
    EXPECT_LE(combined->strict.unconnected, grid->strict.unconnected);

    const std::string first = WriteCopy(*stripped, one, name + "-one");
    // The same options are run again before the worker counts change. If this line fails, the
    // route differs from run to run; if just the next comparison fails, the number of workers is
    // what matters.
    EXPECT_EQ(WriteCopy(*stripped, RouteBoardCombined(stripped->board, options), name + "-again"), first);
    options.net_workers = 4;
    options.rip_up_workers = 4;
    EXPECT_EQ(WriteCopy(*stripped, RouteBoardCombined(stripped->board, options), name + "-four"), first);
  }

  // An optional, because the folder is made in SetUp and not when the fixture is constructed.
  std::optional<demo_boards::ScratchFolder> folder_;
};

// The first argument names the demo and the second the board within it; the second also starts the
// names of the output files.
TEST_F(DemoBoardsCombined, EccPushPull) { RouteAndJudge("ecc83", "ecc83-pp"); }
TEST_F(DemoBoardsCombined, PicProgrammer) { RouteAndJudge("pic_programmer", "pic_programmer"); }
TEST_F(DemoBoardsCombined, FlatHierarchy) { RouteAndJudge("flat_hierarchy", "flat_hierarchy"); }
TEST_F(DemoBoardsCombined, ComplexHierarchy) { RouteAndJudge("complex_hierarchy", "complex_hierarchy"); }

}  // namespace
}  // namespace router::pipeline
