// Route optimisation on real boards, judged by KiCad 6: a demo board with
// its copper stripped is routed as net trees, the routed copper optimised,
// and both the routed and the optimised copy written, refilled and checked
// by KiCad's DRC. The optimised copy must have fewer vias or less copper,
// and no more unconnected items and no more copper violations than the
// routed one, under the board's own rules and under the routing defaults.
// Each board prints its figures before and after. Skipped where KiCad or its
// demo boards are absent.

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "demo_boards.h"
#include "kicad_judge.h"
#include "routing/optimise/route_optimisation.h"

namespace router::kicad {
namespace {

using routing::RouteQuality;
using test_support::KindsText;

std::string Figures(const RouteQuality &quality) {
  return "vias " + std::to_string(quality.vias) + ", length " +
         std::to_string(demo_boards::Millimetres(static_cast<std::int64_t>(quality.length_lower_nm))) +
         " mm, sharp joins " + std::to_string(quality.sharp_joins) + ", primitives " +
         std::to_string(quality.primitives);
}

class DemoBoardOptimisation : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
    folder_.emplace("quorvel-demo-optimisation-");
  }

  void RouteOptimiseAndJudge(const std::string &demo, const std::string &name) {
    const std::optional<demo_boards::RoutedDemo> routed = demo_boards::RouteDemoBoard(folder_->Path(), demo, name);
    ASSERT_TRUE(routed);
    const routing::RoutePreview &raw = routed->result.preview;
    ASSERT_FALSE(raw.Empty());

    // An unfinished net is admitted as incomplete.
    routing::RouteOptimisationPolicy policy;
    policy.allow_incomplete = true;
    const routing::RouteOptimisationResult result =
        routing::OptimiseRoute(routed->board, routed->result.scope, routed->config, raw, policy);
    std::cout << name << " routed:    " << Figures(result.before) << "\n"
              << name << " optimised: " << Figures(result.after) << " (admission "
              << routing::OptimisationAdmissionName(result.admission) << ", rounds " << result.rounds << ", kept "
              << result.accepted << " of " << result.evaluated << ", relays " << result.relays_applied << ", rejoins "
              << result.rejoins_applied << ", " << result.runtime_ns / 1000000 << " ms)\n";
    ASSERT_NE(result.admission, routing::OptimisationAdmission::Refused) << result.refusal;
    EXPECT_TRUE(result.after.vias < result.before.vias || result.after.length_upper_nm < result.before.length_lower_nm)
        << result.refusal;
    EXPECT_EQ(result.after_findings.size(), result.input_findings.size());

    const std::optional<demo_boards::Judgement> before = demo_boards::JudgeCopper(folder_->Path(), *routed, raw, name);
    ASSERT_TRUE(before);
    const std::optional<demo_boards::Judgement> after =
        demo_boards::JudgeCopper(folder_->Path(), *routed, result.route, name + "-optimised");
    ASSERT_TRUE(after);
    demo_boards::PrintJudgements(name, *before, *after);

    EXPECT_EQ(after->strict.vias, static_cast<std::int64_t>(result.after.vias));
    EXPECT_LE(after->strict.unconnected, before->strict.unconnected);
    EXPECT_LE(after->loose.unconnected, before->loose.unconnected);
    EXPECT_LE(after->strict.copper_violations, before->strict.copper_violations) << KindsText(after->strict);
    EXPECT_LE(after->loose.copper_violations, before->loose.copper_violations) << KindsText(after->loose);
    EXPECT_EQ(after->strict.by_kind.count("track_dangling"), 0u) << KindsText(after->strict);
  }

  std::optional<demo_boards::ScratchFolder> folder_;
};

TEST_F(DemoBoardOptimisation, EccPushPullLosesViasOrCopperWithoutANewKicadViolation) {
  RouteOptimiseAndJudge("ecc83", "ecc83-pp");
}

TEST_F(DemoBoardOptimisation, ComplexHierarchyLosesViasOrCopperWithoutANewKicadViolation) {
  RouteOptimiseAndJudge("complex_hierarchy", "complex_hierarchy");
}

TEST_F(DemoBoardOptimisation, FlatHierarchyLosesViasOrCopperWithoutANewKicadViolation) {
  RouteOptimiseAndJudge("flat_hierarchy", "flat_hierarchy");
}

TEST_F(DemoBoardOptimisation, PicProgrammerLosesViasOrCopperWithoutANewKicadViolation) {
  RouteOptimiseAndJudge("pic_programmer", "pic_programmer");
}

}  // namespace
}  // namespace router::kicad
