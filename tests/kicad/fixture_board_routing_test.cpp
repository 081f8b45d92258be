// Small fixture boards, each built to show one way the router's picture of a
// board could part from KiCad's: routed, or probed with the router's
// legality tests, and, where KiCad is installed, written as a routed copy
// for KiCad's own DRC to judge.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "kicad_judge.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/capability_evaluation.h"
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

  // The routing configuration of a fixture board under KiCad's default
  // clearance, 0.2 mm, the judge's rule for a board without a project.
  static routing::RoutingConfig DefaultRulesConfig(const Board& board) {
    routing::RoutingConfig config;
    config.stackup = routing::RoutingStackupForBoard(board);
    config.clearance = 200000;
    return config;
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

  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(false));
  const test_support::DrcReport report = Judge(board_file, board, result.preview, config.stackup);
  ASSERT_TRUE(report.loaded) << report.failure;
  EXPECT_EQ(report.unconnected, 0);
  EXPECT_EQ(report.copper_violations, 0) << test_support::KindsText(report);
}

// A custom pad's polygon drawn with a 0.254 mm stroke: its copper reaches
// 0.127 mm past the polygon, corners round. Tracks moved towards the pad
// until the router refuses them, along a straight side and at a corner,
// keep KiCad's clearance from the copper KiCad draws.
TEST_F(FixtureRouting, TracksAsCloseAsTheRouterAdmitsKeepTheClearanceOfAStrokedCustomPad) {
  const fs::path board_file = kData / "stroked_custom_pad.kicad_pcb";
  const Board board = KicadReader{}.Read(board_file);
  routing::RoutingConfig config = DefaultRulesConfig(board);
  config.angle_policy = routing::AnglePolicy::Octilinear;
  const routing::RoutingGeometry geometry = routing::BuildRoutingGeometry(board, config);
  ASSERT_TRUE(geometry.Valid());
  const std::int64_t reach = config.clearance + config.trace_width / 2;

  // A track of `half` each way along `along` from `from` + t * `towards`
  // (vectors in nanometres per millimetre of t); the largest legal t, in
  // nanometres, found between 0 (far off, legal) and 3 mm (on the pad).
  struct Probe {
    Point from;
    Point towards;
    Point along;
    Point nearest;  // the drawn polygon's point nearest the track
  };
  const Point pad{115000000, 110000000};
  const Probe probes[] = {
      // Leftwards to the right side, at x = 116.5 mm.
      {{pad.x + 4500000, pad.y}, {-1, 0}, {0, 1500000}, {pad.x + 1500000, pad.y}},
      // Down and right to the top-left corner, at (113.5, 109) mm.
      {{pad.x - 1500000 - 2121320, pad.y - 1000000 - 2121320},
       {1, 1},
       {1000000, -1000000},
       {pad.x - 1500000, pad.y - 1000000}},
  };
  const std::int64_t half_stroke = 127000;
  routing::RoutePreview copper;
  for (const Probe& probe : probes) {
    const auto track = [&](std::int64_t t) {
      const Point centre{probe.from.x + probe.towards.x * t, probe.from.y + probe.towards.y * t};
      return routing::RouteSegment{{centre.x - probe.along.x, centre.y - probe.along.y},
                                   {centre.x + probe.along.x, centre.y + probe.along.y},
                                   0,
                                   config.trace_width,
                                   2};
    };
    const auto legal = [&](std::int64_t t) {
      const routing::RouteSegment segment = track(t);
      return routing::IsRoutingSegmentLegal(geometry, segment.start, segment.end, 0, 2, reach, config.angle_policy);
    };
    std::int64_t low = 0;
    std::int64_t high = 3000000;
    ASSERT_TRUE(legal(low));
    ASSERT_FALSE(legal(high));
    while (high - low > 1) {
      const std::int64_t middle = low + (high - low) / 2;
      (legal(middle) ? low : high) = middle;
    }
    // The track keeps the clearance from the stroke, not from the points.
    const routing::RouteSegment closest = track(low);
    EXPECT_FALSE(routing::PointCloserThanToSegment(probe.nearest, closest.start, closest.end, half_stroke + reach));
    copper.segments.push_back(closest);
  }

  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(false));
  const test_support::DrcReport report = Judge(board_file, board, copper, config.stackup);
  ASSERT_TRUE(report.loaded) << report.failure;
  EXPECT_EQ(report.by_kind.count("clearance"), 0U) << test_support::KindsText(report);
}

// A solder jumper's pads drawn as teeth over square anchors, the teeth of
// one pad pointing up, of the other down, and each net's other pad beyond
// the other net's teeth. The router takes each pad as the union of its
// teeth and anchor: a track lowered onto the teeth keeps the clearance from
// their tips, not from the anchor, and both nets route round the other's
// teeth to a board KiCad passes.
TEST_F(FixtureRouting, TeethOfACustomPadOfSeveralPolygonsKeepTheirClearance) {
  const fs::path board_file = kData / "solder_jumper_custom_pads.kicad_pcb";
  const Board board = KicadReader{}.Read(board_file);
  const routing::RoutingConfig config = DefaultRulesConfig(board);
  ASSERT_TRUE(routing::EvaluateRoutingCapabilities(board, config).Allowed());

  // A level track of net 2 lowered onto the teeth of pad 1, whose middle
  // tip lies at (114.025, 109) mm, 0.3 mm above its anchor.
  const routing::RoutingGeometry geometry = routing::BuildRoutingGeometry(board, config);
  ASSERT_TRUE(geometry.Valid());
  const std::int64_t reach = config.clearance + config.trace_width / 2;
  const Point tip{114025000, 109000000};
  const auto legal = [&](std::int64_t y) {
    return routing::IsRoutingSegmentLegal(geometry, {tip.x - 300000, y}, {tip.x + 300000, y}, 0, 2, reach,
                                          config.angle_policy);
  };
  std::int64_t low = tip.y - 3000000;
  std::int64_t high = tip.y + 300000;
  ASSERT_TRUE(legal(low));
  ASSERT_FALSE(legal(high));
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    (legal(middle) ? low : high) = middle;
  }
  EXPECT_LE(low, tip.y - reach);

  const routing::MazeTreeRouteResult result = routing::RouteAllNetTrees(
      board, config, routing::TreeRoutingPolicy{}, routing::RoutingTraceContext{}, nullptr);
  ASSERT_TRUE(result.Complete()) << result.validation.findings.size();
  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(false));
  const test_support::DrcReport report = Judge(board_file, board, result.preview, config.stackup);
  ASSERT_TRUE(report.loaded) << report.failure;
  EXPECT_EQ(report.unconnected, 0);
  EXPECT_EQ(report.copper_violations, 0) << test_support::KindsText(report);
}

}  // namespace
}  // namespace router::kicad
