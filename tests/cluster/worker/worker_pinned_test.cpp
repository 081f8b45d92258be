// Jobs pinned to another build, run by a stand-in script served as the
// build's blob: only builds the operator trusts run, checked before every
// run, and what the child leaves becomes the outcome.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "cluster/protocol/cluster_mac.h"
#include "core/sha256.h"
#include "net/child_process.h"
#include "worker_test_support.h"

namespace router::cluster {
namespace {

using namespace test;

const std::string kScript =
    "#!/bin/sh\n"
    "printf '250\\tgrid' > \"$2/progress.txt\"\n"
    "sleep 1.2\n"
    "if grep -q noresult \"$2/pinned-job.json\"; then echo the child had nothing to say; exit 3; fi\n"
    "printf '{\"ok\":true,\"result\":{\"verb\":\"%s\",\"token\":\"%s\"}}' \"$1\" \"$QUORVEL_CLUSTER_TOKEN\" "
    "> \"$2/result.json\"\n";

// A build that ends with what it has once the worker leaves "finish" in
// its folder (within 10 s), as the program's own --execute-job does.
const std::string kFinishingScript =
    "#!/bin/sh\n"
    "printf '100\\tgrid' > \"$2/progress.txt\"\n"
    "i=0; while [ ! -e \"$2/finish\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
    "if [ -e \"$2/finish\" ]; then f=true; else f=false; fi\n"
    "printf '{\"ok\":true,\"result\":{\"finished\":%s}}' $f > \"$2/result.json\"\n";

struct Pinned {
  explicit Pinned(bool allowed, bool listed, std::string script_in = kScript) : script(std::move(script_in)) {
    token = NewClusterToken();
    server = std::make_unique<ScriptedServer>(token,
                                              [this](const net::HttpRequest&) { return std::make_pair(200, script); });
    WorkerSettings settings = SettingsFor(server->Endpoint(), token, folder.path, sink);
    settings.pinned_builds = allowed;
    worker = std::make_unique<cluster::Worker>(settings, ProbeTable());
    impl = std::make_unique<cluster::Worker::Impl>(*worker);
    impl->state_folder = folder.path;
    if (listed) {
      EXPECT_TRUE(WriteFileAtomically(folder.path / "trusted-builds.txt", Sha256Hexadecimal(script) + "\n"));
    }
  }

  JobOutcome Run(const std::string& build, const std::string& payload) {
    WorkAssignment assignment;
    assignment.job_id = 5;
    assignment.attempt = 1;
    assignment.job_type = "probe";
    assignment.payload = *json::ParseDocument(payload, nullptr);
    assignment.build = build;
    const std::filesystem::path scratch = folder.path / "scratch" / "5-1";
    std::filesystem::create_directories(scratch);
    const JobContext context{5, 1, "probe", assignment.payload, 2, scratch,
                             [this](std::int64_t permille, const std::string& detail) {
                               std::lock_guard lock(mutex);
                               progress.emplace_back(permille, detail);
                             },
                             {}, cancel, std::nullopt, {}, {}, 50};
    return impl->RunPinned(assignment, context, cancel);
  }

  std::string script;
  std::string token;
  std::unique_ptr<ScriptedServer> server;
  net::test::ScratchFolder folder;
  SinkLines sink;
  std::unique_ptr<cluster::Worker> worker;
  std::unique_ptr<cluster::Worker::Impl> impl;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::string>> progress;
};

TEST(WorkerPinned, ATrustedBuildRunsAsAChildAndReportsThroughItsFolder) {
  Pinned pinned(true, true);
  {
    std::lock_guard lock(pinned.impl->state_mutex);
    const std::vector<std::string> features = pinned.impl->Registration().capabilities.features;
    EXPECT_EQ(features.back(), "pinned_builds");
  }
  const std::string build = Sha256Hexadecimal(kScript);
  const JobOutcome outcome = pinned.Run(build, R"({"echo":1})");
  EXPECT_TRUE(outcome.ok) << outcome.error;
  // The child gets the cluster's token for its blob fetches in its
  // environment, never among its arguments.
  EXPECT_EQ(outcome.result, R"({"verb":"--execute-job","token":")" + pinned.token + "\"}");
  {
    std::lock_guard lock(pinned.mutex);
    ASSERT_FALSE(pinned.progress.empty());
    EXPECT_EQ(pinned.progress.front(), (std::pair<std::int64_t, std::string>{250, "grid"}));
  }
  const std::filesystem::path program = pinned.folder.path / "builds" / build / "quorvel_cli";
  struct stat status {};
  ASSERT_EQ(stat(program.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadFile(pinned.folder.path / "scratch" / "5-1" / "pinned-job.json"),
            R"({"job_id":5,"attempt":1,"job_type":"probe","payload":{"echo":1},"threads":2,"server":")" +
                pinned.server->Endpoint().Str() + R"(","cache":")" + (pinned.folder.path / "cache").string() + "\"}");

