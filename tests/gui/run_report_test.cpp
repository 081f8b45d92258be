// The run report of the log and the "Routing finished" dialog, drawn
// without a window.

#include "gui/run_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app/records/log_file.h"
#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

// A run over nets 1 to 4 that routed `routed` connections (the tracks of
// the first of them, up to four) and left `unrouted`, refused for each code
// given.
app::ProductRun RunOf(const routing::RoutingConfig& config, std::uint64_t routed, std::uint64_t unrouted,
                      const std::vector<std::string>& codes) {
  routing::RoutePreview copper;
  // Tracks stop at four while the counts below take the full number: `routed` of 6 gives 4 tracks
  // but still reports 6 connections.
  for (int pad = 1; pad <= 4 && static_cast<std::uint64_t>(pad) <= routed; ++pad) {
    copper.segments.push_back(HeaderTrack(pad));
  }
  app::ProductRun run = HeldRun(config, copper);
  routing::MazeTreeRouteResult& result = run.comparison->baseline;
  // The status follows from the open count alone; a test that needs another, such as Cancelled,
  // sets it on the returned run.
  result.status = unrouted == 0 ? routing::RouteRunStatus::Complete : routing::RouteRunStatus::Partial;
  result.branch_metrics.routed_connections = routed;
  result.branch_metrics.unrouted_connections = unrouted;
  // One net is counted for each connection, so both halves of the result line show the same
  // numbers.
  result.routed_nets = routed;
  result.unrouted_nets = unrouted;
  // Repeated codes are kept as separate issues, which is what lets the report count them.
  for (const std::string& code : codes) result.issues.push_back({code, "a connection"});
  return run;
}

// Compares whole lines, not parts of them, and says nothing of their order.
bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What a copy made of the run: its counts and the nets it left open.
CopyFacts Copy(RunCounts counts, std::set<std::int32_t> open_nets) {
  CopyFacts copy;
  copy.counts = counts;
  copy.open_nets = std::move(open_nets);
  return copy;
}

TEST(RunReportLines, CountsThenReasonsByCodeThenRemediesThenOpenNets) {
  const routing::RoutingConfig config;
  // The three equal codes are split by another one, so "3 x" shows that reasons are grouped by
  // code and not by neighbouring issues. The unknown code has no sentence of its own and appears
  // as it is.
  const app::ProductRun open =
      RunOf(config, 6, 4, {"ROUTING_NO_PATH", "ROUTING_ZZ_UNHEARD_OF", "ROUTING_NO_PATH", "ROUTING_NO_PATH"});
  const std::vector<std::string> lines = RunReportLines(open, Copy({6, 4, 6, 4}, {120, 3, 17}));
  // The indexes below need these lines to exist, so a short report ends the test here.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "result: 6 of 10 connections, 6 of 10 nets");
  EXPECT_EQ(lines[1], "why: 3 x copper already laid leaves no legal route");
  EXPECT_EQ(lines[2], "why: 1 x ROUTING_ZZ_UNHEARD_OF");
  // Only the start is compared, leaving the remedy's wording free to change.
  EXPECT_EQ(lines[3].rfind("try next: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines.back(), "open nets: 3, 17, 120");

  const std::vector<std::string> complete = RunReportLines(RunOf(config, 4, 0, {}), Copy({4, 0, 4, 0}, {}));
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0], "result: 4 of 4 connections, 4 of 4 nets");
  // A run without a comparison gives no report, even when the copy's counts are filled in.
  EXPECT_TRUE(RunReportLines(app::ProductRun{}, Copy({4, 0, 4, 0}, {})).empty());
}

