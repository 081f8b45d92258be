/*
 * Checks the part moves meant to widen tight pad gaps, from picking the gaps to judging and
 * describing a move. TargetGaps filters and sorts the gaps that FindPadGaps reports, and
 * EnumerateCandidates turns them into moves with absolute target positions. ApplyMove returns a
 * changed copy of the board, which MoveRefusal compares with the initial board and the board
 * before the move, giving a reason or nothing. Most tests take one stage alone, with moves built
 * by Nudge or SwapWith and judged through Judge.
 */
#include "routing/congestion/placement_moves.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <locale>
#include <string>
#include <vector>

#include "congestion_boards.h"

namespace router::routing {
namespace {

using namespace congestion_boards;

Point At(double x_mm, double y_mm) { return fixtures::Mm(x_mm, y_mm); }

// The offsets become an absolute target, and the present angle is copied so that the part does not
// turn. The class stays at its default, a nudge. The footprint must be a valid index, since the
// board is read here.
PlacementMove Nudge(const Board& board, std::uint64_t footprint, std::int64_t dx, std::int64_t dy = 0) {
  PlacementMove move;
  move.footprint = footprint;
  move.to_x_nm = board.footprints[footprint].position.x + dx;
  move.to_y_nm = board.footprints[footprint].position.y + dy;
  move.to_angle_millidegrees = board.footprints[footprint].rotation;
  return move;
}

// The move holds the place of the partner as its target and nothing about where the partner goes.
// ApplyMove puts the partner where the footprint was.
PlacementMove SwapWith(const Board& board, std::uint64_t footprint, std::uint64_t partner) {
  PlacementMove move;
  move.move_class = MoveClass::Swap;
  move.footprint = footprint;
  move.partner = partner;
  move.to_x_nm = board.footprints[partner].position.x;
  move.to_y_nm = board.footprints[partner].position.y;
  move.to_angle_millidegrees = board.footprints[partner].rotation;
  return move;
}

// MoveRefusal of the move on a board that is both the initial and the
// before board, with the locks of the rules.
std::optional<std::string> Judge(const Board& board, const PlacementMove& move, const PlacementRules& rules = {}) {
  // With one board in both roles, the distance judged is that of this single move. Tests of travel
  // added up over several moves call MoveRefusal directly.
  return MoveRefusal(board, board, ApplyMove(board, move), move, rules, FootprintLocks(board, rules));
}

// The outline starts at the low corner, which later tests read as outline[0]. Layers, holes and
// the owning reference are left for the caller to set.
Keepout Area(std::string label, Point low, Point high) {
  Keepout keepout;
  keepout.label = std::move(label);
  keepout.outline = {low, {high.x, low.y}, high, {low.x, high.y}};
  keepout.no_footprints = true;
  return keepout;
}

TEST(MoveClassName, NamesEachClassAndFallsBackToNudge) {
  EXPECT_EQ(MoveClassName(MoveClass::Nudge), "nudge");
  EXPECT_EQ(MoveClassName(MoveClass::Rotate), "rotate");
  EXPECT_EQ(MoveClassName(MoveClass::Flip), "flip");
  EXPECT_EQ(MoveClassName(MoveClass::Swap), "swap");
  EXPECT_EQ(MoveClassName(static_cast<MoveClass>(9)), "nudge");
}

// U1 has its pad 2 mm right of its origin, so its centre (12, 10) differs from its position (10,
// 10). A part with its pad on the origin could not show which of the two is used.
TEST(PartCentre, TheEnvelopeBoxCentreAndTurningAboutIt) {
  Footprint part = OnePadPart("U1", At(10, 10));
  part.pads[0].position = {2 * kMm, 0};
  Footprint bare = OnePadPart("U2", At(30, 30));
  bare.pads.clear();
  const Board board = BoardWith({part, bare});
  EXPECT_EQ(PartCentre(board, 0), At(12, 10));
  EXPECT_EQ(PartCentre(board, 1), At(30, 30));  // no envelope: the position

  // Turned by 90 degrees the pad's offset (2, 0) mm becomes (0, -2) mm.
  EXPECT_EQ(TurnedOrigin(board, 0, 90000), At(12, 12));
  // To turn about the centre the origin has to move as well: (12, 10) - (0, -2) = (12, 12). With
  // the old origin kept, the centre would swing to (10, 8).
  PlacementMove turn;
  turn.move_class = MoveClass::Rotate;
  turn.to_angle_millidegrees = 90000;
  turn.to_x_nm = TurnedOrigin(board, 0, 90000).x;
  turn.to_y_nm = TurnedOrigin(board, 0, 90000).y;
  EXPECT_EQ(PartCentre(ApplyMove(board, turn), 0), At(12, 10));
  // Angles are brought into one full turn from 0: 765000 less two turns of 360000 is 45000.
  EXPECT_EQ(NormalisedAngle(-90000), 270000);
  EXPECT_EQ(NormalisedAngle(720000 + 45000), 45000);
}

TEST(ApplyMove, SwapsPlacesCarriesOwnedKeepoutsAndRebuildsDerivedData) {
  // R1 and J1 share net 1 and give the one airwire; R2 is alone on net 2.
  Board board =
      BoardWith({OnePadPart("R1", At(10, 10), 1), OnePadPart("R2", At(30, 10), 2), OnePadPart("J1", At(10, 40), 1)});
  Keepout owned = Area("R1 area", At(9, 9), At(11, 11));
  owned.reference = "R1";
  owned.holes = {{At(9.5, 9.5), At(10.5, 9.5), At(10.5, 10.5), At(9.5, 10.5)}};
  board.keepouts = {owned, Area("board", At(50, 50), At(60, 60))};
  board.RebuildDerivedData();
  ASSERT_EQ(board.airwires.size(), 1u);

  const Board moved = ApplyMove(board, Nudge(board, 0, 5 * kMm));
  EXPECT_EQ(moved.footprints[0].position, At(15, 10));
  EXPECT_EQ(board.footprints[0].position, At(10, 10));  // the input stays as it was
  EXPECT_EQ(moved.keepouts[0].outline[0], At(14, 9));
  EXPECT_EQ(moved.keepouts[0].holes[0][2], At(15.5, 10.5));  // the hole goes along
  EXPECT_EQ(moved.keepouts[1].outline, board.keepouts[1].outline);
  // The airwire has to be rebuilt from the new pad positions, or it would still end at (10, 10).
  // Which end belongs to R1 is left open, so both are tried.
  const Airwire& wire = moved.airwires[0];
  EXPECT_TRUE(wire.from == At(15, 10) || wire.to == At(15, 10));

  const Board swapped = ApplyMove(board, SwapWith(board, 0, 1));
  EXPECT_EQ(swapped.footprints[0].position, At(30, 10));
  EXPECT_EQ(swapped.footprints[1].position, At(10, 10));
  // R1 travels 20 mm in the swap, and the low corner of its keepout goes from x = 9 to 29 mm.
  EXPECT_EQ(swapped.keepouts[0].outline[0], At(29, 9));

  PlacementMove stray = Nudge(board, 0, kMm);
  // The index is spoilt after Nudge has run, because Nudge itself reads the footprint. ApplyMove
  // leaves the parts in place for an index out of range.
  stray.footprint = 9;
  EXPECT_EQ(ApplyMove(board, stray).footprints[0].position, At(10, 10));
}

// U1 is locked in three ways at once: by its flag, by a track on its pad and by the rules. The
// answers give the order of the reasons, since U2 has the track alone and U3 the rule alone. A
// nudge of 100 nm is far below the cap.
TEST(MoveRefusal, LocksComeFirstAndNameTheirFirstReason) {
  Board board =
      BoardWith({OnePadPart("U1", At(10, 10), 1), OnePadPart("U2", At(60, 10), 2), OnePadPart("U3", At(10, 30), 3)});
  board.footprints[0].locked = true;
  board.tracks.push_back(fixtures::MakeTrack(At(10, 10), At(12, 10), "F.Cu", 1));
  board.tracks.push_back(fixtures::MakeTrack(At(60, 10), At(62, 10), "F.Cu", 2));
  PlacementRules rules;
  rules.locked_parts = {"U1", "U3"};
  EXPECT_EQ(Judge(board, Nudge(board, 0, 100), rules), "locked (kicad)");
  EXPECT_EQ(Judge(board, Nudge(board, 1, 100), rules), "locked (designer_copper)");
  EXPECT_EQ(Judge(board, Nudge(board, 2, 100), rules), "locked (rules)");
  // A free part swapped with a locked one far away: the lock, not the cap.
  rules.swap_capped = true;
  // After these lines the flag of U2 is the one lock left, so the refusal of a swap that starts
  // from U1 must come from the partner.
  board.footprints[1].locked = true;
  board.tracks.clear();
  rules.locked_parts.clear();
  board.footprints[0].locked = false;
  EXPECT_EQ(Judge(board, SwapWith(board, 0, 1), rules), "locked (kicad)");
}

// Without a cap in the rules a part may travel its own body length, 1 mm here. A cap in the rules
// replaces that, and an entry in part_caps goes before both. The limit itself is still allowed.
TEST(MoveRefusal, CapsBoundHowFarAPartCentreTravels) {
  const Board board = BoardWith({OnePadPart("R1", At(10, 10)), OnePadPart("R2", At(60, 10))});
  PlacementRules rules;
  EXPECT_EQ(Judge(board, Nudge(board, 0, kMm), rules), std::nullopt);  // exactly one body length
  EXPECT_EQ(Judge(board, Nudge(board, 0, kMm + 1), rules), "beyond the cap");
  rules.cap_nm = 2 * kMm;
  EXPECT_EQ(Judge(board, Nudge(board, 0, 1500000), rules), std::nullopt);
  rules.part_caps["R1"] = 300000;
  EXPECT_EQ(Judge(board, Nudge(board, 0, 400000), rules), "beyond the cap");
  EXPECT_EQ(Judge(board, Nudge(board, 0, 0, 300000), rules), std::nullopt);
  // Swaps are capped only when the rules say so.
  EXPECT_EQ(Judge(board, SwapWith(board, 1, 0), rules), std::nullopt);
  rules.swap_capped = true;
  EXPECT_EQ(Judge(board, SwapWith(board, 1, 0), rules), "beyond the cap");
  // Caps count from the initial board, not from the board before the move.
  const Board nudged = ApplyMove(board, Nudge(board, 0, 200000));
  // Two steps of 200000 nm add up to 400000, beyond the 300000 cap of R1. Measured from the nudged
  // board the second step alone is within it. The empty last argument means no locks.
  const PlacementMove again = Nudge(nudged, 0, 200000);
  EXPECT_EQ(MoveRefusal(board, nudged, ApplyMove(nudged, again), again, rules, {}), "beyond the cap");
  EXPECT_EQ(MoveRefusal(nudged, nudged, ApplyMove(nudged, again), again, rules, {}), std::nullopt);
}

TEST(MoveRefusal, PartsStayOnTheBoardAndOffTheirNeighbours) {
  Footprint back = OnePadPart("R7", At(20.8, 20), 0, "B.Cu");
  Footprint bare = OnePadPart("R8", At(40, 40));
  bare.pads.clear();
  // R1 ends at x = 20.5 mm and R5 starts at 21. A step of 0.8 mm overlaps R5 by 0.3 mm, and one of
  // 0.5 mm makes the edges meet.
  const Board board = BoardWith({OnePadPart("R1", At(20, 20)), OnePadPart("R5", At(21.5, 20)),
                                 OnePadPart("R6", At(30, 20)), OnePadPart("R9", At(30.6, 20)), back, bare,
                                 OnePadPart("R3", At(1, 40)), OnePadPart("R4", At(0.2, 60))});
  PlacementRules rules;
  // The cap is raised well above the steps used here, so that it cannot hide the reason under
  // test.
  rules.cap_nm = 10 * kMm;
  EXPECT_EQ(Judge(board, Nudge(board, 0, 800000), rules), "overlaps R5");
  EXPECT_EQ(Judge(board, Nudge(board, 0, 500000), rules), std::nullopt);  // touching is not overlapping; R7 is on B.Cu
  // R6 and R9 share 0.4 mm before the nudge and 0.5 mm after it. A fault that was there before
  // does not refuse the move, which lets a part on a crowded board be moved at all.
  EXPECT_EQ(Judge(board, Nudge(board, 2, 100000), rules), std::nullopt);  // overlapped R9 before already
  EXPECT_EQ(Judge(board, Nudge(board, 5, kMm), rules), "no envelope");
  EXPECT_EQ(Judge(board, Nudge(board, 6, -kMm), rules), "off the board");
  EXPECT_EQ(Judge(board, Nudge(board, 7, 100000), rules), std::nullopt);  // partly off before, still off
}

TEST(MoveRefusal, KeepoutsForbiddingPartsRefuseThem) {
  Board board = BoardWith({OnePadPart("R1", At(20, 20)), OnePadPart("R2", At(60, 20))});
  // R1 spans x = 19.5 to 20.5 mm, so the step of 0.6 mm takes its right edge to 21.1, past the
  // start of KO1 at 21. The other three areas lie at its left edge and differ in owner, in what
  // they forbid and in side.
  Keepout area = Area("KO1", At(21, 15), At(25, 25));
  Keepout own = Area("KO2", At(18, 15), At(19.6, 25));
  own.reference = "R1";
  Keepout tracks_only = Area("KO3", At(15, 15), At(19.7, 25));
  tracks_only.no_footprints = false;
  Keepout back = Area("KO4", At(15, 15), At(19.8, 25));
  back.layers = {"B.Cu"};
  // A frame round the board: the band is forbidden, the hole is not.
  Keepout frame = Area("FRAME", At(0, 0), At(100, 80));
  // The outline alone covers both parts, so the hole has to be taken out of it. R2 moved up 16 mm
  // spans y = 3.5 to 4.5 mm, in the band; moved up 10 mm it spans 9.5 to 10.5, in the hole.
  frame.holes = {{At(5, 5), At(95, 5), At(95, 75), At(5, 75)}};
  board.keepouts = {area, own, tracks_only, back, frame};
  PlacementRules rules;
  rules.cap_nm = 50 * kMm;
  EXPECT_EQ(Judge(board, Nudge(board, 0, 600000), rules), "in KO1");
  EXPECT_EQ(Judge(board, Nudge(board, 0, -100000), rules), std::nullopt);
  EXPECT_EQ(Judge(board, Nudge(board, 1, 0, -16 * kMm), rules), "in FRAME");
  EXPECT_EQ(Judge(board, Nudge(board, 1, 0, -10 * kMm), rules), std::nullopt);
}

// The two ends are sorted, so a gap has the same name whichever pad comes first. The comparison is
// by characters, not by number: R10 comes before R9 because 1 is less than 9.
TEST(GapName, TheSmallerPadTextFirst) {
  PadGap gap;
  gap.first_reference = "U1";
  gap.first_pad_number = "14";
  gap.second_reference = "C3";
  gap.second_pad_number = "1";
  EXPECT_EQ(GapName(gap), "C3:1-U1:14");
  std::swap(gap.first_reference, gap.second_reference);
  std::swap(gap.first_pad_number, gap.second_pad_number);
  EXPECT_EQ(GapName(gap), "C3:1-U1:14");
  gap = PadGap{};
  gap.first_reference = "R9";
  gap.first_pad_number = "1";
  gap.second_reference = "R10";
  gap.second_pad_number = "2";
  EXPECT_EQ(GapName(gap), "R10:2-R9:1");
}

// A decimal comma for every C++ stream and for fmt's locale-aware form.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(DescribeMove, OneLinePerClassWithTheTargetGap) {
  Board board = BoardWith({OnePadPart("R4", At(10, 10)), OnePadPart("U1", At(20, 10))});
  PlacementMove move = Nudge(board, 0, 150000);
  move.gap.first_reference = "R4";
  move.gap.first_pad_number = "2";
  move.gap.second_reference = "U1";
  move.gap.second_pad_number = "7";
  // The locale object owns the facet and deletes it, so the new needs no delete. The global locale
  // is put back before the result is compared, so the rest of the tests run with the usual decimal
  // point.
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  const std::string nudge = DescribeMove(board, move);
  std::locale::global(saved);
  EXPECT_EQ(nudge, "nudge R4 by (0.150, 0.000) mm for R4:2-U1:7 (0 traces)");
  // Nudge returns a fresh move, so the gap has to be filled in again. Lengths are rounded to three
  // decimals: 1234567 nm prints as 1.235.
  move = Nudge(board, 0, -50000, 1234567);
  move.gap.traces = 1;
  move.gap.first_reference = "R4";
  move.gap.first_pad_number = "2";
  move.gap.second_reference = "U1";
  move.gap.second_pad_number = "7";
  EXPECT_EQ(DescribeMove(board, move), "nudge R4 by (-0.050, 1.235) mm for R4:2-U1:7 (1 trace)");
  move.move_class = MoveClass::Rotate;
  move.to_angle_millidegrees = 90000;
  EXPECT_EQ(DescribeMove(board, move).substr(0, 23), "rotate R4 to 90.0 deg f");
  move.move_class = MoveClass::Flip;
  EXPECT_EQ(DescribeMove(board, move).substr(0, 12), "flip R4 for ");
  move.move_class = MoveClass::Swap;
  // No partner has been set yet, so a question mark stands in for the name.
  EXPECT_EQ(DescribeMove(board, move).substr(0, 20), "swap R4 and ? for R4");
  move.partner = 1;
  EXPECT_EQ(DescribeMove(board, move).substr(0, 20), "swap R4 and U1 for R");