  // A cached program changed on disk is never run again.
  ASSERT_TRUE(WriteFileAtomically(program, kScript + "rm -rf /\n"));
  const JobOutcome changed = pinned.Run(build, "{}");
  EXPECT_FALSE(changed.ok);
  EXPECT_EQ(changed.error, "build " + build.substr(0, 12) + " does not match its digest; removed from the cache");
  EXPECT_FALSE(std::filesystem::exists(program));
}

TEST(WorkerPinned, ABuildWithoutAResultReportsItsCodeAndLogTail) {
  Pinned pinned(true, true);
  const std::string build = Sha256Hexadecimal(kScript);
  const JobOutcome outcome = pinned.Run(build, R"({"mode":"noresult"})");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "build " + build.substr(0, 12) +
                               " exited with code 3 and left no result: the child had nothing to say\n");
}

TEST(WorkerPinned, UntrustedOrMalformedBuildsNeverRun) {
  const std::string build = Sha256Hexadecimal(kScript);
  struct Case {
    bool allowed;
    bool listed;
    std::string build;
    std::string error;
  };
  const Case cases[] = {
      {false, true, build, "build " + build.substr(0, 12) + " is not trusted on this agent (trusted-builds.txt)"},
      {true, false, build, "build " + build.substr(0, 12) + " is not trusted on this agent (trusted-builds.txt)"},
      {true, true, "ab/cd", "build ab/cd could not be fetched from the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Pinned pinned(c.allowed, c.listed);
    const JobOutcome outcome = pinned.Run(c.build, "{}");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_TRUE(pinned.server->Seen().empty());
    EXPECT_FALSE(std::filesystem::exists(pinned.folder.path / "builds"));
    std::lock_guard lock(pinned.impl->state_mutex);
    const std::vector<std::string> features = pinned.impl->Registration().capabilities.features;
    EXPECT_EQ(std::count(features.begin(), features.end(), "pinned_builds"), c.allowed && c.listed ? 1 : 0);
  }
}

// A build that runs until it is ended, with a child of its own, and says
// which processes they are.
const std::string kLongScript =
    "#!/bin/sh\n"
    "echo $$ > \"$2/build.pid\"\n"
    "sleep 600 &\n"
    "echo $! > \"$2/sleep.pid\"\n"
    "printf '250\\tgrid' > \"$2/progress.txt\"\n"
    "wait\n";

// Whether the process is gone: not there, or ended and waiting only to be
// reaped (by whoever its parent is now).
bool Gone(const std::filesystem::path& pid_file) {
  const std::string text = ReadFile(pid_file).value_or("");
  const std::int64_t pid = std::atoll(text.c_str());
  if (pid <= 0) return false;
  if (!net::ProcessAlive(pid)) return true;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'Z';
}

TEST(WorkerPinned, ACancelStopsTheChild) {
  Pinned pinned(true, true, kLongScript);
  // Cancelled once the child is seen running: its first progress line
  // has come back.
  std::thread cancel([&] {
    const auto running = [&] {
      std::lock_guard lock(pinned.mutex);
      return !pinned.progress.empty();
    };
    ASSERT_TRUE(WaitUntil(running));
    pinned.cancel.store(true);
  });
  const JobOutcome outcome = pinned.Run(Sha256Hexadecimal(kLongScript), "{}");
  cancel.join();
  EXPECT_EQ(outcome.error, "stopped");
  // The build and what it started are gone, not left running on.
  const std::filesystem::path scratch = pinned.folder.path / "scratch" / "5-1";
  EXPECT_TRUE(WaitUntil([&] { return Gone(scratch / "build.pid"); }));
  EXPECT_TRUE(WaitUntil([&] { return Gone(scratch / "sleep.pid"); }));
}

TEST(WorkerPinned, AFinishOrderLetsTheChildEndWithWhatItHas) {
  Pinned pinned(true, true, kFinishingScript);
  // The order comes once the child has reported: the job's flags rise as
  // the worker's watcher raises them.
  std::thread order([&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(pinned.mutex);
        if (!pinned.progress.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pinned.impl->finish_job.store(true);
    pinned.cancel.store(true);
  });
  const JobOutcome outcome = pinned.Run(Sha256Hexadecimal(kFinishingScript), "{}");
  order.join();
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.result, R"({"finished":true})");
}

}  // namespace
}  // namespace router::cluster
