// The topological pipeline on real boards: a KiCad demo board with its
// copper stripped is routed by the grid stage (net trees, default policy),
// and what the grid stage left open is handed to the topological pipeline
// on the board carrying the grid copper. Its copper must pass validation,
// on its own against that board and together with the grid copper against
// the bare board, and on interf_u it must join connections the grid stage
// did not. Skipped where KiCad or its demo boards are absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "geometry/routing_partition.h"
#include "kicad/kicad_reader.h"
#include "kicad_judge.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/topological_pipeline.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/validate/routing_validator.h"

namespace router::kicad {
namespace {

namespace fs = std::filesystem;
using routing::RoutingConfig;
using routing::RoutingIssue;

using Clock = std::chrono::steady_clock;

// As the topological board verb runs the pipeline by default.
constexpr std::uint64_t kPasses = 12;
constexpr std::uint64_t kPatience = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The nets that still have an open connection on the board.
routing::RoutingScope OpenNets(const Board& board) {
  std::set<std::int32_t> nets;
  for (const Airwire& airwire : board.airwires) nets.insert(airwire.net);
  routing::RoutingScope scope;
  scope.net_ids.assign(nets.begin(), nets.end());
  return scope;
}

// Nets with an open connection are reported as disconnected; nothing else
// may be found.
void ExpectOnlyOpenNetsDisconnected(const std::vector<RoutingIssue>& findings, const routing::RoutingScope& open,
                                    const std::string& what) {
  for (const RoutingIssue& finding : findings) {
    bool open_net = false;
    for (const std::int32_t net : open.net_ids) open_net = open_net || finding.detail == "net " + std::to_string(net);
    EXPECT_TRUE(finding.code == "ROUTING_TERMINALS_DISCONNECTED" && open_net)
        << what << ": " << finding.code << ": " << finding.detail;
  }
}

class TopologicalDemoBoard : public ::testing::Test {
 protected:
  // Both boards take a minute or more under the sanitizers (most of it in
  // the grid stage and in free-space searches around the grid copper), so
  // they run only when QUORVEL_TOPOLOGICAL_DEMO_BOARDS is set.
  void SetUp() override {
    if (std::getenv("QUORVEL_TOPOLOGICAL_DEMO_BOARDS") == nullptr) {
      GTEST_SKIP() << "set QUORVEL_TOPOLOGICAL_DEMO_BOARDS to route the remainder of pic_programmer and interf_u";
    }
    QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
    folder_ = fs::temp_directory_path() / ("quorvel-topological-demo-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // Routes the board's remainder and checks its copper; `joined` gets the
  // connections the topological pipeline joined.
  void RouteRemainder(const std::string& demo, const std::string& name, std::uint64_t& joined) {
    const fs::path source = fs::path(test_support::kKicadDemos) / demo / (name + ".kicad_pcb");
    ASSERT_TRUE(fs::exists(source)) << source;
    const fs::path stripped = folder_ / (name + "-stripped.kicad_pcb");
    ASSERT_EQ(test_support::RunKicadScript("strip_copper.py", {source.string(), stripped.string()}).exit_code, 0);
    const Board board = KicadReader{}.Read(stripped);
    ASSERT_TRUE(board.tracks.empty() && board.vias.empty());
    RoutingConfig config;
    config.stackup = routing::RoutingStackupForBoard(board);

    const Clock::time_point grid_start = Clock::now();
    const routing::MazeTreeRouteResult grid = routing::RouteAllNetTrees(
        board, config, routing::TreeRoutingPolicy{}, routing::RoutingTraceContext{}, nullptr);
    const Clock::duration grid_time = Clock::now() - grid_start;

    Board working = board;
    routing::LayPreview(working, grid.preview, config.stackup);
    working.RebuildDerivedData();
    const routing::RoutingScope open = OpenNets(working);
    const std::uint64_t open_before = working.airwires.size();
    ASSERT_GT(open_before, 0u) << name << ": the grid stage left nothing for the topological pipeline";

    // Taut paths run at any angle: the topological stage routes, and its
    // copper is judged, under the any-angle policy.
    RoutingConfig any_angle = config;
    any_angle.angle_policy = routing::AnglePolicy::AnyAngle;
    const Clock::time_point topo_start = Clock::now();
    const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(working);
    const routing::TopologicalRouteResult topo =
        routing::RouteTopologically(working, partition, open, any_angle, routing::RoutingRules{}, kPasses,
                                    routing::RoutingTraceContext{}, kPatience, nullptr);
    const Clock::duration topo_time = Clock::now() - topo_start;

    Board finished = working;
    routing::LayPreview(finished, topo.realisation.preview, config.stackup);
    finished.RebuildDerivedData();
    const std::uint64_t open_after = finished.airwires.size();
    ASSERT_LE(open_after, open_before);
    joined = open_before - open_after;
    std::cout << name << ": grid stage " << Seconds(grid_time) << " s left " << open_before
              << " open connection(s) on " << open.net_ids.size() << " net(s); topological pipeline "
              << Seconds(topo_time) << " s, " << topo.iterations << " pass(es), sections realised "
              << topo.realisation.realised << " of " << topo.realisation.sections.size() << ", connections joined "
              << joined << ", validation findings " << topo.validation.findings.size() << "; detours lifted "
              << topo.realisation.detours_lifted << ", re-routed " << topo.realisation.detours_rerouted
              << ", still blocked " << topo.realisation.detours_stuck << "\n";
    for (const routing::RealisedSection& section : topo.realisation.sections) {
      if (section.outcome == routing::RealisationOutcome::realised) continue;
      std::cout << "  section " << section.section << " " << routing::RealisationOutcomeName(section.outcome) << ": "
                << section.detail << "\n";
    }
    for (const RoutingIssue& finding : topo.validation.findings) {
      std::cout << "  finding " << finding.code << ": " << finding.detail << "\n";
    }

    ExpectOnlyOpenNetsDisconnected(topo.validation.findings, OpenNets(finished), name + " (topological copper)");

    routing::RoutePreview combined = grid.preview;
    combined.segments.insert(combined.segments.end(), topo.realisation.preview.segments.begin(),
                             topo.realisation.preview.segments.end());
    combined.vias.insert(combined.vias.end(), topo.realisation.preview.vias.begin(),
                         topo.realisation.preview.vias.end());
    std::set<std::int32_t> all;
    for (const Net& net : board.nets) {
      if (net.number > 0) all.insert(net.number);
    }
    const routing::RoutingScope every{{all.begin(), all.end()}, {}};
    const routing::RouteValidationReport whole = routing::ValidateRoutePreview(board, every, any_angle, combined);
    for (const RoutingIssue& finding : whole.findings) {
      std::cout << "  whole-board finding " << finding.code << ": " << finding.detail << "\n";
    }
    ExpectOnlyOpenNetsDisconnected(whole.findings, OpenNets(finished), name + " (grid and topological copper)");
  }

  fs::path folder_;
};

// The grid stage leaves two long connections whose corridors are blocked by
// grid copper on the first layer, the only layer layer assignment gives a
// section that meets no other (the second is free for both); what is
// checked here is that the refused sections leave the copper valid.
TEST_F(TopologicalDemoBoard, PicProgrammerRemainderLeavesValidCopper) {
  std::uint64_t joined = 0;
  RouteRemainder("pic_programmer", "pic_programmer", joined);
}

TEST_F(TopologicalDemoBoard, InterfURemainderIsPartlyJoinedWithValidCopper) {
  std::uint64_t joined = 0;
  RouteRemainder("interf_u", "interf_u", joined);
  EXPECT_GT(joined, 0u) << "the topological pipeline joined nothing the grid stage left open";
}

}  // namespace
}  // namespace router::kicad
