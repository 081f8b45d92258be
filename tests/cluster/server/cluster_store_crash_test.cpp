// A store killed in the middle of its saves: whatever a save reported as
// done is there after the crash, and no operation is there by halves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../net/scratch_folder.h"
#include "cluster/server/cluster_store.h"
#include "net/machine_facts.h"

extern char** environ;

namespace router::cluster {
namespace {

using net::test::ScratchFolder;

constexpr int kReportDescriptor = 100;  // where the saving child writes its reports
constexpr const char* kStoreVariable = "QUORVEL_TEST_CRASH_STORE";

// One server operation: job n handed to agent 1 as the job's first attempt.
StoreChange Assignment(std::int64_t job_id) {
  StoreChange change;
  JobRecord job;
  job.job_id = job_id;
  job.job_type = "route";
  job.state = JobState::Running;
  job.attempts = 1;
  job.agent_id = 1;
  job.payload = R"({"board":")" + std::string(512, 'x') + R"("})";
  change.jobs.push_back(job);
  AttemptRecord attempt;
  attempt.job_id = job_id;
  attempt.attempt = 1;
  attempt.agent_id = 1;
  attempt.lease_token = "lease-" + std::to_string(job_id);
  change.attempts.push_back(attempt);
  AgentRecord agent;
  agent.agent_id = 1;
  agent.machine_id = "m-1";
  agent.state = AgentState::Busy;
  agent.job_id = job_id;
  agent.attempt = 1;
  change.agents.push_back(agent);
  return change;
}

struct Loaded {
  std::vector<AgentRecord> agents;
  std::vector<JobRecord> jobs;
  std::vector<AttemptRecord> attempts;
  std::vector<SearchRecord> searches;
};

// Run only by the crash test below, in a process of its own that it kills.
TEST(ClusterStoreCrashRole, DISABLED_SavesOperationsUntilKilled) {
  const char* path = std::getenv(kStoreVariable);
  if (path == nullptr) GTEST_SKIP() << "started only by AKilledSaverLeavesWholeOperations";
  std::string error;
  std::unique_ptr<ClusterStore> store = OpenClusterStore(path, error);
  ASSERT_NE(store, nullptr) << error;
  Loaded loaded;
  store->Load(loaded.agents, loaded.jobs, loaded.attempts, loaded.searches);
  std::int64_t next = loaded.jobs.empty() ? 1 : loaded.jobs.back().job_id + 1;
  for (;; ++next) {
    const StoreOutcome saved = store->Save(Assignment(next));
    ASSERT_TRUE(saved.saved) << saved.error;
    const std::string report = std::to_string(next) + "\n";
    ASSERT_EQ(::write(kReportDescriptor, report.data(), report.size()), static_cast<ssize_t>(report.size()));
  }
}

// Starts the saving child with its reports going into `report_write`.
pid_t StartSaver(const std::filesystem::path& store, int report_read, int report_write) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, report_write, kReportDescriptor);
  posix_spawn_file_actions_addclose(&actions, report_read);
  const std::string program = net::ExecutablePath().string();
  std::vector<std::string> arguments = {program,
                                        "--gtest_filter=ClusterStoreCrashRole.DISABLED_SavesOperationsUntilKilled",
                                        "--gtest_also_run_disabled_tests"};
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  environment.push_back(std::string(kStoreVariable) + "=" + store.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// Reads reports until `wanted` more have arrived (0: until the end); the
// highest job id reported so far, kept in `last`.
bool ReadReports(int descriptor, int wanted, std::int64_t& last, std::string& pending) {
  int seen = 0;
  char buffer[4096];
  while (wanted == 0 || seen < wanted) {
    pollfd ready{descriptor, POLLIN, 0};
    if (::poll(&ready, 1, 60'000) <= 0) return false;  // the child stopped reporting
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return wanted == 0;
    pending.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      last = std::max<std::int64_t>(last, std::stoll(pending.substr(0, end)));
      pending.erase(0, end + 1);
      ++seen;
    }
  }
  return true;
}

TEST(ClusterStoreCrash, AKilledSaverLeavesWholeOperations) {
  ScratchFolder scratch;
  const std::filesystem::path path = scratch.path / "cluster.sqlite";
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::int64_t last_reported = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const pid_t child = StartSaver(path, pipe_ends[0], pipe_ends[1]);
    ::close(pipe_ends[1]);
    ASSERT_GT(child, 0);
    std::string pending;
    const int wanted = std::uniform_int_distribution<int>(1, 40)(random);
    const bool reported = ReadReports(pipe_ends[0], wanted, last_reported, pending);
    // Somewhere inside the next save, or between two.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Saves that returned before the kill landed were reported too.
    EXPECT_TRUE(ReadReports(pipe_ends[0], 0, last_reported, pending));
    ::close(pipe_ends[0]);
    ASSERT_TRUE(reported) << "the saving child stopped before it was killed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    std::string error;
    std::unique_ptr<ClusterStore> store = OpenClusterStore(path, error);
    ASSERT_NE(store, nullptr) << error;
    Loaded loaded;
    store->Load(loaded.agents, loaded.jobs, loaded.attempts, loaded.searches);
    // Every returned save is there, and at most the one in flight beyond.
    ASSERT_GE(loaded.jobs.size(), static_cast<std::size_t>(last_reported));
    ASSERT_LE(loaded.jobs.size(), static_cast<std::size_t>(last_reported + 1));
    ASSERT_EQ(loaded.attempts.size(), loaded.jobs.size());
    for (std::size_t i = 0; i < loaded.jobs.size(); ++i) {
      const std::int64_t id = static_cast<std::int64_t>(i) + 1;
      EXPECT_EQ(loaded.jobs[i].job_id, id);
      EXPECT_EQ(loaded.jobs[i].state, JobState::Running);
      // No running job without its attempt.
      EXPECT_EQ(loaded.attempts[i].job_id, id);
      EXPECT_EQ(loaded.attempts[i].lease_token, "lease-" + std::to_string(id));
    }
    ASSERT_EQ(loaded.agents.size(), 1u);
    EXPECT_EQ(loaded.agents[0].job_id, loaded.jobs.back().job_id);
    last_reported = static_cast<std::int64_t>(loaded.jobs.size());
  }
}

}  // namespace
}  // namespace router::cluster
