#include "routing/validate/preview_pair_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

constexpr std::int64_t kUm = 1000;
constexpr std::int64_t kMm = 1000000;

ConductorRef Seg(std::uint64_t i) { return {ConductorKind::Segment, i}; }
ConductorRef ArcAt(std::uint64_t i) { return {ConductorKind::Arc, i}; }
ConductorRef ViaAt(std::uint64_t i) { return {ConductorKind::Via, i}; }

RouteSegment Track(Point a, Point b, std::int32_t net, std::int64_t width = 200 * kUm, RoutingLayer layer = 0) {
  return RouteSegment{a, b, layer, width, net};
}
RouteVia ViaOf(Point at, std::int32_t net, std::int64_t diameter = 600 * kUm, std::int64_t drill = 300 * kUm) {
  return RouteVia{at, diameter, drill, net, 0, 1};
}

RoutingConfig Config(std::int64_t clearance = 200 * kUm) {
  RoutingConfig config;
  config.clearance = clearance;
  return config;
}

// Both forms must agree finding for finding; the prefiltered one is returned.
std::vector<RoutingIssue> Findings(const RoutingConfig& config, const RoutePreview& preview,
                                   const ValidationFocus& focus = {}, const Board& board = {}) {
  RouteValidationReport fast;
  RouteValidationReport plain;
  AppendPreviewPairFindings(board, config, preview, focus, fast);
  AppendPreviewPairFindingsByPlainScan(board, config, preview, focus, plain);
  EXPECT_EQ(fast.findings, plain.findings);
  return fast.findings;
}

RoutingIssue Issue(std::string code, std::string detail, std::vector<ConductorRef> conductors) {
  return RoutingIssue{std::move(code), std::move(detail), std::move(conductors)};
}

const std::string kCollision = "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION";

TEST(PreviewPairChecks, SegmentPairsNeedDifferentNetsOnOneLayerWithinClearance) {
  // Widths 200 um, clearance 200 um: centre lines closer than 400 um clash.
  struct Case {
    const char* name;
    RouteSegment second;
    bool clash;
  };
  const std::vector<Case> cases = {
      {"parallel 399 um apart", Track({0, 399 * kUm}, {2 * kMm, 399 * kUm}, 2), true},
      {"exactly at the limit", Track({0, 400 * kUm}, {2 * kMm, 400 * kUm}, 2), false},
      {"other layer", Track({0, 100 * kUm}, {2 * kMm, 100 * kUm}, 2, 200 * kUm, 1), false},
      {"same net", Track({0, 100 * kUm}, {2 * kMm, 100 * kUm}, 1), false},
      {"crossing", Track({kMm, -kMm}, {kMm, kMm}, 3), true},
  };
  for (const Case& c : cases) {
    RoutePreview preview;
    preview.segments = {Track({0, 0}, {2 * kMm, 0}, 1), c.second};
    const std::vector<RoutingIssue> findings = Findings(Config(), preview);
    if (c.clash) {
      EXPECT_EQ(findings, std::vector<RoutingIssue>{Issue(kCollision, "0:1", {Seg(0), Seg(1)})}) << c.name;
    } else {
      EXPECT_TRUE(findings.empty()) << c.name;
    }
  }
}

