/*
 * Checks how corners of a route preview are turned into arcs, from the small numeric helpers up to
 * the full pass. Tests build a preview from points in millimetres, run it against a plain board or
 * one with a few obstacle tracks, and compare segments, arcs, counters and trace events with
 * values worked out by hand. Most FilletRoute tests go through one helper that owns both the trace
 * sink and the result, so the events can still be read after the call. ConstructCornerFillet is
 * tested on bare points without a board, and RealiseCurves last, where the policy decides whether
 * a tangent pass comes before the fillets.
 */
#include "routing/shape/curve_realisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "routing/shape/curve_strategy.h"
#include "routing/shape/tangent_realisation.h"

namespace router::routing {
namespace {

using fixtures::kMm;

// Rounds to a whole micrometre before scaling to nanometres, so each coordinate is a multiple of
// 1000 and equal inputs give identical points. Mm(10, 10.4) is {10000000, 10400000}; anything
// finer than 0.001 mm is lost.
Point Mm(double x, double y) {
  return {static_cast<std::int64_t>(std::llround(x * 1000.0)) * 1000,
          static_cast<std::int64_t>(std::llround(y * 1000.0)) * 1000};
}

// 50 x 40 mm, two copper layers, nets A to C, nothing else.
Board Plain() {
  Board board = fixtures::EmptyBoard(50 * kMm, 40 * kMm);
  board.RebuildDerivedData();
  return board;
}

RoutingScope Scope(std::vector<std::int32_t> nets) { return RoutingScope{std::move(nets), {}}; }

RouteSegment Seg(Point a, Point b, std::int32_t net = 1, RoutingLayer layer = 0) {
  return RouteSegment{a, b, layer, 250000, net};
}

// A polyline of one net and layer.
std::vector<RouteSegment> Path(const std::vector<Point>& points, std::int32_t net = 1, RoutingLayer layer = 0) {
  std::vector<RouteSegment> segments;
  // Starting at 1 makes an empty or one-point list yield no segments. Neighbouring segments share
  // their common point exactly, which is what makes it a join.
  for (std::size_t i = 1; i < points.size(); ++i) segments.push_back(Seg(points[i - 1], points[i], net, layer));
  return segments;
}

RoutePreview Preview(std::vector<RouteSegment> segments) {
  RoutePreview preview;
  preview.segments = std::move(segments);
  return preview;
}

// Rebuilds the derived data after the push, so a board is ready for use after any number of calls.
void AddTrack(Board& board, Point a, Point b, std::int32_t net, std::string layer = "F.Cu") {
  board.tracks.push_back(fixtures::MakeTrack(a, b, std::move(layer), net));
  board.RebuildDerivedData();
}

// Runs FilletRoute with a sink taking every event.
struct Filleted {
  // Held here rather than in the constructor because the trace pointers the tests read point at
  // envelopes owned by the sink, so they stay usable only as long as this object lives.
  MemoryTraceSink sink{TraceLevel::FullGeometry, {}};
  CurveRealisationResult result;

  // Both nets 1 and 2 are in scope, so obstacle tracks of net 2 belong to a routed net too. The
  // default policy and octilinear angles apply unless a test passes its own.
  Filleted(const Board& board, const RoutePreview& preview, const CurvePolicy& policy = {},
           AnglePolicy angles = AnglePolicy::Octilinear) {
    result = FilletRoute(board, Scope({1, 2}), fixtures::ConfigFor(board, angles), preview, policy, RoutingTraceContext(sink));
  }

