/*
 * Checks the cleanup that replaces staircase corners in routed copper with straight or diagonal
 * cuts, at three levels: a single run, a whole preview, and a finished route smoothed net by net.
 * Small builders make a bare board, a configuration and chains of segments written as step
 * strings. The tests feed these in and compare the resulting segments, metrics, issues and
 * validation findings exactly. Two properties recur: a refused result must hand back the input
 * segments with output metrics equal to the input metrics, and a board must have its derived data
 * rebuilt after its contents are edited and before it is used.
 */
#include "routing/tree/route_cleanup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "routing/legality/routing_geometry.h"

namespace router::routing {
namespace {

// Coordinates, widths and lengths are integer nanometres, so one millimetre is 1,000,000 units and
// results can be compared exactly.
constexpr std::int64_t kMm = 1'000'000;
constexpr std::int64_t kStep = 500'000;

// Goes through whole micrometres: 10.4 becomes 10400 and then 10,400,000. The cast truncates
// toward zero, so digits finer than a micrometre are lost and points needing nanometre precision
// are built with Offset or written out.
Point At(double x_mm, double y_mm) {
  return {static_cast<std::int64_t>(x_mm * 1000.0) * 1000, static_cast<std::int64_t>(y_mm * 1000.0) * 1000};
}

Point Offset(Point p, std::int64_t dx, std::int64_t dy) { return {p.x + dx, p.y + dy}; }

// 50 x 40 mm, two copper layers, nets 1 to 6, nothing else.
Board Plain() {
  Board board;
  // Routing layers used in the tests are positions in the stackup, not these ids: routing layer 1
  // comes out as B.Cu, whose id here is 31.
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}, {5, "E"}, {6, "F"}};
  Graphic edge;
  edge.kind = GraphicKind::rect;
  // Two opposite corners describe the rectangle. It is the board outline; tests that need an
  // unusable board clear the graphics that hold it.
  edge.points = {{0, 0}, {50 * kMm, 40 * kMm}};
  edge.layer = "Edge.Cuts";
  board.graphics.push_back(edge);
  // Must follow the last edit. Tests that add tracks or footprints to this board, or clear its
  // outline, call it again before using the board.
  board.RebuildDerivedData();
  return board;
}

// Widths and clearances stay at the RoutingConfig defaults. The expected escape points below
// depend on this: their 125000 term is half of a 0.25 mm trace.
RoutingConfig ConfigFor(const Board& board, AnglePolicy policy = AnglePolicy::Octilinear) {
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(board);
  config.angle_policy = policy;
  return config;
}

RoutingScope Scope(std::vector<std::int32_t> nets) { return RoutingScope{std::move(nets), {}}; }

// One segment per step: 'R' +x, 'L' -x, 'D' +y, 'U' -y, each `step` long.
std::vector<RouteSegment> Walk(Point from, const std::string& steps, std::int32_t net = 1,
                               std::int64_t step = kStep, std::int64_t width = 250000, RoutingLayer layer = 0) {
  std::vector<RouteSegment> segments;
  Point at = from;
  // Each segment starts where the previous one ended, so n steps give a connected chain with n + 1
  // vertices. "RD" from (10, 10) gives (10, 10) to (10.5, 10) to (10.5, 10.5). A letter outside
  // the four would add a zero-length segment.
  for (const char c : steps) {
    Point next = at;
    if (c == 'R') next.x += step;
    if (c == 'L') next.x -= step;
    if (c == 'D') next.y += step;
    if (c == 'U') next.y -= step;
    segments.push_back(RouteSegment{at, next, layer, width, net});
    at = next;
  }
  return segments;
}

// Takes the first start and then every end, so it describes the list correctly only when the
// segments form one connected chain; a gap between neighbours would not show.
std::vector<Point> Vertices(const std::vector<RouteSegment>& segments) {
  std::vector<Point> points;
  if (segments.empty()) return points;
  points.push_back(segments.front().start);
  for (const RouteSegment& segment : segments) points.push_back(segment.end);
  return points;
}

RoutePreview Preview(std::vector<RouteSegment> segments) {
  RoutePreview preview;
  preview.segments = std::move(segments);
  return preview;
}

// Joins the codes into one string for failure messages, so a refused result prints its reasons.
std::string Codes(const std::vector<RoutingIssue>& issues) {
  std::string text;
  for (const RoutingIssue& issue : issues) text += issue.code + " ";
  return text;
}

// ---------------------------------------------------------------------------
// CleanupRoutePreview45

