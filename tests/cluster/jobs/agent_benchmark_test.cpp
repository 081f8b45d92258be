// The agent benchmark: its score, the built-in board it routes, what a
// stopped or failed run reports, and one whole run.

#include "cluster/jobs/agent_benchmark.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "cluster/jobs/benchmark_board.h"
#include "cluster/jobs/route_job.h"
#include "core/sha256.h"
#include "kicad/kicad_project.h"
#include "kicad/kicad_reader.h"

namespace router::cluster {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Gives each test a folder path named by process id and test name, so that test processes running
// side by side do not share one. The folder is removed but not created, which leaves making it to
// the benchmark.
class AgentBenchmarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel_benchmark_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

// Time is cut to whole milliseconds and raised to at least 1, so 400 us counts as 1 and 11,201,999
// us as 11201. The score is 5,600,000 divided by that and cut again: 5,600,000 / 11201 is about
// 499.95 and gives 499. A time of 0 is scored as 1, which avoids a division by zero.
TEST(BenchmarkScoreTest, TheScoreIsTheScaleOverWholeMillisecondsOfAtLeastOne) {
  EXPECT_EQ(BenchmarkElapsedMs(microseconds(400)), 1);
  EXPECT_EQ(BenchmarkElapsedMs(microseconds(1900)), 1);
  EXPECT_EQ(BenchmarkElapsedMs(microseconds(11'201'999)), 11201);
  EXPECT_EQ(BenchmarkScore(1), 5'600'000);
  EXPECT_EQ(BenchmarkScore(0), 5'600'000);
  EXPECT_EQ(BenchmarkScore(5600), 1000);
  EXPECT_EQ(BenchmarkScore(11201), 499);
}

TEST(BenchmarkBoardTest, TheBuiltInBoardIsAnUnroutedTwoLayerBoardWithItsProject) {
  const auto files = BenchmarkBoardFiles();
  ASSERT_EQ(files.size(), 2U);
  EXPECT_EQ(files[0].name, "benchmark.kicad_pcb");
  EXPECT_EQ(files[1].name, "benchmark.kicad_pro");
  // The search includes the carriage return, so a board whose line ends were changed to a bare
  // newline fails here.
  EXPECT_NE(files[0].contents.find("(version 20260206)\r\n"), std::string::npos);

  Board board = kicad::KicadReader{}.Parse(files[0].contents);
  board.RebuildDerivedData();
  std::size_t copper_layers = 0;
  for (const Layer& layer : board.layers) copper_layers += layer.copper ? 1 : 0;
  EXPECT_EQ(copper_layers, 2U);
  EXPECT_EQ(board.footprints.size(), 14U);
  std::size_t pads = 0;
  // A set, because many pads share a net: the 41 pads lie on 9 different nets, and pads without a
  // net are left out.
  std::set<std::string> nets;
  for (const Footprint& footprint : board.footprints) {
    pads += footprint.pads.size();
    for (const Pad& pad : footprint.pads) {
      if (!pad.net_name.empty()) nets.insert(pad.net_name);
    }
  }
  EXPECT_EQ(pads, 41U);
  EXPECT_EQ(nets.size(), 9U);
  EXPECT_TRUE(nets.contains("GND"));
  EXPECT_TRUE(board.tracks.empty() && board.vias.empty() && board.zones.empty());
  EXPECT_FALSE(board.airwires.empty());
  for (const CapabilityIssue& issue : board.issues) EXPECT_NE(issue.severity, 2) << issue.code << ": " << issue.message;
}

TEST_F(AgentBenchmarkTest, ARunRoutesTheBoardAndDigestsItsCopper) {
  const BenchmarkOutcome outcome = RunAgentBenchmark(folder_, nullptr);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.error, "");
  EXPECT_GE(outcome.elapsed_ms, 1);
  EXPECT_EQ(outcome.score, BenchmarkScore(outcome.elapsed_ms));
  EXPECT_EQ(outcome.connections_left, 0) << "the built-in board routes whole";
  // The run leaves its files behind, and the second route below reads the board from the same
  // folder.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "benchmark.kicad_pro"));
  kicad::ProjectReadResult project = kicad::ReadProjectRules(folder_ / "benchmark.kicad_pcb");
  ASSERT_TRUE(project.Found());
  EXPECT_EQ(project.rules->min_copper_edge_clearance, 500000);

  // The same route again gives the same copper: the digest is its SHA-256.
  const RouteJobResult again = RunRouteJob(BenchmarkJob(), folder_ / "benchmark.kicad_pcb", {}, nullptr, {});
  ASSERT_EQ(again.status, 0) << again.message;
  // Equal digests need byte-for-byte equal copper, so this also holds the router to giving the
  // same result on each run.
  EXPECT_EQ(outcome.digest, Sha256Hexadecimal(again.copper));
  EXPECT_EQ(outcome.connections_left, static_cast<std::int64_t>(again.connections_left));

  // The worker's report carries the same.
  const std::atomic<bool> stop{false};
  const cluster::BenchmarkReport report = AgentBenchmarkRunner()(folder_, stop);
  EXPECT_TRUE(report.ok) << report.error;
  // The digest is compared but not the time or the score, which differ from run to run.
  EXPECT_EQ(report.digest, outcome.digest);
}

TEST_F(AgentBenchmarkTest, AStoppedOrUnwrittenBenchmarkScoresNothing) {
  // Set before the run begins, so the stop does not depend on timing.
  const std::atomic<bool> stop{true};
  const BenchmarkOutcome stopped = RunAgentBenchmark(folder_, &stop);
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error, "the benchmark was stopped before its route ended");
  // A stopped run still reports the time it took, at least 1 ms, but its score stays 0 so that it
  // cannot pass for a fast one.
  EXPECT_GE(stopped.elapsed_ms, 1);
  EXPECT_EQ(stopped.score, 0);
  EXPECT_EQ(stopped.digest, "");

  std::filesystem::create_directories(folder_);
  // A plain file where a parent folder is needed makes the path below impossible to create,
  // whatever the user's permissions.
  std::ofstream(folder_ / "file") << "not a folder";
  const std::filesystem::path unmade = folder_ / "file" / "bench";
  const BenchmarkOutcome unwritten = RunAgentBenchmark(unmade, nullptr);
  EXPECT_FALSE(unwritten.ok);
  EXPECT_EQ(unwritten.error,
            "the benchmark board could not be written to " + (unmade / "benchmark.kicad_pcb").string());
  // Zero, unlike the stopped run's 1 or more, because the failure comes before any route is timed.
  EXPECT_EQ(unwritten.elapsed_ms, 0);
  EXPECT_EQ(unwritten.score, 0);
}

}  // namespace
}  // namespace router::cluster
