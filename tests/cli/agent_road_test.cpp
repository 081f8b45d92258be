// The default road of a routing verb, as a user meets it: a real
// quorvel_cli process sends the route to its own private orchestrator and
// local agent, and the board it writes is the board the same command
// writes with --here. Then what happens when the agent is killed, when the
// caller is killed, when a file takes the output's place meanwhile, and on
// Ctrl-C.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "report_lines_support.h"

namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Keeps the route busy for over a second after its grid stage, on the agent
// as here (the rule script travels beside the board), so that the test
// acts while the job runs. The agent's standard error reaches the caller
// with its heartbeats, half a second apart, so the hook must outlast two
// of them for the grid's line to arrive while it runs; the script's
// instruction budget allows little more.
constexpr const char* kSlowHook =
    "hook('after_grid', function(view) local s = '' for i = 1, 9000000 do s = string.format('%d', i) end end)\n";
constexpr const char* kGridDone = " s grid: finished [";
constexpr const char* kArmed = "interrupt: Ctrl-C stops the route";

bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = FileText(fs::path("/proc") / std::to_string(pid) / "stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

class AgentRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel_agent_road_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    for (const char* sub : {"tmp", "road", "here"}) fs::create_directories(folder_ / sub);
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", Board());
    // The board's project and rules, which each road writes beside its copy.
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "net_classes_and_custom_rules.kicad_pro", folder_ / "amp.kicad_pro");
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "net_classes_and_custom_rules.kicad_dru", folder_ / "amp.kicad_dru");
  }
  void TearDown() override { fs::remove_all(folder_); }

  void SlowDown() const { std::ofstream(folder_ / "amp.rules.lua", std::ios::binary) << kSlowHook; }

  [[nodiscard]] fs::path Board() const { return folder_ / "amp.kicad_pcb"; }
  [[nodiscard]] fs::path Copy(const char* road) const { return folder_ / road / "amp-routed.kicad_pcb"; }
  [[nodiscard]] fs::path Out(const char* road) const { return folder_ / (std::string(road) + ".out"); }
  [[nodiscard]] fs::path Err(const char* road) const { return folder_ / (std::string(road) + ".err"); }

  // quorvel_cli routing the board into road/ (through the agent) or, with
  // --here, into here/; its temporary folder is the test's own.
  pid_t Start(const char* road, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> words = {QUORVEL_CLI_PROGRAM};
    if (std::string(road) == "here") words.emplace_back("--here");
    words.insert(words.end(), {"--route-board", Board().string(), "--output", Copy(road).string()});
    words.insert(words.end(), extra.begin(), extra.end());
    return router::test::StartCliChild(words, Out(road).string(), Err(road).string(),
                                       {{"TMPDIR", (folder_ / "tmp").string()}});
  }

  static int Wait(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // Waits until standard error of the run holds every text; false when the
  // child ended or a minute passed first.
  bool WaitFor(pid_t child, const char* road, const std::vector<std::string>& texts) const {
    for (int poll = 0; poll < 6000; ++poll) {
      const std::string err = FileText(Err(road));
      bool all = true;
      for (const std::string& text : texts) all = all && err.find(text) != std::string::npos;
      if (all) return true;
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The report without what names the run's own copy, its time or its threads' work.
  [[nodiscard]] std::string Report(const char* road) const {
    return router::app::WithoutLines(router::app::RunResults(FileText(Out(road))),
                                     [](const std::string& line) { return line.starts_with("copy_detail: "); });
  }

  // Everything the run and its agent left in the temporary folder, which
  // was empty when the run started.
  [[nodiscard]] std::size_t LeftFolders() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(folder_ / "tmp")) ++count;
    return count;
  }

  // Runs the --here twin to its end and checks that the road's copy and
  // report are the same.
  void ExpectSameAsHere(int road_status) const {
    const int here_status = Wait(Start("here"));
    ASSERT_TRUE(WIFEXITED(road_status));
    ASSERT_TRUE(WIFEXITED(here_status));
    EXPECT_EQ(WEXITSTATUS(road_status), WEXITSTATUS(here_status)) << FileText(Err("road"));
    ASSERT_TRUE(fs::exists(Copy("road"))) << FileText(Err("road"));
    EXPECT_EQ(FileText(Copy("road")), FileText(Copy("here")));
    EXPECT_EQ(Report("road"), Report("here"));
    // The project files beside each copy: KiCad and the board verbs judge
    // the copy under the board's own rules on either road.
    for (const char* extension : {".kicad_pro", ".kicad_dru"}) {
      fs::path road = Copy("road");
      fs::path here = Copy("here");
      road.replace_extension(extension);
      here.replace_extension(extension);
      ASSERT_TRUE(fs::exists(road)) << road << "\n" << FileText(Out("road"));
      ASSERT_TRUE(fs::exists(here)) << here;
      EXPECT_EQ(FileText(road), FileText(folder_ / (std::string("amp") + extension)));
      EXPECT_EQ(FileText(road), FileText(here));
    }
  }

  fs::path folder_;
};

TEST_F(AgentRoadTest, TheAgentWritesTheBoardTheRouteWritesHere) {
  const int status = Wait(Start("road"));
  EXPECT_EQ(FileText(Err("road")).find("note: run here"), std::string::npos) << FileText(Err("road"));
  ExpectSameAsHere(status);
  EXPECT_EQ(LeftFolders(), 0u);
}

