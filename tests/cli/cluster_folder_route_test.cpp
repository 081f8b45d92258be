// A combined route that hands its rip-up transactions to folder workers,
// real quorvel_cli processes on the same job folder: the copy is byte for
// byte the one the route makes alone, with one worker and with two, and a
// configuration of the coordinator's own travels with every job, so the
// workers answer under it rather than refusing. A beam search whose
// variants and branches are folder jobs stores the states it stores alone.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/records/routing_session.h"
#include "cli/cli_entry.h"
#include "cli_child.h"

namespace router::cli {
namespace {

namespace fs = std::filesystem;

// The board leaves eight nets open whatever is ripped: A crosses the path
// of B1 to B8 on the one layer routed, and the rip-up tries the eight
// together, long enough for workers polling the folder to take some.
constexpr int kIncomplete = 5;

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class ClusterFolderRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel_folder_route_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "one_net_across_eight_that_cross_it.kicad_pcb", Board());
  }
  void TearDown() override { fs::remove_all(folder_); }

  [[nodiscard]] fs::path Board() const { return folder_ / "crossed.kicad_pcb"; }

  // A folder worker process on `jobs`; its lines go to a file of its own.
  pid_t StartWorker(const fs::path& jobs, int index) {
    const std::vector<std::string> words = {
        QUORVEL_CLI_PROGRAM, "--cluster-worker", jobs.string(), "--source", Board().string(), "--cluster-idle", "4"};
    const std::string out = (folder_ / ("worker" + std::to_string(index) + ".txt")).string();
    return test::StartCliChild(words, out, out);
  }

  // The route, in this process, writing `copy`; its exit code.
  int Route(const fs::path& copy, std::vector<std::string> more) {
    std::vector<std::string> kept = {"--here",         "--route-combined",    Board().string(),   "--source",
                                     Board().string(), "--rip-up-completion", "--no-route-layer", "B.Cu",
                                     "--output",       copy.string()};
    kept.insert(kept.end(), more.begin(), more.end());
    std::ostringstream out, err;
    const int code = RunCommandLine(app::CliWords(kept.begin(), kept.end()), out, err);
    last_out_ = out.str();
    last_err_ = err.str();
    return code;
  }

  // The copy of a route helped by `workers` folder workers.
  std::string Helped(int workers, const std::string& name, std::vector<std::string> more = {}) {
    const fs::path jobs = folder_ / (name + "-jobs");
    std::vector<pid_t> children;
    for (int i = 0; i < workers; ++i) children.push_back(StartWorker(jobs, i));
    more.push_back("--cluster-dir");
    more.push_back(jobs.string());
    const fs::path copy = folder_ / (name + ".kicad_pcb");
    EXPECT_EQ(Route(copy, more), kIncomplete) << last_err_;
    for (const pid_t child : children) {
      int status = 0;
      EXPECT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Every answer names its job and is an outcome: no worker refused the
    // jobs' settings.
    std::size_t answers = 0;
    for (const auto& entry : fs::directory_iterator(jobs / "results")) {
      ++answers;
      const std::string text = FileText(entry.path());
      EXPECT_TRUE(text.starts_with("question_sha256 ")) << entry.path();
      EXPECT_TRUE(text.substr(text.find('\n') + 1).starts_with("router-rip-up-outcome 1\n")) << entry.path();
    }
    EXPECT_GT(answers, 0u);
    return FileText(copy);
  }

  fs::path folder_;
  std::string last_out_;
  std::string last_err_;
};

TEST_F(ClusterFolderRoute, OneWorkerOrTwoGiveTheCopyOfTheRouteAlone) {
  const fs::path alone = folder_ / "alone.kicad_pcb";
  ASSERT_EQ(Route(alone, {}), kIncomplete) << last_err_;
  const std::string expected = FileText(alone);
  ASSERT_FALSE(expected.empty());
  // One round of eight transactions: the batch a runner is handed.
  EXPECT_NE(last_out_.find("combined_rip_up: 0 transaction(s) kept; 0 of 8 step(s)"), std::string::npos) << last_out_;
  EXPECT_EQ(Helped(0, "none"), expected);
  EXPECT_EQ(Helped(1, "one"), expected);
  EXPECT_EQ(Helped(2, "two"), expected);
}

TEST_F(ClusterFolderRoute, TheCoordinatorsOwnConfigurationTravelsWithItsJobs) {
  const fs::path config = folder_ / "config.yml";
  std::ofstream(config) << "version: 1\nrouting:\n  clearance_mm: 0.2\n  trace_width_mm: 0.2\n";
  const fs::path alone = folder_ / "alone.kicad_pcb";
  ASSERT_EQ(Route(alone, {"--config", config.string()}), kIncomplete) << last_err_;
  EXPECT_EQ(Helped(1, "one", {"--config", config.string()}), FileText(alone));
}

// The copper of every state of a session, in byte order.
std::vector<std::string> StateCopper(const fs::path& path) {
  std::string error;
  const std::unique_ptr<app::RoutingSession> session = app::RoutingSession::Open(path, error);
  EXPECT_TRUE(session) << error;
  std::vector<std::string> copper;
  if (!session) return copper;
  for (const app::SessionState& state : session->States()) {
    copper.push_back(session->Copper(state.id).value_or(std::string()));
  }
  std::sort(copper.begin(), copper.end());
  return copper;
}

TEST_F(ClusterFolderRoute, ABeamHelpedByAWorkerStoresTheStatesOfTheBeamAlone) {
  const auto beam = [&](const std::string& name, std::vector<std::string> more) {
    std::vector<std::string> words = {"--here",         "--route-beam",     Board().string(),
                                      "--source",       Board().string(),   "--session",
                                      (folder_ / (name + ".sqlite")).string(), "--no-route-layer",
                                      "B.Cu",           "--beam-variants",  "3",
                                      "--beam-width",   "2",                "--output",
                                      (folder_ / (name + ".kicad_pcb")).string()};
    words.insert(words.end(), more.begin(), more.end());
    std::ostringstream out, err;
    const int code = RunCommandLine(app::CliWords(words.begin(), words.end()), out, err);
    last_out_ = out.str();
    last_err_ = err.str();
    return code;
  };
  ASSERT_EQ(beam("alone", {}), kIncomplete) << last_err_;
  const fs::path jobs = folder_ / "beam-jobs";
  const pid_t worker = StartWorker(jobs, 0);
  EXPECT_EQ(beam("helped", {"--cluster-dir", jobs.string()}), kIncomplete) << last_err_;
  int status = 0;
  EXPECT_EQ(::waitpid(worker, &status, 0), worker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Three variants and two finals, whoever answered them.
  EXPECT_EQ(FileNames(jobs / "results").size(), 5u);
  // The folder's branches store no stages between variant and final; every
  // state they store is one the beam alone stored.
  const std::vector<std::string> alone = StateCopper(folder_ / "alone.sqlite");
  const std::vector<std::string> helped = StateCopper(folder_ / "helped.sqlite");
  EXPECT_FALSE(helped.empty());
  EXPECT_TRUE(std::includes(alone.begin(), alone.end(), helped.begin(), helped.end()));
  EXPECT_EQ(FileText(folder_ / "helped.kicad_pcb"), FileText(folder_ / "alone.kicad_pcb"));
}

}  // namespace
}  // namespace router::cli
