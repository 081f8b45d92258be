// The --server verb as a real quorvel_cli process working for a server in
// this process: it registers and runs jobs, and stops on Ctrl-C (after the
// job in hand, at once without one), on SIGTERM and on its parent's end
// (at once).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "../../cli/cli_child.h"
#include "../../net/unused_ports.h"
#include "../server/server_test_host.h"
#include "cluster/client/client_token.h"
#include "cluster/worker/worker_files.h"
#include "net/child_process.h"
#include "net/file_lock.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;
using test::TestHost;

class WorkerProcess : public ::testing::Test {
 protected:
  ~WorkerProcess() override { Kill(); }

  void Kill() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
      child_ = 0;
    }
  }

  // quorvel_cli --server at `server` (the host by default) with the test's
  // usual options and `more`; its output goes to out.txt. Its settings
  // folder is the test's own, so that no cluster.token of the user's is
  // read; `token` is handed over in the environment when not empty.
  void Start(std::vector<std::string> more = {}, std::string server = {}, std::optional<std::string> token = {}) {
    if (server.empty()) server = "127.0.0.1:" + std::to_string(host_.Port());
    std::vector<std::string> words = {QUORVEL_CLI_PROGRAM, "--server", server, "--state-dir", state_.string(),
                                      "--listen", "127.0.0.1:0", "--no-benchmark", "--beacon-port", "0"};
    words.insert(words.end(), more.begin(), more.end());
    std::filesystem::create_directories(host_.scratch.path / "settings");
    child_ = router::test::StartCliChild(
        words, Output().string(), Output().string(),
        {{std::string(kTokenVariable), token.value_or(host_.token)},
         {"XDG_CONFIG_HOME", (host_.scratch.path / "settings").string()}});
    ASSERT_GT(child_, 0);
  }

  std::filesystem::path Output() const { return host_.scratch.path / "out.txt"; }
  std::string Printed() const { return net::test::ReadText(Output()); }

  // Waits until the agent printed `text`; false when it ended or a minute
  // passed first.
  bool Says(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (Printed().find(text) == std::string::npos) {
      int status = 0;
      if (std::chrono::steady_clock::now() >= deadline || ::waitpid(child_, &status, WNOHANG) == child_) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The exit code, or nothing when the child has not ended in a minute (it
  // is then killed).
  std::optional<int> Exit() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t ended = ::waitpid(child_, &status, WNOHANG);
      if (ended == child_) {
        child_ = 0;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    Kill();
    return std::nullopt;
  }

  std::int64_t Submit(const std::string& payload, const std::string& job_type = "probe") {
    return host_.Submit(job_type, payload);
  }
  std::string State(std::int64_t job) { return host_.JobState(job); }
  bool Reaches(std::int64_t job, const std::string& state) { return host_.WaitForJobState(job, state); }

  TestHost host_;
  std::filesystem::path state_ = host_.scratch.path / "agent";
  pid_t child_ = 0;
};

// Long enough that it is still running whenever the test stops the agent.
constexpr const char* kLongProbe = R"({"duration_ms":600000,"steps":6000})";
// The same time in one step: a stop that waited for the step to end would
// hang here.
constexpr const char* kOneLongStep = R"({"duration_ms":600000,"steps":1})";

TEST_F(WorkerProcess, RegistersAndRunsAProbeAndRefusesAnEmptyExecJob) {
  ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "1"}));
  const std::int64_t done = Submit(R"({"echo":"hello","duration_ms":10,"steps":1})");
  ASSERT_TRUE(Reaches(done, "completed")) << Printed();
  // Exec jobs reach this agent too: one that sends no command is refused.
  const std::int64_t refused = Submit("{}", "exec");
  ASSERT_TRUE(Reaches(refused, "failed")) << Printed();
  // One worker: no capacity line; the log file has the worker's lines.
  EXPECT_EQ(Printed().find("capacity"), std::string::npos) << Printed();
  EXPECT_TRUE(std::filesystem::exists(state_ / "logs" / "worker.log"));
}

