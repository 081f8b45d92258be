/*
 * Folds hand-made results of the pipeline's later stages into a run and checks what the run then
 * reports. The tests start from a grid stage that joined nothing, describe what the hand-off or
 * the shove stage produced, and pass that to FoldCombinedRoute with the options saying which
 * stages were on and the board they left. The hand-off and the later stages report in separate
 * parts of the run, while Selected() shows whose copper and counts the run carries afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/product_state.h"
#include "product_state_support.h"

namespace router::app {
namespace {

// A run whose grid stage routed nothing of the board's two nets.
ProductRun GridRun() {
  ProductRun run;
  run.comparison.emplace();
  routing::MazeTreeRouteResult& selected = run.comparison->baseline;
  // Nets 1 and 2 with one open connection each give the "before" counts; joining GND alone must
  // therefore leave one net and one connection open.
  selected.scope.net_ids = {1, 2};
  selected.unrouted_nets = 2;
  selected.branch_metrics.unrouted_connections = 2;
  return run;
}

// Rip-up stays off, so shove alone decides whether the fold has a later stage to report.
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
  pipeline::CombinedRoutingResult combined;
  state.FoldCombinedRoute(run, combined, Stages(true, false), state.BoardData());
  ASSERT_TRUE(run.hand_off);
  EXPECT_EQ(*run.hand_off, (ProductRun::HandOff{0, 0, 0, 0, 0, 0, 0, false, "Nothing to hand over."}));
  EXPECT_FALSE(run.later_stages);

  // With every later stage off and no outcome, the run stays as it was.
  ProductRun untouched = GridRun();
  state.FoldCombinedRoute(untouched, combined, Stages(false, false), state.BoardData());
  EXPECT_FALSE(untouched.hand_off);
}

TEST_F(BoardFolderTest, AHandOffNotKeptJoinsNoMore) {
  const ProductState state = Opened();
  ProductRun run = GridRun();
  pipeline::CombinedRoutingResult combined;
  combined.topological.emplace();
  // One segment from pad to pad on net 1 joins GND and leaves /SIG open, so a kept hand-off counts
  // one connection.
  combined.topological->realisation.preview.segments.push_back({kR1Gnd, kR2Gnd, 0, 250000, 1});
  combined.hand_off_kept = false;
  state.FoldCombinedRoute(run, combined, Stages(true, false), state.BoardData());
  ASSERT_TRUE(run.hand_off);
  EXPECT_EQ(run.hand_off->note, "Joined no more than the grid router; not kept.");
  // The copper was there but was not kept, so the count after falls back to the count before.
  EXPECT_EQ(run.hand_off->connections_after, run.hand_off->connections_before);
  EXPECT_TRUE(run.Selected()->preview.segments.empty());

  combined.hand_off_kept = true;
  ProductRun kept = GridRun();
  state.FoldCombinedRoute(kept, combined, Stages(true, false), state.BoardData());
  EXPECT_EQ(kept.hand_off->connections_after, 1u);
  EXPECT_EQ(kept.hand_off->note, "");
  EXPECT_EQ(kept.Selected()->preview.segments.size(), 1u);
  EXPECT_EQ(kept.Selected()->branch_metrics.routed_connections, 1u);
  EXPECT_EQ(kept.Selected()->unrouted_nets, 1u);
  EXPECT_EQ(kept.Selected()->routed_nets, 1u);
}

TEST_F(BoardFolderTest, LaterStageCopperThatLostATrackOfTheBoardIsNotTaken) {
  Board with_stub = ReadBoard();
  // The stub starts on R1's GND pad and ends in the open, so it joins nothing, yet it is copper
  // the board already had.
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
  state.FoldCombinedRoute(run, combined, Stages(false, true), routed);
  ASSERT_TRUE(run.later_stages);
  EXPECT_TRUE(run.later_stages->given_up);
  // The joined GND connection is reported as given up, and connections_after stays at the grid's
  // 0.
  EXPECT_EQ(run.later_stages->given_up_connections, 1u);
  EXPECT_EQ(run.later_stages->connections_after, 0u);
  EXPECT_TRUE(run.Selected()->preview.segments.empty());
  // The pipeline's own notes come first, then one line per stage with seconds to one decimal: 0.44
  // becomes 0.4.
  EXPECT_EQ(run.later_stages->notes,
            (std::vector<std::string>{"a note", "grid took 0.4 s", "shove took 12.0 s"}));

  // Keeping the stub, the later stages' copper is taken with its count.
  routed.tracks.push_back(with_stub.tracks.back());
  routed.RebuildDerivedData();
  ProductRun taken = GridRun();
  state.FoldCombinedRoute(taken, combined, Stages(false, true), routed);
  EXPECT_FALSE(taken.later_stages->given_up);
  EXPECT_EQ(taken.later_stages->connections_after, 1u);
  // The routed board holds two tracks, but the stub was there before, so one segment counts as the
  // run's copper.
  EXPECT_EQ(taken.Selected()->preview.segments.size(), 1u);
  EXPECT_EQ(taken.Selected()->branch_metrics.unrouted_connections, 1u);
}

}  // namespace
}  // namespace router::app