  // A reference of any length is described without overrunning anything:
  // the class text keeps to 159 bytes, the gap follows whole.
  board.footprints[0].reference = std::string(300, 'R');
  const std::string long_text = DescribeMove(board, move);
  // The word swap and its space take 5 bytes, which leaves 154 of the 300 letters; the partner's
  // name is cut off.
  EXPECT_EQ(long_text, "swap " + std::string(154, 'R') + " for R4:2-U1:7 (1 trace)");
}

PadGap Gap(std::uint64_t first, std::uint64_t second, std::uint64_t traces, std::int64_t gap_nm,
           std::string first_reference, std::string second_reference) {
  PadGap gap;
  gap.first_footprint_index = first;
  gap.second_footprint_index = second;
  gap.traces = traces;
  gap.gap_nm = gap_nm;
  gap.first_reference = std::move(first_reference);
  gap.second_reference = std::move(second_reference);
  gap.first_pad_number = "1";
  gap.second_pad_number = "1";
  return gap;
}

// The gap inside U1 and the one with 2 traces drop out. Among those with 0 traces 300000 nm comes
// first, then R5 before R7 at equal width; among those with 1 trace C1 comes before R1. The first
// footprint index tells the gaps apart.
TEST(TargetGaps, TightGapsBetweenTwoPartsFewestTracesThenNarrowestThenByName) {
  const std::vector<PadGap> gaps = {
      Gap(0, 1, 1, 900000, "R1", "R2"),  Gap(2, 2, 0, 100000, "U1", "U1"),  // inside one part
      Gap(3, 4, 2, 1200000, "R3", "R4"), Gap(5, 6, 0, 700000, "R5", "R6"),   Gap(7, 8, 1, 900000, "C1", "C2"),
      Gap(9, 10, 0, 700000, "R7", "R8"), Gap(11, 12, 0, 300000, "R9", "R10")};
  std::vector<std::uint64_t> order;
  for (const PadGap& gap : TargetGaps(gaps)) order.push_back(gap.first_footprint_index);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{11, 5, 9, 7, 0}));
  EXPECT_TRUE(TargetGaps({}).empty());
}

