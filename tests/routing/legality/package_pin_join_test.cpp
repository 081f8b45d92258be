/*
 * Checks which pads of one package are joined by straight copper, and how such a join is
 * recognised afterwards. Builders assemble footprints from a list of nets, WithOutline puts them
 * on a small board, and most tests pass that board with a config to JoinPackagePins. Expected
 * segments come from Join, which reads pad centres back from the same board, so they follow any
 * change to the builders. The last test gives chosen point pairs to IsPackagePinJoin instead.
 * Boards are built afresh in each test; lapwatch's recorder is the state that outlives one.
 */
#include "routing/legality/package_pin_join.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "routing/model/package_shape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

// Internal linkage: other test files may print the same type.
static void PrintTo(const RouteSegment& segment, std::ostream* out) {
  *out << "{(" << segment.start.x << "," << segment.start.y << ")-(" << segment.end.x << "," << segment.end.y
       << ") layer " << int{segment.layer} << " width " << segment.width << " net " << segment.net << "}";
}

namespace {

constexpr std::int64_t kMm = 1000000;
constexpr std::int64_t kPitch = 1270000;
// The middle of the 20 mm square drawn by WithOutline, which keeps the packages well clear of the
// board edge.
constexpr Point kOrigin{10 * kMm, 10 * kMm};

Pad MakePad(std::string number, std::int64_t x, std::int64_t y, std::int32_t net, std::string type = "smd") {
  Pad pad;
  pad.number = std::move(number);
  pad.type = std::move(type);
  pad.shape = "rect";
  pad.position = {x, y};
  pad.size = {1500000, 600000};
  pad.layers = {"F.Cu"};
  pad.net = net;
  return pad;
}

// Two columns of four pads at 1270000 nm; pads 0-3 on the left, top down.
// `nets` gives each pad's net.
Footprint SmallOutline(std::vector<std::int32_t> nets, std::string reference = "U1", Point position = kOrigin) {
  Footprint footprint;
  footprint.reference = std::move(reference);
  footprint.layer = "F.Cu";
  footprint.position = position;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::int64_t x = i < 4 ? -2700000 : 2700000;
    // Centres the rows on the footprint position: row 0 gives -3 * 1270000 / 2 = -1905000,
    // followed by -635000, 635000 and 1905000.
    const std::int64_t y = (2 * static_cast<std::int64_t>(i % 4) - 3) * kPitch / 2;
    // Pad numbers start at 1 while the tests index pads from 0. The read of nets is unchecked, so
    // callers must pass at least eight entries.
    footprint.pads.push_back(MakePad(std::to_string(i + 1), x, y, nets[i]));
  }
  return footprint;
}

// A 4 x 4 ball array at 800000 nm; `nets` by row, then column.
Footprint BallArray(std::vector<std::int32_t> nets) {
  Footprint footprint;
  footprint.reference = "U2";
  footprint.layer = "F.Cu";
  footprint.position = kOrigin;
  for (std::int64_t i = 0; i < 16; ++i) {
    // Ball 0 sits on the footprint position itself and the array grows towards +x and +y: ball 6
    // is column 2, row 1, at (1600000, 800000).
    Pad ball = MakePad(std::to_string(i + 1), (i % 4) * 800000, (i / 4) * 800000, nets[static_cast<std::size_t>(i)]);
    ball.size = {400000, 400000};
    footprint.pads.push_back(ball);
  }
  return footprint;
}

Board WithOutline(std::vector<Footprint> footprints) {
  Board board;
  // The board numbers B.Cu 31, yet the results call it routing layer 1, its place in the stackup.
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  Graphic rect;
  rect.kind = GraphicKind::rect;
  rect.points = {{0, 0}, {20 * kMm, 20 * kMm}};
  rect.layer = "Edge.Cuts";
  board.graphics.push_back(rect);
  board.footprints = std::move(footprints);
  return board;
}

// The permission is off in a default RoutingConfig, so tests that expect joins start from this
// one.
RoutingConfig Permitted() {
  RoutingConfig config;
  config.join_package_pins = true;
  return config;
}