// How an agent stops: the first Ctrl-C lets the job in hand finish and be
// delivered, SIGTERM stops it at once; with no job in
// hand, one Ctrl-C ends it, also before any server took it (none there,
// or one that refuses it without the cluster's token).
TEST_F(WorkerProcess, StopsAsEachSignalAsks) {
  enum class Server { Connected, Gone, NoToken };
  const struct {
    const char* what;
    Server server;
    const char* job;  // the probe in hand when the signal comes, if any
    int signal;
    bool job_completes;
  } cases[] = {
      {"Ctrl-C with a job in hand", Server::Connected, R"({"duration_ms":1500,"steps":150})", SIGINT, true},
      {"SIGTERM with a job in hand", Server::Connected, kLongProbe, SIGTERM, false},
      {"SIGTERM in a job's one long step", Server::Connected, kOneLongStep, SIGTERM, false},
      {"Ctrl-C while idle", Server::Connected, nullptr, SIGINT, false},
      {"Ctrl-C with the server gone", Server::Gone, nullptr, SIGINT, false},
      {"Ctrl-C without the cluster's token", Server::NoToken, nullptr, SIGINT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(state_);
    // Its words are read only once this run has written them.
    std::filesystem::remove(Output());
    if (c.server == Server::Gone) {
      ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "1"}, "127.0.0.1:" + std::to_string(net::test::UnusedTcpPort())));
      ASSERT_TRUE(Says("cannot reach")) << Printed();
    } else if (c.server == Server::NoToken) {
      ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "1"}, {}, ""));
      ASSERT_TRUE(Says("registration refused (401)")) << Printed();
    } else {
      ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "1"}));
      ASSERT_TRUE(Says("connected to")) << Printed();
    }
    std::int64_t job = 0;
    if (c.job != nullptr) {
      job = Submit(c.job);
      ASSERT_TRUE(Reaches(job, "running")) << Printed();
    }
    ASSERT_EQ(::kill(child_, c.signal), 0);
    EXPECT_EQ(Exit(), 0) << Printed();
    if (job != 0) {
      EXPECT_EQ(State(job) == "completed", c.job_completes) << Printed();
      // The job given back is the server's to end; the next case starts clean.
      host_.Call("POST", "/v1/jobs/" + std::to_string(job) + "/cancel");
    }
  }
}

// A worker started by hand finds the token where a client does, and warns
// as a client does when others may read it; refused, it says where it
// looked.
TEST_F(WorkerProcess, TheTokenIsReadFromClusterTokenAndARefusalNamesWhere) {
  const std::filesystem::path token_file = host_.scratch.path / "settings" / "Quorvel" / "cluster.token";
  const std::string source = "QUORVEL_CLUSTER_TOKEN, else " + token_file.string();
  ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "1"}, {}, std::string(64, 'a')));
  ASSERT_TRUE(Says("registration refused (401): 127.0.0.1:" + std::to_string(host_.Port()) +
                   " holds another cluster token than this worker; the token is read from " + source +
                   ", or the server's pairing mode enrols this agent\n"))
      << Printed();
  ASSERT_EQ(::kill(child_, SIGINT), 0);
  EXPECT_EQ(Exit(), 0) << Printed();

  std::filesystem::create_directories(token_file.parent_path());
  net::test::WriteText(token_file, host_.token + "\n");
  // A file others may read is used, and named in a warning as a client's is.
  std::filesystem::permissions(token_file, std::filesystem::perms(0644));
  std::filesystem::remove(Output());
  ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "1"}, {}, ""));
  ASSERT_TRUE(Says("connected to")) << Printed();
  EXPECT_NE(Printed().find("warning: " + token_file.string() + " can be read by other users"), std::string::npos)
      << Printed();
  ASSERT_EQ(::kill(child_, SIGINT), 0);
  EXPECT_EQ(Exit(), 0) << Printed();
}

