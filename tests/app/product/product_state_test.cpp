/*
 * Checks that one ProductState can be opened, run, saved, failed and reopened without one board's
 * values leaking into the next. The BoardFolderTest cases write project and rule files beside a
 * board before loading it, because those files are picked up during the load. A load sets the
 * settings, board rules and rule set together; a run is then begun with BeginRun or handed
 * straight to FinishRun. The other tests build a ProductRun or a Board by hand and need no files.
 */
#include "app/product/product_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pipeline/copper_text.h"
#include "product_state_support.h"

namespace router::app {
namespace {

using namespace std::chrono_literals;

routing::TreeCleanupComparison ComparisonWith(routing::RoutePreview baseline, routing::RoutePreview cleaned,
                                              bool accepted) {
  routing::TreeCleanupComparison comparison;
  comparison.baseline.preview = std::move(baseline);
  comparison.cleaned_candidate.preview = std::move(cleaned);
  comparison.accepted = accepted;
  return comparison;
}

// The length serves as a tag: the end's x is read back to tell which preview a run handed out.
routing::RoutePreview OneSegment(std::int64_t length) {
  routing::RoutePreview copper;
  copper.segments.push_back({{0, 0}, {length, 0}, 0, 250000, 1});
  return copper;
}

// Sources are added from the weakest to the strongest and none is removed, so each answer proves a
// precedence: baseline 1, accepted candidate 2, curves 3, finishing 4.
TEST(ProductRunCopper, FinishingThenCurvesThenTheSelectedResult) {
  ProductRun run;
  EXPECT_EQ(run.Copper(), nullptr);
  EXPECT_EQ(run.Selected(), nullptr);
  EXPECT_FALSE(run.Routed());
  run.comparison = ComparisonWith(OneSegment(1), OneSegment(2), false);
  EXPECT_EQ(run.Copper()->segments[0].end.x, 1);
  run.comparison->accepted = true;
  EXPECT_EQ(run.Copper()->segments[0].end.x, 2);
  // Comparing addresses shows that Selected points into the run itself, so the pointer is good
  // only while that comparison stays in place.
  EXPECT_EQ(run.Selected(), &run.comparison->cleaned_candidate);
  run.curves.emplace().preview = OneSegment(3);
  EXPECT_EQ(run.Copper()->segments[0].end.x, 3);
  run.finishing.emplace().preview = OneSegment(4);
  EXPECT_EQ(run.Copper()->segments[0].end.x, 4);
  EXPECT_TRUE(run.Routed());
}

TEST(ProductStateAccessors, ADefaultStateHoldsNothing) {
  ProductState state;
  EXPECT_FALSE(state.HasBoard());
  EXPECT_EQ(state.Source(), BoardSource::None);
  EXPECT_EQ(state.RemainingConnections(), 0u);
  EXPECT_FALSE(state.HasRouterCopper());
  EXPECT_EQ(state.Elapsed(), std::chrono::steady_clock::duration::zero());
  EXPECT_TRUE(state.MutableBoardData().tracks.empty());
}

TEST_F(BoardFolderTest, RouterCopperIsTheRunsOrTheBoardsBeyondTheSource) {
  ProductState state = Opened();
  EXPECT_FALSE(state.HasRouterCopper());
  ProductRun empty_run;
  empty_run.comparison = ComparisonWith({}, {}, false);
  state.FinishRun(empty_run);
  EXPECT_FALSE(state.HasRouterCopper());
  // The board now holds a via that its source lacks. HasRouterCopper sees it without a
  // RebuildDerivedData call.
  state.MutableBoardData().vias.push_back(Via{{110000000, 110000000}, 800000, 400000, {"F.Cu", "B.Cu"}, 1, "GND"});
  EXPECT_TRUE(state.HasRouterCopper());
}

TEST_F(BoardFolderTest, BeginRunDropsTheRunAndFinishRunStopsTheClock) {
  ProductState state = Opened();
  ProductRun finished;
  finished.elapsed = 5s;
  state.FinishRun(finished);
  // Asked for before BeginRun, so that the cleared request below is a reset and not just the
  // default.
  state.RequestSave();
  state.BeginRun();
  EXPECT_TRUE(state.Running());
  EXPECT_FALSE(state.Run());
  EXPECT_FALSE(state.SaveRequested());
  const auto first = state.Elapsed();
  std::this_thread::sleep_for(2ms);
  EXPECT_GT(state.Elapsed(), first);
  // A reading under 5s shows that the clock started afresh instead of going on from the earlier
  // run.
  EXPECT_LT(state.Elapsed(), 5s);
  state.FinishRun(finished);
  EXPECT_FALSE(state.Running());
  EXPECT_EQ(state.Elapsed(), 5s);
}

TEST(NetsWithFilledZones, EachPouredNetOnceAndOnlyWithAFill) {
  Board board;
  Zone gnd;
  gnd.net_name = "GND";
  gnd.fills = {{{0, 0}, {1, 0}, {1, 1}}};
  Zone unfilled;
  unfilled.net_name = "VCC";
  Zone nameless = gnd;
  nameless.net_name.clear();
  // Of four zones one name remains: VCC has no fill, the third has no name, and the second GND is
  // a duplicate.
  board.zones = {gnd, unfilled, nameless, gnd};
  EXPECT_EQ(NetsWithFilledZones(board), std::vector<std::string>{"GND"});
}

TEST_F(BoardFolderTest, PouredFlagsComeFromFilledZonesAndNetZeroNeverCounts) {
  ProductState state = Opened();
  EXPECT_TRUE(state.PouredNetNames().empty());
  ASSERT_EQ(state.Settings().poured_nets.size(), 3u);
  // The flags are indexed by net number. Slot 0 is set but ignored, slot 1 gives GND and slot 2 is
  // off, so two set flags yield one name.
  state.Settings().poured_nets = {1, 1, 0};
  EXPECT_EQ(state.PouredNetNames(), std::vector<std::string>{"GND"});
}

TEST_F(BoardFolderTest, AProjectsDefaultClassTakesOnlyTheValuesItStates) {
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("clearance":0.2)"));
  ProductState state;
  state.Settings().trace_width_mm = 0.3;
  state.LoadNative(ReadBoard(), board_path_);
  EXPECT_EQ(state.Settings().clearance_mm, 0.2);
  EXPECT_EQ(state.Settings().trace_width_mm, 0.3);
  // Neither the user nor the project gave via sizes, so these are the built-in values.
  EXPECT_EQ(state.Settings().via_diameter_mm, 0.8);
  EXPECT_EQ(state.Settings().via_drill_mm, 0.4);
  EXPECT_EQ(state.BoardRules().taken_settings, std::vector<std::string>{"clearance"});
  EXPECT_TRUE(state.BoardRules().project);
}

// The values a board's project (or a design) states apply to that board:
// the next board opens with the user's own, and what the settings files
// are given is the user's, a value the user typed over the board's
// included.
TEST_F(BoardFolderTest, ABoardsOwnValuesApplyToItAloneAndTheUsersStayTheUsers) {
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("track_width":0.5,"via_diameter":1.6,"via_drill":0.6)"));
  // The copy lies in the same folder under another name, so amp.kicad_pro does not belong to it
  // and its load finds no project.
  const std::filesystem::path plain = folder_ / "plain.kicad_pcb";
  std::filesystem::copy_file(board_path_, plain);
  ProductState state;
  state.Settings().trace_width_mm = 0.25;
  state.Settings().via_drill_mm = 0.4;
  state.LoadNative(ReadBoard(), board_path_);
  ASSERT_EQ(state.Settings().trace_width_mm, 0.5);
  EXPECT_EQ(state.UserSettings().trace_width_mm, 0.25);
  // The user never set a diameter, so theirs is the built-in 0.8 even while the project's 1.6
  // applies.
  EXPECT_EQ(state.UserSettings().via_diameter_mm, 0.8);
  EXPECT_EQ(ProductSettingsText(state.UserSettings()).find("trace_width_mm = 0.5"), std::string::npos);
  state.Settings().via_drill_mm = 0.7;  // typed over the project's value
  // 0.7 is no longer the project's 0.6, so it counts as the user's own and replaces their earlier
  // 0.4.
  EXPECT_EQ(state.UserSettings().via_drill_mm, 0.7);

  state.LoadNative(kicad::KicadReader{}.Read(plain), plain);
  EXPECT_FALSE(state.BoardRules().project);
  EXPECT_EQ(state.Settings().trace_width_mm, 0.25);
  EXPECT_EQ(state.Settings().via_diameter_mm, 0.8);
  EXPECT_EQ(state.Settings().via_drill_mm, 0.7);

  specctra::ImportContext context;
  context.track_width_nm = 200000;
  context.clearance_nm = 150000;
  context.via.diameter_nm = 600000;
  state.LoadDsn(ReadBoard(), context, {}, folder_ / "b.dsn");
  EXPECT_EQ(state.Settings().trace_width_mm, 0.2);
  EXPECT_EQ(state.UserSettings().trace_width_mm, 0.25);
  // A failed load also takes the design's values back out: width returns to the user's 0.25, and
  // clearance goes from 0.15 to the built-in 0.25.
  state.Fail(folder_ / "bad.kicad_pcb", "unreadable");
  EXPECT_EQ(state.Settings().trace_width_mm, 0.25);
  EXPECT_EQ(state.Settings().clearance_mm, 0.25);
}

// The Power class reaches GND through the pattern and ends up in NetRules. The note still carries
// the UNSUPPORTED code, so that code alone does not mean the classes were ignored; the project's
// own unsupported list is empty.
TEST_F(BoardFolderTest, NetClassesResolvedLeaveOnlyTheirNoteInTheProjectIssues) {
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("clearance":0.2)", R"(,{"name":"Power","track_width":0.5})",
                                                 R"([{"netclass":"Power","pattern":"GND"}])"));
  const ProductState state = Opened();
  ASSERT_TRUE(state.BoardRules().project);
  EXPECT_TRUE(state.BoardRules().project->unsupported.empty());
  EXPECT_TRUE(state.BoardHasNetClasses());
  EXPECT_FALSE(state.BoardHasCustomRules());
  ASSERT_EQ(state.ProjectIssues().size(), 1u);
  EXPECT_EQ(state.ProjectIssues()[0].code, "PROJECT_NET_CLASSES_UNSUPPORTED");
  EXPECT_FALSE(state.NetRules().empty());
}

