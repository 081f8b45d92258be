// The real quorvel_agent program over the real quorvel_cli worker, which
// works for a server in this process on 127.0.0.1: Ctrl-C lets the job in
// hand finish as it does for a bare worker, and a killed worker is started
// again and registers anew.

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

#include "../cli/cli_child.h"
#include "../cluster/server/server_test_host.h"
#include "cluster/client/client_token.h"

namespace router::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cluster::test::TestHost;

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class AgentWorkerTest : public ::testing::Test {
 protected:
  ~AgentWorkerTest() override {
    if (agent_ > 0) {
      ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
  }

  void Start() {
    const fs::path state = host_.scratch.path / "agent";
    fs::create_directories(host_.scratch.path / "settings");
    agent_ = router::test::StartCliChild(
        {QUORVEL_AGENT_PROGRAM, "--exe", QUORVEL_CLI_PROGRAM, "--state-dir", state.string(), "--", "--server",
         "127.0.0.1:" + std::to_string(host_.Port()), "--listen", "127.0.0.1:0", "--no-benchmark", "--beacon-port",
         "0", "--no-internet-updates", "--jobs", "1"},
        Output().string(), Output().string(),
        {{std::string(cluster::kTokenVariable), host_.token},
         {"XDG_CONFIG_HOME", (host_.scratch.path / "settings").string()}});
    ASSERT_GT(agent_, 0);
  }

  [[nodiscard]] fs::path Output() const { return host_.scratch.path / "out.txt"; }
  [[nodiscard]] std::string Printed() const { return FileText(Output()); }

  // How often the agent printed `text` so far.
  [[nodiscard]] std::size_t Count(const std::string& text) const {
    const std::string printed = Printed();
    std::size_t count = 0;
    for (std::size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) ++count;
    return count;
  }
  // Waits until the agent printed `text` `times` times; false when it
  // ended or a minute passed first.
  bool Says(const std::string& text, std::size_t times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (Count(text) < times) {
      int status = 0;
      if (std::chrono::steady_clock::now() >= deadline || ::waitpid(agent_, &status, WNOHANG) == agent_) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // The agent's exit code; -1 when it has not ended within a minute.
  int Exit() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(agent_, &status, WNOHANG) == agent_) {
        agent_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::int64_t Submit(const std::string& payload) { return host_.Submit("probe", payload); }
  std::string State(std::int64_t job) { return host_.JobState(job); }
  bool Reaches(std::int64_t job, const std::string& state) { return host_.WaitForJobState(job, state); }

  TestHost host_;
  pid_t agent_ = 0;
};

// Ctrl-C at the agent's console reaches the worker, which finishes and
// delivers the job in hand before it ends, as a bare worker does.
TEST_F(AgentWorkerTest, CtrlCFinishesTheJobInHand) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Says("connected to")) << Printed();
  const std::int64_t job = Submit(R"({"duration_ms":1500,"steps":150})");
  ASSERT_TRUE(Reaches(job, "running")) << Printed();
  ASSERT_EQ(::kill(agent_, SIGINT), 0);
  EXPECT_EQ(Exit(), 0) << Printed();
  EXPECT_EQ(State(job), "completed") << Printed();
  EXPECT_NE(Printed().find("[Agent] stopped by Ctrl-C: the worker exited with 0; a job in hand was finished and "
                           "delivered first\n"),
            std::string::npos)
      << Printed();
}

// A worker killed outright is started again after the back-off, registers
// anew and takes work.
TEST_F(AgentWorkerTest, AKilledWorkerIsStartedAgainAndWorks) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Says("connected to")) << Printed();
  const pid_t worker = router::test::ChildOf(agent_);
  ASSERT_GT(worker, 0);
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  ASSERT_TRUE(Says("[Agent] worker was ended by signal 9 (SIGKILL): restarting in 2 s\n")) << Printed();
  ASSERT_TRUE(Says("connected to", 2)) << Printed();
  EXPECT_NE(router::test::ChildOf(agent_), worker);
  const std::int64_t job = Submit(R"({"duration_ms":10,"steps":1})");
  EXPECT_TRUE(Reaches(job, "completed")) << Printed();
  ASSERT_EQ(::kill(agent_, SIGINT), 0);
  EXPECT_EQ(Exit(), 0) << Printed();
}

}  // namespace
}  // namespace router::agent
