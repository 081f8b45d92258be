#include <gtest/gtest.h>

#include <string>

#include "app/product/product_state.h"
#include "specctra/dsn_reader.h"
#include "product_state_support.h"

namespace router::app {
namespace {

TEST(Millimetres, OneDecimalHalfATenthUp) {
  EXPECT_EQ(Millimetres(0), "0.0 mm");
  EXPECT_EQ(Millimetres(49999), "0.0 mm");
  EXPECT_EQ(Millimetres(50000), "0.1 mm");
  EXPECT_EQ(Millimetres(99999), "0.1 mm");
  EXPECT_EQ(Millimetres(149999), "0.1 mm");
  EXPECT_EQ(Millimetres(1234567), "1.2 mm");
}

TEST_F(BoardFolderTest, TheSuggestedNameSitsBesideTheBoard) {
  ProductState state;
  state.RequestSave();
  EXPECT_FALSE(state.TakeSaveRequest());
  EXPECT_TRUE(state.SaveRequested());  // pending while there is no board
  state = Opened();
  state.RequestSave();
  EXPECT_EQ(state.TakeSaveRequest(), folder_ / "amp_routed.kicad_pcb");
  EXPECT_FALSE(state.TakeSaveRequest());
  state.LoadDsn(ReadBoard(), specctra::ImportContext{}, specctra::ImportReport{}, folder_ / "b.dsn");
  state.RequestSave();
  EXPECT_EQ(state.TakeSaveRequest(), folder_ / "b.ses");
}

TEST_F(BoardFolderTest, ARoutedCopyOnceAndNeverOverAnotherFile) {
  ProductState state = Opened();
  state.FinishRun(RunWithCopper(GndTrack()));
  const std::filesystem::path copy = folder_ / "amp_routed.kicad_pcb";
  const SaveResult saved = state.SaveTo(copy);
  EXPECT_TRUE(saved.written);
  EXPECT_EQ(saved.message, "routed copy written: " + copy.string() + " (1 segments, 0 arcs, 0 vias)");
  EXPECT_EQ(state.SaveStatus(), saved.message);
  const SaveResult again = state.SaveTo(copy);
  EXPECT_FALSE(again.written);
  EXPECT_EQ(again.message.rfind("copy refused: KICAD_WRITE_EXISTS - ", 0), 0u) << again.message;

  // A run with no copper still writes a copy.
  state.FinishRun(RunWithCopper({}));
  EXPECT_EQ(state.SaveTo(folder_ / "empty.kicad_pcb").message,
            "routed copy written: " + (folder_ / "empty.kicad_pcb").string() + " (0 segments, 0 arcs, 0 vias)");
}

TEST_F(BoardFolderTest, ClearedFileCopperIsStillSavedAndSaidSo) {
  Board with_track = ReadBoard();
  with_track.tracks.push_back(TrackOf(kR1Gnd, {108500000, 110000000}, 1, "GND"));
  with_track.RebuildDerivedData();
  ProductState state;
  state.LoadNative(with_track, board_path_);
  ASSERT_EQ(state.ClearRoutedCopper(), 1u);
  EXPECT_EQ(state.SaveTo(folder_ / "a.kicad_pcb").message, "nothing routed to save");

  state.FinishRun(RunWithCopper(GndTrack()));
  const SaveResult saved = state.SaveTo(folder_ / "b.kicad_pcb");
  EXPECT_TRUE(saved.written);
  EXPECT_EQ(saved.message, "routed copy written: " + (folder_ / "b.kicad_pcb").string() +
                               " (1 segments, 0 arcs, 0 vias); 1 piece(s) of the file's own copper were cleared "
                               "here but are still in the file");
}

TEST_F(BoardFolderTest, KeptCopperIsSavedWithoutARun) {
  ProductState state = Opened();
  EXPECT_EQ(state.SaveTo(folder_ / "a.kicad_pcb").message, "nothing routed to save");
  state.FinishRun(RunWithCopper(GndTrack()));
  ASSERT_TRUE(state.KeepRoute());
  EXPECT_TRUE(state.SaveTo(folder_ / "b.kicad_pcb").written);
}

TEST_F(BoardFolderTest, ADsnBoardSavesASessionOnlyFromARun) {
  ProductState state;
  state.LoadDsn(ReadBoard(), specctra::ImportContext{}, specctra::ImportReport{}, folder_ / "b.dsn");
  EXPECT_EQ(state.SaveTo(folder_ / "b.ses").message, "nothing routed to save");
  state.FinishRun(RunWithCopper({}));
  const SaveResult saved = state.SaveTo(folder_ / "b.ses");
  EXPECT_FALSE(saved.written);
  // The empty context states no unit, so nothing can be written.
  EXPECT_EQ(saved.message, "session refused: ROUTE_INCOMPLETE ROUTE_INCOMPLETE SES_ENC_UNIT_TRANSFORM");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "b.ses"));
}

TEST_F(BoardFolderTest, ADsnDesignRoutesUnderItsRulesAndSavesItsSession) {
  specctra::ReadRequest request;
  request.path = std::filesystem::path(QUORVEL_TEST_DATA) / "specctra" / "two_resistors.dsn";
  specctra::ReadResult read = specctra::DsnReader{}.Read(request);
  ASSERT_TRUE(read.board && read.context);
  ProductState state;
  state.LoadDsn(*read.board, *read.context, read.report, request.path);
  const ProductRun run = state.Route();
  EXPECT_TRUE(run.blocking_codes.empty()) << run.blocking_codes.front();
  ASSERT_TRUE(run.comparison);
  // The design's width and its session step of 100 nm, not the settings'.
  EXPECT_EQ(run.config.trace_width, 250000);
  EXPECT_EQ(run.config.output_quantum, 100);
  state.FinishRun(run);
  const SaveResult saved = state.SaveTo(folder_ / "b.ses");
  EXPECT_TRUE(saved.written) << saved.message;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "b.ses"));
}

}  // namespace
}  // namespace router::app
