/*
 * Pins down which rule scripts a command line makes LoadRunScripts run, in what order, and what a
 * failed load hands back. Each test writes small scripts or a project into the fixture's folder,
 * parses real command words into options and inspects the declarations that come back. A null
 * declarations pointer covers both a run without scripts and a failed load, so error_text is what
 * tells the two apart.
 */
#include "app/runs/run_scripts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "product_state_support.h"

namespace router::app {
namespace {

class RunScriptsTest : public BoardFolderTest {
 protected:
  [[nodiscard]] BoardCliOptions Parse(std::vector<std::string> words) {
    // The words move into a member so that they outlive this call; the next Parse overwrites them.
    words_ = std::move(words);
    BoardCliOptions options = ParseBoardCommand(CliWords(words_.begin(), words_.end()), "");
    EXPECT_TRUE(options.accepted) << options.refusal_message;
    return options;
  }
  [[nodiscard]] BoardCliOptions Options(std::vector<std::string> more = {}) {
    std::vector<std::string> words{"--route-board", board_path_.string(), "--output",
                                   (folder_ / "amp-routed.kicad_pcb").string()};
    words.insert(words.end(), more.begin(), more.end());
    return Parse(std::move(words));
  }
  [[nodiscard]] static std::vector<std::string> Paths(const RunScripts& run) {
    std::vector<std::string> paths;
    // A failed load and a load without scripts both give an empty list here. The callers expect
    // non-empty lists, so either outcome fails their comparison.
    if (run.declarations) {
      for (const rules::ScriptInfo& script : run.declarations->scripts) paths.push_back(script.path);
    }
    return paths;
  }
  std::vector<std::string> words_;
};

TEST_F(RunScriptsTest, BesideBoardScriptComesAfterTheNamedOnesAndOnlyOnce) {
  const RunScripts nothing = LoadRunScripts(Options(), ReadBoard());
  // With no script written yet and none named, the result is a null pointer and no error text:
  // having nothing to run is not a failure.
  EXPECT_EQ(nothing.declarations, nullptr);
  EXPECT_EQ(nothing.error_text, "");
  Write("amp.rules.lua", "disable \"a\"\n");
  Write("more.lua", "disable \"b\"\n");
  const std::string beside = (folder_ / "amp.rules.lua").string();
  const std::string more = (folder_ / "more.lua").string();
  EXPECT_EQ(Paths(LoadRunScripts(Options(), ReadBoard())), std::vector<std::string>{beside});
  // Named under the same spelling it is not added again; a file named twice
  // runs twice.
  EXPECT_EQ(Paths(LoadRunScripts(Options({"--rules", beside}), ReadBoard())), std::vector<std::string>{beside});
  // `more` is named twice and `beside` not at all, so the expected order is more, more, beside:
  // the board's own script runs last.
  EXPECT_EQ(Paths(LoadRunScripts(Options({"--rules", more, "--rules", more}), ReadBoard())),
            (std::vector<std::string>{more, more, beside}));
  // Without the board's rules no beside-board script is looked for.
  EXPECT_EQ(Paths(LoadRunScripts(Options({"--ignore-board-rules", "--rules", more}), ReadBoard())),
            std::vector<std::string>{more});
}

TEST_F(RunScriptsTest, ScriptBesideTheCopyComesBeforeTheSourcesOne) {
  Write("amp.rules.lua", "disable \"a\"\n");
  Write("amp-routed.rules.lua", "disable \"b\"\n");
  std::filesystem::copy_file(board_path_, folder_ / "amp-routed.kicad_pcb");
  // No --rules is given, so both scripts are found by board name: amp-routed.rules.lua for the
  // checked copy and amp.rules.lua for the --source board.
  const BoardCliOptions options =
      Parse({"--check-board", (folder_ / "amp-routed.kicad_pcb").string(), "--source", board_path_.string()});
  EXPECT_EQ(Paths(LoadRunScripts(options, ReadBoard())),
            (std::vector<std::string>{(folder_ / "amp-routed.rules.lua").string(),
                                      (folder_ / "amp.rules.lua").string()}));
}

TEST_F(RunScriptsTest, OneScriptThatFailsFailsTheWholeLoad) {
  // This valid script would load by itself, so the null declarations below show that no partial
  // result survives another script's failure.
  Write("amp.rules.lua", "disable \"a\"\n");
  const RunScripts missing = LoadRunScripts(Options({"--rules", (folder_ / "missing.lua").string()}), ReadBoard());
  EXPECT_EQ(missing.declarations, nullptr);
  EXPECT_NE(missing.error_text.find("missing.lua"), std::string::npos) << missing.error_text;
  Write("broken.lua", "this is not lua (\n");
  const RunScripts broken = LoadRunScripts(Options({"--rules", (folder_ / "broken.lua").string()}), ReadBoard());
  EXPECT_EQ(broken.declarations, nullptr);
  EXPECT_FALSE(broken.error_text.empty());
}

TEST_F(RunScriptsTest, NetClassesFromTheProjectForNamedNetsOnly) {
  // A script is needed to reach net_classes at all, because a load with nothing to run gives null
  // declarations.
  Write("amp.rules.lua", "disable \"a\"\n");
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("track_width":0.2)", R"(,{"name":"Power","track_width":0.6})",
                                                 R"([{"netclass":"Power","pattern":"GND"}])"));
  const RunScripts run = LoadRunScripts(Options(), ReadBoard());
  ASSERT_TRUE(run.declarations) << run.error_text;
  // The pattern puts GND in Power, while /SIG matches no pattern and falls to Default. The whole
  // map is compared, so an entry for any further net would fail the test.
  const std::map<std::string, std::string> expected{{"/SIG", "Default"}, {"GND", "Power"}};
  EXPECT_EQ(run.declarations->net_classes, expected);
  const RunScripts ignored = LoadRunScripts(Options({"--ignore-net-classes"}), ReadBoard());
  ASSERT_TRUE(ignored.declarations) << ignored.error_text;
  EXPECT_TRUE(ignored.declarations->net_classes.empty());
}

}  // namespace
}  // namespace router::app
