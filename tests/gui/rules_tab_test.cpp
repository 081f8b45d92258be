// The Rules tab over the fixture board, drawn whole and driven with the
// test hook's commands: what shows for no board and for a DSN design, the
// zone filter held to its range, edits that count only on Enter, switching
// a rule off and back, the window's script saved, reloaded and removed, a
// hand-written script left alone, and a run or a broken script that grey
// what they must.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/settings/product_settings.h"
#include "canvas_driver.h"
#include "gui_test_support.h"
#include "rules/rule_lua_text.h"
#include "outside_judge.h"

namespace router::gui {
namespace {

const std::filesystem::path kDesign = kTestData / "specctra" / "two_resistors.dsn";

class RulesTab : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    canvas_.Load(board_);
    ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  }
  void TearDown() override {
    canvas_.Shutdown();
    FolderTest::TearDown();
  }
  // The tab in front, then the rule selected.
  void Select(PanelDriver& tab, const std::string& rule) {
    tab.Click("##main::Rules");
    tab.Click(rule);
  }
  [[nodiscard]] std::filesystem::path Script() const { return folder_ / "amp.rules.lua"; }

  BoardCanvas canvas_;
};

TEST_F(RulesTab, WithoutAKicadBoardOnlyASentenceShows) {
  BoardCanvas empty;
  PanelDriver none(empty);
  none.Click("##main::Rules");
  EXPECT_TRUE(none.Shows("Open a .kicad_pcb board to see its rules."));
  EXPECT_FALSE(none.Drawn("##rules-zone"));

  BoardCanvas design;
  design.Load(kDesign);
  ASSERT_TRUE(design.HasBoard()) << design.Error();
  PanelDriver tab(design);
  tab.Click("##main::Rules");
  EXPECT_TRUE(tab.Shows("A DSN board's rules are its design file's."));
  EXPECT_FALSE(tab.Drawn("##rules-zone"));
  EXPECT_FALSE(tab.Drawn("Save rules"));
}

TEST_F(RulesTab, AZoneBeyondTheListShowsAndStoresTheLast) {
  app::ProductSettings& settings = canvas_.Settings();
  (void)app::ReadProductSettingsText("view_rules_zone = 12\n", settings);
  ASSERT_EQ(settings.view.rules_zone, 12);
  PanelDriver tab(canvas_);
  tab.Click("##main::Rules");
  EXPECT_EQ(settings.view.rules_zone, 8);
  EXPECT_NE(app::ProductSettingsText(settings).find("view_rules_zone = 8"), std::string::npos);
  // Only placement rules are listed; their short names, the whole id after "##".
  EXPECT_TRUE(tab.Drawn("nudge##placement.nudge"));
  EXPECT_FALSE(tab.Drawn("via_cost##policy.via_cost"));
  // One source: the placement rules here all come from the defaults.
  settings.view.rules_source = "default";
  tab.Frame();
  EXPECT_TRUE(tab.Drawn("nudge##placement.nudge"));
  settings.view.rules_source = "netclass";
  tab.Frame();
  EXPECT_FALSE(tab.Drawn("nudge##placement.nudge"));
  EXPECT_TRUE(tab.Shows("0 of "));
}