// Inside an area every clearance that applies holds: the area's, each net's
// class and a pair rule naming both, whichever is largest.
TEST(PreviewPairChecks, AreaClearanceHoldsBesideClassAndPairClearances) {
  // The copper edges are 150 um apart; the default clearance is 100 um.
  struct Case {
    const char* name;
    std::int64_t class_clearance;  // of both nets; 0 leaves the default
    std::int64_t area_clearance;   // 0: no area rule
    bool area_over_one_box;        // the area reaches only the first segment
    std::int64_t pair_clearance;   // 0: no pair rule
    bool clash;
  };
  const std::vector<Case> cases = {
      {"classes alone", 200 * kUm, 0, false, 0, true},
      {"a narrower area keeps the classes", 200 * kUm, 100 * kUm, false, 0, true},
      {"a narrower area over one box keeps the classes", 200 * kUm, 100 * kUm, true, 0, true},
      {"a wider area over default classes", 0, 160 * kUm, false, 0, true},
      {"a wider area over one box", 0, 160 * kUm, true, 0, true},
      {"a narrower area over default classes", 0, 150 * kUm, false, 0, false},
      {"a pair rule above the area", 0, 150 * kUm, false, 160 * kUm, true},
  };
  for (const Case& c : cases) {
    RoutingConfig config = Config(100 * kUm);
    config.net_rules.resize(3);
    config.net_rules[1].clearance = c.class_clearance;
    config.net_rules[2].clearance = c.class_clearance;
    if (c.area_clearance > 0) {
      AreaRule area;
      area.name = "dense";
      const std::int64_t top = c.area_over_one_box ? 0 : kMm;
      area.polygon = {{-kMm, -kMm}, {3 * kMm, -kMm}, {3 * kMm, top}, {-kMm, top}};
      area.clearance = c.area_clearance;
      config.area_rules.push_back(area);
    }
    if (c.pair_clearance > 0) config.pair_clearances.push_back(NetPairClearance{"wide", {1}, {2}, c.pair_clearance});
    RoutePreview preview;
    preview.segments = {Track({0, 0}, {2 * kMm, 0}, 1), Track({0, 350 * kUm}, {2 * kMm, 350 * kUm}, 2)};
    const std::vector<RoutingIssue> clash = {Issue(kCollision, "0:1", {Seg(0), Seg(1)})};
    EXPECT_EQ(Findings(config, preview), c.clash ? clash : std::vector<RoutingIssue>{}) << c.name;
  }
}

TEST(PreviewPairChecks, SegmentBoxTestUsesOnlyTheLargestClearanceButViasMeetEveryPairClearance) {
  // A 3 mm pair clearance is far above the largest class clearance, so the
  // segments' box test drops the pair before its clearance is known; vias
  // have no box test and do see it.
  RoutingConfig config = Config(100 * kUm);
  config.pair_clearances.push_back(NetPairClearance{"far", {1}, {2}, 3 * kMm});
  RoutePreview preview;
  preview.segments = {Track({0, 0}, {kMm, 0}, 1), Track({0, 2 * kMm}, {kMm, 2 * kMm}, 2)};
  preview.vias = {ViaOf({0, -2 * kMm}, 2)};
  EXPECT_EQ(Findings(config, preview),
            (std::vector<RoutingIssue>{Issue(kCollision, "via 0:segment 0", {ViaAt(0), Seg(0)})}));
}

TEST(PreviewPairChecks, ViaPairs) {
  RoutingConfig config = Config(0);
  RoutePreview preview;
  // Same net, discs overlapping: border overlap only, never a clearance clash.
  preview.vias = {ViaOf({0, 0}, 1), ViaOf({500 * kUm, 0}, 1)};
  EXPECT_EQ(Findings(config, preview),
            (std::vector<RoutingIssue>{Issue("ROUTING_VIA_BORDER_OVERLAP", "via 0:via 1", {ViaAt(0), ViaAt(1)})}));

  // The other via's radius rounds up: 1000 nm apart, radii 500 and 500.5.
  preview.vias = {ViaOf({0, 0}, 1, 1000, 500), ViaOf({1000, 0}, 2, 1001, 500)};
  EXPECT_EQ(Findings(config, preview),
            (std::vector<RoutingIssue>{Issue(kCollision, "via 0:via 1", {ViaAt(0), ViaAt(1)})}));
  preview.vias = {ViaOf({0, 0}, 1, 1000, 500), ViaOf({1000, 0}, 2, 1000, 500)};
  EXPECT_TRUE(Findings(config, preview).empty());

  // A via meets segments on every layer.
  preview.vias = {ViaOf({0, 0}, 1)};
  preview.segments = {Track({-kMm, 350 * kUm}, {kMm, 350 * kUm}, 2, 200 * kUm, 3)};
  EXPECT_EQ(Findings(config, preview),
            (std::vector<RoutingIssue>{Issue(kCollision, "via 0:segment 0", {ViaAt(0), Seg(0)})}));
}