Point Centre(const Board& board, std::size_t footprint, std::size_t pad) {
  return board.PadBoardPosition(board.footprints[footprint], board.footprints[footprint].pads[pad]);
}

// Layer 0 is F.Cu. The default width is the one expected for a net that has no rule of its own.
// Pad i becomes the start and pad j the end.
RouteSegment Join(const Board& board, std::size_t footprint, std::size_t i, std::size_t j, std::int32_t net,
                  std::int64_t width = 250000) {
  return RouteSegment{Centre(board, footprint, i), Centre(board, footprint, j), 0, width, net};
}

TEST(PackagePinJoin, NothingWithoutThePermission) {
  // The same nets as in the next test, where two joins are found, so the missing permission alone
  // explains the empty result.
  const Board board = WithOutline({SmallOutline({1, 1, 1, 2, 3, 4, 5, 6})});
  const PackagePinJoinResult result = JoinPackagePins(board, RoutingConfig{});
  EXPECT_TRUE(result.preview.Empty());
  EXPECT_EQ(result.joined, 0u);
  EXPECT_EQ(result.not_legal, 0u);
}

// Pads 0, 1 and 2 share net 1 and are joined as a chain. Pads 0 and 2 lie two pitches apart and
// get no segment of their own. Comparing vectors also fixes the order of the joins.
TEST(PackagePinJoin, ThreeInARowGiveTwoJoinsOfTheNetsWidth) {
  const Board board = WithOutline({SmallOutline({1, 1, 1, 2, 3, 4, 5, 6})});
  const PackagePinJoinResult result = JoinPackagePins(board, Permitted());
  EXPECT_EQ(result.joined, 2u);
  EXPECT_EQ(result.not_legal, 0u);
  EXPECT_EQ(result.preview.segments, (std::vector<RouteSegment>{Join(board, 0, 0, 1, 1), Join(board, 0, 1, 2, 1)}));
  EXPECT_TRUE(result.preview.arcs.empty());
  EXPECT_TRUE(result.preview.vias.empty());

  RoutingConfig ruled = Permitted();
  // Rules are indexed by net number, so net 1 needs a vector of at least two entries.
  ruled.net_rules.resize(2);
  ruled.net_rules[1].width = 200000;
  EXPECT_EQ(JoinPackagePins(board, ruled).preview.segments,
            (std::vector<RouteSegment>{Join(board, 0, 0, 1, 1, 200000), Join(board, 0, 1, 2, 1, 200000)}));
}

// Four neighbouring pairs exist in the square: 0-1, 0-4, 1-5 and 4-5. The first three already
// connect all four balls, so 4-5 would close a loop and is left out without counting as illegal.
TEST(PackagePinJoin, SquareOfBallsGivesThreeJoinsAndDiagonalsNone) {
  // Balls 0, 1, 4, 5 share net 1; balls 10 and 15 share net 2 diagonally.
  std::vector<std::int32_t> nets;
  // Filler nets run from 10 to 25, which keeps them apart from nets 1 and 2 assigned below.
  for (std::int32_t i = 0; i < 16; ++i) nets.push_back(10 + i);
  nets[0] = nets[1] = nets[4] = nets[5] = 1;
  nets[10] = nets[15] = 2;
  const Board board = WithOutline({BallArray(nets)});
  // Neighbours are judged against the measured pitch, so the counts below mean nothing if this
  // value differs.
  ASSERT_EQ(ClassifyPackage(board.footprints[0]).pitch, 800000);
  const PackagePinJoinResult result = JoinPackagePins(board, Permitted());
  EXPECT_EQ(result.joined, 3u);
  EXPECT_EQ(result.not_legal, 0u);
  EXPECT_EQ(result.preview.segments,
            (std::vector<RouteSegment>{Join(board, 0, 0, 1, 1), Join(board, 0, 0, 4, 1), Join(board, 0, 1, 5, 1)}));
}