TEST(CleanupRoutePreview45, StaircaseBecomesOneDiagonal) {
  const Board board = Plain();
  const RoutePreview input = Preview(Walk(At(10, 10), "RDRD"));
  const RouteCleanupResult result = CleanupRoutePreview45(board, Scope({1}), ConfigFor(board), input);

  ASSERT_TRUE(result.accepted) << Codes(result.issues);
  EXPECT_TRUE(result.issues.empty());
  EXPECT_TRUE(result.validation.Valid());
  EXPECT_EQ(result.preview.segments,
            (std::vector<RouteSegment>{{At(10, 10), At(11, 11), 0, 250000, 1}}));
  EXPECT_EQ(result.metrics.input_segments, 4u);
  // Four steps of 500,000 nm.
  EXPECT_EQ(result.metrics.input_length_nm, 2000000);
  EXPECT_EQ(result.metrics.output_segments, 1u);
  // The diagonal spans 1 mm on both axes: 1,000,000 times the square root of 2 is 1414213.56,
  // which rounds to 1414214.
  EXPECT_EQ(result.metrics.output_length_nm, 1414214);
  // The cut from the first vertex to the last is tried before shorter ones. It is legal here, so
  // one evaluation finishes the run.
  EXPECT_EQ(result.metrics.shortcuts_evaluated, 1u);
  EXPECT_EQ(result.metrics.shortcuts_accepted, 1u);
}

