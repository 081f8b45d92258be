// Which commands count as routing verbs, which arguments travel as inputs
// and outputs, the reasons that keep a command here, and the verbs' own
// output checks made before anything travels.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/app_config.h"
#include "cluster/exec/exec_plan.h"

namespace router::cluster {
namespace {

namespace fs = std::filesystem;

// Checks how a command line is judged before it is sent to an agent, through tables whose rows
// pair the words with the expected plan. PlanExec looks at the disk as well as at the words, so
// the fixture creates a few real files in a folder of its own and leaves other names free. One
// table covers positions and the reason to stay, the next the refusals, and the last the rule
// scripts that the configuration adds. That last one changes the configuration shared by the whole
// process and has to put it back.
app::CliWords Words(const std::vector<std::string>& texts) { return app::CliWords(texts.begin(), texts.end()); }

TEST(RoutingVerbs, OnlyTheFirstWordCountsAndOnlyAsWritten) {
  // A routing verb in front is enough, even with --serve behind it, and one further back does not
  // count. Case matters, and --cleanup-tree shows that the verbs do not all begin with --route.
  const struct {
    std::vector<std::string> words;
    bool routing;
  } cases[] = {
      {{}, false},
      {{"--route-board", "--serve", "x"}, true},
      {{"--route-dsn"}, true},
      {{"--cleanup-tree"}, true},
      {{"--here", "--route-board"}, false},
      {{"--ROUTE-BOARD"}, false},
      {{"--check-board", "--route-board"}, false},
  };
  for (const auto& c : cases) {
    // The message must not call front() on the empty row, which would be undefined behaviour.
    EXPECT_EQ(IsRoutingVerb(Words(c.words)), c.routing) << (c.words.empty() ? "(empty)" : c.words.front());
  }
}

class ExecPlanTest : public ::testing::Test {
 protected:
  // These files exist because planning tells an input by a file being there; one byte of content
  // is enough. Names such as routed.kicad_pcb, r.ses, t.jsonl and the folder none are left out on
  // purpose, and creating them would change what several rows expect.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel_exec_plan_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "sub");
    Touch("amp.kicad_pcb");
    Touch("taken.kicad_pcb");
    Touch("design.dsn");
    Touch("old.ses");
    Touch("run.rtrace.jsonl");
    Touch("summary.json");
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Touch(const std::string& name) const { std::ofstream(folder_ / name) << "x"; }
  // Only builds the path; the file need not exist.
  [[nodiscard]] std::string At(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_F(ExecPlanTest, InputsOutputsAndTheFirstReasonToStay) {
  const std::string board = At("amp.kicad_pcb");
  const std::string routed = At("routed.kicad_pcb");
  // The folder none does not exist. That alone keeps a command here, unless it carries
  // --create-output-directory.
  const std::string missing = At("none/routed.kicad_pcb");
  const struct {
    const char* what;
    std::vector<std::string> words;
    // Positions in words, with the verb at 0. In the row where --create-output-directory stands
    // second, the board moves from 1 to 2 and the output from 3 to 4. A path given twice is listed
    // twice, while a folder, -- and - are not listed.
    std::vector<std::uint64_t> inputs;
    // An option's role depends on the verb: the value of --session is an output for --route-dsn,
    // an input for --check-session, and for --route-board neither, but a reason to stay. A file
    // that already exists at --output is not taken for an input.
    std::vector<std::uint64_t> outputs;
    // One reason is given even where two apply. A trace comes ahead of a missing output folder and
    // ahead of a cluster verb.
    std::string reason;  // empty: travels
  } cases[] = {
      {"empty", {}, {}, {}, ""},
      {"a board and a plain output", {"--route-board", board, "--output", "routed.kicad_pcb"}, {1}, {3}, ""},
      {"a missing output folder", {"--route-board", board, "--output", missing}, {1}, {3},
       "an output's folder is not there"},
      {"folders made on demand", {"--route-board", "--create-output-directory", board, "--output", missing}, {2}, {4},
       ""},
      {"an output flag last", {"--route-board", board, "--output"}, {1}, {}, ""},
      {"an existing output is no input", {"--route-combined", board, "--output", At("taken.kicad_pcb")}, {1}, {3}, ""},
      {"a file named twice", {"--compare", board, board, "--output", routed}, {1, 2}, {4}, ""},
      {"folders and flags are no inputs", {"--route-board", At("sub"), "--", "-", "--output", routed}, {}, {5}, ""},
      {"dsn outputs and session", {"--route-dsn", At("design.dsn"), "--output", At("r.ses"), "--session", At("s.ses")},
       {1}, {3, 5}, ""},
      {"a board session", {"--route-board", board, "--session", At("s.db"), "--output", routed}, {1}, {5},
       "a routing session is kept here"},
      {"a checked session is an input", {"--check-session", At("design.dsn"), "--session", At("old.ses")}, {1, 3}, {},
       ""},
      {"the trace before the missing folder",
       {"--route-board", board, "--trace-output", At("t.jsonl"), "--output", missing}, {1}, {5},
       "a trace is written here"},
      {"a cluster option", {"--route-combined", board, "--cluster-idle", "5"}, {1}, {},
       "it names a cluster or a cluster's folder"},
      {"a server option", {"--route-combined", board, "--server-anything"}, {1}, {},
       "it names a cluster or a cluster's folder"},
      {"a cluster verb", {"--submit-search", board}, {1}, {}, "a cluster verb"},
      {"an earlier reason than the cluster verb", {"--submit-search", "--trace", At("t.jsonl")}, {}, {},
       "a trace is written here"},
  };
  for (const auto& c : cases) {
    const ExecPlan plan = PlanExec(Words(c.words));
    // The words are kept unchanged, and the lists are filled in even for a command that stays, so
    // each row checks them.
    EXPECT_EQ(plan.arguments, c.words) << c.what;
    EXPECT_EQ(plan.inputs, c.inputs) << c.what;
    EXPECT_EQ(plan.outputs, c.outputs) << c.what;
    EXPECT_EQ(plan.run_here, !c.reason.empty()) << c.what;
    EXPECT_EQ(plan.reason, c.reason) << c.what;
  }
}

TEST_F(ExecPlanTest, TheVerbsOwnOutputChecksRunBeforeAnythingTravels) {
  const std::string board = At("amp.kicad_pcb");
  const struct {
    const char* what;
    std::vector<std::string> words;
    // The whole line with its line feed, compared exactly. In the row for --hotspots,
    // amp.rules.lua is not on the disk: a name the board's companion would have is refused whether
    // or not the file exists.
    std::string line;  // empty: no refusal
    // Compared only when a refusal is expected; the SUCCESS in the other rows is a filler.
    app::CliExit exit;
  } cases[] = {
      {"a free destination", {"--route-board", board, "--output", At("routed.kicad_pcb")}, "", app::CliExit::SUCCESS},
      {"the copy over its board",
       {"--route-board", board, "--output", board},
       "error: CLI_OUTPUT_IS_INPUT: the routed copy may not replace its own source\n",
       app::CliExit::USAGE},
      {"a side file over a companion",
       {"--route-board", board, "--output", At("routed.kicad_pcb"), "--hotspots", At("amp.rules.lua")},
       "error: CLI_OUTPUT_IS_INPUT: --hotspots may not write over a file the command reads (the input board)\n",
       app::CliExit::USAGE},
      {"an existing routed copy",
       {"--route-board", board, "--output", At("taken.kicad_pcb")},
       "error: KICAD_WRITE_EXISTS: " + At("taken.kicad_pcb") + " already exists and is left untouched\n",
       app::CliExit::OUTPUT_CONFLICT},
      {"an existing copy of another verb",
       {"--route-topological", board, "--output", At("taken.kicad_pcb")},
       "error: KICAD_WRITE_EXISTS: " + At("taken.kicad_pcb") + " already exists and is left untouched\n",
       app::CliExit::OUTPUT_CONFLICT},
      {"an existing session",
       {"--route-dsn", At("design.dsn"), "--output", At("old.ses")},
       "error: SES_IO_DESTINATION_EXISTS\n",
       app::CliExit::OUTPUT_CONFLICT},
      {"an existing summary",
       {"--trace-summary", At("run.rtrace.jsonl"), "--output", At("summary.json")},
       "error: CLI_OUTPUT_EXISTS: " + At("summary.json") + "\n",
       app::CliExit::OUTPUT_CONFLICT},
      // Kept here, the verb makes its own checks.
      {"a command that stays",
       {"--route-board", board, "--output", board, "--trace-output", At("t.jsonl")},
       "",
       app::CliExit::SUCCESS},
  };
  for (const auto& c : cases) {
    const ExecPlan plan = PlanExec(Words(c.words));
    // This has to be an ASSERT, because the code below reads the refusal and must not do so on a
    // row that wrongly has none.
    ASSERT_EQ(plan.refusal.has_value(), !c.line.empty()) << c.what;
    if (!plan.refusal) continue;
    EXPECT_EQ(RefusalLine(*plan.refusal), c.line) << c.what;
    EXPECT_EQ(plan.refusal->exit, c.exit) << c.what;
    // A refusal belongs to a command that would otherwise travel. The last row writes over its own
    // board too, but its trace keeps it here, so no refusal is expected.
    EXPECT_FALSE(plan.run_here) << c.what;
  }
  // With an empty code the line goes straight from the error prefix to the text, without a second
  // colon.
  EXPECT_EQ(RefusalLine({"", "report destination already exists: r.json", app::CliExit::OUTPUT_CONFLICT}),
            "error: report destination already exists: r.json\n");
}

// The scripts of this machine's configuration are read off the command's
// own parse, whatever its verb; a script the command names itself travels.
TEST_F(ExecPlanTest, TheConfigurationsRuleScriptsComeFromTheCommandsParse) {
  // The configuration is shared by the whole process, so the one found here is kept for the end.
  // The ASSERT below can leave the test early without harm, since nothing has been set by then.
  const app::AppConfig saved = app::CurrentAppConfig();
  app::AppConfig scripted;
  std::string error;
  ASSERT_TRUE(
      app::AppConfigFromText("routing:\n  rule_scripts: " + At("a.lua") + ";;" + At("b.lua") + "\n", scripted, error))
      << error;
  const std::string board = At("amp.kicad_pcb");
  // Two scripts in the order written: the empty part between the two semicolons gives no entry.
  const std::vector<fs::path> both = {At("a.lua"), At("b.lua")};
  const struct {
    const char* what;
    // False uses the configuration the test started with, so that row relies on it naming no
    // scripts.
    bool configured;
    std::vector<std::string> words;
    // Scripts from the configuration only. The c.lua given by --rules is not among them, a command
    // with an unknown flag still gets both, and one that stays here gets none.
    std::vector<fs::path> scripts;
  } cases[] = {
      {"a board verb", true, {"--route-board", board, "--output", At("r.kicad_pcb")}, both},
      {"a script of its own besides", true, {"--route-board", board, "--rules", At("c.lua")}, both},
      {"a refused command", true, {"--route-board", board, "--no-such-flag"}, both},
      {"a dsn verb", true, {"--route-dsn", At("design.dsn"), "--output", At("r.ses")}, both},
      {"empty", true, {}, both},
      {"a command that stays", true, {"--route-board", board, "--trace", At("t.jsonl")}, {}},
      {"no scripts configured", false, {"--route-board", board, "--rules", At("c.lua")}, {}},
  };
  for (const auto& c : cases) {
    // Set anew for each row, so that no row depends on the one before it.
    app::SetAppConfig(c.configured ? scripted : saved);
    const ExecPlan plan = PlanExec(Words(c.words));
    EXPECT_EQ(plan.configured_rule_scripts, c.scripts) << c.what;
  }
  // The loop uses EXPECT, so a mismatch does not end the test before this line; an ASSERT there
  // would leave the scripts configured for later tests in the process.
  app::SetAppConfig(saved);
}

}  // namespace
}  // namespace router::cluster
