/*
 * Follows a parsed command and a board on disk to the finished options of a combined route,
 * together with the report printed on the way. Project builds the text of a project file, a test
 * writes it beside the board, and Made runs CombinedOptionsFor and keeps its report and its errors
 * in two streams. The tests then compare both the resulting lengths and the text. They settle
 * which source wins for a length, in which order the report's parts appear, and what remains when
 * the run is refused.
 */
#include "app/runs/combined_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board_command_support.h"
#include "board_minimum_cases.h"

namespace router::app {
namespace {

// A project whose design rules state `limits` and whose default class states
// `members` (JSON members, millimetres).
std::string Project(const std::string& limits, const std::string& members) {
  // Both arguments are pasted in as bare JSON members. Empty limits leave an empty object, but
  // empty members must also drop the comma after the class name, or the file would not parse.
  return R"({"board":{"design_settings":{"rules":{)" + limits +
         R"(}}},"meta":{"version":1},"net_settings":{"classes":[{"name":"Default")" +
         (members.empty() ? std::string() : "," + members) +
         R"(}],"meta":{"version":3},"netclass_assignments":null,"netclass_patterns":[]}})";
}

// Shares the two streams among the runs of a test, so their text has to be read before the next
// call of Made.
class CombinedOptionsTest : public BoardCommandTest {
 protected:
  // Clears both streams first, so the text that a test reads belongs to its latest run. Files such
  // as the project or a rule script must be written before the call.
  [[nodiscard]] std::optional<pipeline::CombinedRoutingOptions> Made(const BoardCliOptions& cli) {
    out_.str("");
    err_.str("");
    return CombinedOptionsFor(cli, ReadBoard(), out_, err_);
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CombinedOptionsTest, WithoutAProjectTheOptionsOwnLengthsAndNoRuleListsAreUsed) {
  const BoardCliOptions cli = Command({"--trace-width", "300000", "--hole-clearance", "70000"});
  const auto made = Made(cli);
  ASSERT_TRUE(made.has_value()) << err_.str();
  // Takes the first line with its line end. If there were no line end, find would give npos,
  // adding 1 would wrap to 0, and the empty result would fail the comparison.
  EXPECT_EQ(out_.str().substr(0, out_.str().find('\n') + 1),
            "board_rules: none found beside amp.kicad_pcb; using the defaults or the flags given, which is almost "
            "never what a real board wants\n");
  EXPECT_EQ(made->trace_width_nm, 300000);
  // Neither this clearance nor the via diameter below was typed, so both are compared with what
  // the settings give by themselves, which keeps the test free of copied defaults.
  EXPECT_EQ(made->clearance_nm, ClearanceNm(cli.settings));
  EXPECT_EQ(made->via_diameter_nm, ViaDiameterNm(cli.settings));
  EXPECT_EQ(made->hole_clearance_nm, 70000);
  EXPECT_TRUE(made->net_rules.empty() && made->area_rules.empty() && made->keepouts.empty());
  EXPECT_TRUE(made->pair_clearances.empty() && made->hole_spacings.empty());
  EXPECT_EQ(made->declarations, nullptr);
  EXPECT_EQ(made->stage_hooks, nullptr);
  // The registry exists even without a project or a script, unlike the declarations and stage
  // hooks, which stay null.
  ASSERT_NE(made->rule_registry, nullptr);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CombinedOptionsTest, TheProjectsLengthsStandUnlessTheCommandTypedItsOwn) {
  // The project states millimetres and the options hold nanometres: a track of 0.2 becomes 200000
  // and a hole clearance of 0.05 becomes 50000.
  Write("amp.kicad_pro", Project(R"("min_hole_clearance":0.05,"min_copper_edge_clearance":0.3)",
                                 R"("track_width":0.2,"clearance":0.15,"via_diameter":0.6,"via_drill":0.3)"));
  auto made = Made(Command({}));
  ASSERT_TRUE(made.has_value()) << err_.str();
  EXPECT_EQ(out_.str().substr(0, out_.str().find('\n') + 1), "board_rules: amp.kicad_pro\n");
  EXPECT_NE(out_.str().find("board_rules_net_class: Default\n"), std::string::npos);
  EXPECT_EQ(made->trace_width_nm, 200000);
  EXPECT_EQ(made->clearance_nm, 150000);
  EXPECT_EQ(made->via_diameter_nm, 600000);
  EXPECT_EQ(made->via_drill_nm, 300000);
  EXPECT_EQ(made->hole_clearance_nm, 50000);
  EXPECT_EQ(made->edge_clearance_nm, 300000);

  // Each length is settled by itself. The via diameter is not typed and stays at the project's
  // 600000, while the typed edge clearance of 10000 stands although the project states 300000.
  made = Made(Command({"--trace-width", "300000", "--clearance", "250000", "--hole-clearance", "90000",
                       "--edge-clearance", "10000"}));
  ASSERT_TRUE(made.has_value()) << err_.str();
  EXPECT_EQ(made->trace_width_nm, 300000);
  EXPECT_EQ(made->clearance_nm, 250000);
  EXPECT_EQ(made->via_diameter_nm, 600000);
  EXPECT_EQ(made->hole_clearance_nm, 90000);
  EXPECT_EQ(made->edge_clearance_nm, 10000);

  // Without the board's rules nothing of the project is taken and no head printed.
  const BoardCliOptions ignoring = Command({"--ignore-board-rules"});
  made = Made(ignoring);
  ASSERT_TRUE(made.has_value()) << err_.str();
  EXPECT_EQ(out_.str().find("board_rules:"), std::string::npos);
  // The project still lies beside the board with a track of 0.2 mm, so equality with the command's
  // own width shows that it was left out of the lengths.
  EXPECT_EQ(made->trace_width_nm, TraceWidthNm(ignoring.settings));
  EXPECT_EQ(made->hole_clearance_nm, ignoring.settings.hole_clearance_nm);
}

TEST_F(CombinedOptionsTest, BoardMinimumsRaiseTheRunsOwnSizesAndTheRuleLinesNameTheProject) {
  for (const test::BoardMinimumCase& c : test::BoardMinimumCases()) {
    // Each case overwrites the same project file, so the run sees the limits of its own case
    // alone.
    Write("amp.kicad_pro", c.project);
    const auto made = Made(Command(c.typed));
    ASSERT_TRUE(made.has_value()) << c.name << "\n" << err_.str();
    // Report, warning and lengths are checked together, because a size that was raised without
    // being reported, or reported without being raised, would mislead the user.
    EXPECT_EQ(test::SizeLines(out_.str()), c.lines) << c.name;
    EXPECT_EQ(test::TypedSizeWarning(err_.str()), c.warning) << c.name;
    EXPECT_EQ(made->trace_width_nm, c.trace_width) << c.name;
    EXPECT_EQ(made->clearance_nm, c.clearance) << c.name;
    EXPECT_EQ(made->via_diameter_nm, c.via_diameter) << c.name;
    EXPECT_EQ(made->via_drill_nm, c.via_drill) << c.name;
  }
}

TEST_F(CombinedOptionsTest, AnUnsupportedNetClassIssueIsPrintedOnlyWhenNetClassesAreIgnored) {
  const std::string classes =
      R"({"board":{"design_settings":{"rules":{}}},"meta":{"version":1},"net_settings":{"classes":[)"
      R"({"name":"Default","track_width":0.25,"clearance":0.2},{"name":"Power","track_width":0.5,"clearance":0.3}],)"
      R"("meta":{"version":3},"netclass_assignments":{"GND":"Power"},"netclass_patterns":[]}})";
  // GND is assigned to Power, the one net with a class other than the default, hence the 1 net(s)
  // expected below.
  Write("amp.kicad_pro", classes);
  ASSERT_TRUE(Made(Command({})).has_value()) << err_.str();
  EXPECT_EQ(out_.str().find("board_rule_unsupported: PROJECT_NET_CLASSES_UNSUPPORTED"), std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("board_rules_net_classes: 1 net(s) route by their own class\n"), std::string::npos)
      << out_.str();
  // The second run clears the streams, so the lines found next cannot be left over from the run
  // that applied the classes.
  ASSERT_TRUE(Made(Command({"--ignore-net-classes"})).has_value()) << err_.str();
  EXPECT_NE(out_.str().find("board_rule_unsupported: PROJECT_NET_CLASSES_UNSUPPORTED: "), std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("board_rules_net_classes: ignored (--ignore-net-classes)"), std::string::npos);
}

TEST_F(CombinedOptionsTest, TheReportRunsHeadRulesScriptsGridStepListingInThatOrder) {
  Write("amp.kicad_pro", Project("", R"("track_width":0.2)"));
  // No flag names this script; lying beside the board under the board's name is enough for it to
  // be run.
  Write("amp.rules.lua", "print('hello')\n");
  // A step of 0 asks for the automatic one. With a typed step the grid_step line would be absent
  // and its place in the order could not be checked.
  const auto made = Made(Command({"--grid-step", "0"}));
  ASSERT_TRUE(made.has_value()) << err_.str();
  const std::string text = out_.str();
  const std::size_t head = text.find("board_rules: amp.kicad_pro\n");
  const std::size_t script = text.find("rule_script: ");
  const std::size_t grid = text.find("grid_step: ");
  // The leading line end keeps the search from matching inside a longer label such as board_rule.
  const std::size_t listing = text.find("\nrule: ");
  // These checks must come before the comparisons: npos is the largest value of its type, so a
  // missing listing would otherwise pass as the last part.
  ASSERT_NE(head, std::string::npos) << text;
  ASSERT_NE(script, std::string::npos) << text;
  ASSERT_NE(grid, std::string::npos) << text;
  ASSERT_NE(listing, std::string::npos) << text;
  EXPECT_EQ(head, 0u);
  EXPECT_LT(script, grid);
  EXPECT_LT(grid, listing);
  EXPECT_NE(made->declarations, nullptr);
}

TEST_F(CombinedOptionsTest, RefusalsLeaveNoOptionsAndSayWhy) {
  const std::string missing = (folder_ / "missing.rules.lua").string();
  EXPECT_FALSE(Made(Command({"--rules", missing})).has_value());
  EXPECT_EQ(err_.str(), "error: RULE_SCRIPT_FAILED: " + missing + ": cannot be read\n");
  // The refusal comes after the head of the report is out, so a refused run still tells where its
  // board rules were looked for.
  EXPECT_NE(out_.str().find("board_rules: none found beside"), std::string::npos);

  // The refusal from the flag step passes through with its wording unchanged, and again no options
  // come back.
  EXPECT_FALSE(Made(Command({"--no-route-layer", "b.cu"})).has_value());
  EXPECT_EQ(err_.str(), "error: CLI_UNKNOWN_LAYER: --no-route-layer b.cu is not a copper layer of the board\n");
}

}  // namespace
}  // namespace router::app
