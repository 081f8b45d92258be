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

namespace router::app {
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
  // The folders the road made in the temporary folder and left there.
  [[nodiscard]] std::size_t LeftFolders() const {
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_ / "tmp")) {
      if (entry.path().filename().string().starts_with("pellmark-exec-")) ++count;
    }
    return count;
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
    const CliWords typed(words.begin(), words.end());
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
  const AppConfig saved = CurrentAppConfig();
  AppConfig scripted;
  std::string error;
  ASSERT_TRUE(AppConfigFromText("routing:\n  rule_scripts: " + (folder_ / "extra.rules.lua").string() + "\n",
                                scripted, error))
      << error;
  SetAppConfig(scripted);
  const Outcome scripts = Run(RouteWords(), QUORVEL_CLI_PROGRAM);
  SetAppConfig(saved);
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
// the name the command gave it, the texts name the sender's files, and
// the time of each phase is booked.
TEST_F(RunViaAgentTest, ARouteOnTheAgentBringsItsCopyBack) {
  AgentRoadTimes times;
  AgentRoadOptions options;
  options.times = &times;
  const Outcome outcome = Run(RouteWords(), QUORVEL_CLI_PROGRAM, options);
  ASSERT_TRUE(outcome.code) << outcome.err;
  EXPECT_EQ(*outcome.code, 0) << outcome.err;
  EXPECT_NE(FileText(Copy()).find("(segment"), std::string::npos);
  EXPECT_NE(outcome.out.find("routed copy written: " + Copy().string() + " ("), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("pellmark-exec-"), std::string::npos) << outcome.out;
  EXPECT_GT(times.host_ms + times.run_ms, 0);
  EXPECT_EQ(LeftFolders(), 0u);
}

// The older routing verbs travel too, their board sent along; a board that
// is not there is no file to send, so such a command stays here.
TEST_F(RunViaAgentTest, TheOlderRoutingVerbsTravelWithTheirBoard) {
  const Outcome outcome = Run({"--tree-challenge", Board().string()}, QUORVEL_CLI_PROGRAM);
  ASSERT_TRUE(outcome.code) << outcome.err;
  EXPECT_EQ(outcome.out.rfind("file: " + Board().string() + "\n", 0), 0u) << outcome.out;
  EXPECT_EQ(outcome.err.find("note: run here"), std::string::npos) << outcome.err;

  const std::string missing = (folder_ / "missing.kicad_pcb").string();
  const Outcome stays = Run({"--route", "GND", missing}, QUORVEL_CLI_PROGRAM);
  EXPECT_FALSE(stays.code);
  EXPECT_EQ(stays.err, "note: run here, not on an agent: the agent would refuse it: the exec job names a file it "
                       "does not send: " + missing + "\n");
}

}  // namespace
}  // namespace router::app
