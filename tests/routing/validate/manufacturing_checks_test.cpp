/*
 * Feeds small hand-built boards to CheckManufacturing and compares the report it returns: acute
 * track corners, undersized lands, thin webs between drilled holes, and the counts and allowance
 * behind them. Short builder functions fill in the tracks, vias and pads, so a table row needs to
 * name only what its rule depends on. Lengths are whole nanometres, which lets a row sit exactly
 * on a limit or one unit off it. Corner and hole-web lists are compared in order as well as
 * content.
 */
#include "routing/validate/manufacturing_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

namespace router::routing {
namespace {

// Level letter, least annular ring and least hole web. With a 300000 drill they give the two
// thresholds used below: a land of 300000 + 2 * 50000 + 250000 allowance = 650000, and hole
// centres 300000 + 500000 = 800000 apart. Changing a number here shifts expected values in several
// tables.
constexpr ManufacturingProfile kProfile{'B', 50000, 500000};

// The default width is far below the 1 mm track lengths used in most rows; a track shorter than
// its width would form no corner.
Track MakeTrack(Point start, Point end, std::int64_t width = 100000, std::int32_t net = 1,
                const std::string& layer = "F.Cu") {
  Track track;
  track.start = start;
  track.end = end;
  track.width = width;
  track.layer = layer;
  track.net = net;
  return track;
}

// Diameter comes before drill and both are plain integers, so swapped arguments still compile and
// quietly describe another via.
Via MakeVia(Point at, std::int64_t diameter, std::int64_t drill, std::int32_t net = 1) {
  Via via;
  via.position = at;
  via.diameter = diameter;
  via.drill = drill;
  via.net = net;
  return via;
}

// The position is relative to the footprint that receives the pad, so where the pad lands on the
// board also depends on the point given to WithFootprint.
Pad MakePad(const std::string& number, const std::string& type, Point at, Point size, std::int64_t drill,
            std::vector<std::string> layers, std::int32_t net = 1) {
  Pad pad;
  pad.number = number;
  pad.type = type;
  pad.shape = "rect";
  pad.position = at;
  pad.size = size;
  pad.drill = drill;
  pad.layers = std::move(layers);
  pad.net = net;
  return pad;
}

// Changes its own copy of the board and returns it; the caller has to assign the result or the
// footprint is lost.
Board WithFootprint(Board board, const std::string& reference, Point at, std::vector<Pad> pads) {
  Footprint footprint;
  footprint.reference = reference;
  footprint.layer = "F.Cu";
  footprint.position = at;
  footprint.pads = std::move(pads);
  board.footprints.push_back(std::move(footprint));
  return board;
}

// Two tracks leaving the origin 60 degrees apart, both longer than wide.
Board SixtyDegreeCorner() {
  // The second direction is atan(866025 / 500000), or 60 degrees. Cutting 866025.4 to whole
  // nanometres moves the angle by about 0.00001 degrees, inside the 1e-4 tolerance the corner test
  // allows.
  Board board;
  board.tracks = {MakeTrack({0, 0}, {1000000, 0}), MakeTrack({0, 0}, {500000, 866025})};
  return board;
}

TEST(ManufacturingChecks, AcuteCornersOnlyBelowARightAngle) {
  struct Case {
    const char* name;
    std::vector<Track> tracks;
    std::size_t corners;
    double angle;
  };
  // All corners lie at the origin. A through track leaves it both ways, so the 45 degree branch
  // makes 45 on one side and 135 on the other, and only the first is reported. The (50000, 86603)
  // track is 100000 long but 200000 wide, so it is ignored despite its 60 degree direction.
  const std::vector<Case> cases = {
      {"60 degrees at shared ends", SixtyDegreeCorner().tracks, 1, 60.0},
      {"90 degrees", {MakeTrack({0, 0}, {1000000, 0}), MakeTrack({0, 0}, {0, 1000000})}, 0, 0},
      {"135 degrees", {MakeTrack({0, 0}, {1000000, 0}), MakeTrack({0, 0}, {-1000000, 1000000})}, 0, 0},
      {"45 degrees onto the middle of a through track",
       {MakeTrack({-1000000, 0}, {1000000, 0}), MakeTrack({0, 0}, {1000000, 1000000})}, 1, 45.0},
      {"right angle onto the middle of a through track",
       {MakeTrack({-1000000, 0}, {1000000, 0}), MakeTrack({0, 0}, {0, 1000000})}, 0, 0},
      {"track shorter than its width",
       {MakeTrack({0, 0}, {1000000, 0}), MakeTrack({0, 0}, {50000, 86603}, 200000)}, 0, 0},
      {"net 0", {MakeTrack({0, 0}, {1000000, 0}, 100000, 0), MakeTrack({0, 0}, {500000, 866025}, 100000, 0)}, 0, 0},
      {"different layers", {MakeTrack({0, 0}, {1000000, 0}), MakeTrack({0, 0}, {500000, 866025}, 100000, 1, "B.Cu")},
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.tracks = c.tracks;
    const ManufacturingReport report = CheckManufacturing(board, kProfile);
    // Stops the test on a wrong count, since the checks below index the first corner.
    ASSERT_EQ(report.acute_corners.size(), c.corners);
    if (c.corners == 1) {
      EXPECT_EQ(report.acute_corners[0].at, (Point{0, 0}));
      EXPECT_NEAR(report.acute_corners[0].angle_degrees, c.angle, 1e-4);
    }
  }
}

TEST(ManufacturingChecks, CornerInsideSameNetViaOrPadIsExempt) {
  struct Case {
    const char* name;
    std::vector<Via> vias;
    std::vector<Pad> pads;
    bool reported;
  };
  // The via at (300000, 0) has radius 300000, so its edge runs through the origin, and touching
  // counts as covered. One unit less diameter leaves the edge half a nanometre short and the
  // corner returns. The pad at (200000, 200000) spans 0 to 400000 on both axes, so its own corner
  // meets the point.
  const std::vector<Case> cases = {
      {"no copper around it", {}, {}, true},
      {"via edge exactly on the corner", {MakeVia({300000, 0}, 600000, 300000)}, {}, false},
      {"via edge 1 nm short", {MakeVia({300000, 0}, 599999, 300000)}, {}, true},
      {"via of another net", {MakeVia({0, 0}, 600000, 300000, 2)}, {}, true},
      {"pad on every copper layer", {}, {MakePad("1", "smd", {0, 0}, {400000, 400000}, 0, {"*.Cu"})}, false},
      {"pad corner on the point", {}, {MakePad("1", "smd", {200000, 200000}, {400000, 400000}, 0, {"F.Cu"})}, false},
      {"pad on the other side", {}, {MakePad("1", "smd", {0, 0}, {400000, 400000}, 0, {"B.Cu"})}, true},
      {"pad of another net", {}, {MakePad("1", "smd", {0, 0}, {400000, 400000}, 0, {"*.Cu"}, 2)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board = SixtyDegreeCorner();
    board.vias = c.vias;
    // The footprint sits at the origin, so the pad positions in the table are also board
    // positions.
    if (!c.pads.empty()) board = WithFootprint(board, "U1", {0, 0}, c.pads);
    EXPECT_EQ(CheckManufacturing(board, kProfile).acute_corners.size(), c.reported ? 1U : 0U);
  }
}

TEST(ManufacturingChecks, CornersComeOutInNetLayerAndPointOrderWithTheLastNetName) {
  Board board;
  // Net 1 appears twice; the later name wins, so its corners are expected under "A".
  board.nets = {{1, "OLD"}, {2, "B"}, {1, "A"}};
  const auto corner_at = [](Point at, std::int32_t net, const std::string& layer) {
    return std::vector<Track>{MakeTrack(at, {at.x + 1000000, at.y}, 100000, net, layer),
                              MakeTrack(at, {at.x + 500000, at.y + 866025}, 100000, net, layer)};
  };
  // Laid in reverse of the expected order.
  for (const auto& tracks : {corner_at({0, 0}, 2, "F.Cu"), corner_at({0, 5000000}, 1, "F.Cu"),
                             corner_at({0, 0}, 1, "F.Cu"), corner_at({0, 0}, 1, "B.Cu")}) {
    board.tracks.insert(board.tracks.end(), tracks.begin(), tracks.end());
  }
  const ManufacturingReport report = CheckManufacturing(board, kProfile);
  ASSERT_EQ(report.acute_corners.size(), 4U);
  // The keys apply in turn: net 1 before net 2, then B.Cu before F.Cu, then y 0 before y 5000000.
  const std::vector<std::tuple<std::int32_t, std::string, std::string, Point>> expected = {
      {1, "A", "B.Cu", {0, 0}}, {1, "A", "F.Cu", {0, 0}}, {1, "A", "F.Cu", {0, 5000000}}, {2, "B", "F.Cu", {0, 0}}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const AcuteCorner& corner = report.acute_corners[i];
    EXPECT_EQ(std::tie(corner.net, corner.net_name, corner.layer, corner.at), expected[i]) << i;
  }
}

TEST(ManufacturingChecks, AllowanceFollowsLevelAndCopperLayerCount) {
  struct Case {
    char level;
    int copper_layers;
    std::int64_t allowance_nm;
  };
  // Level A rises from 400000 at eight copper layers to 450000 at nine, while level C stays at
  // 250000 even with ten. A letter outside A to C still gets an allowance, and it too grows with
  // the layer count.
  const std::vector<Case> cases = {{'C', 10, 250000}, {'B', 4, 250000}, {'A', 8, 400000}, {'A', 9, 450000},
                                   {'x', 2, 250000},  {'x', 9, 300000}};
  for (const Case& c : cases) {
    Board board;
    for (int i = 0; i < c.copper_layers; ++i) board.layers.push_back({i, "In" + std::to_string(i) + ".Cu", true});
    // A layer that is not copper must not count: with it, level A on 8 copper layers would be
    // taken as nine and give 450000.
    board.layers.push_back({99, "F.SilkS", false});
    ManufacturingProfile profile = kProfile;
    profile.level = c.level;
    EXPECT_EQ(CheckManufacturing(board, profile).allowance_nm, c.allowance_nm) << c.level << c.copper_layers;
  }
}

TEST(ManufacturingChecks, LandsNeedDrillPlusRingsPlusAllowance) {
  struct Case {
    std::int64_t diameter;
    std::int64_t drill;
    bool reported;
    bool ring_below;
  };
  // A land of exactly 650000 passes. One of 600000 is too small although its ring, (600000 -
  // 300000) / 2 = 150000, is ample; 390000 leaves a ring of 45000, under 50000, and sets the extra
  // flag.
  const std::vector<Case> cases = {
      {600000, 300000, true, false}, {650000, 300000, false, false}, {390000, 300000, true, true}};
  for (const Case& c : cases) {
    Board board;
    board.vias = {MakeVia({1000, 2000}, c.diameter, c.drill)};
    const ManufacturingReport report = CheckManufacturing(board, kProfile);
    EXPECT_EQ(report.lands_checked, 1U);
    ASSERT_EQ(report.undersized_lands.size(), c.reported ? 1U : 0U) << c.diameter;
    if (!c.reported) continue;
    const UndersizedLand& land = report.undersized_lands[0];
    EXPECT_EQ(land.label, "via");
    EXPECT_EQ(land.at, (Point{1000, 2000}));
    EXPECT_EQ(land.land_nm, c.diameter);
    EXPECT_EQ(land.drill_nm, c.drill);
    EXPECT_EQ(land.required_land_nm, 650000);
    EXPECT_EQ(land.annular_ring_below_minimum, c.ring_below);
  }
}

TEST(ManufacturingChecks, OnlyPlatedPadsAreLandCheckedButEveryDrillIsAHole) {
  Board board;
  // The second via has no drill, so it counts neither as a land nor as a hole. That leaves one via
  // and pad 1 as lands, and the same two plus the unplated pad 2 as holes.
  board.vias = {MakeVia({0, 0}, 800000, 300000), MakeVia({0, 9000000}, 800000, 0)};
  board = WithFootprint(board, "J1", {10000000, 0},
                        {MakePad("1", "thru_hole", {0, 0}, {1000000, 600000}, 300000, {"*.Cu"}),
                         MakePad("2", "np_thru_hole", {0, 3000000}, {300000, 300000}, 300000, {"*.Cu"}),
                         MakePad("3", "smd", {0, 6000000}, {100000, 100000}, 0, {"F.Cu"})});
  const ManufacturingReport report = CheckManufacturing(board, kProfile);
  EXPECT_EQ(report.lands_checked, 2U);
  EXPECT_EQ(report.holes_checked, 3U);
  ASSERT_EQ(report.undersized_lands.size(), 1U);
  // The smaller side of the pad is its land.
  EXPECT_EQ(report.undersized_lands[0].label, "J1:1");
  EXPECT_EQ(report.undersized_lands[0].at, (Point{10000000, 0}));
  EXPECT_EQ(report.undersized_lands[0].land_nm, 600000);
}

TEST(ManufacturingChecks, HoleWebsBelowTheMinimumAreReportedInSortedOrder) {
  struct Case {
    const char* name;
    std::vector<Point> centres;
    std::int64_t smallest_nm;
    std::vector<std::pair<Point, Point>> thin;
    std::int64_t last_drill_nm = 300000;
  };
  // The web is the centre distance less both radii: 750000 - 300000 = 450000. Holes 5 mm apart in
  // x are not measured and leave the smallest web at 0, while holes sharing an x are measured at
  // that distance. With drills of 300000 and 300001, 749999 - 300000.5 = 449998.5 rounds to
  // 449999. In the last row the two outer holes are about 989949 apart, so their web is wide
  // enough and only two pairs remain.
  const std::vector<Case> cases = {
      {"750000 apart", {{750000, 0}, {0, 0}}, 450000, {{{0, 0}, {750000, 0}}}},
      {"800000 apart is exactly the minimum", {{0, 0}, {800000, 0}}, 500000, {}},
      {"one hole", {{0, 0}}, 0, {}},
      {"far apart in x", {{0, 0}, {5000000, 0}}, 0, {}},
      {"same x far in y still measured", {{0, 5000000}, {0, 0}}, 4700000, {}},
      {"rounded to the nearest", {{0, 0}, {500001, 500000}}, 407107, {{{0, 0}, {500001, 500000}}}},
      {"half rounded away from zero", {{0, 0}, {749999, 0}}, 449999, {{{0, 0}, {749999, 0}}}, 300001},
      {"pairs by first then second hole",
       {{700000, 0}, {0, 0}, {0, 700000}},
       400000,
       {{{0, 0}, {0, 700000}}, {{0, 0}, {700000, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    for (const Point& centre : c.centres) board.vias.push_back(MakeVia(centre, 1000000, 300000));
    // Needs at least one centre in the row, as back() on an empty vector is undefined.
    board.vias.back().drill = c.last_drill_nm;
    const ManufacturingReport report = CheckManufacturing(board, kProfile);
    EXPECT_EQ(report.smallest_hole_web_nm, c.smallest_nm);
    ASSERT_EQ(report.hole_webs.size(), c.thin.size());
    for (std::size_t i = 0; i < c.thin.size(); ++i) {
      EXPECT_EQ(report.hole_webs[i].first_label, "via");
      EXPECT_EQ(report.hole_webs[i].first_at, c.thin[i].first);
      EXPECT_EQ(report.hole_webs[i].second_at, c.thin[i].second);
    }
  }
}

TEST(ManufacturingChecks, ExtremeCoordinatesAndSizesDoNotOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  Board board;
  // The span from kMin to kMax does not fit in 64 signed bits, so a plain subtraction of these
  // ends would overflow.
  board.tracks = {MakeTrack({kMin, kMin}, {kMax, kMax}), MakeTrack({kMin, kMin}, {kMax, kMin}),
                  MakeTrack({0, 0}, {kMax, 1})};
  board.vias = {MakeVia({kMin, 0}, kMax, kMax), MakeVia({kMax, 0}, kMin, kMax), MakeVia({0, 0}, kMax, 1)};
  ManufacturingProfile profile{'A', kMax, kMax};
  const ManufacturingReport report = CheckManufacturing(board, profile);
  EXPECT_EQ(report.holes_checked, 3U);
  EXPECT_EQ(report.undersized_lands.size(), 3U);
  // Drill plus two rings of kMax exceeds the type for each of the three vias, so the required size
  // is capped at kMax whichever land comes first. Two of the lands are kMax wide themselves, equal
  // to the capped figure, and still have to be reported.
  EXPECT_EQ(report.undersized_lands[0].required_land_nm, kMax);
}

}  // namespace
}  // namespace router::routing
