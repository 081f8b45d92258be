/*
 * Checks the code that replaces a bent run of track with a shorter path of straight tangents and
 * arcs around obstacles. The early groups call each stage by itself: the path through a given
 * chain of discs, its quantising to whole nanometres, the obstacle model, the search for a chain
 * and the finding of runs. The last group goes through Realised, which runs the whole operation on
 * a board and keeps both the result and the trace events, so a test can compare the two. Tests
 * share only helper functions and constants; each builds its own board and preview. Board
 * coordinates are in nanometres, while the first group uses small plain numbers that can be
 * checked by hand.
 */
#include "routing/shape/tangent_realisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {
namespace {

using fixtures::kMm;
constexpr double kPi = std::numbers::pi;

// Rounds to whole micrometres before scaling to nanometres, so 2.5 gives exactly 2500000 but
// anything finer is lost: 0.03161 would become 32000. Use Offset for distances that are not whole
// micrometres.
Point Mm(double x, double y) {
  return {static_cast<std::int64_t>(std::llround(x * 1000.0)) * 1000,
          static_cast<std::int64_t>(std::llround(y * 1000.0)) * 1000};
}

RouteSegment Seg(Point a, Point b, std::int32_t net = 1, std::int64_t width = 250000) {
  return RouteSegment{a, b, 0, width, net};
}

// Joins consecutive points, so n points give n - 1 segments in the order of travel; an empty list
// or a single point gives none. Tests that name segments by index rely on this order.
std::vector<RouteSegment> Path(const std::vector<Point>& points, std::int32_t net = 1) {
  std::vector<RouteSegment> segments;
  for (std::size_t i = 1; i < points.size(); ++i) segments.push_back(Seg(points[i - 1], points[i], net));
  return segments;
}

Point Offset(Point p, std::int64_t dx, std::int64_t dy) { return {p.x + dx, p.y + dy}; }

RouteVia ViaAt(Point at, std::int32_t net = 1) { return RouteVia{at, 800000, 400000, net, 0, 1}; }

// A run between two vias of its net, so both its ends are fixed.
RoutePreview Anchored(const std::vector<Point>& points, std::int32_t net = 1) {
  RoutePreview preview;
  preview.segments = Path(points, net);
  // Reading front and back needs at least one point in the list.
  preview.vias = {ViaAt(points.front(), net), ViaAt(points.back(), net)};
  return preview;
}

Board Plain() {
  Board board = fixtures::EmptyBoard(50 * kMm, 40 * kMm);
  board.RebuildDerivedData();
  return board;
}

// The derived data is rebuilt after each change to the board's lists, so that it matches them
// before the board is handed on.
void AddVia(Board& board, Point at, std::int32_t net) {
  board.vias.push_back(Via{at, 800000, 400000, {"F.Cu", "B.Cu"}, net, ""});
  board.RebuildDerivedData();
}

TangentDisc Disc(double x, double y, double radius, std::int32_t side = 1) { return {{x, y}, radius, side}; }

// RealiseTangentRoute with a sink taking every event.
struct Realised {
  // Full geometry is recorded because tests read fields of single events, not just how many there
  // were.
  MemoryTraceSink sink{TraceLevel::FullGeometry, {}};
  CurveRealisationResult result;

  // The config is a copy because the constructor finishes it: the stackup is taken from the board
  // and the angle policy from its own argument. Whatever the caller set in those two fields is
  // overwritten, while other settings, such as area rules, reach the call unchanged. The scope
  // covers nets 1 and 2, so copper of another net is never a candidate here.
  Realised(const Board& board, const RoutePreview& preview, const CurvePolicy& policy = {},
           const TangentRealisationOptions& options = {}, AnglePolicy angles = AnglePolicy::AnyAngle,
           RoutingConfig config = {}) {
    config.stackup = RoutingStackupForBoard(board);
    config.angle_policy = angles;
    result = RealiseTangentRoute(board, RoutingScope{{1, 2}, {}}, config, preview, policy, options,
                                 RoutingTraceContext(sink));
  }

