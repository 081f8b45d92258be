/*
 * Runs MovesAtDeadEnd on small boards where one connection is walled in by a ring of foreign
 * copper, and checks which part swaps and pin reassignments are proposed, kept or refused. The
 * board builders place the parts so that a known move opens the way, and single flags then take
 * that chance away. Each run gets the board, the counts of designer copper, a routing
 * configuration, the placement rules and a limit on moves. The last test feeds hand-made
 * transactions to EmitDeadEnd and reads the events back from a memory sink.
 */
#include "app/records/placement_transactions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "congestion/congestion_boards.h"

namespace router::app {
namespace {

using routing::congestion_boards::BoardWith;
using routing::congestion_boards::OnePadPart;
using routing::congestion_boards::SquarePad;
using routing::fixtures::kMm;

Point At(std::int64_t x_mm, std::int64_t y_mm) { return {x_mm * kMm, y_mm * kMm}; }

// Works on its own copy of the part and gives the one name to its pads that carry a net. Pads on
// net 0 get an empty name, so an unconnected part stays unnamed.
Footprint Named(Footprint part, const char* net_name) {
  for (Pad& pad : part.pads) pad.net_name = pad.net == 0 ? "" : net_name;
  return part;
}

// U1:2 of net A reaches R3:1 only through a closed ring of net C round R3;
// R7, declared equal to R3, stands in the open.
struct SwapBoard {
  // The case tables below fill these flags by position, so a new flag belongs at the end; one put
  // in between would silently shift the meaning of the existing rows.
  bool r7_on_back = false;
  bool r7_locked = false;
  bool r3_locked = false;
  bool r7_enclosed = false;
  bool u1_pin_3 = false;  // U1:3 of net B alone, swappable with U1:2