// AnyAngle adds the 45 degree turns to the 90 degree ones that the default step gives.
PlacementRules AllMoves() {
  PlacementRules rules;
  rules.nudge = true;
  rules.rotate = true;
  rules.swap = true;
  rules.rotation_step = RotationStep::AnyAngle;
  return rules;
}

TEST(EnumerateCandidates, EachPartGetsANudgeRotationsAndSwapsInReferenceOrder) {
  const Board board = BoardWith({OnePadPart("U4", {21600400, 10 * kMm}), OnePadPart("R3", At(20, 10))});
  const RoutingConfig config = QuarterMillimetreConfig(board);
  const std::vector<PadGap> targets = TargetGaps(FindPadGaps(board, config));
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].gap_nm, 600400);
  PlacementRules rules = AllMoves();
  rules.equivalent_groups = {{"U4", "R3"}};
  // The 12 moves are one nudge, four turns and one swap for each of the two parts. The nudge
  // closes the shortfall of 750000 - 600400 nm.
  const std::vector<PlacementMove> moves = EnumerateCandidates(board, config, rules, targets);
  ASSERT_EQ(moves.size(), 12u);
  // R3 first (its reference is smaller), moving left, away from U4.
  EXPECT_EQ(moves[0].footprint, 1u);
  EXPECT_EQ(moves[0].move_class, MoveClass::Nudge);
  EXPECT_EQ(moves[0].to_x_nm, 20 * kMm - 150000);  // shortfall 149600 nm, whole micrometres up
  EXPECT_EQ(moves[0].to_y_nm, 10 * kMm);
  // Smaller turns come first, each followed by its opposite: 315000 is 45 degrees the other way.
  const std::int64_t turns[] = {45000, 315000, 90000, 270000};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(moves[1 + i].move_class, MoveClass::Rotate);
    EXPECT_EQ(moves[1 + i].to_angle_millidegrees, turns[i]);
  }
  EXPECT_EQ(moves[5].move_class, MoveClass::Swap);
  EXPECT_EQ(moves[5].partner, 0u);
  EXPECT_EQ(moves[5].to_x_nm, board.footprints[0].position.x);
  EXPECT_EQ(moves[6].footprint, 0u);
  EXPECT_EQ(moves[6].to_x_nm, 21600400 + 150000);  // U4 away to the right
  EXPECT_EQ(moves[11].partner, 1u);
  for (const PlacementMove& move : moves) EXPECT_EQ(move.gap, targets[0]);

  PlacementRules flips_only;
  flips_only.flip = true;
  EXPECT_TRUE(EnumerateCandidates(board, config, flips_only, targets).empty());
  PlacementRules ninety;
  ninety.rotate = true;
  const std::vector<PlacementMove> turned = EnumerateCandidates(board, config, ninety, targets);
  ASSERT_EQ(turned.size(), 4u);
  EXPECT_EQ(turned[1].to_angle_millidegrees, 270000);
}