  // Dereferences the optional without a check, so the result must hold tangent statistics. They
  // are expected even when the curve mode is off.
  [[nodiscard]] const TangentRealisationStats& Stats() const { return *result.tangent; }
};

// Returns the first field of that name, or null when there is none. The pointer leads into the
// envelope and is valid only as long as the envelope's field list stays as it is.
const TraceField* FieldOf(const RoutingTraceEnvelope& envelope, const std::string& name) {
  for (const TraceField& field : envelope.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// A missing field gives -1, which fails a comparison with a margin instead of crashing the test. A
// field that holds another type makes std::get throw.
std::int64_t Nanometres(const RoutingTraceEnvelope& envelope, const std::string& name) {
  const TraceField* field = FieldOf(envelope, name);
  return field == nullptr ? -1 : std::get<std::int64_t>(field->value);
}

// ---------------------------------------------------------------------------
// TangentPathThrough

TEST(TangentPathThrough, StraightWithoutDiscs) {
  // A 3-4-5 triangle scaled by ten, so the length is exactly 50.
  const TangentPath path = TangentPathThrough({0, 0}, {30, 40}, {});
  ASSERT_TRUE(path.Usable());
  ASSERT_EQ(path.pieces.size(), 1u);
  EXPECT_FALSE(path.pieces[0].is_arc);
  EXPECT_EQ(path.pieces[0].to, (TangentPoint{30.0, 40.0}));
  EXPECT_DOUBLE_EQ(path.length_nm, 50.0);
}

TEST(TangentPathThrough, WrapsADiscOnItsSide) {
  // Radius 2 on the line from (0, 0) to (10, 0): the tangent touches it 0.8
  // before and after its centre, 2 * sqrt(0.84) off the line.
  const double off = 2.0 * std::sqrt(0.84);
  // Each tangent point lies atan2(1.833, 0.8) = 66.42 degrees away from the horizontal through the
  // centre, so the arc between the two covers 180 - 2 * 66.42 = 47.16 degrees.
  const double sweep = kPi - 2.0 * std::atan2(off, 0.8);
  // Swapping the side mirrors the path in the x axis: only the sign of y changes, while the sweep
  // stays positive and the length stays the same.
  for (const std::int32_t side : {1, -1}) {
    const TangentPath path = TangentPathThrough({0, 0}, {10, 0}, {Disc(5, 0, 2, side)});
    ASSERT_TRUE(path.Usable()) << side;
    // An ASSERT where later lines index into the pieces, since a wrong count would make them read
    // past the end.
    ASSERT_EQ(path.pieces.size(), 3u);
    // Side +1 keeps the disc on the left: the path passes below it.
    EXPECT_NEAR(path.pieces[0].to.x, 4.2, 1e-12);
    EXPECT_NEAR(path.pieces[0].to.y, -side * off, 1e-12);
    EXPECT_TRUE(path.pieces[1].is_arc);
    EXPECT_EQ(path.pieces[1].disc, 0u);
    EXPECT_NEAR(path.pieces[1].sweep, sweep, 1e-12);
    EXPECT_NEAR(path.pieces[1].sweep * 180.0 / kPi, 47.16, 0.01);
    EXPECT_NEAR(path.pieces[2].from.x, 5.8, 1e-12);
    EXPECT_NEAR(path.pieces[2].from.y, -side * off, 1e-12);
    // Two leads of sqrt(21) = 4.583 and an arc of 2 * 0.823 = 1.646 make about 10.81, against 10
    // for the straight line.
    EXPECT_NEAR(path.length_nm, 2.0 * std::hypot(4.2, off) + 2.0 * sweep, 1e-9);
  }
}

TEST(TangentPathThrough, ChainsThatCannotBeWrapped) {
  // There are two kinds of failure. A code means the chain cannot be wrapped at all; an empty code
  // with a drop request names, by its index in the chain, a disc that the caller should take out
  // before trying again. Neither kind returns pieces.
  struct Case {
    const char* name;
    Point start;
    Point end;
    std::vector<TangentDisc> discs;
    std::string code;
    bool drop = false;
    std::uint64_t drop_disc = 0;
  };
  // The numbers behind the cases: the end (10, 0) is 1.41 from the centre (9, 1), within its
  // radius of 2. Opposite sides need a tangent that crosses between the discs, which takes centres
  // at least 2 + 2 = 4 apart, and these are 2 apart. In the nested pairs the centres are 0.5
  // apart, less than the difference in radius of 2, so the small disc lies wholly inside the large
  // one and is the one to drop, whichever comes first. Of two equal discs the second goes.
  const std::vector<Case> cases = {
      {"start equals end", {3, 3}, {3, 3}, {}, "TANGENT_DEGENERATE"},
      {"start inside a disc", {0, 0}, {10, 0}, {Disc(1, 0, 2)}, "TANGENT_END_INSIDE_OBSTACLE"},
      {"start at a centre", {0, 0}, {10, 0}, {Disc(0, 0, 2)}, "TANGENT_DEGENERATE"},
      {"end inside a disc", {0, 0}, {10, 0}, {Disc(9, 1, 2)}, "TANGENT_END_INSIDE_OBSTACLE"},
      {"opposite sides overlap", {0, 0}, {10, 0}, {Disc(4, 0, 2, 1), Disc(6, 0, 2, -1)}, "TANGENT_NO_ROOM_BETWEEN"},
      {"nested on one side", {0, 0}, {10, 0}, {Disc(5, 0, 3), Disc(5.5, 0, 1)}, "", true, 1},
      {"nested, larger second", {0, 0}, {10, 0}, {Disc(5.5, 0, 1), Disc(5, 0, 3)}, "", true, 0},
      {"equal and coincident", {0, 0}, {10, 0}, {Disc(5, 0, 2), Disc(5, 0, 2)}, "", true, 1},
      {"more than half a turn", {0, 0}, {10, 0}, {Disc(20, 0, 2)}, "", true, 0},
  };
  for (const Case& c : cases) {
    const TangentPath path = TangentPathThrough(c.start, c.end, c.discs);
    EXPECT_EQ(path.code, c.code) << c.name;
    EXPECT_EQ(path.drop_requested, c.drop) << c.name;
    // The index means something only when a drop is requested, so it is not compared in the other
    // cases.
    if (c.drop) {
      EXPECT_EQ(path.drop_disc, c.drop_disc) << c.name;
    }
    EXPECT_TRUE(path.pieces.empty()) << c.name;
    EXPECT_FALSE(path.Usable()) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Quantise

// A path that wraps a disc about the origin counter-clockwise from angle
// `from` through `sweep`, with straight leads of `lead` on either side.
struct ArcPath {
  TangentPath path;
  std::vector<TangentDisc> discs;
  Point start;
  Point end;
};

// Counter-clockwise travel at angle t heads along (-sin t, cos t). The start is therefore p0 moved
// back by the lead and the end is p1 moved forward by it, which makes both leads true tangents. A
// lead of 0 keeps the three pieces but gives the outer two no length.
ArcPath AroundOrigin(double radius, double from, double sweep, double lead) {
  const TangentPoint p0{radius * std::cos(from), radius * std::sin(from)};
  const TangentPoint p1{radius * std::cos(from + sweep), radius * std::sin(from + sweep)};
  const TangentPoint s{p0.x + lead * std::sin(from), p0.y - lead * std::cos(from)};
  const TangentPoint e{p1.x - lead * std::sin(from + sweep), p1.y + lead * std::cos(from + sweep)};
  ArcPath out;
  out.discs = {Disc(0, 0, radius)};
  // Only the ends are rounded to whole nanometres; the path keeps its exact values, so Quantise
  // has to reconcile the two as it would for a real run.
  out.start = {RoundToNm(s.x), RoundToNm(s.y)};
  out.end = {RoundToNm(e.x), RoundToNm(e.y)};
  out.path.pieces = {{false, s, p0, 0, 0.0}, {true, p0, p1, 0, sweep}, {false, p1, e, 0, 0.0}};
  out.path.length_nm = 2.0 * lead + radius * sweep;
  return out;
}

// Counter-clockwise, about the origin.
double SweepOf(const RouteArc& arc) {
  const double a = std::atan2(static_cast<double>(arc.start.y), static_cast<double>(arc.start.x));
  const double b = std::atan2(static_cast<double>(arc.end.y), static_cast<double>(arc.end.x));
  return b >= a ? b - a : b - a + 2.0 * kPi;
}

TEST(Quantise, SplitsArcsIntoQuarterTurnsAtMost) {
  struct Case {
    double sweep_degrees;
    std::uint64_t arcs;
  };
  // The pieces are equal and as few as the limit allows: 100 degrees becomes 2 of 50, 200 becomes
  // 3 of 66.67, and exactly 90 stays whole.
  for (const Case c : {Case{100.0, 2}, Case{90.0, 1}, Case{40.0, 1}, Case{200.0, 3}}) {
    const double sweep = c.sweep_degrees * kPi / 180.0;
    // Starting half the sweep before -90 degrees centres the arc straight below the origin, so
    // both ends are at the same height.
    const ArcPath arc = AroundOrigin(1e6, -kPi / 2 - sweep / 2, sweep, 0.0);
    const Quantised q = Quantise(arc.path, arc.discs, arc.start, arc.end, 0, 250000, 1, CurvePolicy{});
    ASSERT_TRUE(q.code.empty()) << c.sweep_degrees;
    ASSERT_EQ(q.arcs.size(), c.arcs) << c.sweep_degrees;
    EXPECT_TRUE(q.segments.empty()) << c.sweep_degrees;
    EXPECT_EQ(q.arcs.front().start, arc.start);
    EXPECT_EQ(q.arcs.back().end, arc.end);
    for (const RouteArc& piece : q.arcs) {
      // The tolerance allows for ends rounded to whole nanometres: at a radius of 1e6, one
      // nanometre is about 0.00006 degrees.
      EXPECT_NEAR(SweepOf(piece) * 180.0 / kPi, c.sweep_degrees / static_cast<double>(c.arcs), 1e-3);
    }
    EXPECT_EQ(q.sharp_joins, 0u) << c.sweep_degrees;
    EXPECT_EQ(q.smallest_radius_nm, 1000000);
    // The length is that of the exact path, so neither the splitting nor the rounding of the ends
    // may change it.
    EXPECT_DOUBLE_EQ(q.length_nm, arc.path.length_nm);
  }
}

TEST(Quantise, ArcBelowTheMinimumRadiusBecomesACorner) {
  const double r = 50000.0;
  const double s = 0.5;
  // The long leads of 1 mm leave room for the two tangents to be extended to the corner where they
  // meet.
  const ArcPath arc = AroundOrigin(r, -kPi / 2 - s / 2, s, 1e6);
  const Quantised q = Quantise(arc.path, arc.discs, arc.start, arc.end, 0, 250000, 1, CurvePolicy{});
  ASSERT_TRUE(q.code.empty());
  EXPECT_TRUE(q.arcs.empty());
  // The corner where the two tangents meet, straight below the centre.
  ASSERT_EQ(q.segments.size(), 2u);
  // The corner is r / cos(s / 2) from the centre: 50000 / 0.96891 rounds to 51604, so it is at (0,
  // -51604).
  EXPECT_EQ(q.segments[0].end, (Point{0, RoundToNm(-r / std::cos(s / 2))}));
  EXPECT_EQ(q.segments[1].end, arc.end);
  // One for the dropped arc, one for the join that turns by 0.5 rad.
  EXPECT_EQ(q.sharp_joins, 2u);
  // Each tangent grows by r * tan(s / 2) = 12767 and the arc of 25000 goes away, so the drawn
  // length is about 534 more than the path's.
  EXPECT_DOUBLE_EQ(q.length_nm, arc.path.length_nm + 2.0 * r * std::tan(s / 2) - r * s);
  // With no arc drawn there is no smallest radius, and 0 stands for that.
  EXPECT_EQ(q.smallest_radius_nm, 0);
}

TEST(Quantise, ShortGapsToAnArcAreNotDrawn) {
  const ArcPath arc = AroundOrigin(1e6, -kPi / 2 - 0.3, 0.6, 0.0);
  struct Case {
    std::int64_t gap;
    std::uint64_t segments;
  };
  for (const Case c : {Case{500, 0}, Case{5000, 1}}) {
    // Only the start is moved away from the arc; the path still begins at the old point, as if its
    // end had not met the fixed point exactly. A gap of 500 is closed by starting the arc at the
    // fixed point itself, one of 5000 by a segment, so the copper stays connected either way.
    const Point start{arc.start.x - c.gap, arc.start.y};
    const Quantised q = Quantise(arc.path, arc.discs, start, arc.end, 0, 250000, 1, CurvePolicy{});
    ASSERT_TRUE(q.code.empty()) << c.gap;
    EXPECT_EQ(q.segments.size(), c.segments) << c.gap;
    ASSERT_EQ(q.arcs.size(), 1u);
    EXPECT_EQ(q.arcs[0].start, c.segments == 0 ? start : arc.start) << c.gap;
  }
}

TEST(Quantise, PathWithoutPiecesIsTheStraightLine) {
  const TangentPath none;
  const Quantised line = Quantise(none, {}, {0, 0}, {1000, 0}, 1, 200000, 3, CurvePolicy{});
  EXPECT_EQ(line.segments, (std::vector<RouteSegment>{{{0, 0}, {1000, 0}, 1, 200000, 3}}));
  // Equal ends give no segment at all rather than one of zero length.
  EXPECT_TRUE(Quantise(none, {}, {5, 5}, {5, 5}, 1, 200000, 3, CurvePolicy{}).segments.empty());
}

// ---------------------------------------------------------------------------
// ModelObstacles and DiscsOf

RoutingObstacle BoxObstacle(Point low, Point high, std::int32_t net = 2, RoutingLayer layer = 0,
                            ObstacleScope scope = ObstacleScope::AllConductors) {
  // Callers that change the shape afterwards keep these bounds, so the box they pass in has to
  // enclose the disc, segment or polygon they set.
  RoutingObstacle obstacle;
  obstacle.bounds = Bounds{low.x, low.y, high.x, high.y, true};
  obstacle.net = net;
  obstacle.layer = layer;
  obstacle.scope = scope;
  obstacle.source = "box";
  return obstacle;
}

// Of nine obstacles five are kept, in the order they were added. Too far away, the same net,
// another layer and a rule for vias only are the four reasons to leave one out; a keepout without
// a net still counts when it applies to tracks.
TEST(ModelObstacles, GrownDiscsOfNearbyObstaclesOfOtherNets) {
  RoutingGeometry geometry;
  geometry.obstacles.push_back(BoxObstacle(Mm(2, 1), Mm(3, 2)));                   // 1 mm from the run
  geometry.obstacles.push_back(BoxObstacle(Mm(2, 2), Mm(3, 3)));                   // 2 mm: too far
  geometry.obstacles.push_back(BoxObstacle(Mm(2, -1), Mm(3, -0.5), 1));            // the run's own net
  geometry.obstacles.push_back(BoxObstacle(Mm(2, -1), Mm(3, -0.5), 2, 1));         // another layer
  geometry.obstacles.push_back(BoxObstacle(Mm(4, -1), Mm(5, -0.5), -1, 0, ObstacleScope::ViasOnly));
  geometry.obstacles.push_back(BoxObstacle(Mm(6, -1), Mm(7, -0.5), -1));           // a keepout for tracks
  // The box is the centre line from x = 4 to 6 grown by the radius of 0.125 mm, here across the
  // line only.
  RoutingObstacle track = BoxObstacle(Mm(4, 0.375), Mm(6, 0.625), 3);
  track.shape = ObstacleShape::Segment;
  track.start = Mm(4, 0.5);
  track.end = Mm(6, 0.5);
  track.radius = 125000;
  track.source = "track";
  geometry.obstacles.push_back(track);
  RoutingObstacle circle = BoxObstacle(Mm(7.6, -1.2), Mm(8.4, -0.4));
  circle.shape = ObstacleShape::Disc;
  circle.start = Mm(8, -0.8);
  circle.radius = 400000;
  geometry.obstacles.push_back(circle);
  RoutingObstacle polygon = BoxObstacle(Mm(1, -2), Mm(2, -1));
  polygon.shape = ObstacleShape::Polygon;
  polygon.polygon = {Mm(1, -1), Mm(2, -1), Mm(2, -2)};
  geometry.obstacles.push_back(polygon);

  const TangentRun run{1, 0, 250000, {0}, {Mm(0, 0), Mm(10, 0)}};
  RoutingConfig config;
  config.clearance = 375000;  // with half the width: an inflation of 0.5 mm
  const std::vector<ModelObstacle> obstacles = ModelObstacles(geometry, config, run, 0);

  ASSERT_EQ(obstacles.size(), 5u);
  // Curves keep the arc allowance beyond the clearance.
  const double inflation = 500000.0 + static_cast<double>(kArcClearanceAllowanceNm);
  EXPECT_EQ(obstacles[0].name, "box");
  EXPECT_EQ(obstacles[0].anchor, Mm(2.5, 1.5));
  ASSERT_EQ(obstacles[0].discs.size(), 4u);
  // The corners go round the box from its low corner. The order matters, because a chain member
  // refers to a disc by its position in this list.
  const std::vector<TangentPoint> corners = {{2e6, 1e6}, {3e6, 1e6}, {3e6, 2e6}, {2e6, 2e6}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(obstacles[0].discs[i].centre, corners[i]);
    EXPECT_EQ(obstacles[0].discs[i].radius, inflation);
    EXPECT_EQ(obstacles[0].discs[i].side, 1);
  }
  EXPECT_EQ(obstacles[1].anchor, Mm(6.5, -0.75));  // the keepout
  EXPECT_EQ(obstacles[2].name, "track");
  EXPECT_EQ(obstacles[2].anchor, Mm(5, 0.5));
  // A segment gives one disc for each end, with its own radius added to the inflation; a box or
  // polygon gives one for each corner with the inflation alone.
  ASSERT_EQ(obstacles[2].discs.size(), 2u);
  EXPECT_EQ(obstacles[2].discs[1].radius, 125000.0 + inflation);
  ASSERT_EQ(obstacles[3].discs.size(), 1u);
  EXPECT_EQ(obstacles[3].discs[0].radius, 400000.0 + inflation);
  EXPECT_EQ(obstacles[3].anchor, Mm(8, -0.8));
  ASSERT_EQ(obstacles[4].discs.size(), 3u);
  // The mean of the three corners, cut to whole nanometres: 5000000 / 3 gives 1666666 and -4000000
  // / 3 gives -1333333.
  EXPECT_EQ(obstacles[4].anchor, (Point{1666666, -1333333}));

  // A geometry with a clearance of its own uses that, and the margin grows
  // every disc.
  geometry.clearance = 300000;
  const std::vector<ModelObstacle> margined = ModelObstacles(geometry, config, run, 2000);
  ASSERT_FALSE(margined.empty());
  EXPECT_EQ(margined[0].discs[0].radius,
            300000.0 + 2000.0 + 125000.0 + static_cast<double>(kArcClearanceAllowanceNm));

  // A member holds the obstacle, the disc within it and the side. {2, 1, -1} picks the far end of
  // the track at (6, 0.5) mm and replaces the model's default side of 1 with -1; {0, 3, 1} picks
  // the last corner of the box.
  const std::vector<TangentDisc> chain = DiscsOf({{2, 1, -1}, {0, 3, 1}, {9, 0, 1}}, obstacles);
  ASSERT_EQ(chain.size(), 2u);  // the member naming no obstacle is left out
  EXPECT_EQ(chain[0].side, -1);
  EXPECT_EQ(chain[0].centre, (TangentPoint{6e6, 5e5}));
  EXPECT_EQ(chain[1].centre, (TangentPoint{2e6, 2e6}));
}

// ---------------------------------------------------------------------------
// SearchChain

ModelObstacle Round(Point centre, double radius) {
  // The radius is taken as already grown, so a test states directly how far the path must stay
  // from the centre.
  return ModelObstacle{{Disc(static_cast<double>(centre.x), static_cast<double>(centre.y), radius)}, centre, "via"};
}

// Only the points are filled in. AdmitRun adds what the search needs, such as the running length
// along the run.
AdmittedRun RunThrough(const std::vector<Point>& points) {
  TangentRun run;
  run.points = points;
  return AdmitRun(run);
}

TEST(SearchChain, ClearStraightLineNeedsNoDisc) {
  // The obstacle is above the straight line while the run dips below it, so it neither blocks the
  // line nor lies between line and run. The result drops from 10.77 mm to 10 mm.
  const AdmittedRun run = RunThrough({Mm(0, 0), Mm(5, -2), Mm(10, 0)});
  EXPECT_DOUBLE_EQ(run.cumulative_nm.back(), 2.0 * std::hypot(5e6, 2e6));
  const ChainSearch search = SearchChain(run, {Round(Mm(5, 5), 500000)}, 256, 1000.0);
  EXPECT_TRUE(search.code.empty());
  EXPECT_TRUE(search.members.empty());
  EXPECT_EQ(search.iterations, 0u);
  ASSERT_EQ(search.path.pieces.size(), 1u);
  EXPECT_DOUBLE_EQ(search.path.length_nm, 10e6);
}

TEST(SearchChain, WrapsObstaclesOnTheSideTheRunPassesThem) {
  // A path that is free of the obstacle is not enough: it must also pass on the same side as the
  // run. In the second case the disc is 1.5 mm from the line with a radius of 0.5 mm, yet the
  // straight line would pass above it and the run passes below.
  struct Case {
    const char* name;
    Point obstacle;  // the run dips to y = -2 mm (or -4 mm) between x = 0 and 10 mm
    double bottom_mm;
  };
  const std::vector<Case> cases = {
      {"on the straight line", Mm(5, 0), -2.0},
      // Farther from the line than its radius, but between line and run.
      {"between the line and the run", Mm(5, -1.5), -4.0},
  };
  for (const Case& c : cases) {
    const AdmittedRun run = RunThrough({Mm(0, 0), Mm(5, c.bottom_mm), Mm(10, 0)});
    const ChainSearch search = SearchChain(run, {Round(c.obstacle, 500000)}, 256, 1000.0);
    ASSERT_TRUE(search.code.empty()) << c.name << ": " << search.code;
    ASSERT_EQ(search.members.size(), 1u) << c.name;
    // Obstacle 0, its disc 0, on side 1: travelling towards larger x, the disc is on the left and
    // the path goes below it.
    EXPECT_EQ(search.members[0], (ChainMember{0, 0, 1})) << c.name;
    EXPECT_EQ(search.iterations, 1u) << c.name;
    ASSERT_EQ(search.path.pieces.size(), 3u);
    // The path passes below the obstacle, on the run's side of it.
    EXPECT_LT(search.path.pieces[1].from.y, static_cast<double>(c.obstacle.y)) << c.name;
  }

  // A budget of one change ends there; a budget of none ends at once.
  const AdmittedRun run = RunThrough({Mm(0, 0), Mm(5, -2), Mm(10, 0)});
  // With a budget of 256 the same search succeeds after one change. Here that change uses up the
  // budget before the new path is accepted, so the member remains in the result but no path is
  // given.
  const ChainSearch one = SearchChain(run, {Round(Mm(5, 0), 500000)}, 1, 1000.0);
  EXPECT_EQ(one.code, "TANGENT_BUDGET_SPENT");
  EXPECT_EQ(one.iterations, 1u);
  EXPECT_EQ(one.members.size(), 1u);
  EXPECT_TRUE(one.path.pieces.empty());
  // Even with nothing in the way a budget of 0 fails, so the budget is tested before the straight
  // line is accepted.
  const ChainSearch none = SearchChain(run, {}, 0, 1000.0);
  EXPECT_EQ(none.code, "TANGENT_BUDGET_SPENT");
  EXPECT_EQ(none.iterations, 0u);
}

TEST(SearchChain, PathCodesEndTheSearch) {
  // The run starts inside the grown obstacle it has to wrap.
  const AdmittedRun run = RunThrough({Mm(0, 0), Mm(5, -2), Mm(10, 0)});
  // The centre is 0.28 mm from the start, inside the radius of 0.5 mm. Adding more discs cannot
  // cure that, so the code from the path ends the search and is passed on as it is.
  const ChainSearch search = SearchChain(run, {Round(Mm(0.2, 0.2), 500000)}, 256, 1000.0);
  EXPECT_EQ(search.code, "TANGENT_END_INSIDE_OBSTACLE");
}

// ---------------------------------------------------------------------------
// FindRuns

TEST(FindRuns, RunsEndAtFixedPointsAndSkipWhatCannotMove) {
  const Point a = Mm(10, 10);
  const Point b = Mm(20, 10);
  const Point c = Mm(20, 20);
  // Run indexes are listed in the order of the walk, not of the preview, so {1, 0} and {0, 1} are
  // different results. An empty list means that no run may be found.
  struct Case {
    const char* name;
    RoutePreview preview;
    std::vector<std::vector<std::uint64_t>> runs;  // segment indexes of each run
  };
  RoutePreview reversed = Anchored({c, b, a});
  RoutePreview tee = Anchored({a, b, c});
  // Three segments now meet at the corner, which fixes it. What is left on each side is a single
  // segment, and those are not reported as runs.
  tee.segments.push_back(Seg(b, Mm(30, 10)));
  // A same-net end inside the first segment: it cannot move, and its
  // neighbour is left alone.
  RoutePreview passing = Anchored({a, b, c});
  // This segment ends at (15, 10), halfway along the first one. The two added segments still form
  // a run, from the free end at (10, 5) to the junction, while the first segment must stay so that
  // the junction keeps its contact.
  passing.segments.push_back(Seg(Mm(15, 5), Mm(15, 10)));
  passing.segments.push_back(Seg(Mm(10, 5), Mm(15, 5)));
  RoutePreview ring;
  // Each point joins exactly two segments, so there is no end from which a walk could start.
  ring.segments = Path({a, b, c, a});
  RoutePreview widths = Anchored({a, b, c});
  widths.segments[1].width = 300000;
  RoutePreview arc_end = Anchored({a, b, c});
  arc_end.arcs.push_back(RouteArc{b, Mm(21, 9), Mm(22, 10), 0, 250000, 1});
  RoutePreview other_net = Anchored({a, b, c}, 3);
  RoutePreview via_inside = Anchored({a, b, c});
  via_inside.vias.push_back(ViaAt(b));
  RoutePreview two_runs = Anchored({a, b, c});
  // Only the segments are copied, so the second run ends at bare copper ends without vias and is
  // still found. The loop binds to a member of the temporary preview, which keeps the whole
  // preview alive until the loop is done.
  for (const RouteSegment& s : Anchored({Mm(30, 30), Mm(35, 35), Mm(40, 30)}, 2).segments) {
    two_runs.segments.push_back(s);
  }
  const std::vector<Case> cases = {
      {"between two vias", Anchored({a, b, c}), {{0, 1}}},
      {"listed backwards", reversed, {{1, 0}}},
      {"a branch at the corner", tee, {}},
      {"a junction inside a segment", passing, {{3, 2}}},
      {"a closed ring", ring, {}},
      {"widths differ", widths, {}},
      {"an arc ends at the corner", arc_end, {}},
      {"a net outside the scope", other_net, {}},
      {"a via at the corner", via_inside, {}},
      {"by net", two_runs, {{0, 1}, {2, 3}}},
  };
  const Board board = Plain();
  for (const Case& c : cases) {
    const std::vector<TangentRun> runs = FindRuns(board, RoutingScope{{1, 2}, {}}, c.preview, RoutingStackup{});
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      EXPECT_EQ(runs[r].segments, c.runs[r]) << c.name;
      // A run without branches has one more point than it has segments.
      EXPECT_EQ(runs[r].points.size(), runs[r].segments.size() + 1) << c.name;
    }
  }

  // The walk starts at the smaller free end and follows the copper.
  const std::vector<TangentRun> runs = FindRuns(board, RoutingScope{{1}, {}}, reversed, RoutingStackup{});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].points, (std::vector<Point>{a, b, c}));
  EXPECT_EQ(runs[0].net, 1);
  EXPECT_EQ(runs[0].width, 250000);
}

TEST(FindRuns, SurfacePadEndsTakeNoPart) {
  Board board = Plain();
  // The pad is at the first point, so the first segment touches it and is left out. The run is
  // then made of the other two and starts at (20, 10).
  board.footprints.push_back(fixtures::Part("U1", Mm(10, 10), {fixtures::SmdPad(1)}));
  board.RebuildDerivedData();
  RoutePreview preview;
  preview.segments = Path({Mm(10, 10), Mm(20, 10), Mm(20, 20), Mm(30, 20)});
  const std::vector<TangentRun> runs = FindRuns(board, RoutingScope{{1}, {}}, preview, RoutingStackup{});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].segments, (std::vector<std::uint64_t>{1, 2}));
}

