#include "routing/shape/finishing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "finishing_fixtures.h"
#include "routing/shape/finishing_steps.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using namespace finishing_fixtures;

// FinishRoute with a sink that takes every event.
struct Finished {
  MemoryTraceSink sink{TraceLevel::FullGeometry, {}};
  FinishingResult result;

  Finished(const Board& board, const RoutingScope& scope, const RoutePreview& route, const FinishingPolicy& policy,
           AnglePolicy angle = AnglePolicy::AnyAngle) {
    const RoutingTraceContext trace(sink);
    result = FinishRoute(board, scope, fixtures::ConfigFor(board, angle), route, policy, trace);
  }
};

std::uint64_t Count(const std::map<std::string, std::uint64_t>& tally, const std::string& code) {
  const auto found = tally.find(code);
  return found == tally.end() ? 0 : found->second;
}

TEST(FinishRoute, AnUnknownStyleListReturnsTheInputWithOneIssueAndNoEvent) {
  const Board board = Plain();
  const RoutePreview route = Preview(Path({Mm(5, 5), Mm(15, 5), Mm(15, 15)}));
  for (const char* chain : {"fillet, chaikin", "", "Fillet", "spline"}) {
    FinishingPolicy policy;
    policy.chain = chain;
    const Finished finished(board, Scope({1}), route, policy);
    ASSERT_EQ(finished.result.issues.size(), 1u) << chain;
    EXPECT_EQ(finished.result.issues[0].code, "FINISHING_UNKNOWN_STYLE");
    EXPECT_EQ(finished.result.issues[0].detail, chain);
    EXPECT_EQ(finished.result.preview.segments, route.segments);
    EXPECT_TRUE(finished.sink.Events().empty()) << chain;
    EXPECT_EQ(finished.result.input_hard_findings, finished.result.output_hard_findings);
  }
}

TEST(FinishRoute, TheDefaultPolicyMergesAndFilletsEveryFreeCorner) {
  const Board board = Plain();
  // A staircase of grid steps: merged first, then two corners curved.
  const RoutePreview route =
      Preview(Path({Mm(5, 5), Mm(10, 5), Mm(15, 5), Mm(15, 10), Mm(15, 15), Mm(25, 15)}));
  const Finished finished(board, Scope({1}), route, FinishingPolicy{});
  const FinishingResult& result = finished.result;
  EXPECT_TRUE(result.issues.empty());
  EXPECT_FALSE(result.rolled_back);
  EXPECT_EQ(result.collinear_merged, 2u);
  EXPECT_EQ(result.joins, 2u);
  EXPECT_EQ(result.proposed, 2u);
  EXPECT_EQ(result.curved, 2u);
  EXPECT_EQ(Count(result.curved_by_style, "fillet"), 2u);
  EXPECT_EQ(result.preview.arcs.size(), 2u);
  EXPECT_EQ(result.preview.segments.size(), 3u);
  ASSERT_EQ(result.curved_joins.size(), 2u);
  const CurvedJoin& first = result.curved_joins[0];
  EXPECT_EQ(first.at, Mm(15, 5));
  EXPECT_EQ(first.style, "fillet");
  EXPECT_EQ(first.largest_turn_radians, 0.0);
  EXPECT_NEAR(first.largest_jump_per_mm, 2.0, 1e-3);  // a fillet of 0.5 mm between straights
  EXPECT_LT(first.length_change_um, 0.0);

  // Start, one accepted disposition per corner (candidate id = corner), result.
  ASSERT_EQ(finished.sink.CountOf(TraceEvent::CurveRealisationStarted), 1u);
  const auto dispositions = finished.sink.Of(TraceEvent::CurveCandidateDisposition);
  ASSERT_EQ(dispositions.size(), 2u);
  EXPECT_EQ(dispositions[1]->candidate_id, 1u);
  EXPECT_EQ(dispositions[1]->decision, TraceDecision::Accepted);
  EXPECT_EQ(finished.sink.Of(TraceEvent::CurveRealisationResult)[0]->decision, TraceDecision::Accepted);
}

