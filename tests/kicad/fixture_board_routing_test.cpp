// Small fixture boards, each built to show one way the router's picture of a
// board could part from KiCad's, routed and, where KiCad is installed,
// written as a routed copy for KiCad's own DRC to judge.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "kicad_judge.h"
#include "routing/legality/distance_kernels.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"

namespace router::kicad {
namespace {

namespace fs = std::filesystem;

const fs::path kData = QUORVEL_TEST_DATA;

// A scratch folder of the test, removed at its end.
class FixtureRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel_fixture_routing_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // KiCad's DRC of the board with `copper` added, under KiCad's default rules
  // (the fixtures have no project).
  test_support::DrcReport Judge(const fs::path& board_file, const Board& board,
                                const routing::RoutePreview& copper, const routing::RoutingStackup& stackup) {
    const fs::path copy = folder_ / "routed.kicad_pcb";
    const RoutedCopyResult written = WriteRoutedCopy(board_file, copy, board, copper, stackup);
    EXPECT_TRUE(written.written) << written.code << ": " << written.message;
    return test_support::ReadDrcReport(test_support::RunKicadScript("drc.py", {copy.string()}));
  }

  fs::path folder_;
};

// The straight line between the two pads crosses a 2 mm mounting hole whose
// pad is on the mask layers only: no copper marks the hole, yet copper must
// keep the hole clearance from it (KiCad's default, 0.25 mm, the routing
// clearance too).
TEST_F(FixtureRouting, TracksGoRoundAHoleThatNoCopperMarks) {
  const fs::path board_file = kData / "mounting_hole_without_copper_across_a_net.kicad_pcb";
  const Board board = KicadReader{}.Read(board_file);
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  const routing::MazeTreeRouteResult result = routing::RouteAllNetTrees(
      board, config, routing::TreeRoutingPolicy{}, routing::RoutingTraceContext{}, nullptr);
  ASSERT_TRUE(result.Complete()) << result.validation.findings.size();

  const Point hole{115000000, 110000000};
  const std::int64_t hole_radius = 1000000;
  for (const routing::RouteSegment& segment : result.preview.segments) {
    EXPECT_FALSE(routing::PointCloserThanToSegment(hole, segment.start, segment.end,
                                                   hole_radius + config.clearance + segment.width / 2))
        << segment.start.x << "," << segment.start.y << " - " << segment.end.x << "," << segment.end.y;
  }

  if (const auto absent = test_support::KicadJudgeAbsent(false)) GTEST_SKIP() << *absent;
  const test_support::DrcReport report = Judge(board_file, board, result.preview, config.stackup);
  ASSERT_TRUE(report.loaded) << report.failure;
  EXPECT_EQ(report.unconnected, 0);
  EXPECT_EQ(report.copper_violations, 0) << test_support::KindsText(report);
}

}  // namespace
}  // namespace router::kicad