TEST_F(BoardFolderTest, UnsupportedCustomRulesBecomeOneIssueEachInOutcomeOrder) {
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("clearance":0.2)"));
  Write("amp.kicad_dru", "(version 1)\n"
                         "(rule \"first\" (constraint clearance (min 0.3mm)) (condition \"A.Pad_Type == 'SMD'\"))\n"
                         "(rule \"second\" (constraint clearance (min 0.3mm)) (condition \"A.Pad_Type == 'NPTH'\"))\n");
  const ProductState state = Opened();
  ASSERT_TRUE(state.BoardRules().project);
  EXPECT_TRUE(state.BoardHasCustomRules());
  const std::vector<routing::RoutingIssue>& issues = state.BoardRules().project->unsupported;
  const std::vector<pipeline::CustomRuleOutcome>& outcomes = state.RuleSet().outcomes;
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_EQ(issues.size(), 2u);
  // Issue and outcome are paired by index, and the detail is the rule's name, a colon and the
  // reason. Sorting or filtering one list alone would break the pairing.
  for (std::size_t index = 0; index < 2; ++index) {
    EXPECT_EQ(outcomes[index].status, pipeline::CustomRuleOutcome::Status::Unsupported);
    EXPECT_EQ(issues[index].code, "PROJECT_CUSTOM_RULE_UNSUPPORTED");
    EXPECT_EQ(issues[index].detail, outcomes[index].name + ": " + outcomes[index].reason);
  }
  EXPECT_EQ(outcomes[0].name, "first");
}