// ---------------------------------------------------------------------------
// RealiseTangentRoute

TEST(RealiseTangentRoute, StraightensAVeeBetweenTwoVias) {
  // The arms are 11.18 mm each, so 22.36 mm becomes 20 mm once the corner is gone.
  const RoutePreview input = Anchored({Mm(10, 20), Mm(20, 25), Mm(30, 20)});
  const Realised run(Plain(), input);
  const TangentRealisationStats& stats = run.Stats();
  EXPECT_EQ(stats.runs_considered, 1u);
  EXPECT_EQ(stats.runs_realised, 1u);
  EXPECT_EQ(stats.arcs_added, 0u);
  EXPECT_TRUE(stats.refusals.empty());
  EXPECT_NEAR(stats.length_before_nm, 2.0 * std::hypot(10e6, 5e6), 1e-6);
  EXPECT_DOUBLE_EQ(stats.length_after_nm, 20e6);
  // The result holds the new segment alone: the replaced ones are removed, not kept beside it.
  EXPECT_EQ(run.result.preview.segments, (std::vector<RouteSegment>{Seg(Mm(10, 20), Mm(30, 20))}));
  EXPECT_EQ(run.result.preview.vias, input.vias);
  EXPECT_EQ(run.result.sharp_joins_before, 1u);
  EXPECT_EQ(run.result.sharp_joins_after, 0u);
  EXPECT_TRUE(run.result.Changed());
  EXPECT_EQ(run.sink.CountOf(TraceEvent::CurveRealisationStarted), 1u);
  const auto accepted = run.sink.Of(TraceEvent::CurveCandidateDisposition);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0]->decision, TraceDecision::Accepted);
  EXPECT_EQ(accepted[0]->candidate_id, 0u);
  const auto summary = run.sink.Of(TraceEvent::CurveRealisationResult);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]->decision, TraceDecision::Accepted);
}

