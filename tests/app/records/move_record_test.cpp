/*
 * Covers the text record of placement commands from both ends: reading it into commands, writing
 * its lines, and playing it on a board. ParseRecord turns text into commands or a single fault,
 * the line writers turn parts and moves back into the same syntax, and PlayRecord applies commands
 * one after another to its own copy of a board under the placement rules. Lengths are whole
 * nanometres and angles whole millidegrees throughout, so texts and values can be compared
 * exactly. The last test applies a single swap or reassignment directly, without a record.
 */
#include "app/records/move_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/records/placement_transactions.h"
#include "congestion/congestion_boards.h"

namespace router::app {
namespace {

using routing::congestion_boards::BoardWith;
using routing::congestion_boards::OnePadPart;
using routing::congestion_boards::SquarePad;
using routing::fixtures::kMm;

// Decimal takes the scale as an argument: a million with six places for millimetres, a thousand
// with three places for degrees.
constexpr std::int64_t kMmScale = 1'000'000;

Point At(std::int64_t x_mm, std::int64_t y_mm) { return {x_mm * kMm, y_mm * kMm}; }

TEST(ParseRecord, FaultsNameTheirLineAndKeepNoCommand) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Reading stops at the first fault, so a MOVE without Y is reported although a valid ROUTE
  // follows. Without a header the fault names the last line looked at: 0 for empty text, 2 for two
  // comment lines. The version is compared as text, which rules out 1.0 and 01. Numbers may have
  // nine digits before the point and six after it, so X1234567890 and X1.0000001 fail as wrong
  // arguments.
  const Case cases[] = {
      {"", "line 0: a record begins with %PELLMARK-RECORD 1"},
      {"; one\n; two\n", "line 2: a record begins with %PELLMARK-RECORD 1"},
      {"%PELLMARK-RECORD 1 extra\n", "line 1: a record begins with %PELLMARK-RECORD 1"},
      {"%PELLMARK-RECORD 1.0\n", "line 1: a record begins with %PELLMARK-RECORD 1"},
      {"%PELLMARK-RECORD 01\n", "line 1: a record begins with %PELLMARK-RECORD 1"},
      {"%PELLMARK-RECORD 1\nmoveto U1 X1\n", "line 2: MOVETO takes a part, X<mm> and Y<mm>"},
      {"%PELLMARK-RECORD 1\nMOVE U1 X 1 Y1\n", "line 2: MOVE takes a part, X<mm> and Y<mm>"},
      {"%PELLMARK-RECORD 1\nMOVE U1 X1\nROUTE\n", "line 2: MOVE takes a part, X<mm> and Y<mm>"},
      {"%PELLMARK-RECORD 1\n\n%PELLMARK-RECORD 1\n", "line 3: unknown command %PELLMARK-RECORD"},
      {"%PELLMARK-RECORD 1\nJump U1\n", "line 2: unknown command Jump"},
      {"%PELLMARK-RECORD 1\nMOVE U1 X1234567890 Y0\n", "line 2: MOVE takes a part, X<mm> and Y<mm>"},
      {"%PELLMARK-RECORD 1\nMOVE U1 X1.0000001 Y0\n", "line 2: MOVE takes a part, X<mm> and Y<mm>"},
      {"%PELLMARK-RECORD 1\nPLACE U1 X1 Y2 A\n", "line 2: PLACE takes a part, X<mm>, Y<mm> and A<degrees>"},
      {"%PELLMARK-RECORD 1\nPLACE U1 X1 Y2 B90\n", "line 2: PLACE takes a part, X<mm>, Y<mm> and A<degrees>"},
      {"%PELLMARK-RECORD 1\nROT U1 A90\n", "line 2: ROT takes a part and an angle in degrees"},
      {"%PELLMARK-RECORD 1\nROUTE now\n", "line 2: ROUTE takes nothing"},
      {"%PELLMARK-RECORD 1\nFLIP\n", "line 2: FLIP takes a part"},
      {"%PELLMARK-RECORD 1\nSWAP U1\n", "line 2: SWAP takes two parts"},
      {"%PELLMARK-RECORD 1\nREASSIGN U1 1\n", "line 2: REASSIGN takes a part and two of its pads"},
  };
  for (const Case& c : cases) {
    const RecordParse parse = ParseRecord(c.text);
    EXPECT_EQ(parse.error, c.error) << c.text;
    // A caller can't play half a record: a fault leaves the command list empty.
    EXPECT_TRUE(parse.commands.empty()) << c.text;
  }
}

TEST(ParseRecord, ReadsEveryCommandWithItsLineAndText) {
  const RecordParse parse = ParseRecord(
      "%pellmark-record 1 ; made by hand\r\n"
      " \t \n"
      "move u1 x1 y-2.5\n"
      "  MOVE U1 X1 Y1   ; nudge\r\n"
      "MoveTo R2 x.5 Y5.\n"
      "ROT U3 -90\n"
      "PLACE U3 X10 Y5 A45.5\n"
      "FLIP C1\n"
      "SWAP R1 R2\n"
      "REASSIGN J1 2 3\n"
      "ROUTE");
  ASSERT_EQ(parse.error, "");
  ASSERT_EQ(parse.commands.size(), 9u);
  const std::vector<RecordCommand>& c = parse.commands;
  // The verb is matched in any case, but the part's name and the text stay as typed; y-2.5 becomes
  // -2,500,000 nm.
  EXPECT_EQ(c[0], (RecordCommand{RecordVerb::move, 3, "move u1 x1 y-2.5", "u1", "", "", "", kMmScale, -2'500'000, 0}));
  // The leading blanks stay in the text, while the comment, the blanks before it and the carriage
  // return go.
  EXPECT_EQ(c[1].text, "  MOVE U1 X1 Y1");
  EXPECT_EQ(c[1].line, 4u);
  // Digits may be missing on one side of the point: .5 reads as 500,000 nm and 5. as 5,000,000 nm.
  EXPECT_EQ(c[2], (RecordCommand{RecordVerb::move_to, 5, "MoveTo R2 x.5 Y5.", "R2", "", "", "", 500'000, 5 * kMmScale, 0}));
  EXPECT_EQ(c[3].kind, RecordVerb::rot);
  // The angle keeps its sign here; -90 is not turned into 270 while reading.
  EXPECT_EQ(c[3].angle_millidegrees, -90'000);
  EXPECT_EQ(c[4], (RecordCommand{RecordVerb::place, 7, "PLACE U3 X10 Y5 A45.5", "U3", "", "", "", 10 * kMmScale,
                                 5 * kMmScale, 45'500}));
  EXPECT_EQ(c[5].kind, RecordVerb::flip);
  EXPECT_EQ(c[6].other_part, "R2");
  EXPECT_EQ(c[7].pad, "2");
  EXPECT_EQ(c[7].other_pad, "3");
  EXPECT_EQ(c[8].kind, RecordVerb::route);
  EXPECT_EQ(c[8].line, 11u);

  const RecordParse header_only = ParseRecord("%PELLMARK-RECORD 1\n");
  EXPECT_EQ(header_only.error, "");
  EXPECT_TRUE(header_only.commands.empty());
}

TEST(DecimalTexts, AreExactAndReadBackThroughDecimal) {
  EXPECT_EQ(MillimetreText(0), "0");
  EXPECT_EQ(MillimetreText(1'000'000), "1");
  EXPECT_EQ(MillimetreText(1'200'000), "1.2");
  EXPECT_EQ(MillimetreText(12'500'000), "12.5");
  EXPECT_EQ(MillimetreText(-500'000), "-0.5");
  EXPECT_EQ(MillimetreText(1), "0.000001");
  EXPECT_EQ(MillimetreText(-1), "-0.000001");
  EXPECT_EQ(DegreeText(359'999), "359.999");
  EXPECT_EQ(DegreeText(-45'500), "-45.5");
  EXPECT_EQ(DegreeText(0), "0");
  // The smallest 64-bit value has no positive counterpart in its type, so writing it as a minus
  // sign and the negated number would overflow.
  EXPECT_EQ(MillimetreText(std::numeric_limits<std::int64_t>::min()), "-9223372036854.775808");

  // The last value is the largest that Decimal reads, nine digits before the point and six after;
  // larger lengths can be written but not read back.
  const std::int64_t lengths[] = {0, 1, -1, 999'999, 1'000'001, -123'456'789, 999'999'999'999'999};
  for (const std::int64_t value : lengths) {
    EXPECT_EQ(Decimal(MillimetreText(value), kMmScale, 6), value) << value;
  }
  for (const std::int64_t value : {0, 1, -1, 90'000, 359'999, -45'500}) {
    EXPECT_EQ(Decimal(DegreeText(value), 1000, 3), value) << value;
  }
  // A sign or a point needs a digit with it, and exponents and blanks are refused. Too many digits
  // give no value at all, where rounding would quietly move a part.
  for (const char* bad : {"", "-", "+", ".", "-.", "1.2.3", "1e3", " 1", "1-", "1234567890", "1.0000001"}) {
    EXPECT_EQ(Decimal(bad, kMmScale, 6), std::nullopt) << bad;
  }
  EXPECT_EQ(Decimal("999999999.999999", kMmScale, 6), 999'999'999'999'999);
}

TEST(RecordLines, WriteThePlacementsMovesSwapsAndReassignments) {
  Footprint u7 = OnePadPart("U7", {12'500'000, -3'000'000});
  u7.rotation = 90'000;
  EXPECT_EQ(PlaceLine(u7), "PLACE U7 X12.5 Y-3 A90");
  u7.position = {0, 250'000};
  u7.rotation = 0;
  EXPECT_EQ(PlaceLine(u7), "PLACE U7 X0 Y0.25 A0");

  Footprint j1 = OnePadPart("J1", At(5, 5));
  j1.pads.push_back(SquarePad("2", {2 * kMm, 0}, 0));
  const Board board = BoardWith({OnePadPart("R1", At(10, 10)), OnePadPart("R2", At(20, 10)), j1});
  routing::PlacementMove move;
  // Moves name parts by their index in the board's footprints, so 0 is R1; the lines carry the
  // reference instead.
  move.footprint = 0;
  move.move_class = routing::MoveClass::Rotate;
  move.to_x_nm = 11 * kMm;
  move.to_y_nm = 9 * kMm;
  move.to_angle_millidegrees = 270'000;
  // A rotation is written as a PLACE with the full target, so the line does not depend on the
  // part's angle before it.
  EXPECT_EQ(MoveLine(board, move), "PLACE R1 X11 Y9 A270");
  move.move_class = routing::MoveClass::Flip;
  // The target set above is still in the move, but a flip writes the part alone.
  EXPECT_EQ(MoveLine(board, move), "FLIP R1");
  move.move_class = routing::MoveClass::Swap;
  EXPECT_EQ(MoveLine(board, move), "PLACE R1 X11 Y9 A270");  // a swap without its partner
  move.partner = 1;
  EXPECT_EQ(MoveLine(board, move), "SWAP R1 R2");
  DeadEndMove reassign;
  // Kind 1 is a reassignment within one part, so both part fields hold J1's index. The pads are
  // indices too: 0 and 1 are written as the pad numbers 1 and 2.
  reassign.kind = 1;
  reassign.part = reassign.other_part = 2;
  reassign.pad = 0;
  reassign.other_pad = 1;
  EXPECT_EQ(ReassignLine(board, reassign), "REASSIGN J1 1 2");

  EXPECT_EQ(RecordText({}), "%PELLMARK-RECORD 1\n");
  EXPECT_EQ(RecordText({"SWAP R1 R2", "ROUTE"}), "%PELLMARK-RECORD 1\nSWAP R1 R2\nROUTE\n");
  // The line writers return an optional, empty for a name that can't be written; R2's is
  // dereferenced directly because its name is plain.
  const RecordParse parse = ParseRecord(RecordText({*PlaceLine(board.footprints[1])}));
  ASSERT_EQ(parse.commands.size(), 1u);
  EXPECT_EQ(parse.commands[0].x_nm, 20 * kMm);
}

TEST(RecordLines, RefuseNamesThatWouldStartALineOfTheirOwn) {
  // Written as it stood, the reference would add a command to the record.
  Footprint part = OnePadPart("R1\nROUTE", At(1, 1));
  EXPECT_EQ(PlaceLine(part), std::nullopt);
  part.reference = "R1\r";
  EXPECT_EQ(PlaceLine(part), std::nullopt);
  const Board board = BoardWith({OnePadPart("R1", At(10, 10)), OnePadPart("R2\nFLIP R1", At(20, 10))});
  // The second part's name is enough to refuse the line; written out, it would have added a FLIP
  // command to the record.
  EXPECT_EQ(SwapLine(board, 0, 1), std::nullopt);
  part.reference = "R 1";  // a blank is written; such a line does not read back
  EXPECT_EQ(PlaceLine(part), "PLACE R 1 X1 Y1 A0");
}

// A record's commands, which must read.
std::vector<RecordCommand> Commands(const std::string& lines) {
  const RecordParse parse = ParseRecord("%PELLMARK-RECORD 1\n" + lines);
  EXPECT_EQ(parse.error, "");
  return parse.commands;
}

std::vector<std::string> Outcomes(const RecordPlay& play) {
  std::vector<std::string> outcomes;
  for (const RecordStep& step : play.steps) outcomes.push_back(step.outcome);
  return outcomes;
}

TEST(PlayRecord, EachCommandIsAppliedUnchangedOrRefusedInTheOrderOfItsTests) {
  Footprint locked = OnePadPart("U1", At(30, 30));
  locked.locked = true;
  // A quarter turn short of a full one, so that a PLACE with A-90 can show that the two angles
  // count as the same.
  locked.rotation = 270'000;
  Footprint j1 = OnePadPart("J1", At(50, 50), 1);
  j1.pads.push_back(SquarePad("2", {2 * kMm, 0}, 2));
  j1.pads.push_back(SquarePad("3", {4 * kMm, 0}, 3));
  // R3 is declared equal to R1 below but sits on the back, so a swap of the two gets past the
  // equality test and fails on the side.
  Footprint back = OnePadPart("R3", At(70, 10), 0, "B.Cu");
  const Board board = BoardWith({OnePadPart("R1", At(10, 10)), OnePadPart("R2", At(20, 10)), locked, j1, back});
  routing::PlacementRules rules;
  rules.nudge = true;
  rules.rotate = true;
  rules.swap = true;
  rules.reassign = true;
  // The cap is 1 mm from where the part started, not per command: two moves of 0.6 mm are fine one
  // by one, but the second would end at 1.2 mm.
  rules.cap_nm = kMm;
  rules.equivalent_groups = {{"R1", "R2", "R3"}};
  rules.swappable_pins = {{"J1", {"1", "2"}}};

  struct Case {
    std::string lines;
    std::vector<std::string> outcomes;
    std::uint64_t applied;
    std::uint64_t refused;
  };
  // A command that changes nothing is accepted even for the locked U1, and counts as neither
  // applied nor refused. A refusal does not stop the play: after the unknown Q9, R1 still moves.
  // ROUTE counts in neither total.
  const Case cases[] = {
      {"MOVE U1 X0 Y0\nPLACE U1 X30 Y30 A-90\n", {"ok (no change)", "ok (no change)"}, 0, 0},
      {"MOVE U1 X1 Y0\n", {"refused: locked (kicad)"}, 0, 1},
      {"MOVE Q9 X1 Y0\nMOVE R1 X0.5 Y0\n", {"refused: no part Q9", "ok"}, 1, 1},
      {"MOVE R1 X0.6 Y0\nMOVE R1 X0.6 Y0\n", {"ok", "refused: beyond the cap"}, 1, 1},
      {"SWAP R1 R1\n", {"refused: no other part R1"}, 0, 1},
      {"SWAP R1 J1\n", {"refused: R1 and J1 are not declared equal"}, 0, 1},
      {"SWAP R1 R3\n", {"refused: R1 and R3 are on different sides"}, 0, 1},
      {"SWAP R1 R2\n", {"ok"}, 1, 0},
      {"REASSIGN J1 2 2\n", {"refused: J1 has no pads 2 and 2"}, 0, 1},
      {"REASSIGN J1 1 9\n", {"refused: J1 has no pads 1 and 9"}, 0, 1},
      {"REASSIGN J1 1 3\n", {"refused: pads 1 and 3 of J1 are not a declared group"}, 0, 1},
      {"REASSIGN J1 2 1\n", {"ok"}, 1, 0},
      {"FLIP R1\nFLIP Q1\n", {"refused: FLIP is not built yet", "refused: no part Q1"}, 0, 2},
      {"ROUTE\nMOVE R1 X0.5 Y0\nROUTE\n", {"routed 0", "ok", "routed 1"}, 1, 0},
  };
  for (const Case& c : cases) {
    const RecordPlay play =
        PlayRecord(board, Commands(c.lines), rules, [&](const Board& current) {
          // The callback gets the board as played so far and its text becomes the step's outcome:
          // 0 while R1 is at 10 mm, 1 once the move to 10.5 mm has been applied.
          return "routed " + std::to_string(current.footprints[0].position.x == 10 * kMm ? 0 : 1);
        });
    EXPECT_EQ(Outcomes(play), c.outcomes) << c.lines;
    EXPECT_EQ(play.applied, c.applied) << c.lines;
    EXPECT_EQ(play.refused, c.refused) << c.lines;
    ASSERT_EQ(play.steps.size(), c.outcomes.size());
    EXPECT_EQ(play.steps[0].line, 2u);
  }

  // No routing callback is needed here, since the record has no ROUTE.
  const RecordPlay swapped = PlayRecord(board, Commands("SWAP R1 R2\nREASSIGN J1 1 2\n"), rules, {});
  EXPECT_EQ(swapped.board.footprints[0].position, At(20, 10));
  EXPECT_EQ(swapped.board.footprints[1].position, At(10, 10));
  // The pads stay where they are and exchange their nets, whichever order the command names them
  // in.
  EXPECT_EQ(swapped.board.footprints[3].pads[0].net, 2);
  EXPECT_EQ(swapped.board.footprints[3].pads[1].net, 1);
  EXPECT_EQ(board.footprints[0].position, At(10, 10));  // the given board is never changed
  const RecordPlay none = PlayRecord(board, {}, rules, {});
  EXPECT_TRUE(none.steps.empty());
  EXPECT_EQ(none.board.footprints.size(), board.footprints.size());
}

TEST(PlayRecord, PermissionRulesComeBeforeLocksAndATurnInPlaceIsNoMove) {
  Footprint locked = OnePadPart("U1", At(30, 30));
  locked.locked = true;
  Footprint j1 = OnePadPart("J1", At(50, 50), 1);
  j1.pads.push_back(SquarePad("2", {2 * kMm, 0}, 2));
  const Board board = BoardWith({OnePadPart("R1", At(10, 10)), locked, j1});
  routing::PlacementRules rules;
  // Only turning is permitted. ROT changes the angle alone and passes, while the PLACE would also
  // shift R1 and so needs the nudge permission.
  rules.rotate = true;
  rules.reassign = false;
  rules.swappable_pins = {{"J1", {"1", "2"}}};
  const RecordPlay play = PlayRecord(
      board, Commands("ROT R1 90\nPLACE R1 X5 Y5 A180\nMOVE U1 X1 Y0\nSWAP R1 U1\nREASSIGN J1 1 2\n"), rules, {});
  // U1 is locked, and is not declared equal to R1, yet both commands naming it are refused for the
  // missing permission, so that test comes first.
  EXPECT_EQ(Outcomes(play), (std::vector<std::string>{"ok", "refused: moves are not permitted (placement.nudge)",
                                                      "refused: moves are not permitted (placement.nudge)",
                                                      "refused: swaps are not permitted (placement.swap)",
                                                      "refused: reassignments are not permitted (placement.reassign)"}));
  // The refused PLACE has not applied its 180 degrees either: a command takes effect whole or not
  // at all.
  EXPECT_EQ(play.board.footprints[0].rotation, 90'000);
  rules.rotate = false;
  rules.nudge = true;
  EXPECT_EQ(Outcomes(PlayRecord(board, Commands("ROT R1 90\n"), rules, {})),
            (std::vector<std::string>{"refused: rotations are not permitted (placement.rotate)"}));
}

TEST(PlayRecord, DesignerCopperOnAPartRefusesItsReassignment) {
  Footprint j1 = OnePadPart("J1", At(50, 50), 1);
  j1.pads.push_back(SquarePad("2", {2 * kMm, 0}, 2));
  j1.locked = true;  // a lock of the board file alone does not stop a reassignment
  Board board = BoardWith({j1});
  routing::PlacementRules rules;
  rules.reassign = true;
  rules.swappable_pins = {{"J1", {"1", "2"}}};
  EXPECT_EQ(Outcomes(PlayRecord(board, Commands("REASSIGN J1 1 2\n"), rules, {})),
            (std::vector<std::string>{"ok"}));
  // The track starts at the centre of J1's pad 1 and carries its net. Exchanging the nets would
  // leave this copper on a pad of another net, so the reassignment that passed above is now
  // refused.
  board.tracks.push_back(routing::fixtures::MakeTrack(At(50, 50), At(50, 60), "F.Cu", 1));
  board.RebuildDerivedData();
  EXPECT_EQ(Outcomes(PlayRecord(board, Commands("REASSIGN J1 1 2\n"), rules, {})),
            (std::vector<std::string>{"refused: locked (kicad)"}));
}

TEST(ApplyDeadEndMove, ExchangesPadNetsOrPartPlaces) {
  Footprint j1 = OnePadPart("J1", At(50, 50), 1);
  j1.pads[0].net_name = "A";
  j1.pads.push_back(SquarePad("2", {2 * kMm, 0}, 2));
  j1.pads[1].net_name = "B";
  Footprint r2 = OnePadPart("R2", At(20, 10));
  r2.rotation = 90'000;
  const Board board = BoardWith({j1, OnePadPart("R1", At(10, 10)), r2});
  // Kind 1 on footprint 0 with pads 0 and 1: J1's two pads trade both net number and net name,
  // which have to stay together.
  DeadEndMove reassign{1, 0, 0, 0, 1, 1, "J1:1", "R1:1"};
  const Board reassigned = ApplyDeadEndMove(board, reassign);
  EXPECT_EQ(reassigned.footprints[0].pads[0].net, 2);
  EXPECT_EQ(reassigned.footprints[0].pads[0].net_name, "B");
  EXPECT_EQ(reassigned.footprints[0].pads[1].net_name, "A");
  reassign.other_pad = 0;
  // Exchanging a pad with itself leaves its net as it was.
  EXPECT_EQ(ApplyDeadEndMove(board, reassign).footprints[0].pads[0].net_name, "A");
  // Kind 0 swaps footprints 1 and 2. Each takes the other's position and rotation, so R1 ends at
  // 90 degrees and R2 at 0.
  const Board swapped = ApplyDeadEndMove(board, DeadEndMove{0, 1, 2, 0, 0, 1, "", ""});
  EXPECT_EQ(swapped.footprints[1].position, At(20, 10));
  EXPECT_EQ(swapped.footprints[1].rotation, 90'000);
  EXPECT_EQ(swapped.footprints[2].position, At(10, 10));
  EXPECT_EQ(swapped.footprints[2].rotation, 0);
}

}  // namespace
}  // namespace router::app