TEST_F(BoardFolderTest, NoProjectIsNoFailure) {
  const ProductState state = Opened();
  EXPECT_EQ(state.Source(), BoardSource::Kicad);
  EXPECT_FALSE(state.BoardRules().project);
  ASSERT_FALSE(state.BoardRules().read_issues.empty());
  EXPECT_EQ(state.BoardRules().read_issues[0].code, "PROJECT_NOT_FOUND");
  EXPECT_TRUE(state.RuleSet().net_rules.empty());
  EXPECT_FALSE(state.BoardHasNetClasses());
  EXPECT_FALSE(state.BoardHasCustomRules());
}

TEST_F(BoardFolderTest, ASecondLoadForgetsTheFirstBoardButKeepsTheSettingsText) {
  ProductState state = Opened();
  // The adopt note, layers, run and save status are all filled first; otherwise finding them empty
  // after the second load would prove nothing.
  Board joined = ReadBoard();
  joined.tracks.push_back(TrackOf({108500000, 105000000}, {118500000, 115000000}, 1, "GND"));
  ASSERT_TRUE(state.AdoptCopper(pipeline::CanonicalCopper(joined, ReadBoard())));
  ASSERT_FALSE(state.AdoptNote().empty());
  state.Settings().trace_width_mm = 0.35;
  state.Settings().route_layers = {1, 0};
  ProductRun finished;
  finished.comparison = ComparisonWith({}, {}, false);
  state.FinishRun(finished);
  (void)state.SaveTo(folder_ / "copy.kicad_pcb");
  ASSERT_FALSE(state.SaveStatus().empty());
  state.LoadNative(ReadBoard(), board_path_);
  EXPECT_FALSE(state.Run());
  EXPECT_TRUE(state.SaveStatus().empty());
  EXPECT_EQ(state.Settings().trace_width_mm, 0.35);
  EXPECT_TRUE(state.Settings().route_layers.empty());
  // The flags are sized anew for the loaded board, with a slot for net 0 as well.
  EXPECT_EQ(state.Settings().poured_nets.size(), 3u);
  EXPECT_FALSE(state.SessionState());
  EXPECT_TRUE(state.AdoptNote().empty());
}