TEST(RunReportLines, TheLaterStagesAndPouredNetsHaveTheirLines) {
  app::ProductRun run = RunOf(routing::RoutingConfig{}, 4, 0, {});
  run.comparison->baseline.poured_branches = 3;
  run.comparison->baseline.poured_net_names = {"GND"};
  run.hand_off.emplace();
  run.hand_off->nets_handed_over = 2;
  run.hand_off->wanted = 3;
  run.hand_off->found = 2;
  run.hand_off->realised = 1;
  // 4 before and 5 after make the "1 more than the grid router" of the expected line.
  run.hand_off->connections_before = 4;
  run.hand_off->connections_after = 5;
  run.hand_off->kept = true;
  run.later_stages.emplace();
  run.later_stages->connections_before = 5;
  run.later_stages->connections_after = 6;
  run.later_stages->shoved = 2;
  run.later_stages->rip_up_kept = 1;
  // Connections given up get a second line under the same "shove and rip-up" heading, beside the 5
  // -> 6 line.
  run.later_stages->given_up = true;
  run.later_stages->given_up_connections = 2;
  run.later_stages->notes = {"the shove found room"};
  const std::vector<std::string> lines = RunReportLines(run, Copy({4, 0, 4, 0}, {}));
  EXPECT_TRUE(Holds(lines, "result: 3 connection(s) on 1 poured net(s), not routed by instruction"));
  EXPECT_TRUE(Holds(lines, "hand-off: 2 net(s), 3 connection(s) handed over; 2 found, 1 became copper; kept, 1 more "
                           "than the grid router"));
  EXPECT_TRUE(Holds(lines, "shove and rip-up: 5 -> 6 connection(s); 2 shoved, 1 rip-up(s) kept"));
  EXPECT_TRUE(Holds(lines, "shove and rip-up: 2 more connection(s) not kept: they moved copper the board already had"));
  EXPECT_TRUE(Holds(lines, "combined: the shove found room"));
  // Once the hand-off is not kept, its note takes the place of the "kept, 1 more" ending, while
  // the counts before it stay the same.
  run.hand_off->kept = false;
  run.hand_off->note = "Joined no more than the grid router; not kept.";
  EXPECT_TRUE(Holds(RunReportLines(run, Copy({4, 0, 4, 0}, {})), "hand-off: 2 net(s), 3 connection(s) handed over; 2 found, 1 became "
                                             "copper; Joined no more than the grid router; not kept."));
}

// Draws the dialog alone over a loaded board and works it by key and click. Open hands in a
// made-up run, and the input helpers draw the extra frames needed before the notes show the
// outcome, so a test can check straight after calling them.
class ResultDialog : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    // The host's paths point into the test's own folder, and they are set before the board is
    // loaded. The test of Continue counts on no agent being able to start from there.
    canvas_.SetClusterHostPaths(folder_ / "server", folder_ / "bin");
    canvas_.seams.host_settings = KeepHostLocal;
    canvas_.Load(board_);
    ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  }
  void TearDown() override {
    canvas_.Shutdown();
    FolderTest::TearDown();
  }

  void Open(app::ProductRun run) {
    // The run must be in the canvas before the dialog is drawn from it. The flag is then set by
    // hand, so opening does not hang on what FinishRun decides.
    canvas_.FinishRun(std::move(run));
    canvas_.show_result_dialog = true;
    // A window that fits its contents shows from its second frame, and
    // settles where it stays on the frames after.
    for (int frame = 0; frame < 4; ++frame) Frame();
  }
  void Frame() {
    frames_.Noted([&] { canvas_.DrawResultDialog(); });
  }
  void PressEnter() {
    // The key is down for one drawn frame and up for the next, which makes one press. Left down,
    // it would carry over into later frames, since the state lives in ImGui's IO.
    ImGui::GetIO().KeysDown[compat::kKeyEnter] = true;
    Frame();
    ImGui::GetIO().KeysDown[compat::kKeyEnter] = false;
    Frame();
    Frame();  // the notes list the windows of the frame before
  }
  void Click(const std::string& id) {
    ClickOn(frames_, id, [&] { Frame(); });
    Frame();
    Frame();  // the notes list the windows active in the frame before
  }
  [[nodiscard]] static bool DialogShown() {
    const std::vector<NotedWindow>& windows = LastFrameWindows();
    // The dialog counts as open only if the last noted frame lists a window of exactly this name,
    // so the frames after an input must be drawn before asking.
    return std::any_of(windows.begin(), windows.end(),
                       [](const NotedWindow& window) { return window.name == "Routing finished"; });
  }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
};

