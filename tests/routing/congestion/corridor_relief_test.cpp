/*
 * Checks how tight gaps between the pads of two parts are widened by moving a part, and how the
 * outcome is traced. RoomImproves is tried on hand-made gap lists, RelieveCorridors on small
 * boards whose distances let one move decide the result, and EmitRelief on a result filled in by
 * hand, so that its events depend on no search. The distances rest on one sum: with 0.25 mm traces
 * and clearances, n traces need 0.5 n + 0.25 mm, so 0.75 mm passes one trace and 1.25 mm two. A
 * gap passing fewer than two is a target for a move.
 */
#include "routing/congestion/corridor_relief.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "congestion_boards.h"

namespace router::routing {
namespace {

using namespace congestion_boards;

// Pad indexes keep their defaults, so two gaps with the same footprint indexes stand for the same
// pair of pads in the before and after lists.
PadGap Between(std::uint64_t first, std::uint64_t second, std::uint64_t traces, std::string layer = "F.Cu") {
  PadGap gap;
  gap.first_footprint_index = first;
  gap.second_footprint_index = second;
  gap.traces = traces;
  gap.layer = std::move(layer);
  return gap;
}

// Each case runs with a room cap of 4. Room beyond the cap counts as 4, and so does a pair missing
// from a list: "0 to gone" is a gain from 0 to 4, while a pair that appears with 2 traces has
// dropped from 4 to 2 and spoils the move.
TEST(RoomImproves, TheTargetGainsRoomAndNoTightGapLosesAny) {
  const PadGap target = Between(0, 1, 0);
  struct Case {
    const char* what;
    std::vector<PadGap> before;
    std::vector<PadGap> after;
    bool improves;
  };
  const Case cases[] = {
      {"0 to 1", {target}, {Between(0, 1, 1)}, true},
      {"stays at 1", {Between(0, 1, 1)}, {Between(0, 1, 1)}, false},
      {"0 to gone", {target}, {}, true},
      {"3 to 5 counts as 3 to 4", {Between(0, 1, 3)}, {Between(0, 1, 5)}, true},
      {"another tight gap 2 to 1", {target, Between(2, 3, 2)}, {Between(0, 1, 1), Between(2, 3, 1)}, false},
      {"another gap keeps its room", {target, Between(2, 3, 2)}, {Between(0, 1, 1), Between(2, 3, 2)}, true},
      {"pads newly facing with 2 traces", {target}, {Between(0, 1, 1), Between(4, 5, 2)}, false},
      {"a tight gap vanishes", {target, Between(2, 3, 1)}, {Between(0, 1, 1)}, true},
      {"a tight gap rises to the cap", {target, Between(2, 3, 1)}, {Between(0, 1, 1), Between(2, 3, 4)}, true},
      // One pair of pads on two layers: the later gap in the list counts.
      {"pair on two layers", {Between(0, 1, 1, "F.Cu"), Between(0, 1, 0, "B.Cu")}, {Between(0, 1, 1)}, true},
  };
  for (const Case& c : cases) {
    // The aim is the first gap of `before`, so a case must list its target first. In the case on
    // two layers the aim itself holds 1 trace, yet the pair counts as 0 from its later entry,
    // which makes 1 trace afterwards a gain.
    const PadGap& aim = c.before.front();
    EXPECT_EQ(RoomImproves(c.before, c.after, aim, 4), c.improves) << c.what;
  }
}

// R1 and R2 side by side at y = 40 mm; R1's pad (net 1) has an airwire to
// J1, 25 mm to its right. `r2_x` sets the gap.
Board Corridor(std::int64_t r2_x) {
  // R2 has net 0 and no airwire, so moving it costs no length. With R1's right pad edge at 20.5 mm
  // and R2's left edge at r2_x - 0.5 mm, an r2_x of 21.25 mm leaves a gap of 0.25 mm.
  return BoardWith({OnePadPart("R1", {20 * kMm, 40 * kMm}, 1), OnePadPart("R2", {r2_x, 40 * kMm}),
                    OnePadPart("J1", {45 * kMm, 40 * kMm}, 1)});
}

PlacementRules NudgesOnly() {
  PlacementRules rules;
  // The other move classes stay off, which the tests below see as "rotate", "swap" and "flip" in
  // not_permitted.
  rules.nudge = true;
  return rules;
}

TEST(RelieveCorridors, AMoveMayLengthenTheAirwiresByTheToleranceAndNoMore) {
  // A 0.25 mm gap: R1 is nudged 0.5 mm away, its airwire grows from 25 to
  // 25.5 mm, exactly 2 %.
  Board board = Corridor(21250000);
  // Taken from the first board and used again for the second one below, which differs from it in
  // R2's position alone.
  const RoutingConfig config = QuarterMillimetreConfig(board);
  ReliefOptions options;
  // One kept move ends the search; otherwise a second round would go on widening the gap, which
  // still passes just one trace.
  options.move_budget = 1;
  const ReliefResult kept = RelieveCorridors(board, config, NudgesOnly(), options);
  ASSERT_EQ(kept.kept.size(), 1u);
  EXPECT_EQ(kept.kept[0].part, "R1");
  EXPECT_DOUBLE_EQ(kept.kept[0].airwire_mm_before, 25.0);
  EXPECT_DOUBLE_EQ(kept.kept[0].airwire_mm_after, 25.5);
  // 0.25 mm passes nothing; 0.5 mm more makes 0.75 mm, exactly the width one trace needs, so the
  // nudge is no longer than it has to be.
  EXPECT_EQ(kept.kept[0].traces_before, 0u);
  EXPECT_EQ(kept.kept[0].traces_after, 1u);
  EXPECT_EQ(kept.kept[0].from_x_nm, 20 * kMm);
  // The text gives the shift in millimetres with three decimals, then the gap as part:pad on both
  // sides and the traces it passed before the move.
  EXPECT_EQ(kept.kept[0].description, "nudge R1 by (-0.500, 0.000) mm for R1:1-R2:1 (0 traces)");
  EXPECT_EQ(kept.board.footprints[0].position.x, 19500000);
  EXPECT_EQ(kept.rounds, 1u);  // the budget was reached
  // The same gap moves from one count to the other: closed with 0 traces before, single-trace with
  // 1 after.
  EXPECT_EQ(kept.closed_gaps_before, 1u);
  EXPECT_EQ(kept.closed_gaps_after, 0u);
  EXPECT_EQ(kept.single_trace_gaps_after, 1u);
  EXPECT_DOUBLE_EQ(kept.airwire_mm_after, 25.5);

  // A 0.125 mm gap: a 0.625 mm nudge lengthens it by 2.5 %; the next
  // candidate, R2 moving away, costs no airwire.
  board = Corridor(21125000);
  const ReliefResult refused = RelieveCorridors(board, config, NudgesOnly(), options);
  // 0.75 mm less 0.125 mm asks for a nudge of 0.625 mm, and 25.625 mm against 25 mm is over the
  // tolerance that 25.5 mm just met. The refusal doesn't end the round: the next candidate is
  // still tried and kept.
  ASSERT_EQ(refused.refused.size(), 1u);
  EXPECT_EQ(refused.refused[0].reason, "airwire length");
  EXPECT_EQ(refused.refused[0].move.footprint, 0u);
  ASSERT_EQ(refused.kept.size(), 1u);
  EXPECT_EQ(refused.kept[0].part, "R2");
  // One refused and one kept; candidates counts both.
  EXPECT_EQ(refused.candidates, 2u);
  EXPECT_EQ(refused.refusal_counts, (std::map<std::string, std::uint64_t>{{"airwire length", 1}}));
}

// The before and after figures are still filled in when no move is tried, so a caller can read
// them without looking at the number of rounds.
TEST(RelieveCorridors, ABudgetOfZeroBeginsNoRound) {
  const Board board = Corridor(21250000);
  ReliefOptions options;
  options.move_budget = 0;
  const ReliefResult result = RelieveCorridors(board, QuarterMillimetreConfig(board), NudgesOnly(), options);
  EXPECT_EQ(result.rounds, 0u);
  EXPECT_EQ(result.candidates, 0u);
  EXPECT_EQ(result.board.footprints[0].position, board.footprints[0].position);
  EXPECT_EQ(result.closed_gaps_after, result.closed_gaps_before);
  EXPECT_EQ(result.single_trace_gaps_after, result.single_trace_gaps_before);
  // Compared exactly, not within a tolerance: the board is unchanged, so both lengths must be the
  // same number.
  EXPECT_EQ(result.airwire_mm_after, result.airwire_mm_before);
  EXPECT_EQ(result.not_permitted, (std::vector<std::string>{"rotate", "swap", "flip"}));
}

TEST(RelieveCorridors, RoundsEndWhenNothingIsTightOrNothingIsKept) {
  // Every gap passes two traces or more: one round, no candidate.
  const Board open = Corridor(23 * kMm);
  // R2's pad begins at 22.5 mm, 2 mm from R1's, which passes three traces. The round is counted
  // although it finds no target.
  const ReliefResult nothing = RelieveCorridors(open, QuarterMillimetreConfig(open), NudgesOnly(), {});
  EXPECT_EQ(nothing.rounds, 1u);
  EXPECT_EQ(nothing.candidates, 0u);
  EXPECT_TRUE(nothing.kept.empty());

  // Both parts locked, for different reasons: each text counted on its own.
  Board locked = Corridor(21250000);
  // R1 is locked on the board itself and R2 through the rules. The refusal text tells the two
  // apart, so they must not fall under one key in refusal_counts.
  locked.footprints[0].locked = true;
  PlacementRules rules = NudgesOnly();
  rules.locked_parts = {"R2"};
  const ReliefResult refused = RelieveCorridors(locked, QuarterMillimetreConfig(locked), rules, {});
  // A round that keeps nothing would meet the same board again, so it is the last, even though
  // budget is left.
  EXPECT_EQ(refused.rounds, 1u);
  EXPECT_EQ(refused.candidates, 2u);
  EXPECT_EQ(refused.refusal_counts,
            (std::map<std::string, std::uint64_t>{{"locked (kicad)", 1}, {"locked (rules)", 1}}));
  // A refused move is described in full, like a kept one, with the shift it would have made.
  EXPECT_EQ(refused.refused[0].description, "nudge R1 by (-0.500, 0.000) mm for R1:1-R2:1 (0 traces)");
}

TEST(RelieveCorridors, CapsHoldOverAllRoundsAndEachRoundWorksOnTheLastKeptMove) {
  // Round 1 nudges R1 by 0.5 mm (0 to 1 trace); round 2 would nudge it
  // 0.5 mm more, past its 0.6 mm cap from where it started, so R2 moves.
  const Board board = Corridor(21250000);
  PlacementRules rules = NudgesOnly();
  // The cap is measured from R1's first position: 0.5 mm fits under 0.6 mm, but the second nudge
  // would bring the total to 1 mm. Measured per round, both nudges would pass.
  rules.part_caps["R1"] = 600000;
  ReliefOptions options;
  // R1 moved by 1 mm in all would add 4 % to its 25 mm airwire. A tolerance of 10 % allows that,
  // which leaves the cap as the reason for the refusal.
  options.airwire_tolerance = 0.1;
  const ReliefResult result = RelieveCorridors(board, QuarterMillimetreConfig(board), rules, options);
  ASSERT_EQ(result.kept.size(), 2u);
  EXPECT_EQ(result.kept[0].part, "R1");
  EXPECT_EQ(result.kept[1].part, "R2");
  EXPECT_EQ(result.kept[1].traces_before, 1u);
  EXPECT_EQ(result.kept[1].traces_after, 2u);
  // The length round 1 left behind, not the 25 mm of the start: each round measures against the
  // last kept move.
  EXPECT_DOUBLE_EQ(result.kept[1].airwire_mm_before, 25.5);
  ASSERT_EQ(result.refused.size(), 1u);
  EXPECT_EQ(result.refused[0].reason, "beyond the cap");
  EXPECT_EQ(result.rounds, 3u);  // the third finds no target left
  // Each candidate ends up either kept or refused, so the two lists add up to the count.
  EXPECT_EQ(result.candidates, result.kept.size() + result.refused.size());
  EXPECT_EQ(result.single_trace_gaps_after, 0u);
}

TEST(RelieveCorridors, ARotationThatPartsThePadsReportsTheRoomCap) {
  // R1 has pads 3 mm apart along x, its pad 2 0.1 mm from R2; turned by 90
  // degrees about its centre, pad 2 no longer faces R2's pad.
  Footprint r1 = OnePadPart("R1", {20 * kMm, 40 * kMm});
  // Pad 2 reaches to 22.0 mm and R2's pad begins at 22.1 mm. After a quarter turn R1's pads lie at
  // y = 38.5 and 41.5 mm and cover 38 to 39 and 41 to 42 mm, clear of the 39.5 to 40.5 mm of R2's
  // pad.
  r1.pads = {SquarePad("1", {-1500000, 0}, 0), SquarePad("2", {1500000, 0}, 0)};
  const Board board = BoardWith({r1, OnePadPart("R2", {22600000, 40 * kMm})});
  PlacementRules rules;
  rules.rotate = true;
  rules.nudge = true;
  rules.swap = true;
  rules.flip = true;
  ReliefOptions options;
  options.move_budget = 1;
  // Pads that no longer face each other have no gap to measure, so traces_after takes this value
  // in the rotation below.
  options.room_cap = 5;
  const ReliefResult result = RelieveCorridors(board, QuarterMillimetreConfig(board), rules, options);
  // R1's own pads are 2 mm apart edge to edge, room for three traces: below the cap of 5, but not
  // tight.
  EXPECT_EQ(result.tight_gaps_inside_a_part, 0u);
  // Even with the four classes allowed one entry remains. It is a longer text with "not carried
  // out", unlike the bare class name that marks a class the rules forbid.
  ASSERT_EQ(result.not_permitted.size(), 1u);
  EXPECT_NE(result.not_permitted[0], "flip");
  EXPECT_NE(result.not_permitted[0].find("not carried out"), std::string::npos);
  // The nudge of R1 comes first and is kept: the first passing candidate wins.
  ASSERT_EQ(result.kept.size(), 1u);
  EXPECT_EQ(result.kept[0].move.move_class, MoveClass::Nudge);

  // With nudging allowed the rotation would never be reached, because the nudge is tried first and
  // uses up the budget of one.
  PlacementRules turn_only;
  turn_only.rotate = true;
  const ReliefResult turned = RelieveCorridors(board, QuarterMillimetreConfig(board), turn_only, options);
  ASSERT_EQ(turned.kept.size(), 1u);
  EXPECT_EQ(turned.kept[0].move.move_class, MoveClass::Rotate);
  EXPECT_EQ(turned.kept[0].traces_after, 5u);
  EXPECT_EQ(turned.not_permitted, (std::vector<std::string>{"nudge", "swap", "flip"}));
}

TEST(RelieveCorridors, CountsTightGapsInsideOnePart) {
  Footprint part = OnePadPart("U1", {20 * kMm, 40 * kMm});
  // The pads are 0.5 mm apart, too little for one trace. Moving the part carries both pads along,
  // so no move could widen this gap.
  part.pads.push_back(SquarePad("2", {1500000, 0}, 0));
  const Board board = BoardWith({part});
  const ReliefResult result = RelieveCorridors(board, QuarterMillimetreConfig(board), NudgesOnly(), {});
  EXPECT_EQ(result.tight_gaps_inside_a_part, 1u);
  EXPECT_EQ(result.candidates, 0u);  // never a target
}

// Fills in the members EmitRelief is checked on; positions and traces_before keep their defaults.
// The gap is the same for each move, whichever part is named.
KeptMove Kept(std::string part, MoveClass move_class, std::int64_t from_angle, std::int64_t to_angle) {
  KeptMove kept;
  kept.part = std::move(part);
  kept.move.move_class = move_class;
  kept.move.to_angle_millidegrees = to_angle;
  // R1 is put first on purpose: the event names the gap "C2:2-R1:1", so the two ends are ordered
  // by name and not by their place in the gap.
  kept.move.gap.first_reference = "R1";
  kept.move.gap.first_pad_number = "1";
  kept.move.gap.second_reference = "C2";
  kept.move.gap.second_pad_number = "2";
  kept.from_angle_millidegrees = from_angle;
  // Reads kept.part because `part` has already been moved from.
  kept.description = "rotate " + kept.part;
  kept.traces_after = 4;
  return kept;
}

ReliefResult TwoKeptThreeRefused() {
  ReliefResult result;
  // Negative angles, so that the events have to bring them into one turn: -90000 becomes 270000
  // and -45000 becomes 315000.
  result.kept = {Kept("R1", MoveClass::Rotate, -90000, 90000), Kept("R2", MoveClass::Nudge, 0, -45000)};
  for (const char* reason : {"the room test", "airwire length", "locked (kicad)"}) {
    ReliefResult::Refused refused;
    refused.move.move_class = MoveClass::Swap;
    refused.description = "swap R3 and R4";
    refused.reason = reason;
    result.refused.push_back(refused);
  }
  return result;
}

TEST(EmitRelief, KeptMovesFirstRefusedOnlyAtDecisionLevel) {
  const ReliefResult result = TwoKeptThreeRefused();
  struct Case {
    TraceLevel level;
    std::uint64_t kept;
    std::uint64_t refused;
  };
  const Case cases[] = {{TraceLevel::Off, 0, 0},
                        {TraceLevel::Summary, 2, 0},
                        {TraceLevel::Iterations, 2, 0},
                        {TraceLevel::Decisions, 2, 3},
                        {TraceLevel::FullGeometry, 2, 3}};
  // Kept moves appear from Summary upwards, refused ones from Decisions upwards. A fresh sink for
  // each level keeps the counts apart.
  for (const Case& c : cases) {
    MemoryTraceSink sink(c.level, {});
    EmitRelief(RoutingTraceContext(sink), result);
    EXPECT_EQ(sink.CountOf(TraceEvent::PlacementMoveKept), c.kept);
    EXPECT_EQ(sink.CountOf(TraceEvent::PlacementMoveRefused), c.refused);
  }
  EmitRelief(RoutingTraceContext(), result);  // no sink: nothing, no failure

  MemoryTraceSink sink(TraceLevel::Decisions, {});
  EmitRelief(RoutingTraceContext(sink), result);
  const std::vector<RoutingTraceEnvelope>& events = sink.Events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].type, TraceEvent::PlacementMoveKept);
  EXPECT_EQ(events[1].type, TraceEvent::PlacementMoveKept);
  EXPECT_EQ(events[2].type, TraceEvent::PlacementMoveRefused);
  EXPECT_EQ(events[0].decision, TraceDecision::Accepted);
  EXPECT_TRUE(events[0].reason_code.empty());
  // The vector is compared as a whole, so the order of the fields is checked along with their
  // names and values.
  const std::vector<TraceField> kept_fields = {
      TraceText("mode", "relief"),
      TraceText("class", "rotate"),
      TraceText("part", "R1"),
      TraceText("move", "rotate R1"),
      TraceNanometres("from_x_nm", 0),
      TraceNanometres("from_y_nm", 0),
      TraceCount("from_angle_millidegrees", 270000),  // -90 degrees, within one turn
      TraceNanometres("to_x_nm", 0),
      TraceNanometres("to_y_nm", 0),
      TraceCount("to_angle_millidegrees", 90000),
      TraceText("gap", "C2:2-R1:1"),
      TraceCount("traces_before", 0),
      TraceCount("traces_after", 4)};
  EXPECT_EQ(events[0].fields, kept_fields);
  EXPECT_EQ(events[1].fields[9], TraceCount("to_angle_millidegrees", 315000));
  EXPECT_EQ(events[3].decision, TraceDecision::Rejected);
  // The code is the same for a refused move whatever stopped it; the actual cause stands in the
  // "reason" field. Events 3 and 4 are the second and third refusals, in the order they were
  // recorded.
  EXPECT_EQ(events[3].reason_code, "PLACEMENT_MOVE_REFUSED");
  EXPECT_EQ(events[3].fields,
            (std::vector<TraceField>{TraceText("mode", "relief"), TraceText("class", "swap"),
                                     TraceText("move", "swap R3 and R4"), TraceText("reason", "airwire length")}));
  EXPECT_EQ(events[4].fields[3], TraceText("reason", "locked (kicad)"));
}

}  // namespace
}  // namespace router::routing