TEST_F(RulesTab, ALengthCountsOnlyOnceEnterIsPressed) {
  PanelDriver tab(canvas_);
  Select(tab, "via_cost##policy.via_cost");
  EXPECT_TRUE(tab.Shows("0 change(s)"));
  // Typed, then left without Enter: nothing.
  tab.Run("show cost\nclick cost\ntype 2\nframes 2\nclick via_cost##policy.via_cost\nframes 2\n");
  EXPECT_TRUE(canvas_.rule_edits.empty());
  EXPECT_TRUE(tab.Drawn("via_cost##policy.via_cost"));
  tab.TypeInto("cost", "2");
  ASSERT_EQ(canvas_.rule_edits.count("policy.via_cost"), 1u);
  const rules::Declaration& edit = canvas_.rule_edits.at("policy.via_cost");
  EXPECT_FALSE(edit.disable);
  ASSERT_EQ(edit.parameters.count("cost"), 1u);
  EXPECT_EQ(edit.parameters.at("cost"), rules::LengthValue(2'000'000));
  EXPECT_TRUE(tab.Drawn("via_cost *##policy.via_cost"));
  EXPECT_TRUE(tab.Shows("1 change(s)"));

  // Two parameters of one rule are one change.
  tab.Click("escape_via##policy.escape_via");
  tab.TypeInto("cost", "1.5");
  tab.TypeInto("margin", "0.25");
  EXPECT_TRUE(tab.Shows("2 change(s)"));
  EXPECT_EQ(canvas_.rule_edits.at("policy.escape_via").parameters.at("margin"), rules::LengthValue(250'000));
  // The table lists the rules as the saved scripts make them.
  const rules::RuleEntry* listed = canvas_.rules_tab_registry.Find("policy.escape_via");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->parameters.at("margin"), rules::LengthValue(1'000'000));
}

TEST_F(RulesTab, UseTheDefaultSwitchesTheRuleOffAndUndoDropsTheChange) {
  PanelDriver tab(canvas_);
  Select(tab, "via_cost##policy.via_cost");
  tab.TypeInto("cost", "3");
  tab.Click("Use the default");
  const rules::Declaration& off = canvas_.rule_edits.at("policy.via_cost");
  EXPECT_TRUE(off.disable);
  EXPECT_TRUE(off.parameters.empty());
  EXPECT_TRUE(tab.Shows("switched off: the router's default applies"));
  EXPECT_FALSE(tab.Item("cost")->enabled);
  tab.Click("Undo change");
  EXPECT_TRUE(canvas_.rule_edits.empty());
  EXPECT_TRUE(tab.Item("cost")->enabled);
  EXPECT_FALSE(tab.Shows("switched off"));
}

TEST_F(RulesTab, SavedRulesAreTheWindowsScriptWhichLoadsAndIsImportedAgain) {
  PanelDriver tab(canvas_);
  Select(tab, "via_cost##policy.via_cost");
  tab.TypeInto("cost", "2");
  tab.Click("rotate##placement.rotate");
  tab.Click("Use the default");
  tab.Click("Save rules");
  EXPECT_EQ(canvas_.rule_edits_status, "saved amp.rules.lua");
  const std::string text = FileText(Script());
  EXPECT_TRUE(rules::WrittenByTheWindow(text)) << text;
  EXPECT_TRUE(canvas_.product_state.RuleScriptIsTheWindows());
  EXPECT_TRUE(canvas_.product_state.RuleScriptError().empty()) << canvas_.product_state.RuleScriptError();
  // Through a temporary of its own: nothing else is left beside the board.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) entries += entry.path() != board_ ? 1 : 0;
  EXPECT_EQ(entries, 1u);
  // Read back: the registry holds the new cost, the edits name both rules.
  tab.Frame();
  EXPECT_EQ(canvas_.rules_tab_registry.Find("policy.via_cost")->parameters.at("cost"), rules::LengthValue(2'000'000));
  EXPECT_TRUE(tab.Drawn("via_cost *##policy.via_cost"));
  EXPECT_TRUE(tab.Drawn("rotate *##placement.rotate"));
  EXPECT_TRUE(tab.Shows("2 change(s); saved amp.rules.lua"));
  EXPECT_TRUE(canvas_.rule_edits.at("policy.via_cost").source.empty());

  // Without edits, saving removes the window's script.
  canvas_.rule_edits.clear();
  tab.Click("Save rules");
  EXPECT_EQ(canvas_.rule_edits_status, "no changes; the window's script removed");
  EXPECT_FALSE(std::filesystem::exists(Script()));
  tab.Click("via_cost##policy.via_cost");
  tab.TypeInto("cost", "4");
  tab.Click("Discard");
  EXPECT_TRUE(canvas_.rule_edits.empty());
  EXPECT_TRUE(tab.Shows("0 change(s); changes discarded"));

  // Lua's own compiler accepts the text saved.
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("luac5.4", {"-v"}, "lua5.4"));
  const std::filesystem::path copy = folder_ / "saved.lua";
  std::ofstream(copy, std::ios::binary) << text;
  EXPECT_EQ(std::system(("luac5.4 -p '" + copy.string() + "'").c_str()), 0) << text;
}

TEST_F(RulesTab, AHandWrittenScriptIsListedButNeitherEditedNorSaved) {
  const std::string hand = "-- mine\ndisable \"policy.via_cost\"\n";
  Write(Script(), hand);
  canvas_.Load(board_);
  PanelDriver tab(canvas_);
  Select(tab, "escape_via##policy.escape_via");
  EXPECT_TRUE(tab.Shows("amp.rules.lua is a hand-written script: listed here, not changed."));
  EXPECT_FALSE(tab.Item("Save rules")->enabled);
  EXPECT_FALSE(tab.Item("Discard")->enabled);
  EXPECT_FALSE(tab.Item("cost")->enabled);
  EXPECT_FALSE(tab.Item("Use the default")->enabled);
  EXPECT_TRUE(canvas_.rule_edits.empty());
  EXPECT_EQ(FileText(Script()), hand);
}

TEST_F(RulesTab, ARunGreysSavingAndABrokenScriptGreysEditing) {
  PanelDriver tab(canvas_);
  Select(tab, "via_cost##policy.via_cost");
  canvas_.BeginRun();
  tab.Frame();
  EXPECT_FALSE(tab.Item("Save rules")->enabled);
  EXPECT_FALSE(tab.Item("Discard")->enabled);
  EXPECT_TRUE(tab.Item("cost")->enabled);
  canvas_.FinishRun(app::ProductRun{});

  Write(Script(), rules::WindowRuleScript("amp.kicad_pcb", {}) + "this is not lua\n");
  canvas_.ReloadRuleScripts();
  ASSERT_FALSE(canvas_.product_state.RuleScriptError().empty());
  tab.Click("via_cost##policy.via_cost");
  EXPECT_TRUE(tab.Shows("Routing is blocked until the script loads."));
  EXPECT_TRUE(tab.Shows("amp.rules.lua: "));
  EXPECT_FALSE(tab.Item("cost")->enabled);
  EXPECT_FALSE(tab.Item("Use the default")->enabled);
  EXPECT_TRUE(tab.Item("Save rules")->enabled);
  EXPECT_TRUE(tab.Item("Discard")->enabled);
}

}  // namespace
}  // namespace router::gui