TEST(RealiseTangentRoute, NothingToDoWithoutCurvesOrAnyAngle) {
  const RoutePreview input = Anchored({Mm(10, 20), Mm(20, 25), Mm(30, 20)});
  CurvePolicy off;
  // Switched off, the call returns the input with zeroed statistics and without a refusal or an
  // event, so a caller can tell it from a run that was tried.
  off.mode = CurveMode::Off;
  const Realised unchanged(Plain(), input, off);
  ASSERT_TRUE(unchanged.result.tangent.has_value());
  EXPECT_EQ(unchanged.Stats().runs_considered, 0u);
  EXPECT_TRUE(unchanged.Stats().refusals.empty());
  EXPECT_EQ(unchanged.result.preview.segments, input.segments);
  EXPECT_EQ(unchanged.result.sharp_joins_after, unchanged.result.sharp_joins_before);
  EXPECT_TRUE(unchanged.sink.Events().empty());

  for (const AnglePolicy angles : {AnglePolicy::Orthogonal, AnglePolicy::Octilinear}) {
    const Realised refused(Plain(), input, CurvePolicy{}, {}, angles);
    // The refusal is counted once for the whole call, not per run, because it comes before the
    // runs are looked for.
    EXPECT_EQ(refused.Stats().refusals, (std::map<std::string, std::uint64_t>{{"TANGENT_NEEDS_ANY_ANGLE", 1}}));
    EXPECT_EQ(refused.Stats().runs_considered, 0u);
    EXPECT_EQ(refused.result.preview.segments, input.segments);
    EXPECT_TRUE(refused.sink.Events().empty());
  }

  // Unlike the two cases above, an empty preview does start the work: both the start and the
  // summary are traced, and the summary is a refusal because nothing was accepted.
  const Realised empty(Plain(), RoutePreview{});
  EXPECT_EQ(empty.Stats().runs_considered, 0u);
  const auto started = empty.sink.Of(TraceEvent::CurveRealisationStarted);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(std::get<std::uint64_t>(FieldOf(*started[0], "runs")->value), 0u);
  const auto summary = empty.sink.Of(TraceEvent::CurveRealisationResult);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]->decision, TraceDecision::Refused);
  EXPECT_EQ(summary[0]->reason_code, "CURVE_NOTHING_ACCEPTED");
}

