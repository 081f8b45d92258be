// Route optimisation on real boards, judged by KiCad 6: a demo board with
// its copper stripped is routed as net trees, the routed copper optimised,
// and both the routed and the optimised copy written, refilled and checked
// by KiCad's DRC. The optimised copy must have fewer vias or less copper,
// and no more unconnected items and no more copper violations than the
// routed one, under the board's own rules and under the routing defaults.
// Skipped where KiCad or its demo boards are absent.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "demo_board_folder.h"
#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "kicad_judge.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"

namespace router::kicad {
namespace {

namespace fs = std::filesystem;
using routing::RouteQuality;
using routing::RoutingConfig;
using test_support::DrcReport;
using test_support::KindsText;
using test_support::ReadDrcReport;
using test_support::RunKicadScript;

std::string Mm(std::int64_t nm) { return std::to_string(static_cast<double>(nm) / 1e6); }

struct Judgement {
  DrcReport strict;  // under the board's rules
  DrcReport loose;   // under the routing defaults
};

std::string Figures(const RouteQuality& quality) {
  return "vias " + std::to_string(quality.vias) + ", length " + Mm(static_cast<std::int64_t>(quality.length_lower_nm)) +
         " mm, sharp joins " + std::to_string(quality.sharp_joins) + ", primitives " +
         std::to_string(quality.primitives);
}

class DemoBoardOptimisation : public test_support::DemoBoardFolder {
 protected:
  // Writes the copper as a copy of the stripped board and has KiCad judge it
  // under both sets of rules.
  std::optional<Judgement> Judge(const fs::path& stripped, const Board& board, const RoutingConfig& config,
                                 const routing::RoutePreview& copper, const std::string& label) {
    const fs::path copy = folder_ / (label + ".kicad_pcb");
    const RoutedCopyResult written = WriteRoutedCopy(stripped, copy, board, copper, config.stackup);
    EXPECT_TRUE(written.written) << written.code << ": " << written.message;
    if (!written.written) return std::nullopt;
    const fs::path judged = folder_ / (label + "-judged.kicad_pcb");
    const std::optional<std::string> refill_failed =
        test_support::RefillUnderProject(fs::path(stripped).replace_extension(".kicad_pro"), copy, judged);
    EXPECT_FALSE(refill_failed) << *refill_failed;
    if (refill_failed) return std::nullopt;
    Judgement judgement;
    judgement.strict = ReadDrcReport(RunKicadScript("drc.py", {judged.string()}));
    EXPECT_EQ(test_support::LoosenProjectRules(fs::path(judged).replace_extension(".kicad_pro"), config.trace_width,
                                               config.clearance, config.via_diameter, config.via_drill)
                  .exit_code,
              0);
    judgement.loose = ReadDrcReport(RunKicadScript("drc.py", {judged.string()}));
    EXPECT_TRUE(judgement.strict.loaded) << judgement.strict.failure;
    EXPECT_TRUE(judgement.loose.loaded) << judgement.loose.failure;
    if (!judgement.strict.loaded || !judgement.loose.loaded) return std::nullopt;
    std::cout << label << ": unconnected " << judgement.strict.unconnected
              << ", copper violations under the board's rules " << judgement.strict.copper_violations << " ("
              << KindsText(judgement.strict) << "), under the routing defaults " << judgement.loose.copper_violations
              << " (" << KindsText(judgement.loose) << ")\n";
    return judgement;
  }

  void RouteOptimiseAndJudge(const std::string& demo, const std::string& name) {
    const fs::path stripped = StrippedDemo(demo, name);
    ASSERT_FALSE(stripped.empty());
    const Board board = KicadReader{}.Read(stripped);
    RoutingConfig config;
    config.stackup = routing::RoutingStackupForBoard(board);
    const routing::MazeTreeRouteResult routed =
        routing::RouteAllNetTrees(board, config, routing::TreeRoutingPolicy{}, routing::RoutingTraceContext{}, nullptr);
    ASSERT_FALSE(routed.preview.Empty());

    // As the optimise verb fills it; an unfinished net is admitted as incomplete.
    routing::RouteOptimisationPolicy policy;
    policy.allow_incomplete = true;
    const routing::RouteOptimisationResult result =
        routing::OptimiseRoute(board, routed.scope, config, routed.preview, policy);
    std::cout << name << " routed:    " << Figures(result.before) << "\n"
              << name << " optimised: " << Figures(result.after) << " (admission "
              << routing::OptimisationAdmissionName(result.admission) << ", rounds " << result.rounds << ", kept "
              << result.accepted << " of " << result.evaluated << ", " << result.runtime_ns / 1000000 << " ms)\n";
    ASSERT_NE(result.admission, routing::OptimisationAdmission::Refused) << result.refusal;
    EXPECT_TRUE(result.after.vias < result.before.vias || result.after.length_upper_nm < result.before.length_lower_nm)
        << result.refusal;
    EXPECT_EQ(result.after_findings.size(), result.input_findings.size());

    const std::optional<Judgement> before = Judge(stripped, board, config, routed.preview, name + "-routed");
    const std::optional<Judgement> after = Judge(stripped, board, config, result.route, name + "-optimised");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->strict.vias, static_cast<std::int64_t>(result.after.vias));
    EXPECT_LE(after->strict.unconnected, before->strict.unconnected);
    EXPECT_LE(after->strict.copper_violations, before->strict.copper_violations) << KindsText(after->strict);
    EXPECT_LE(after->loose.copper_violations, before->loose.copper_violations) << KindsText(after->loose);
    EXPECT_EQ(after->strict.by_kind.count("track_dangling"), 0u) << KindsText(after->strict);
  }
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