TEST(FinishRoute, TheNoneStyleRefusesEveryCornerWithoutAProposal) {
  const Board board = Plain();
  FinishingPolicy policy;
  policy.chain = "none";
  const Finished finished(board, Scope({1}), Preview(Path({Mm(5, 5), Mm(15, 5), Mm(15, 15), Mm(25, 15)})), policy);
  EXPECT_EQ(finished.result.joins, 2u);
  EXPECT_EQ(finished.result.proposed, 0u);
  EXPECT_EQ(finished.result.curved, 0u);
  EXPECT_EQ(finished.result.refused_by_style, (std::map<std::string, std::uint64_t>{{"FINISHING_STYLE_NONE", 2}}));
  EXPECT_EQ(finished.result.refused_by_validation, 0u);
  for (const RoutingTraceEnvelope* event : finished.sink.Of(TraceEvent::CurveCandidateDisposition)) {
    EXPECT_EQ(event->reason_code, "FINISHING_STYLE_NONE");
  }
}

TEST(FinishRoute, CornersAtContactsOrOfDifferentWidthsStaySharp) {
  Board board = Plain();
  board.footprints.push_back(fixtures::Part("U1", Mm(30, 5), {fixtures::SmdPad(1)}));
  board.RebuildDerivedData();
  RoutePreview route = Preview({Seg(Mm(5, 5), Mm(15, 5)), Seg(Mm(15, 5), Mm(15, 15), 1, 300000)});
  route.segments.push_back(Seg(Mm(20, 5), Mm(30, 5)));  // a corner on the pad centre
  route.segments.push_back(Seg(Mm(30, 5), Mm(30, 15)));
  route.segments.push_back(Seg(Mm(5, 30), Mm(10, 30)));  // a corner on a via of the net
  route.segments.push_back(Seg(Mm(10, 30), Mm(10, 35)));
  route.vias.push_back(RouteVia{Mm(10, 30), 800000, 400000, 1, 0, 1});
  FinishingPolicy policy;
  policy.maximum_joins = 0;
  Finished finished(board, Scope({1}), route, policy);
  EXPECT_EQ(finished.result.joins, 1u);
  EXPECT_EQ(finished.result.protected_width_changes, 0u);  // no corner was offered
  policy.maximum_joins = 100000;
  const Finished offered(board, Scope({1}), route, policy);
  EXPECT_EQ(offered.result.joins, 1u);
  EXPECT_EQ(offered.result.protected_width_changes, 1u);
  EXPECT_EQ(offered.result.curved, 0u);
  EXPECT_TRUE(offered.result.preview.arcs.empty());
}

// The incoming leg comes from the centre of an SMD pad of the net, so close
// that the pad's edge and the track's half width leave no room to cut back.
TEST(FinishRoute, ALegFromANearSmdPadMayNotBeCutBackAtAll) {
  Board board = Plain();
  board.footprints.push_back(fixtures::Part("U1", Mm(10, 5), {fixtures::SmdPad(1)}));
  board.RebuildDerivedData();
  const RoutePreview route = Preview(Path({Mm(10, 5), Mm(10.6, 5), Mm(10.6, 15)}));
  const Finished finished(board, Scope({1}), route, FinishingPolicy{});
  EXPECT_EQ(finished.result.neck_limited_legs, 1u);
  EXPECT_EQ(finished.result.curved, 0u);
  EXPECT_EQ(Count(finished.result.refused_by_style, "CURVE_RADIUS_TOO_TIGHT"), 1u);

  FinishingPolicy unprotected;
  unprotected.pad_neck_protection = false;
  const Finished free(board, Scope({1}), route, unprotected);
  EXPECT_EQ(free.result.neck_limited_legs, 0u);
  EXPECT_EQ(free.result.curved, 1u);
}

// A foreign track end sits inside the corner, clear of both legs but not of
// a 2 mm fillet's arc; the chaikin chamfer would be shorter than an arc may
// be (2.83 mm against the fillet's 3.14 mm).
TEST(FinishRoute, TheLastStyleTriedDecidesHowARefusedCornerCounts) {
  Board board = Plain();
  board.tracks.push_back(fixtures::MakeTrack(Mm(19.2, 20.8), Mm(17, 23), "F.Cu", 2));
  board.RebuildDerivedData();
  const RoutePreview route = Preview(Path({Mm(10, 20), Mm(20, 20), Mm(20, 30)}));
  FinishingPolicy policy;
  policy.curve.target_radius = 2 * kMm;
  policy.curve.minimum_arc_length = 3 * kMm;

  policy.chain = "fillet";
  const Finished fillet(board, Scope({1}), route, policy);
  EXPECT_EQ(fillet.result.proposed, 1u);
  EXPECT_EQ(fillet.result.refused_by_validation, 1u);
  EXPECT_TRUE(fillet.result.refused_by_style.empty());
  EXPECT_EQ(fillet.sink.Of(TraceEvent::CurveCandidateDisposition)[0]->reason_code, "FINISHING_GATE_REFUSED");

  policy.chain = "fillet,chaikin";
  const Finished both(board, Scope({1}), route, policy);
  EXPECT_EQ(both.result.proposed, 1u);
  EXPECT_EQ(both.result.refused_by_validation, 0u);
  EXPECT_EQ(both.result.refused_by_style, (std::map<std::string, std::uint64_t>{{"CURVE_ARC_ORNAMENTAL", 1}}));
  EXPECT_EQ(both.result.preview.segments, route.segments);
}