TEST(CleanupRoutePreview45, RunShapes) {
  struct Case {
    const char* name;
    AnglePolicy policy;
    std::vector<RouteSegment> segments;
    std::vector<Point> expected;  // start and end of every output segment, in order
  };
  // The second "RD" starts exactly where the first one ends, at (10.5, 10.5). Without the branch
  // listed between them the four steps would form one staircase and could be cut straight to (11,
  // 11).
  std::vector<RouteSegment> out_of_order = Walk(At(10, 10), "RD");
  out_of_order.push_back(RouteSegment{At(30, 30), At(32, 30), 0, 250000, 1});
  for (const RouteSegment& s : Walk(At(10.5, 10.5), "RD")) out_of_order.push_back(s);
  // A cut must fit the angle policy, and the farthest vertex that fits wins. In the octilinear
  // zigzag, vertices 6 to 3 lie at (2, 1), (2, 0.5), (1.5, 0.5) and (1, 0.5) mm from the start and
  // fit no 45 degree direction, so the first cut ends at vertex 2, (11, 10). From there (12, 11)
  // is an exact diagonal.
  const std::vector<Case> cases = {
      {"collinear pair merges", AnglePolicy::Octilinear, Walk(At(10, 10), "RR"), {At(10, 10), At(11, 10)}},
      {"one right step too many",
       AnglePolicy::Octilinear,
       Walk(At(10, 10), "RDRDR"),
       {At(10, 10), At(11, 11), At(11, 11), At(11.5, 11)}},
      {"orthogonal still admits exact diagonals", AnglePolicy::Orthogonal, Walk(At(10, 10), "RD"),
       {At(10, 10), At(10.5, 10.5)}},
      {"any-angle straightens a zigzag", AnglePolicy::AnyAngle, Walk(At(10, 10), "RRDRRD"), {At(10, 10), At(12, 11)}},
      {"octilinear zigzag",
       AnglePolicy::Octilinear,
       Walk(At(10, 10), "RRDRRD"),
       {At(10, 10), At(11, 10), At(11, 10), At(12, 11)}},
      // A branch listed in the middle breaks the chain: each piece is cleaned alone.
      {"out-of-order list",
       AnglePolicy::Octilinear,
       out_of_order,
       {At(10, 10), At(10.5, 10.5), At(30, 30), At(32, 30), At(10.5, 10.5), At(11, 11)}},
  };
  const Board board = Plain();
  for (const Case& c : cases) {
    const RouteCleanupResult result = CleanupRoutePreview45(board, Scope({1}), ConfigFor(board, c.policy),
                                                            Preview(c.segments));
    EXPECT_TRUE(result.accepted) << c.name << ": " << Codes(result.issues);
    std::vector<Point> got;
    // Both ends of each segment are recorded, unlike in Vertices, because the out-of-order case
    // yields pieces that do not connect.
    for (const RouteSegment& s : result.preview.segments) {
      got.push_back(s.start);
      got.push_back(s.end);
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(result.metrics.output_segments, result.preview.segments.size()) << c.name;
  }
}

TEST(CleanupRoutePreview45, ProtectedEscapePointStopsTheCut) {
  Board board = Plain();
  Footprint footprint;
  footprint.reference = "U1";
  footprint.layer = "F.Cu";
  footprint.position = At(20, 20);
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = "rect";
  // Relative to the footprint, so the pad centre lies at (18, 20) on the board. The offset from
  // the footprint origin also decides which end of the pad counts as outward.
  pad.position = At(-2, 0);
  pad.size = {kMm, kMm / 2};
  pad.layers = {"F.Cu"};
  pad.net = 1;
  pad.net_name = "A";
  footprint.pads.push_back(pad);
  board.footprints.push_back(footprint);
  board.RebuildDerivedData();
  RoutingConfig config = ConfigFor(board);

  // The pad runs along x, away from the origin towards -x: it is left at
  // half its length plus half the trace width plus 1 nm beyond its centre.
  const Point outward{18 * kMm - 500000 - 125000 - 1, 20 * kMm};
  // The mirror point on the side facing the footprint origin, at x = 18,625,001 against 17,374,999
  // for the outward one. It is expected while either_end keeps its default and disappears once
  // that is set to false.
  const Point inward{18 * kMm + 500000 + 125000 + 1, 20 * kMm};
  EXPECT_EQ(ProtectedSmdEscapePoints(board, config), (std::vector<Point>{outward, inward}));
  config.smd_exit.either_end = false;
  EXPECT_EQ(ProtectedSmdEscapePoints(board, config), (std::vector<Point>{outward}));

  // A staircase leaving the pad through its escape point, which is its middle vertex.
  const std::vector<RouteSegment> stairs = Walk(Offset(outward, kStep, kStep), "LULU");
  ASSERT_EQ(Vertices(stairs)[2], outward);
  const RouteCleanupResult result = CleanupRoutePreview45(board, Scope({1}), config, Preview(stairs));
  ASSERT_TRUE(result.accepted) << Codes(result.issues);
  // Start, escape point and end lie on one diagonal, so an unprotected run could become a single
  // segment. Two segments show that the point survives as a vertex even where removing it would
  // not change the copper's path.
  EXPECT_EQ(result.preview.segments,
            (std::vector<RouteSegment>{{stairs.front().start, outward, 0, 250000, 1},
                                       {outward, stairs.back().end, 0, 250000, 1}}));
  EXPECT_EQ(result.metrics.shortcuts_accepted, 2u);
}

TEST(ProtectedSmdEscapePoints, OnlySurfacePadsWithAnAxisAndSortedOnce) {
  Board board = Plain();
  Footprint footprint;
  footprint.reference = "U1";
  footprint.layer = "F.Cu";
  footprint.position = At(20, 20);
  const auto add = [&](const char* type, const char* shape, Point position) {
    Pad pad;
    pad.number = std::to_string(footprint.pads.size() + 1);
    pad.type = type;
    pad.shape = shape;
    pad.position = position;
    // The pads are square, so half the length is 500000 along either axis and the expected points
    // do not depend on which side the pad is measured.
    pad.size = {kMm, kMm};
    pad.drill = std::string(type) == "smd" ? 0 : 400000;
    pad.layers = {"F.Cu"};
    footprint.pads.push_back(pad);
  };
  add("smd", "circle", At(3, 0));      // round: no axis
  add("smd", "rect", At(0, 0));        // at the origin: no axis
  add("thru_hole", "rect", At(0, 3));  // not a surface pad
  add("smd", "rect", At(0, -3));       // up: x stays, y moves
  add("smd", "rect", At(0, -3));       // the same pad twice gives its points once
  board.footprints.push_back(footprint);
  board.RebuildDerivedData();
  // Half the pad, half the trace and 1 nm. The last two pads are centred at (20, 17), so their
  // points share x and lie 625,001 nm above and below, sorted by y.
  const std::int64_t beyond = 500000 + 125000 + 1;
  EXPECT_EQ(ProtectedSmdEscapePoints(board, ConfigFor(board)),
            (std::vector<Point>{{20 * kMm, 17 * kMm - beyond}, {20 * kMm, 17 * kMm + beyond}}));
}

TEST(CleanupRoutePreview45, RefusedCleanupsReturnTheInput) {
  // The only cut of a two-step staircase crosses another net's track.
  Board blocked = Plain();
  // The cut from (10, 10) to (13, 13) passes about 0.21 mm from the near end of this track, less
  // than the 0.25 mm that the two half widths add up to. The original legs stay at least 0.8 mm
  // from the track's centre line, so the corner itself is unaffected.
  blocked.tracks.push_back(Track{At(12.1, 11.8), At(12.2, 11.8), 250000, "F.Cu", 2, "B"});
  blocked.RebuildDerivedData();
  const RoutePreview big_step = Preview(Walk(At(10, 10), "RD", 1, 3 * kMm));

  // No outline at all: nothing is tried.
  Board no_outline = Plain();
  no_outline.graphics.clear();
  no_outline.RebuildDerivedData();

  struct Case {
    const char* name;
    Board board;
    RoutingScope scope;
    RoutePreview input;
    // A run of n segments has n * (n + 1) / 2 vertex pairs. The blocked corner has two segments
    // and tries all 3, including the two pairs that merely repeat an existing segment.
    std::uint64_t evaluated;
    std::vector<std::string> issue_codes;
  };
  const std::vector<Case> cases = {
      {"cut blocked", blocked, Scope({1, 2}), big_step, 3, {}},
      // The cleaned copper is out of scope, as the input was: never accepted.
      {"input has a finding", Plain(), Scope({2}), Preview(Walk(At(10, 10), "RDRD")), 1, {"ROUTING_OUT_OF_SCOPE"}},
      {"nothing to clean", Plain(), Scope({1}), RoutePreview{}, 0, {}},
  };
  for (const Case& c : cases) {
    const RoutingConfig config = ConfigFor(c.board);
    const RouteCleanupResult result = CleanupRoutePreview45(c.board, c.scope, config, c.input);
    EXPECT_FALSE(result.accepted) << c.name;
    EXPECT_EQ(result.preview.segments, c.input.segments) << c.name;
    // On refusal the report describes the returned input, not the rejected cleanup.
    EXPECT_EQ(result.validation.findings, ValidateRoutePreview(c.board, c.scope, config, c.input).findings)
        << c.name;
    std::vector<std::string> codes;
    for (const RoutingIssue& issue : result.issues) codes.push_back(issue.code);
    EXPECT_EQ(codes, c.issue_codes) << c.name;
    EXPECT_EQ(result.metrics.output_segments, result.metrics.input_segments) << c.name;
    EXPECT_EQ(result.metrics.output_length_nm, result.metrics.input_length_nm) << c.name;
    // The evaluation count survives a refusal while the accepted count returns to 0. The
    // out-of-scope staircase shows the difference: its one cut is tried, yet the result is
    // discarded because the preview has a finding.
    EXPECT_EQ(result.metrics.shortcuts_evaluated, c.evaluated) << c.name;
    EXPECT_EQ(result.metrics.shortcuts_accepted, 0u) << c.name;
  }

  const RoutingConfig config = ConfigFor(no_outline);
  const RouteCleanupResult result = CleanupRoutePreview45(no_outline, Scope({1}), config, big_step);
  EXPECT_FALSE(result.accepted);
  EXPECT_EQ(result.preview.segments, big_step.segments);
  // The geometry errors are passed through unchanged, and the zero evaluations below show that the
  // attempt ends before any run is looked at.
  EXPECT_EQ(result.issues, BuildRoutingGeometry(no_outline, config).errors);
  EXPECT_EQ(result.metrics.shortcuts_evaluated, 0u);
}

// ---------------------------------------------------------------------------
// CleanupRun

TEST(CleanupRun, SameNetViasAreMetThroughTheirCentreOrNotAtAll) {
  const Board board = Plain();
  const RoutingConfig config = ConfigFor(board);
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  struct Case {
    const char* name;
    RouteVia via;
    std::int64_t width;
    std::uint64_t expected_segments;
  };
  // The staircase runs from (10, 10) by (11, 10) to (11, 11); its diagonal
  // passes through (10.5, 10.5), far from both legs. Vias of 0.2 mm.
  const auto via = [](Point at, std::int32_t net) { return RouteVia{at, 200000, 100000, net, 0, 1}; };
  // A via refuses the cut when its centre is off the line but closer than its radius plus half the
  // run's width. For the last two cases the distance is 0.28 mm: 0.1 + 0.125 = 0.225 leaves room,
  // 0.1 + 0.25 = 0.35 does not. The net 2 case shows that this list is consulted for vias of the
  // run's own net.
  const std::vector<Case> cases = {
      // 0.14 mm from the diagonal, closer than 0.1 + 0.125 mm.
      {"grazed off centre", via(At(10.4, 10.6), 1), 250000, 2},
      {"through its centre", via(At(10.5, 10.5), 1), 250000, 1},
      {"another net's via", via(At(10.4, 10.6), 2), 250000, 1},
      // 0.28 mm from the diagonal: clear of a 0.25 mm track, not of the run's own 0.5 mm.
      {"clear", via(At(10.3, 10.7), 1), 250000, 1},
      {"not clear of the run's own width", via(At(10.3, 10.7), 1), 500000, 2},
  };
  for (const Case& c : cases) {
    const std::vector<RouteSegment> run = Walk(At(10, 10), "RD", 1, kMm, c.width);
    RoutePreview output;
    RouteCleanupMetrics metrics;
    const std::vector<RouteVia> vias{c.via};
    // The geometry comes from an empty board, so the via passed here is the only copper that can
    // stop the diagonal. When it does, the two original legs are kept.
    CleanupRun(geometry, config, run, {}, vias, output, metrics);
    EXPECT_EQ(output.segments.size(), c.expected_segments) << c.name;
    EXPECT_EQ(Vertices(output.segments).front(), At(10, 10)) << c.name;
    EXPECT_EQ(Vertices(output.segments).back(), At(11, 11)) << c.name;
  }
}

TEST(CleanupRun, LegalityUsesTheConfiguredWidthNotTheRunsOwn) {
  Board board = Plain();
  // 0.6 mm from the diagonal of the staircase below: room for a 0.25 mm
  // track with its clearance, not for a 1 mm one.
  const std::int64_t off = 424264;  // 0.6 mm / sqrt(2)
  // A track of zero length, in effect a dot of 0.25 mm. From its centre to the diagonal is 0.6 mm:
  // a 0.25 mm trace leaves a gap of 0.35 mm, while a 1 mm trace would overlap the dot by 0.025 mm.
  board.tracks.push_back(Track{Offset(At(11, 11), off, -off), Offset(At(11, 11), off, -off), 250000, "F.Cu", 2, "B"});
  board.RebuildDerivedData();
  const RoutingConfig config = ConfigFor(board);
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  RoutePreview output;
  RouteCleanupMetrics metrics;
  CleanupRun(geometry, config, Walk(At(10, 10), "RDRDRDRD", 1, kStep, 1000000), {}, {}, output, metrics);
  // The cut is judged at the configured width but written with the run's own width of 1 mm.
  EXPECT_EQ(output.segments, (std::vector<RouteSegment>{{At(10, 10), At(12, 12), 0, 1000000, 1}}));
}

TEST(CleanupRun, RefusedEverywhereKeepsTheRunAfterTestingEveryCandidate) {
  const Board board = Plain();
  const RoutingConfig config = ConfigFor(board);
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  // Off the board: every candidate leaves it.
  const std::vector<RouteSegment> run = Walk(At(-5, 10), "DRUR", 1);
  RoutePreview output;
  output.segments.push_back(RouteSegment{At(1, 1), At(2, 1), 0, 250000, 3});  // appended to, never cleared
  RouteCleanupMetrics metrics;
  // Starts above zero to show that the counter is added to and not reset, which lets one metrics
  // object collect several runs.
  metrics.shortcuts_evaluated = 5;
  CleanupRun(geometry, config, run, {}, {}, output, metrics);
  ASSERT_EQ(output.segments.size(), 5u);
  EXPECT_EQ(std::vector<RouteSegment>(output.segments.begin() + 1, output.segments.end()), run);
  // Five vertices give 4 + 3 + 2 + 1 = 10 pairs, so the counter ends at 15. Pairs that break the
  // angle policy are counted too, such as vertex 1 to vertex 4, which is 1 mm by 0.5 mm.
  EXPECT_EQ(metrics.shortcuts_evaluated, 5u + 4 * 5 / 2);
  EXPECT_EQ(metrics.shortcuts_accepted, 0u);
}

TEST(CleanupRun, ProtectedPointsAreNeverSkippedButMayEndACut) {
  const Board board = Plain();
  const RoutingConfig config = ConfigFor(board);
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  const std::vector<RouteSegment> run = Walk(At(10, 10), "RDRDRDRD");
  // Vertex 4 of 8 is protected; a protected point inside a segment is not.
  const std::vector<Point> protected_points{At(10.25, 10), At(11, 11)};
  RoutePreview output;
  RouteCleanupMetrics metrics;
  CleanupRun(geometry, config, run, protected_points, {}, output, metrics);
  EXPECT_EQ(Vertices(output.segments), (std::vector<Point>{At(10, 10), At(11, 11), At(12, 12)}));
  EXPECT_EQ(metrics.shortcuts_accepted, 2u);
}


// ---------------------------------------------------------------------------
// SmoothFinishedRoute45

TEST(SmoothFinishedRoute45, StaircaseIsShortened) {
  const Board board = Plain();
  const RoutePreview input = Preview(Walk(At(10, 10), "RDRD"));
  // The last argument is a progress control and may be null.
  const FinalSmoothingResult result = SmoothFinishedRoute45(board, Scope({1}), ConfigFor(board), input, nullptr);
  ASSERT_TRUE(result.accepted) << result.refusal << " " << Codes(result.issues);
  EXPECT_TRUE(result.refusal.empty());
  EXPECT_TRUE(result.issues.empty());
  EXPECT_TRUE(result.validation.Valid());
  EXPECT_EQ(result.preview.segments, (std::vector<RouteSegment>{{At(10, 10), At(11, 11), 0, 250000, 1}}));
  EXPECT_EQ(result.nets_shortened, 1u);
  EXPECT_EQ(result.nets_unchanged, 0u);
  EXPECT_EQ(result.metrics.input_length_nm, 2000000);
  EXPECT_EQ(result.metrics.output_length_nm, 1414214);
  EXPECT_EQ(result.metrics.output_segments, 1u);
}

TEST(SmoothFinishedRoute45, SeveralNetsKeepArcsViasAndOldFindings) {
  const Board board = Plain();
  RoutePreview input;
  // These four segments take indexes 0 to 3, so the two segments of net 2 added next are
  // input.segments[4] and [5] in the expectation below.
  input.segments = Walk(At(10, 10), "RDRD", 3);
  // A joined via of net 2: two one-segment runs that cannot be cut.
  input.segments.push_back(RouteSegment{At(25, 20), At(30, 20), 0, 250000, 2});
  input.segments.push_back(RouteSegment{At(30, 20), At(35, 20), 1, 250000, 2});
  input.vias.push_back(RouteVia{At(30, 20), 800000, 400000, 2, 0, 1});
  // Net 5 lies outside the scope, before and after.
  for (const RouteSegment& s : Walk(At(10, 30), "RDRD", 5)) input.segments.push_back(s);
  input.arcs.push_back(RouteArc{At(40, 10), At(41, 11), At(42, 10), 0, 250000, 2});
  const RoutingConfig config = ConfigFor(board);
  const RoutingScope scope = Scope({2, 3});
  const RouteValidationReport before = ValidateRoutePreview(board, scope, config, input);
  // The input has to be invalid already: the test shows that findings present before smoothing do
  // not lead to a refusal, since only new ones count.
  ASSERT_FALSE(before.Valid());

  RoutingControl control;
  const FinalSmoothingResult result = SmoothFinishedRoute45(board, scope, config, input, &control);
  ASSERT_TRUE(result.accepted) << result.refusal << " " << Codes(result.issues);
  // Nets 3 and 5 are shortened and net 2 is unchanged. Net 5 is smoothed although it is outside
  // the scope, so the scope affects the findings here and not the choice of nets.
  EXPECT_EQ(result.nets_shortened, 2u);
  EXPECT_EQ(result.nets_unchanged, 1u);
  EXPECT_EQ(result.preview.arcs, input.arcs);
  EXPECT_EQ(result.preview.vias, input.vias);
  // Segments keep the order in which the nets first appear in the input, 3, 2, 5, even though the
  // nets are worked on in ascending order.
  EXPECT_EQ(result.preview.segments,
            (std::vector<RouteSegment>{{At(10, 10), At(11, 11), 0, 250000, 3}, input.segments[4],
                                       input.segments[5], {At(10, 30), At(11, 31), 0, 250000, 5}}));
  EXPECT_EQ(result.validation.findings, ValidateRoutePreview(board, scope, config, result.preview).findings);
  EXPECT_FALSE(result.validation.Valid());

  // One message per net, ascending; the last one stays.
  const RoutingProgress progress = control.Snapshot();
  EXPECT_EQ(progress.stage, RoutingStage::CleaningUp);
  // The message for a net is posted before its work begins, so while net 5 is the third of three,
  // two are complete. No further message follows.
  EXPECT_EQ(progress.completed, 2u);
  EXPECT_EQ(progress.total, 3u);
  EXPECT_EQ(progress.detail, "Shortening net 5");
}

// A net smoothed later sees the earlier nets' copper as their smoothing
// left it: net 2's diagonal passes where net 1's corner stood.
TEST(SmoothFinishedRoute45, ALaterNetUsesTheRoomAnEarlierOneLeft) {
  const Board board = Plain();
  const RoutingConfig config = ConfigFor(board);
  const std::vector<RouteSegment> corner = Walk(At(10, 10), "RRDD", 1);
  // Net 2's diagonal from (10.5, 9.4) to (12, 10.9) passes about 0.07 mm from net 1's old corner
  // at (11, 10). Once net 1 is cut to its own diagonal the two lines run parallel, about 0.78 mm
  // apart.
  const std::vector<RouteSegment> around = Walk(At(10.5, 9.4), "RRRDDD", 2);
  RoutePreview input = Preview(corner);
  input.segments.insert(input.segments.end(), around.begin(), around.end());
  ASSERT_TRUE(ValidateRoutePreview(board, Scope({1, 2}), config, input).Valid());

  const FinalSmoothingResult result = SmoothFinishedRoute45(board, Scope({1, 2}), config, input, nullptr);
  ASSERT_TRUE(result.accepted) << result.refusal << " " << Codes(result.issues);
  EXPECT_EQ(result.nets_shortened, 2u);
  EXPECT_EQ(result.preview.segments, (std::vector<RouteSegment>{{At(10, 10), At(11, 11), 0, 250000, 1},
                                                                {At(10.5, 9.4), At(12, 10.9), 0, 250000, 2}}));

  // With net 1's corner kept where it stood, net 2 cannot take that diagonal.
  Board cornered = Plain();
  // Puts the old corner on the board as fixed tracks, outside the preview, so smoothing cannot
  // move it out of the way.
  for (const RouteSegment& s : corner) cornered.tracks.push_back(Track{s.start, s.end, s.width, "F.Cu", 1, "A"});
  cornered.RebuildDerivedData();
  const FinalSmoothingResult kept = SmoothFinishedRoute45(cornered, Scope({2}), config, Preview(around), nullptr);
  // Only the blocked diagonal is ruled out; net 2 may still take other, shorter cuts.
  EXPECT_NE(kept.preview.segments, (std::vector<RouteSegment>{{At(10.5, 9.4), At(12, 10.9), 0, 250000, 2}}));
}

TEST(SmoothFinishedRoute45, RunsKeepJunctionsPadCentresAndRunEnds) {
  Board board = Plain();
  Footprint footprint;
  footprint.reference = "J1";
  footprint.layer = "F.Cu";
  footprint.position = At(20, 30);
  Pad pad;
  pad.number = "1";
  pad.type = "thru_hole";
  pad.shape = "circle";
  pad.size = {600000, 600000};
  pad.drill = 300000;
  pad.layers = {"*.Cu"};
  pad.net = 4;
  pad.net_name = "D";
  footprint.pads.push_back(pad);
  // The same pad object is changed and pushed again, so hole, size and net carry over from pad 1.
  pad.number = "2";
  pad.position = At(0.75, 1);  // inside a segment of the route, on no vertex: splits nothing
  footprint.pads.push_back(pad);
  board.footprints.push_back(footprint);
  board.RebuildDerivedData();

  RoutePreview input;
  // Net 1: a trunk and a branch that leaves it at its first corner.
  input.segments = Walk(At(10, 10), "RDRD", 1);
  // Makes (10.5, 10) a junction of three segments. Cutting the trunk straight from (10, 10) to
  // (11, 11) would leave the branch without its connection point.
  input.segments.push_back(RouteSegment{At(10.5, 10), At(10.5, 8), 0, 250000, 1});
  // Net 4: a staircase whose first corner is pad 1's centre and whose fifth
  // segment runs through pad 2's centre.
  for (const RouteSegment& s : Walk(At(19.5, 30), "RDRDRR", 4)) input.segments.push_back(s);

  const RoutingConfig config = ConfigFor(board);
  const FinalSmoothingResult result = SmoothFinishedRoute45(board, Scope({1, 4}), config, input, nullptr);
  ASSERT_TRUE(result.accepted) << result.refusal << " " << Codes(result.issues);
  std::vector<Point> trunk;
  std::vector<Point> net4;
  for (const RouteSegment& s : result.preview.segments) {
    // The branch is the one net 1 segment ending at y = 8 mm, so this test leaves just the trunk.
    if (s.net == 1 && s.end.y != At(0, 8).y) trunk.push_back(s.start);
    if (s.net == 4) net4.push_back(s.start);
  }
  EXPECT_EQ(trunk, (std::vector<Point>{At(10, 10), At(10.5, 10), At(11, 10.5)}));
  // (20, 30) stays because it is pad 1's centre. From there (21, 31) is an exact diagonal, while
  // the run's end at (21.5, 31) is not. Pad 2's centre at (20.75, 31) does not appear, and the
  // route no longer has to follow the corners before it.
  EXPECT_EQ(net4, (std::vector<Point>{At(19.5, 30), At(20, 30), At(21, 31)}));
  EXPECT_EQ(result.preview.segments.back().end, At(21.5, 31));
}

TEST(SmoothFinishedRoute45, Refusals) {
  const Board board = Plain();

  // Another net's route copper sits inside the staircase's corner: the cut
  // would cross it.
  RoutePreview crossing = Preview(Walk(At(10, 10), "RD", 1, 3 * kMm));
  crossing.segments.push_back(RouteSegment{At(12.1, 11.8), At(12.2, 11.8), 0, 250000, 2});

  // An arc of another net is not laid on the working board, so only the
  // validator sees that the cut runs into it.
  RoutePreview into_arc = Preview(Walk(At(10, 10), "RD", 1, 3 * kMm));
  // The arc's start is about 0.14 mm from the diagonal, within the 0.25 mm of the two half widths,
  // while the original legs pass well clear. The cut is therefore made and rejected afterwards.
  into_arc.arcs.push_back(RouteArc{At(11.7, 11.5), At(12, 11.2), At(12.3, 11.5), 0, 250000, 2});

  // Two collinear diagonals of 1000001 nm measure 1414215 each, together
  // 2828431: the merged segment is 1 nm longer and no simpler overall.
  RoutePreview rounding;
  rounding.segments = {{At(10, 10), Offset(At(10, 10), 1000001, 1000001), 0, 250000, 1},
                       {Offset(At(10, 10), 1000001, 1000001), Offset(At(10, 10), 2000002, 2000002), 0, 250000, 1}};

  struct Case {
    const char* name;
    const Board* board;
    RoutePreview input;
    std::string refusal;
    std::uint64_t nets_unchanged;
    std::string issue_code;  // of every issue
  };
  const std::vector<Case> cases = {
      {"nothing routed", &board, RoutePreview{}, "no corner could be cut", 0, ""},
      {"one segment", &board, Preview(Walk(At(10, 10), "R")), "no corner could be cut", 1, ""},
      {"blocked by another net", &board, crossing, "no corner could be cut", 2, ""},
      {"new finding", &board, into_arc, "smoothing introduced 1 x ROUTING_PREVIEW_DIFFERENT_NET_COLLISION", 1,
       "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION"},
      {"longer by rounding", &board, rounding, "the cuts made it no shorter and no simpler", 1, ""},
  };
  for (const Case& c : cases) {
    const RoutingConfig config = ConfigFor(*c.board);
    // Covers both nets used in the cases, so no finding comes from the scope and each refusal has
    // the cause its name gives.
    const RoutingScope scope = Scope({1, 2});
    const FinalSmoothingResult result = SmoothFinishedRoute45(*c.board, scope, config, c.input, nullptr);
    EXPECT_FALSE(result.accepted) << c.name;
    EXPECT_EQ(result.refusal, c.refusal) << c.name;
    EXPECT_EQ(result.preview.segments, c.input.segments) << c.name;
    EXPECT_EQ(result.validation.findings, ValidateRoutePreview(*c.board, scope, config, c.input).findings) << c.name;
    EXPECT_EQ(result.nets_shortened, 0u) << c.name;
    // Counts nets that have segments. In the arc case net 2 owns only an arc and is left out, and
    // net 1 counts as unchanged although it had been cut before the refusal.
    EXPECT_EQ(result.nets_unchanged, c.nets_unchanged) << c.name;
    EXPECT_EQ(result.metrics.output_segments, result.metrics.input_segments) << c.name;
    EXPECT_EQ(result.metrics.output_length_nm, result.metrics.input_length_nm) << c.name;
    if (c.issue_code.empty()) {
      EXPECT_TRUE(result.issues.empty()) << c.name << ": " << Codes(result.issues);
    } else {
      // An empty list would let the loop below pass without checking anything. The issues explain
      // the rejected attempt, whereas validation describes the returned input.
      ASSERT_FALSE(result.issues.empty()) << c.name;
      for (const RoutingIssue& issue : result.issues) EXPECT_EQ(issue.code, c.issue_code) << c.name;
    }
  }
}

TEST(SmoothFinishedRoute45, InvalidWorkingBoardStopsTheNetLoop) {
  Board board = Plain();
  board.graphics.clear();
  board.RebuildDerivedData();
  const RoutingConfig config = ConfigFor(board);
  RoutePreview input = Preview(Walk(At(10, 10), "RDRD", 1));
  for (const RouteSegment& s : Walk(At(10, 20), "RDRD", 2)) input.segments.push_back(s);
  const FinalSmoothingResult result = SmoothFinishedRoute45(board, Scope({1, 2}), config, input, nullptr);
  EXPECT_FALSE(result.accepted);
  // Two nets could each report the same errors. Matching a single set shows that the loop ends at
  // the first failure; both nets still count as unchanged.
  EXPECT_EQ(result.issues, BuildRoutingGeometry(BoardWithRoutedCopper(board, config, input), config).errors);
  EXPECT_EQ(result.refusal, "no corner could be cut");
  EXPECT_EQ(result.metrics.shortcuts_evaluated, 0u);
  EXPECT_EQ(result.nets_unchanged, 2u);
}

TEST(BoardWithRoutedCopper, LaysSegmentsAndViasButNotArcs) {
  const Board board = Plain();
  RoutingConfig config = ConfigFor(board);
  RoutePreview preview;
  // The second segment names layer 7, beyond the two copper layers. It is still laid, with an
  // empty layer name, so track indexes keep matching segment indexes.
  preview.segments = {{At(1, 1), At(2, 1), 1, 300000, 2}, {At(1, 1), At(1, 2), 7, 250000, 3}};
  // The last two values are both 0, yet the via on the board is expected to list F.Cu and B.Cu.
  preview.vias = {{At(5, 5), 800000, 400000, 2, 0, 0}};
  preview.arcs = {{At(40, 10), At(41, 11), At(42, 10), 0, 250000, 2}};
  const Board routed = BoardWithRoutedCopper(board, config, preview);
  ASSERT_EQ(routed.tracks.size(), 2u);
  EXPECT_EQ(routed.tracks[0].layer, "B.Cu");
  EXPECT_EQ(routed.tracks[0].width, 300000);
  EXPECT_EQ(routed.tracks[0].net, 2);
  EXPECT_EQ(routed.tracks[1].layer, "");  // past the stackup
  ASSERT_EQ(routed.vias.size(), 1u);
  EXPECT_EQ(routed.vias[0].layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  EXPECT_EQ(routed.vias[0].drill, 400000);
  EXPECT_TRUE(routed.track_arcs.empty());
  EXPECT_EQ(routed.track_components.size(), 2u);  // derived data rebuilt
  // The copper goes into the returned board; the board passed in keeps its empty track list.
  EXPECT_TRUE(board.tracks.empty());
}

}  // namespace
}  // namespace router::routing