TEST(PreviewPairChecks, ArcPairsInOrderSegmentsArcsVias) {
  // A quarter arc of radius 1 mm about the origin, net 1.
  const RouteArc arc{{kMm, 0}, {707107, 707107}, {0, kMm}, 0, 200 * kUm, 1};
  RoutePreview preview;
  preview.arcs = {arc, RouteArc{{1200 * kUm, 0}, {848528, 848528}, {0, 1200 * kUm}, 0, 100 * kUm, 2}};
  preview.segments = {Track({2 * kMm, 0}, {2 * kMm, kMm}, 3),                        // far away
                      Track({1100 * kUm, -kMm}, {1100 * kUm, 0}, 4),                 // touches the arc's start reach
                      Track({1100 * kUm, -kMm}, {1100 * kUm, 0}, 5, 200 * kUm, 1)};  // other layer
  preview.vias = {ViaOf({0, 0}, 6), ViaOf({700 * kUm, 700 * kUm}, 7)};
  const std::vector<RoutingIssue> expected = {
      Issue(kCollision, "arc 0:1", {ArcAt(0), Seg(1)}),       Issue(kCollision, "arc 0:arc 1", {ArcAt(0), ArcAt(1)}),
      Issue(kCollision, "arc 0:via 1", {ArcAt(0), ViaAt(1)}), Issue(kCollision, "arc 1:1", {ArcAt(1), Seg(1)}),
      Issue(kCollision, "arc 1:via 1", {ArcAt(1), ViaAt(1)}),
  };
  EXPECT_EQ(Findings(Config(), preview), expected);
}

TEST(PreviewPairChecks, HolesAgainstBoardPadsAndLaterVias) {
  Board board;
  Footprint footprint;
  footprint.position = {10 * kMm, 0};
  Pad pad;
  pad.type = "thru_hole";
  pad.position = {kMm, 0};  // at (11 mm, 0) on the board
  pad.drill = 800 * kUm;
  pad.net = 9;
  footprint.pads.push_back(pad);
  board.footprints.push_back(footprint);

  RoutingConfig config = Config(0);
  RoutePreview preview;
  // Via 0 is 700 um from the pad (hole edges 150 um apart); vias 1 and 2
  // sit 600 um apart, far from everything else.
  preview.vias = {ViaOf({11 * kMm, 700 * kUm}, 1, 350 * kUm, 300 * kUm), ViaOf({0, 0}, 2, 350 * kUm, 300 * kUm),
                  ViaOf({600 * kUm, 0}, 3, 350 * kUm, 300 * kUm)};

  EXPECT_TRUE(Findings(config, preview, {}, board).empty()) << "no hole spacing, no hole finding";

  config.hole_spacings.push_back(HoleSpacing{false, false, 400 * kUm});
  EXPECT_EQ(
      Findings(config, preview, {}, board),
      (std::vector<RoutingIssue>{
          Issue("ROUTING_HOLE_TO_HOLE", "via 0 at 11000000,700000: hole too near the hole at 11000000,0", {ViaAt(0)}),
          Issue("ROUTING_HOLE_TO_HOLE", "via 1 at 0,0: hole too near the hole at 600000,0", {ViaAt(1), ViaAt(2)}),
      }));

  // Only vias in focus are judged, still against every later hole.
  EXPECT_EQ(Findings(config, preview, ValidationFocus{{2}}, board),
            (std::vector<RoutingIssue>{Issue("ROUTING_HOLE_TO_HOLE", "via 1 at 0,0: hole too near the hole at 600000,0",
                                             {ViaAt(1), ViaAt(2)})}));

  // A non-plated hole has no net, so a different-nets spacing holds against it.
  board.footprints[0].pads[0].type = "np_thru_hole";
  board.footprints[0].pads[0].net = 1;
  config.hole_spacings = {HoleSpacing{false, true, 400 * kUm}};
  EXPECT_EQ(
      Findings(config, preview, ValidationFocus{{1}}, board),
      (std::vector<RoutingIssue>{Issue("ROUTING_HOLE_TO_HOLE",
                                       "via 0 at 11000000,700000: hole too near the hole at 11000000,0", {ViaAt(0)})}));
  board.footprints[0].pads[0].type = "thru_hole";
  EXPECT_TRUE(Findings(config, preview, ValidationFocus{{1}}, board).empty());
}

