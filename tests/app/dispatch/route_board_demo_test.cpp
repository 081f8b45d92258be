// The route-board verb on two of KiCad's demo boards, their copper stripped
// at test time, each routed with its project beside it and the built-in
// settings; KiCad 6's DRC judges the written copy under the board's own
// rules after a zone refill: no copper violation, and no more unconnected
// items than the combined route leaves (ecc83-pp none, pic_programmer one).
// Skipped where KiCad or its demo boards are absent.

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../kicad/demo_boards.h"
#include "app/dispatch/board_cli.h"
#include "kicad_judge.h"

namespace router::app {
namespace {

namespace demo_boards = kicad::demo_boards;

class RouteBoardDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto absent = test_support::KicadJudgeAbsent(true)) GTEST_SKIP() << *absent;
    folder_.emplace("quorvel-route-board-demo-");
  }

  void RouteAndJudge(const std::string& demo, const std::string& name, std::int64_t most_unconnected) {
    const std::optional<demo_boards::RoutedDemo> stripped = demo_boards::StripDemoBoard(folder_->Path(), demo, name);
    ASSERT_TRUE(stripped);
    const std::filesystem::path copy = folder_->Path() / (name + "-routed.kicad_pcb");
    const std::vector<std::string> words{"--route-board", stripped->stripped.string(), "--output", copy.string()};
    const BoardCliOptions options = ParseBoardCommand(CliWords(words.begin(), words.end()), "");
    std::ostringstream out;
    std::ostringstream err;
    const CliExit code = RunBoardCommand(options, out, err);
    EXPECT_TRUE(code == CliExit::SUCCESS || code == CliExit::ROUTE_INCOMPLETE) << err.str();
    ASSERT_NE(out.str().find("\ncopy_written: yes\n"), std::string::npos) << out.str() << err.str();

    const std::filesystem::path project = std::filesystem::path(stripped->stripped).replace_extension(".kicad_pro");
    const test_support::DrcReport drc = test_support::JudgeCopyUnderProject(project, copy);
    ASSERT_TRUE(drc.loaded) << drc.failure;
    std::cout << name << ": exit " << static_cast<int>(code) << ", KiCad unconnected " << drc.unconnected
              << ", copper violations " << drc.copper_violations << ", vias " << drc.vias << "\n";
    EXPECT_EQ(drc.copper_violations, 0) << test_support::KindsText(drc);
    // KiCad loads the copy with the counts the verb reported.
    const std::string counts = "(" + std::to_string(drc.tracks) + " segments, " + std::to_string(drc.arcs) +
                               " arcs, " + std::to_string(drc.vias) + " vias)\n";
    EXPECT_NE(out.str().find(counts), std::string::npos) << counts << out.str();
    EXPECT_LE(drc.unconnected, most_unconnected);
    // The exit code says what KiCad sees: complete exactly when nothing is
    // left unconnected.
    EXPECT_EQ(code == CliExit::SUCCESS, drc.unconnected == 0);
  }

  std::optional<demo_boards::ScratchFolder> folder_;
};

TEST_F(RouteBoardDemo, EccPushPull) { RouteAndJudge("ecc83", "ecc83-pp", 0); }
TEST_F(RouteBoardDemo, PicProgrammer) { RouteAndJudge("pic_programmer", "pic_programmer", 1); }

}  // namespace
}  // namespace router::app