// A command that fails here on a file it names shows its own error first,
// with no word of an agent before it, and exits as it does with --here.
TEST_F(AgentRoadTest, ACommandThatFailsOnItsFilesSaysWhyFirst) {
  fs::create_directories(folder_ / "a-folder.kicad_pcb");
  const struct {
    const char* what;
    std::vector<std::string> words;
  } cases[] = {
      {"a missing board", {"--route-board", (folder_ / "missing.kicad_pcb").string(), "--output", Copy("road").string()}},
      {"a folder as the board",
       {"--route-board", (folder_ / "a-folder.kicad_pcb").string(), "--output", Copy("road").string()}},
      {"an output in a missing folder",
       {"--route-board", Board().string(), "--output", (folder_ / "missing" / "copy.kicad_pcb").string()}},
  };
  for (const auto& c : cases) {
    for (const char* road : {"road", "here"}) {
      std::vector<std::string> words = {QUORVEL_CLI_PROGRAM};
      if (std::string(road) == "here") words.emplace_back("--here");
      words.insert(words.end(), c.words.begin(), c.words.end());
      const int status = Wait(router::test::StartCliChild(words, Out(road).string(), Err(road).string(),
                                                          {{"TMPDIR", (folder_ / "tmp").string()}}));
      ASSERT_TRUE(WIFEXITED(status)) << c.what;
      EXPECT_NE(WEXITSTATUS(status), 0) << c.what;
    }
    const std::string err = FileText(Err("road"));
    EXPECT_TRUE(err.starts_with("error: ")) << c.what << "\n" << err;
    EXPECT_EQ(err, FileText(Err("here"))) << c.what;
  }
  EXPECT_EQ(LeftFolders(), 0u);
}

// An agent killed in the middle of the job: the caller notices that it has
// gone and routes the board itself, to the same copy.
TEST_F(AgentRoadTest, AKilledAgentLeavesTheRouteToTheCaller) {
  SlowDown();
  const pid_t caller = Start("road", {"--progress"});
  ASSERT_TRUE(WaitFor(caller, "road", {kGridDone})) << FileText(Err("road"));
  const pid_t agent = router::test::ChildOf(caller);
  ASSERT_GT(agent, 0);
  ASSERT_EQ(::kill(agent, SIGKILL), 0);
  const int status = Wait(caller);
  EXPECT_NE(FileText(Err("road")).find("note: run here, not on an agent: the agent process has gone\n"),
            std::string::npos)
      << FileText(Err("road"));
  ExpectSameAsHere(status);
  EXPECT_EQ(LeftFolders(), 0u);
}

// The caller killed outright takes its agent with it.
TEST_F(AgentRoadTest, AKilledCallerLeavesNoAgentBehind) {
  SlowDown();
  const pid_t caller = Start("road", {"--progress"});
  ASSERT_TRUE(WaitFor(caller, "road", {kGridDone})) << FileText(Err("road"));
  const pid_t agent = router::test::ChildOf(caller);
  ASSERT_GT(agent, 0);
  ASSERT_EQ(::kill(caller, SIGKILL), 0);
  Wait(caller);
  bool gone = false;
  for (int poll = 0; poll < 1000 && !gone; ++poll) {
    gone = !Alive(agent);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "agent " << agent << " outlived its caller";
}

// A file that took the output's place while the agent routed is kept: the
// copy is not written over it, and the command fails as an output failure.
TEST_F(AgentRoadTest, AFileThatAppearsAtTheOutputIsNeverOverwritten) {
  SlowDown();
  const pid_t caller = Start("road", {"--progress"});
  ASSERT_TRUE(WaitFor(caller, "road", {kGridDone})) << FileText(Err("road"));
  std::ofstream(Copy("road")) << "mine";
  const int status = Wait(caller);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 8) << FileText(Err("road"));
  EXPECT_NE(FileText(Err("road")).find("error: EXEC_OUTPUT: " + Copy("road").string() + ": "), std::string::npos)
      << FileText(Err("road"));
  EXPECT_EQ(FileText(Copy("road")), "mine");
  EXPECT_EQ(LeftFolders(), 0u);
}

// Ctrl-C reaches the route on the agent, which stops and still writes and
// reports what it had routed, as the route here does.
TEST_F(AgentRoadTest, OneInterruptStopsTheRouteOnTheAgent) {
  SlowDown();
  const pid_t caller = Start("road", {"--progress"});
  ASSERT_TRUE(WaitFor(caller, "road", {kArmed, kGridDone})) << FileText(Err("road"));
  ASSERT_EQ(::kill(caller, SIGINT), 0);
  const int status = Wait(caller);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << FileText(Err("road"));
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(Err("road"));
  EXPECT_NE(FileText(Err("road")).find("warning: ROUTE_INTERRUPTED: "), std::string::npos) << FileText(Err("road"));
  EXPECT_EQ(FileText(Err("road")).find("note: run here"), std::string::npos) << FileText(Err("road"));
  EXPECT_NE(FileText(Copy("road")).find("(segment"), std::string::npos);
  EXPECT_EQ(LeftFolders(), 0u);
}

}  // namespace
