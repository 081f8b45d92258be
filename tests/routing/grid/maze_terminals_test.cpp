/*
 * Checks the steps around the maze search: how a pad reaches the routing grid, which copper
 * already joined to it can start a route, which nets are charged for refused stubs, and which
 * records the reduced board for validating a connection's ends must hold. Small builders make a 20
 * mm board with pads, tracks and vias, and the tests place parts on it and compare exact states,
 * paths, costs and records. A terminal refers to a pad inside the board it was made from, so that
 * board has to outlive it with its pad lists unchanged. The random test carries one scratch board
 * through all its rounds; the other tests share nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_fixtures.h"
#include "routing/grid/maze_router.h"
#include "routing/grid/maze_search_internal.h"
#include "routing/legality/routing_geometry.h"

namespace router::routing {

// GoogleTest finds this printer by argument-dependent lookup, so it must stand in the namespace of
// State; inside the unnamed namespace below it would not be found. The cast makes the layer print
// as a number even if its type is a character-sized integer.
void PrintTo(const State& state, std::ostream* out) {
  *out << "(" << state.x << ", " << state.y << ", L" << static_cast<int>(state.layer) << ")";
}

namespace {

using fixtures::Part;

// Coordinates are whole nanometres, so 1 mm is 1000000 and the tests can compare positions and
// costs exactly.
constexpr std::int64_t kMm = 1000000;
// Half a millimetre is also the grid step in GridConfig. A coordinate lies on the grid when it is
// a multiple of 500000: 10.5 mm does, 14.2 mm does not.
constexpr std::int64_t kHalf = kMm / 2;

// Builds one side of the board outline. The outline is read from graphics on this layer, so a test
// that clears the graphics has a board without an edge.
Graphic EdgeLine(Point a, Point b) {
  Graphic line;
  line.kind = GraphicKind::line;
  line.points = {a, b};
  line.layer = "Edge.Cuts";
  return line;
}

// A 20 mm square board with two copper layers.
Board SquareBoard() {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}};
  const std::int64_t s = 20 * kMm;
  // Each line starts where the one before ended and the last returns to (0, 0), so the outline is
  // closed.
  board.graphics = {EdgeLine({0, 0}, {s, 0}), EdgeLine({s, 0}, {s, s}), EdgeLine({s, s}, {0, s}),
                    EdgeLine({0, s}, {0, 0})};
  return board;
}

// The position is relative to the footprint's origin: a pad at (0, 0) in a part at (10, 10) mm has
// its centre at (10, 10) mm.
Pad ThroughPad(std::string number, Point position, std::int32_t net, std::int64_t size = 300000) {
  Pad pad;
  pad.number = std::move(number);
  pad.type = "thru_hole";
  pad.shape = "circle";
  pad.position = position;
  pad.size = {size, size};
  // The hole follows the size, so the default 300000 pad gets a 150000 drill and a larger pad
  // keeps the same proportion.
  pad.drill = size / 2;
  // The wildcard puts the pad on both copper layers, which is why the exit tests expect one exit
  // on layer 0 and one on layer 1.
  pad.layers = {"*.Cu"};
  pad.net = net;
  return pad;
}

// Takes the size as width and height, because the exit tests place the pad's edges to the
// nanometre. The pad lies on the front copper alone; a test that needs a back pad overwrites the
// layers afterwards.
Pad SurfacePad(std::string number, Point position, Point size, std::int32_t net) {
  Pad pad;
  pad.number = std::move(number);
  pad.type = "smd";
  pad.shape = "rect";
  pad.position = position;
  pad.size = size;
  pad.layers = {"F.Cu"};
  pad.net = net;
  return pad;
}

Track MakeTrack(Point start, Point end, std::int32_t net, std::string layer = "F.Cu") {
  Track track;
  track.start = start;
  track.end = end;
  // Equal to the trace width in GridConfig. Half of it, 125000, enters the distances worked out in
  // the refusal test.
  track.width = 250000;
  track.layer = std::move(layer);
  track.net = net;
  return track;
}

Via MakeVia(Point position, std::int32_t net) {
  Via via;
  via.position = position;
  // The radius of 400000 matters to the refusal test: a new trace's centre line must stay 400000 +
  // 125000 + 250000 = 775000 away from the centre of another net's via.
  via.diameter = 800000;
  via.drill = 400000;
  via.layers = {"F.Cu", "B.Cu"};
  via.net = net;
  return via;
}

// Settings not given here keep their defaults. Tests that depend on the rings, the surface pad
// exits or a layer being off set those themselves.
RoutingConfig GridConfig() {
  RoutingConfig config;
  config.grid_step = kHalf;
  config.trace_width = 250000;
  config.clearance = 250000;
  return config;
}

// The distance from a trace's centre line to the nearest copper of another net: 250000 / 2 +
// 250000 = 375000 with GridConfig.
std::int64_t Reach(const RoutingConfig& config) { return config.trace_width / 2 + config.clearance; }

// Turns corner points into states on a single layer, so an expected path can be written as plain
// coordinates and compared whole.
std::vector<State> Path(std::initializer_list<Point> points, RoutingLayer layer = 0) {
  std::vector<State> path;
  for (const Point p : points) path.push_back(State{p.x, p.y, layer});
  return path;
}

// Accesses of pad 0 of footprint 0 on layer 0, for that pad's net.
struct Accesses {
  std::vector<TerminalAccess> list;
  // Filled as an output argument of the same call that makes the list, so a test can check both
  // what survived and who was charged for what did not.
  MovableBlockerTallies tallies;
};

// Takes the board by value because it rebuilds the derived data. The terminal refers to a pad of
// this local copy, so it stays inside the function and only the accesses and tallies go back to
// the caller.
Accesses AccessesOf(Board board, const RoutingConfig& config, RoutingLayer layer = 0) {
  // Must come before the geometry and the terminal are made, since callers add footprints, tracks
  // and vias without rebuilding.
  board.RebuildDerivedData();
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  EXPECT_TRUE(geometry.Valid());
  const std::optional<Terminal> terminal = MakeTerminal(board, 0, 0);
  EXPECT_TRUE(terminal.has_value());
  Accesses out;
  out.list =
      BuildTerminalAccesses(board, *terminal, layer, config, geometry, terminal->pad->net, Reach(config), out.tallies);
  return out;
}

TEST(TerminalAccesses, ThroughPadOnTheGridIsItsOwnAccess) {
  Board board = SquareBoard();
  // The pad centre is at 10 mm on both axes, 20 grid steps from the origin, so no stub is needed:
  // the path is that single point and the cost is 0.
  board.footprints.push_back(Part("J1", {10 * kMm, 10 * kMm}, {ThroughPad("1", {0, 0}, 1)}));
  const Accesses got = AccessesOf(board, GridConfig());
  ASSERT_EQ(got.list.size(), 1u);
  EXPECT_EQ(got.list[0].state, (State{10 * kMm, 10 * kMm, 0}));
  EXPECT_EQ(got.list[0].path, Path({{10 * kMm, 10 * kMm}}));
  EXPECT_EQ(got.list[0].cost, 0);
}

// Off the grid, the four lattice points around the centre are reached by L
// stubs; of two stubs of equal length the lexicographically smaller wins:
// the horizontal-first one where the grid point lies left of the centre, the
// vertical-first one where it lies right, so discovery order cannot decide.
TEST(TerminalAccesses, OffGridCentreGetsTheSmallerOfEqualStubs) {
  Board board = SquareBoard();
  // The centre lies 200000 past one grid line and 300000 before the next on both axes. The costs
  // follow as sums of the two legs: 200000 + 200000 to the near corner, 200000 + 300000 to the
  // mixed ones and 300000 + 300000 to the far one.
  const Point p{10 * kMm + 200000, 10 * kMm + 200000};
  board.footprints.push_back(Part("J1", p, {ThroughPad("1", {0, 0}, 1)}));
  const Accesses got = AccessesOf(board, GridConfig());

  const std::int64_t lo = 10 * kMm;
  const std::int64_t hi = 10 * kMm + kHalf;
  struct Expected {
    std::vector<State> path;
    std::int64_t cost;
  };
  // The rows are in state order, x before y. In the first two the corner (lo, p.y) is smaller than
  // (p.x, ...) because lo < p.x; in the last two (p.x, ...) is smaller than (hi, p.y) because p.x
  // < hi.
  const Expected expected[] = {
      {Path({p, {lo, p.y}, {lo, lo}}), 400000},
      {Path({p, {lo, p.y}, {lo, hi}}), 500000},
      {Path({p, {p.x, lo}, {hi, lo}}), 500000},
      {Path({p, {p.x, hi}, {hi, hi}}), 600000},
  };
  ASSERT_EQ(got.list.size(), std::size(expected));
  for (std::size_t i = 0; i < got.list.size(); ++i) {
    EXPECT_EQ(got.list[i].path, expected[i].path) << i;
    EXPECT_EQ(got.list[i].state, expected[i].path.back()) << i;
    EXPECT_EQ(got.list[i].cost, expected[i].cost) << i;
  }
  // No stub met another net's track or via, so there must be no charge. The stubs that lost the
  // tie are not refusals either.
  EXPECT_TRUE(got.tallies.Empty());
}

// A pad right of its footprint's origin escapes to the right; its escape
// point lies `short_nm` before the grid line x = 10.5 mm.
TEST(TerminalAccesses, CornerSnapsOntoAGridLineOnlyWithinTwoNanometres) {
  for (const std::int64_t short_nm : {1, 3}) {
    Board board = SquareBoard();
    // The escape point lies half a trace width plus 1 nm beyond the pad's edge. For short_nm = 1
    // the half width is 374998, so the point is at 10 mm + 374998 + 125000 + 1 = 10.499999 mm; for
    // 3 it is at 10.499997 mm.
    const std::int64_t half_width = kHalf - 125000 - 1 - short_nm;
    board.footprints.push_back(
        Part("U1", {7 * kMm, 10 * kMm}, {SurfacePad("1", {3 * kMm, 0}, {2 * half_width, kHalf}, 1)}));
    RoutingConfig config = GridConfig();
    // With the other end and the sides switched off only the principal end is left as a target, so
    // exactly one access is expected.
    config.smd_exit.either_end = false;
    config.smd_exit.side_exit_pads = 0;
    const Accesses got = AccessesOf(board, config);

    const Point centre{10 * kMm, 10 * kMm};
    const Point line{10 * kMm + kHalf, 10 * kMm};
    const Point escape{line.x - short_nm, line.y};
    ASSERT_EQ(got.list.size(), 1u) << short_nm;
    EXPECT_EQ(got.list[0].state, (State{line.x, line.y, 0}));
    // A gap of 1 nm moves the corner onto the grid line, leaving two points. A gap of 3 nm is too
    // wide for that, so the escape point stays as a corner of its own before the grid point.
    EXPECT_EQ(got.list[0].path, short_nm == 1 ? Path({centre, line}) : Path({centre, escape, line})) << short_nm;
    // The total length is the same both ways: 499997 + 3 = 500000 when the corner is kept, and
    // 500000 in one leg when it is snapped.
    EXPECT_EQ(got.list[0].cost, kHalf) << short_nm;
  }
}

// The pad's escape points all fall on grid points, so each target gives one
// access in ring 0: principal end (10.5, 10), other end (9.5, 10), sides
// (10, 9.5) and (10, 10.5).
TEST(TerminalAccesses, TargetsFollowTheSurfaceExitRule) {
  const Point centre{10 * kMm, 10 * kMm};
  // Here the 1 nm margin is taken off exactly: 374999 + 125000 + 1 = 500000, one grid step from
  // the centre. The pad is square, so the same holds in all four directions.
  const std::int64_t half = kHalf - 125000 - 1;
  struct Case {
    const char* name;
    bool either_end;
    bool four_pad_part;
    std::vector<Point> ends;  // in StateLess order
  };
  // Expected ends are sorted by x, then y, so the left end comes first and the right, principal
  // end comes last, whatever order the targets are tried in.
  const Case cases[] = {
      {"all targets",
       true,
       false,
       {{9500000, 10000000}, {10000000, 9500000}, {10000000, 10500000}, {10500000, 10000000}}},
      {"principal end only", false, false, {{10000000, 9500000}, {10000000, 10500000}, {10500000, 10000000}}},
      {"no sides on a four-pad part", true, true, {{9500000, 10000000}, {10500000, 10000000}}},
  };
  for (const Case& c : cases) {
    Board board = SquareBoard();
    std::vector<Pad> pads = {SurfacePad("1", {3 * kMm, 0}, {2 * half, 2 * half}, 1)};
    if (c.four_pad_part) {
      // These pads lie 3 mm or more from pad 1's centre, too far to block its short stubs. They
      // are there to raise the part's pad count to four.
      pads.push_back(SurfacePad("2", {-3 * kMm, 0}, {kHalf, kHalf}, 2));
      pads.push_back(SurfacePad("3", {0, 3 * kMm}, {kHalf, kHalf}, 3));
      pads.push_back(SurfacePad("4", {0, -3 * kMm}, {kHalf, kHalf}, 4));
    }
    board.footprints.push_back(Part("U1", {7 * kMm, 10 * kMm}, pads));
    RoutingConfig config = GridConfig();
    config.smd_exit.either_end = c.either_end;
    // The limit is compared with the number of pads in the part. A one-pad part is within 3 and
    // gets its side exits; the four-pad part exceeds it and keeps only the two ends.
    config.smd_exit.side_exit_pads = 3;
    const Accesses got = AccessesOf(board, config);
    ASSERT_EQ(got.list.size(), c.ends.size()) << c.name;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      EXPECT_EQ(got.list[i].path, Path({centre, c.ends[i]})) << c.name << " " << i;
    }
  }
}

// A small off-grid pad with a via or track of net 2 right beside it: every
// stub's first segment is refused, in every ring. Ring 0 offers 8 stubs, ring
// r 2(8r + 4), so five rings offer 200 and a single ring 8. Pads, keepouts
// and the net's own vias refuse some stubs too, but are never charged.
TEST(TerminalAccesses, EveryRefusedStubIsChargedToAMovableNetOnly) {
  const Point p{10 * kMm + 200000, 10 * kMm + 200000};
  enum Blocker { kOtherVia, kOtherTrack, kOtherPad, kKeepout, kOwnVia };
  struct Case {
    const char* name;
    std::uint64_t rings;
    Blocker blocker;
    std::uint64_t charged;  // 0: some stubs survive and nothing is charged
    const char* kind;
  };
  const Case cases[] = {
      {"via, five rings", 4, kOtherVia, 200, "via"},
      {"via, one ring", 0, kOtherVia, 8, "via"},
      {"track", 4, kOtherTrack, 200, "track"},
      {"pad of another net", 4, kOtherPad, 0, ""},
      {"keepout", 4, kKeepout, 0, ""},
      {"via of the own net", 4, kOwnVia, 0, ""},
  };
  for (const Case& c : cases) {
    Board board = SquareBoard();
    board.footprints.push_back(Part("J1", p, {ThroughPad("1", {0, 0}, 1)}));
    // The via stands 700000 from the pad centre but would need 775000, so a stub already collides
    // at its starting point, whichever way it leaves.
    const Point beside{p.x, p.y + 700000};
    switch (c.blocker) {
      case kOtherVia:
        board.vias.push_back(MakeVia(beside, 2));
        break;
      case kOtherTrack:
        // The track runs 400000 above the centre and needs 125000 + 125000 + 250000 = 500000. It
        // reaches 2 mm to both sides, so here too the start of a stub is already too close.
        board.tracks.push_back(MakeTrack({p.x - 2 * kMm, p.y + 400000}, {p.x + 2 * kMm, p.y + 400000}, 2));
        break;
      case kOtherPad:
        // This pad's lower edge is 450000 from the centre, more than the 375000 required, so stubs
        // leading away from it survive while those leading towards it are refused.
        board.footprints.push_back(Part("U9", beside, {SurfacePad("1", {0, 0}, {kHalf, kHalf}, 2)}));
        break;
      case kKeepout: {
        Keepout keepout;
        keepout.layers = {"F.Cu", "B.Cu"};
        keepout.outline = {{beside.x - 200000, beside.y - 200000},
                           {beside.x + 200000, beside.y - 200000},
                           {beside.x + 200000, beside.y + 200000},
                           {beside.x - 200000, beside.y + 200000}};
        board.keepouts.push_back(keepout);
        break;
      }
      case kOwnVia:
        board.vias.push_back(MakeVia(beside, 1));
        break;
    }
    RoutingConfig config = GridConfig();
    // The setting counts the rings beyond ring 0. With 4 the stubs add up to 8 + 24 + 40 + 56 + 72
    // = 200; with 0 only the first 8 are tried.
    config.terminal_access_rings = c.rings;
    const Accesses got = AccessesOf(board, config);
    // For these blockers the list must be neither empty nor complete. Fewer than four accesses
    // proves that refusals took place, which gives the empty tallies their meaning.
    if (c.charged == 0) {
      EXPECT_FALSE(got.list.empty()) << c.name;
      EXPECT_LT(got.list.size(), 4u) << c.name;  // something was refused
      EXPECT_TRUE(got.tallies.Empty()) << c.name;
      continue;
    }
    EXPECT_TRUE(got.list.empty()) << c.name;
    // There must be one entry, for net 2. A second would mean that the routed net or something
    // that cannot be moved had been charged as well.
    ASSERT_EQ(got.tallies.refusals.size(), 1u) << c.name;
    EXPECT_EQ(got.tallies.refusals.at(2), c.charged) << c.name;
    // The first stub tried: ring 0, grid point (10, 10), horizontal first.
    EXPECT_EQ(got.tallies.first_points.at(2), (Point{10 * kMm, p.y})) << c.name;
    EXPECT_EQ(got.tallies.first_conductors.at(2).kind, c.kind) << c.name;
    EXPECT_TRUE(got.tallies.first_conductors.at(2).bounds.valid) << c.name;
  }
}

// Pad at (10, 10) with net 1 copper: t0 (10,10)-(12,10), t1 (12,10)-(12,13),
// t2 (12,10)-(14.2,10), t3 (10,10)-(10,14) ending on a via, t4 on B.Cu with a
// free grid end, t5 a separate piece of net 1.
Board PadWithCopper() {
  Board board = SquareBoard();
  board.footprints.push_back(Part("J1", {10 * kMm, 10 * kMm}, {ThroughPad("1", {0, 0}, 1, 600000)}));
  board.tracks = {
      MakeTrack({10 * kMm, 10 * kMm}, {12 * kMm, 10 * kMm}, 1),
      MakeTrack({12 * kMm, 10 * kMm}, {12 * kMm, 13 * kMm}, 1),
      MakeTrack({12 * kMm, 10 * kMm}, {14 * kMm + 200000, 10 * kMm}, 1),
      MakeTrack({10 * kMm, 10 * kMm}, {10 * kMm, 14 * kMm}, 1),
      MakeTrack({10 * kMm, 10 * kMm}, {8 * kMm, 10 * kMm}, 1, "B.Cu"),
      MakeTrack({2 * kMm, 2 * kMm}, {4 * kMm, 2 * kMm}, 1),
  };
  // Sits exactly on the end of t3, so that end is taken by the via although it lies on the grid.
  board.vias = {MakeVia({10 * kMm, 14 * kMm}, 1)};
  // Needed before any use of ComponentCopperOf, which finds the pad's own copper through the
  // component data this builds.
  board.RebuildDerivedData();
  return board;
}

TEST(ComponentCopper, OffersOnlyFreeGridAlignedEndsOfThePadsOwnCopper) {
  const Board board = PadWithCopper();
  const Terminal terminal = *MakeTerminal(board, 0, 0);
  RoutingConfig config = GridConfig();
  // Switches the back layer off, which removes t4 from the segments as well as its end from the
  // accesses. The default stackup in the next test counts it.
  config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, false});

  const ComponentCopper copper = ComponentCopperOf(board, terminal, 1, config);
  const std::vector<ComponentSegment> segments = {
      {{10 * kMm, 10 * kMm}, {12 * kMm, 10 * kMm}, 0},
      {{12 * kMm, 10 * kMm}, {12 * kMm, 13 * kMm}, 0},
      {{12 * kMm, 10 * kMm}, {14 * kMm + 200000, 10 * kMm}, 0},
      {{10 * kMm, 10 * kMm}, {10 * kMm, 14 * kMm}, 0},
  };
  EXPECT_EQ(copper.segments, segments);
  // Not the pad centre, the joint at (12, 10), the off-grid end, the via, nor
  // the end on the disabled layer.
  ASSERT_EQ(copper.accesses.size(), 1u);
  // The far end of t1 is the one end that meets all conditions: on the grid, on an enabled layer,
  // touching no other track, via or pad. The route can start there at no cost.
  EXPECT_EQ(copper.accesses[0].state, (State{12 * kMm, 13 * kMm, 0}));
  EXPECT_EQ(copper.accesses[0].path, Path({{12 * kMm, 13 * kMm}}));
  EXPECT_EQ(copper.accesses[0].cost, 0);

  // With no grid step an end cannot be judged to be on the grid, and dividing by the step would
  // fail. The segments do not depend on it and must stay the same.
  config.grid_step = 0;
  const ComponentCopper no_grid = ComponentCopperOf(board, terminal, 1, config);
  EXPECT_EQ(no_grid.segments, segments);
  EXPECT_TRUE(no_grid.accesses.empty());
}

TEST(ComponentCopper, StaleOrMissingDerivedDataGivesNoCopperInsteadOfFaulting) {
  // The stackup is left at its default, so t4 on B.Cu counts and the pad's copper has five
  // segments instead of four.
  RoutingConfig config = GridConfig();

  // A track appended after the last rebuild has no group entry yet.
  Board grown = PadWithCopper();
  // Starts at the free end of t1, so a rebuild would join it to the pad's copper. Without one the
  // track list is longer than its component list, and the lookup must stop at the shorter.
  grown.tracks.push_back(MakeTrack({12 * kMm, 13 * kMm}, {16 * kMm, 13 * kMm}, 1));
  const ComponentCopper copper = ComponentCopperOf(grown, *MakeTerminal(grown, 0, 0), 1, config);
  EXPECT_EQ(copper.segments.size(), 5u);  // t0..t4; the appended track is not read

  Board never_built = PadWithCopper();
  never_built.pad_components.clear();
  EXPECT_TRUE(ComponentCopperOf(never_built, *MakeTerminal(never_built, 0, 0), 1, config).segments.empty());

  // A terminal whose pad is not on this board.
  const Board other = PadWithCopper();
  // The pad here has the same indices and values as one on this board, but belongs to another
  // board object. Equal contents are not enough for it to be accepted.
  EXPECT_TRUE(ComponentCopperOf(grown, *MakeTerminal(other, 0, 0), 1, config).segments.empty());
  // An empty terminal refers to no pad and must give an empty result too.
  EXPECT_TRUE(ComponentCopperOf(grown, Terminal{}, 1, config).segments.empty());
}

TEST(FirstAllowedLayer, FirstEnabledLayerWithPadCopperOrNone) {
  Board board = SquareBoard();
  Pad bottom = SurfacePad("2", {kMm, 0}, {kHalf, kHalf}, 1);
  bottom.layers = {"B.Cu"};
  board.footprints.push_back(Part("J1", {10 * kMm, 10 * kMm}, {ThroughPad("1", {0, 0}, 1), bottom}));
  // Both terminals are made after the footprint is in place, since growing the footprint list
  // could move the pads they refer to.
  const Terminal through = *MakeTerminal(board, 0, 0);
  const Terminal back = *MakeTerminal(board, 0, 1);

  RoutingConfig config = GridConfig();
  EXPECT_EQ(FirstAllowedLayer(through, config), RoutingLayer{0});
  EXPECT_EQ(FirstAllowedLayer(back, config), RoutingLayer{1});
  config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {false, true});
  EXPECT_EQ(FirstAllowedLayer(through, config), RoutingLayer{1});
  config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, false});
  // The back pad's only layer is off, so there is no layer to start on. The result is empty rather
  // than some other enabled layer.
  EXPECT_EQ(FirstAllowedLayer(back, config), std::nullopt);

  std::vector<std::string> names;
  // None of these names is B.Cu, so the search cannot stop early and walks on until the index no
  // longer fits a routing layer: 255 is the last valid one and 256 must throw rather than wrap to
  // 0.
  for (int i = 0; i < 300; ++i) names.push_back("In" + std::to_string(i) + ".Cu");
  config.stackup = RoutingStackup(names, {});
  try {
    static_cast<void>(FirstAllowedLayer(back, config));
    // Reached only if nothing was thrown. Without it the test would pass silently in that case.
    ADD_FAILURE() << "expected out_of_range";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "routing layer index 256 exceeds 255");
  }
}

TEST(TerminalExits, OneExitPerEnabledLayerTheThroughPadIsOn) {
  Board board = SquareBoard();
  board.footprints.push_back(Part("J1", {10 * kMm, 10 * kMm}, {ThroughPad("1", {0, 0}, 1)}));
  board.RebuildDerivedData();
  RoutingConfig config = GridConfig();
  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  const Point centre{10 * kMm, 10 * kMm};

  EXPECT_EQ(TerminalExits(board, config, geometry, 0, 0), (std::vector<TerminalExit>{{0, {centre}}, {1, {centre}}}));
  // The geometry built above is used again: the set of enabled layers is taken from the config on
  // each call.
  config.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, false});
  EXPECT_EQ(TerminalExits(board, config, geometry, 0, 0), (std::vector<TerminalExit>{{0, {centre}}}));
  // Pad 1 and footprint 5 do not exist. Indices out of range give an empty list instead of an
  // error.
  EXPECT_TRUE(TerminalExits(board, config, geometry, 0, 1).empty());
  EXPECT_TRUE(TerminalExits(board, config, geometry, 5, 0).empty());
}

// Net 1: two bare pads. Net 2: a pad with a track and a bare pad. Net 3: one
// pad, so no airwire.
TEST(CountBareTerminalEscapes, ListsBarePadsOfNetsWithAirwires) {
  Board board = SquareBoard();
  board.footprints.push_back(
      Part("J1", {4 * kMm, 4 * kMm},
           {ThroughPad("1", {0, 0}, 1), ThroughPad("2", {0, 4 * kMm}, 2), ThroughPad("3", {0, 8 * kMm}, 3)}));
  board.footprints.push_back(
      Part("J2", {14 * kMm, 4 * kMm}, {ThroughPad("1", {0, 0}, 1), ThroughPad("2", {0, 4 * kMm}, 2)}));
  // Starts at the centre of J2's second pad, 4 + 4 = 8 mm down, so that pad has copper and is left
  // out. Its partner on J1 is still bare and is listed.
  board.tracks.push_back(MakeTrack({14 * kMm, 8 * kMm}, {12 * kMm, 8 * kMm}, 2));
  board.RebuildDerivedData();

  const RoutingConfig config = GridConfig();
  // Each row holds the footprint index, the pad index, the net and the number of escapes, ordered
  // by footprint and then by pad.
  const std::vector<TerminalEscapeCount> expected = {
      {0, 0, 1, 2},
      {0, 1, 2, 2},
      {1, 0, 1, 2},
  };
  EXPECT_EQ(CountBareTerminalEscapes(board, config), expected);

  // Without a board outline there is no area to escape into, so the list is empty even though the
  // airwires are still there.
  Board no_outline = board;
  no_outline.graphics.clear();
  EXPECT_TRUE(CountBareTerminalEscapes(no_outline, config).empty());

  Board no_airwires = board;
  // Cleared after the copy and not rebuilt, as a rebuild would bring the airwires back.
  no_airwires.airwires.clear();
  EXPECT_TRUE(CountBareTerminalEscapes(no_airwires, config).empty());
}

TEST(ValidationBoard, KeepsOnlyTheConnectionsOwnPadsOfTheNet) {
  Board board = SquareBoard();
  board.footprints.push_back(
      Part("J1", {4 * kMm, 4 * kMm},
           {ThroughPad("1", {0, 0}, 3), ThroughPad("2", {0, 2 * kMm}, 3), ThroughPad("3", {0, 4 * kMm}, 5)}));
  board.footprints.push_back(
      Part("J2", {14 * kMm, 4 * kMm},
           {ThroughPad("1", {0, 0}, 3), ThroughPad("2", {0, 2 * kMm}, 3), ThroughPad("3", {0, 4 * kMm}, 5)}));
  board.tracks.push_back(MakeTrack({4 * kMm, 16 * kMm}, {6 * kMm, 16 * kMm}, 7));
  board.RebuildDerivedData();
  // Joining n separate pads takes n - 1 airwires: net 3 has four pads and needs 3, net 5 has two
  // and needs 1.
  ASSERT_EQ(board.airwires.size(), 4u);  // three for net 3, one for net 5

  // Each reference is a footprint index and a pad index, not a pad number: {0, 1} is J1's pad "2"
  // and {1, 0} is J2's pad "1". Pads of net 5 stay without being named.
  const MazeTerminalRef terminals[] = {{0, 1}, {1, 0}};
  const Board reduced = BoardForTerminalValidation(board, 3, terminals);
  ASSERT_EQ(reduced.footprints[0].pads.size(), 2u);
  EXPECT_EQ(reduced.footprints[0].pads[0].number, "2");
  EXPECT_EQ(reduced.footprints[0].pads[1].number, "3");
  ASSERT_EQ(reduced.footprints[1].pads.size(), 2u);
  EXPECT_EQ(reduced.footprints[1].pads[0].number, "1");
  EXPECT_EQ(reduced.footprints[1].pads[1].number, "3");
  EXPECT_EQ(reduced.tracks.size(), 1u);
  // Validation joins copper itself: the copy carries no connectivity.
  EXPECT_TRUE(reduced.airwires.empty());
  EXPECT_TRUE(reduced.pad_components.empty());
  // The list still has one entry per track, each marked as having no component, so indexing it by
  // track remains valid.
  EXPECT_EQ(reduced.track_components, std::vector<std::uint64_t>{Board::kNoComponent});
  ASSERT_EQ(reduced.pad_outlines.size(), 4u);
  // Outlines follow the pads in footprint order, so once J1's first pad is dropped the first
  // outline has to belong to pad "2".
  EXPECT_EQ(reduced.pad_outlines[0].pad_position, reduced.footprints[0].pads[0].position);
  EXPECT_EQ(board.footprints[0].pads.size(), 3u);  // the input is untouched

  // With no terminals given nothing is reduced: the copy keeps all pads and the airwires too.
  const Board copy = BoardForTerminalValidation(board, 3, {});
  EXPECT_EQ(copy.footprints[0].pads.size(), 3u);
  EXPECT_EQ(copy.airwires.size(), board.airwires.size());
}

// The validation board copies the primary records alone and derives the
// rest: it must hold every record a whole copy with the pads dropped would.
TEST(ValidationBoard, HoldsEveryPrimaryRecordOfTheBoard) {
  Board board = SquareBoard();
  board.version = 20221018;
  board.generator = "pcbnew";
  board.nets = {{3, "N3"}, {5, "N5"}};
  board.nets_without_airwires = {"N5"};
  board.issues = {{1, "CODE", "message"}};
  board.footprints.push_back(Part("J1", {4 * kMm, 4 * kMm}, {ThroughPad("1", {0, 0}, 3), ThroughPad("2", {0, 2 * kMm}, 3)}));
  board.tracks.push_back(MakeTrack({4 * kMm, 16 * kMm}, {6 * kMm, 16 * kMm}, 7));
  TrackArc arc;
  arc.start = {2 * kMm, 2 * kMm};
  arc.mid = {3 * kMm, 3 * kMm};
  arc.end = {4 * kMm, 2 * kMm};
  arc.layer = "F.Cu";
  board.track_arcs = {arc};
  Via via;
  via.position = {9 * kMm, 9 * kMm};
  board.vias = {via};
  board.keepouts.resize(1);
  board.zones.resize(1);
  board.zones[0].net = 3;
  board.RebuildDerivedData();

  // Leaves J1's second pad as the only terminal, so the first is dropped and one pad with one
  // outline remains.
  const MazeTerminalRef terminals[] = {{0, 1}};
  const Board reduced = BoardForTerminalValidation(board, 3, terminals);
  EXPECT_EQ(reduced.version, board.version);
  EXPECT_EQ(reduced.generator, board.generator);
  EXPECT_EQ(reduced.layers.size(), board.layers.size());
  EXPECT_EQ(reduced.nets.size(), board.nets.size());
  EXPECT_EQ(reduced.graphics.size(), board.graphics.size());
  EXPECT_EQ(reduced.tracks.size(), board.tracks.size());
  EXPECT_EQ(reduced.track_arcs.size(), board.track_arcs.size());
  EXPECT_EQ(reduced.vias.size(), board.vias.size());
  EXPECT_EQ(reduced.keepouts.size(), board.keepouts.size());
  // Asserted rather than expected, because the next line reads the first zone.
  ASSERT_EQ(reduced.zones.size(), 1u);
  EXPECT_EQ(reduced.zones[0].net, 3);
  EXPECT_EQ(reduced.nets_without_airwires, board.nets_without_airwires);
  EXPECT_EQ(reduced.issues.size(), 1u);
  ASSERT_EQ(reduced.footprints.size(), 1u);
  EXPECT_EQ(reduced.footprints[0].pads.size(), 1u);
  EXPECT_EQ(reduced.pad_outlines.size(), 1u);
  // Validation never asks for a box: the copy keeps the board's.
  EXPECT_EQ(reduced.bounds, board.bounds);
  EXPECT_EQ(reduced.track_components, std::vector<std::uint64_t>{Board::kNoComponent});
  EXPECT_EQ(reduced.via_components, std::vector<std::uint64_t>{Board::kNoComponent});
}

// A copy written over the one before, for board after board, net after net
// and edit after edit of one board, holds the board's records with the net's
// other pads taken out, as a copy made afresh does: nothing of an earlier
// board, net, pad list or footprint is left behind.
TEST(ValidationBoard, AFilledCopyOverEarlierOnesEqualsAFreshOne) {
  // The fixed seed makes a failure repeatable. The engine's output is set by the standard but the
  // distribution's is not, so the boards may differ from one standard library to another.
  std::mt19937_64 random(2026122011);
  // Gives a value from 0 to count - 1. The count must be at least 1, because 0 - 1 wraps to the
  // largest unsigned value; the calls that pass a container's size do so only when it is not
  // empty.
  const auto below = [&](std::uint64_t count) { return std::uniform_int_distribution<std::uint64_t>(0, count - 1)(random); };
  // Lives outside both loops, so each fill writes over whatever the last board, net and terminals
  // left. Declared inside, it would start empty and the test could not notice leftovers.
  Board scratch;
  for (int round = 0; round < 60; ++round) {
    Board board = SquareBoard();
    board.generator = "gen " + std::to_string(below(3));
    board.nets = {{3, "N3"}, {5, "N5"}};
    // At least one footprint, which the edit below relies on when it picks one at random.
    const std::uint64_t footprints = 1 + below(4);
    for (std::uint64_t f = 0; f < footprints; ++f) {
      std::vector<Pad> pads;
      // May be 0, so footprints without pads occur, and the pad lists grow and shrink between
      // rounds.
      const std::uint64_t count = below(5);
      for (std::uint64_t p = 0; p < count; ++p) {
        pads.push_back(ThroughPad(std::to_string(p + 1), {0, static_cast<std::int64_t>(p) * kMm},
                                  below(2) == 0 ? 3 : 5));
      }
      Footprint part =
          Part("J" + std::to_string(f), {static_cast<std::int64_t>(2 + 3 * f) * kMm, 3 * kMm}, std::move(pads));
      // Every member differs from board to board, so that none is left over.
      part.name = "part " + std::to_string(below(3));
      part.rotation = static_cast<std::int64_t>(below(2)) * 90000;
      part.locked = below(2) == 0;
      part.has_courtyard = below(2) == 0;
      part.courtyard_usable = below(2) == 0;
      part.courtyard.assign(below(3), Point{static_cast<std::int64_t>(below(5)), 0});
      part.duplicate_pad_numbers_are_jumpers = below(2) == 0;
      part.jumper_pad_groups.assign(below(2), {"1", std::to_string(below(3))});
      board.footprints.push_back(std::move(part));
    }
    for (std::uint64_t t = below(4); t > 0; --t) {
      board.tracks.push_back(MakeTrack({kMm, static_cast<std::int64_t>(t) * kMm}, {5 * kMm, 2 * kMm}, below(2) == 0 ? 3 : 5));
    }
    board.issues.resize(below(2));
    board.RebuildDerivedData();
    // Each board is filled from a few times over: for another net or other
    // terminals, after its copper changed or after one of its pads did.
    for (int turn = 0; turn < 4; ++turn) {
      SCOPED_TRACE("round " + std::to_string(round) + " turn " + std::to_string(turn));
      if (turn > 0) {
        // 0 adds a track, 1 changes a pad, 2 only rebuilds, and 3 leaves the board wholly as it
        // was, including outlines cut short in an earlier turn.
        const std::uint64_t edit = below(4);
        if (edit == 0) board.tracks.push_back(MakeTrack({kMm, kMm}, {2 * kMm, kMm}, 3));
        if (edit == 1) {
          Footprint& footprint = board.footprints[below(board.footprints.size())];
          if (!footprint.pads.empty()) {
            Pad& pad = footprint.pads[below(footprint.pads.size())];
            pad.net = pad.net == 3 ? 5 : 3;
            // The number changes together with the net, so a pad whose old copy was kept by
            // mistake shows up when the footprints are compared.
            pad.number += "x";
          }
        }
        if (edit != 3) board.RebuildDerivedData();
      }
      // Sometimes the outlines lag the pads, as after an edit.
      if (below(4) == 0 && !board.pad_outlines.empty()) board.pad_outlines.pop_back();
      const std::int32_t net = below(2) == 0 ? 3 : 5;
      std::vector<MazeTerminalRef> terminals;
      for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
        for (std::uint64_t p = 0; p < board.footprints[f].pads.size(); ++p) {
          if (below(3) == 0) terminals.push_back({f, p});
        }
      }
      // An empty list would ask for the whole board with its airwires, which the checks below do
      // not expect. If footprint 0 has no pads this reference matches nothing, and all pads of the
      // net are dropped.
      if (terminals.empty()) terminals.push_back({0, 0});

      const Board fresh = BoardForTerminalValidation(board, net, terminals);
      FillBoardForTerminalValidation(board, net, terminals, scratch);
      EXPECT_EQ(scratch.generator, fresh.generator);
      EXPECT_EQ(scratch.nets.size(), fresh.nets.size());
      EXPECT_EQ(scratch.issues.size(), fresh.issues.size());
      ASSERT_EQ(scratch.tracks.size(), fresh.tracks.size());
      for (std::size_t i = 0; i < fresh.tracks.size(); ++i) {
        EXPECT_EQ(scratch.tracks[i].start, fresh.tracks[i].start);
        EXPECT_EQ(scratch.tracks[i].net, fresh.tracks[i].net);
      }
      // Works out the kept pads from the board itself. Comparing only the two copies would miss a
      // mistake that both of them make.
      std::vector<Footprint> expected = board.footprints;
      for (std::uint64_t f = 0; f < expected.size(); ++f) {
        std::vector<Pad> kept;
        for (std::uint64_t p = 0; p < expected[f].pads.size(); ++p) {
          const bool terminal = std::find(terminals.begin(), terminals.end(), MazeTerminalRef{f, p}) != terminals.end();
          // A pad stays if it is on another net or is one of the terminals, so a terminal
          // reference to a pad of the other net changes nothing.
          if (expected[f].pads[p].net != net || terminal) kept.push_back(expected[f].pads[p]);
        }
        expected[f].pads = std::move(kept);
      }
      EXPECT_EQ(fresh.footprints, expected);
      EXPECT_EQ(scratch.footprints, expected);
      ASSERT_EQ(scratch.pad_outlines.size(), fresh.pad_outlines.size());
      for (std::size_t i = 0; i < fresh.pad_outlines.size(); ++i) {
        EXPECT_EQ(scratch.pad_outlines[i].corners, fresh.pad_outlines[i].corners) << "pad " << i;
        EXPECT_EQ(scratch.pad_outlines[i].bounds, fresh.pad_outlines[i].bounds) << "pad " << i;
      }
      EXPECT_EQ(scratch.bounds, fresh.bounds);
      EXPECT_EQ(scratch.track_components, fresh.track_components);
      EXPECT_EQ(scratch.via_components, fresh.via_components);
      EXPECT_TRUE(scratch.airwires.empty());
      EXPECT_TRUE(scratch.pad_components.empty());
    }
  }
}

// The copy takes the board's pad outlines instead of deriving them again,
// but only where they still describe the pad: a pad moved, turned or given
// another polygon since the board's last rebuild gets a fresh outline, the
// one a rebuild of the copy would give.
TEST(ValidationBoard, TakesOnlyThePadOutlinesThatStillFitTheirPads) {
  const auto stale = [](const char* name, void (*edit)(Board&)) { return std::pair{name, edit}; };
  // The edits are plain function pointers, so these lambdas cannot capture. Each one touches a pad
  // or footprint that is still present in the reduced board; otherwise its case would prove
  // nothing.
  const std::vector<std::pair<const char*, void (*)(Board&)>> cases = {
      stale("outlines current", [](Board&) {}),
      stale("pad moved", [](Board& b) { b.footprints[0].pads[2].position = {kMm, 3 * kMm}; }),
      stale("pad turned", [](Board& b) { b.footprints[1].pads[0].rotation = 45000; }),
      stale("footprint turned", [](Board& b) { b.footprints[1].rotation = 90000; }),
      stale("pad resized", [](Board& b) { b.footprints[0].pads[1].size = {kMm, 2 * kMm}; }),
      stale("polygon changed", [](Board& b) { b.footprints[1].pads[1].polygon[1] = {2 * kMm, -kMm}; }),
      stale("polygon added", [](Board& b) { b.footprints[0].pads[2].polygon = {{0, 0}, {kMm, 0}, {0, kMm}}; }),
      stale("outlines of fewer pads", [](Board& b) { b.pad_outlines.pop_back(); }),
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    Board board = SquareBoard();
    board.footprints.push_back(Part("J1", {4 * kMm, 4 * kMm},
                                    {ThroughPad("1", {0, 0}, 3), ThroughPad("2", {0, 2 * kMm}, 3),
                                     ThroughPad("3", {0, 4 * kMm}, 5)}));
    Pad shaped = ThroughPad("2", {2 * kMm, 0}, 5);
    shaped.polygon = {{-kMm, -kMm}, {kMm, -kMm}, {0, kMm}};
    board.footprints.push_back(Part("J2", {12 * kMm, 8 * kMm}, {ThroughPad("1", {0, 0}, 3), shaped}));
    board.RebuildDerivedData();
    // Runs after the rebuild and is not followed by another, so the board's outlines describe the
    // pads as they were before the edit.
    edit(board);

    // J1's first pad is the only one of net 3 not named, so four of five pads stay and each
    // outline moves up by one: outline 0 of the copy comes from outline 1 of the board.
    const MazeTerminalRef terminals[] = {{0, 1}, {1, 0}};
    const Board reduced = BoardForTerminalValidation(board, 3, terminals);
    Board whole = board;
    // Drops the same pad by hand and derives the outlines anew, which gives the reference for each
    // case.
    whole.footprints[0].pads.erase(whole.footprints[0].pads.begin());
    whole.RebuildOutlinesOnly();
    ASSERT_EQ(reduced.pad_outlines.size(), whole.pad_outlines.size());
    for (std::size_t i = 0; i < whole.pad_outlines.size(); ++i) {
      const Board::PadOutline& got = reduced.pad_outlines[i];
      const Board::PadOutline& want = whole.pad_outlines[i];
      EXPECT_EQ(got.corners, want.corners) << "pad " << i;
      EXPECT_EQ(got.polygon, want.polygon) << "pad " << i;
      EXPECT_EQ(got.bounds, want.bounds) << "pad " << i;
      // The position and rotations stored beside an outline have to match as well, since they
      // record the placement it was made for.
      EXPECT_EQ(got.pad_position, want.pad_position) << "pad " << i;
      EXPECT_EQ(got.pad_rotation, want.pad_rotation) << "pad " << i;
      EXPECT_EQ(got.footprint_rotation, want.footprint_rotation) << "pad " << i;
    }
    // The box is carried over as it stands, even when an edit has moved or resized a pad.
    EXPECT_EQ(reduced.bounds, board.bounds);
  }
}

// Derives the point and bounds from the net number, so a record attached to the wrong net is
// noticed: net 7 gets the point (70, 140) and the box (7, 7, 8, 8).
MovableBlockerTallies Tallies(std::initializer_list<std::pair<std::int32_t, std::uint64_t>> counts) {
  MovableBlockerTallies tallies;
  for (const auto& [net, count] : counts) {
    tallies.refusals[net] = count;
    tallies.first_points[net] = Point{net * 10, net * 20};
    tallies.first_conductors[net] = BlockingConductor{"via", Bounds{net, net, net + 1, net + 1, true}};
  }
  return tallies;
}

TEST(MovableBlockers, SentenceNamesTheThreeWorstNets) {
  struct Case {
    MovableBlockerTallies tallies;
    std::string sentence;
    std::vector<std::int32_t> order;
  };
  // The nets are sorted by refusals, highest first, with ties going to the lower number. The
  // counts are given out of order so that the sorting shows. In the last case the sentence stops
  // after 7, 12 and 9, while the result still lists all five.
  const Case cases[] = {
      {Tallies({}), "", {}},
      {Tallies({{7, 3}}), "blocked by movable net 7 (3 refusals)", {7}},
      {Tallies({{12, 5}, {7, 5}}), "blocked by movable nets 7 (5 refusals), 12 (5 refusals)", {7, 12}},
      {Tallies({{21, 1}, {12, 5}, {9, 1}, {7, 5}, {13, 1}}),
       "blocked by movable nets 7 (5 refusals), 12 (5 refusals), 9 (1 refusals) and 2 more",
       {7, 12, 9, 13, 21}},
  };
  for (const Case& c : cases) {
    MazeRouteResult result;
    EXPECT_EQ(RecordMovableBlockers(result, c.tallies), c.sentence);
    ASSERT_EQ(result.blocking_nets.size(), c.order.size()) << c.sentence;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      const MazeRouteResult::BlockingNet& blocking = result.blocking_nets[i];
      const std::int32_t net = c.order[i];
      EXPECT_EQ(blocking.net_id, net);
      EXPECT_EQ(blocking.refusals, c.tallies.refusals.at(net));
      EXPECT_EQ(blocking.point, (Point{net * 10, net * 20}));
      EXPECT_EQ(blocking.kind, "via");
      EXPECT_EQ(blocking.bounds, (Bounds{net, net, net + 1, net + 1, true}));
    }
  }
}

// A count alone is enough for a net to be reported. The point, kind and bounds are looked up
// separately, and a lookup that finds nothing leaves the field empty.
TEST(MovableBlockers, MissingFirstEntriesLeaveEmptyFields) {
  MovableBlockerTallies tallies;
  tallies.refusals[9] = 2;
  MazeRouteResult result;
  EXPECT_EQ(RecordMovableBlockers(result, tallies), "blocked by movable net 9 (2 refusals)");
  ASSERT_EQ(result.blocking_nets.size(), 1u);
  EXPECT_EQ(result.blocking_nets[0].point, std::nullopt);
  EXPECT_EQ(result.blocking_nets[0].kind, "");
  EXPECT_EQ(result.blocking_nets[0].bounds, Bounds{});
}

TEST(MovableBlockers, ChargesOnlyCollisionsWithOtherNetsTracksAndVias) {
  const auto verdict = [](ConductorLegality code, std::int32_t net, std::string_view source) {
    ConductorVerdict v;
    v.code = code;
    v.net = net;
    v.source = source;
    v.bounds = Bounds{1, 2, 3, 4, true};
    return v;
  };
  struct Case {
    ConductorVerdict verdict;
    bool charged;
  };
  // A refusal is charged only if it is a collision, the net is neither 0 nor the routed net 1, and
  // the source is exactly a via, track or track arc. "via hole" and "trac" show that a partial
  // match does not count.
  const Case cases[] = {
      {verdict(ConductorLegality::Collides, 2, "via"), true},
      {verdict(ConductorLegality::Collides, 2, "track"), true},
      {verdict(ConductorLegality::Collides, 2, "track arc"), true},
      {verdict(ConductorLegality::Collides, 2, "via hole"), false},
      {verdict(ConductorLegality::Collides, 2, "pad U1:3"), false},
      {verdict(ConductorLegality::Collides, 2, "trac"), false},
      {verdict(ConductorLegality::Collides, 1, "via"), false},  // the routed net itself
      {verdict(ConductorLegality::Collides, 0, "track"), false},
      {verdict(ConductorLegality::EntersKeepout, -1, "via"), false},
      {verdict(ConductorLegality::LeavesBoard, 2, "track"), false},
  };
  for (const Case& c : cases) {
    MovableBlockerTallies tallies;
    // The return value and the tallies must agree: true comes with one new entry, and false leaves
    // the tallies untouched.
    EXPECT_EQ(RecordMovableRefusal(tallies, c.verdict, 1, {5, 6}), c.charged) << c.verdict.source;
    EXPECT_EQ(tallies.refusals.size(), c.charged ? 1u : 0u) << c.verdict.source;
  }

  // Counts grow; the first point and conductor stay those of the first refusal.
  MovableBlockerTallies tallies;
  RecordMovableRefusal(tallies, verdict(ConductorLegality::Collides, 2, "via"), 1, {5, 6});
  RecordMovableRefusal(tallies, verdict(ConductorLegality::Collides, 2, "track"), 1, {7, 8});
  EXPECT_EQ(tallies.refusals.at(2), 2u);
  EXPECT_EQ(tallies.first_points.at(2), (Point{5, 6}));
  EXPECT_EQ(tallies.first_conductors.at(2).kind, "via");

  // Merging sums counts and keeps what the receiving side saw first.
  MovableBlockerTallies goal;
  RecordMovableRefusal(goal, verdict(ConductorLegality::Collides, 2, "track"), 1, {9, 9});
  RecordMovableRefusal(goal, verdict(ConductorLegality::Collides, 3, "track"), 1, {1, 1});
  // Net 2 is known to both sides, so its counts add up to 2 + 1 = 3 and its first point stays (5,
  // 6), not (9, 9). Net 3 is new to the receiving side and brings its count and first conductor
  // along.
  MergeMovableBlockerTallies(tallies, goal);
  EXPECT_EQ(tallies.refusals.at(2), 3u);
  EXPECT_EQ(tallies.refusals.at(3), 1u);
  EXPECT_EQ(tallies.first_points.at(2), (Point{5, 6}));
  EXPECT_EQ(tallies.first_conductors.at(3).kind, "track");
}

}  // namespace
}  // namespace router::routing