// A wide hole is too near a via up to its own radius, the via's and the
// rule together along x, however far that reaches: the holes gathered for
// the vias must reach as far, on either side of the outermost vias.
TEST(PreviewPairChecks, WideHoleTooNearUpToTheFullLimitAlongX) {
  const auto board_with_hole_at = [](std::int64_t x) {
    Board board;
    Footprint footprint;
    Pad pad;
    pad.type = "thru_hole";
    pad.position = {x, 0};
    pad.drill = 3 * kMm;  // radius 1.5 mm
    pad.net = 9;
    footprint.pads.push_back(pad);
    board.footprints.push_back(footprint);
    return board;
  };
  RoutingConfig config = Config(0);
  config.hole_spacings.push_back(HoleSpacing{false, false, 400 * kUm});
  RoutePreview preview;
  // Drill 300 um: the limit is 150 + 1500 + 400 um from the via's centre.
  preview.vias = {ViaOf({0, 0}, 1, 350 * kUm, 300 * kUm), ViaOf({50 * kMm, 0}, 2, 350 * kUm, 300 * kUm)};
  const std::int64_t limit = 2050 * kUm;
  EXPECT_EQ(Findings(config, preview, {}, board_with_hole_at(-limit + 1)),
            (std::vector<RoutingIssue>{Issue("ROUTING_HOLE_TO_HOLE",
                                             "via 0 at 0,0: hole too near the hole at -2049999,0", {ViaAt(0)})}));
  EXPECT_EQ(Findings(config, preview, {}, board_with_hole_at(50 * kMm + limit - 1)),
            (std::vector<RoutingIssue>{Issue("ROUTING_HOLE_TO_HOLE",
                                             "via 1 at 50000000,0: hole too near the hole at 52049999,0",
                                             {ViaAt(1)})}));
  EXPECT_TRUE(Findings(config, preview, {}, board_with_hole_at(-limit)).empty());
  EXPECT_TRUE(Findings(config, preview, {}, board_with_hole_at(50 * kMm + limit)).empty());
}

TEST(PreviewPairChecks, FocusNeedsOneNetOfThePairWhicheverComesFirst) {
  RoutePreview preview;
  preview.segments = {Track({0, 0}, {2 * kMm, 0}, 1), Track({0, 300 * kUm}, {2 * kMm, 300 * kUm}, 2)};
  const std::vector<RoutingIssue> clash = {Issue(kCollision, "0:1", {Seg(0), Seg(1)})};
  EXPECT_EQ(Findings(Config(), preview, ValidationFocus{{1}}), clash);
  EXPECT_EQ(Findings(Config(), preview, ValidationFocus{{2}}), clash);
  EXPECT_TRUE(Findings(Config(), preview, ValidationFocus{{3}}).empty());

  // Area rules ignore the focus.
  RoutingConfig config = Config();
  AreaRule area;
  area.name = "fine";
  area.polygon = {{0, -kMm}, {kMm, -kMm}, {kMm, kMm}, {0, kMm}};
  area.track_width_min = 250 * kUm;
  config.area_rules.push_back(area);
  const std::vector<RoutingIssue> findings = Findings(config, preview, ValidationFocus{{3}});
  EXPECT_EQ(findings, (std::vector<RoutingIssue>{Issue("ROUTING_RULE_TRACK_WIDTH", "fine: segment 0", {Seg(0)}),
                                                 Issue("ROUTING_RULE_TRACK_WIDTH", "fine: segment 1", {Seg(1)})}));
}

