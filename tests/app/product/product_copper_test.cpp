/*
 * Follows copper from a finished run onto the working board and back off it. FinishRun stores a
 * run, KeepRoute lays its copper and drops the run, and ClearRoutedCopper removes both laid and
 * pending copper. WorkingCopper turns what was added into text, which another state can take in
 * through SetWorkingCopper or AdoptCopper.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/product/product_state.h"
#include "pipeline/copper_text.h"
#include "product_state_support.h"

namespace router::app {
namespace {

TEST_F(BoardFolderTest, KeepingLaysTheRunsCopperAndEmptyCopperIsNotKept) {
  ProductState state = Opened();
  EXPECT_FALSE(state.KeepRoute());
  state.FinishRun(RunWithCopper({}));
  // Refusing an empty run leaves it in place, whereas a successful keep consumes it.
  EXPECT_FALSE(state.KeepRoute());
  EXPECT_TRUE(state.Run());
  state.FinishRun(RunWithCopper(GndTrack()));
  const std::uint64_t open = state.RemainingConnections();
  EXPECT_TRUE(state.KeepRoute());
  EXPECT_FALSE(state.Run());
  EXPECT_EQ(state.BoardData().tracks.size(), 1u);
  // The track joins the two GND pads, which closes exactly one connection.
  EXPECT_EQ(state.RemainingConnections(), open - 1);
  EXPECT_TRUE(state.HasRouterCopper());
}

TEST_F(BoardFolderTest, ClearingCountsEveryPieceAndAlwaysDropsTheRun) {
  ProductState state = Opened();
  state.FinishRun(RunWithCopper({}));
  EXPECT_EQ(state.ClearRoutedCopper(), 0u);
  EXPECT_FALSE(state.Run());
  state.FinishRun(RunWithCopper(GndTrack()));
  ASSERT_TRUE(state.KeepRoute());
  state.FinishRun(RunWithCopper(GndTrack()));
  // One piece is the track kept on the board, the other is the same track in the run still
  // pending.
  EXPECT_EQ(state.ClearRoutedCopper(), 2u);
  EXPECT_TRUE(state.BoardData().tracks.empty());
}

TEST_F(BoardFolderTest, WorkingCopperIsTheTextOfWhatWasAdded) {
  ProductState state = Opened();
  EXPECT_EQ(state.WorkingCopper().copper, "");
  EXPECT_EQ(state.WorkingCopper().cleared_pieces, 0u);
  state.FinishRun(RunWithCopper(GndTrack()));
  ASSERT_TRUE(state.KeepRoute());
  const WorkingCopperText text = state.WorkingCopper();
  EXPECT_FALSE(text.copper.empty());

  ProductState other = Opened();
  other.SetWorkingCopper(text.copper);
  EXPECT_EQ(other.BoardData().tracks.size(), 1u);
  const std::optional<Board> file = other.FileBoardWith(text.copper);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->tracks.size(), 1u);
}

TEST_F(BoardFolderTest, AdoptingEmptyTextChangesNothingButTheNote) {
  ProductState state = Opened();
  state.FinishRun(RunWithCopper(GndTrack()));
  EXPECT_FALSE(state.AdoptCopper(""));
  EXPECT_TRUE(state.Run());
  EXPECT_TRUE(state.AdoptNote().empty());

  // Without a finishing style the copper is adopted as it is.
  ProductState source = Opened();
  source.FinishRun(RunWithCopper(GndTrack()));
  ASSERT_TRUE(source.KeepRoute());
  // An empty style switches finishing off, so the note stays empty.
  state.Settings().finish_style.clear();
  EXPECT_TRUE(state.AdoptCopper(source.WorkingCopper().copper));
  EXPECT_FALSE(state.Run());
  EXPECT_EQ(state.BoardData().tracks.size(), 1u);
  EXPECT_EQ(state.AdoptNote(), "");
}

TEST_F(BoardFolderTest, AdoptedCopperIsFinishedOnAKiCadBoard) {
  ProductState source = Opened();
  source.FinishRun(RunWithCopper(GndTrack()));
  ASSERT_TRUE(source.KeepRoute());
  ProductState state = Opened();
  EXPECT_TRUE(state.AdoptCopper(source.WorkingCopper().copper));
  EXPECT_EQ(state.AdoptNote().rfind("finished (clothoid,fillet): ", 0), 0u) << state.AdoptNote();
  // Finishing may reshape the copper but must leave as many connections open as the source had.
  EXPECT_EQ(state.RemainingConnections(), source.RemainingConnections());
}

}  // namespace
}  // namespace router::app
