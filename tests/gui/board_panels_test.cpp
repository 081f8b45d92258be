// The placement, session, record and instance panels drawn without a
// window over the fixture board: the moves made saved beside the board,
// session states recorded and labelled by their parents, the trace level's
// combo, the room a trace finds between pads and the signature that keeps
// it, and a DSN design that shows neither placement nor session.

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <string>

#include "analyses_test_support.h"
#include "app/records/move_record.h"
#include "gui/board_analyses.h"
#include "rules/rule_lua_text.h"

namespace router::gui {
namespace {

TEST(InstanceSignature, CountsPartsAndNetsAndTheTraceClassInWholeNanometres) {
  Board board;
  board.footprints.resize(12);
  board.nets.resize(34);
  app::ProductSettings settings;
  settings.trace_width_mm = 0.25;
  settings.clearance_mm = 0.2;
  EXPECT_EQ(InstanceSignature(board, settings), "12:34:250000:200000");
  // Truncated towards zero, not rounded.
  settings.trace_width_mm = 0.0000019;
  // 0.0000019 mm is 1.9 nm and gives 1. The product for 0.3 mm must not land just under 300000, or
  // the truncation would give 299999.
  settings.clearance_mm = 0.3;
  EXPECT_EQ(InstanceSignature(board, settings), "12:34:1:300000");
}

// Draws canvas panels on headless frames, with the board already open. A test draws a panel,
// clicks a label through the same drawing function, and then reads texts and buttons from the last
// frame or looks into the canvas.
class BoardPanels : public AnalysesTest {
 protected:
  void DrawPanels(const std::function<void()>& panels) { DrawAlone(frames_, ImVec2(600, 880), panels); }
  void DrawPlacement() {
    DrawPanels([&] { canvas_.DrawPlacementPanel(); });
  }
  void DrawSession() {
    DrawPanels([&] { canvas_.DrawSessionPanel(); });
  }
  void ClickIn(const std::function<void()>& draw, std::string_view id) { ClickOn(frames_, id, draw); }
  // The window's own script lets parts be nudged, so a move record plays.
  void AllowNudges() {
    rules::Declaration nudge;
    nudge.id = "placement.nudge";
    nudge.parameters.emplace("enabled", rules::FlagValue(true));
    // The board is open already, so the script written beside it is picked up by the reload that
    // follows.
    Write(folder_ / "amp.rules.lua", rules::WindowRuleScript("amp.kicad_pcb", {nudge}));
    canvas_.ReloadRuleScripts();
    ASSERT_TRUE(canvas_.product_state.RuleScriptError().empty()) << canvas_.product_state.RuleScriptError();
  }
  // The held run lays the first `pads` header tracks.
  void Hold(int pads) {
    // A new run replaces the one held before, so Hold(3) after Hold(2) leaves three segments, not
    // five.
    routing::RoutePreview copper;
    for (int pad = 1; pad <= pads; ++pad) copper.segments.push_back(HeaderTrack(pad));
    canvas_.FinishRun(HeldRun(canvas_.product_state.RunConfig(), copper));
  }
};

TEST_F(BoardPanels, NothingMovedShowsNoSaveButtonAndPlayWaitsForAPath) {
  DrawPlacement();
  ClickIn([&] { DrawPlacement(); }, "Placement");
  EXPECT_TRUE(TextHolds("Nothing moved.")) << LastFrameText();
  // With nothing to save the two buttons are not drawn at all, whereas Play is drawn but disabled.
  EXPECT_EQ(Drawn("Save the record"), nullptr);
  EXPECT_EQ(Drawn("Save the changes"), nullptr);
  ASSERT_NE(Drawn("Play"), nullptr);
  EXPECT_FALSE(Drawn("Play")->enabled);
  EXPECT_TRUE(Drawn("Relieve now")->enabled) << "a board without router copper may be relieved";
  // One character is enough: the button asks for text in the path field, and does so when the
  // panel is drawn next.
  canvas_.record_to_play[0] = 'r';
  DrawPlacement();
  EXPECT_TRUE(Drawn("Play")->enabled);
}

TEST_F(BoardPanels, TheMovesAreSavedAsARecordAndAsAChangesFile) {
  AllowNudges();
  app::StepOutcome outcome;
  outcome.step = app::RoutingStep::Relieving;
  outcome.record_lines = {"MOVE J2 X0.1 Y0"};
  outcome.changes = {R"({"kind":"move","part":"J2"})", R"({"kind":"nudge","part":"J2"})"};
  ASSERT_TRUE(canvas_.ApplyStep(outcome));
  DrawPlacement();
  ClickIn([&] { DrawPlacement(); }, "Placement");
  // The count is of record lines: one line here, although two changes came with it.
  EXPECT_TRUE(TextHolds("1 move(s); a copy waits on the placement writer.")) << LastFrameText();

  ClickIn([&] { DrawPlacement(); }, "Save the changes");
  const std::filesystem::path changes = folder_ / "amp.placement-changes.json";
  EXPECT_EQ(FileText(changes),
            R"({"board_written":false,"changes":[{"kind":"move","part":"J2"},{"kind":"nudge","part":"J2"}]})"
            "\n");
  EXPECT_NE(LogText().find("changes saved: " + changes.string()), std::string::npos) << LogText();
  ClickIn([&] { DrawPlacement(); }, "Save the record");
  const std::filesystem::path record = folder_ / "amp.record.txt";
  EXPECT_EQ(FileText(record), app::RecordText(outcome.record_lines));
  EXPECT_EQ(FileText(record).rfind(app::kRecordHeader, 0), 0u);
  EXPECT_NE(LogText().find("record saved: " + record.string()), std::string::npos);

  // A change that is no JSON object would break the file: it is not written.
  app::StepOutcome broken;
  broken.step = app::RoutingStep::Relieving;
  broken.record_lines = {"MOVE J2 X0.1 Y0"};
  broken.changes = {"]"};
  // The step is accepted with the broken change; the check comes when the file is saved.
  ASSERT_TRUE(canvas_.ApplyStep(broken));
  DrawPlacement();
  ClickIn([&] { DrawPlacement(); }, "Save the changes");
  EXPECT_NE(LogText().find("could not write " + changes.string() + ": a placement change is not a JSON object"),
            std::string::npos)
      << LogText();
  // The file saved earlier has a single closing bracket. Had the broken change been written, there
  // would be two, and the first and last positions would differ.
  EXPECT_EQ(FileText(changes).find(']'), FileText(changes).rfind(']'));
}

TEST_F(BoardPanels, MovesWithoutChangesWriteAnEmptyArray) {
  AllowNudges();
  app::StepOutcome outcome;
  outcome.step = app::RoutingStep::Relieving;
  outcome.record_lines = {"MOVE J2 X0 Y0.1"};
  ASSERT_TRUE(canvas_.ApplyStep(outcome));
  DrawPlacement();
  ClickIn([&] { DrawPlacement(); }, "Placement");
  ClickIn([&] { DrawPlacement(); }, "Save the changes");
  EXPECT_EQ(FileText(folder_ / "amp.placement-changes.json"), "{\"board_written\":false,\"changes\":[]}\n");
}

TEST_F(BoardPanels, SessionStatesAreLabelledByTheirParentsAndResumeWaitsForOne) {
  DrawSession();
  EXPECT_TRUE(TextHolds("amp.session.sqlite")) << LastFrameText();
  EXPECT_EQ(Drawn("Resume from this state"), nullptr);
  for (int state = 1; state <= 4; ++state) {
    Hold(state);
    // The note holds a format specifier. Here it is copied through "%s", and the panel must show
    // it as plain text too, not expand it.
    if (state == 4) std::snprintf(canvas_.session_note.data(), canvas_.session_note.size(), "%s", "four %s");
    DrawSession();
    ClickIn([&] { DrawSession(); }, "Record this board");
  }
  // Recording uses the note up, so it cannot end up on the next state.
  EXPECT_EQ(canvas_.session_note[0], '\0');
  EXPECT_EQ(canvas_.session_message.rfind("stored as state 4: ", 0), 0u) << canvas_.session_message;
  EXPECT_NE(LogText().find("session: stored as state 4: "), std::string::npos);
  DrawSession();
  // The first state has no parent and shows its bare number; each later one names the state
  // recorded just before it.
  ASSERT_NE(Drawn("1"), nullptr) << LastFrameText();
  EXPECT_NE(Drawn("2 <- 1"), nullptr);
  ASSERT_NE(Drawn("4 <- 3"), nullptr);
  EXPECT_TRUE(TextHolds("window: four %s")) << LastFrameText();
  // The button exists once there are states, but stays disabled until one is selected.
  EXPECT_FALSE(Drawn("Resume from this state")->enabled);

  ClickIn([&] { DrawSession(); }, "2 <- 1");
  EXPECT_EQ(canvas_.selected_state, 2);
  canvas_.unrouted_nets = {3};
  ClickIn([&] { DrawSession(); }, "Resume from this state");
  EXPECT_EQ(canvas_.session_message, "resumed from state 2");
  EXPECT_TRUE(canvas_.unrouted_nets.empty());
  // State 2 was recorded while two header tracks were held.
  EXPECT_EQ(canvas_.product_state.BoardData().tracks.size(), 2u);
}

TEST_F(BoardPanels, TheTraceLevelShowsSummaryForALevelOutOfRangeUntilOneIsChosen) {
  canvas_.Settings().view.trace_log = true;
  canvas_.Settings().view.trace_level = 0;
  const auto draw = [&] { DrawPanels([&] { canvas_.DrawRecordPanel(); }); };
  draw();
  ASSERT_NE(Drawn("##trace-level"), nullptr);
  EXPECT_TRUE(TextHolds("Summary")) << LastFrameText();
  // Showing Summary for level 0 must not write a level into the settings; that waits for a choice
  // from the list.
  EXPECT_EQ(canvas_.Settings().view.trace_level, 0);
  ClickIn(draw, "##trace-level");
  draw();  // the list opens on the frame after the click
  ClickIn(draw, "Decisions");
  EXPECT_EQ(canvas_.Settings().view.trace_level, 3);
  // The trace checkbox is locked while a run is going; the empty run below ends it before the
  // canvas is destroyed.
  canvas_.BeginRun();
  draw();
  EXPECT_FALSE(Drawn("Write a trace log next to the board")->enabled);
  canvas_.FinishRun(app::ProductRun{});
}

TEST_F(BoardPanels, TheRoomIsMeasuredOncePerSignatureAndAClosedGapIsRed) {
  canvas_.Settings().trace_width_mm = 0.25;
  canvas_.Settings().clearance_mm = 0.2;
  const auto draw = [&] { DrawPanels([&] { canvas_.DrawInstancePanel(); }); };
  draw();
  const std::string first = canvas_.instance_signature;
  EXPECT_EQ(first, InstanceSignature(canvas_.product_state.BoardData(), canvas_.Settings()));
  // One trace and a clearance on either side: 0.25 + 2 * 0.2 = 0.65 mm, and further down 0.3 + 0.4
  // = 0.7 mm.
  EXPECT_TRUE(TextHolds("A trace of this class needs 0.650 mm to pass between two pads.")) << LastFrameText();
  EXPECT_TRUE(TextHolds("Tightest gap ")) << LastFrameText();
  EXPECT_TRUE(TextHolds("What these mean: docs/user-guide.md"));
  // Drawn again unchanged: the view is the one measured.
  const std::size_t gaps = canvas_.instance_view.tightest_gaps.size();
  // Cutting the list short marks it: a second measurement would bring back the full number, as the
  // wider trace does further down.
  canvas_.instance_view.tightest_gaps.resize(1);
  draw();
  EXPECT_EQ(canvas_.instance_view.tightest_gaps.size(), 1u);

  canvas_.Settings().trace_width_mm = 0.3;
  draw();
  EXPECT_NE(canvas_.instance_signature, first);
  EXPECT_EQ(canvas_.instance_view.tightest_gaps.size(), gaps);
  EXPECT_TRUE(TextHolds("needs 0.700 mm")) << LastFrameText();

  // A part moved leaves the counts as they were: the board's revision
  // has the room measured again.
  AllowNudges();
  app::StepOutcome moved;
  moved.step = app::RoutingStep::Relieving;
  moved.record_lines = {"MOVE J2 X0.1 Y0"};
  ASSERT_TRUE(canvas_.ApplyStep(moved));
  // The signature is the same after the move, so it cannot tell that the gaps have changed; until
  // the next draw the stored revision lags behind the board's.
  EXPECT_EQ(InstanceSignature(canvas_.product_state.BoardData(), canvas_.Settings()), canvas_.instance_signature);
  EXPECT_NE(canvas_.instance_revision, canvas_.board_revision);
  draw();
  EXPECT_EQ(canvas_.instance_revision, canvas_.board_revision);

  // A class too wide for the headers' 2 mm pitch: no trace fits.
  canvas_.Settings().trace_width_mm = 1.5;
  draw();
  ASSERT_FALSE(canvas_.instance_view.tightest_gaps.empty());
  // The class needs 1.5 + 2 * 0.2 = 1.9 mm, which at a pitch of 2 mm would leave 0.1 mm for the
  // pads. The list starts with the tightest gap.
  EXPECT_EQ(canvas_.instance_view.tightest_gaps.front().traces, 0u);
  EXPECT_TRUE(TextHolds(" gap(s) admit no trace at all.")) << LastFrameText();
}

TEST_F(BoardPanels, ADsnDesignShowsNeitherPlacementNorSession) {
  canvas_.Load(kTestData / "specctra" / "two_resistors.dsn");
  // Needed for the checks below to mean anything: without a board the panels could be absent for
  // that reason alone.
  ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  DrawPanels([&] {
    canvas_.DrawPlacementPanel();
    canvas_.DrawSessionPanel();
  });
  EXPECT_EQ(Drawn("Placement"), nullptr);
  EXPECT_EQ(Drawn("Record this board"), nullptr);
  EXPECT_FALSE(TextHolds("Session"));
}

}  // namespace
}  // namespace router::gui
