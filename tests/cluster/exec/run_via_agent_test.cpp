// The agent's road from the sender's side, in this process: what keeps a
// command here before anything starts, an agent that cannot start or never
// takes the job, and a command that runs there with its outputs brought
// back. Each test runs with a temporary folder of its own, so that it can
// tell that the road leaves no folder behind.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings/app_config.h"
#include "cluster/exec/run_via_agent.h"

namespace router::cluster {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class RunViaAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel_road_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "tmp");
    const char* saved = ::getenv("TMPDIR");
    if (saved != nullptr) saved_tmpdir_ = saved;
    ::setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", Board());
  }
  void TearDown() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(folder_);
  }

  [[nodiscard]] fs::path Board() const { return folder_ / "amp.kicad_pcb"; }
  [[nodiscard]] fs::path Copy() const { return folder_ / "amp-routed.kicad_pcb"; }
  [[nodiscard]] std::vector<std::string> RouteWords() const {
    return {"--route-board", Board().string(), "--output", Copy().string()};
  }
  // What the road and its agent made in the temporary folder and left
  // there, whatever its name.
  [[nodiscard]] std::size_t LeftFolders() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(folder_ / "tmp")) ++count;
    return count;
  }
  // The board's project and design-rule files beside it.
  void AddProjectFiles() const {
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "net_classes_and_custom_rules.kicad_pro", folder_ / "amp.kicad_pro");
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "net_classes_and_custom_rules.kicad_dru", folder_ / "amp.kicad_dru");
  }
  [[nodiscard]] fs::path CopyProject(const char* extension) const {
    return folder_ / (std::string("amp-routed") + extension);
  }
  // A program that starts and never registers: the job stays queued.
  [[nodiscard]] fs::path SilentAgent() const {
    const fs::path script = folder_ / "silent_agent.sh";
    std::ofstream(script) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  struct Outcome {
    std::optional<int> code;
    std::string out;
    std::string err;
  };
  Outcome Run(const std::vector<std::string>& words, const fs::path& program,
              const AgentRoadOptions& options = {}) const {
    std::ostringstream out;
    std::ostringstream err;
    const app::CliWords typed(words.begin(), words.end());
    Outcome outcome;
    outcome.code = RunViaAgent(typed, program, out, err, options);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  fs::path folder_;
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(RunViaAgentTest, ACommandThatStaysHereStartsNothing) {
  std::vector<std::string> words = RouteWords();
  words.insert(words.end(), {"--trace-output", (folder_ / "run.rtrace.jsonl").string()});
  const Outcome traced = Run(words, QUORVEL_CLI_PROGRAM);
  EXPECT_FALSE(traced.code);
  EXPECT_EQ(traced.err, "note: run here, not on an agent: a trace is written here\n");
  EXPECT_EQ(LeftFolders(), 0u);

  std::vector<std::string> profiled = RouteWords();
  profiled.insert(profiled.end(), {"--profile", (folder_ / "run").string()});
  const Outcome profile = Run(profiled, QUORVEL_CLI_PROGRAM);
  EXPECT_FALSE(profile.code);
  EXPECT_EQ(profile.err, "note: run here, not on an agent: a profile is written here\n");

  // Rule scripts of this machine's configuration are not sent along.
  const app::AppConfig saved = app::CurrentAppConfig();
  app::AppConfig scripted;
  std::string error;
  ASSERT_TRUE(app::AppConfigFromText("routing:\n  rule_scripts: " + (folder_ / "extra.rules.lua").string() + "\n",
                                     scripted, error))
      << error;
  app::SetAppConfig(scripted);
  const Outcome scripts = Run(RouteWords(), QUORVEL_CLI_PROGRAM);
  app::SetAppConfig(saved);
  EXPECT_FALSE(scripts.code);
  EXPECT_EQ(scripts.err, "note: run here, not on an agent: the configuration names rule scripts, which are read here\n");

  const Outcome refused = Run({"--rules-grammar"}, QUORVEL_CLI_PROGRAM);
  EXPECT_FALSE(refused.code);
  EXPECT_EQ(refused.err,
            "note: run here, not on an agent: the agent would refuse it: the exec job's command is not allowed on an "
            "agent: --rules-grammar\n");
}

// What the verb would refuse about its output is refused here, with the
// verb's own line and code, and the file in the way is left as it was.
TEST_F(RunViaAgentTest, AnOutputInTheWayIsRefusedBeforeAnythingTravels) {
  std::ofstream(Copy()) << "mine";
  const Outcome outcome = Run(RouteWords(), QUORVEL_CLI_PROGRAM);
  ASSERT_TRUE(outcome.code);
  EXPECT_EQ(*outcome.code, 7) << outcome.err;
  EXPECT_TRUE(outcome.err.starts_with("error: KICAD_WRITE_EXISTS: ")) << outcome.err;
  EXPECT_EQ(FileText(Copy()), "mine");
  EXPECT_EQ(LeftFolders(), 0u);
}

TEST_F(RunViaAgentTest, AnAgentThatCannotStartSendsTheCommandBackHere) {
  const Outcome outcome = Run(RouteWords(), folder_ / "no-such-program");
  EXPECT_FALSE(outcome.code);
  EXPECT_TRUE(outcome.err.starts_with("note: run here, not on an agent: the orchestrator did not start: "))
      << outcome.err;
  EXPECT_NE(outcome.err.find("could not start"), std::string::npos) << outcome.err;
  EXPECT_FALSE(fs::exists(Copy()));
  EXPECT_EQ(LeftFolders(), 0u);
}

TEST_F(RunViaAgentTest, AJobNoAgentTakesIsGivenUpAfterTheLongestQueue) {
  AgentRoadOptions options;
  options.longest_queued_ms = 300;
  const Outcome outcome = Run(RouteWords(), SilentAgent(), options);
  EXPECT_FALSE(outcome.code);
  EXPECT_EQ(outcome.err, "note: run here, not on an agent: no agent took the job within 300 ms\n");
  EXPECT_FALSE(fs::exists(Copy()));
  EXPECT_EQ(LeftFolders(), 0u);
}

// The real command-line program as the agent: the copy comes back under
// the name the command gave it, with the board's project files beside it
// as the verb writes them here, the texts name the sender's files, and
// the time of each phase is booked.
TEST_F(RunViaAgentTest, ARouteOnTheAgentBringsItsCopyBack) {
  AddProjectFiles();
  AgentRoadTimes times;
  AgentRoadOptions options;
  options.times = &times;
  const Outcome outcome = Run(RouteWords(), QUORVEL_CLI_PROGRAM, options);
  ASSERT_TRUE(outcome.code) << outcome.err;
  EXPECT_EQ(*outcome.code, 0) << outcome.err;
  EXPECT_NE(FileText(Copy()).find("(segment"), std::string::npos);
  EXPECT_NE(outcome.out.find("routed copy written: " + Copy().string() + " ("), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("pellmark-exec-"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("\ncopy_project: amp-routed.kicad_pro\ncopy_project: amp-routed.kicad_dru\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(FileText(CopyProject(".kicad_pro")), FileText(folder_ / "amp.kicad_pro"));
  EXPECT_EQ(FileText(CopyProject(".kicad_dru")), FileText(folder_ / "amp.kicad_dru"));
  EXPECT_GT(times.host_ms + times.run_ms, 0);
  EXPECT_EQ(LeftFolders(), 0u);
}

// A project file of the copy's name that is there already stays as it is,
// and the report says so as the verb says it here.
TEST_F(RunViaAgentTest, AProjectFileThatIsThereIsNeverOverwritten) {
  AddProjectFiles();
  std::ofstream(CopyProject(".kicad_dru")) << "mine";
  const Outcome outcome = Run(RouteWords(), QUORVEL_CLI_PROGRAM);
  ASSERT_TRUE(outcome.code) << outcome.err;
  EXPECT_EQ(*outcome.code, 0) << outcome.err;
  EXPECT_EQ(FileText(CopyProject(".kicad_dru")), "mine");
  EXPECT_EQ(FileText(CopyProject(".kicad_pro")), FileText(folder_ / "amp.kicad_pro"));
  EXPECT_NE(outcome.out.find("\ncopy_project: amp-routed.kicad_pro\ncopy_project: amp-routed.kicad_dru not written: "
                             "a file of that name is there already and was left as it is\n"),
            std::string::npos)
      << outcome.out;
}

// A command that will fail here on a file it names gets no note: its own
// error, when it runs here, is the first line the user reads.
TEST_F(RunViaAgentTest, ACommandThatFailsOnItsFilesRunsHereWithoutANote) {
  fs::create_directories(folder_ / "a-folder.kicad_pcb");
  const struct {
    const char* what;
    std::vector<std::string> words;
  } cases[] = {
      {"a missing board", {"--route-board", (folder_ / "missing.kicad_pcb").string(), "--output", Copy().string()}},
      {"a folder as the board", {"--route-board", (folder_ / "a-folder.kicad_pcb").string(), "--output", Copy().string()}},
      {"an output in a missing folder",
       {"--route-board", Board().string(), "--output", (folder_ / "missing" / "copy.kicad_pcb").string()}},
      {"an older verb's missing board", {"--route", "GND", (folder_ / "missing.kicad_pcb").string()}},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.words, QUORVEL_CLI_PROGRAM);
    EXPECT_FALSE(outcome.code) << c.what;
    EXPECT_EQ(outcome.err, "") << c.what;
  }
  EXPECT_EQ(LeftFolders(), 0u);
}

// The older routing verbs travel too, their board sent along.
TEST_F(RunViaAgentTest, TheOlderRoutingVerbsTravelWithTheirBoard) {
  const Outcome outcome = Run({"--tree-challenge", Board().string()}, QUORVEL_CLI_PROGRAM);
  ASSERT_TRUE(outcome.code) << outcome.err;
  EXPECT_EQ(outcome.out.rfind("file: " + Board().string() + "\n", 0), 0u) << outcome.out;
  EXPECT_EQ(outcome.err.find("note: run here"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace router::cluster
