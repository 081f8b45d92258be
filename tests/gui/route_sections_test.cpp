// The Route, Result and Save sections of the Routing tab, drawn without a
// window from runs made up for them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

class RouteSections : public FolderTest {
 protected:
  void Draw() {
    frames_.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 880));
      ui::Begin("Inspector");
      canvas_.DrawRouteSection();
      canvas_.DrawResultSection();
      ImGui::End();
    });
  }
  // A run whose copper joins the headers' first 4 - `unrouted` pads.
  app::ProductRun Routed(std::uint64_t unrouted) {
    routing::RoutePreview copper;
    for (int pad = 1; pad <= 4 - static_cast<int>(std::min<std::uint64_t>(unrouted, 4)); ++pad) {
      copper.segments.push_back(HeaderTrack(pad));
    }
    app::ProductRun run = HeldRun(canvas_.product_state.RunConfig(), copper);
    run.comparison->baseline.status = unrouted == 0 ? routing::RouteRunStatus::Complete : routing::RouteRunStatus::Partial;
    run.comparison->baseline.branch_metrics.routed_connections = 1;
    run.comparison->baseline.branch_metrics.unrouted_connections = unrouted;
    return run;
  }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
};

TEST_F(RouteSections, AResultNamesItsPassesAndOffersTheRoutedCopy) {
  std::filesystem::copy_file(kFourNetsAndALonePad, board_, std::filesystem::copy_options::overwrite_existing);
  canvas_.Load(board_);
  app::ProductRun run = Routed(0);
  run.comparison->passes = 3;
  run.comparison->best_pass = 1;
  run.comparison->unrouted_per_pass = {5, 2, 4};
  canvas_.FinishRun(std::move(run));
  Draw();
  EXPECT_TRUE(TextHolds("Passes: 3, best was pass 2")) << LastFrameText();
  EXPECT_TRUE(TextHolds("Unrouted per pass: 5 2 4"));
  EXPECT_TRUE(TextHolds("Copper: 80.000 mm in 4 segments, 0 arcs, 0 vias"));
  EXPECT_TRUE(TextHolds("Validator: no findings"));
  const NotedItem* only_unrouted = Drawn("Show only unrouted nets");
  ASSERT_NE(only_unrouted, nullptr);
  EXPECT_FALSE(only_unrouted->enabled);
  EXPECT_EQ(only_unrouted->tooltip, "Every net routed.");
  const NotedItem* save = Drawn("Save routed copy (.kicad_pcb)...");
  ASSERT_NE(save, nullptr);
  EXPECT_TRUE(save->enabled);

  // One pass: no pass lines.
  canvas_.FinishRun(Routed(0));
  Draw();
  EXPECT_FALSE(TextHolds("Passes:"));
  EXPECT_FALSE(TextHolds("Unrouted per pass"));
}

// The grid stage joined one connection, validated badly and counted the
// lone pad's net as unrouted; the later stages joined the rest, and their
// own count is one short. The section tells what the copy makes, as the
// command line judges the copy it writes.
TEST_F(RouteSections, TheResultTellsWhatTheCopyMakesNotWhatTheGridStageFound) {
  std::filesystem::copy_file(kFourNetsAndALonePad, board_, std::filesystem::copy_options::overwrite_existing);
  canvas_.Load(board_);
  ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  app::ProductRun run = Routed(3);
  ASSERT_EQ(run.comparison->baseline.preview.segments.size(), 1u);
  routing::MazeTreeRouteResult& grid = run.comparison->baseline;
  grid.routed_nets = 1;
  grid.unrouted_nets = 4;
  grid.branch_metrics.route_length_nm = 20'000'000;
  grid.validation.findings = {{"ROUTING_SEGMENT_COLLISION", "a"}, {"ROUTING_SEGMENT_COLLISION", "b"}};
  for (const std::int32_t net : {1, 2, 3, 4, 5}) {
    routing::NetTreeRouteRecord record;
    record.intent.net_id = net;
    record.outcome = net == 1 ? routing::NetOutcome::Routed : routing::NetOutcome::Unrouted;
    record.routed_branches = net == 1 ? 1 : 0;
    record.unrouted_branches = net == 1 || net == 5 ? 0 : 1;
    grid.nets.push_back(record);
  }
  run.kept.emplace();
  for (const int pad : {1, 2, 3, 4}) run.kept->copper.segments.push_back(HeaderTrack(pad));
  run.kept->routed_connections = 3;
  run.kept->unrouted_connections = 1;
  canvas_.FinishRun(std::move(run));
  Draw();
  EXPECT_TRUE(TextHolds("Nets routed: 4 of 4 attempted; 0 declared poured")) << LastFrameText();
  EXPECT_TRUE(TextHolds("Branches: 4 routed, 0 unrouted, 0 poured"));
  EXPECT_TRUE(TextHolds("Copper: 80.000 mm in 4 segments, 0 arcs, 0 vias"));
  EXPECT_TRUE(TextHolds("Validator: no findings")) << LastFrameText();
  // A row for each net with a connection to make, each routed.
  for (const char* row : {"| 1 | 1 / 1 | routed |", "| 2 | 1 / 1 | routed |", "| 3 | 1 / 1 | routed |",
                          "| 4 | 1 / 1 | routed |"}) {
    EXPECT_TRUE(TextHolds(row)) << row;
  }
  EXPECT_FALSE(TextHolds("| 5 |"));
  EXPECT_FALSE(TextHolds("unrouted |"));
  EXPECT_EQ(Drawn("Show only unrouted nets")->tooltip, "Every net routed.");
  EXPECT_TRUE(canvas_.unrouted_nets.empty());
}