TEST(RealiseTangentRoute, ReplacementMustSaveAThousandNanometres) {
  struct Case {
    // For such a shallow vee the extra length is close to the dip squared over the 1e6 arm: about
    // 999 for 31610 and 1005 for 31700, one on each side of the limit.
    std::int64_t dip;  // of a vee whose arms span 1 mm each
    std::string refusal;
  };
  // The vee is 998.8 nm or 1004.8 nm longer than the straight line.
  for (const Case& c : {Case{31610, "TANGENT_NOT_SHORTER"}, Case{31700, ""}}) {
    // The dip is added in nanometres because Mm would round it to whole micrometres and move both
    // cases off the limit.
    const RoutePreview input = Anchored({Mm(10, 20), Offset(Mm(11, 20), 0, c.dip), Mm(12, 20)});
    const Realised run(Plain(), input);
    if (c.refusal.empty()) {
      EXPECT_EQ(run.Stats().runs_realised, 1u) << c.dip;
      EXPECT_TRUE(run.Stats().refusals.empty()) << c.dip;
    } else {
      EXPECT_EQ(run.Stats().runs_realised, 0u) << c.dip;
      EXPECT_EQ(run.Stats().refusals, (std::map<std::string, std::uint64_t>{{c.refusal, 1}})) << c.dip;
      EXPECT_EQ(run.result.preview.segments, input.segments) << c.dip;
      const auto refusal = run.sink.Of(TraceEvent::CurveCandidateDisposition);
      ASSERT_EQ(refusal.size(), 1u);
      EXPECT_EQ(refusal[0]->reason_code, c.refusal);
    }
  }
}

