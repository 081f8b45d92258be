/*
 * Exercises the finishing steps that rework a route in place: merging collinear segments, pulling
 * runs taut, cutting arcs into chords and rounding short features. Each test builds a small board
 * and route, runs one step directly, and checks the returned counts together with the copper left
 * in the route. Merging, pulling and smoothing also take a set of contacts, the points where a
 * net's copper joins something else. That set has to describe the route as it stands before the
 * step, so it is built in the same call that starts the step. Lengths are whole nanometres, so a
 * width of 250000 is 0.25 mm.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "finishing_fixtures.h"
#include "routing/shape/finishing.h"
#include "routing/shape/finishing_steps.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

using fixtures::kMm;
using namespace finishing_fixtures;

// The bends below run at arbitrary slopes, so the tests need a configuration whose angle policy
// does not count those directions as findings.
RoutingConfig Config(const Board& board) { return fixtures::ConfigFor(board, AnglePolicy::AnyAngle); }

// Names both copper layers, so the via stands in the way of a route on either one.
Via BoardVia(Point at, std::int32_t net) { return Via{at, 800000, 400000, {"F.Cu", "B.Cu"}, net, ""}; }

// ---------------------------------------------------------------------------
// Collinear merge

TEST(CollinearMerge, AStraightChainBecomesOneSegmentOverTwoRounds) {
  RoutePreview route;
  route.segments = {Seg(Mm(1, 1), Mm(2, 1)), Seg(Mm(2, 1), Mm(3, 1)), Seg(Mm(3, 1), Mm(4, 1))};
  // The count is of merges, not of segments left: three segments in a chain need two merges to
  // become one.
  EXPECT_EQ(MergeCollinear(route, Contacts{}), 2u);
  ASSERT_EQ(route.segments.size(), 1u);
  const RouteSegment& merged = route.segments[0];
  // Either direction is accepted, because a track joins the same two points whichever end is
  // called the start.
  EXPECT_TRUE((merged.start == Mm(1, 1) && merged.end == Mm(4, 1)) || (merged.start == Mm(4, 1) && merged.end == Mm(1, 1)));
  EXPECT_EQ(merged.width, 250000);
  EXPECT_EQ(merged.net, 1);
}

// Two collinear segments meeting at (2, 1), and one thing that may stop the
// merge there.
TEST(CollinearMerge, AnythingElseAtTheSharedPointBlocksIt) {
  const Point p = Mm(2, 1);
  // Every case starts from the segment (1, 1) to (2, 1) and a second one from there to second_far;
  // the other fields add whatever else touches the shared point.
  struct Case {
    const char* name;
    std::vector<RouteSegment> extra;
    std::vector<RouteArc> arcs;
    std::vector<NetPoint> contacts;
    std::int64_t second_width = 250000;
    Point second_far = Mm(3, 1);
    std::uint64_t merges;
  };
  // Contacts count per net and arcs per layer: the contact of net 1 blocks the merge while the one
  // of net 2 does not, and the arc on layer 0 blocks it while the one on layer 1 does not. The
  // T-junction has its extra segment pass through (2, 1) without ending there. In the last case
  // the second segment turns back to (1.5, 1), so the two are collinear but overlap instead of
  // continuing.
  const Case cases[] = {
      {"nothing", {}, {}, {}, 250000, Mm(3, 1), 1},
      {"a pad or via centre of the net", {}, {}, {{1, p.x, p.y}}, 250000, Mm(3, 1), 0},
      {"a via of another net", {}, {}, {{2, p.x, p.y}}, 250000, Mm(3, 1), 1},
      {"an arc end of the net and layer", {}, {{p, Mm(2.5, 1.5), Mm(3, 2), 0, 250000, 1}}, {}, 250000, Mm(3, 1), 0},
      {"an arc end on the other layer", {}, {{p, Mm(2.5, 1.5), Mm(3, 2), 1, 250000, 1}}, {}, 250000, Mm(3, 1), 1},
      {"a T-junction", {Seg(Mm(2, 0), Mm(2, 3))}, {}, {}, 250000, Mm(3, 1), 0},
      {"three ends", {Seg(p, Mm(2, 3))}, {}, {}, 250000, Mm(3, 1), 0},
      {"a different width", {}, {}, {}, 300000, Mm(3, 1), 0},
      {"a back-tracking overlap", {}, {}, {}, 250000, Mm(1.5, 1), 0},
  };
  for (const Case& c : cases) {
    RoutePreview route;
    route.segments = {Seg(Mm(1, 1), p), Seg(p, c.second_far, 1, c.second_width)};
    route.segments.insert(route.segments.end(), c.extra.begin(), c.extra.end());
    route.arcs = c.arcs;
    Contacts contacts;
    contacts.points.insert(c.contacts.begin(), c.contacts.end());
    EXPECT_EQ(MergeCollinear(route, contacts), c.merges) << c.name;
    // Each merge turns two segments into one and leaves the extras alone: the T-junction keeps 2 +
    // 1 - 0 = 3, the case with nothing added keeps 2 + 0 - 1 = 1.
    EXPECT_EQ(route.segments.size(), 2 + c.extra.size() - c.merges) << c.name;
  }
}

TEST(CollinearMerge, TheMergedSegmentKeepsTheLowerIndexAndZeroLengthSegmentsDoNotCount) {
  RoutePreview route;
  // Segments 1 and 3 meet at (2, 1), where the zero-length segment 2 also lies. If its ends
  // counted, the point would look like a junction and the merge would be blocked.
  route.segments = {Seg(Mm(9, 9), Mm(9, 8)), Seg(Mm(2, 1), Mm(1, 1)), Seg(Mm(2, 1), Mm(2, 1)),
                    Seg(Mm(3, 1), Mm(2, 1))};
  EXPECT_EQ(MergeCollinear(route, Contacts{}), 1u);
  ASSERT_EQ(route.segments.size(), 3u);
  // The result takes index 1 and only entry 3 disappears, so the segments before and between the
  // merged pair keep their indices.
  EXPECT_EQ(route.segments[1], Seg(Mm(1, 1), Mm(3, 1)));
  EXPECT_EQ(route.segments[2], Seg(Mm(2, 1), Mm(2, 1)));
}

// ---------------------------------------------------------------------------
// Taut pulling

TEST(TautPulling, AZigZagWithNothingInTheWayBecomesOneSegment) {
  const Board board = Plain();
  RoutePreview route;
  route.segments = Path({Mm(10, 10), Mm(15, 12), Mm(20, 10)});
  // Arguments are evaluated before the call is entered, so the contacts come from the bent route,
  // not from one already being pulled.
  const TautStats stats = PullTaut(board, Config(board), route, ContactsOf(board, route, Config(board).stackup), true, 20000);
  EXPECT_EQ(stats.runs, 1u);
  EXPECT_EQ(stats.runs_pulled, 1u);
  EXPECT_EQ(stats.vertices_removed, 1u);
  EXPECT_EQ(stats.refused_by_validation, 0u);
  ASSERT_EQ(route.segments.size(), 1u);
  EXPECT_EQ(route.segments[0], Seg(Mm(10, 10), Mm(20, 10)));
}

// The via lies 3 mm from the straight line, so clearance cannot be the reason for refusing. At its
// height, y = 13, the bend spans x = 12.5 to 17.5, so the via at x = 15 is enclosed and the
// shortcut would move the track to its other side.
TEST(TautPulling, AShortcutPastTheOtherSideOfAForeignObstacleIsRefused) {
  Board board = Plain();
  // Well clear of the straight line, but inside the bend the run makes.
  board.vias.push_back(BoardVia(Mm(15, 13), 2));
  // Runs after the vias are edited and before the board is used, so that what the board derives
  // from its lists includes the new via.
  board.RebuildDerivedData();
  RoutePreview route;
  route.segments = Path({Mm(10, 10), Mm(15, 16), Mm(20, 10)});
  const TautStats stats = PullTaut(board, Config(board), route, ContactsOf(board, route, Config(board).stackup), false, 20000);
  EXPECT_EQ(stats.runs, 1u);
  EXPECT_EQ(stats.runs_pulled, 0u);
  EXPECT_EQ(route.segments.size(), 2u);
  // Wrapping is switched off in this call, so no wrap is attempted and no reason for skipping one
  // may be recorded.
  EXPECT_TRUE(stats.wrap_skips.empty());
}

// The farthest point a piece from the start reaches is the spike's tip; the
// way back from it is longer than turning at the first corner, from which
// the end is in sight past the via.
TEST(TautPulling, TheShortestPathThroughTheRunsPointsIsTakenNotTheFarthestReach) {
  Board board = Plain();
  board.vias.push_back(BoardVia(Mm(15, 9.5), 2));
  board.RebuildDerivedData();
  RoutePreview route;
  // Turning at (15, 11) gives 5.1 + 5.1 = 10.2 mm. Going straight to the tip at (16, 20) and back
  // gives 11.7 + 10.8 = 22.4 mm, although it also leaves out one vertex. The direct line would
  // pass 0.5 mm from the via's centre.
  route.segments = Path({Mm(10, 10), Mm(15, 11), Mm(16, 20), Mm(20, 10)});
  const TautStats stats = PullTaut(board, Config(board), route, ContactsOf(board, route, Config(board).stackup), false, 20000);
  EXPECT_EQ(stats.runs_pulled, 1u);
  EXPECT_EQ(stats.vertices_removed, 1u);
  EXPECT_EQ(route.segments, Path({Mm(10, 10), Mm(15, 11), Mm(20, 10)}));
}

// Each run is judged on the copper as the runs before it left it: net 2's
// shortcut crosses net 1's spike as routed, and is clear of it once that
// has been pulled straight.
TEST(TautPulling, ARunIsJudgedOnTheCopperTheRunsBeforeItLeft) {
  const Board board = Plain();
  RoutePreview route;
  // The spike crosses y = 16 at x = 12.5 and 17.5, right across net 2's shortcut, and its tip lies
  // inside net 2's bend. Once straight at y = 10 it is 6 mm away.
  route.segments = Path({Mm(10, 10), Mm(15, 22), Mm(20, 10)}, 1);
  const std::vector<RouteSegment> second = Path({Mm(10, 16), Mm(15, 25), Mm(20, 16)}, 2);
  // Net 1 goes in first because the test relies on its run being pulled before net 2's.
  route.segments.insert(route.segments.end(), second.begin(), second.end());
  const TautStats stats = PullTaut(board, Config(board), route, ContactsOf(board, route, Config(board).stackup), false, 20000);
  EXPECT_EQ(stats.runs, 2u);
  EXPECT_EQ(stats.runs_pulled, 2u);
  EXPECT_EQ(route.segments,
            (std::vector<RouteSegment>{Seg(Mm(10, 10), Mm(20, 10), 1), Seg(Mm(10, 16), Mm(20, 16), 2)}));
}

// A run too narrow for its net breaks that rule as routed; pulled straight it
// breaks it once instead of twice, so it is pulled all the same, and its
// candidate's findings are weighed against the run's own.
TEST(TautPulling, ARunThatAlreadyBreaksARuleIsPulledWhenItBreaksItNoMoreOften) {
  const Board board = Plain();
  RoutePreview route;
  route.segments = {Seg(Mm(10, 10), Mm(15, 12), 1, 200000), Seg(Mm(15, 12), Mm(20, 10), 1, 200000)};
  // Guards the premise: if the narrow width were no finding, the pull below would succeed without
  // weighing one set of findings against another.
  ASSERT_FALSE(ValidateRoutePreview(board, Scope({1}), Config(board), route).findings.empty());
  const TautStats stats = PullTaut(board, Config(board), route, ContactsOf(board, route, Config(board).stackup), true, 20000);
  EXPECT_EQ(stats.runs_pulled, 1u);
  EXPECT_EQ(stats.refused_by_validation, 0u);
  EXPECT_EQ(route.segments, (std::vector<RouteSegment>{Seg(Mm(10, 10), Mm(20, 10), 1, 200000)}));
}

// The path is the one pulled straight in the zig-zag test; only the pad under its first point
// differs. The segment entering the pad is left out, which leaves a single segment, and a run
// needs at least two. The separate segment at y = 30 is no run for the same reason.
TEST(TautPulling, PadEntriesAndSingleSegmentsAreNoRuns) {
  Board board = Plain();
  board.footprints.push_back(fixtures::Part("U1", Mm(10, 10), {fixtures::SmdPad(1)}));
  board.RebuildDerivedData();
  RoutePreview route;
  route.segments = Path({Mm(10, 10), Mm(15, 12), Mm(20, 10)});
  route.segments.push_back(Seg(Mm(30, 30), Mm(35, 30)));
  const TautStats stats = PullTaut(board, Config(board), route, ContactsOf(board, route, Config(board).stackup), true, 20000);
  EXPECT_EQ(stats.runs, 0u);
  EXPECT_EQ(route.segments.size(), 3u);
}

// Pulls the path taut with wraps on a board holding one via of net 2 at
// (20, 20) mm.
TautStats PullPastVia(const std::vector<Point>& points, RoutePreview& route) {
  Board board = Plain();
  board.vias.push_back(BoardVia(Mm(20, 20), 2));
  board.RebuildDerivedData();
  // Replaces whatever segments the caller's route held; the caller reads the pulled result from
  // the same object.
  route.segments = Path(points);
  return PullTaut(board, Config(board), route, ContactsOf(board, route, Config(board).stackup), true, 20000);
}

// The via holds the corner; the run's shortcut would cross it.
TEST(TautPulling, ACornerHeldByAForeignViaIsWrappedRoundIt) {
  RoutePreview route;
  const TautStats stats = PullPastVia({Mm(14, 20), Mm(20, 21.1), Mm(26, 20)}, route);
  EXPECT_EQ(stats.runs, 1u);
  // On failure the message shows the first skip code. The emptiness test is needed because begin()
  // of an empty map must not be dereferenced.
  EXPECT_EQ(stats.wraps, 1u) << (stats.wrap_skips.empty() ? "" : stats.wrap_skips.begin()->first);
  // A wrap is tallied apart from a pull: the run keeps going round the via, now as two segments
  // with one arc between them.
  EXPECT_EQ(stats.runs_pulled, 0u);
  ASSERT_EQ(route.arcs.size(), 1u);
  EXPECT_EQ(route.segments.size(), 2u);
}

// The corner sits above the via and both ends below it: wrapping would turn
// the copper by more than half a turn round the via.
TEST(TautPulling, AWrapOfNearlyHalfATurnOrMoreIsRefused) {
  RoutePreview route;
  const TautStats stats = PullPastVia({Mm(19.5, 17), Mm(20, 21), Mm(20.5, 17)}, route);
  EXPECT_EQ(stats.runs, 1u);
  EXPECT_EQ(stats.wraps, 0u);
  // Compares the whole map, so a second reason or a repeated attempt would fail as well.
  EXPECT_EQ(stats.wrap_skips, (std::map<std::string, std::uint64_t>{{"WRAP_NO_TANGENT", 1}}));
  EXPECT_EQ(route.segments.size(), 2u);
}

// The last point joins back to the first without being repeated. A bend may turn left or right, so
// the answer must not depend on the order of the points, and a polygon without points encloses
// nothing.
TEST(TautPulling, WindingCountsOnlyPointsStrictlyInside) {
  const std::vector<Point> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(Encloses(square, {5, 5}));
  EXPECT_FALSE(Encloses(square, {15, 5}));
  EXPECT_FALSE(Encloses({}, {0, 0}));
  const std::vector<Point> backwards{{0, 10}, {10, 10}, {10, 0}, {0, 0}};
  EXPECT_TRUE(Encloses(backwards, {5, 5}));
}

// ---------------------------------------------------------------------------
// Arc tessellation

RouteArc QuarterCircle(Point centre, std::int64_t radius) {
  const double r = static_cast<double>(radius);
  // The ends are exact, but the mid point at 45° is rounded to whole nanometres: a radius of
  // 1000000 puts it 707107 along each axis, slightly off the true circle.
  const Point mid{centre.x + std::llround(r * std::cos(std::numbers::pi / 4)),
                  centre.y + std::llround(r * std::sin(std::numbers::pi / 4))};
  return RouteArc{{centre.x + radius, centre.y}, mid, {centre.x, centre.y + radius}, 0, 250000, 1};
}

TEST(ArcTessellation, AQuarterCircleOfOneMillimetreTakesThirteenChordsAtTwoMicrometres) {
  const Board board = Plain();
  RoutePreview route;
  route.arcs = {QuarterCircle(Mm(20, 20), kMm)};
  const TessellationStats stats = TessellateArcs(board, Config(board), route, 2000, 0);
  EXPECT_EQ(stats.arcs, 1u);
  // A chord spanning an angle t strays r(1 - cos(t/2)) from its arc. With r = 1 mm and 0.002 mm
  // allowed, t is at most 0.1265 rad, and a quarter turn of 1.5708 rad divided by that is 12.4,
  // rounded up to 13.
  EXPECT_EQ(stats.segments, 13u);
  EXPECT_EQ(stats.kept_arcs, 0u);
  EXPECT_EQ(stats.exact_arcs, 0u);
  EXPECT_TRUE(route.arcs.empty());
  ASSERT_EQ(route.segments.size(), 13u);
  EXPECT_EQ(route.segments.front().start, Mm(21, 20));
  EXPECT_EQ(route.segments.back().end, Mm(20, 21));
  // The chords must share their end points exactly, since even a gap of one nanometre would part
  // the chain.
  for (std::size_t i = 1; i < route.segments.size(); ++i) EXPECT_EQ(route.segments[i].start, route.segments[i - 1].end);
}

TEST(ArcTessellation, ExactArcsAndArcsWithoutALegalChainStayArcs) {
  Board board = Plain();
  RoutePreview route;
  // Whole-millimetre ends and centre, with a mid point exactly on the circle.
  route.arcs = {RouteArc{Mm(25, 20), Mm(24, 23), Mm(20, 25), 0, 250000, 1}};
  // The step rewrites its route, so the first call works on a copy and the second sees the same
  // arc again, this time with 0 as the last argument, which exempts nothing.
  RoutePreview exact = route;
  TessellationStats stats = TessellateArcs(board, Config(board), exact, 2000, kMm);
  EXPECT_EQ(stats.exact_arcs, 1u);
  EXPECT_EQ(exact.arcs.size(), 1u);
  stats = TessellateArcs(board, Config(board), route, 2000, 0);
  EXPECT_EQ(stats.exact_arcs, 0u);
  EXPECT_TRUE(route.arcs.empty());

  // A foreign via on the arc: every chain of chords runs into it.
  RoutePreview blocked;
  blocked.arcs = {QuarterCircle(Mm(20, 20), 2 * kMm)};
  board.vias.push_back(BoardVia(blocked.arcs[0].mid, 2));
  board.RebuildDerivedData();
  stats = TessellateArcs(board, Config(board), blocked, 2000, 0);
  EXPECT_EQ(stats.arcs, 1u);
  // An arc kept because its chords collide is counted here only; too_many_chords stays zero, so
  // the two reasons can be told apart.
  EXPECT_EQ(stats.kept_arcs, 1u);
  EXPECT_EQ(stats.too_many_chords, 0u);
  EXPECT_EQ(stats.segments, 0u);
  EXPECT_EQ(blocked.arcs.size(), 1u);
}

// An arc far larger than any board: its chords within a nanometre would
// number in the millions.
TEST(ArcTessellation, AnArcNeedingTooManyChordsStaysAnArcWithACode) {
  const Board board = Plain();
  RoutePreview route;
  // At an error of one nanometre a chord on this radius spans about 2·sqrt(2 / 10^13) = 8.9e-7
  // rad, so the half circle would take roughly 3.5 million chords.
  const std::int64_t r = 10'000'000'000'000;  // 10 km
  route.arcs = {RouteArc{{-r, 0}, {0, r}, {r, 0}, 0, 250000, 1}};
  const TessellationStats stats = TessellateArcs(board, Config(board), route, 0, 0);
  EXPECT_EQ(stats.kept_arcs, 1u);
  EXPECT_EQ(stats.too_many_chords, 1u);
  EXPECT_EQ(stats.segments, 0u);
  EXPECT_EQ(route.arcs.size(), 1u);
}

// ---------------------------------------------------------------------------
// Feature smoothing

TEST(FeatureSmoothing, ShortMiddleSegmentsBetweenBendsBecomeArcs) {
  const Board board = Plain();
  struct Case {
    const char* name;
    std::vector<Point> points;
    FeatureStats expected;
    std::size_t arcs;
  };
  // A 45° fillet of 0.5 mm radius cuts 0.21 mm off each leg, so a middle segment of 0.28 mm cannot
  // hold two, while the 2.83 mm one in the last case can. Turns the same way share one arc and
  // opposite turns take two. The U-turn's outer legs are parallel, so their lines have no common
  // corner to round: it is found but refused.
  const Case cases[] = {
      {"two turns the same way", {Mm(5, 5), Mm(15, 5), Mm(15.2, 5.2), Mm(15.2, 15)}, {1, 1, 0, 0, {}}, 1},
      {"a jog between parallel legs", {Mm(5, 5), Mm(15, 5), Mm(15.2, 5.2), Mm(25, 5.2)}, {0, 0, 1, 1, {}}, 2},
      {"a U-turn", {Mm(5, 5), Mm(15, 5), Mm(15, 5.3), Mm(5, 5.3)}, {1, 0, 0, 0, {{"COMPOUND_NO_CORNER", 1}}}, 0},
      {"room for two fillets", {Mm(5, 5), Mm(15, 5), Mm(17, 7), Mm(17, 15)}, {0, 0, 0, 0, {}}, 0},
  };
  for (const Case& c : cases) {
    RoutePreview route;
    route.segments = Path(c.points);
    const FeatureStats stats = SmoothFeatures(board, Config(board), route, ContactsOf(board, route, Config(board).stackup), CurvePolicy{});
    EXPECT_EQ(stats.compound_bends_found, c.expected.compound_bends_found) << c.name;
    EXPECT_EQ(stats.compound_bends_smoothed, c.expected.compound_bends_smoothed) << c.name;
    EXPECT_EQ(stats.s_bends_found, c.expected.s_bends_found) << c.name;
    EXPECT_EQ(stats.s_bends_smoothed, c.expected.s_bends_smoothed) << c.name;
    EXPECT_EQ(stats.feature_refusals, c.expected.feature_refusals) << c.name;
    EXPECT_EQ(route.arcs.size(), c.arcs) << c.name;
    // The replacement still runs from the first point to the last.
    if (c.arcs > 0) {
      EXPECT_EQ(route.segments.front().start, c.points.front()) << c.name;
      EXPECT_EQ(route.segments.back().end, c.points.back()) << c.name;
    }
  }
}

TEST(FeatureSmoothing, APadOrViaAtAJointStopsTheFeature) {
  const Board board = Plain();
  RoutePreview route;
  route.segments = Path({Mm(5, 5), Mm(15, 5), Mm(15.2, 5.2), Mm(15.2, 15)});
  // The shape is the first case of the table above, with a via of the same net on its first joint.
  // It has to be in the route before ContactsOf reads it.
  route.vias = {RouteVia{Mm(15, 5), 800000, 400000, 1, 0, 1}};
  const FeatureStats stats = SmoothFeatures(board, Config(board), route, ContactsOf(board, route, Config(board).stackup), CurvePolicy{});
  // Zero found, not found and refused: a contact at a joint keeps the shape from being considered
  // a feature at all.
  EXPECT_EQ(stats.compound_bends_found, 0u);
  EXPECT_EQ(route.segments.size(), 3u);
}

}  // namespace
}  // namespace router::routing
