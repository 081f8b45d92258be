// A real board routed end to end and judged by KiCad 6: a demo board with
// its copper stripped is read, routed as net trees with the default policy,
// written as a routed copy, refilled and checked by KiCad's own DRC.
//
// The router does not yet take the board's own clearances and widths; it
// routes with its defaults (0.25 mm track and clearance, 0.8/0.4 mm vias). A
// DRC violation is therefore acceptable only where the board asks for more
// than that. The test shows it by judging the copy twice: once under the
// board's own rules, and once with every board rule that is stricter than
// the routing defaults loosened to them. The second DRC must find no copper
// violation at all; whatever the first finds on top is then explained by a
// stricter board rule. Skipped where KiCad or its demo boards are absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "demo_boards.h"
#include "kicad_judge.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/tree/maze_tree_result.h"

namespace router::kicad {
namespace {

using demo_boards::Millimetres;
using routing::MazeTreeRouteResult;
using routing::NetTreeRouteRecord;
using test_support::KicadJudgeAbsent;
using test_support::KindsText;

class DemoBoardRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED_JUDGE(KicadJudgeAbsent(true));
    folder_.emplace("quorvel-demo-routing-");
  }

  // Strips, reads, routes, writes and judges one demo board.
  void RouteAndJudge(const std::string& demo, const std::string& name) {
    const std::optional<demo_boards::RoutedDemo> routed = demo_boards::RouteDemoBoard(folder_->Path(), demo, name);
    ASSERT_TRUE(routed);
    const MazeTreeRouteResult& result = routed->result;
    std::uint64_t routed_branches = 0;
    std::uint64_t unrouted = 0;
    for (const NetTreeRouteRecord& record : result.nets) {
      routed_branches += record.routed_branches;
      unrouted += record.unrouted_branches;
    }
    std::int64_t laid_nm = 0;
    for (const routing::RouteSegment& segment : result.preview.segments) {
      laid_nm += routing::RouteSegmentLengthNm(segment.start, segment.end);
    }
    std::cout << name << ": branches routed " << routed_branches << " of " << routed_branches + unrouted << ", vias "
              << result.preview.vias.size() << ", branch length " << Millimetres(result.branch_metrics.route_length_nm)
              << " mm, laid length " << Millimetres(laid_nm) << " mm, status " << static_cast<int>(result.status)
              << ", validation findings " << result.validation.findings.size() << "\n";
    for (const NetTreeRouteRecord& record : result.nets) {
      if (record.intent.branches.empty() || (record.unrouted_branches == 0 && record.connected)) continue;
      std::cout << "  net " << record.intent.net_id << ": " << record.routed_branches << " routed, "
                << record.unrouted_branches << " unrouted, " << (record.connected ? "connected" : "not connected");
      for (const routing::FailedBranch& failed : record.failed_branches) std::cout << ", " << failed.code;
      std::cout << "\n";
    }
    for (const routing::RoutingIssue& finding : result.validation.findings) {
      std::cout << "  finding " << finding.code << ": " << finding.detail << "\n";
    }
    ASSERT_GT(routed_branches, 0u);
    // The run's tally of connections left is counted from its own copper.
    for (const routing::RoutingIssue& issue : result.issues) {
      EXPECT_NE(issue.code, "ROUTING_TALLY_DISAGREES_WITH_BOARD") << issue.detail;
    }
    // The only finding the copy may carry is the disconnection of a net
    // with a branch the router could not place.
    std::vector<std::string> expected_findings;
    for (const NetTreeRouteRecord& record : result.nets) {
      if (record.unrouted_branches > 0) expected_findings.push_back("net " + std::to_string(record.intent.net_id));
    }
    for (const routing::RoutingIssue& finding : result.validation.findings) {
      EXPECT_TRUE(finding.code == "ROUTING_TERMINALS_DISCONNECTED" &&
                  std::find(expected_findings.begin(), expected_findings.end(), finding.detail) !=
                      expected_findings.end())
          << finding.code << ": " << finding.detail;
    }

    // The copy keeps the board's own project file, so that KiCad judges it
    // by the board's net classes and design rules.
    const std::optional<demo_boards::Judgement> judged =
        demo_boards::JudgeCopper(folder_->Path(), *routed, result.preview, name);
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->written.vias, result.preview.vias.size());
    const test_support::DrcReport& strict = judged->strict;
    std::cout << name << " under the board's rules: unconnected " << strict.unconnected << ", copper violations "
              << strict.copper_violations << " (" << KindsText(strict) << ")\n";
    EXPECT_EQ(strict.vias, static_cast<std::int64_t>(result.preview.vias.size()));
    // Every branch the router calls routed is copper KiCad sees connected:
    // KiCad's unconnected items come from the unrouted branches alone.
    EXPECT_LE(strict.unconnected, static_cast<std::int64_t>(unrouted));
    // A track end that joins nothing is a fault under any rules.
    EXPECT_EQ(strict.by_kind.count("track_dangling"), 0u) << KindsText(strict);

    const test_support::DrcReport& loose = judged->loose;
    std::cout << name << " under the routing defaults: unconnected " << loose.unconnected << ", copper violations "
              << loose.copper_violations << " (" << KindsText(loose) << ")\n";
    EXPECT_EQ(loose.copper_violations, 0) << KindsText(loose);
    EXPECT_EQ(loose.unconnected, strict.unconnected);
  }

  std::optional<demo_boards::ScratchFolder> folder_;
};

TEST_F(DemoBoardRouting, EccPushPullRoutedCopyLoadsInKicadWithEveryCopperViolationFromAStricterBoardRule) {
  RouteAndJudge("ecc83", "ecc83-pp");
}

TEST_F(DemoBoardRouting, ComplexHierarchyRoutedCopyLoadsInKicadWithEveryCopperViolationFromAStricterBoardRule) {
  RouteAndJudge("complex_hierarchy", "complex_hierarchy");
}

// Nineteen texts on the copper layers.
TEST_F(DemoBoardRouting, FlatHierarchyRoutedCopyLoadsInKicadWithEveryCopperViolationFromAStricterBoardRule) {
  RouteAndJudge("flat_hierarchy", "flat_hierarchy");
}

// Copper text, a solder jumper of custom pads and two nets the router cannot
// finish: the board's text must be kept clear and the jumper's pads joined
// wherever copper reaches into their polygons.
TEST_F(DemoBoardRouting, PicProgrammerRoutedCopyLoadsInKicadWithEveryCopperViolationFromAStricterBoardRule) {
  RouteAndJudge("pic_programmer", "pic_programmer");
}

// A minute or more of routing each in an optimised build and about five
// minutes together under the sanitizers, which would dominate a CI run: run
// only when QUORVEL_SLOW_DEMO_BOARDS is set. Both boards carry zones whose
// vias the router must neither strand nor keep for an unfilled outline.
TEST_F(DemoBoardRouting, SlowerDemoBoardsLoadInKicadWithEveryCopperViolationFromAStricterBoardRule) {
  if (std::getenv("QUORVEL_SLOW_DEMO_BOARDS") == nullptr) {
    GTEST_SKIP() << "set QUORVEL_SLOW_DEMO_BOARDS to route interf_u and carte_test too";
  }
  RouteAndJudge("interf_u", "interf_u");
  RouteAndJudge("test_xil_95108", "carte_test");
}

}  // namespace
}  // namespace router::kicad