// A worker that stops says so: the server shows it offline at once, and
// it can be forgotten without waiting for its heartbeats to be missed.
TEST_F(WorkerProcess, AStoppedWorkerIsOfflineAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "1", "--name", "desk"}));
  ASSERT_TRUE(Says("connected to")) << Printed();
  ASSERT_EQ(::kill(child_, SIGINT), 0);
  EXPECT_EQ(Exit(), 0) << Printed();
  const test::Exchange status = host_.Call("GET", "/v1/status");
  EXPECT_NE(status.body.find(R"("state":"offline")"), std::string::npos) << status.body;
  const test::Exchange forgotten = host_.Call("POST", "/v1/agents/1/forget");
  EXPECT_EQ(forgotten.status, 200) << forgotten.body;
}

TEST_F(WorkerProcess, TheEndOfItsParentStopsEveryWorkerAtOnce) {
  net::ChildProcess parent;
  std::string error;
  ASSERT_TRUE(parent.Start("/bin/sleep", {"600"}, {}, &error)) << error;
  const std::int64_t parent_pid = parent.pid;
  ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "2", "--exit-with-parent", std::to_string(parent_pid)}));
  const std::int64_t first = Submit(kLongProbe);
  const std::int64_t second = Submit(kLongProbe);
  ASSERT_TRUE(Reaches(first, "running")) << Printed();
  ASSERT_TRUE(Reaches(second, "running")) << Printed();
  parent.Stop(10000);
  EXPECT_EQ(Exit(), 0) << Printed();
  EXPECT_NE(State(first), "completed");
  EXPECT_NE(State(second), "completed");
  const std::string printed = Printed();
  EXPECT_NE(printed.find("[Worker] ends with process " + std::to_string(parent_pid) + "\n"), std::string::npos)
      << printed;
  // Two sub-workers on S and S/2.
  EXPECT_TRUE(std::filesystem::exists(state_ / "2"));
}

TEST_F(WorkerProcess, ASubWorkerThatCannotStartDrainsTheOthersAndGivesItsCode) {
  // The second sub-worker's folder is held, as by another worker.
  std::filesystem::create_directories(state_ / "2");
  const net::FileLock held(state_ / "2" / std::string(kLockFileName));
  ASSERT_TRUE(held.Held());
  ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "2"}));
  EXPECT_EQ(Exit(), 3) << Printed();
  const std::string printed = Printed();
  EXPECT_NE(printed.find("[Worker] sub-worker 2 stopped with code 3; the others drain\n"), std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("sub-worker 1 stopped"), std::string::npos) << printed;
}

TEST_F(WorkerProcess, AParentThatDoesNotExistStopsItAtTheFirstCheck) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "1", "--exit-with-parent", std::to_string(gone)}));
  EXPECT_EQ(Exit(), 0) << Printed();
}

TEST_F(WorkerProcess, AnEphemeralAgentKeepsNoLogAndAnIdleOneEnds) {
  ASSERT_NO_FATAL_FAILURE(Start({"--ephemeral", "--exit-when-idle", "0", "--exit-with-parent", "0"}));
  EXPECT_EQ(Exit(), 0) << Printed();
  EXPECT_FALSE(std::filesystem::exists(state_ / "logs"));
  const std::string printed = Printed();
  // Automatic capacity says what it chose; no parent, no watch.
  EXPECT_NE(printed.find("[Worker] capacity "), std::string::npos) << printed;
  EXPECT_EQ(printed.find("ends with process"), std::string::npos) << printed;
}

TEST_F(WorkerProcess, RefusedWordsStartNothing) {
  ASSERT_NO_FATAL_FAILURE(Start({"--jobs", "0"}));
  EXPECT_EQ(Exit(), 2);
  EXPECT_EQ(Printed(), "error: CLI_USAGE: --jobs takes a count of 1 or more, or auto\n");
  EXPECT_FALSE(std::filesystem::exists(state_));
}

}  // namespace
}  // namespace router::cluster
