/*
 * Exercises the rule script that sits beside a board: ProductState saves it from the window's
 * declarations, loads it into the settings, and removes it when the declarations are empty. The
 * file's own text decides who owns it, and one not written by the window is left alone. The tests
 * work in the fixture's folder_ on amp.kicad_pcb and amp.rules.lua, and check the files on disk as
 * well as the status text and the loaded declarations. The last test covers ApplyBestSettings,
 * which changes the same settings object and reports what it changed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings/app_config.h"
#include "app/product/product_state.h"
#include "config_test_support.h"
#include "core/platform.h"
#include "product_state_support.h"
#include "rules/rule_lua_text.h"
#include "outside_judge.h"

namespace router::app {
namespace {

// Says the same as the line disable "route.grid" in a script, and is the smallest list that makes
// a save write a file rather than remove one.
std::vector<rules::Declaration> OneDisable() {
  rules::Declaration declaration;
  declaration.id = "route.grid";
  declaration.disable = true;
  return {declaration};
}

TEST_F(BoardFolderTest, AHandWrittenScriptIsNeverOverwritten) {
  const std::string hand = "-- mine\ndisable \"route.grid\"\n";
  Write("amp.rules.lua", hand);
  ProductState state = Opened();
  std::string status;
  EXPECT_FALSE(state.SaveWindowRuleScript(OneDisable(), status));
  EXPECT_EQ(status, "amp.rules.lua was written by hand; the window does not overwrite it");
  EXPECT_EQ(ReadFile(folder_ / "amp.rules.lua"), hand);
  // An empty list asks for the script to be removed, and a script written by hand is kept from
  // that too.
  EXPECT_FALSE(state.SaveWindowRuleScript({}, status));
  EXPECT_EQ(ReadFile(folder_ / "amp.rules.lua"), hand);
}

TEST_F(BoardFolderTest, TheWindowsScriptIsReplacedWholeAndLoads) {
  ProductState state = Opened();
  std::string status;
  ASSERT_TRUE(state.SaveWindowRuleScript(OneDisable(), status)) << status << state.RuleScriptError();
  EXPECT_EQ(status, "saved amp.rules.lua");
  // The second save meets the file left by the first and may replace it, because that file is the
  // window's own.
  ASSERT_TRUE(state.SaveWindowRuleScript(OneDisable(), status)) << status;
  EXPECT_TRUE(state.RuleScriptIsTheWindows());
  EXPECT_EQ(state.RuleScriptPath(), folder_ / "amp.rules.lua");
  EXPECT_TRUE(state.Settings().declarations);
  const std::string text = ReadFile(folder_ / "amp.rules.lua");
  EXPECT_TRUE(rules::WrittenByTheWindow(text));
  // The text depends only on the board's file name and the declarations, so the second save leaves
  // one script and not two joined together.
  EXPECT_EQ(text, rules::WindowRuleScript("amp.kicad_pcb", OneDisable()));
  // Nothing but the script is left in the folder: no temporary stays behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
  // directory_iterator gives entries in no fixed order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"amp.kicad_pcb", "amp.rules.lua"}));
  // Removing the script must also clear the declarations it had loaded, or the settings would go
  // on following a file that is gone.
  ASSERT_TRUE(state.SaveWindowRuleScript({}, status));
  EXPECT_EQ(status, "no changes; the window's script removed");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "amp.rules.lua"));
  EXPECT_FALSE(state.Settings().declarations);
  // Lua's own compiler accepts the script saved.
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("luac5.4", {"-v"}, "lua5.4"));
  // The script itself was removed above, so the text read earlier is written out again under
  // another name.
  const std::filesystem::path copy = folder_ / "saved.lua";
  // The stream is a temporary that closes at the end of this statement, so the whole text is on
  // disk before luac5.4 opens it. With -p it only parses and writes no output file.
  std::ofstream(copy, std::ios::binary) << text;
  EXPECT_EQ(std::system(("luac5.4 -p '" + copy.string() + "'").c_str()), 0) << text;
}

TEST_F(BoardFolderTest, ABoardScriptThatIsAFolderIsNamedButNotTheWindows) {
  // The entry inside matters: std::filesystem::remove deletes an empty folder but fails on one
  // that holds something.
  std::filesystem::create_directories(folder_ / "amp.rules.lua" / "inside");
  ProductState state = Opened();
  state.LoadBoardRuleScript();
  EXPECT_EQ(state.RuleScriptPath(), folder_ / "amp.rules.lua");
  EXPECT_FALSE(state.RuleScriptIsTheWindows());
  EXPECT_FALSE(state.RuleScriptError().empty());
  std::string status;
  EXPECT_FALSE(state.SaveWindowRuleScript({}, status));
}

TEST_F(BoardFolderTest, TheTemporaryNeverWritesThroughALinkLeftBesideTheScript) {
  Write("victim.txt", "keep me");
  // A write opened through this name would follow the link and land in victim.txt. The save must
  // succeed all the same and leave both the link and its target as they were.
  std::filesystem::create_symlink(folder_ / "victim.txt", folder_ / "amp.rules.lua.saving");
  ProductState state = Opened();
  std::string status;
  ASSERT_TRUE(state.SaveWindowRuleScript(OneDisable(), status)) << status;
  EXPECT_EQ(ReadFile(folder_ / "victim.txt"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "amp.rules.lua.saving"));
  EXPECT_TRUE(rules::WrittenByTheWindow(ReadFile(folder_ / "amp.rules.lua")));
}

// A folder that refuses the removal, made through the platform's seam: the
// suite runs as root, which removes files from any folder.
int RefuseRemovingScripts(platform::SystemCall call, const std::filesystem::path& path) {
  // The hook answers with the error number the call should fail with, or 0 to let it go ahead;
  // other calls and other files are untouched.
  return call == platform::SystemCall::Remove && path.filename() == "amp.rules.lua" ? EACCES : 0;
}

TEST_F(BoardFolderTest, AScriptThatCannotBeRemovedIsNoSuccess) {
  ProductState state = Opened();
  std::string status;
  ASSERT_TRUE(state.SaveWindowRuleScript(OneDisable(), status)) << status;
  // The hook is set after the first save, so that there is a script to remove, and cleared right
  // after the second, so that no later test meets it.
  platform::SetFailureHook(RefuseRemovingScripts);
  const bool saved = state.SaveWindowRuleScript({}, status);
  platform::SetFailureHook(nullptr);
  EXPECT_FALSE(saved);
  EXPECT_EQ(status, "could not remove amp.rules.lua");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "amp.rules.lua"));
  // The script still loads as the window's own.
  EXPECT_TRUE(state.RuleScriptIsTheWindows());
  // A failed removal leaves the declarations loaded, in step with the file that is still on disk.
  EXPECT_TRUE(state.Settings().declarations);
}

TEST_F(BoardFolderTest, NoBoardNoScript) {
  ProductState state;
  std::string status;
  EXPECT_FALSE(state.SaveWindowRuleScript(OneDisable(), status));
  EXPECT_EQ(status, "open a .kicad_pcb board first");
  state.LoadBoardRuleScript();
  EXPECT_TRUE(state.RuleScriptPath().empty());
}

TEST_F(BoardFolderTest, ScriptsOfTheSettingsLoadAfterTheBoardsOwn) {
  Write("amp.rules.lua", "disable \"a\"\n");
  Write("more.lua", "disable \"b\"\n");
  ProductState state = Opened();
  // The list is split at ";". The empty entry in the middle is skipped, and more.lua, named twice,
  // counts twice: with the board's own script that makes 3.
  state.Settings().rule_scripts = (folder_ / "more.lua").string() + ";;" + (folder_ / "more.lua").string();
  state.LoadBoardRuleScript();
  ASSERT_EQ(state.RuleScriptError(), "");
  ASSERT_TRUE(state.Settings().declarations);
  EXPECT_EQ(state.Settings().declarations->scripts.size(), 3u);
  state.Settings().use_board_rules = false;
  // Loading again replaces the earlier set and does not add to it, so 2 scripts remain, not 5.
  state.LoadBoardRuleScript();
  EXPECT_TRUE(state.RuleScriptPath().empty());
  EXPECT_EQ(state.Settings().declarations->scripts.size(), 2u);
}

TEST_F(BoardFolderTest, BestSettingsReportEveryChangeInKeyOrderButNotWhatStays) {
  ProductState state = Opened();
  ProductSettings& s = state.Settings();
  s.grid_step_mm = 0.125;
  s.seed = 99;
  s.cluster.name = "mine";
  s.view.layer = "B.Cu";
  s.trace_width_mm = 0.3;
  s.fabrication_preset = "x";
  const std::string old_grid = "0.125";
  const std::vector<std::string> lines = state.ApplyBestSettings();
  const ProductSettings built_in = BuiltInProductSettings();
  // Six fields were changed above, but only the grid step and the seed are reported. The cluster
  // name and the trace width are checked below to have kept their values.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("grid_step_mm: " + old_grid + " -> ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("seed: 99 -> ", 0), 0u) << lines[1];
  EXPECT_EQ(state.Settings().cluster.name, "mine");
  EXPECT_EQ(state.Settings().trace_width_mm, 0.3);
  EXPECT_EQ(state.Settings().grid_step_mm, built_in.grid_step_mm);
  // A second call finds nothing left to change, so its report is empty.
  EXPECT_TRUE(state.ApplyBestSettings().empty());
}

}  // namespace
}  // namespace router::app