TEST(FinishRoute, ACornerIsJudgedByHowOftenEachCodeOccursAgainstItsUncutLegs) {
  // A foreign track crosses the incoming leg far from the corner: the cut
  // leg still crosses it, once, as the uncut leg did, so the fillet stays.
  Board board = Plain();
  board.tracks.push_back(fixtures::MakeTrack(Mm(12, 18), Mm(12, 22), "F.Cu", 2));
  board.RebuildDerivedData();
  const Finished repeated(board, Scope({1}), Preview(Path({Mm(10, 20), Mm(20, 20), Mm(20, 30)})), FinishingPolicy{});
  EXPECT_EQ(repeated.result.curved, 1u);
  EXPECT_EQ(repeated.result.input_hard_findings, repeated.result.output_hard_findings);
  EXPECT_FALSE(repeated.result.rolled_back);

  // Legs too narrow for the net: the arc would be a third narrow piece, one
  // more finding of a code the uncut legs already have.
  const RoutePreview narrow = Preview({Seg(Mm(10, 20), Mm(20, 20), 1, 200000), Seg(Mm(20, 20), Mm(20, 30), 1, 200000)});
  const Finished refused(Plain(), Scope({1}), narrow, FinishingPolicy{});
  EXPECT_EQ(refused.result.curved, 0u);
  EXPECT_EQ(refused.result.refused_by_validation, 1u);
}

// Net 2 is outside the scope, so every piece of it is a finding there, while
// the corner gate judges it under a scope of its own net. Curving its
// corners adds one such finding per arc: a regression only the whole-board
// gate sees.
TEST(FinishRoute, AWholeBoardRegressionKeepsTheInputAndNamesAtMostFourFindings) {
  const Board board = Plain();
  const RoutePreview route =
      Preview(Path({Mm(5, 5), Mm(15, 5), Mm(15, 15), Mm(25, 15), Mm(25, 25)}, 2));
  const Finished finished(board, Scope({1}), route, FinishingPolicy{});
  const FinishingResult& result = finished.result;
  EXPECT_TRUE(result.rolled_back);
  EXPECT_EQ(result.curved, 3u);  // the work done on the discarded copy
  EXPECT_EQ(result.preview.segments, route.segments);
  EXPECT_TRUE(result.preview.arcs.empty());
  EXPECT_EQ(result.input_hard_findings, 4u);
  EXPECT_EQ(result.output_hard_findings, 4u);
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, "FINISHING_WHOLE_BOARD_REGRESSED");
  const std::string& detail = result.issues[0].detail;
  EXPECT_TRUE(detail.starts_with("4 hard finding(s) before, 7 after; input kept; ROUTING_OUT_OF_SCOPE 0 (")) << detail;
  EXPECT_NE(detail.find(") on F.Cu"), std::string::npos) << detail;
  std::size_t listed = 0;
  for (std::size_t at = detail.find("; ROUTING_"); at != std::string::npos; at = detail.find("; ROUTING_", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, 4u) << detail;
  EXPECT_EQ(finished.sink.Of(TraceEvent::CurveRealisationResult)[0]->reason_code, "FINISHING_WHOLE_BOARD_REGRESSED");
}

