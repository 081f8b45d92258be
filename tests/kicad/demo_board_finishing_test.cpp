// Finishing judged by KiCad 6 on real boards: the KiCad-judged demo boards
// are routed as in the demo routing test, the routed copper is finished
// with the default finishing policy, and KiCad's DRC judges the copy before
// and after finishing. Finishing must add no copper violation under the
// routing defaults and no unconnected item.
//
// Each board prints its length, segment and arc counts before and after
// finishing and KiCad's unconnected items and copper violations under both
// sets of rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "demo_boards.h"
#include "kicad_judge.h"
#include "routing/model/routing_scope.h"
#include "routing/shape/finishing.h"

namespace router::kicad {
namespace {

using test_support::KindsText;

double LengthMm(const routing::RoutePreview& copper) {
  double nm = 0.0;
  for (const routing::RouteSegment& segment : copper.segments) {
    nm += std::hypot(static_cast<double>(segment.end.x - segment.start.x),
                     static_cast<double>(segment.end.y - segment.start.y));
  }
  for (const routing::RouteArc& arc : copper.arcs) nm += routing::ShapeOf(arc).length_nm;
  return nm / 1e6;
}

class DemoBoardFinishing : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
    folder_.emplace("quorvel-demo-finishing-");
  }

  void RouteFinishAndJudge(const std::string& demo, const std::string& name) {
    const std::optional<demo_boards::RoutedDemo> routed = demo_boards::RouteDemoBoard(folder_->Path(), demo, name);
    ASSERT_TRUE(routed);
    const routing::RoutePreview& raw = routed->result.preview;
    routing::RoutingScope scope;
    for (const Net& net : routed->board.nets) {
      if (net.number > 0) scope.net_ids.push_back(net.number);
    }
    std::sort(scope.net_ids.begin(), scope.net_ids.end());
    scope.net_ids.erase(std::unique(scope.net_ids.begin(), scope.net_ids.end()), scope.net_ids.end());
    const routing::FinishingResult finished = routing::FinishRoute(
        routed->board, scope, routed->config, raw, routing::FinishingPolicy{}, routing::RoutingTraceContext{});
    const routing::RoutePreview& copper = finished.preview;

    const std::optional<demo_boards::Judgement> before = demo_boards::JudgeCopper(folder_->Path(), *routed, raw, name);
    ASSERT_TRUE(before);
    const std::optional<demo_boards::Judgement> after =
        demo_boards::JudgeCopper(folder_->Path(), *routed, copper, name + "-finished");
    ASSERT_TRUE(after);

    std::cout << name << ": length " << LengthMm(raw) << " -> " << LengthMm(copper) << " mm, segments "
              << raw.segments.size() << " -> " << copper.segments.size() << ", arcs " << raw.arcs.size() << " -> "
              << copper.arcs.size() << "; merged " << finished.collinear_merged << ", corners " << finished.joins
              << ", curved " << finished.curved << ", refused by validation " << finished.refused_by_validation
              << ", hard findings " << finished.input_hard_findings << " -> " << finished.output_hard_findings
              << (finished.rolled_back ? ", rolled back" : "") << "\n";
    for (const auto& [code, count] : finished.refused_by_style) std::cout << "  refused " << code << " " << count << "\n";
    for (const routing::RoutingIssue& issue : finished.issues) std::cout << "  " << issue.code << ": " << issue.detail << "\n";
    demo_boards::PrintJudgements(name, *before, *after);

    EXPECT_FALSE(finished.rolled_back);
    EXPECT_LE(finished.output_hard_findings, finished.input_hard_findings);
    EXPECT_GT(finished.curved, 0u);
    EXPECT_EQ(after->written.arcs, copper.arcs.size());
    EXPECT_EQ(after->strict.arcs, static_cast<std::int64_t>(copper.arcs.size()));
    // Finishing adds no copper violation and joins everything it was given.
    EXPECT_LE(after->loose.copper_violations, before->loose.copper_violations) << KindsText(after->loose);
    EXPECT_LE(after->strict.unconnected, before->strict.unconnected);
    EXPECT_LE(after->loose.unconnected, before->loose.unconnected);
    EXPECT_EQ(after->strict.by_kind.count("track_dangling"), 0u) << KindsText(after->strict);
  }

  std::optional<demo_boards::ScratchFolder> folder_;
};

TEST_F(DemoBoardFinishing, EccPushPullFinishedCopyAddsNoViolationAndNoUnconnectedItem) {
  RouteFinishAndJudge("ecc83", "ecc83-pp");
}

TEST_F(DemoBoardFinishing, ComplexHierarchyFinishedCopyAddsNoViolationAndNoUnconnectedItem) {
  RouteFinishAndJudge("complex_hierarchy", "complex_hierarchy");
}

TEST_F(DemoBoardFinishing, FlatHierarchyFinishedCopyAddsNoViolationAndNoUnconnectedItem) {
  RouteFinishAndJudge("flat_hierarchy", "flat_hierarchy");
}

TEST_F(DemoBoardFinishing, PicProgrammerFinishedCopyAddsNoViolationAndNoUnconnectedItem) {
  RouteFinishAndJudge("pic_programmer", "pic_programmer");
}

}  // namespace
}  // namespace router::kicad