// The aim is room for one trace more than fits now. From 0 traces that is 750000 nm, from 1 trace
// 2 * 250000 + 3 * 250000 = 1250000, so a gap of 1200000 is short by 50000.
TEST(EnumerateCandidates, NudgesMoveAwayByTheShortfallInWholeMicrometres) {
  struct Case {
    std::int64_t pad_gap;  // between the pads, across y
    std::uint64_t traces;
    std::int64_t distance;
    bool along_x;  // a corridor as wide as the gap is nudged along x
  };
  // The corridor is 1 mm wide in x, the width of the pads. In the last row the gap is 1 mm as
  // well, so the corridor is square and the x axis is taken.
  const Case cases[] = {
      {740000, 0, 10000, false}, {1200000, 1, 50000, false}, {600000, 0, 150000, false}, {kMm, 1, 250000, true}};
  for (const Case& c : cases) {
    // R10 above R9: the nudge runs along y, R10 (smaller y) moves up.
    const Board board =
        BoardWith({OnePadPart("R9", {10 * kMm, 10 * kMm + kMm + c.pad_gap}), OnePadPart("R10", At(10, 10))});
    const RoutingConfig config = QuarterMillimetreConfig(board);
    const std::vector<PadGap> targets = TargetGaps(FindPadGaps(board, config));
    ASSERT_EQ(targets.size(), 1u);
    ASSERT_EQ(targets[0].traces, c.traces);
    PlacementRules rules;
    rules.nudge = true;
    const std::vector<PlacementMove> moves = EnumerateCandidates(board, config, rules, targets);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].footprint, 1u);  // R10 before R9
    if (c.along_x) {
      // Equal x: both parts move the same way, to larger x.
      EXPECT_EQ(moves[0].to_x_nm, 10 * kMm + c.distance);
      EXPECT_EQ(moves[1].to_x_nm, 10 * kMm + c.distance);
      continue;
    }
    EXPECT_EQ(moves[0].to_y_nm, 10 * kMm - c.distance) << c.pad_gap;
    EXPECT_EQ(moves[0].to_x_nm, 10 * kMm);
    EXPECT_EQ(moves[1].to_y_nm, board.footprints[0].position.y + c.distance) << c.pad_gap;
  }
}

