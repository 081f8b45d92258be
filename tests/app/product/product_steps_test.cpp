/*
 * Drives the routing steps in two halves: RunStep works on a const state and hands back a
 * StepOutcome, and ApplyStep is what changes the board. An outcome can carry a note, a whole board
 * of copper, or record lines with ordered copper, and applying it returns false if nothing took
 * effect. StepRefusal is tested on its own, comparing a board before and after. The copper to work
 * on comes from the finished run, or from the board itself once the run is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "app/product/product_state.h"
#include "app/product/routing_steps.h"
#include "pipeline/copper_text.h"
#include "product_state_support.h"

namespace router::app {
namespace {

// These steps need routed copper and give the same note without it. Relieving is in kAllSteps but
// not here, so its answer on a bare board is not pinned.
constexpr RoutingStep kCopperSteps[] = {RoutingStep::RemovingVias, RoutingStep::Shortening, RoutingStep::Tidying,
                                        RoutingStep::Finishing};
constexpr RoutingStep kAllSteps[] = {RoutingStep::RemovingVias,  RoutingStep::Shortening,
                                     RoutingStep::Tidying,       RoutingStep::Finishing,
                                     RoutingStep::Relieving,     RoutingStep::PlayingRecord,
                                     RoutingStep::TryingDeadEndMoves};

// The GND track from R1 to R2 with two idle tracks, an idle arc and three
// idle vias of GND that touch nothing.
routing::RoutePreview GndTrackWithIdleCopper() {
  routing::RoutePreview copper = GndTrack();
  copper.segments.push_back({{100000000, 95000000}, {102000000, 95000000}, 0, 250000, 1});
  copper.segments.push_back({{100000000, 125000000}, {102000000, 125000000}, 0, 250000, 1});
  // The arc counts as a track in Tidying's note: two idle segments and this arc make its 3
  // track(s).
  copper.arcs.push_back({{130000000, 95000000}, {131000000, 96000000}, {132000000, 95000000}, 0, 250000, 1});
  for (const Point at : {Point{100000000, 110000000}, Point{105000000, 125000000}, Point{130000000, 125000000}}) {
    copper.vias.push_back({at, 800000, 400000, 1, 0, 1});
  }
  return copper;
}

TEST_F(BoardFolderTest, StepsWithoutABoardOrCopperAnswerWithANote) {
  const ProductState empty;
  ProductState dsn;
  dsn.LoadDsn(ReadBoard(), specctra::ImportContext{}, specctra::ImportReport{}, folder_ / "b.dsn");
  const ProductState bare = Opened();
  for (const RoutingStep step : kAllSteps) {
    // The board and its kind are checked before anything the step itself needs, so every step
    // gives the same answer here.
    EXPECT_EQ(empty.RunStep(step, nullptr, "").note, "No board.");
    EXPECT_EQ(dsn.RunStep(step, nullptr, "").note, "Steps work on KiCad boards.");
  }
  for (const RoutingStep step : kCopperSteps) {
    const StepOutcome outcome = bare.RunStep(step, nullptr, "");
    EXPECT_EQ(outcome.note, "No routed copper to work on.");
    EXPECT_FALSE(outcome.copper.has_value());
  }
  // The placement steps still run.
  EXPECT_EQ(bare.RunStep(RoutingStep::TryingDeadEndMoves, nullptr, "").note,
            "Route first: moves at a dead end start from a route.");
  // A record with its header line and nothing more is accepted and plays nothing.
  EXPECT_EQ(bare.RunStep(RoutingStep::PlayingRecord, nullptr, "%PELLMARK-RECORD 1\n").note,
            "Record played: 0 applied, 0 refused.");
}

TEST_F(BoardFolderTest, CopperStepsWorkOnTheRunsCopperAndKeepOnlyWhatOpensNothing) {
  ProductState state = Opened();
  state.FinishRun(RunWithCopper(GndTrackWithIdleCopper()));
  const StepOutcome tidy = state.RunStep(RoutingStep::Tidying, nullptr, "");
  EXPECT_EQ(tidy.note, "Removed 3 track(s) and 3 via(s) that joined nothing.");
  ASSERT_TRUE(tidy.copper.has_value());
  EXPECT_EQ(tidy.copper->tracks.size(), 1u);
  EXPECT_TRUE(tidy.copper->track_arcs.empty());
  EXPECT_TRUE(tidy.copper->vias.empty());

  state.FinishRun(RunWithCopper(GndTrack()));
  EXPECT_EQ(state.RunStep(RoutingStep::RemovingVias, nullptr, "").note,
            "No via removed: there are no vias to remove");
  // With no finish style and curves off there is nothing for Finishing to apply, so it answers
  // with a note although copper is there.
  state.Settings().finish_style.clear();
  state.Settings().curves.mode = routing::CurveMode::Off;
  EXPECT_EQ(state.RunStep(RoutingStep::Finishing, nullptr, "").note, "Choose a finishing style in Settings.");
}

TEST_F(BoardFolderTest, ACandidateThatOpensConnectionsIsRefusedBeforeItsFindingsAreCounted) {
  const ProductState state = Opened();
  const routing::RoutingConfig config = state.NativeRunConfig();
  Board routed = state.BoardData();
  routed.tracks.push_back(TrackOf(kR1Gnd, kR2Gnd, 1, "GND"));
  routed.tracks.push_back(TrackOf({111500000, 105000000}, {121500000, 115000000}, 2, "/SIG"));
  routed.RebuildDerivedData();
  ASSERT_TRUE(routed.airwires.empty());
  // The bare board opens both connections; a GND track across both /SIG
  // pads also adds findings, but the open connections are named first.
  Board crossing = state.BoardData();
  crossing.tracks.push_back(TrackOf({111500000, 104000000}, {121500000, 116000000}, 1, "GND"));
  crossing.RebuildDerivedData();
  // The routed board has no open connection and the bare one has two, GND and /SIG.
  EXPECT_EQ(StepRefusal(routed, state.BoardData(), config), "Not kept: it would open 2 connection(s).");
  EXPECT_EQ(StepRefusal(routed, crossing, config), "Not kept: it would open 2 connection(s).");
  // A board compared with itself is kept: only findings beyond those already there count against a
  // candidate.
  const std::string added = StepRefusal(crossing, crossing, config);
  EXPECT_EQ(added, "");
  Board more = crossing;
  // A second GND track leaves no more connections open than before, so this time the added
  // findings decide.
  more.tracks.push_back(TrackOf({111500000, 106000000}, {121500000, 114000000}, 1, "GND"));
  more.RebuildDerivedData();
  const std::string refusal = StepRefusal(crossing, more, config);
  // rfind from position 0 tests the start only, which leaves the number of added findings open.
  EXPECT_EQ(refusal.rfind("Not kept: it would add ", 0), 0u) << refusal;
  EXPECT_EQ(StepRefusal(more, crossing, config), "");  // fewer findings are kept
}

TEST_F(BoardFolderTest, ApplyingAStepSaysWhetherItChangedTheBoard) {
  ProductState state = Opened();
  PermitSwapsAndReassignments(state);
  state.FinishRun(RunWithCopper(GndTrack()));

  StepOutcome note_only;
  note_only.note = "Nothing idle to remove.";
  EXPECT_FALSE(state.ApplyStep(note_only));
  EXPECT_TRUE(state.Run().has_value());

  StepOutcome refused;
  refused.record_lines = {"FLIP R1"};
  // A refused line must leave the run as it was, since its copper still fits the unmoved parts.
  EXPECT_FALSE(state.ApplyStep(refused));
  EXPECT_TRUE(state.Run().has_value());

  // Copies are taken before the swap; references into the board would show the new positions
  // afterwards.
  const Point r1 = state.BoardData().footprints[0].position;
  const Point r2 = state.BoardData().footprints[1].position;
  Board moved_copper = state.BoardData();
  moved_copper.tracks.push_back(TrackOf(kR1Gnd, kR2Gnd, 1, "GND"));
  StepOutcome dead_end;
  dead_end.step = RoutingStep::TryingDeadEndMoves;
  dead_end.record_lines = {"SWAP R1 R2"};
  dead_end.changes = {"{}"};
  dead_end.ordered_copper = pipeline::OrderedCopper(moved_copper);
  EXPECT_TRUE(state.ApplyStep(dead_end));
  // The run's copper was laid for the old placement, so the run goes and the ordered copper stands
  // on the board.
  EXPECT_FALSE(state.Run().has_value());
  EXPECT_EQ(state.BoardData().footprints[0].position, r2);
  EXPECT_EQ(state.BoardData().footprints[1].position, r1);

  // Moved parts come first when saving: a copy of the file would put them
  // back, so none is written, whatever copper the board holds.
  const SaveResult saved = state.SaveTo(folder_ / "moved.kicad_pcb");
  EXPECT_FALSE(saved.written);
  EXPECT_EQ(saved.message,
            "parts were moved: no routed copy is written until a placement writer exists; save the placement record "
            "and the changes instead");
  // The message alone does not prove that nothing was written, so the folder is checked too.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "moved.kicad_pcb"));
  ASSERT_EQ(state.BoardData().tracks.size(), 1u);  // the ordered copper, not a replay
  // Copper on the board beyond its moved source is routed copper.
  EXPECT_EQ(state.RunStep(RoutingStep::RemovingVias, nullptr, "").note,
            "No via removed: there are no vias to remove");

  state.FinishRun(RunWithCopper(GndTrack()));
  StepOutcome copper;
  // A copper step hands over a whole board that replaces the present one: its empty track list
  // removes the track laid above instead of adding nothing to it.
  copper.copper = state.BoardData();
  copper.copper->tracks.clear();
  EXPECT_TRUE(state.ApplyStep(copper));
  EXPECT_FALSE(state.Run().has_value());
  EXPECT_TRUE(state.BoardData().tracks.empty());
}

}  // namespace
}  // namespace router::app
