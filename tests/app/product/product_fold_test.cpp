/*
 * Checks how FoldCombinedRoute merges the result of the later routing stages into a ProductRun
 * that already holds the grid stage's comparison. GridRun builds that starting run, Routed builds
 * the later result with its counts, and Stages picks which stages count as switched on. Folding
 * fills hand_off, later_stages and kept depending on the options and the outcome, while the grid
 * comparison stays as it was. RoutedCopper and the counts then have to agree on whose copper was
 * taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/product/product_state.h"
#include "pipeline/added_copper.h"
#include "pipeline/routed_board.h"
#include "product_state_support.h"

namespace router::app {
namespace {

// A run whose grid stage routed nothing of the board's two nets.
ProductRun GridRun() {
  // The numbers match the opened board: two nets with one open connection each, none of them
  // routed.
  ProductRun run;
  run.comparison.emplace();
  routing::MazeTreeRouteResult& selected = run.comparison->baseline;
  selected.scope.net_ids = {1, 2};
  selected.unrouted_nets = 2;
  selected.branch_metrics.unrouted_connections = 2;
  return run;
}

// Connections made are counted as airwires that went away, for example 2 before and 1 after gives
// 1. The counts are unsigned, so a board with more airwires than its input gives 0 instead of
// wrapping round.
std::uint64_t Joined(const Board& input, const Board& board) {
  return input.airwires.size() > board.airwires.size() ? input.airwires.size() - board.airwires.size() : 0;
}

// The road's result for a route of `input` that ended on `ended`, counted as
// the road counts it; `hand_off` is the kept hand-off's board, when there is one.
std::shared_ptr<const pipeline::RoutedBoard> Routed(pipeline::CombinedRoutingResult combined, const Board& input,
                                                    const Board& ended, const Board* hand_off = nullptr) {
  auto routed = std::make_shared<pipeline::RoutedBoard>();
  routed->added = pipeline::AddedCopper(ended, input, routing::RoutingStackupForBoard(input));
  routed->counts.wanted = input.airwires.size();
  routed->counts.after_grid = 0;  // the grid stage routed nothing
  routed->counts.after_hand_off = hand_off != nullptr ? Joined(input, *hand_off) : 0;
  if (hand_off != nullptr) routed->hand_off_open_nets = pipeline::OpenNets(*hand_off);
  routed->counts.routed = Joined(input, ended);
  // The final board goes into the result before it is moved away; the added copper and counts
  // above are taken from the same board.
  combined.board = ended;
  routed->route = std::move(combined);
  return routed;
}

pipeline::CombinedRoutingOptions Stages(bool hand_off, bool shove) {
  pipeline::CombinedRoutingOptions options;
  options.hand_over_residue = hand_off;
  options.shove = shove;
  options.rip_up = false;
  return options;
}

TEST_F(BoardFolderTest, AHandOffWithoutOutcomeHasNothingToHandOver) {
  const ProductState state = Opened();
  ProductRun run = GridRun();
  // The hand-off is switched on but the result carries none, so the fold still has to write a
  // hand-off entry that says so.
  state.FoldCombinedRoute(run, Routed({}, state.BoardData(), state.BoardData()), Stages(true, false));
  ASSERT_TRUE(run.hand_off);
  EXPECT_EQ(*run.hand_off, (ProductRun::HandOff{0, 0, 0, 0, 0, 0, 0, false, "Nothing to hand over."}));
  EXPECT_FALSE(run.later_stages);

  // With every later stage off and no outcome, the run stays as it was.
  ProductRun untouched = GridRun();
  state.FoldCombinedRoute(untouched, Routed({}, state.BoardData(), state.BoardData()), Stages(false, false));
  EXPECT_FALSE(untouched.hand_off);
  EXPECT_FALSE(untouched.kept);
  EXPECT_TRUE(untouched.route);
}

TEST_F(BoardFolderTest, AHandOffNotKeptJoinsNoMore) {
  const ProductState state = Opened();
  ProductRun run = GridRun();
  const auto with_hand_off = [](bool kept) {
    pipeline::CombinedRoutingResult combined;
    combined.hand_off.emplace().topological.emplace();
    // The hand-off does hold a segment here, so the empty copper checked below comes from kept
    // being false and not from a lack of copper.
    combined.hand_off->topological->realisation.preview.segments.push_back({kR1Gnd, kR2Gnd, 0, 250000, 1});
    combined.hand_off->kept = kept;
    return combined;
  };
  state.FoldCombinedRoute(run, Routed(with_hand_off(false), state.BoardData(), state.BoardData()),
                          Stages(true, false));
  ASSERT_TRUE(run.hand_off);
  EXPECT_EQ(run.hand_off->note, "Joined no more than the grid router; not kept.");
  EXPECT_EQ(run.hand_off->connections_after, run.hand_off->connections_before);
  EXPECT_TRUE(run.RoutedCopper()->segments.empty());

  Board hand_board = state.BoardData();
  // Joins GND and leaves /SIG open, so one of two connections is made. The derived data has to be
  // rebuilt afterwards, because the counts are read from the airwires.
  hand_board.tracks.push_back(TrackOf(kR1Gnd, kR2Gnd, 1, "GND"));
  hand_board.RebuildDerivedData();
  ProductRun kept = GridRun();
  state.FoldCombinedRoute(kept, Routed(with_hand_off(true), state.BoardData(), hand_board, &hand_board),
                          Stages(true, false));
  EXPECT_EQ(kept.hand_off->connections_after, 1u);
  EXPECT_EQ(kept.hand_off->note, "");
  ASSERT_TRUE(kept.kept);
  EXPECT_EQ(kept.RoutedCopper()->segments.size(), 1u);
  EXPECT_EQ(kept.kept->routed_connections, 1u);
  EXPECT_EQ(kept.kept->unrouted_nets, 1u);
  EXPECT_EQ(kept.kept->routed_nets, 1u);
  // The grid stage's comparison is left as it chose.
  EXPECT_TRUE(kept.Selected()->preview.segments.empty());
  // The taken copper is counted in kept; the grid stage's own metrics still say 0.
  EXPECT_EQ(kept.Selected()->branch_metrics.routed_connections, 0u);
}

TEST_F(BoardFolderTest, LaterStageCopperThatLostATrackOfTheBoardIsNotTaken) {
  Board with_stub = ReadBoard();
  // A loose GND stub that belongs to the board before routing. It starts at R1's pad and does not
  // reach R2's, so GND stays open.
  with_stub.tracks.push_back(TrackOf(kR1Gnd, {108500000, 110000000}, 1, "GND"));
  with_stub.RebuildDerivedData();
  ProductState state;
  state.LoadNative(with_stub, board_path_);

  Board routed = ReadBoard();  // the stub is gone, GND is joined
  routed.tracks.push_back(TrackOf(kR1Gnd, kR2Gnd, 1, "GND"));
  routed.RebuildDerivedData();
  pipeline::CombinedRoutingResult combined;
  combined.stage_seconds = {{"grid", 0.44}, {"shove", 12.0}};
  combined.notes = {"a note"};
  ProductRun run = GridRun();
  state.FoldCombinedRoute(run, Routed(std::move(combined), state.BoardData(), routed), Stages(false, true));
  ASSERT_TRUE(run.later_stages);
  EXPECT_TRUE(run.later_stages->given_up);
  // The refused result had joined GND, so 1 connection is given up and the count falls back to the
  // 0 of the grid stage.
  EXPECT_EQ(run.later_stages->given_up_connections, 1u);
  EXPECT_EQ(run.later_stages->connections_after, 0u);
  EXPECT_TRUE(run.RoutedCopper()->segments.empty());
  // The result's own notes come first, then a line per stage in order, with seconds to one
  // decimal: 0.44 becomes 0.4.
  EXPECT_EQ(run.later_stages->notes,
            (std::vector<std::string>{"a note", "grid took 0.4 s", "shove took 12.0 s"}));

  // Keeping the stub, the later stages' copper is taken with its count.
  routed.tracks.push_back(with_stub.tracks.back());
  routed.RebuildDerivedData();
  ProductRun taken = GridRun();
  state.FoldCombinedRoute(taken, Routed({}, state.BoardData(), routed), Stages(false, true));
  EXPECT_FALSE(taken.later_stages->given_up);
  EXPECT_EQ(taken.later_stages->connections_after, 1u);
  // The board now holds two tracks, but the stub was there before routing, so just the new one
  // counts as routed copper.
  EXPECT_EQ(taken.RoutedCopper()->segments.size(), 1u);
  EXPECT_EQ(taken.kept->unrouted_connections, 1u);
  EXPECT_EQ(taken.UnroutedConnections(), 1u);
}

}  // namespace
}  // namespace router::app