// Merging net 1's two narrow segments clears one width finding while
// curving net 2's corner adds one out-of-scope finding: the same total, but
// a finding of another kind, which the gate must not accept as a wash.
TEST(FinishRoute, TradingOneFindingCodeForAnotherIsRolledBack) {
  const Board board = Plain();
  RoutePreview route = Preview(Path({Mm(5, 30), Mm(15, 30), Mm(15, 38)}, 2));
  route.segments.push_back(Seg(Mm(5, 5), Mm(10, 5), 1, 300000));
  route.segments.push_back(Seg(Mm(10, 5), Mm(15, 5), 1, 300000));
  const Finished finished(board, Scope({1}), route, FinishingPolicy{});
  const FinishingResult& result = finished.result;
  EXPECT_EQ(result.collinear_merged, 1u);
  EXPECT_EQ(result.curved, 1u);
  EXPECT_TRUE(result.rolled_back);
  EXPECT_EQ(result.preview.segments, route.segments);
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_TRUE(result.issues[0].detail.find("; more ROUTING_OUT_OF_SCOPE than before") != std::string::npos)
      << result.issues[0].detail;
}

// The run's angle policy is orthogonal, as by default; finishing shapes
// copper in any direction and judges it that way, so its chamfers and
// chords are kept rather than refused or rolled back.
TEST(FinishRoute, FinishingJudgesItsCopperUnderTheAnyAnglePolicyWhateverTheRunsPolicy) {
  const Board board = Plain();
  const RoutePreview route = Preview(Path({Mm(5, 5), Mm(15, 5), Mm(15, 15)}));
  FinishingPolicy chamfer;
  chamfer.chain = "chaikin";
  const Finished chamfered(board, Scope({1}), route, chamfer, AnglePolicy::Orthogonal);
  EXPECT_EQ(chamfered.result.curved, 1u);
  EXPECT_FALSE(chamfered.result.rolled_back);
  EXPECT_GT(chamfered.result.preview.segments.size(), 2u);

  FinishingPolicy chords;
  chords.tessellate = true;
  const Finished tessellated(board, Scope({1}), route, chords, AnglePolicy::Orthogonal);
  EXPECT_EQ(tessellated.result.curved, 1u);
  EXPECT_EQ(tessellated.result.tessellated_arcs, 1u);
  EXPECT_GT(tessellated.result.tessellation_segments, 1u);
  EXPECT_FALSE(tessellated.result.rolled_back);
  EXPECT_TRUE(tessellated.result.preview.arcs.empty());
}

TEST(FinishRoute, StepsRunInOrderAndReportTheirCounts) {
  const Board board = Plain();
  FinishingPolicy policy;
  policy.taut = true;
  policy.features = true;
  // A zig-zag pulled straight, then a jog smoothed into a biarc.
  RoutePreview route = Preview(Path({Mm(5, 5), Mm(10, 7), Mm(15, 5)}));
  const std::vector<RouteSegment> jog = Path({Mm(5, 20), Mm(15, 20), Mm(15.2, 20.2), Mm(25, 20.2)}, 2);
  route.segments.insert(route.segments.end(), jog.begin(), jog.end());
  const Finished finished(board, Scope({1, 2}), route, policy);
  const FinishingResult& result = finished.result;
  EXPECT_FALSE(result.rolled_back);
  EXPECT_EQ(result.taut_runs_pulled, 2u);
  EXPECT_EQ(result.s_bends_found + result.compound_bends_found, result.s_bends_smoothed + result.compound_bends_smoothed);
}

TEST(FinishRoute, TheTangentStrategyRunsEvenWithCurvesOff) {
  const Board board = Plain();
  FinishingPolicy policy;
  policy.curve.strategy = CurveStrategy::Tangent;
  policy.curve.mode = CurveMode::Off;
  const Finished finished(board, Scope({1}), Preview(Path({Mm(5, 5), Mm(15, 5), Mm(15, 15)})), policy);
  EXPECT_TRUE(finished.result.tangent.has_value());
}

// The connections the copper leaves open on the board: its airwires, as
// the route's report counts them.
std::uint64_t OpenConnections(const Board& board, const RoutePreview& route) {
  return BoardWithRoute(board, fixtures::ConfigFor(board, AnglePolicy::AnyAngle), route).airwires.size();
}

// A surface pad of net A ("U<n>"), 1 mm square unless sized.
Footprint PadOfA(int n, Point at, Point size = Mm(1, 1)) {
  Pad pad = fixtures::SurfacePad("1", Point{}, 1, size);
  pad.net_name = "A";
  return fixtures::Part("U" + std::to_string(n), at, {pad});
}

// Net A's pads: those given and one far away that nothing reaches, so the
// net is open before and after and only a count of its connections, not
// whether it is open, tells a lost join.
Board BoardOfA(const std::vector<Footprint>& pads) {
  Board board = Plain();
  board.footprints = pads;
  board.footprints.push_back(PadOfA(9, Mm(45, 35)));
  return board;
}