  // Returns one code per event, so comparing the whole vector with a one-element list checks the
  // number of events as well as the code.
  [[nodiscard]] std::vector<std::string> Reasons(TraceEvent event) const {
    std::vector<std::string> reasons;
    for (const RoutingTraceEnvelope* envelope : sink.Of(event)) reasons.push_back(envelope->reason_code);
    return reasons;
  }
};

// Gives the first field of that name, or null when there is none, so callers assert on the pointer
// before reading it. The pointer leads into the envelope and must not outlive it.
const TraceField* FieldOf(const RoutingTraceEnvelope& envelope, const std::string& name) {
  for (const TraceField& field : envelope.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Tangent-error measures

TEST(JoinTangentError, MeasuresAndBounds) {
  struct Case {
    Point a;
    Point b;
    std::int64_t bound;
    std::int64_t ppm;
    bool within;
  };
  // Products of two such components reach 2^100, far beyond 64 bits, so the measure cannot be
  // computed in plain int64 arithmetic.
  const std::int64_t big = std::int64_t{1} << 50;
  // The expected error is the sine of the angle in millionths, rounded up. For {1000000, 10001}
  // the sine gives about 10000.5 and the row expects 10001; a rise of 1 in 999 gives about
  // 1001.0005 and expects 1002.
  const std::vector<Case> cases = {
      {{0, 0}, {1, 0}, 10000, 1000000, false},                   // a zero vector
      {{5, 0}, {-5, 0}, 10000, 0, false},                        // opposite: no error, yet not a smooth join
      {{1, 0}, {0, 1}, 10000, 1000000, false},                   // a right angle
      {{1000000, 0}, {1000000, 10000}, 10000, 10000, true},      // the sine just below the bound
      {{1000000, 0}, {1000000, 10001}, 10000, 10001, false},     // and just above it
      {{1000000, 0}, {1000000, 10000}, 1000000, 10000, true},    // a bound of a million passes anything forward
      {{big, 0}, {big, big / 1000}, 1000, 1000, true},           // huge vectors, no overflow
      {{big, 0}, {big, big / 999}, 1000, 1002, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinTangentErrorPpm(c.a, c.b), c.ppm) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
    // Checked apart from the error because it is more than a comparison with the bound: the
    // opposite pair has error 0 and still has to fail.
    EXPECT_EQ(JoinWithinTangentError(c.a, c.b, c.bound), c.within)
        << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
  }
}

// Values outside the enumerations are covered as well, and the two functions differ there: an
// unknown strategy is named as the fillet one, an unknown mode gets a name of its own.
TEST(CurveNames, StrategyAndMode) {
  EXPECT_EQ(CurveStrategyName(CurveStrategy::Tangent), "tangent");
  EXPECT_EQ(CurveStrategyName(CurveStrategy::Fillet), "fillet");
  EXPECT_EQ(CurveStrategyName(static_cast<CurveStrategy>(7)), "fillet");
  EXPECT_EQ(CurveModeName(CurveMode::Off), "off");
  EXPECT_EQ(CurveModeName(CurveMode::RequireCurves), "require_curves");
  EXPECT_EQ(CurveModeName(static_cast<CurveMode>(9)), "unknown");
}

// Converting an out-of-range double or a NaN to an integer is undefined in C++, so these inputs
// need results fixed by the function itself: the nearest limit for 1e300 and -1e300, and 0 for
// NaN.
TEST(RoundToNm, HalvesAwayFromZeroAndClamps) {
  EXPECT_EQ(RoundToNm(2.5), 3);
  EXPECT_EQ(RoundToNm(-2.5), -3);
  EXPECT_EQ(RoundToNm(1e300), INT64_MAX);
  EXPECT_EQ(RoundToNm(-1e300), INT64_MIN);
  EXPECT_EQ(RoundToNm(std::nan("")), 0);
}

// ---------------------------------------------------------------------------
// SharpInteriorJoins and the corners a fillet pass sees

TEST(SharpInteriorJoins, CountsOnlyTwoSegmentJoinsThatTurn) {
  const double tiny = 0.003;  // rad, inside the straightness allowance
  // Ten millimetres on from (20, 10), but about 0.03 mm off the line, as 10 mm x sin(0.003) is
  // 0.03 mm.
  const Point bent{Mm(20, 10).x + static_cast<std::int64_t>(10 * kMm * std::cos(tiny)),
                   Mm(20, 10).y + static_cast<std::int64_t>(10 * kMm * std::sin(tiny))};
  // The next three previews contain the same right angle that counts as 1 in the first case, so
  // their 0 can only come from the via, arc or third segment added at the corner.
  RoutePreview via_at_corner = Preview(Path({Mm(10, 10), Mm(20, 10), Mm(20, 20)}));
  via_at_corner.vias.push_back(RouteVia{Mm(20, 10), 800000, 400000, 1, 0, 1});
  RoutePreview arc_at_corner = Preview(Path({Mm(10, 10), Mm(20, 10), Mm(20, 20)}));
  arc_at_corner.arcs.push_back(RouteArc{Mm(20, 10), Mm(21, 9), Mm(22, 10), 0, 250000, 1});
  std::vector<RouteSegment> tee = Path({Mm(10, 10), Mm(20, 10), Mm(20, 20)});
  tee.push_back(Seg(Mm(20, 10), Mm(30, 10)));
  // Built segment by segment because Path gives one net and layer to the whole polyline, while
  // here the two legs must differ in just one of them.
  std::vector<RouteSegment> two_layers = {Seg(Mm(10, 10), Mm(20, 10), 1, 0), Seg(Mm(20, 10), Mm(20, 20), 1, 1)};
  std::vector<RouteSegment> two_nets = {Seg(Mm(10, 10), Mm(20, 10), 1), Seg(Mm(20, 10), Mm(20, 20), 2)};

  struct Case {
    const char* name;
    RoutePreview preview;
    std::uint64_t sharp;
  };
  const std::vector<Case> cases = {
      {"right angle", Preview(Path({Mm(10, 10), Mm(20, 10), Mm(20, 20)})), 1},
      {"nearly straight", Preview(Path({Mm(10, 10), Mm(20, 10), bent})), 0},
      {"two corners", Preview(Path({Mm(10, 10), Mm(20, 10), Mm(20, 20), Mm(30, 20)})), 2},
      {"via at the corner", via_at_corner, 0},
      {"arc ends at the corner", arc_at_corner, 0},
      {"three segments meet", Preview(tee), 0},
      {"different layers", Preview(two_layers), 0},
      {"different nets", Preview(two_nets), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SharpInteriorJoins(c.preview), c.sharp) << c.name;
}

// ---------------------------------------------------------------------------
// FilletRoute

TEST(FilletRoute, RadiusFromTargetOrCappedByLeg) {
  struct Case {
    double leg_mm;
    std::int64_t radius;
    TraceDecision decision;
    std::string reason;
  };
  // For a right angle the arc begins one radius away from the corner. Legs of 10 mm leave room for
  // the full 0.5 mm target, while half of a 0.6 mm leg allows only 0.3 mm.
  const std::vector<Case> cases = {
      {10.0, 500000, TraceDecision::Generated, ""},
      {0.6, 300000, TraceDecision::Accepted, "CURVE_RADIUS_CAPPED_BY_LEG"},
  };
  const Board board = Plain();
  for (const Case& c : cases) {
    const Point join = Mm(20, 10);
    const RoutePreview input = Preview(Path({Mm(20 - c.leg_mm, 10), join, Mm(20, 10 + c.leg_mm)}));
    const Filleted run(board, input);
    const CurveRealisationResult& result = run.result;

    EXPECT_EQ(result.corners_considered, 1u) << c.leg_mm;
    ASSERT_EQ(result.corners_curved, 1u) << c.leg_mm;
    EXPECT_EQ(result.smallest_radius_nm, c.radius);
    EXPECT_EQ(result.sharp_joins_before, 1u);
    EXPECT_EQ(result.sharp_joins_after, 0u);
    EXPECT_TRUE(result.issues.empty());
    EXPECT_TRUE(result.Changed());
    ASSERT_EQ(result.preview.arcs.size(), 1u);
    const RouteArc& arc = result.preview.arcs.front();
    // The first leg comes from the left and the second goes up, so the cut points lie one radius
    // to the left of the join and one radius above it.
    EXPECT_EQ(arc.start, (Point{join.x - c.radius, join.y}));
    EXPECT_EQ(arc.end, (Point{join.x, join.y + c.radius}));
    EXPECT_EQ(arc.width, 250000);
    EXPECT_EQ(arc.net, 1);
    // A fillet never takes more than half of a leg.
    EXPECT_EQ(result.preview.segments,
              (std::vector<RouteSegment>{Seg(Mm(20 - c.leg_mm, 10), arc.start), Seg(arc.end, Mm(20, 10 + c.leg_mm))}));

    // The radius event is expected even when nothing was capped; it then carries the decision
    // Generated and an empty reason.
    const auto adjusted = run.sink.Of(TraceEvent::RadiusAdjusted);
    ASSERT_EQ(adjusted.size(), 1u);
    EXPECT_EQ(adjusted[0]->decision, c.decision);
    EXPECT_EQ(adjusted[0]->reason_code, c.reason);
    EXPECT_EQ(adjusted[0]->candidate_id, 0u);
    const auto dispositions = run.sink.Of(TraceEvent::CurveCandidateDisposition);
    ASSERT_EQ(dispositions.size(), 1u);
    EXPECT_EQ(dispositions[0]->decision, TraceDecision::Accepted);
    const auto summary = run.sink.Of(TraceEvent::CurveRealisationResult);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]->decision, TraceDecision::Accepted);
    EXPECT_EQ(run.sink.CountOf(TraceEvent::CurveRealisationStarted), 1u);
  }
}

TEST(FilletRoute, RefusedCornersAreCountedByReason) {
  // A hairpin of 0.04 rad, a join 0.003 rad off straight, and the plain right
  // angle under policies it cannot meet.
  const Point join = Mm(20, 10);
  // With an angle of 0.04 rad between the legs, a cut of half a leg, about 5 mm, allows a radius
  // of only 5 mm x tan(0.02), near 0.1 mm.
  const RoutePreview hairpin = Preview(Path({Mm(10, 10), join, Mm(10, 10.4)}));
  const Point off{join.x + static_cast<std::int64_t>(10 * kMm * std::cos(0.003)),
                  join.y + static_cast<std::int64_t>(10 * kMm * std::sin(0.003))};
  const RoutePreview straight = Preview(Path({Mm(10, 10), join, off}));
  const RoutePreview right = Preview(Path({Mm(10, 10), join, Mm(20, 20)}));
  CurvePolicy ornamental;
  // A quarter circle at the 0.5 mm target radius is about 0.79 mm long, far below this minimum.
  ornamental.minimum_arc_length = 10 * kMm;
  CurvePolicy too_small;
  // Above the 0.5 mm target. The legs have room for more, but the radius is not raised to meet the
  // minimum; the corner is refused instead.
  too_small.minimum_radius = 600000;
  CurvePolicy exact;
  exact.maximum_tangent_error_ppm = 0;  // only exact tangents pass, and rounding leaves none

  struct Case {
    const char* name;
    RoutePreview preview;
    CurvePolicy policy;
    std::string code;
    // A pointer to member lets each row name the counter its refusal must raise; the loop reads it
    // with the .* operator.
    std::uint64_t CurveRealisationResult::*counter;
  };
  const std::vector<Case> cases = {
      {"hairpin", hairpin, {}, "CURVE_RADIUS_TOO_TIGHT", &CurveRealisationResult::rejected_as_too_tight},
      {"straight", straight, {}, "CURVE_CORNER_STRAIGHT", &CurveRealisationResult::rejected_as_straight},
      {"ornamental", right, ornamental, "CURVE_ARC_ORNAMENTAL", &CurveRealisationResult::rejected_as_ornamental},
      {"below the minimum radius", right, too_small, "CURVE_RADIUS_TOO_TIGHT",
       &CurveRealisationResult::rejected_as_too_tight},
      {"tangent bound", right, exact, "CURVE_TANGENT_ERROR_EXCEEDED",
       &CurveRealisationResult::rejected_by_tangent_error},
  };
  const Board board = Plain();
  for (const Case& c : cases) {
    const Filleted run(board, c.preview, c.policy);
    EXPECT_EQ(run.result.corners_considered, 1u) << c.name;
    EXPECT_EQ(run.result.corners_curved, 0u) << c.name;
    EXPECT_EQ(run.result.*c.counter, 1u) << c.name;
    // A refused corner must leave the legs exactly as they came in, not trimmed for an arc that
    // was never added.
    EXPECT_EQ(run.result.preview.segments, c.preview.segments) << c.name;
    EXPECT_TRUE(run.result.preview.arcs.empty()) << c.name;
    EXPECT_EQ(run.Reasons(TraceEvent::CurveCandidateDisposition), std::vector<std::string>{c.code}) << c.name;
    EXPECT_EQ(run.Reasons(TraceEvent::CurveRealisationResult), std::vector<std::string>{"CURVE_NOTHING_ACCEPTED"})
        << c.name;
  }
}

// Runs the same uncurvable hairpin under two modes. Only the mode that requires curves turns the
// sharp join left over into an issue; under the default policy it passes silently.
TEST(FilletRoute, RequireCurvesReportsJoinsLeftSharp) {
  const RoutePreview hairpin = Preview(Path({Mm(10, 10), Mm(20, 10), Mm(10, 10.4)}));
  const Board board = Plain();

  CurvePolicy require;
  require.mode = CurveMode::RequireCurves;
  const Filleted required(board, hairpin, require);
  ASSERT_EQ(required.result.issues.size(), 1u);
  EXPECT_EQ(required.result.issues[0].code, "CURVE_SHARP_JOIN_REMAINS");
  EXPECT_EQ(required.result.issues[0].detail, "1 interior join(s) could not be curved");
  const auto summary = required.sink.Of(TraceEvent::CurveRealisationResult);
  ASSERT_EQ(summary.size(), 1u);
  const TraceField* issue = FieldOf(*summary[0], "issue");
  ASSERT_NE(issue, nullptr);
  // The value is a variant, so std::get throws and fails the test if the field holds anything but
  // a string.
  EXPECT_EQ(std::get<std::string>(issue->value), "CURVE_SHARP_JOIN_REMAINS");

  const Filleted preferred(board, hairpin);
  EXPECT_TRUE(preferred.result.issues.empty());
}

// Both policies return the input as it was, but the trace tells them apart: the switched-off mode
// gives its own reason, a budget of zero corners the same one as a pass in which no corner was
// accepted.
TEST(FilletRoute, ModeOffAndEmptyBudgetChangeNothing) {
  const Board board = Plain();
  const RoutePreview input = Preview(Path({Mm(10, 10), Mm(20, 10), Mm(20, 20)}));

  CurvePolicy off;
  off.mode = CurveMode::Off;
  const Filleted unchanged(board, input, off);
  EXPECT_EQ(unchanged.result.preview.segments, input.segments);
  EXPECT_EQ(unchanged.result.corners_considered, 0u);
  // The sharp joins are counted even with the mode off, so the result still describes the route.
  EXPECT_EQ(unchanged.result.sharp_joins_before, 1u);
  EXPECT_EQ(unchanged.result.sharp_joins_after, 1u);
  EXPECT_FALSE(unchanged.result.tangent.has_value());
  // One event in total means that no start event is written when the mode is off.
  ASSERT_EQ(unchanged.sink.Events().size(), 1u);
  EXPECT_EQ(unchanged.sink.Events()[0].type, TraceEvent::CurveRealisationResult);
  EXPECT_EQ(unchanged.sink.Events()[0].decision, TraceDecision::Refused);
  EXPECT_EQ(unchanged.sink.Events()[0].reason_code, "CURVE_MODE_OFF");

  CurvePolicy none;
  none.maximum_corners = 0;
  const Filleted budgeted(board, input, none);
  EXPECT_EQ(budgeted.result.corners_considered, 0u);
  EXPECT_EQ(budgeted.result.preview.segments, input.segments);
  EXPECT_EQ(budgeted.Reasons(TraceEvent::CurveRealisationResult), std::vector<std::string>{"CURVE_NOTHING_ACCEPTED"});
}

TEST(FilletRoute, ArcTakesTheLowerIndexedLeg) {
  const Board board = Plain();
  // Both segments end at (20, 10), so the join has to be found by its point and not by one segment
  // following the other. The arc starts on segment 0, at (20, 10.5), and takes its width of
  // 250000, not the 300000 of segment 1.
  RoutePreview input = Preview({Seg(Mm(20, 20), Mm(20, 10)), Seg(Mm(10, 10), Mm(20, 10))});
  input.segments[1].width = 300000;
  const Filleted run(board, input);
  ASSERT_EQ(run.result.preview.arcs.size(), 1u);
  EXPECT_EQ(run.result.preview.arcs[0].width, 250000);
  EXPECT_EQ(run.result.preview.arcs[0].start, Mm(20, 10.5));
  EXPECT_EQ(run.result.preview.arcs[0].end, Mm(19.5, 10));
}

// A fillet is judged by how often each finding code occurs: one that adds a
// finding of a code the route already has is rolled back, and one that
// clears the last finding of a code is kept.
const std::vector<Point> kCorner = {Mm(10, 10), Mm(20, 10), Mm(20, 20)};

// At a 10 mm right angle this radius fits uncapped, since half a leg is 5 mm. The arc then runs
// from 2 mm before the corner to 2 mm after it, far enough inside to meet or avoid the obstacles
// placed nearby.
CurvePolicy Wide() {
  CurvePolicy policy;
  policy.target_radius = 2 * kMm;
  return policy;
}

TEST(FilletRoute, AFilletAddingAFindingOfACodePresentIsRolledBack) {
  // Inside the corner, clear of the legs but in the way of a 2 mm arc; the
  // route already has one arc collision elsewhere.
  Board board = Plain();
  // This track starts 0.8 mm from both legs. The arc would be centred at (18, 12), about 1.7 mm
  // from that end, so with its 2 mm radius it would pass only 0.3 mm away.
  AddTrack(board, Mm(19.2, 10.8), Mm(19.1, 10.9), 2);
  AddTrack(board, Mm(28, 31), Mm(36, 31), 2);
  RoutePreview input = Preview(Path(kCorner));
  // The top of this arc rises to y = 32 and so crosses the track at y = 31. The fillet would raise
  // the count of that code from one to two, which a check for new codes alone would let through.
  input.arcs.push_back(RouteArc{Mm(30, 30), Mm(32, 32), Mm(34, 30), 0, 250000, 1});
  const Filleted run(board, input, Wide());
  EXPECT_EQ(run.result.corners_curved, 0u);
  EXPECT_EQ(run.result.rejected_by_validation, 1u);
  EXPECT_EQ(run.result.preview.segments, input.segments);
  EXPECT_EQ(run.result.preview.arcs, input.arcs);
  const auto rollback = run.sink.Of(TraceEvent::CurveCandidateDisposition);
  ASSERT_EQ(rollback.size(), 1u);
  EXPECT_EQ(rollback[0]->reason_code, "CURVE_REJECTED_BY_VALIDATION");
  const TraceField* rolled_back = FieldOf(*rollback[0], "rolled_back");
  ASSERT_NE(rolled_back, nullptr);
  EXPECT_TRUE(std::get<bool>(rolled_back->value));
}

TEST(FilletRoute, AFilletClearingTheLastFindingOfACodeIsKept) {
  // Just outside the corner, too close to it: the fillet cuts the corner away
  // and with it every finding of its code.
  Board board = Plain();
  // The near end is about 0.42 mm from the corner point. Once the corner is cut, the closest
  // copper is the arc around (18, 12), about 1.25 mm away.
  AddTrack(board, Mm(20.3, 9.7), Mm(20.4, 9.6), 2);
  const Filleted run(board, Preview(Path(kCorner)), Wide());
  EXPECT_EQ(run.result.corners_curved, 1u);
  EXPECT_EQ(run.result.rejected_by_validation, 0u);
  EXPECT_EQ(run.result.preview.arcs.size(), 1u);
}

// Corners at one point on two layers stay two corners: the second is found
// again by its net and layer, not by the point alone.
TEST(FilletRoute, CornersAtOnePointOnTwoLayersAreKeptApart) {
  Board board = Plain();
  AddTrack(board, Mm(19.2, 10.8), Mm(19.1, 10.9), 2, "F.Cu");  // spoils the front corner only
  std::vector<RouteSegment> segments = Path({Mm(10, 10), Mm(20, 10), Mm(20, 20)}, 1, 0);
  // Together with the front layer, four segment ends now meet at (20, 10). Matched by the point
  // alone, they would not form two clear pairs.
  for (const RouteSegment& s : Path({Mm(30, 10), Mm(20, 10), Mm(20, 0)}, 1, 1)) segments.push_back(s);
  const Filleted run(board, Preview(segments), Wide());

  EXPECT_EQ(run.result.corners_considered, 2u);
  EXPECT_EQ(run.result.rejected_by_validation, 1u);
  EXPECT_EQ(run.result.corners_curved, 1u);
  ASSERT_EQ(run.result.preview.arcs.size(), 1u);
  EXPECT_EQ(run.result.preview.arcs[0].layer, 1);
}

// ---------------------------------------------------------------------------
// ConstructCornerFillet

TEST(ConstructCornerFillet, LatticeRadiusAndGeneralFallback) {
  struct Case {
    const char* name;
    Point join;
    Point first_far;
    Point second_far;
    std::int64_t step;
    std::int64_t radius;
  };
  const Point origin{0, 0};
  // A step of 4096 is no multiple of five, so the radius goes in units of 5 x 4096 = 20480; 24 of
  // them make 491520, the most that fits under 500000. The far ends are off that lattice in the
  // second row too, so only the position of the join brings on the fallback in the third.
  const std::vector<Case> cases = {
      {"step a multiple of five", origin, {10 * kMm, 0}, {0, 10 * kMm}, 100000, 500000},
      {"quantum of five steps", origin, {10 * kMm, 0}, {0, 10 * kMm}, 4096, 491520},
      {"join off the lattice", {1, 0}, {10 * kMm, 0}, {1, 10 * kMm}, 4096, 500000},
      {"no lattice", origin, {10 * kMm, 0}, {0, 10 * kMm}, 1, 500000},
  };
  const RouteSegment leg = Seg({0, 0}, {10 * kMm, 0});
  for (const Case& c : cases) {
    const CornerFilletResult result =
        ConstructCornerFillet(c.join, c.first_far, c.second_far, leg, CurvePolicy{}, 0, 0, c.step);
    // Stops the test before the optional is read, and prints the refusal code to show why no
    // fillet came back.
    ASSERT_TRUE(result.fillet.has_value()) << c.name << ": " << result.refusal_code;
    EXPECT_TRUE(result.refusal_code.empty()) << c.name;
    EXPECT_EQ(result.fillet->radius_nm, c.radius) << c.name;
    EXPECT_EQ(result.fillet->first_tangent_point, (Point{c.join.x + c.radius, c.join.y})) << c.name;
    EXPECT_EQ(result.fillet->second_tangent_point, (Point{c.join.x, c.join.y + c.radius})) << c.name;
  }

  // The lattice arc is exactly tangent to its legs.
  const CornerFilletResult lattice =
      ConstructCornerFillet(origin, {10 * kMm, 0}, {0, 10 * kMm}, leg, CurvePolicy{}, 0, 0, 4096);
  ASSERT_TRUE(lattice.fillet.has_value());
  EXPECT_EQ(lattice.fillet->tangent_error_ppm, 0);
}

TEST(ConstructCornerFillet, LimitsAndRefusals) {
  const RouteSegment leg = Seg({0, 0}, {10 * kMm, 0});
  // The limit of 200000 wins over the 500000 target. The -5 does not bind, just as the zeros in
  // the other calls leave the target radius untouched.
  const CornerFilletResult limited =
      ConstructCornerFillet({0, 0}, {10 * kMm, 0}, {0, 10 * kMm}, leg, CurvePolicy{}, 200000, -5, 0);
  ASSERT_TRUE(limited.fillet.has_value());
  EXPECT_EQ(limited.fillet->radius_nm, 200000);

  // A 45-degree corner takes the general construction whatever the step.
  const CornerFilletResult diagonal =
      ConstructCornerFillet({0, 0}, {10 * kMm, 0}, {10 * kMm, 10 * kMm}, leg, CurvePolicy{}, 0, 0, 100000);
  ASSERT_TRUE(diagonal.fillet.has_value());
  // The cut point lies at radius / tan(half the angle): 500000 / tan(22.5 degrees) is about
  // 1207107 nm along the first leg, well within half of its 10 mm.
  EXPECT_EQ(diagonal.fillet->arc.start, (Point{std::llround(500000 / std::tan(std::numbers::pi / 8)), 0}));

  // At 0.01 rad, half a leg leaves a radius of only about 0.025 mm.
  const CornerFilletResult hairpin =
      ConstructCornerFillet({0, 0}, {10 * kMm, 0}, {10 * kMm, 100000}, leg, CurvePolicy{}, 0, 0, 0);
  EXPECT_FALSE(hairpin.fillet.has_value());
  EXPECT_EQ(hairpin.refusal_code, "CURVE_RADIUS_TOO_TIGHT");

  // The first leg has no length and so no direction; that must end in a refusal code of its own
  // rather than in an arc.
  const CornerFilletResult degenerate = ConstructCornerFillet({0, 0}, {0, 0}, {0, 10 * kMm}, leg, CurvePolicy{}, 0, 0, 0);
  EXPECT_EQ(degenerate.refusal_code, "CURVE_CONSTRUCTION_FAILED");
}

// ---------------------------------------------------------------------------
// RealiseCurves

TEST(RealiseCurves, StrategyPicksThePasses) {
  const Board board = Plain();
  // The legs of the vee rise 5 mm over 10 mm, about 26.6 degrees, which is no multiple of 45.
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::AnyAngle);
  // A vee between two vias: tangent realisation pulls it straight.
  RoutePreview vee = Preview(Path({Mm(10, 20), Mm(20, 25), Mm(30, 20)}));
  vee.vias = {RouteVia{Mm(10, 20), 800000, 400000, 1, 0, 1}, RouteVia{Mm(30, 20), 800000, 400000, 1, 0, 1}};

  CurvePolicy tangent;
  tangent.strategy = CurveStrategy::Tangent;
  const CurveRealisationResult pulled = RealiseCurves(board, Scope({1}), config, vee, tangent, {});
  ASSERT_TRUE(pulled.tangent.has_value());
  EXPECT_EQ(pulled.tangent->runs_realised, 1u);
  EXPECT_EQ(pulled.preview.segments, (std::vector<RouteSegment>{Seg(Mm(10, 20), Mm(30, 20))}));
  // Counted on the input, not on what the tangent pass handed the fillets.
  EXPECT_EQ(pulled.sharp_joins_before, 1u);
  EXPECT_EQ(pulled.sharp_joins_after, 0u);
  // The straightened run has no corner left for the fillet pass, yet Changed() must still be true,
  // because the segments differ from the input.
  EXPECT_EQ(pulled.corners_considered, 0u);
  EXPECT_TRUE(pulled.Changed());

  CurvePolicy off = tangent;
  off.mode = CurveMode::Off;
  MemoryTraceSink sink(TraceLevel::FullGeometry, {});
  // Mode off overrides the strategy: the tangent pass does not run either, and the whole call
  // leaves one event.
  const CurveRealisationResult unchanged = RealiseCurves(board, Scope({1}), config, vee, off, RoutingTraceContext(sink));
  EXPECT_FALSE(unchanged.tangent.has_value());
  EXPECT_EQ(unchanged.preview.segments, vee.segments);
  ASSERT_EQ(sink.Events().size(), 1u);
  EXPECT_EQ(sink.Events()[0].reason_code, "CURVE_MODE_OFF");

  // The default policy goes straight to the fillets, so the same vee keeps its bend and gets one
  // arc.
  const CurveRealisationResult filleted = RealiseCurves(board, Scope({1}), config, vee, CurvePolicy{}, {});
  EXPECT_FALSE(filleted.tangent.has_value());
  EXPECT_EQ(filleted.corners_curved, 1u);
  EXPECT_EQ(filleted.preview.arcs.size(), 1u);
}

}  // namespace
}  // namespace router::routing