// Four pads per side at 500000 nm round an exposed pad of net 1 that carries
// two small pads of net 1, 500000 nm apart along x. The package is measured
// without the pads on its exposed pad, so moving them keeps the pitch.
Footprint QuadWithThermalPads(Point offset, std::string type) {
  Footprint footprint;
  footprint.reference = "U3";
  footprint.layer = "F.Cu";
  footprint.position = kOrigin;
  // The sixteen outer pads take nets 10 to 25, so none of them can pair up with the pads of net 1.
  std::int32_t net = 10;
  for (const std::int64_t along : {-750000, -250000, 250000, 750000}) {
    for (const Point centre : {Point{-2000000, along}, Point{2000000, along}}) {
      Pad pad = MakePad("L", centre.x, centre.y, net++);
      pad.size = {800000, 250000};
      footprint.pads.push_back(pad);
    }
    for (const Point centre : {Point{along, -2000000}, Point{along, 2000000}}) {
      Pad pad = MakePad("L", centre.x, centre.y, net++);
      pad.size = {250000, 800000};
      footprint.pads.push_back(pad);
    }
  }
  Pad exposed = MakePad("EP", 0, 0, 1);
  // Covers x from -500000 to 500000. The second small pad reaches 351001 at the largest offset
  // tested, so it stays on the exposed pad.
  exposed.size = {1000000, 800000};
  footprint.pads.push_back(exposed);
  Pad first = MakePad("T1", -250000, 0, 1);
  first.size = {200000, 200000};
  // The copy shares size and net with the first pad; offset and type then change the second pad
  // alone.
  Pad second = first;
  second.number = "T2";
  second.position = {250000 + offset.x, offset.y};
  second.type = std::move(type);
  footprint.pads.push_back(first);
  footprint.pads.push_back(second);
  return footprint;
}

// A pair qualifies when its distance along the row is within 1000 nm of the pitch, limit included,
// and its shift across the row is at most 1000 nm. With a pitch of 500000, a distance of 501000 or
// 499000 passes and 501001 fails.
TEST(PackagePinJoin, WhichPairsAreCandidates) {
  struct Case {
    const char* name;
    Point offset;
    std::string type;
    std::uint64_t joined;
  };
  const Case cases[] = {
      {"one pitch", {0, 0}, "smd", 1},
      {"1000 nm across the row", {0, 1000}, "smd", 1},
      {"1001 nm across the row", {0, 1001}, "smd", 0},
      {"1000 nm further along the row", {1000, 0}, "smd", 1},
      {"1001 nm further along the row", {1001, 0}, "smd", 0},
      {"1000 nm nearer along the row", {-1000, 0}, "smd", 1},
      {"through-hole pad", {0, 0}, "thru_hole", 0},
  };
  for (const Case& c : cases) {
    const Footprint footprint = QuadWithThermalPads(c.offset, c.type);
    ASSERT_EQ(ClassifyPackage(footprint).pitch, 500000) << c.name;
    const PackagePinJoinResult result = JoinPackagePins(WithOutline({footprint}), Permitted());
    EXPECT_EQ(result.joined, c.joined) << c.name;
    // A pair that misses the tolerance is no candidate at all, so it must not be counted as an
    // illegal join either.
    EXPECT_EQ(result.not_legal, 0u) << c.name;
  }
  // Pads of net 0 are never joined.
  const PackagePinJoinResult unconnected =
      JoinPackagePins(WithOutline({SmallOutline({0, 0, 0, 0, 0, 0, 0, 0})}), Permitted());
  EXPECT_EQ(unconnected.joined + unconnected.not_legal, 0u);
}

TEST(PackagePinJoin, IllegalJoinsCountAndKeepTheirPadsApart) {
  Board board = WithOutline({SmallOutline({1, 1, 1, 2, 3, 4, 5, 6})});
  // A foreign track across the gap between pads 1 and 2.
  const Point left = Centre(board, 0, 1);
  // Runs at y 10000000, midway between the pads at 9365000 and 10635000, so the join of pads 1 and
  // 2 would cross it. The join of pads 0 and 1 ends at 9365000 and stays clear.
  board.tracks.push_back(
      Track{{left.x - kMm, left.y + kPitch / 2}, {left.x + kMm, left.y + kPitch / 2}, 100000, "F.Cu", 9, "N9"});
  const PackagePinJoinResult result = JoinPackagePins(board, Permitted());
  EXPECT_EQ(result.joined, 1u);
  EXPECT_EQ(result.not_legal, 1u);
  // Pad 2 stays unconnected: no detour and no direct join from pad 0 takes the place of the
  // illegal one.
  EXPECT_EQ(result.preview.segments, (std::vector<RouteSegment>{Join(board, 0, 0, 1, 1)}));
}