  [[nodiscard]] Board Make() const {
    Footprint u1 = routing::fixtures::Part("U1", At(5, 15), {SquarePad("2", {}, 1)});
    if (u1_pin_3) u1.pads.push_back(SquarePad("3", {0, 3 * kMm}, 2));
    Footprint r3 = OnePadPart("R3", At(30, 15), 1);
    r3.locked = r3_locked;
    Footprint r7 = OnePadPart("R7", At(15, 25), 0, r7_on_back ? "B.Cu" : "F.Cu");
    r7.locked = r7_locked;
    // The list order fixes the footprint indices the tests use: U1 is 0, R3 is 1 and R7 is 2.
    Board board = BoardWith({Named(u1, "A"), Named(r3, "A"), r7}, 40, 30);
    // The ring lies 3 mm round R3 on net 3, foreign to the net 1 connection that has to get
    // through.
    routing::fixtures::Enclose(board, At(30, 15), 3 * kMm, 3);
    if (r7_enclosed) routing::fixtures::Enclose(board, At(15, 25), 3 * kMm, 3);
    // Has to come last, after the parts and rings are in place, so that the derived data matches
    // the finished board.
    board.RebuildDerivedData();
    return board;
  }
};

// Counts all copper already on the board as the designer's, so it must be called on the input
// board before any routing. The rings belong to it, and so does the stub of ReassignBoard.
DesignerCopper AllDesigners(const Board& board) {
  return {board.tracks.size(), board.track_arcs.size(), board.vias.size()};
}

// Permits swaps between R3 and R7 and nothing else; tests that need reassignment or a distance cap
// add it to the returned copy.
routing::PlacementRules SwapRules() {
  routing::PlacementRules rules;
  rules.swap = true;
  rules.equivalent_groups = {{"R3", "R7"}};
  return rules;
}

// Overrides the worker count of the shared configuration, with 0 unless the caller names one.
routing::RoutingConfig ConfigOf(const Board& board, std::uint64_t net_workers = 0) {
  routing::RoutingConfig config = routing::congestion_boards::QuarterMillimetreConfig(board);
  config.net_workers = net_workers;
  return config;
}

TEST(MovesAtDeadEnd, KeepsASwapThatClosesTheConnectionAndStopsWhenNothingIsLeftOpen) {
  const Board board = SwapBoard{}.Make();
  // The limit of 200 is far above the single transaction expected, so the search ends because no
  // connection is left open and not because the limit ran out.
  const DeadEndResult result = MovesAtDeadEnd(board, AllDesigners(board), ConfigOf(board), SwapRules(), 200);
  ASSERT_EQ(result.transactions.size(), 1u);
  const DeadEndTransaction& swap = result.transactions[0];
  EXPECT_EQ(swap.description, "swap R3 and R7 for U1:2 - R3:1");
  EXPECT_TRUE(swap.kept);
  EXPECT_EQ(swap.outcome, "");
  // Indices into the footprints of the board: 1 is R3, the walled-in end, and 2 is R7, which
  // changes places with it.
  EXPECT_EQ(swap.move.part, 1u);
  EXPECT_EQ(swap.move.other_part, 2u);
  EXPECT_EQ(result.kept, 1u);
  EXPECT_EQ(result.open_before, 1u);
  EXPECT_EQ(result.open_after, 0u);
  // R3 keeps its index and takes over R7's old place at (15, 25), outside the ring.
  EXPECT_EQ(result.board.footprints[1].position, At(15, 25));
  // The result carries the copper routed after the swap, not just the moved parts.
  EXPECT_GT(result.board.tracks.size(), board.tracks.size());
  // A swap moves parts and leaves the pads' nets alone, so no net change is reported.
  EXPECT_TRUE(result.pad_net_changes.empty());
  EXPECT_EQ(board.footprints[1].position, At(30, 15));  // the input board is never changed
}

TEST(MovesAtDeadEnd, ProposesNothingOrRecordsWhyTheMoveDidNotStay) {
  struct Case {
    const char* name;
    SwapBoard board;
    bool swap_permitted;
    bool capped;
    std::uint64_t limit;
    // An empty list means the move was never proposed; an entry means it was proposed, recorded
    // and not kept.
    std::vector<std::string> outcomes;
  };
  // The first five rows stop the swap before it becomes a transaction: no permission, no limit,
  // parts on different sides, or a lock on either part. With R7 walled in as well, the swap is
  // tried but just moves R3 from one ring into another, so 1 open connection stays 1 and an equal
  // count is no gain.
  const Case cases[] = {
      {"no permission", {}, false, false, 200, {}},
      {"limit 0", {}, true, false, 0, {}},
      {"different sides", {true, false, false, false}, true, false, 200, {}},
      {"second part locked", {false, true, false, false}, true, false, 200, {}},
      {"first part locked", {false, false, true, false}, true, false, 200, {}},
      {"no gain", {false, false, false, true}, true, false, 200, {"no gain (1 -> 1 open)"}},
      {"refused by the rules", {}, true, true, 200, {"placement: beyond the cap"}},
  };
  for (const Case& c : cases) {
    const Board board = c.board.Make();
    routing::PlacementRules rules = SwapRules();
    rules.swap = c.swap_permitted;
    rules.swap_capped = c.capped;
    // Set for every row but in force only where swap_capped is true. The swap is about 18 mm long,
    // 15 mm across and 10 mm up, so a cap of 1 mm refuses it.
    rules.cap_nm = kMm;
    const DeadEndResult result = MovesAtDeadEnd(board, AllDesigners(board), ConfigOf(board), rules, c.limit);
    std::vector<std::string> outcomes;
    for (const DeadEndTransaction& transaction : result.transactions) {
      outcomes.push_back(transaction.outcome);
      EXPECT_FALSE(transaction.kept) << c.name;
      EXPECT_EQ(transaction.open_before, 1u) << c.name;
      // A move that does not stay reports the unchanged count, even when the rules refused it
      // before routing.
      EXPECT_EQ(transaction.open_after, 1u) << c.name;
    }
    EXPECT_EQ(outcomes, c.outcomes) << c.name;
    EXPECT_EQ(result.kept, 0u) << c.name;
    EXPECT_EQ(result.open_after, result.open_before) << c.name;
    // Together with the track count this shows that a tried move is fully taken back: neither the
    // part's new place nor its trial copper remains.
    EXPECT_EQ(result.board.footprints[1].position, board.footprints[1].position) << c.name;
    EXPECT_EQ(result.board.tracks.size(), board.tracks.size()) << c.name;
  }
}

TEST(MovesAtDeadEnd, ASwapTheRulesRefuseIsRecordedButLeavesTheLimitToRoutedMoves) {
  SwapBoard layout;
  // Gives U1 a second pin, so that besides the swap there is a reassignment to propose at the same
  // dead end.
  layout.u1_pin_3 = true;
  const Board board = layout.Make();
  routing::PlacementRules rules = SwapRules();
  rules.swap_capped = true;
  rules.cap_nm = kMm;
  rules.reassign = true;
  rules.swappable_pins = {{"U1", {"2", "3"}}};
  struct Case {
    std::uint64_t limit;
    std::vector<std::string> outcomes;
  };
  // With a limit of 0 not even the refused swap is recorded. With a limit of 1 two transactions
  // appear, because the count covers moves that reach routing. The reassignment brings no gain
  // since R3 still sits inside its ring.
  const Case cases[] = {
      {0, {}},
      // The refused swap comes first and is not counted: the reassignment
      // is still routed within a limit of one.
      {1, {"placement: beyond the cap", "no gain (1 -> 1 open)"}},
  };
  for (const Case& c : cases) {
    const DeadEndResult result = MovesAtDeadEnd(board, AllDesigners(board), ConfigOf(board), rules, c.limit);
    std::vector<std::string> outcomes;
    for (const DeadEndTransaction& transaction : result.transactions) outcomes.push_back(transaction.outcome);
    EXPECT_EQ(outcomes, c.outcomes) << c.limit;
    EXPECT_EQ(result.kept, 0u);
  }
}

// J1:2 of net A sits in a ring of net C; J1:3, swappable with it, carries
// net B alone and stands in the open.
Board ReassignBoard(const char* reference, bool j1_locked, std::int32_t net_of_pad_3, bool designer_stub) {
  Footprint u1 = Named(routing::fixtures::Part("U1", At(5, 15), {SquarePad("2", {}, 1)}), "A");
  Footprint j1 = routing::fixtures::Part(reference, At(25, 15),
                                         {SquarePad("2", {}, 1), SquarePad("3", {10 * kMm, 0}, net_of_pad_3)});
  j1.pads[0].net_name = "A";
  // The name has to follow the net number: on net 1 both pins carry A and exchanging them would
  // change nothing.
  j1.pads[1].net_name = net_of_pad_3 == 1 ? "A" : "B";
  j1.locked = j1_locked;
  Board board = BoardWith({u1, j1}, 40, 30);
  routing::fixtures::Enclose(board, At(25, 15), 3 * kMm, 3);
  // The stub starts on J1:2 and stays inside the ring. It is added before the copper is counted,
  // so it ranks as the designer's and blocks the reassignment.
  if (designer_stub) board.tracks.push_back(routing::fixtures::MakeTrack(At(25, 15), At(25, 16), "F.Cu", 1));
  board.RebuildDerivedData();
  return board;
}

TEST(MovesAtDeadEnd, ReassignsSwappablePinsUnlessTheDesignersCopperReachesThePart) {
  routing::PlacementRules rules;
  // Swaps stay off, so the transactions seen here can be nothing but reassignments.
  rules.reassign = true;
  struct Case {
    const char* reference;
    bool locked;
    std::int32_t net_of_pad_3;
    bool designer_stub;
    std::vector<std::string> descriptions;
  };
  const Case cases[] = {
      {"J1", false, 2, false, {"reassign J1:2 (A) <-> J1:3 (B) for U1:2 - J1:2"}},
      // A lock of the board file does not stop a reassignment, and an end
      // text with two colons splits at the last one.
      {"X:J1", true, 2, false, {"reassign X:J1:2 (A) <-> X:J1:3 (B) for U1:2 - X:J1:2"}},
      {"J1", false, 1, false, {}},  // the two pins already carry the same net
      {"J1", false, 2, true, {}},   // designer copper reaches J1
  };
  for (const Case& c : cases) {
    // The pin group names its part by reference, so it has to be set anew for each row.
    rules.swappable_pins = {{c.reference, {"2", "3"}}};
    const Board board = ReassignBoard(c.reference, c.locked, c.net_of_pad_3, c.designer_stub);
    const DeadEndResult result = MovesAtDeadEnd(board, AllDesigners(board), ConfigOf(board), rules, 200);
    std::vector<std::string> descriptions;
    for (const DeadEndTransaction& transaction : result.transactions) descriptions.push_back(transaction.description);
    EXPECT_EQ(descriptions, c.descriptions) << c.reference;
    // Rows without a proposal end here, as the checks below expect a kept move.
    if (c.descriptions.empty()) continue;
    EXPECT_EQ(result.kept, 1u);
    EXPECT_EQ(result.open_after, 0u);
    EXPECT_EQ(result.pad_net_changes,
              std::vector<std::string>{std::string(c.reference) + ":2 A <-> " + c.reference + ":3 B"});
    // Pad 0 is pin 2, which started on net A; the exchange reached the board itself and not just
    // the report.
    EXPECT_EQ(result.board.footprints[1].pads[0].net_name, "B");
  }
}

// Repeats one run with 1 and with 16 net workers. Tracks are compared index by index, so their
// order has to agree as well as their shapes.
TEST(MovesAtDeadEnd, GivesTheSameBoardAndTransactionsWithOneOrSixteenNetWorkers) {
  const Board board = SwapBoard{}.Make();
  const DeadEndResult one = MovesAtDeadEnd(board, AllDesigners(board), ConfigOf(board, 1), SwapRules(), 200);
  const DeadEndResult sixteen = MovesAtDeadEnd(board, AllDesigners(board), ConfigOf(board, 16), SwapRules(), 200);
  EXPECT_EQ(one.transactions, sixteen.transactions);
  // Asserted, not just expected, because the loop below uses one board's count to index both.
  ASSERT_EQ(one.board.tracks.size(), sixteen.board.tracks.size());
  for (std::size_t i = 0; i < one.board.tracks.size(); ++i) {
    EXPECT_EQ(one.board.tracks[i].start, sixteen.board.tracks[i].start);
    EXPECT_EQ(one.board.tracks[i].end, sixteen.board.tracks[i].end);
    EXPECT_EQ(one.board.tracks[i].layer, sixteen.board.tracks[i].layer);
  }
  EXPECT_EQ(one.board.vias.size(), sixteen.board.vias.size());
}

TEST(EmitDeadEnd, WritesOneEventPerTransactionWithTheReasonOnlyWhenNotKept) {
  DeadEndResult result;
  // The move's first number selects the kind, 0 for a swap and 1 for a reassignment, and its sixth
  // is the net that the event reports.
  result.transactions.push_back({DeadEndMove{0, 1, 2, 0, 0, 4, "U1:2", "R3:1"}, "swap R3 and R7", true, "", 2, 1});
  result.transactions.push_back({DeadEndMove{1, 3, 3, 0, 1, 5, "U1:2", "J1:2"}, "reassign", false,
                                 "no gain (5 -> 6 open)", 5, 6});
  EmitDeadEnd(routing::RoutingTraceContext{}, result);  // no sink: nothing to emit to

  routing::MemoryTraceSink sink(routing::TraceLevel::Decisions, {});
  EmitDeadEnd(routing::RoutingTraceContext(sink), result);
  // One event per transaction, in the order of the list, so the indices below match the two
  // entries above.
  ASSERT_EQ(sink.Events().size(), 2u);
  const routing::RoutingTraceEnvelope& kept = sink.Events()[0];
  EXPECT_EQ(kept.type, routing::TraceEvent::PlacementMoveKept);
  EXPECT_EQ(kept.net_id, 4);
  EXPECT_EQ(kept.decision, routing::TraceDecision::Accepted);
  EXPECT_EQ(kept.reason_code, "");
  ASSERT_EQ(kept.fields.size(), 5u);
  EXPECT_EQ(routing::TraceFieldText(kept.fields[0]), "dead_end");
  EXPECT_EQ(routing::TraceFieldText(kept.fields[1]), "swap");
  EXPECT_EQ(routing::TraceFieldText(kept.fields[2]), "swap R3 and R7");
  EXPECT_EQ(routing::TraceFieldText(kept.fields[4]), "1");
  const routing::RoutingTraceEnvelope& refused = sink.Events()[1];
  EXPECT_EQ(refused.type, routing::TraceEvent::PlacementMoveRefused);
  EXPECT_EQ(refused.net_id, 5);
  EXPECT_EQ(refused.decision, routing::TraceDecision::Rejected);
  // The code is the same fixed word for a refusal, while the particular reason travels as text in
  // a sixth field. A kept move has five fields and an empty code.
  EXPECT_EQ(refused.reason_code, "PLACEMENT_MOVE_REFUSED");
  ASSERT_EQ(refused.fields.size(), 6u);
  EXPECT_EQ(routing::TraceFieldText(refused.fields[1]), "reassign");
  EXPECT_EQ(refused.fields[5].name, "reason");
  EXPECT_EQ(routing::TraceFieldText(refused.fields[5]), "no gain (5 -> 6 open)");
}

}  // namespace
}  // namespace router::app