TEST(PreviewPairChecks, AreaRuleTrackWidthAndViaDiameter) {
  RoutingConfig config = Config(0);
  AreaRule area;
  area.name = "bga";
  area.polygon = {{0, 0}, {kMm, 0}, {kMm, kMm}, {0, kMm}};
  area.track_width_min = 150 * kUm;
  area.via_diameter_max = 500 * kUm;
  config.area_rules.push_back(area);
  RoutePreview preview;
  preview.segments = {Track({2 * kMm, 0}, {3 * kMm, 0}, 1, 100 * kUm),         // narrow, outside
                      Track({-kMm, 500 * kUm}, {0, 500 * kUm}, 2, 100 * kUm),  // narrow, ends on the edge
                      Track({0, 200 * kUm}, {kMm, 200 * kUm}, 3, 150 * kUm)};  // at the minimum
  // The chord from the middle to the end enters the square; the arc's
  // start-to-middle chord stays outside it.
  preview.arcs = {
      RouteArc{{-500 * kUm, 1500 * kUm}, {-300 * kUm, 1100 * kUm}, {500 * kUm, 900 * kUm}, 0, 100 * kUm, 4}};
  preview.vias = {ViaOf({kMm, kMm}, 5, 600 * kUm), ViaOf({500 * kUm, 500 * kUm}, 6, 500 * kUm),
                  ViaOf({2 * kMm, 2 * kMm}, 7, 600 * kUm)};
  const std::vector<RoutingIssue> findings = Findings(config, preview);
  const std::vector<RoutingIssue> expected = {
      Issue("ROUTING_RULE_TRACK_WIDTH", "bga: segment 1", {Seg(1)}),
      Issue("ROUTING_RULE_TRACK_WIDTH", "bga: arc 0", {ArcAt(0)}),
      Issue("ROUTING_RULE_VIA_DIAMETER", "bga: via 0", {ViaAt(0)}),
  };
  // Only the rule findings are asserted: the items also clash with each other.
  std::vector<RoutingIssue> rule_findings;
  for (const RoutingIssue& issue : findings) {
    if (issue.code.rfind("ROUTING_RULE_", 0) == 0) rule_findings.push_back(issue);
  }
  EXPECT_EQ(rule_findings, expected);
}

// ---- The prefilter against the plain scan ----

struct RandomPreview {
  RoutingConfig config;
  RoutePreview preview;
  Board board;
};

