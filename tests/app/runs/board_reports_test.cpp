/*
 * Checks the text that the board report functions write to a stream, mostly as whole strings, so a
 * changed word or line order fails here. Options parses a real command line and Outcomes builds a
 * rule set by hand; the tests pass these, or structs filled in place, to a report function and
 * compare what the stream holds. Tests on BoardFolderTest work from a board read from a folder,
 * and one of them writes a project beside it first. The last test goes beyond text and checks that
 * rule sets and the rule registry follow the switches of the command.
 */
#include "app/runs/board_reports.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "kicad/kicad_project.h"
#include "product_state_support.h"

namespace router::app {
namespace {

// Appends the extra words to a fixed, complete --route-board command. Whether the parse was
// accepted is not checked here, so a test that depends on its flags has to look at accepted
// itself.
BoardCliOptions Options(std::vector<std::string_view> more = {}) {
  CliWords words{"--route-board", "amp.kicad_pcb", "--output", "amp-routed.kicad_pcb"};
  words.insert(words.end(), more.begin(), more.end());
  return ParseBoardCommand(words, "");
}

// Holds one outcome for each of the statuses Applied, Inert and Unsupported, in the order in which
// the listing is expected to print them.
pipeline::BoardRuleSet Outcomes() {
  pipeline::BoardRuleSet set;
  set.outcomes.push_back({"wide power", pipeline::CustomRuleOutcome::Status::Applied, "width 0.5 mm on VCC"});
  set.outcomes.push_back({"no silk", pipeline::CustomRuleOutcome::Status::Inert, "no silk on copper"});
  set.outcomes.push_back({"skew", pipeline::CustomRuleOutcome::Status::Unsupported, "skew is not modelled"});
  return set;
}

TEST(BoardReports, CustomRulesEitherIgnoredOrOneLinePerOutcome) {
  std::ostringstream ignored;
  // The first switch says to ignore the rules and the second that the project has some. With both
  // set, a single line replaces the whole list, and the label in the last argument goes unused.
  ReportCustomRules(ignored, Outcomes(), true, true, "board_rule_unsupported");
  EXPECT_EQ(ignored.str(), "board_rules_custom: ignored (--ignore-custom-rules); the rules stand unread\n");

  std::ostringstream listed;
  // The label given last heads the unsupported outcome alone, which also gains an issue code.
  // Applied and inert outcomes keep the board_rule label whatever the caller passes.
  ReportCustomRules(listed, Outcomes(), false, true, "check_rule_unsupported");
  EXPECT_EQ(listed.str(),
            "board_rule: wide power: applied: width 0.5 mm on VCC\n"
            "board_rule: no silk: inert: no silk on copper\n"
            "check_rule_unsupported: PROJECT_CUSTOM_RULE_UNSUPPORTED: skew: skew is not modelled\n");

  // Ignoring custom rules of a project that has none says nothing of them.
  std::ostringstream none;
  ReportCustomRules(none, pipeline::BoardRuleSet{}, true, false, "board_rule_unsupported");
  EXPECT_EQ(none.str(), "");
}

TEST(BoardReports, ProjectIssuesStandUnlessTheBoardRulesApplyThem) {
  struct Case {
    std::string code;
    std::vector<std::string_view> flags;
    bool stands;
  };
  // An issue about net classes or custom rules falls silent while the run applies them, and stands
  // again once a flag ignores them. The differential pair issue stands with no flag at all.
  const std::vector<Case> cases = {
      {"PROJECT_NET_CLASSES_UNSUPPORTED", {}, false},
      {"PROJECT_NET_CLASSES_UNSUPPORTED", {"--ignore-net-classes"}, true},
      {"PROJECT_CUSTOM_RULES_UNSUPPORTED", {}, false},
      {"PROJECT_CUSTOM_RULES_UNSUPPORTED", {"--ignore-custom-rules"}, true},
      {"PROJECT_DIFF_PAIRS_UNSUPPORTED", {}, true},
  };
  for (const Case& c : cases) {
    const BoardCliOptions options = Options(c.flags);
    // A refused command would make the answer below meaningless, so the test stops here and shows
    // the refusal.
    ASSERT_TRUE(options.accepted) << options.refusal_message;
    EXPECT_EQ(StillUnsupported(routing::RoutingIssue{c.code, "x"}, options), c.stands) << c.code;
  }
}

TEST(BoardReports, NetClassLines) {
  std::vector<routing::NetRule> rules(3);
  // One rule of the three states a width, and the report counts 1 net: entries left at their
  // defaults do not count as having a class of their own.
  rules[2].width = 400000;
  std::ostringstream own;
  ReportNetClasses(own, rules, false, true);
  EXPECT_EQ(own.str(), "board_rules_net_classes: 1 net(s) route by their own class\n");
  std::ostringstream ignored;
  ReportNetClasses(ignored, rules, true, true);
  EXPECT_EQ(ignored.str(),
            "board_rules_net_classes: ignored (--ignore-net-classes); every net routes by the default class\n");
  std::ostringstream none;
  ReportNetClasses(none, {}, false, false);
  EXPECT_EQ(none.str(), "");
}

TEST(BoardReports, GridStepOnlyWhenAutomatic) {
  const Board empty;
  routing::RoutingConfig config;
  std::ostringstream automatic;
  // The last argument is the step typed by the user, and 0 means that none was chosen. The line
  // then prints the step in config, here its default of 500000 nm. A typed 100000 silences the
  // report below.
  ReportGridStep(automatic, config, empty, 0);
  EXPECT_EQ(automatic.str(), "grid_step: 500000 nm (the default: no package has a pitch)\n");
  std::ostringstream typed;
  ReportGridStep(typed, config, empty, 100000);
  EXPECT_EQ(typed.str(), "");
}

TEST_F(BoardFolderTest, GridStepNamesThePackageThatGaveIt) {
  std::ostringstream out;
  routing::RoutingConfig config;
  // An arbitrary step shows that the report prints what config holds and does not work the step
  // out again from the pitch, even though the line ends by calling it a quarter.
  config.grid_step = 123;
  ReportGridStep(out, config, ReadBoard(), 0);
  EXPECT_TRUE(out.str().starts_with("grid_step: 123 nm from R")) << out.str();
  EXPECT_NE(out.str().find(" pad(s), pitch "), std::string::npos) << out.str();
  EXPECT_TRUE(out.str().ends_with(" nm, a quarter)\n")) << out.str();
}

TEST(BoardReports, RunScriptsWithPrintsAndHooks) {
  rules::DeclarationSet set;
  rules::ScriptInfo first;
  // The folder in this path matters: the rule_script line prints the path in full, while the print
  // and hooks lines carry just amp.rules.lua.
  first.path = "pcb/amp.rules.lua";
  first.sha256 = "ab";
  first.declarations = 2;
  first.printed = {"hello"};
  first.hooks = {"after_grid:3", "after_rip_up:9"};
  // With no declarations, prints or hooks set, this script must yield its one line with
  // declarations=0 and no empty print or hooks line.
  rules::ScriptInfo second;
  second.path = "more.lua";
  second.sha256 = "cd";
  set.scripts = {first, second};

  std::ostringstream not_run;
  // False says that this command runs no stage hooks, which adds the note in brackets after the
  // hook names. With true, further down, the line ends right after the last hook.
  ReportRunScripts(not_run, &set, false);
  EXPECT_EQ(not_run.str(),
            "rule_script: pcb/amp.rules.lua sha256=ab declarations=2\n"
            "rule_script_print: amp.rules.lua: hello\n"
            "rule_script_hooks: amp.rules.lua: after_grid:3 after_rip_up:9 (not run by this command: stage hooks "
            "run in --route-combined and --route-beam)\n"
            "rule_script: more.lua sha256=cd declarations=0\n");
  std::ostringstream run;
  ReportRunScripts(run, &set, true);
  EXPECT_NE(run.str().find("rule_script_hooks: amp.rules.lua: after_grid:3 after_rip_up:9\n"), std::string::npos);
  std::ostringstream none;
  // A null set is valid input and prints nothing.
  ReportRunScripts(none, nullptr, false);
  EXPECT_EQ(none.str(), "");
}

TEST(BoardReports, CurvesWithoutTangentStatisticsAreFourteenLinesAndTheIssues) {
  routing::CurveRealisationResult curves;
  // The sides 3000 and 4000 give a length of exactly 5000 nm, so the lower and upper bounds can
  // both be compared without rounding.
  curves.preview.segments.push_back({Point{0, 0}, Point{3000, 4000}, 0, 100, 1});
  curves.issues.push_back({"CURVE_SHARP_JOIN_REMAINS", "2 joins"});
  std::ostringstream out;
  ReportCurves(out, curves);
  const std::string text = out.str();
  // Fourteen statistics lines and one issue line make 15 line ends.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
  EXPECT_TRUE(text.starts_with("curve_sharp_joins_before: 0\n"));
  EXPECT_NE(text.find("curve_length_lower_nm: 5000\ncurve_length_upper_nm: 5000\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("curve_issue: CURVE_SHARP_JOIN_REMAINS: 2 joins\n"));

  curves.tangent.emplace();
  // A length of 2.5 is printed as 3, so halves are rounded up to whole nanometres and not cut off.
  curves.tangent->length_before_nm = 2.5;
  // Given as b then a, yet expected as a then b: the refusals are listed by name.
  curves.tangent->refusals = {{"b", 1}, {"a", 2}};
  std::ostringstream tangent;
  ReportCurves(tangent, curves);
  EXPECT_NE(tangent.str().find("curve_tangent_length_before_nm: 3\n"), std::string::npos);
  EXPECT_NE(tangent.str().find("curve_tangent_refused: a: 2\ncurve_tangent_refused: b: 1\n"), std::string::npos);
}

TEST_F(BoardFolderTest, RuleSetAndRegistryFollowTheBoardRulesSwitch) {
  // The Power class reaches GND through a pattern, which gives the board a net with a rule of its
  // own. Without that match the first expectation on net_rules could not hold.
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("track_width":0.2,"clearance":0.3)",
                                                 R"(,{"name":"Power","track_width":0.6})",
                                                 R"([{"netclass":"Power","pattern":"GND"}])"));
  const Board board = ReadBoard();
  const kicad::ProjectReadResult project = kicad::ReadProjectRules(board_path_);
  ASSERT_TRUE(project.Found());
  const BoardCliOptions in_use = Options({"--clearance", "200000"});
  EXPECT_FALSE(RuleSetFor(board, project, in_use, {}).net_rules.empty());
  const BoardCliOptions ignored = Options({"--ignore-board-rules"});
  EXPECT_TRUE(RuleSetFor(board, project, ignored, {}).net_rules.empty());
  // A default read result stands for a project that was not found, and gives no net rules even
  // when the command would use them.
  EXPECT_TRUE(RuleSetFor(board, kicad::ProjectReadResult{}, in_use, {}).net_rules.empty());

  // The two null pointers leave out the optional sources, so this listing serves as the
  // counterpart without policy records. The typed --clearance must still appear in it as a flag.
  const rules::Registry registry = RunRuleRegistry(routing::RoutingConfig{}, board, project, in_use, nullptr, nullptr);
  std::ostringstream listing;
  PrintRuleListing(listing, registry);
  EXPECT_NE(listing.str().find("flag:--clearance"), std::string::npos) << listing.str();
  // The combined route's policy records join the registry when given.
  const pipeline::CombinedRoutingOptions combined;
  std::ostringstream with_policy;
  // Run with the board rules ignored, to show that the policy records depend on the pointer to the
  // combined options and not on the project.
  PrintRuleListing(with_policy, RunRuleRegistry(routing::RoutingConfig{}, board, project, ignored, &combined, nullptr));
  EXPECT_NE(with_policy.str().find("rule: policy.stage_plan "), std::string::npos);
  EXPECT_EQ(listing.str().find("rule: policy.stage_plan "), std::string::npos);
}

}  // namespace
}  // namespace router::app