TEST_F(RouteSections, ARefusedRunShowsOnlyWhatBlockedIt) {
  canvas_.Load(board_);
  app::ProductRun refused;
  refused.blocking_codes = {"ROUTING_CONFIG_INVALID", "LAYER_STACKUP_UNUSABLE"};
  canvas_.FinishRun(std::move(refused));
  Draw();
  EXPECT_TRUE(TextHolds("Not routed. Blocked by:\nROUTING_CONFIG_INVALID\nLAYER_STACKUP_UNUSABLE")) << LastFrameText();
  EXPECT_EQ(Drawn("Save routed copy (.kicad_pcb)..."), nullptr);
  EXPECT_FALSE(TextHolds("Status:"));
  // Without a run, no result and no save either.
  canvas_.KeepRoute();
  canvas_.ClearCopper();
  Draw();
  EXPECT_FALSE(TextHolds("Result"));
  EXPECT_NE(Drawn("Keep trying"), nullptr);
}

TEST_F(RouteSections, ASessionIsOfferedOnlyForACompleteValidRoute) {
  const std::filesystem::path design = folder_ / "amp.dsn";
  std::filesystem::copy_file(kTestData / "specctra" / "check_session_design.dsn", design);
  canvas_.Load(design);
  ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  struct Case {
    std::uint64_t unrouted;
    bool finding;
    bool enabled;
    const char* tooltip;
  };
  const Case cases[] = {
      {2, false, false, "Not every connection is routed."},
      {2, true, false, "Not every connection is routed."},
      {0, true, false, "The validator raised findings."},
      {0, false, true, "Writes a Specctra session file beside the board."},
  };
  for (const Case& c : cases) {
    app::ProductRun run = Routed(c.unrouted);
    if (c.finding) run.comparison->baseline.validation.findings.push_back({"ROUTING_SEGMENT_COLLISION", "x"});
    canvas_.FinishRun(std::move(run));
    Draw();
    const NotedItem* save = Drawn("Save session (.ses)...");
    ASSERT_NE(save, nullptr) << c.tooltip;
    EXPECT_EQ(save->enabled, c.enabled) << c.tooltip;
    EXPECT_EQ(save->tooltip, c.tooltip);
    // The reason stands under the disabled button too.
    EXPECT_EQ(TextHolds(c.tooltip), !c.enabled) << LastFrameText();
  }
}

TEST_F(RouteSections, TheKeepTryingRoundsAreListedUnderTheSwitch) {
  canvas_.Load(board_);
  canvas_.escalation_log = {"Round 1: 2 unrouted, applying Max expansions 250000 to 1000000.",
                            "Stopped: 2 unrouted, no better than 2."};
  Draw();
  const NotedItem* keep_trying = Drawn("Keep trying");
  ASSERT_NE(keep_trying, nullptr);
  EXPECT_EQ(keep_trying->tooltip, "Apply the suggested remedy and route again.");
  EXPECT_TRUE(TextHolds("Stopped: 2 unrouted, no better than 2."));
}

// A copy saved beside another board's project pairs with it in KiCad: the
// Save section says the project that was there was kept, and which of the
// board's own project files went beside the copy.
TEST_F(RouteSections, TheSaveSaysWhichProjectFilesItWroteAndWhichItKept) {
  std::ofstream(folder_ / "amp.kicad_pro") << "{}\n";
  std::ofstream(folder_ / "amp.kicad_dru") << "(version 1)\n";
  std::ofstream(folder_ / "other.kicad_pro") << "{\"someone\": \"else\"}\n";
  canvas_.Load(board_);
  canvas_.FinishRun(Routed(0));
  canvas_.SaveTo(folder_ / "other.kicad_pcb");
  Draw();
  EXPECT_TRUE(TextHolds("other.kicad_pro was there and was kept: KiCad reads the copy under it, not under "
                        "amp.kicad_pro.\nother.kicad_dru written beside it."))
      << LastFrameText();
  EXPECT_EQ(FileText(folder_ / "other.kicad_pro"), "{\"someone\": \"else\"}\n");
}

// A design's route kept onto the board is still offered as a session, and
// saves as one.
TEST_F(RouteSections, AKeptRouteOfADesignIsOfferedAndSavedAsASession) {
  const std::filesystem::path design = folder_ / "two.dsn";
  std::filesystem::copy_file(kTestData / "specctra" / "two_resistors.dsn", design);
  canvas_.Load(design);
  ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  canvas_.FinishRun(canvas_.product_state.Route());
  canvas_.KeepRoute();
  ASSERT_FALSE(canvas_.product_state.Run().has_value());
  Draw();
  const NotedItem* save = Drawn("Save session (.ses)...");
  ASSERT_NE(save, nullptr) << LastFrameText();
  EXPECT_TRUE(save->enabled);
  EXPECT_EQ(Drawn("Save routed copy (.kicad_pcb)..."), nullptr);
  canvas_.product_state.RequestSave();
  const std::optional<std::filesystem::path> suggested = canvas_.TakeSaveRequest();
  ASSERT_EQ(suggested, folder_ / "two.ses");
  canvas_.SaveTo(*suggested);
  EXPECT_EQ(canvas_.product_state.SaveStatus(), "session written: " + suggested->string());
}

}  // namespace
}  // namespace router::gui