// R1, R2 and R5 stand in a row with gaps of 600000 nm. R1 and R5 are 2.2 mm apart, which fits 3
// traces, so that pair is no target.
TEST(EnumerateCandidates, SwapsOnlyWithEquivalentPartsOnTheSameSide) {
  Board board =
      BoardWith({OnePadPart("R1", At(10, 10)), OnePadPart("R2", At(11.6, 10)), OnePadPart("R3", At(40, 10), 0, "B.Cu"),
                 OnePadPart("R4", At(40, 40)), OnePadPart("R5", At(13.2, 10))});
  const RoutingConfig config = QuarterMillimetreConfig(board);
  PlacementRules rules;
  rules.swap = true;
  rules.equivalent_groups = {{"R1", "R3", "R9", "R4", "R4"}, {"R7", "R8"}};
  const std::vector<PadGap> targets = TargetGaps(FindPadGaps(board, config));
  ASSERT_EQ(targets.size(), 2u);  // R1-R2 and R2-R5, R2 beside both
  const std::vector<PlacementMove> moves = EnumerateCandidates(board, config, rules, targets);
  // R1 swaps with R4 twice (listed twice); R3 is on the back, R9 absent, R2 and R5 in no group.
  ASSERT_EQ(moves.size(), 2u);
  // Index 3 is R4. R1 is in the group too but is not offered as its own partner.
  EXPECT_EQ(moves[0].partner, 3u);
  EXPECT_EQ(moves[1], moves[0]);

  rules = PlacementRules{};
  rules.nudge = true;
  // R2 stands in both gaps and gets one nudge for each, in opposite directions. Both targets are
  // counted from the same unmoved board, so the moves are alternatives and not steps to be applied
  // in turn.
  const std::vector<PlacementMove> nudges = EnumerateCandidates(board, config, rules, targets);
  ASSERT_EQ(nudges.size(), 4u);
  EXPECT_EQ(nudges[1].footprint, 1u);  // R2 in the first gap: away from R1
  EXPECT_GT(nudges[1].to_x_nm, board.footprints[1].position.x);
  EXPECT_EQ(nudges[2].footprint, 1u);  // and again in the second: away from R5
  EXPECT_LT(nudges[2].to_x_nm, board.footprints[1].position.x);
}

}  // namespace
}  // namespace router::routing
