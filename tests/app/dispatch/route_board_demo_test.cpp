// The route-board verb on two of KiCad's demo boards, their copper stripped
// at test time, each routed with its project beside it and the built-in
// settings; KiCad 6's DRC judges the written copy under the board's own
// rules after a zone refill: no copper violation, and no more unconnected
// items than the combined route leaves (ecc83-pp none, pic_programmer one).
// The routes run with --progress: its lines keep their rules, and every
// figure the report prints is the copy's as it is read back from its file.
// Skipped where KiCad or its demo boards are absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../kicad/demo_boards.h"
#include "app/dispatch/board_cli.h"
#include "kicad/kicad_reader.h"
#include "kicad_judge.h"
#include "route_board_figures.h"

namespace router::app {
namespace {

namespace demo_boards = kicad::demo_boards;

class RouteBoardDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
    folder_.emplace("quorvel-route-board-demo-");
  }

  void RouteAndJudge(const std::string& demo, const std::string& name, std::int64_t most_unconnected) {
    const std::optional<demo_boards::RoutedDemo> stripped = demo_boards::StripDemoBoard(folder_->Path(), demo, name);
    ASSERT_TRUE(stripped);
    const std::filesystem::path copy = folder_->Path() / (name + "-routed.kicad_pcb");
    const std::vector<std::string> words{"--route-board", stripped->stripped.string(), "--output", copy.string(),
                                         "--progress"};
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

    const std::vector<test::ProgressLine> progress = test::ProgressLines(err.str());
    EXPECT_TRUE(test::ProgressFaults(progress).empty()) << ::testing::PrintToString(test::ProgressFaults(progress));
    Board bare = stripped->board;
    bare.RebuildDerivedData();
    Board read = kicad::KicadReader{}.Read(copy);
    read.RebuildDerivedData();
    const std::vector<std::string> faults = test::SummaryFaults(out.str(), progress, bare, read);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << err.str();
    // KiCad measures the same track, to the rounding of its arcs.
    const std::int64_t length = std::stoll(test::ReportValue(out.str(), "route_length_nm").value_or("0"));
    EXPECT_LE(std::llabs(length - drc.length_nm), std::max<std::int64_t>(1000, drc.length_nm / 100000));
    // The last line a user reads says what was routed and where it went.
    const std::string last = err.str().substr(err.str().rfind("\nresult: ") + 1);
    const std::string wanted = std::to_string(bare.airwires.size()) + " connections routed";
    EXPECT_TRUE(last.find(" of " + wanted) != std::string::npos || last.find("all " + wanted) != std::string::npos)
        << last;
    EXPECT_NE(last.find(" vias, "), std::string::npos) << last;
    EXPECT_TRUE(last.ends_with("; copy " + copy.string() + "\n")) << last;
    EXPECT_EQ(last.find("--explain-unrouted") != std::string::npos, !read.airwires.empty()) << last;
  }

  std::optional<demo_boards::ScratchFolder> folder_;
};

TEST_F(RouteBoardDemo, EccPushPull) { RouteAndJudge("ecc83", "ecc83-pp", 0); }
TEST_F(RouteBoardDemo, PicProgrammer) { RouteAndJudge("pic_programmer", "pic_programmer", 1); }

}  // namespace
}  // namespace router::app