TEST(RealiseTangentRoute, RunsBeyondTheBudgetAreCountedNotTried) {
  // 4100 straight runs of two collinear segments: each is refused as no
  // shorter, and the last four are never tried.
  RoutePreview input;
  for (std::int64_t k = 0; k < 4100; ++k) {
    // A grid of 64 columns, 0.6 mm apart across and 0.5 mm down. Each run is 0.2 mm long, so
    // neighbours do not touch and stay separate runs, and the last of the 65 rows, at y = 33 mm,
    // still fits on the board of 50 by 40 mm.
    const Point at{kMm + (k % 64) * 600000, kMm + (k / 64) * 500000};
    input.segments.push_back(Seg(at, Offset(at, 100000, 0)));
    input.segments.push_back(Seg(Offset(at, 100000, 0), Offset(at, 200000, 0)));
  }
  Board board = fixtures::EmptyBoard(50 * kMm, 40 * kMm);
  board.RebuildDerivedData();
  const Realised run(board, input);
  // Only the runs that were tried count as considered; the rest show up solely under their own
  // refusal code.
  EXPECT_EQ(run.Stats().runs_considered, 4096u);
  EXPECT_EQ(run.Stats().refusals,
            (std::map<std::string, std::uint64_t>{{"TANGENT_NOT_SHORTER", 4096}, {"TANGENT_RUN_BUDGET", 4}}));
}