// Every case joins more copper at a point where two of the route's
// segments meet: a bend or a straight point the finishing would round,
// pull away or merge if nothing else were there.
TEST(FinishRoute, ThePointsWhereTheCopperJoinsSomethingElseStayPieceEnds) {
  const std::vector<RouteSegment> bend = Path({Mm(10, 5), Mm(20, 5), Mm(20, 15)});
  const auto ends = [](Point last, std::vector<Footprint> more) {
    more.insert(more.begin(), {PadOfA(1, Mm(10, 5)), PadOfA(2, last)});
    return more;
  };
  struct Case {
    const char* name;
    std::vector<RouteSegment> route;
    std::vector<Footprint> pads;
    std::vector<Track> tracks;
    bool taut = false;
    bool zone = false;
    CurveStrategy strategy = CurveStrategy::Fillet;
  };
  const Case cases[] = {
      // A pad whose copper holds the point 0.3 mm below its centre: the
      // merged track would run across the pad instead of ending on it.
      {"a straight point inside a pad", Path({Mm(10, 5), Mm(20, 5), Mm(30, 5)}),
       ends(Mm(30, 5), {PadOfA(3, Mm(20, 5.3))}), {}},
      // A 0.6 mm pad: a fillet of 0.5 mm would end both pieces outside it.
      {"a bend inside a pad", bend, ends(Mm(20, 15), {PadOfA(3, Mm(20, 5.2), Mm(0.6, 0.6))}), {}},
      // The pieces from the end pads' centres keep their shape.
      {"a bend inside a pad, pulled taut", Path({Mm(10, 5), Mm(12, 5), Mm(20, 6), Mm(28, 5), Mm(30, 5)}),
       ends(Mm(30, 5), {PadOfA(3, Mm(20, 6.3))}), {}, true},
      {"a bend inside a pad, pulled along tangents", Path({Mm(10, 5), Mm(12, 5), Mm(20, 6), Mm(28, 5), Mm(30, 5)}),
       ends(Mm(30, 5), {PadOfA(3, Mm(20, 6.3))}), {}, false, false, CurveStrategy::Tangent},
      {"a bend on the middle of a track of the route",
       [&] {
         std::vector<RouteSegment> route = bend;
         route.push_back(Seg(Mm(18, 3), Mm(22, 7)));
         return route;
       }(),
       ends(Mm(20, 15), {PadOfA(3, Mm(18, 3)), PadOfA(4, Mm(22, 7))}), {}},
      {"a bend on the middle of a track of the board", bend,
       ends(Mm(20, 15), {PadOfA(3, Mm(18, 3)), PadOfA(4, Mm(22, 7))}),
       {fixtures::MakeTrack(Mm(18, 3), Mm(22, 7), "F.Cu", 1)}},
      {"a bend at the end of a track of the board", bend, ends(Mm(20, 15), {PadOfA(3, Mm(24, 1))}),
       {fixtures::MakeTrack(Mm(20, 5), Mm(24, 1), "F.Cu", 1)}},
      // A fill of the net's zone that holds the bend and a pad.
      {"a bend inside a zone fill", bend, ends(Mm(20, 15), {PadOfA(3, Mm(25, 5))}), {}, false, true},
  };
  for (const Case& c : cases) {
    Board board = BoardOfA(c.pads);
    board.tracks = c.tracks;
    if (c.zone) {
      Zone zone;
      zone.net = 1;
      zone.net_name = "A";
      zone.layers = {"F.Cu"};
      zone.outline = {Mm(19.8, 4.8), Mm(25.5, 4.8), Mm(25.5, 5.2), Mm(19.8, 5.2)};
      zone.fills = {zone.outline};
      board.zones.push_back(zone);
    }
    board.RebuildDerivedData();
    const RoutePreview route = Preview(c.route);
    ASSERT_EQ(OpenConnections(board, route), 1u) << c.name;
    FinishingPolicy policy;
    policy.taut = c.taut;
    policy.curve.strategy = c.strategy;
    const Finished finished(board, Scope({1}), route, policy);
    EXPECT_EQ(OpenConnections(board, finished.result.preview), 1u) << c.name;
    EXPECT_FALSE(finished.result.rolled_back) << c.name;
  }
}

