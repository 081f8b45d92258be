/*
 * Checks the arithmetic that says how much room a package's pads leave for vias and traces,
 * against values worked out by hand in nanometres. Most tests build a small board, have
 * ClassifyPackage name the family and pitch of a footprint, and pass that shape with the widths
 * and clearances to an evaluator. The last two measure a whole board instead: the angles at which
 * tracks leave pads, and pins per square inch. No routing runs here.
 */
#include "routing/escape/package_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "escape_boards.h"
#include "routing/model/package_shape.h"

namespace router::routing {
namespace {

using escape_boards::kMm;
using escape_boards::SurfacePad;

// Copies the five sizes from a routing config, so the expected margins follow the same values a
// router would be given.
PackageRuleInputs InputsOf(const RoutingConfig& config) {
  PackageRuleInputs inputs;
  inputs.trace_width = config.trace_width;
  inputs.clearance = config.clearance;
  inputs.via_diameter = config.via_diameter;
  inputs.via_drill = config.via_drill;
  inputs.hole_clearance = config.hole_clearance;
  return inputs;
}

// N traces need N * (width + clearance) + clearance. With 200000 wide tracks and 150000 clearance,
// two need 850000, so a gap of 849999 holds only one.
TEST(TracesThroughGap, NTracesNeedNWidthsAndNPlusOneClearances) {
  struct Case {
    std::int64_t gap, width, clearance, traces;
  };
  const Case cases[] = {
      {200000 + 2 * 150000, 200000, 150000, 1},      // exactly one track and two clearances
      {200000 + 2 * 150000 - 1, 200000, 150000, 0},  // one nanometre short
      {2 * 200000 + 3 * 150000, 200000, 150000, 2},
      {2 * 200000 + 3 * 150000 - 1, 200000, 150000, 1},
      {1000000, 0, 0, 0},  // width plus clearance of 0 fits nothing
      {1000000, 300000, -300000, 0},
      {-5, 100, 10, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TracesThroughGap(c.gap, c.width, c.clearance), c.traces) << c.gap << " " << c.width << " " << c.clearance;
  }
}

TEST(EvaluateGridArray, MarginsAndLanesOfAOneMillimetreArray) {
  const Board board = escape_boards::SixBySixBoard();
  const PackageShape shape = ClassifyPackage(board.footprints[0]);
  ASSERT_EQ(shape.family, PackageFamily::GridArray);
  const GridArrayRoom room = EvaluateGridArray(board, 0, shape, InputsOf(escape_boards::OneLaneConfig()));
  EXPECT_EQ(room.footprint, 0u);
  EXPECT_EQ(room.pitch, kMm);
  EXPECT_EQ(room.ball, 500000);
  EXPECT_EQ(room.dogbone_copper, 82107);  // 707106.78 - 225000 - 250000 - 150000
  // Half the pitch diagonal, 707106.78, less the 250000 ball radius and the 100000 drill radius,
  // rounded to the nearest nanometre.
  EXPECT_EQ(room.dogbone_hole, 357107);
  // Vias one pitch apart: 1000000 - 450000 - 150000.
  EXPECT_EQ(room.dogbone_via, 400000);
  // Ball diameter less via diameter, 500000 - 450000, not the margin on one side.
  EXPECT_EQ(room.land_in_ball, 50000);
  // The 50000 wider ball, not the via land, sets this margin: 1000000 - 2 * 250000 - 150000.
  EXPECT_EQ(room.in_pad_copper, 350000);
  EXPECT_EQ(room.in_pad_hole, 650000);
  EXPECT_EQ(room.in_pad_via, 400000);
  // Balls leave a 500000 gap and vias 550000. One 150000 trace needs 450000 and two need 750000,
  // so both channels hold one.
  EXPECT_EQ(room.mount_channel_traces, 1u);
  EXPECT_EQ(room.via_channel_traces, 1u);
}

TEST(EvaluateGridArray, ViaLandWiderThanTheBallDoesNotFitInIt) {
  Board board = escape_boards::BlankBoard(20, 20);
  board.footprints.push_back(escape_boards::GridArray("U1", {10 * kMm, 10 * kMm}, 4, 4, 800000, 400000, board,
                                                      [](std::int64_t, std::int64_t) { return 0; }));
  PackageRuleInputs inputs;
  inputs.via_diameter = 450000;
  const GridArrayRoom room = EvaluateGridArray(board, 0, ClassifyPackage(board.footprints[0]), inputs);
  EXPECT_EQ(room.ball, 400000);
  // The margin stays negative instead of being clamped to 0, so a caller can tell how far the land
  // overhangs the ball.
  EXPECT_EQ(room.land_in_ball, -50000);
}

TEST(EvaluateGridArray, ZeroPitchAndThermalPad) {
  Board board = escape_boards::BlankBoard(20, 20);
  board.footprints.push_back(escape_boards::GridArray("U1", {10 * kMm, 10 * kMm}, 4, 4, kMm, 400000, board,
                                                      [](std::int64_t, std::int64_t) { return 0; }));
  const PackageShape shape = ClassifyPackage(board.footprints[0]);

  // Only the pitch changes. The ball size must then stay 0 too, although the pads themselves are
  // 0.4 mm wide.
  PackageShape no_pitch = shape;
  no_pitch.pitch = 0;
  const GridArrayRoom none = EvaluateGridArray(board, 0, no_pitch, PackageRuleInputs{});
  EXPECT_EQ(none.footprint, 0u);
  EXPECT_EQ(none.pitch, 0);
  EXPECT_EQ(none.ball, 0);
  EXPECT_EQ(none.mount_channel_traces, 0u);

  // A 2 mm thermal pad in the middle is at least four times the median area:
  // it is no ball, so the median ball stays 0.4 mm.
  board.footprints[0].pads.push_back(SurfacePad("EP", {0, 0}, {2 * kMm, 2 * kMm}, 0, ""));
  // The shape was classified before the thermal pad was added, so its family and pitch are
  // unchanged; the ball size is taken from the board's current pads.
  EXPECT_EQ(EvaluateGridArray(board, 0, shape, PackageRuleInputs{}).ball, 400000);
}

// Eight pads in two rows of four at `pitch`, each `size`, turned by `rotation`.
Footprint TwoRows(std::int64_t pitch, Point size, std::int64_t rotation) {
  std::vector<Pad> pads;
  for (int i = 0; i < 8; ++i) {
    const std::int64_t x = (i % 4) * pitch;
    const std::int64_t y = i < 4 ? 0 : 5 * kMm;
    Pad pad = SurfacePad(std::to_string(i + 1), {x, y}, size, 0, "");
    // Rotation is in thousandths of a degree: 90000 is a quarter turn.
    pad.rotation = rotation;
    pads.push_back(pad);
  }
  return fixtures::Part("U2", {5 * kMm, 5 * kMm}, std::move(pads));
}

TEST(EvaluateChannels, NarrowestGapBetweenRowNeighbours) {
  Board board = escape_boards::BlankBoard(20, 20);
  board.footprints.push_back(TwoRows(650000, {350000, 1500000}, 0));
  board.footprints.push_back(TwoRows(650000, {1500000, 350000}, 90000));  // height along x when turned
  PackageRuleInputs inputs;
  inputs.trace_width = 100000;
  inputs.clearance = 100000;
  for (std::uint64_t f = 0; f < 2; ++f) {
    const PackageShape shape = ClassifyPackage(board.footprints[f]);
    ASSERT_EQ(shape.family, PackageFamily::SmallOutline) << f;
    const ChannelRoom room = EvaluateChannels(board, f, shape, inputs);
    EXPECT_EQ(room.footprint, f);
    EXPECT_EQ(room.pitch, 650000) << f;
    // Both parts present 350000 along the row, so 650000 - 350000 remains.
    EXPECT_EQ(room.gap, 300000) << f;
    // An exact fit: one 100000 trace and two 100000 clearances fill the 300000 gap.
    EXPECT_EQ(room.traces, 1u) << f;
  }
}

TEST(EvaluateChannels, OnlyRowFamiliesQualify) {
  const Board board = escape_boards::SixBySixBoard();
  const ChannelRoom room = EvaluateChannels(board, 0, ClassifyPackage(board.footprints[0]), PackageRuleInputs{});
  EXPECT_EQ(room.pitch, 0);
  EXPECT_EQ(room.gap, 0);
  EXPECT_EQ(room.traces, 0u);
  // The chip gets a real pitch, so the 0 that comes back is due to its family and not to a missing
  // pitch.
  PackageShape chip;
  chip.family = PackageFamily::Chip;
  chip.pitch = kMm;
  EXPECT_EQ(EvaluateChannels(board, 0, chip, PackageRuleInputs{}).pitch, 0);
}

TEST(MeasurePadEntries, EntriesByAngleAndLayer) {
  Board board = escape_boards::BlankBoard(20, 20);
  const std::int32_t net = escape_boards::AddNet(board, "SIG");
  // A 3 x 0.5 mm pad centred at (5, 5) mm on F.Cu.
  board.footprints.push_back(
      fixtures::Part("U1", {5 * kMm, 5 * kMm}, {SurfacePad("1", {0, 0}, {3 * kMm, kMm / 2}, net, "SIG")}));
  const Point centre{5 * kMm, 5 * kMm};
  // Square to the left edge: 90 degrees, neither oblique nor acute.
  board.tracks.push_back(fixtures::MakeTrack(centre, {2 * kMm, 5 * kMm}, "F.Cu", net));
  // 20 degrees to the bottom edge: oblique and acute.
  board.tracks.push_back(fixtures::MakeTrack(centre, {5 * kMm + 1879385, 5 * kMm + 684040}, "F.Cu", net));
  // 60 degrees to the top edge: oblique only.
  board.tracks.push_back(fixtures::MakeTrack(centre, {5 * kMm + 1000000, 5 * kMm - 1732051}, "F.Cu", net));
  // The same 20 degrees on the other copper layer never touches this pad.
  board.tracks.push_back(fixtures::MakeTrack(centre, {5 * kMm + 1879385, 5 * kMm + 684040}, "B.Cu", net));
  // Both ends inside the pad; another net's track.
  board.tracks.push_back(fixtures::MakeTrack(centre, {5 * kMm + 100000, 5 * kMm}, "F.Cu", net));
  board.tracks.push_back(fixtures::MakeTrack(centre, {8 * kMm, 5 * kMm}, "F.Cu", 0));

  const PadEntryReport report = MeasurePadEntries(board, PackageThresholds{});
  EXPECT_EQ(report.entries, 3u);
  // The acute entry counts as oblique as well, so the 20 and 60 degree tracks make two.
  EXPECT_EQ(report.oblique, 2u);
  ASSERT_EQ(report.acute.size(), 1u);
  EXPECT_EQ(report.acute[0].footprint, 0u);
  EXPECT_EQ(report.acute[0].pad, 0u);
  // The track ends are rounded to whole nanometres, so the angle is only nearly 20 degrees.
  EXPECT_NEAR(report.acute[0].degrees, 20.0, 1e-3);
}

TEST(MeasureBoardDensity, PinsOverTheOutlineArea) {
  Board board = escape_boards::SixBySixBoard();
  const BoardDensity density = MeasureBoardDensity(board);
  EXPECT_EQ(density.pins, 72u);  // 36 balls and 36 partner pads
  // A square inch is 645.16 square millimetres, so the 3600 of this outline are about 5.58 square
  // inches.
  EXPECT_NEAR(density.square_inches, 3600.0 / 645.16, 1e-9);
  EXPECT_NEAR(density.pins_per_square_inch, 72.0 / (3600.0 / 645.16), 1e-9);

  // Without graphics there is no outline to take an area from. Pins are still counted, and the
  // density is 0 instead of a division by zero.
  board.graphics.clear();
  const BoardDensity open = MeasureBoardDensity(board);
  EXPECT_EQ(open.pins, 72u);
  EXPECT_EQ(open.square_inches, 0);
  EXPECT_EQ(open.pins_per_square_inch, 0);
}

}  // namespace
}  // namespace router::routing
