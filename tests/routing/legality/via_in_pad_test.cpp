/*
 * Checks when a via may stand inside a component pad: the setting must be on, the pad's package
 * and shape must permit it, and the via must be centred, fit and have a fillable drill. Several
 * tests put a via on a ball grid board and compare the verdict of CheckViaOnPads, its code and the
 * label of the pad that caused it. The inscribed radius, the list of pads under a via and the
 * permission for a single pad have tests of their own. The last ones cover the list of vias
 * already in pads and the fabrication note written from such a list. Boards start without derived
 * outlines, and only the test of PadsUnderVia builds them.
 */
#include "routing/legality/via_in_pad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "routing/model/package_shape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

// Internal linkage: other test files may print the same type.
static void PrintTo(const ViaInPadCheck& check, std::ostream* out) {
  *out << "{ok " << check.ok << ", code \"" << check.code << "\", pad \"" << check.pad << "\", hosting "
       << check.hosting_pads << "}";
}

namespace {

// With balls 400000 wide, this pitch leaves gaps of 400000, so the midpoint between two neighbours
// is 200000 from either edge.
constexpr std::int64_t kPitch = 800000;
constexpr std::int64_t kBall = 400000;  // inscribed radius 200000

Pad MakePad(std::string number, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
            std::int32_t net, std::string type = "smd", std::string shape = "rect") {
  Pad pad;
  pad.number = std::move(number);
  pad.type = std::move(type);
  pad.shape = std::move(shape);
  pad.position = {x, y};
  pad.size = {width, height};
  pad.layers = {"F.Cu"};
  pad.net = net;
  return pad;
}

// A 4 x 4 ball grid array, balls "A1".."D4" by row letter and column digit;
// ball A1 is on net 1, B1 on net 2, every other ball on a net of its own.
Footprint GridArray(std::string reference, Point position) {
  Footprint footprint;
  footprint.reference = std::move(reference);
  footprint.layer = "F.Cu";
  footprint.position = position;
  // Nets count up in pad order, and pad row * 4 + column is the ball at that row and column. A1
  // gets net 1 and A2 net 2; B1, at index 4, would get 5 and is put on net 2 after the loop.
  std::int32_t net = 1;
  for (std::int64_t row = 0; row < 4; ++row) {
    for (std::int64_t column = 0; column < 4; ++column) {
      const std::string number = std::string(1, static_cast<char>('A' + row)) + std::to_string(column + 1);
      footprint.pads.push_back(MakePad(number, column * kPitch, row * kPitch, kBall, kBall, net++));
    }
  }
  // B1 is the fifth pad.
  footprint.pads[4].net = 2;
  return footprint;
}

// Ball A1 has offset 0, so its centre is the footprint's own position.
Board GridBoard() {
  Board board;
  board.footprints.push_back(GridArray("U3", {5000000, 5000000}));
  return board;
}

RoutingConfig FilledCapped() {
  RoutingConfig config;
  // This alone switches vias in pads on. No drill range is set, so by default any drill counts as
  // fillable.
  config.via_in_pad.mode = 1;
  return config;
}

// Goes through the board's own transform, so the centre stays right when a test turns the
// footprint.
Point BallCentre(const Board& board, std::size_t footprint, std::size_t pad) {
  return board.PadBoardPosition(board.footprints[footprint], board.footprints[footprint].pads[pad]);
}

TEST(ViaInPad, InscribedRadiusByShape) {
  struct Case {
    const char* shape;
    std::int64_t width;
    std::int64_t height;
    std::int64_t radius;
  };
  // The radius is half the shorter side, rounded down: 301 gives 150. A circle goes by its width
  // alone, so 501 by 9 gives 250 and not 4. Shapes other than these four give 0, which means that
  // no via fits.
  const Case cases[] = {
      {"circle", 501, 9, 250},      {"rect", 700, 301, 150},   {"oval", 300, 701, 150},
      {"roundrect", 401, 401, 200}, {"custom", 1000, 1000, 0}, {"trapezoid", 1000, 1000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InscribedRadius(MakePad("1", 0, 0, c.width, c.height, 1, "smd", c.shape)), c.radius) << c.shape;
  }
}

TEST(ViaInPad, EnabledByEitherSetting) {
  RoutingConfig config;
  EXPECT_FALSE(ViaInPadEnabled(config));
  config.allow_vias_on_pads = true;
  EXPECT_TRUE(ViaInPadEnabled(config));
  EXPECT_TRUE(ViaInPadEnabled(FilledCapped()));
  // With both settings off, even a grid ball on a net is refused.
  EXPECT_FALSE(PadMayHostVia(GridBoard(), RoutingConfig{}, 0, 0));
}

TEST(ViaInPad, CheckRefusesInTestOrderWithThePadLabel) {
  const Board board = GridBoard();
  const Point a1 = BallCentre(board, 0, 0);
  const Point b1 = BallCentre(board, 0, 4);
  RoutingConfig disabled;
  RoutingConfig no_family = disabled;
  no_family.allow_vias_on_pads = true;
  // Vias on pads are allowed in general while all the permissions by kind of pad are off. That
  // gets past the first test and leads to the not-permitted code instead of the overlap code.
  no_family.via_in_pad = {0, false, false, false, false, 0, 0};
  RoutingConfig ranged = FilledCapped();
  ranged.via_in_pad.fill_drill_min = 200000;
  ranged.via_in_pad.fill_drill_max = 400000;
  const RoutingConfig enabled = FilledCapped();
  // Ball corners are 200000 away along both axes, about 282843 in a straight line, so a via of
  // radius 150000 touches none of them.
  const Point clear{a1.x + kPitch / 2, a1.y + kPitch / 2};  // between four balls

  struct Case {
    const char* name;
    const RoutingConfig& config;
    Point centre;
    std::int64_t diameter;
    std::int64_t drill;
    std::int32_t net;
    // A refusal carries a code, the label of the pad and a hosting count of 0; a pass carries
    // empty texts and the number of pads that hold the via.
    ViaInPadCheck expected;
  };
  // The refusals on an enabled board differ from the passing centred case in one condition each.
  // For the size, 400001 / 2 rounds down to 200000, which equals the inscribed radius and fits,
  // while 400002 / 2 = 200001 does not. The check does not compare drill and diameter, so a drill
  // of 400000 passes with a diameter of 300000.
  const Case cases[] = {
      {"clear of pads, disabled", disabled, clear, 300000, 150000, 1, {true, "", "", 0}},
      {"clear of pads, enabled", enabled, clear, 300000, 150000, 1, {true, "", "", 0}},
      {"disabled, own net", disabled, a1, 300000, 150000, 1, {false, "ROUTING_VIA_PAD_OVERLAP", "U3:A1", 0}},
      {"enabled, no net", enabled, a1, 300000, 150000, 0, {false, "ROUTING_VIA_PAD_OVERLAP", "U3:A1", 0}},
      {"enabled, other net", enabled, b1, 300000, 150000, 1, {false, "ROUTING_VIA_PAD_OVERLAP", "U3:B1", 0}},
      {"allowed but no family",
       no_family,
       a1,
       300000,
       150000,
       1,
       {false, "ROUTING_VIA_IN_PAD_NOT_PERMITTED", "U3:A1", 0}},
      {"centred", enabled, a1, 300000, 150000, 1, {true, "", "", 1}},
      {"1 nm off centre",
       enabled,
       {a1.x + 1, a1.y},
       300000,
       150000,
       1,
       {false, "ROUTING_VIA_IN_PAD_OFF_CENTRE", "U3:A1", 0}},
      {"diameter twice the inscribed radius", enabled, a1, 400000, 150000, 1, {true, "", "", 1}},
      {"odd diameter halves down", enabled, a1, 400001, 150000, 1, {true, "", "", 1}},
      {"1 nm more radius", enabled, a1, 400002, 150000, 1, {false, "ROUTING_VIA_IN_PAD_PARTIAL", "U3:A1", 0}},
      {"no range declared", enabled, a1, 300000, 1, 1, {true, "", "", 1}},
      {"range minimum inclusive", ranged, a1, 300000, 200000, 1, {true, "", "", 1}},
      {"range maximum inclusive", ranged, a1, 300000, 400000, 1, {true, "", "", 1}},
      {"below the range", ranged, a1, 300000, 199999, 1, {false, "ROUTING_VIA_NOT_FILLABLE", "U3:A1", 0}},
      {"above the range", ranged, a1, 300000, 400001, 1, {false, "ROUTING_VIA_NOT_FILLABLE", "U3:A1", 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckViaOnPads(board, c.config, c.centre, c.diameter, c.drill, c.net), c.expected) << c.name;
  }
}

TEST(ViaInPad, ShapesOtherThanTheFourNeverHoldAVia) {
  // Only the shape differs from the passing centred case. The refusal is about permission, not
  // about fit, although the inscribed radius of such a shape is 0.
  Board board = GridBoard();
  board.footprints[0].pads[0].shape = "custom";
  const Point a1 = BallCentre(board, 0, 0);
  EXPECT_FALSE(PadMayHostVia(board, FilledCapped(), 0, 0));
  EXPECT_EQ(CheckViaOnPads(board, FilledCapped(), a1, 300000, 150000, 1),
            (ViaInPadCheck{false, "ROUTING_VIA_IN_PAD_NOT_PERMITTED", "U3:A1", 0}));
}

TEST(ViaInPad, AViaSpanningTwoPadsNeedsBothToHoldIt) {
  // U4's ball A1 stands on U3's ball A1.
  Board board = GridBoard();
  board.footprints.push_back(GridArray("U4", board.footprints[0].position));
  const Point a1 = BallCentre(board, 0, 0);
  const RoutingConfig config = FilledCapped();
  // Both grids have the same nets, so the via stands centred on two pads of its own net, and both
  // are counted.
  EXPECT_EQ(CheckViaOnPads(board, config, a1, 300000, 150000, 1), (ViaInPadCheck{true, "", "", 2}));

  // The inscribed radius falls to 140000, less than the via's 150000. U3's ball would still hold
  // the via, but one failing pad refuses it, and the label names that pad.
  board.footprints[1].pads[0].size = {280000, 280000};
  EXPECT_EQ(CheckViaOnPads(board, config, a1, 300000, 150000, 1),
            (ViaInPadCheck{false, "ROUTING_VIA_IN_PAD_PARTIAL", "U4:A1", 0}));
  board.footprints[1].pads[0].net = 7;
  // The pad is still too small, yet the overlap code comes out, so the net is tested before the
  // fit.
  EXPECT_EQ(CheckViaOnPads(board, config, a1, 300000, 150000, 1),
            (ViaInPadCheck{false, "ROUTING_VIA_PAD_OVERLAP", "U4:A1", 0}));
}

TEST(ViaInPad, PadsUnderViaInBoardOrderWithCurrentOrStaleOutlines) {
  Board board = GridBoard();
  // Turning the footprint makes sure that the pads are found where they lie on the board and not
  // at their unturned offsets.
  board.footprints[0].rotation = 90000;
  const Point a1 = BallCentre(board, 0, 0);
  const Point a2 = BallCentre(board, 0, 1);
  const Point between{(a1.x + a2.x) / 2, (a1.y + a2.y) / 2};
  using List = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // The balls' edges are 200000 from the midpoint: touching needs more.
  EXPECT_EQ(PadsUnderVia(board, between, 200000), List{});
  EXPECT_EQ(PadsUnderVia(board, between, 200001), (List{{0, 0}, {0, 1}}));
  // A centre inside a pad counts even with radius 0.
  EXPECT_EQ(PadsUnderVia(board, a1, 0), (List{{0, 0}}));

  board.RebuildDerivedData();
  EXPECT_EQ(PadsUnderVia(board, between, 200001), (List{{0, 0}, {0, 1}}));
  // A footprint added since the rebuild: the outlines no longer count every
  // pad and must not be read by position.
  board.footprints.insert(board.footprints.begin(), GridArray("U9", {20000000, 20000000}));
  // U9 went in at the front, so U3 is now footprint 1 and the same two balls are listed under the
  // new index.
  EXPECT_EQ(PadsUnderVia(board, between, 200001), (List{{1, 0}, {1, 1}}));
  EXPECT_EQ(PadsUnderVia(board, {20000000, 20000000}, 1), (List{{0, 0}}));
}

TEST(ViaInPad, PermissionFollowsFamilyOrLargePad) {
  RoutingConfig everything = FilledCapped();
  // The second flag is the one for exposed pads, as the cases with only_exposed show.
  everything.via_in_pad = {1, true, true, true, true, 0, 0};
  RoutingConfig only_exposed = FilledCapped();
  only_exposed.via_in_pad = {1, false, true, false, false, 0, 0};
  RoutingConfig all_but_exposed = everything;
  all_but_exposed.via_in_pad.exposed_pads = false;

  // Four pads of area 2e11 per side; the exposed pad is exactly four times that.
  Footprint quad;
  quad.reference = "U1";
  // Each pass adds one lead per side, so index 0 is a west lead and the exposed pad added after
  // the loop has index 16. Several pads share a number, so the cases go by index.
  for (const std::int64_t along : {-750000, -250000, 250000, 750000}) {
    quad.pads.push_back(MakePad("W", -2000000, along, 800000, 250000, 3));
    quad.pads.push_back(MakePad("E", 2000000, along, 800000, 250000, 3));
    quad.pads.push_back(MakePad("N", along, -2000000, 250000, 800000, 3));
    quad.pads.push_back(MakePad("S", along, 2000000, 250000, 800000, 3));
  }
  quad.pads.push_back(MakePad("EP", 0, 0, 1000000, 800000, 3));
  Footprint chip;
  chip.reference = "R1";
  chip.pads = {MakePad("1", -500000, 0, 300000, 300000, 4), MakePad("2", 500000, 0, 300000, 300000, 5)};
  // Four surface pads are too few for a median: the big pad is not large.
  Footprint four;
  four.reference = "J1";
  four.pads = {MakePad("1", 0, 0, 100000, 100000, 6), MakePad("2", 3000000, 0, 100000, 100000, 6),
               MakePad("3", 0, 3000000, 100000, 100000, 6), MakePad("4", 3000000, 3000000, 4000000, 4000000, 6)};
  // The fifth small pad brings a median into play: areas of 1e10 four times and 1.6e13 once have
  // the median 1e10, so the pad at index 3 is now large.
  Footprint five = four;
  five.pads.push_back(MakePad("5", 6000000, 0, 100000, 100000, 6));

  Board board;
  board.footprints = {quad, chip, four, five};
  // The permissions below depend on these families, so a change in the classification ends the
  // test here.
  ASSERT_EQ(ClassifyPackage(quad).family, PackageFamily::QuadNoLead);
  ASSERT_EQ(ClassifyPackage(chip).family, PackageFamily::Chip);
  struct Case {
    const char* name;
    const RoutingConfig& config;
    std::uint64_t footprint;
    std::uint64_t pad;
    bool may;
  };
  // A large pad goes by the exposed-pad flag alone, whatever its package family permits; other
  // pads go by the family. Indexes one past the end, footprint 4 of 4 and pad 2 of 2, must give
  // false and not be read.
  const Case cases[] = {
      {"quad lead, leaded permitted", everything, 0, 0, true},
      {"quad lead, leaded refused", only_exposed, 0, 0, false},
      {"exposed pad follows exposed_pads", only_exposed, 0, 16, true},
      {"exposed pad refused though its family is permitted", all_but_exposed, 0, 16, false},
      {"chip", everything, 1, 0, true},
      {"chip refused", only_exposed, 1, 0, false},
      {"four pads: no large pad", only_exposed, 2, 3, false},
      {"five pads: large pad", only_exposed, 3, 3, true},
      {"footprint out of range", everything, 4, 0, false},
      {"pad out of range", everything, 1, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadMayHostVia(board, c.config, c.footprint, c.pad), c.may) << c.name;
  }

  // Just under four times the median: no longer large, and its family
  // (nothing recognised with a centre pad that small) holds no via.
  board.footprints[0].pads[16].size = {999999, 800000};
  // 999999 * 800000 is 799999200000, just short of the 8e11 that four times the median comes to.
  EXPECT_FALSE(PadMayHostVia(board, only_exposed, 0, 16));

  // A surface pad without a net, or a through-hole pad, never holds a via.
  board.footprints[1].pads[0].net = 0;
  // This same pad was permitted in the table above, so the missing net is what decides.
  EXPECT_FALSE(PadMayHostVia(board, everything, 1, 0));
  board.footprints[1].pads[1].type = "thru_hole";
  EXPECT_FALSE(PadMayHostVia(board, everything, 1, 1));
}

// Run under the sanitizers: areas of such pads overflow 64 bits, and four
// times their median overflows signed 128 bits.
TEST(ViaInPad, HugePadAreasDoNotOverflow) {
  Footprint footprint;
  footprint.reference = "X1";
  // Five pads are the fewest for which a median is taken. An area here is just under 2^126, so
  // four times that stays below 2^128 and fits only an unsigned 128-bit number.
  for (int i = 0; i < 5; ++i) {
    footprint.pads.push_back(MakePad(std::to_string(i), i * 1000000, 0, INT64_MAX, INT64_MAX, 1));
  }
  Board board;
  board.footprints = {footprint};
  RoutingConfig config = FilledCapped();
  config.via_in_pad = {1, false, true, false, false, 0, 0};
  // Equal areas: none is four times the median.
  EXPECT_FALSE(PadMayHostVia(board, config, 0, 0));
  // Three pads of area 1 bring the median down to 1, which makes the two huge ones large.
  board.footprints[0].pads[4].size = {1, 1};
  board.footprints[0].pads[3].size = {1, 1};
  board.footprints[0].pads[2].size = {1, 1};
  EXPECT_TRUE(PadMayHostVia(board, config, 0, 0));

  // X1:0 holds the via; X1:1 is large too, but its centre lies elsewhere.
  EXPECT_EQ(CheckViaOnPads(board, config, {0, 0}, INT64_MAX, INT64_MAX, 1),
            (ViaInPadCheck{false, "ROUTING_VIA_IN_PAD_OFF_CENTRE", "X1:1", 0}));
  // The centre lies far outside the pads and a negative diameter gives no reach, so nothing is
  // touched. The distance from this centre to a pad's far edge does not fit in 64 bits.
  EXPECT_EQ(CheckViaOnPads(board, config, {INT64_MIN, INT64_MIN}, INT64_MIN, 0, 1), ViaInPadCheck{});
}

TEST(ViaInPad, TheCheckIsTimedUnderItsName) {
  const Board board = GridBoard();
  // Recording is on only around the one call, so nothing later in the program is timed because of
  // this test.
  lapwatch::setRecording(true);
  (void)CheckViaOnPads(board, FilledCapped(), {0, 0}, 300000, 150000, 1);
  lapwatch::setRecording(false);
  // The name is searched for among all rows, so neither their number nor their order matters.
  // Building a string compares the text and not the pointers.
  bool found = false;
  for (const lapwatch::Row& row : lapwatch::rows())
    found = found || std::string(row.site->function) == "CheckViaOnPads";
  EXPECT_TRUE(found);
}

TEST(ViaInPad, ViasInPadsListsTheFirstOwnNetPad) {
  Board board = GridBoard();
  const Point a1 = BallCentre(board, 0, 0);
  const Point b1 = BallCentre(board, 0, 4);
  // This point is 200000 from the edges of A1 and B1. The via placed here has a radius of 500000
  // and so touches both, but not A2 on the same net as B1, which is about 632456 away.
  const Point between{a1.x, (a1.y + b1.y) / 2};
  board.vias = {
      Via{b1, 300000, 150000, {"F.Cu", "B.Cu"}, 2, "N2"},
      Via{{0, 0}, 300000, 150000, {"F.Cu", "B.Cu"}, 1, "N1"},    // touches no pad
      Via{a1, 300000, 150000, {"F.Cu", "B.Cu"}, 9, "N9"},        // touches another net's pad only
      Via{between, 1000000, 200000, {"F.Cu", "B.Cu"}, 2, "N2"},  // A1 first, but B1 is its net's
  };
  EXPECT_TRUE(ViasInPads(board, RoutingConfig{}).empty());
  // An entry holds the via's index on the board, the pad's label and the drill. Via 3 is listed
  // although it is neither centred on B1 nor fits it: the list asks only for contact with a pad of
  // the via's own net.
  const std::vector<ViaInPad> expected = {{0, "U3:B1", 150000}, {3, "U3:B1", 200000}};
  EXPECT_EQ(ViasInPads(board, FilledCapped()), expected);
}

TEST(ViaInPad, FabNoteTexts) {
  const std::string fixed =
      " via(s) are placed inside component pads. They must be filled, planarized and plated over (capped), planar "
      "and solderable, with the fill material stated on the fabrication drawing. This requirement is not carried by "
      "the DSN/SES or KiCad track data.";
  RoutingConfig ranged = FilledCapped();
  ranged.via_in_pad.fill_drill_min = 200000;
  ranged.via_in_pad.fill_drill_max = 400000;
  EXPECT_EQ(ViaInPadFabNote({{0, "U3:A7", 300000}}, ranged),
            "1" + fixed + " Declared fillable drill range: 200000-400000 nm.\nVias in pads:\n  U3:A7 drill 300000 nm");

  // A negative minimum still counts as a declared range and is printed as it stands, so -5 to 1
  // reads "-5-1".
  RoutingConfig negative_minimum = ranged;
  negative_minimum.via_in_pad.fill_drill_min = -5;
  negative_minimum.via_in_pad.fill_drill_max = 1;
  EXPECT_EQ(ViaInPadFabNote({{0, "U3:A7", 300000}}, negative_minimum),
            "1" + fixed + " Declared fillable drill range: -5-1 nm.\nVias in pads:\n  U3:A7 drill 300000 nm");

  // With no range declared, the note asks for confirmation instead of stating one. The pads appear
  // in the order of the list, not by label, and the via indexes 4 and 9 are left out.
  EXPECT_EQ(ViaInPadFabNote({{4, "U3:A7", 300000}, {9, "J2:1", 250000}}, FilledCapped()),
            "2" + fixed +
                " The board declares no fillable drill range: confirm the fab can fill these drills.\nVias in pads:"
                "\n  U3:A7 drill 300000 nm\n  J2:1 drill 250000 nm");
  // With no vias in pads there is nothing to ask of the fab, so the note is empty even though a
  // range is declared.
  EXPECT_EQ(ViaInPadFabNote({}, ranged), "");
}

}  // namespace
}  // namespace router::routing