// A leg from (10, 5) whose exact midpoint joins more copper: the pad at
// U3, or a track ending there. A leg cut back at the corner runs in a
// direction rounded to whole nanometres and no longer through that point,
// so the corner is curved with the leg parted there instead; a track of the
// other layer ending under the leg joins nothing and parts nothing.
TEST(FinishRoute, ACurvedCornerKeepsTheJoinsAlongItsLegs) {
  const Point far = Mm(10, 5);
  const Point middle{far.x + 1'500'001, far.y + 2'000'002};
  const Point corner{far.x + 3'000'002, far.y + 4'000'004};
  const Point after{corner.x + 10 * kMm, corner.y};
  RouteSegment below = Seg(middle, Mm(5, 7));
  below.layer = 1;
  struct Case {
    const char* name;
    std::vector<RouteSegment> more;
    std::vector<Footprint> pads;
    bool parted;
  };
  const Case cases[] = {
      {"a pad centred on the leg", {}, {PadOfA(3, middle, Mm(0.4, 0.4))}, true},
      {"a track ending on the leg", {Seg(middle, Mm(5, 7))}, {PadOfA(3, Mm(5, 7))}, true},
      {"a track of the other layer ending under the leg", {below}, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<Footprint> pads = {PadOfA(1, far), PadOfA(2, after)};
    pads.insert(pads.end(), c.pads.begin(), c.pads.end());
    Board board = BoardOfA(pads);
    board.RebuildDerivedData();
    RoutePreview route = Preview({Seg(far, corner), Seg(corner, after)});
    route.segments.insert(route.segments.end(), c.more.begin(), c.more.end());
    ASSERT_EQ(OpenConnections(board, route), 1u) << c.name;
    const Finished finished(board, Scope({1}), route, FinishingPolicy{});
    EXPECT_EQ(finished.result.curved, 1u) << c.name;
    EXPECT_FALSE(finished.result.rolled_back) << c.name;
    EXPECT_EQ(OpenConnections(board, finished.result.preview), 1u) << c.name;
    EXPECT_EQ(finished.result.preview.segments.size(), route.segments.size() + (c.parted ? 1 : 0)) << c.name;
  }

  // A leg from inside a large pad through its centre: the far end joins the
  // leg to the pad whatever the cut leg's direction, and a piece parted off
  // inside the pad would have only the pad at both ends (KiCad: dangling).
  const Point centre = middle;
  const Point from{centre.x - 1'500'001, centre.y - 2'000'002};
  const Point bend{centre.x + 2 * 1'500'001, centre.y + 2 * 2'000'002};
  const Point beyond{bend.x + 10 * kMm, bend.y};
  Board board = BoardOfA({PadOfA(1, centre, Mm(5.2, 5.2)), PadOfA(2, beyond)});
  board.RebuildDerivedData();
  const RoutePreview route = Preview({Seg(from, bend), Seg(bend, beyond)});
  ASSERT_EQ(OpenConnections(board, route), 1u);
  const Finished finished(board, Scope({1}), route, FinishingPolicy{});
  EXPECT_EQ(finished.result.curved, 1u);
  EXPECT_EQ(OpenConnections(board, finished.result.preview), 1u);
  EXPECT_EQ(finished.result.preview.segments.size(), 2u);
}

TEST(FinishRoute, ARouteWithoutSegmentsEmitsOnlyTheStartAndTheResult) {
  const Board board = Plain();
  const Finished finished(board, Scope({1}), RoutePreview{}, FinishingPolicy{});
  EXPECT_EQ(finished.result.joins, 0u);
  EXPECT_EQ(finished.sink.Events().size(), 2u);
}

TEST(FinishRoute, ArcsNeedingTooManyChordsAreNamed) {
  const Board board = Plain();
  RoutePreview route;
  const std::int64_t r = 10'000'000'000'000;
  route.arcs = {RouteArc{{-r, 0}, {0, r}, {r, 0}, 0, 250000, 1}};
  FinishingPolicy policy;
  policy.tessellate = true;
  policy.chord_error = 0;
  const Finished finished(board, Scope({1}), route, policy);
  EXPECT_EQ(finished.result.tessellation_kept_arcs, 1u);
  ASSERT_FALSE(finished.result.issues.empty());
  EXPECT_EQ(finished.result.issues[0].code, "FINISHING_TOO_MANY_CHORDS");
}

}  // namespace
}  // namespace router::routing