RandomPreview MakeRandom(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
  };
  const std::int64_t side = 8 * kMm;
  RandomPreview out;
  RoutingConfig& config = out.config;
  config.clearance = 150 * kUm;
  config.net_rules.resize(6);
  config.net_rules[3].clearance = 250 * kUm;
  config.pair_clearances.push_back(NetPairClearance{"hv", {1}, {4, 5}, 900 * kUm});
  config.hole_spacings.push_back(HoleSpacing{false, true, 250 * kUm});
  for (int r = 0; r < 3; ++r) {
    AreaRule rule;
    rule.name = "area" + std::to_string(r);
    const Point corner{uniform(0, side), uniform(0, side)};
    const std::int64_t size = uniform(kMm, 3 * kMm);
    rule.polygon = {corner, {corner.x + size, corner.y}, {corner.x + size / 2, corner.y + size}};
    if (r != 1) rule.clearance = uniform(50, 400) * kUm;
    if (r != 2) rule.track_width_min = 180 * kUm;
    if (r != 0) rule.via_diameter_max = 550 * kUm;
    config.area_rules.push_back(rule);
  }
  const auto net = [&] { return static_cast<std::int32_t>(uniform(1, 5)); };
  const auto point = [&] { return Point{uniform(0, side), uniform(0, side)}; };
  for (int k = 0; k < 160; ++k) {
    const Point a = point();
    const Point b{a.x + uniform(-kMm, kMm), a.y + uniform(-kMm, kMm)};
    out.preview.segments.push_back(
        Track(a, k % 17 == 0 ? a : b, net(), uniform(100, 300) * kUm, static_cast<RoutingLayer>(uniform(0, 1))));
  }
  // A very long segment that every box reaches.
  out.preview.segments.push_back(Track({-side, side / 2}, {2 * side, side / 2 + 1}, net()));
  for (int k = 0; k < 16; ++k) {
    const Point a = point();
    const Point m{a.x + uniform(-kMm, kMm), a.y + uniform(-kMm, kMm)};
    // Every fifth arc is straight, which the arc kernels cannot cover.
    const Point e =
        k % 5 == 4 ? Point{2 * m.x - a.x, 2 * m.y - a.y} : Point{m.x + uniform(-kMm, kMm), m.y + uniform(-kMm, kMm)};
    out.preview.arcs.push_back(
        RouteArc{a, m, e, static_cast<RoutingLayer>(uniform(0, 1)), uniform(100, 300) * kUm, net()});
  }
  for (int k = 0; k < 24; ++k) {
    const std::int64_t diameter = uniform(400, 700) * kUm;
    out.preview.vias.push_back(ViaOf(point(), net(), diameter, diameter / 2));
  }
  Footprint footprint;
  Pad pad;
  pad.type = "thru_hole";
  pad.drill = 900 * kUm;
  for (int k = 0; k < 6; ++k) {
    pad.position = point();
    pad.net = net();
    footprint.pads.push_back(pad);
  }
  out.board.footprints.push_back(footprint);
  return out;
}

TEST(PreviewPairChecks, PrefilterMatchesThePlainScanOnRandomPreviews) {
  const std::vector<ValidationFocus> focuses = {ValidationFocus{}, ValidationFocus{{2}}, ValidationFocus{{1, 4}}};
  std::uint64_t findings = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const RandomPreview random = MakeRandom(seed);
    for (const ValidationFocus& focus : focuses) {
      RouteValidationReport fast;
      RouteValidationReport plain;
      AppendPreviewPairFindings(random.board, random.config, random.preview, focus, fast);
      AppendPreviewPairFindingsByPlainScan(random.board, random.config, random.preview, focus, plain);
      ASSERT_EQ(fast.findings, plain.findings) << "seed " << seed << ", focus size " << focus.nets.size();
      findings += fast.findings.size();
    }
  }
  // The comparison means something only when the previews clash a lot.
  EXPECT_GT(findings, 100u);
}

TEST(PreviewPairChecks, AClearanceNearThe64BitLimitReachesEveryItem) {
  // The prefilter's boxes would leave the 64-bit range: every pair is tried.
  RoutingConfig config = Config(std::numeric_limits<std::int64_t>::max() / 2);
  RoutePreview preview;
  preview.segments = {Track({0, 0}, {kMm, 0}, 1), Track({1000 * kMm, 0}, {1001 * kMm, 0}, 2),
                      Track({-1000 * kMm, 5000 * kMm}, {-1000 * kMm, 5001 * kMm}, 3)};
  preview.vias = {ViaOf({-3000 * kMm, -3000 * kMm}, 1)};
  EXPECT_EQ(Findings(config, preview), (std::vector<RoutingIssue>{
                                           Issue(kCollision, "0:1", {Seg(0), Seg(1)}),
                                           Issue(kCollision, "0:2", {Seg(0), Seg(2)}),
                                           Issue(kCollision, "1:2", {Seg(1), Seg(2)}),
                                           Issue(kCollision, "via 0:segment 1", {ViaAt(0), Seg(1)}),
                                           Issue(kCollision, "via 0:segment 2", {ViaAt(0), Seg(2)}),
                                       }));
}

}  // namespace
}  // namespace router::routing
