/*
 * Plays placement records, relief results and dead-end moves on a small board holding R1 and R2,
 * and compares the PlacementAction that comes back. Each fixture test opens its own ProductState,
 * and permission for swaps and reassignments is given before a step that needs it. An action pairs
 * texts (note, warning, report) with results (record lines, changes, an optional board), so both
 * sides are checked together: a refused step has to show in the texts and stay out of the results.
 * Dead-end moves need a finished run in the state, which makes the order of calls matter there.
 */
#include "app/product/placement_actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/records/move_record.h"
#include "product_state_support.h"

namespace router::app {
namespace {

using Strings = std::vector<std::string>;

TEST_F(BoardFolderTest, PlayingARecordReportsEachStepAndKeepsWhatWasApplied) {
  ProductState state = Opened();
  PermitSwapsAndReassignments(state);
  struct Case {
    std::string record;
    std::string note;
    Strings record_lines;
    // Set by a pin reassignment but not by a swap: of the records below, just the REASSIGN case
    // expects true.
    bool ahead;
    bool board;
  };
  const Case cases[] = {
      {"%PELLMARK-RECORD 1\nSWAP R1 R2\n", "Record played: 1 applied, 0 refused.", {"SWAP R1 R2"}, false, true},
      {"%PELLMARK-RECORD 1\nREASSIGN R1 1 2\n", "Record played: 1 applied, 0 refused.", {"REASSIGN R1 1 2"}, true,
       true},
      {"%PELLMARK-RECORD 1\nSWAP R1 Q9\nFLIP R1\n", "Record played: 0 applied, 2 refused.", {}, false, false},
      // A turn in place changes nothing: applied, yet no board.
      {"%PELLMARK-RECORD 1\nMOVE R1 X0 Y0\n", "Record played: 0 applied, 0 refused.", {"MOVE R1 X0 Y0"}, false,
       false},
      {"%PELLMARK-RECORD 1\nROUTE\n", "Record played: 0 applied, 0 refused.", {}, false, false},
  };
  for (const Case& c : cases) {
    const PlacementAction action = PlayRecordOn(state, c.record, false);
    EXPECT_EQ(action.note, c.note) << c.record;
    EXPECT_EQ(action.record_lines, c.record_lines) << c.record;
    EXPECT_EQ(action.ahead_of_schematic, c.ahead) << c.record;
    EXPECT_EQ(action.board.has_value(), c.board) << c.record;
    EXPECT_FALSE(action.unreadable);
    EXPECT_EQ(action.warning, "");
  }
  const PlacementAction route = PlayRecordOn(state, "%PELLMARK-RECORD 1\nROUTE\n", false);
  EXPECT_EQ(route.report, (Strings{"applied 0 refused 0", "record_step: line 2: ROUTE -> "}));

  // A header with 2 instead of 1 makes the whole record unreadable. The SWAP below it is valid by
  // itself but is not played, so there is no report and no board, and the note repeats the warning
  // after a fixed prefix.
  const PlacementAction bad = PlayRecordOn(state, "%PELLMARK-RECORD 2\nSWAP R1 R2\n", false);
  EXPECT_TRUE(bad.unreadable);
  EXPECT_EQ(bad.note, "The record does not read: " + bad.warning);
  EXPECT_FALSE(bad.warning.empty());
  EXPECT_TRUE(bad.report.empty());
  EXPECT_FALSE(bad.board.has_value());
}

TEST_F(BoardFolderTest, ScoredRoutesCompareWithTheFirstScoredRoute) {
  ProductState state = Opened();
  const PlacementAction action = PlayRecordOn(state, "%PELLMARK-RECORD 1\nROUTE\nROUTE\n", true);
  ASSERT_EQ(action.report.size(), 3u);
  // The 4 skips the " -> " separator itself, leaving the bare score text of the first route.
  const std::string first = action.report[1].substr(action.report[1].find(" -> ") + 4);
  EXPECT_EQ(first.rfind("open 0 vias ", 0), 0u) << first;
  // The second ROUTE repeats the first score and adds the differences in brackets. They are all 0
  // because both routes score the same, and a zero carries no sign.
  EXPECT_EQ(action.report[2], "record_step: line 3: ROUTE -> " + first + " (open 0, vias 0, length_mm 0)");
}

TEST(RouteScoreText, WritesWholeMillimetresAndSignedDifferences) {
  // Lengths are held in nanometres and cut, not rounded: 1,999,999 nm is written as 1 mm.
  const routing::RouteScore baseline{4, true, 2, 1'999'999};
  EXPECT_EQ(RouteScoreText(baseline, std::nullopt), "open 4 vias 2 length_mm 1 clean yes");
  // The differences are this score minus the baseline: open 2 - 4 = -2 and vias 3 - 2 = +1. The
  // lengths differ by 499,999 nm, less than a whole millimetre, so that difference is written as
  // 0.
  EXPECT_EQ(RouteScoreText({2, false, 3, 1'500'000}, baseline),
            "open 2 vias 3 length_mm 1 clean no (open -2, vias +1, length_mm 0)");
}

TEST_F(BoardFolderTest, ReplayingIsAllOrNothing) {
  ProductState state = Opened();
  PermitSwapsAndReassignments(state);
  const Board& board = state.BoardData();
  // An empty list is a successful replay that gives the board back unchanged, not a missing
  // result.
  const std::optional<Board> none = ReplayRecord(state, board, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->footprints[0].position, board.footprints[0].position);
  const std::optional<Board> swapped = ReplayRecord(state, board, {"SWAP R1 R2"});
  ASSERT_TRUE(swapped.has_value());
  EXPECT_EQ(swapped->footprints[0].position, board.footprints[1].position);
  // The swap alone replays, as shown above, but the refused flip after it discards the whole
  // result instead of returning a half-changed board.
  EXPECT_FALSE(ReplayRecord(state, board, {"SWAP R1 R2", "FLIP R1"}).has_value());
  EXPECT_FALSE(ReplayRecord(state, board, {"NOT A COMMAND"}).has_value());
}

// A relief that kept a flip and a swap: the player refuses the flip.
TEST_F(BoardFolderTest, AReliefMoveThePlayerRefusesIsListedAsNotApplied) {
  ProductState state = Opened();
  PermitSwapsAndReassignments(state);
  const Board& board = state.BoardData();
  auto relief = std::make_shared<routing::ReliefResult>();
  routing::KeptMove flip;
  flip.move.move_class = routing::MoveClass::Flip;
  flip.move.footprint = 0;
  // The flip's target is the part's own position, so it turns over in place.
  flip.move.to_x_nm = board.footprints[0].position.x;
  flip.move.to_y_nm = board.footprints[0].position.y;
  flip.description = "flip R1";
  flip.part = "R1";
  routing::KeptMove swap;
  swap.move.move_class = routing::MoveClass::Swap;
  swap.move.footprint = 0;
  swap.move.to_x_nm = board.footprints[1].position.x;
  swap.move.to_y_nm = board.footprints[1].position.y;
  // Partner is an index into the board's footprints, like the footprint field: 1 is R2, whose
  // position is the swap's target.
  swap.move.partner = 1;
  swap.description = "swap R1 with R2";
  swap.part = "R1";
  relief->kept = {flip, swap};
  // Given in the opposite order to the one the report lists them in below.
  relief->refusal_counts = {{"overlaps R2", 2}, {"beyond the cap", 1}};
  relief->airwire_mm_before = 12.5;
  relief->airwire_mm_after = 10;

  routing::PlacementRules rules;
  rules.flip = true;
  rules.swap = true;
  rules.equivalent_groups = {{"R1", "R2"}};

  const PlacementAction action = ReliefAction(board, rules, relief);
  EXPECT_EQ(action.note, "Relief: 2 move(s); closed gaps 0 -> 0.");
  // Relief kept two moves but the player refuses one, so the note still counts 2 while the warning
  // counts the refusal.
  EXPECT_EQ(action.warning, "relief's moves did not replay (1 refused); the moves the player accepted are kept");
  ASSERT_EQ(action.report.size(), 7u);
  EXPECT_EQ(action.report[0],
            "placement: closed_gaps 0 -> 0 single_trace_gaps 0 -> 0 airwire_mm 12.5 -> 10 moves 2 rounds 0 "
            "candidates 0 tight_gaps_inside_a_part 0");
  EXPECT_EQ(action.report[3], "placement_refused: 1 beyond the cap");
  EXPECT_EQ(action.report[4], "placement_refused: 2 overlaps R2");
  EXPECT_EQ(action.report[5], "record: FLIP R1 ; refused: FLIP is not built yet");
  EXPECT_EQ(action.report[6], "record: SWAP R1 R2");
  EXPECT_EQ(action.record_lines, Strings{"SWAP R1 R2"});
  // Both kept moves are listed as changes. The refused one is marked with applied false, and the
  // accepted one carries no such member at all.
  ASSERT_EQ(action.changes.size(), 2u);
  EXPECT_NE(action.changes[0].find(R"("applied":false})"), std::string::npos) << action.changes[0];
  EXPECT_EQ(action.changes[1].find("applied"), std::string::npos) << action.changes[1];
  EXPECT_NE(action.changes[1].find(R"("with":"R2")"), std::string::npos) << action.changes[1];
  ASSERT_TRUE(action.board.has_value());
  EXPECT_EQ(action.board->footprints[0].position, board.footprints[1].position);
  EXPECT_FALSE(action.ahead_of_schematic);
  // The action holds the same result object it was given, not a copy.
  EXPECT_EQ(action.relief.get(), relief.get());

  // With nothing kept there is no board and no warning, yet the relief result is still handed
  // back.
  const PlacementAction none = ReliefAction(board, rules, std::make_shared<routing::ReliefResult>());
  EXPECT_EQ(none.note, "Relief: 0 move(s); closed gaps 0 -> 0.");
  EXPECT_TRUE(none.changes.empty());
  EXPECT_FALSE(none.board.has_value());
  EXPECT_EQ(none.warning, "");
  EXPECT_NE(none.relief, nullptr);
}

TEST_F(BoardFolderTest, MovesAtADeadEndStartFromARoute) {
  ProductState state = Opened();
  PermitSwapsAndReassignments(state);
  const PlacementAction first = DeadEndOn(state);
  EXPECT_EQ(first.note, "Route first: moves at a dead end start from a route.");
  EXPECT_TRUE(first.report.empty());
  // Storing a finished run is what lets the second call go past the early note.
  state.FinishRun(state.Route());
  const PlacementAction action = DeadEndOn(state);
  EXPECT_EQ(action.note, "Moves at a dead end: open 0 -> 0, 0 kept.");
  EXPECT_EQ(action.report, Strings{"placement_dead_end: open 0 -> 0 transactions 0 kept 0"});
  EXPECT_FALSE(action.board.has_value());
}

}  // namespace
}  // namespace router::app