TEST(PackagePinJoin, FirstEnabledSharedLayerOrNothing) {
  Board board = WithOutline({SmallOutline({1, 1, 1, 2, 3, 4, 5, 6})});
  for (Pad& pad : board.footprints[0].pads) pad.layers = {"B.Cu"};
  board.footprints[0].pads[2].layers = {"F.Cu"};
  const PackagePinJoinResult result = JoinPackagePins(board, Permitted());
  // Pads 0 and 1 meet on B.Cu (layer 1); pad 2 shares no layer with pad 1
  // and counts nowhere.
  EXPECT_EQ(result.joined, 1u);
  EXPECT_EQ(result.not_legal, 0u);
  // Stops the test before the element access below if the list is empty.
  ASSERT_EQ(result.preview.segments.size(), 1u);
  EXPECT_EQ(result.preview.segments[0].layer, 1);

  RoutingConfig back_disabled = Permitted();
  // B.Cu is the sole layer pads 0 and 1 share. With it disabled the pair is dropped before any
  // legality count, so both totals stay zero.
  back_disabled.stackup = RoutingStackup({"F.Cu", "B.Cu"}, {true, false});
  const PackagePinJoinResult none = JoinPackagePins(board, back_disabled);
  EXPECT_EQ(none.joined + none.not_legal, 0u);
}

TEST(PackagePinJoin, TheJoinIsTimedUnderItsName) {
  // The board has no footprints, so this also requires the timing row when there is nothing to
  // join. Recording is switched off again before the rows are read.
  lapwatch::setRecording(true);
  (void)JoinPackagePins(WithOutline({}), Permitted());
  lapwatch::setRecording(false);
  bool found = false;
  for (const lapwatch::Row& row : lapwatch::rows())
    found = found || std::string(row.site->function) == "JoinPackagePins";
  EXPECT_TRUE(found);
}

TEST(IsPackagePinJoin, BothCentresOnOneFootprintOfTheNet) {
  // Both footprints carry net 1 on pads 0 and 1, so the case across footprints fails for the
  // footprint and not for the net.
  const Board board = WithOutline({SmallOutline({1, 1, 0, 0, 2, 2, 2, 2}, "U1"),
                                   SmallOutline({1, 1, 2, 2, 2, 2, 2, 2}, "U2", {10 * kMm, 15 * kMm})});
  const Point u1_0 = Centre(board, 0, 0);
  const Point u1_1 = Centre(board, 0, 1);
  const Point u1_2 = Centre(board, 0, 2);
  const Point u1_3 = Centre(board, 0, 3);
  const Point u2_0 = Centre(board, 1, 0);
  struct Case {
    const char* name;
    Point a;
    Point b;
    int net;
    bool expected;
  };
  // Neither pitch nor adjacency matters here: pads 4 and 7 are three pitches, 3810000, apart and
  // still count. Centres must match exactly, so a point 1 nm beside the pad is refused, as is net
  // 0 even though both pads carry it.
  const Case cases[] = {
      {"neighbours", u1_0, u1_1, 1, true},
      {"reversed", u1_1, u1_0, 1, true},
      {"any two of the net, far apart", Centre(board, 0, 4), Centre(board, 0, 7), 2, true},
      {"other footprint", u1_0, u2_0, 1, false},
      {"same point twice", u1_0, u1_0, 1, false},
      {"wrong net", u1_0, u1_1, 2, false},
      {"net 0", u1_2, u1_3, 0, false},
      {"a point beside the pad", u1_0, {u1_1.x + 1, u1_1.y}, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPackagePinJoin(board, c.a, c.b, c.net), c.expected) << c.name;
}

}  // namespace
}  // namespace router::routing
