/*
 * Feeds hand-made pad patterns to the package classifier and checks the grid step that is drawn
 * from the result. The small builders stack up: single pads form outlines, quads and ball
 * lattices, and these become footprints. Each classifier case compares the whole shape, so the pad
 * count, pitch, lines and exposed pad flag are pinned along with the family. The grid step tests
 * reuse the same patterns to decide which footprint of a board sets the step.
 */
#include "routing/model/package_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace router::routing {
namespace {

// The size matters beyond looks: width times height is the area by which an exposed pad is told
// apart, and a pad with either at 0 is not counted.
Pad MakePad(std::string type, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
            std::vector<std::string> layers = {"F.Cu"}) {
  Pad pad;
  pad.type = std::move(type);
  pad.shape = "rect";
  pad.position = {x, y};
  pad.size = {width, height};
  pad.layers = std::move(layers);
  return pad;
}

Pad Smd(std::int64_t x, std::int64_t y, std::int64_t width = 300000, std::int64_t height = 300000) {
  return MakePad("smd", x, y, width, height);
}

// The layer wildcard has to be recognised as copper, or every through-hole pattern here would come
// out empty.
Pad Tht(std::int64_t x, std::int64_t y) { return MakePad("thru_hole", x, y, 1600000, 1600000, {"*.Cu", "*.Mask"}); }

Footprint MakeFootprint(std::vector<Pad> pads, std::string reference = "U1") {
  Footprint footprint;
  footprint.reference = std::move(reference);
  footprint.pads = std::move(pads);
  return footprint;
}

// Two columns of four at 1270000 nm.
std::vector<Pad> SmallOutline8(std::int64_t pitch = 1270000) {
  std::vector<Pad> pads;
  for (const std::int64_t x : {-2700000, 2700000}) {
    // Multiplying before halving keeps the column centred on 0 without fractions: for 1270000 the
    // pads fall at -1905000, -635000, 635000 and 1905000.
    for (std::int64_t i = 0; i < 4; ++i) pads.push_back(Smd(x, (2 * i - 3) * pitch / 2, 1500000, 600000));
  }
  return pads;
}

// Four pads per side at 500000 nm, each of area 2e11; the pad lines are off
// the lattice of their spacing, so the quad test decides.
std::vector<Pad> Quad16() {
  std::vector<Pad> pads;
  for (const std::int64_t along : {-750000, -250000, 250000, 750000}) {
    // Width and height swap between the sides so that the pads point outwards, while the area
    // stays equal and gives a clear median.
    pads.push_back(Smd(-2000000, along, 800000, 250000));
    pads.push_back(Smd(2000000, along, 800000, 250000));
    pads.push_back(Smd(along, -2000000, 250000, 800000));
    pads.push_back(Smd(along, 2000000, 250000, 800000));
  }
  return pads;
}

std::vector<Pad> WithPad(std::vector<Pad> pads, Pad extra) {
  pads.push_back(std::move(extra));
  return pads;
}

// A square ball lattice at 800000 nm keeping only the balls `keep` accepts.
template <typename Keep>
std::vector<Pad> Balls(std::int64_t size, Keep keep, bool through_hole = false) {
  std::vector<Pad> pads;
  for (std::int64_t row = 0; row < size; ++row) {
    for (std::int64_t column = 0; column < size; ++column) {
      // The filter takes the row first, but the column becomes x and the row becomes y.
      if (!keep(row, column)) continue;
      pads.push_back(through_hole ? Tht(column * 800000, row * 800000) : Smd(column * 800000, row * 800000));
    }
  }
  return pads;
}

TEST(ClassifyPackage, FamiliesPitchesAndLines) {
  const auto all = [](std::int64_t, std::int64_t) { return true; };
  // On a lattice of four by four this keeps 8 of 16 balls, exactly half. The variant below drops
  // one corner and keeps 7.
  const auto checkerboard = [](std::int64_t row, std::int64_t column) { return (row + column) % 2 == 0; };
  const auto checkerboard_less_corner = [](std::int64_t row, std::int64_t column) {
    return (row + column) % 2 == 0 && !(row == 0 && column == 0);
  };
  // Written for a size of 8 only, as 7 is the last row and column. It keeps 28 of 64 balls, too
  // few for a grid array, so the pads along the four sides make it a quad.
  const auto ring = [](std::int64_t row, std::int64_t column) {
    return row == 0 || column == 0 || row == 7 || column == 7;
  };
  using F = PackageFamily;
  struct Case {
    const char* name;
    std::vector<Pad> pads;
    // The values are family, counted pads, pitch, rows, columns and whether an exposed pad was
    // found.
    PackageShape expected;
  };
  // A pad is exposed from four times the median area: 1000000 * 800000 is 8e11, four times 2e11.
  // It then leaves the count, so 16 pads are reported and not 17. One nanometre less in width and
  // it stays an ordinary pad that spoils the quad. In the case with one pad left, the 4000000
  // square reaches the centres of the four pads at 2000000, and only the pad outside it is
  // counted.
  const Case cases[] = {
      {"no pads", {}, {}},
      {"nothing counts as copper",
       {MakePad("np_thru_hole", 0, 0, 1000000, 1000000, {"*.Cu"}), MakePad("smd", 0, 0, 1000000, 1000000, {".Cu"}),
        MakePad("smd", 0, 0, 1000000, 1000000, {"F.SilkS"}), MakePad("smd", 0, 0, 0, 1000000),
        MakePad("smd", 0, 0, 1000000, 0)},
       {}},
      {"single", {Smd(5, 5)}, {F::Single, 1, 0, 0, 0, false}},
      {"chip across x", {Smd(-500000, 0), Smd(500000, 0)}, {F::Chip, 2, 1000000, 1, 2, false}},
      {"chip across y", {Smd(0, -700000), Smd(0, 700000)}, {F::Chip, 2, 1400000, 2, 1, false}},
      {"unequal smd pair", {Smd(-500000, 0), Smd(500000, 0, 300000, 400000)},
       {F::SmallOutline, 2, 1000000, 1, 0, false}},
      {"through-hole pair", {Tht(0, 0), Tht(2540000, 0)}, {F::ThroughHoleInline, 2, 2540000, 1, 0, false}},
      {"small outline", SmallOutline8(), {F::SmallOutline, 8, 1270000, 2, 0, false}},
      {"mixed two rows", {Smd(0, 0), Tht(0, 2540000), Smd(2540000, 0), Tht(2540000, 2540000)},
       {F::Other, 4, 0, 0, 0, false}},
      {"mixed full lattice", WithPad(Balls(3, all, true), Smd(800000, 800000)), {F::Other, 10, 0, 0, 0, false}},
      {"quad flat", Quad16(), {F::QuadFlat, 16, 500000, 4, 0, false}},
      // Exactly four times the median area (2e11) counts as exposed.
      {"quad no lead", WithPad(Quad16(), Smd(0, 0, 1000000, 800000)), {F::QuadNoLead, 16, 500000, 4, 0, true}},
      // Just under: the centre pad stays, off every outer line.
      {"centre pad too small", WithPad(Quad16(), Smd(0, 0, 999999, 800000)), {F::Other, 17, 0, 0, 0, false}},
      {"one pad left beside the exposed pad",
       {Smd(-2000000, 0, 100000, 100000), Smd(2000000, 0, 100000, 100000), Smd(0, -2000000, 100000, 100000),
        Smd(0, 2000000, 100000, 100000), Smd(3000000, -3000000, 100000, 100000), Smd(0, 0, 4000000, 4000000)},
       {F::Other, 1, 0, 0, 0, true}},
      {"full ball array", Balls(4, all), {F::GridArray, 16, 800000, 4, 4, false}},
      // Half the lattice still counts; one ball fewer falls to the quad test.
      {"half-populated ball array", Balls(4, checkerboard), {F::GridArray, 8, 800000, 4, 4, false}},
      {"under half populated", Balls(4, checkerboard_less_corner), {F::Other, 7, 0, 0, 0, false}},
      {"perimeter ring", Balls(8, ring), {F::QuadFlat, 28, 800000, 4, 0, false}},
      {"through-hole grid", Balls(3, all, true), {F::ThroughHoleGrid, 9, 800000, 3, 3, false}},
      // Line tolerance: 1000 nm share a line, 1001 nm do not.
      {"1000 nm shares a line", {Smd(0, 0), Smd(1000, 1270000, 400000, 300000), Smd(0, 2540000)},
       {F::SmallOutline, 3, 1270000, 1, 0, false}},
      {"1001 nm is a new line", {Smd(0, 0), Smd(1001, 1270000, 400000, 300000), Smd(0, 2540000)},
       {F::SmallOutline, 3, 2540000, 2, 0, false}},
      // Membership is measured from the line's smallest member, not chained:
      // two lines, and the middle pad stands on both.
      {"lines do not chain", {Smd(0, 0), Smd(600, 1270000, 400000, 300000), Smd(1200, 2540000)},
       {F::SmallOutline, 3, 1270000, 2, 0, false}},
  };
  for (const Case& c : cases) {
    const PackageShape shape = ClassifyPackage(MakeFootprint(c.pads));
    // Comparing the names first makes a failure print readable text; the comparison of the whole
    // shape follows.
    EXPECT_EQ(PackageFamilyName(shape.family), PackageFamilyName(c.expected.family)) << c.name;
    EXPECT_EQ(shape, c.expected) << c.name << ": pads " << shape.pads << " pitch " << shape.pitch << " rows "
                                 << shape.rows << " columns " << shape.columns;
  }
}

// Run under the sanitizers: 64-bit differences and areas of such pads overflow.
TEST(ClassifyPackage, ExtremeCoordinatesDoNotOverflow) {
  constexpr std::int64_t kMax = INT64_MAX;
  constexpr std::int64_t kMin = INT64_MIN;
  // The distance from kMin to kMax needs 64 bits without a sign, and the area kMax * kMax about
  // twice as many. Five of the six pads share the largest size, so the median is just as large,
  // none of them counts as exposed, and all six stay in the count.
  const std::vector<Pad> pads = {Smd(kMin, kMin, kMax, kMax), Smd(kMax, kMin, kMax, kMax), Smd(0, 0, kMax, kMax),
                                 Smd(kMin, kMax, kMax, kMax), Smd(kMax, kMax, kMax, kMax), Smd(0, kMax)};
  const PackageShape shape = ClassifyPackage(MakeFootprint(pads));
  EXPECT_EQ(shape.pads, 6u);
}

TEST(PackageFamilyName, EveryFamilyHasItsTextAndOthersAreOther) {
  // Values past either end of the list, 9 and -1, get the same text as 0 instead of failing.
  const std::pair<std::int32_t, std::string_view> cases[] = {
      {0, "other"},        {1, "single"},       {2, "chip"},
      {3, "small-outline"}, {4, "quad-flat"},    {5, "quad-no-lead"},
      {6, "grid-array"},    {7, "through-hole-inline"}, {8, "through-hole-grid"},
      {9, "other"},         {-1, "other"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(PackageFamilyName(static_cast<PackageFamily>(value)), text);
}

TEST(GridStepFromPackages, MostPadsThenFinerPitchThenBoardOrder) {
  struct Case {
    const char* name;
    std::vector<Footprint> footprints;
    std::int64_t minimum;
    PackageGridStep expected;
  };
  // The step is a quarter of the chosen footprint's pitch: 500000 gives 125000, 650000 gives
  // 162500 and 1270000 gives 317500. If that falls below the minimum, the minimum is used, as with
  // 200000 against 125000. The footprint with the most pads is chosen, then the finer pitch, then
  // the one that comes first on the board.
  const Case cases[] = {
      {"nothing pitched", {MakeFootprint({Smd(0, 0)}, "J1"), MakeFootprint({}, "J2")}, 100000,
       {500000, "", PackageFamily::Other, 0, 0, false}},
      {"most pads wins", {MakeFootprint(SmallOutline8(), "U1"), MakeFootprint(Quad16(), "U2")}, 100000,
       {125000, "U2", PackageFamily::QuadFlat, 16, 500000, true}},
      {"minimum step holds", {MakeFootprint(Quad16(), "U2")}, 200000,
       {200000, "U2", PackageFamily::QuadFlat, 16, 500000, true}},
      {"finer pitch on equal pads",
       {MakeFootprint(SmallOutline8(), "U1"), MakeFootprint(SmallOutline8(650000), "U2"),
        MakeFootprint(SmallOutline8(800000), "U3")},
       100000, {162500, "U2", PackageFamily::SmallOutline, 8, 650000, true}},
      {"first on a full tie", {MakeFootprint(SmallOutline8(), "U1"), MakeFootprint(SmallOutline8(), "U2")}, 1,
       {317500, "U1", PackageFamily::SmallOutline, 8, 1270000, true}},
      // A footprint without a reference is a real choice: it is kept against
      // a smaller later one, and when it decides, its pitch sets the step.
      {"unnamed footprint stays chosen", {MakeFootprint(Quad16(), ""), MakeFootprint(SmallOutline8(), "U2")}, 1,
       {125000, "", PackageFamily::QuadFlat, 16, 500000, true}},
      {"unnamed footprint decides last", {MakeFootprint(SmallOutline8(), "U1"), MakeFootprint(Quad16(), "")}, 1,
       {125000, "", PackageFamily::QuadFlat, 16, 500000, true}},
  };
  for (const Case& c : cases) {
    Board board;
    board.footprints = c.footprints;
    // The 500000 is the fallback, returned with found false when no footprint has a pitch; a
    // single pad or an empty footprint has none.
    const PackageGridStep step = GridStepFromPackages(board, 500000, c.minimum);
    EXPECT_EQ(step.step, c.expected.step) << c.name;
    EXPECT_EQ(step.reference, c.expected.reference) << c.name;
    EXPECT_EQ(step.family, c.expected.family) << c.name;
    EXPECT_EQ(step.pads, c.expected.pads) << c.name;
    EXPECT_EQ(step.pitch, c.expected.pitch) << c.name;
    EXPECT_EQ(step.found, c.expected.found) << c.name;
  }
}

}  // namespace
}  // namespace router::routing