TEST_F(ResultDialog, ACompleteRouteLeavesNothingToContinueAndEnterCloses) {
  Open(RunOf(canvas_.product_state.NativeRunConfig(), 4, 0, {}));
  ASSERT_TRUE(DialogShown());
  EXPECT_TRUE(TextHolds("Every connection routed."));
  EXPECT_TRUE(TextHolds("4 of 4 connections, 0 vias, 0.0 s"));
  const NotedItem* continue_button = Drawn("Routing finished::Continue");
  ASSERT_NE(continue_button, nullptr);
  EXPECT_FALSE(continue_button->enabled);
  EXPECT_EQ(continue_button->tooltip, "Nothing left to route.");
  EXPECT_EQ(Drawn("Routing finished::Stop")->tooltip, "Close; the route stays to save.");
  PressEnter();
  EXPECT_FALSE(DialogShown());
  // Enter closes the dialog but keeps the run, which is still there to be saved.
  EXPECT_TRUE(canvas_.product_state.Run().has_value());
}

TEST_F(ResultDialog, AStoppedRouteSaysSoAndContinueKeepsItAndRoutesTheRest) {
  app::ProductRun run = RunOf(canvas_.product_state.NativeRunConfig(), 1, 3, {"ROUTING_EXPANSION_BUDGET_EXHAUSTED"});
  // RunOf makes a run with 3 open connections Partial, so the status is overwritten here. It alone
  // changes the headline from the count of unrouted connections to "Stopped before finishing."
  run.comparison->baseline.status = routing::RouteRunStatus::Cancelled;
  // Copied before the dialog opens, because Continue raises the setting itself.
  const std::int32_t expansions = canvas_.Settings().maximum_expansions;
  Open(std::move(run));
  EXPECT_TRUE(TextHolds("Stopped before finishing."));
  EXPECT_TRUE(TextHolds("Try next"));
  EXPECT_TRUE(Drawn("Routing finished::Continue")->enabled);
  EXPECT_EQ(Drawn("Routing finished::Continue")->tooltip, "Keep, try the checked, route the rest.");
  Click("Routing finished::Continue");
  EXPECT_FALSE(DialogShown());
  // The route asked for starts the orchestrator on its own thread first.
  ASSERT_TRUE(Eventually([&] { return !canvas_.host_starting.load(); }, std::chrono::seconds(60)));
  // The flag only says that the start has ended; its outcome is taken up by this poll on the
  // test's thread, so the poll comes before the checks on the message.
  canvas_.PollOrchestratorStart();
  // Kept, the remedy applied, and the route asked for (no agent here).
  EXPECT_FALSE(canvas_.product_state.Run().has_value());
  // The one routed connection was one track, now part of the board, and the run that held it is
  // gone.
  EXPECT_EQ(canvas_.product_state.BoardData().tracks.size(), 1u);
  EXPECT_GT(canvas_.Settings().maximum_expansions, expansions);
  EXPECT_EQ(canvas_.message.rfind("Not routed: no agent could start (", 0), 0u) << canvas_.message;
}

// With connections left open, Enter acts as Continue: the single track is kept on the board. The
// remedy was unchecked first, so the expansion limit must stay as it was.
TEST_F(ResultDialog, AnUncheckedRemedyIsNotApplied) {
  const std::int32_t expansions = canvas_.Settings().maximum_expansions;
  Open(RunOf(canvas_.product_state.NativeRunConfig(), 1, 3, {"ROUTING_EXPANSION_BUDGET_EXHAUSTED"}));
  EXPECT_TRUE(TextHolds("3 connection(s) left unrouted."));
  const NotedItem* remedy = nullptr;
  for (const NotedItem& item : LastFrameItems()) {
    // Matched by the start of its id, since the rest of the remedy's label is not fixed here; the
    // full id found is then used for the click.
    if (item.window.rfind("Routing finished", 0) == 0 && item.id.rfind("Max expansions", 0) == 0) remedy = &item;
  }
  ASSERT_NE(remedy, nullptr);
  EXPECT_EQ(remedy->tooltip, "1 refusal(s)");
  Click("Routing finished::" + remedy->id);
  EXPECT_EQ(canvas_.declined_remedies.size(), 1u);
  PressEnter();
  EXPECT_FALSE(DialogShown());
  EXPECT_EQ(canvas_.Settings().maximum_expansions, expansions);
  EXPECT_EQ(canvas_.product_state.BoardData().tracks.size(), 1u);
}