TEST_F(BoardFolderTest, AFailedLoadKeepsThePathAndTheReason) {
  ProductState state = Opened();
  // Failing after a good load must also drop the open board; the path then names the file that
  // failed.
  state.Fail(folder_ / "bad.kicad_pcb", "the file could not be read");
  EXPECT_EQ(state.Source(), BoardSource::None);
  EXPECT_FALSE(state.HasBoard());
  EXPECT_EQ(state.Path(), folder_ / "bad.kicad_pcb");
  EXPECT_EQ(state.Error(), "the file could not be read");
}

TEST_F(BoardFolderTest, ADsnDesignTakesItsRulesButNotTheDrill) {
  specctra::ImportContext context;
  context.track_width_nm = 200000;
  context.clearance_nm = 150000;
  context.via.diameter_nm = 600000;
  specctra::ImportReport report;
  report.diagnostics.push_back({"DSN_X", "m", {}});
  ProductState state;
  // 0.35 differs from the built-in 0.4, so finding it after the load shows the drill was kept and
  // not reset.
  state.Settings().via_drill_mm = 0.35;
  state.LoadDsn(ReadBoard(), context, report, folder_ / "b.dsn");
  EXPECT_EQ(state.Source(), BoardSource::Dsn);
  EXPECT_EQ(state.Settings().trace_width_mm, 0.2);
  EXPECT_EQ(state.Settings().clearance_mm, 0.15);
  EXPECT_EQ(state.Settings().via_diameter_mm, 0.6);
  EXPECT_EQ(state.Settings().via_drill_mm, 0.35);
  EXPECT_EQ(state.ImportDiagnostics(), std::vector<std::string>{"DSN_X"});
  EXPECT_TRUE(state.PouredNetNames().empty());
}

}  // namespace
}  // namespace router::app
