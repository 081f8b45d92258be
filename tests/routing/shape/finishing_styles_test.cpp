#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "routing/shape/finishing.h"
#include "routing/shape/finishing_steps.h"

namespace router::routing {
namespace {

constexpr std::int64_t kMm = 1000000;

Point Mm(double x, double y) { return {std::llround(x * 1e6), std::llround(y * 1e6)}; }

RouteSegment Leg(Point a, Point b) { return RouteSegment{a, b, 0, 250000, 1}; }

// A corner from `before` through `corner` to `after`, no leg limits.
FinishingJoin Join(Point before, Point corner, Point after) { return FinishingJoin{0, 1, corner, before, after, 0, 0}; }

// The proposal's pieces, arcs then segments, must chain from its start to
// its end; returns how many pieces there are.
void ExpectChained(const FinishingProposal& proposal) {
  Point at = proposal.start;
  std::size_t arcs = 0;
  std::size_t segments = 0;
  // Walk whichever piece begins where the last one ended.
  while (arcs < proposal.arcs.size() || segments < proposal.segments.size()) {
    if (arcs < proposal.arcs.size() && proposal.arcs[arcs].start == at) {
      at = proposal.arcs[arcs++].end;
    } else if (segments < proposal.segments.size() && proposal.segments[segments].start == at) {
      at = proposal.segments[segments++].end;
    } else {
      FAIL() << "a piece does not start at (" << at.x << ", " << at.y << ")";
    }
  }
  EXPECT_EQ(at, proposal.end);
}

TEST(FinishingStyleList, OnlyExactCommaSeparatedNamesMakeStyles) {
  const FinishingPolicy policy;
  struct Case {
    std::string list;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"clothoid,fillet", {"clothoid", "fillet"}},
      {"none,fillet,clothoid,bezier2,bezier3,chaikin", {"none", "fillet", "clothoid", "bezier2", "bezier3", "chaikin"}},
      {"clothoid, fillet", {}},
      {"Fillet", {}},
      {"", {}},
      {",fillet", {}},
      {"fillet,", {}},
      {"fillet,,chaikin", {}},
      {"bezier", {}},
  };
  for (const Case& c : cases) {
    const auto styles = MakeFinishingStyles(c.list, policy);
    std::vector<std::string> names;
    for (const auto& style : styles) names.emplace_back(style->Name());
    EXPECT_EQ(names, c.names) << "\"" << c.list << "\"";
  }
}

TEST(FinishingStyle, CornerFrameRefusesStraightHairpinAndEmptyLegs) {
  struct Case {
    FinishingJoin join;
    std::string code;
  };
  const Case cases[] = {
      {Join(Mm(0, 0), Mm(10, 0), Mm(20, 0)), "CURVE_CORNER_STRAIGHT"},
      {Join(Mm(0, 0), Mm(10, 0), Mm(0, 0.2)), "CURVE_RADIUS_TOO_TIGHT"},
      {Join(Mm(10, 0), Mm(10, 0), Mm(10, 10)), "CURVE_CONSTRUCTION_FAILED"},
  };
  const FinishingPolicy policy;
  for (const Case& c : cases) {
    for (const char* name : {"clothoid", "bezier2", "bezier3", "chaikin"}) {
      std::string code;
      const auto style = MakeFinishingStyle(name, policy);
      EXPECT_FALSE(style->Propose(c.join, Leg(c.join.before, c.join.corner), Leg(c.join.corner, c.join.after), code));
      EXPECT_EQ(code, c.code) << name;
    }
  }
  std::string code = "untouched";
  EXPECT_FALSE(MakeFinishingStyle("none", policy)->Propose(Join(Mm(0, 0), Mm(10, 0), Mm(10, 10)), Leg({}, {}),
                                                           Leg({}, {}), code));
  EXPECT_EQ(code, "FINISHING_STYLE_NONE");
}

TEST(FinishingStyle, OneChaikinRoundIsOneChamferHalfTheTrimEitherSide) {
  FinishingPolicy policy;
  policy.chaikin_iterations = 1;
  const FinishingJoin join = Join(Mm(0, 10), Mm(10, 10), Mm(10, 20));
  std::string code;
  const auto proposal = MakeFinishingStyle("chaikin", policy)->Propose(join, Leg(join.before, join.corner),
                                                                       Leg(join.corner, join.after), code);
  ASSERT_TRUE(proposal) << code;
  // A right angle: the trim is the target radius times sin 45° / cos² 45°.
  const double trim = 500000.0 * std::numbers::sqrt2;
  const auto half = static_cast<std::int64_t>(std::llround(trim / 2.0));
  ASSERT_EQ(proposal->segments.size(), 1u);
  EXPECT_TRUE(proposal->arcs.empty());
  EXPECT_EQ(proposal->start, (Point{10 * kMm - half, 10 * kMm}));
  EXPECT_EQ(proposal->end, (Point{10 * kMm, 10 * kMm + half}));
  EXPECT_EQ(proposal->segments[0], (RouteSegment{proposal->start, proposal->end, 0, 250000, 1}));

  // More rounds stay within the same cut and only add pieces.
  policy.chaikin_iterations = 20;
  const auto finer = MakeFinishingStyle("chaikin", policy)->Propose(join, Leg(join.before, join.corner),
                                                                    Leg(join.corner, join.after), code);
  ASSERT_TRUE(finer);
  EXPECT_GT(finer->segments.size(), 100u);
  ExpectChained(*finer);
}

// With long legs every arc of the clothoid is target radius × turn / (n + 1)
// long: a minimum arc length between two such lengths leaves exactly the
// step counts above it to be tried and refused.
TEST(FinishingStyle, ClothoidRetriesWithFewerStepsWhileItsArcsAreOrnamental) {
  const FinishingJoin join = Join(Mm(0, 20), Mm(20, 20), Mm(20, 40));
  const double quarter = std::numbers::pi / 2.0;
  const auto arc_length = [&](double n) { return 500000.0 * quarter / (n + 1.0); };
  struct Case {
    double minimum_arc_length;
    std::size_t arcs;  // 0: refused
  };
  const Case cases[] = {
      {arc_length(4) - 1000, 8},
      {(arc_length(4) + arc_length(3)) / 2, 6},
      {(arc_length(3) + arc_length(2)) / 2, 4},
      {(arc_length(2) + arc_length(1)) / 2, 2},
      {arc_length(1) + 1000, 0},
  };
  for (const Case& c : cases) {
    FinishingPolicy policy;
    policy.curve.minimum_arc_length = static_cast<std::int64_t>(c.minimum_arc_length);
    std::string code;
    const auto proposal = MakeFinishingStyle("clothoid", policy)->Propose(join, Leg(join.before, join.corner),
                                                                          Leg(join.corner, join.after), code);
    if (c.arcs == 0) {
      EXPECT_FALSE(proposal);
      EXPECT_EQ(code, "CURVE_ARC_ORNAMENTAL");
      continue;
    }
    ASSERT_TRUE(proposal) << code;
    EXPECT_EQ(proposal->arcs.size(), c.arcs);
    EXPECT_TRUE(proposal->segments.empty());
    ExpectChained(*proposal);
    EXPECT_EQ(proposal->start.y, 20 * kMm);  // on the incoming leg
    EXPECT_EQ(proposal->end.x, 20 * kMm);    // on the outgoing leg
  }
  // No step count at all is still one step.
  FinishingPolicy zero;
  zero.clothoid_steps = 0;
  std::string code;
  const auto one = MakeFinishingStyle("clothoid", zero)->Propose(join, Leg(join.before, join.corner),
                                                                 Leg(join.corner, join.after), code);
  ASSERT_TRUE(one) << code;
  EXPECT_EQ(one->arcs.size(), 2u);
}

// A step count from the rules is a signed number held as an unsigned count:
// -1 would ask for 2^64 - 1 steps, and as many arcs.
TEST(FinishingStyle, AnAbsurdClothoidStepCountIsCapped) {
  FinishingPolicy policy;
  policy.clothoid_steps = -1;
  policy.curve.minimum_arc_length = 1;
  // The flattest of 128 arcs must keep a bulge and a radius an arc may have.
  policy.curve.target_radius = 20 * kMm;
  const FinishingJoin join = Join(Mm(0, 1000), Mm(1000, 1000), Mm(1000, 2000));
  std::string code;
  const auto proposal = MakeFinishingStyle("clothoid", policy)->Propose(join, Leg(join.before, join.corner),
                                                                        Leg(join.corner, join.after), code);
  ASSERT_TRUE(proposal) << code;
  EXPECT_EQ(proposal->arcs.size(), 128u);
  ExpectChained(*proposal);
}

TEST(FinishingStyle, FilletAndBezierProposalsRunFromLegToLeg) {
  const FinishingPolicy policy;
  const FinishingJoin join = Join(Mm(0, 20), Mm(20, 20), Mm(30, 30));
  for (const char* name : {"fillet", "bezier2", "bezier3"}) {
    std::string code;
    const auto proposal = MakeFinishingStyle(name, policy)->Propose(join, Leg(join.before, join.corner),
                                                                    Leg(join.corner, join.after), code);
    ASSERT_TRUE(proposal) << name << ": " << code;
    EXPECT_FALSE(proposal->arcs.empty()) << name;
    ExpectChained(*proposal);
    EXPECT_EQ(proposal->start.y, 20 * kMm) << name;
    EXPECT_NEAR(static_cast<double>(proposal->end.x - 20 * kMm), static_cast<double>(proposal->end.y - 20 * kMm), 2.0)
        << name;
  }
}

TEST(FinishingStyle, TrimLimitsAndTheMinimumsDecideTheRefusal) {
  const FinishingJoin open = Join(Mm(0, 20), Mm(20, 20), Mm(20, 40));
  std::string code;
  const std::optional<CornerFrame> frame = FrameOf(open, code);
  ASSERT_TRUE(frame);
  CurvePolicy curve;
  EXPECT_DOUBLE_EQ(*TrimDistance(open, *frame, curve, 1.0, code), 500000.0);
  FinishingJoin limited = open;
  limited.outgoing_limit = 300000;
  EXPECT_DOUBLE_EQ(*TrimDistance(limited, *frame, curve, 1.0, code), 300000.0);
  limited.outgoing_limit = 50000;  // under the minimum radius: too tight comes first
  EXPECT_FALSE(TrimDistance(limited, *frame, curve, 1.0, code));
  EXPECT_EQ(code, "CURVE_RADIUS_TOO_TIGHT");
  limited.outgoing_limit = 15000;  // fine as a radius at factor 0.1, but shorter than an arc may be
  EXPECT_FALSE(TrimDistance(limited, *frame, curve, 0.1, code));
  EXPECT_EQ(code, "CURVE_ARC_ORNAMENTAL");
}

TEST(FinishingGeometry, ArcShapeAndTangentArc) {
  // A quarter circle of 5 mm, counter-clockwise: curvature 0.2 per mm.
  const RouteArc quarter{Mm(10, 0), Mm(10 + 5 * std::cos(-std::numbers::pi / 4), 5 + 5 * std::sin(-std::numbers::pi / 4)),
                         Mm(15, 5), 0, 250000, 1};
  const ArcShape shape = ShapeOf(quarter);
  EXPECT_NEAR(shape.curvature_per_mm, 0.2, 1e-6);
  EXPECT_NEAR(shape.length_nm, 5e6 * std::numbers::pi / 2, 5.0);
  const RouteArc reversed{quarter.end, quarter.mid, quarter.start, 0, 250000, 1};
  EXPECT_NEAR(ShapeOf(reversed).curvature_per_mm, -0.2, 1e-6);
  const ArcShape flat = ShapeOf(RouteArc{Mm(0, 0), Mm(1, 1), Mm(3, 3), 0, 250000, 1});
  EXPECT_EQ(flat.curvature_per_mm, 0.0);
  EXPECT_NEAR(flat.length_nm, 3e6 * std::numbers::sqrt2, 1e-6);

  const std::optional<RouteArc> arc = TangentArc(Mm(10, 0), 1.0, 0.0, Mm(15, 5), 0, 250000, 1);
  ASSERT_TRUE(arc);
  EXPECT_NEAR(ShapeOf(*arc).curvature_per_mm, 0.2, 1e-6);
  EXPECT_FALSE(TangentArc(Mm(10, 0), 1.0, 0.0, Mm(5, 5), 0, 250000, 1));           // behind the tangent
  EXPECT_FALSE(TangentArc(Mm(10, 0), 1.0, 0.0, Point{20 * kMm, 0}, 0, 250000, 1));  // on its line
}

}  // namespace
}  // namespace router::routing