// A vee of net 1 around a via of net 2. An area rule that reaches the path
// but not the via asks 5000 nm more clearance than the obstacle model knows:
// the path at the 2000 nm margin breaks it, the one at 8000 nm does not.
struct AroundAVia {
  Board board = Plain();
  RoutingConfig config;
  RoutePreview input = Anchored({Mm(15, 20), Mm(25, 30), Mm(35, 20)});

  explicit AroundAVia(std::int64_t area_clearance) {
    // The via is 1 mm on the run's side of the straight line at y = 20, close enough to block it,
    // so the path has to bend around it with an arc.
    AddVia(board, Mm(25, 21), 2);
    AreaRule rule;
    rule.name = "tight";
    rule.polygon = {Mm(24, 21.6), Mm(26, 21.6), Mm(26, 23), Mm(24, 23)};
    rule.clearance = area_clearance;
    // The rule goes only into the config given to the validator's checks, and Realised keeps it
    // because it overwrites just the stackup and the angle policy.
    config.area_rules.push_back(rule);
  }
};

TEST(RealiseTangentRoute, WiderMarginIsTriedAfterARollback) {
  const AroundAVia setup(255000);
  const Realised run(setup.board, setup.input, CurvePolicy{}, {}, AnglePolicy::AnyAngle, setup.config);
  EXPECT_EQ(run.Stats().runs_realised, 1u);
  EXPECT_TRUE(run.Stats().refusals.empty());
  EXPECT_GT(run.Stats().arcs_added, 0u);
  const auto dispositions = run.sink.Of(TraceEvent::CurveCandidateDisposition);
  // One run yields two dispositions here, since each margin tried reports its own outcome. The
  // rejected first try must leave nothing behind, which is why the run still counts as realised
  // without a refusal.
  ASSERT_EQ(dispositions.size(), 2u);
  EXPECT_EQ(dispositions[0]->decision, TraceDecision::Rejected);
  EXPECT_EQ(dispositions[0]->reason_code, "TANGENT_REJECTED_BY_VALIDATION");
  EXPECT_EQ(Nanometres(*dispositions[0], "margin_nm"), 2000);
  ASSERT_NE(FieldOf(*dispositions[0], "first_new_finding"), nullptr);
  EXPECT_TRUE(std::get<bool>(FieldOf(*dispositions[0], "rolled_back")->value));
  EXPECT_EQ(dispositions[1]->decision, TraceDecision::Accepted);
  EXPECT_EQ(Nanometres(*dispositions[1], "margin_nm"), 8000);
  // Events are traced for the arcs that were kept, so the rejected first try adds none to the
  // count.
  EXPECT_EQ(run.sink.CountOf(TraceEvent::ArcQuantized), run.Stats().arcs_added);
  // The replacement wraps the via on the run's side, below it.
  for (const RouteArc& arc : run.result.preview.arcs) EXPECT_GT(arc.mid.y, Mm(25, 21.7).y);
}

