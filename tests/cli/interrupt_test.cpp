// Ctrl-C during a route, sent to a real quorvel_cli process: the first
// interrupt stops the route and the verb still reports and writes what it
// had routed, every figure of the report the copy's; a second ends the
// process at once without a copy.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../kicad/demo_boards.h"
#include "cli_child.h"
#include "kicad/kicad_reader.h"
#include "kicad_judge.h"
#include "route_board_figures.h"

namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A stage hook that keeps the route busy for about half a second after the
// grid stage, several of the progress report's 100 ms polls, so that the
// signals surely land while the route runs (a loop of library calls, which
// cost far more time than instructions, stays inside the script's
// instruction budget).
constexpr const char* kSlowHook =
    "hook('after_grid', function(view) local s = '' for i = 1, 3000000 do s = string.format('%d', i) end end)\n";

// The line the verb prints under --progress once Ctrl-C is counted, and
// the progress line of the grid stage's end: the route is then in the hook.
constexpr const char* kArmed = "interrupt: Ctrl-C stops the route";
constexpr const char* kGridDone = " s grid: finished [";

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("quorvel_interrupt_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", folder_ / "amp.kicad_pcb");
    std::ofstream(folder_ / "amp.rules.lua", std::ios::binary) << kSlowHook;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Starts the route; its two streams go to files in the folder.
  pid_t Start() {
    const std::vector<std::string> words = {QUORVEL_CLI_PROGRAM, "--here", "--route-board",
                                            (folder_ / "amp.kicad_pcb").string(), "--output", Copy().string(),
                                            "--progress"};
    const std::string out = (folder_ / "out.txt").string();
    const std::string err = (folder_ / "err.txt").string();
    return router::test::StartCliChild(words, out, err);
  }

  // Waits until the verb says that Ctrl-C is counted and the grid stage has
  // ended; false when the child ended or a minute passed first.
  bool WaitUntilArmed(pid_t child) {
    for (int poll = 0; poll < 6000; ++poll) {
      const std::string err = Err();
      if (err.find(kArmed) != std::string::npos && err.find(kGridDone) != std::string::npos) return true;
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static int Wait(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  [[nodiscard]] fs::path Copy() const { return folder_ / "amp-routed.kicad_pcb"; }
  [[nodiscard]] std::string Out() const { return FileText(folder_ / "out.txt"); }
  [[nodiscard]] std::string Err() const { return FileText(folder_ / "err.txt"); }

  fs::path folder_;
};

TEST_F(InterruptTest, OneInterruptKeepsWhatWasRoutedAsTheCopy) {
  const pid_t child = Start();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitUntilArmed(child)) << Err();
  ASSERT_EQ(::kill(child, SIGINT), 0);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << Err();
  const std::string out = Out();
  const std::string err = Err();
  EXPECT_NE(err.find("warning: ROUTE_INTERRUPTED: "), std::string::npos) << err;
  // The grid stage had routed both nets before the interrupt came, so the
  // copy is complete and says so.
  EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
  EXPECT_NE(out.find("\ncopy_written: yes\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\noutcome: SUCCESS\n")) << out;
  EXPECT_NE(FileText(Copy()).find("(segment"), std::string::npos);
}

TEST_F(InterruptTest, ASecondInterruptEndsAtOnceWithoutACopy) {
  const pid_t child = Start();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitUntilArmed(child)) << Err();
  ASSERT_EQ(::kill(child, SIGINT), 0);
  // Two signals sent at once may arrive as one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(child, SIGINT), 0);
  const int status = Wait(child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status) << "\n" << Out() << Err();
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_FALSE(fs::exists(Copy()));
  EXPECT_EQ(Out().find("outcome: "), std::string::npos);
}

// Stopped in the middle of its grid stage, a demo board's route reports
// the connections, nets, copper and length of the copy it wrote, which the
// grid stage's own counts (of the nets it had reached) are not; its last
// progress line counts the same. Skipped without KiCad to strip the board.
TEST_F(InterruptTest, AnInterruptInTheGridStageReportsTheCopyItWrote) {
  QUORVEL_NEED_JUDGE(router::test_support::KicadJudgeAbsent(true));
  const std::optional<router::kicad::demo_boards::RoutedDemo> stripped =
      router::kicad::demo_boards::StripDemoBoard(folder_, "pic_programmer", "pic_programmer");
  ASSERT_TRUE(stripped);
  const fs::path copy = folder_ / "pic-routed.kicad_pcb";
  const std::vector<std::string> words = {QUORVEL_CLI_PROGRAM, "--here", "--route-board", stripped->stripped.string(),
                                          "--output", copy.string(), "--progress"};
  const pid_t child =
      router::test::StartCliChild(words, (folder_ / "out.txt").string(), (folder_ / "err.txt").string());
  ASSERT_GT(child, 0);
  // Signalled once the grid stage has joined a score of connections.
  bool signalled = false;
  for (int poll = 0; poll < 12000 && !signalled; ++poll) {
    for (const router::test::ProgressLine& line : router::test::ProgressLines(Err())) {
      if (line.route_stage == "grid" && line.joined && line.joined->first >= 20) signalled = true;
    }
    int status = 0;
    if (!signalled && ::waitpid(child, &status, WNOHANG) == child) FAIL() << "the route ended first\n" << Err();
    if (!signalled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(signalled) << Err();
  ASSERT_EQ(::kill(child, SIGINT), 0);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status)) << Err();
  const std::string out = Out();
  const std::string err = Err();
  EXPECT_NE(err.find("warning: ROUTE_INTERRUPTED: "), std::string::npos) << err;
  EXPECT_EQ(WEXITSTATUS(status), 5) << out << err;

  router::Board bare = stripped->board;
  bare.RebuildDerivedData();
  router::Board read = router::kicad::KicadReader{}.Read(copy);
  read.RebuildDerivedData();
  const std::vector<router::test::ProgressLine> progress = router::test::ProgressLines(err);
  const std::vector<std::string> faults = router::test::SummaryFaults(out, progress, bare, read);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << "\n" << out;
  EXPECT_TRUE(router::test::ProgressFaults(progress).empty())
      << ::testing::PrintToString(router::test::ProgressFaults(progress));
}

}  // namespace