// The grid stage and the later stages' own count both say every connection
// was made without a finding; the copy (tracks of nets 1 and 3, and a stub
// of net 2 over net 1's track) leaves nets 2 and 4 open and breaks a
// clearance. The dialog and the log tell the copy, and the lone pad's net
// is not named open.
TEST_F(ResultDialog, TheDialogAndTheLogTellWhatTheCopyMakes) {
  // SetUp has already loaded the fixture's usual board, so the file is replaced and loaded a
  // second time.
  std::filesystem::copy_file(kFourNetsAndALonePad, board_, std::filesystem::copy_options::overwrite_existing);
  canvas_.Load(board_);
  ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  const std::filesystem::path log = folder_ / "gui.log";
  // Held in an optional so that the log can be ended by reset() before its file is read back.
  std::optional<app::LogFile> log_file;
  log_file.emplace(log, false);
  app::ProductRun run = RunOf(canvas_.product_state.NativeRunConfig(), 4, 0, {});
  routing::MazeTreeRouteResult& grid = run.comparison->baseline;
  for (const std::int32_t net : {1, 2, 3, 4, 5}) {
    routing::NetTreeRouteRecord record;
    record.intent.net_id = net;
    // Net 5 has a single pad and so no connection to make. The grid stage still calls it unrouted,
    // which must not put it among the open nets.
    record.outcome = net == 5 ? routing::NetOutcome::Unrouted : routing::NetOutcome::Routed;
    grid.nets.push_back(record);
  }
  run.kept.emplace();
  run.kept->copper.segments = {HeaderTrack(1), HeaderTrack(3), HeaderTrack(1)};
  // The third track is a copy of net 1's, relabelled as net 2 and cut by 5 mm at each end. It
  // therefore lies on net 1's copper and reaches neither end of a connection for net 2.
  run.kept->copper.segments[2].net = 2;
  run.kept->copper.segments[2].start.x += 5'000'000;
  run.kept->copper.segments[2].end.x -= 5'000'000;
  // This count claims all four, but the copper above joins only nets 1 and 3, hence "2 of 4"
  // below.
  run.kept->routed_connections = 4;
  Open(std::move(run));
  EXPECT_TRUE(TextHolds("2 connection(s) left unrouted.")) << LastFrameText();
  EXPECT_TRUE(TextHolds("2 of 4 connections, 0 vias"));
  // The number of findings is left out of the match; that there are some is what counts.
  EXPECT_TRUE(TextHolds(" validator finding(s), listed in the inspector."));
  EXPECT_TRUE(Drawn("Routing finished::Continue")->enabled);
  log_file.reset();
  const std::string logged = FileText(log);
  EXPECT_NE(logged.find("result: 2 of 4 connections, 2 of 4 nets\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("open nets: 2, 4\n"), std::string::npos) << logged;
  // The canvas's own set of open nets must agree with the log's line, again without net 5.
  EXPECT_EQ(canvas_.unrouted_nets, (std::set<std::int32_t>{2, 4}));
}

// Nothing runs that a "Stop" could stop: the one button closes the dialog.
TEST_F(ResultDialog, ARunThatDidNotRouteShowsItsNotesAndOnlyClose) {
  // No comparison is set, only a blocking code, so there are no counts to show and the code's text
  // appears unchanged.
  app::ProductRun run;
  run.blocking_codes = {"AGENT_DID_NOT_ROUTE: the agent's job failed: this machine's agent ended"};
  Open(std::move(run));
  EXPECT_TRUE(TextHolds("The board was not routed."));
  EXPECT_TRUE(TextHolds("AGENT_DID_NOT_ROUTE: the agent's job failed: this machine's agent ended"));
  // Continue is absent here, unlike after a complete route, where it is drawn but disabled.
  EXPECT_EQ(Drawn("Routing finished::Continue"), nullptr);
  EXPECT_EQ(Drawn("Routing finished::Stop"), nullptr);
  Click("Routing finished::Close");
  EXPECT_FALSE(DialogShown());
}

}  // namespace
}  // namespace router::gui