// Judged by how often each code occurs: a replacement that adds findings of
// codes the net already has is refused at every margin.
TEST(RealiseTangentRoute, AReplacementAddingFindingsOfCodesPresentIsRefused) {
  // The rule now asks 50000 more than the model knows instead of 5000, far more than the wider
  // margins make up for.
  AroundAVia setup(300000);
  AddVia(setup.board, Mm(40, 6), 2);
  setup.board.tracks.push_back(fixtures::MakeTrack(Mm(29, 6), Mm(37, 6), "F.Cu", 2));
  // The track was pushed straight into the list after AddVia had done its rebuild, so the derived
  // data has to be rebuilt once more.
  setup.board.RebuildDerivedData();
  // This arc of net 1 has its centre at (32, 5) mm and a radius of 2 mm, so it crosses the net 2
  // track at y = 6 mm twice; the segment added next crosses it at x = 36. Net 1 thus has findings
  // before its vee is touched, and a check for new codes alone would miss the ones the replacement
  // adds.
  setup.input.arcs.push_back(RouteArc{Mm(30, 5), Mm(32, 7), Mm(34, 5), 0, 250000, 1});
  setup.input.segments.push_back(Seg(Mm(36, 3), Mm(36, 8)));
  const Realised run(setup.board, setup.input, CurvePolicy{}, {}, AnglePolicy::AnyAngle, setup.config);
  EXPECT_EQ(run.Stats().runs_realised, 0u);
  EXPECT_EQ(run.Stats().refusals,
            (std::map<std::string, std::uint64_t>{{"TANGENT_REJECTED_BY_VALIDATION", 1}}));
  EXPECT_EQ(run.result.preview.segments, setup.input.segments);
  // A rollback must also restore the arcs that were there before, not just the segments.
  EXPECT_EQ(run.result.preview.arcs, setup.input.arcs);
  // One rollback per margin, then the refusal.
  EXPECT_EQ(run.sink.CountOf(TraceEvent::CurveCandidateDisposition), 4u);
}

TEST(RealiseTangentRoute, AReplacementClearingTheLastFindingOfACodeIsKept) {
  Board board = Plain();
  // The centres are 0.3 mm apart, so the input breaks clearance from the start. The straight line
  // at y = 20 is 10.3 mm away and needs no disc, so replacing the vee removes the finding; faults
  // already in the input do not stop a run from being realised.
  AddVia(board, Mm(25, 30.3), 2);  // on the vee's bottom corner
  const RoutePreview input = Anchored({Mm(15, 20), Mm(25, 30), Mm(35, 20)});
  const Realised run(board, input);
  EXPECT_EQ(run.Stats().runs_realised, 1u);
  EXPECT_EQ(run.result.preview.segments, (std::vector<RouteSegment>{Seg(Mm(15, 20), Mm(35, 20))}));
}

}  // namespace
}  // namespace router::routing
