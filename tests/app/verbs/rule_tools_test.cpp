/*
 * Runs the rule tools in-process and compares their return value and the text on two string
 * streams, one for the report and one for errors, with literal expected lines. Tests that need
 * files use a fixture that gives them an empty folder and removes it afterwards; the others work
 * on values built in memory or on stored test data. The expected text carries line numbers, rule
 * counts and units, so a change in a script literal, a built-in rule or a message has to be
 * matched here. The grammar is also compared with a committed document, which ties that document
 * to the built-in rules.
 */
#include "app/verbs/rule_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pipeline/builtin_records.h"
#include "rules/rule_lua_text.h"
#include "outside_judge.h"

namespace router::app {
namespace {

// Only joins the name to the data folder; a missing file shows up later, where the path is read or
// copied.
std::filesystem::path TestData(const std::string& name) { return std::filesystem::path(QUORVEL_TEST_DATA) / name; }

// A file that cannot be opened reads as an empty string, with no error. Callers therefore compare
// the result with text known not to be empty, so that a missing file fails the test.
std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits on newlines and keeps blank lines in the middle. A final newline adds no empty last
// entry, so "a\nb\n" and "a\nb" both give two lines; tests that care about the last newline
// compare the whole string instead.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A folder of its own per test and process: tests run side by side.
class RuleToolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name alone tells the folders apart within one process, since the tests on this
    // fixture share one suite and so cannot share a name. The process id separates parallel
    // processes.
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel_rule_tools_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a run that died before TearDown may have left a folder
    // of this name. Its files would upset the tests that count files or copy to a fresh path.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // GoogleTest calls this after a fatal ASSERT in the test body too, so a failed test also clears
  // its folder.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path Write(const std::string& name, const std::string& text) const {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out. An existing file of the name is replaced, which lets a
    // test rewrite its script between two checks.
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return folder_ / name;
  }

  std::filesystem::path folder_;
};

// ---- Built-in rule files ----

TEST_F(RuleToolFiles, BuiltinRuleFilesInOrderEachValidLua) {
  // Neither of these two levels exists yet, so a result of 0 also shows that the tool makes the
  // missing parent folders.
  const std::filesystem::path out_folder = folder_ / "rules" / "builtin";
  for (int run = 0; run < 2; ++run) {  // the second run replaces the files
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(WriteBuiltinRules(out_folder, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    // The tool's own order, not an alphabetical one. Names, counts and output lines are matched by
    // index, so the two lists must stay in step.
    const std::vector<std::string> names = {"geometry", "connectivity", "fabrication", "package",
                                            "policy",   "style",        "report",      "placement"};
    // Adding or removing a built-in rule changes a number here. It also changes the rule listing
    // in the grammar, and with it the committed grammar document compared further down.
    const std::vector<std::size_t> counts = {17, 3, 1, 3, 22, 6, 4, 9};
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(lines.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::filesystem::path path = out_folder / (names[i] + ".lua");
      EXPECT_EQ(lines[i], "wrote " + path.string() + " (" + std::to_string(counts[i]) + " rules)");
      const std::string text = Read(path);
      // Searching backwards from position 0 can only match at position 0, so this is a test for a
      // prefix. The same form is used for the other prefixes in these tests.
      EXPECT_EQ(text.rfind("-- Built-in rules: " + names[i] + "\n", 0), 0u);
    }
  }
  // Nothing but the eight files: no temporary is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_folder), std::filesystem::directory_iterator()), 8);
  // Lua's own compiler accepts each.
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("luac5.4", {"-v"}, "lua5.4"));
  for (const auto& entry : std::filesystem::directory_iterator(out_folder)) {
    // With -p luac only parses and writes no output file. The single quotes keep a temporary path
    // with spaces in one argument.
    EXPECT_EQ(std::system(("luac5.4 -p '" + entry.path().string() + "'").c_str()), 0) << entry.path();
  }
}

TEST_F(RuleToolFiles, WriteFailuresAreErrorsWithExit8) {
  // A plain file stands where a parent folder would be needed, so the target folder cannot be
  // created and no rule file is reported as written.
  const std::filesystem::path blocker = Write("plain_file", "x");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(WriteBuiltinRules(blocker / "rules", out, err), 8);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str().rfind("error: RULES_WRITE_FAILED: " + (blocker / "rules").string() + ": ", 0), 0u) << err.str();

  // A folder where a rule file should go: the files before it are written.
  std::filesystem::create_directories(folder_ / "rules" / "fabrication.lua");
  std::ostringstream out2;
  std::ostringstream err2;
  EXPECT_EQ(WriteBuiltinRules(folder_ / "rules", out2, err2), 8);
  // geometry and connectivity come before fabrication in the writing order, hence two "wrote"
  // lines. The report keeps what was done before the failure, and the later files are not
  // reported.
  EXPECT_EQ(Lines(out2.str()).size(), 2u);
  EXPECT_NE(err2.str().find("fabrication.lua"), std::string::npos) << err2.str();

  std::ostringstream out3;
  std::ostringstream err3;
  // Unlike the built-in rules writer, the grammar writer does not make missing parent folders; it
  // reports the whole path it was given.
  const std::string missing = (folder_ / "no" / "such" / "grammar.md").string();
  EXPECT_EQ(WriteRuleGrammar(missing, out3, err3), 8);
  EXPECT_EQ(out3.str(), "");
  EXPECT_EQ(err3.str().rfind("error: RULES_WRITE_FAILED: " + missing + ": ", 0), 0u) << err3.str();
}

// ---- Rule grammar ----

TEST_F(RuleToolFiles, GrammarDocumentHoldsTheGrammar) {
  const std::string path = (folder_ / "grammar.md").string();
  // The second run must replace the document. Appending would still print the same line but would
  // fail the comparison after the loop.
  for (int run = 0; run < 2; ++run) {
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(WriteRuleGrammar(path, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "wrote " + path + "\n");
  }
  const std::string document = Read(path);
  EXPECT_EQ(document, RuleGrammarDocument());
  const std::string open = "```text\n";
  // First position after the opening fence line, so the prose and the fence lie before it and the
  // grammar starts exactly here.
  const std::size_t start = document.find(open) + open.size();
  EXPECT_EQ(document.substr(0, 15), "# Rule grammar\n");
  // The 4 taken off is the closing fence, three backticks and a newline. With a start of 300 and a
  // size of 1304, the grammar would be the 1000 characters in between.
  EXPECT_EQ(document.substr(start, document.size() - start - 4), RuleGrammar());
  EXPECT_EQ(document.substr(document.size() - 4), "```\n");
  // The heading, the prose and the opening fence line together make nine lines; rewording the
  // introduction may change this number.
  EXPECT_EQ(Lines(document.substr(0, start)).size(), 9u);
}

TEST(RuleGrammar, KernelsRulesAndHooks) {
  const std::string grammar = RuleGrammar();
  EXPECT_EQ(grammar.rfind("Rule file syntax (EBNF)\n\nfile        = { statement } ;\n", 0), 0u);
  EXPECT_NE(grammar.find("\n\nKernel vocabulary\n\n"), std::string::npos);
  EXPECT_NE(grammar.find("\n\nStage hooks\n\nA hook is called once per route"), std::string::npos);
  // The final newline is what puts the closing fence of the document on a line of its own.
  EXPECT_EQ(grammar.back(), '\n');
  // A kernel used by one built-in rule lists it after its parameters.
  EXPECT_NE(grammar.find("\npad_entry_angles (weighted)\n  oblique_degrees: count, preference\n"), std::string::npos);
  EXPECT_NE(grammar.find("  rule package.pad_entry: A track meeting a pad edge"), std::string::npos);
  // Every built-in rule is listed under its kernel.
  for (const pipeline::BuiltinRuleFile& file : pipeline::DefaultRecordsByFile()) {
    for (const rules::RuleRecord& record : file.records) {
      // The colon and space after the id end the match, so a rule "a.bc" cannot stand in for a
      // missing "a.b".
      EXPECT_NE(grammar.find("  rule " + record.id + ": "), std::string::npos) << record.id;
    }
  }
  // A kernel without a built-in rule says so in its listing instead of showing an empty one.
  EXPECT_NE(grammar.find("  no built-in rule; declared by the board (a net class, a .kicad_dru rule, an area)\n"),
            std::string::npos);
  EXPECT_NE(grammar.find("\nafter_fanout may propose\n  "), std::string::npos);
  EXPECT_NE(grammar.find("\nafter_rip_up may propose\n"), std::string::npos);
}

// The committed rule-grammar document is the program's own.
TEST(RuleGrammar, CommittedDocumentIsCurrent) {
  // Reached from the test data folder by going up two levels, so it does not depend on the working
  // directory of the test run.
  const std::filesystem::path document = std::filesystem::path(QUORVEL_TEST_DATA) / ".." / ".." / "docs" /
                                         "rule-grammar.md";
  // A missing document reads as empty and fails here too, because the generated text starts with a
  // heading.
  EXPECT_EQ(Read(document), RuleGrammarDocument())
      << "write it again with quorvel_cli --write-rule-grammar docs/rule-grammar.md";
}

// ---- Rule-script check ----

struct Checked {
  // The return value of the check, kept beside the two streams because a script can be found
  // wanting while the error stream stays empty.
  bool clean = false;
  std::string out;
  std::string err;
};

TEST_F(RuleToolFiles, CheckReportsEveryStatus) {
  // A built-in record is a default a script replaces without a note; a
  // second declaration of the id is then merged and noted.
  const std::filesystem::path script = Write(
      "board.rules.lua",
      "disable 'no.such'\n"
      "rule{ id = 'my.far', zone = 'geometry', kind = 'hard', kernel = 'clearance', when = nets{'NOPE'},\n"
      "      set = { clearance = mm(0.3) } }\n"
      "rule{ id = 'policy.via_cost', set = { cost = mm(5) } }\n"
      "rule{ id = 'policy.via_cost', set = { cost = mm(7) } }\n"
      "rule{ id = 'geometry.via', set = { diameter = 5 } }\n"
      "rule{ id = 'geometry.clearance', set = { clearance = mm(0.1) } }\n"
      "hook('after_grid', function(view) end)\n");
  // Uses the one script path for all calls but reads the file anew in each, so rewriting the file
  // changes what the next call checks. Fresh streams keep the output of one call out of the next.
  const auto check = [&](const std::optional<std::filesystem::path>& board) {
    Checked result;
    std::ostringstream out;
    std::ostringstream err;
    result.clean = CheckRuleScript(script, board, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
  };
  const Checked alone = check(std::nullopt);
  // Findings about declarations go to the report, not to the error stream; that one is for a
  // script that does not load or a board that does not read.
  EXPECT_FALSE(alone.clean);
  EXPECT_EQ(alone.err, "");
  EXPECT_EQ(Lines(alone.out),
            (std::vector<std::string>{
                "rules_check: board.rules.lua:1 no.such unsupported (disable names no rule)",
                "rules_check: board.rules.lua:2 my.far scoped (give a board to see which nets it selects)",
                "rules_check: board.rules.lua:4 policy.via_cost overridden (overridden by script:board.rules.lua:5)",
                "rules_check: board.rules.lua:5 policy.via_cost applied",
                "rules_check: board.rules.lua:6 geometry.via refused (refused from script:board.rules.lua:6: "
                "parameter diameter is in the wrong unit)",
                "rules_check: board.rules.lua:7 geometry.clearance applied",
                "rules_check_declarations: 6",
                "rules_check_hook: board.rules.lua after_grid:8",
                "rules_check_clean: no",
            }));

  // With a board and its project, the project's clearance (0.2 mm) holds
  // against a looser declaration, and the scope is judged on its nets.
  const std::filesystem::path board = folder_ / "net_classes_and_custom_rules.kicad_pcb";
  // The board is copied under the project's name so that the .kicad_pro and .kicad_dru copied next
  // share its stem. The check is given only the board path, so the project files have to be found
  // from it.
  std::filesystem::copy_file(TestData("two_nets_unrouted_kicad6.kicad_pcb"), board);
  for (const std::string extension : {".kicad_pro", ".kicad_dru"}) {
    std::filesystem::copy_file(TestData("net_classes_and_custom_rules" + extension),
                               folder_ / ("net_classes_and_custom_rules" + extension));
  }
  Write("board.rules.lua", "rule{ id = 'my.far', zone = 'geometry', kind = 'hard', kernel = 'clearance',\n"
                           "      when = nets{'NOPE'}, set = { clearance = mm(0.3) } }\n"
                           "rule{ id = 'geometry.clearance', set = { clearance = mm(0.1) } }\n");
  const Checked with_board = check(board);
  EXPECT_FALSE(with_board.clean);
  // The same 0.1 mm clearance was applied without a board; now it is compared with the project's
  // value, and 0.2 mm and 0.1 mm appear as 200000 and 100000 nanometres. The scoped rule moves
  // from "scoped" to "inert", because the net names are now known and NOPE is not among them.
  EXPECT_EQ(Lines(with_board.out),
            (std::vector<std::string>{
                "rules_check: board.rules.lua:1 my.far inert (its scope selects no net on "
                "net_classes_and_custom_rules.kicad_pcb)",
                "rules_check: board.rules.lua:3 geometry.clearance refused (refused from script:board.rules.lua:3: "
                "clearance 200000 -> 100000 loosens a hard rule)",
                "rules_check_declarations: 2",
                "rules_check_clean: no",
            }));

  // A board that does not read is an error, not an escaped exception.
  const Checked unreadable = check(Write("broken.kicad_pcb", "(kicad_pcb (version"));
  EXPECT_FALSE(unreadable.clean);
  EXPECT_EQ(unreadable.err.rfind("error: KICAD_READ_FAILED: ", 0), 0u) << unreadable.err;
  // No report is begun when the board fails, not even the totals; a script that fails to load, by
  // contrast, does leave one line in the report.
  EXPECT_EQ(unreadable.out, "");
}

// The check reads a script as the router would: a later line overrides an
// earlier one, a value the router cannot read is refused, and a scoped
// held id is refused for its id.
TEST_F(RuleToolFiles, CheckReadsAsTheRouterReads) {
  const std::filesystem::path script =
      Write("dup.lua",
            "rule{ id = 'policy.via_cost', set = { cost = mm(5) } }\n"
            "rule{ id = 'policy.via_cost', set = { cost = mm(7) } }\n"
            "rule{ id = 'geometry.angle', set = { policy = 'sideways' } }\n"
            "rule{ id = 'geometry.trace_width', when = nets{'GND'}, set = { width = mm(0.3) } }\n");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_FALSE(CheckRuleScript(script, std::nullopt, out, err));
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(Lines(out.str()),
            (std::vector<std::string>{
                "rules_check: dup.lua:1 policy.via_cost overridden (overridden by script:dup.lua:2)",
                "rules_check: dup.lua:2 policy.via_cost applied",
                "rules_check: dup.lua:3 geometry.angle refused (policy sideways is not an angle policy of a rule "
                "(orthogonal, octilinear, any_angle); the router keeps to orthogonal)",
                "rules_check: dup.lua:4 geometry.trace_width refused (refused from script:dup.lua:4: a scoped rule "
                "needs an id of its own, not an existing one)",
                "rules_check_declarations: 4",
                "rules_check_clean: no",
            }));
}

TEST_F(RuleToolFiles, CheckOfEmptyAndFailingScripts) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_TRUE(CheckRuleScript(Write("empty.lua", "-- nothing\n"), std::nullopt, out, err));
  // No declarations means nothing to object to, so an empty script passes, and the totals are
  // still printed.
  EXPECT_EQ(out.str(), "rules_check_declarations: 0\nrules_check_clean: yes\n");
  std::ostringstream out2;
  std::ostringstream err2;
  // A bare number is read as a count, and 0.25 is not whole, so the script fails while loading and
  // no declaration is judged. Lengths are written with mm().
  EXPECT_FALSE(CheckRuleScript(Write("bad.lua", "rule{ id = 'x', set = { width = 0.25 } }\n"), std::nullopt, out2,
                               err2));
  EXPECT_EQ(out2.str(), "rules_check: bad.lua does not load\n");
  EXPECT_EQ(err2.str().rfind("error: RULES_SCRIPT: bad.lua:1: width: a count must be whole", 0), 0u) << err2.str();
  // Every fault, each on an error line of its own.
  std::ostringstream out3;
  std::ostringstream err3;
  EXPECT_FALSE(CheckRuleScript(Write("faults.lua", "rule 'a'\n\nrule{ id = '' }\n"), std::nullopt, out3, err3));
  EXPECT_EQ(Lines(err3.str()), (std::vector<std::string>{
                                   "error: RULES_SCRIPT: faults.lua:1: rule takes a table: rule{ id = ..., ... }",
                                   "error: RULES_SCRIPT: faults.lua:3: a rule needs an id",
                               }));
}

// Feeds the report a hand-made registry and declaration set, with no Lua involved, to pin down how
// notes are matched to declarations by their source text.
TEST(RuleCheckReport, LabelsNotesAndUnrecordedDeclarations) {
  rules::Registry registry;
  rules::RuleRecord held;
  held.id = "a";
  held.kernel = "clearance";
  (void)registry.Add(held);
  // Notes about the declaration on line 14 never concern the one on line 1.
  registry.Note("a", "refused from script:r.lua:14: something");
  rules::DeclarationSet set;
  set.declarations.resize(3);
  set.declarations[0].id = "a";
  set.declarations[0].source = "script:r.lua:1";
  set.declarations[1].id = "a";
  set.declarations[1].source = "script:r.lua:14";
  set.declarations[2].id = "b";
  // A source without the script prefix is printed as it stands, and an id the registry does not
  // hold is reported as not recorded.
  set.declarations[2].source = "window";
  std::ostringstream out;
  EXPECT_FALSE(ReportCheckedScript(registry, set, "r.lua", std::nullopt, out));
  EXPECT_EQ(Lines(out.str()), (std::vector<std::string>{
                                  "rules_check: r.lua:1 a applied",
                                  "rules_check: r.lua:14 a refused (refused from script:r.lua:14: something)",
                                  "rules_check: window b unsupported (not recorded)",
                                  "rules_check_declarations: 3",
                                  "rules_check_clean: no",
                              }));
}

// ---- Rules from a trace ----

routing::RoutingTraceEnvelope Event(routing::TraceEvent type, std::vector<routing::TraceField> fields) {
  routing::RoutingTraceEnvelope envelope;
  envelope.type = type;
  // The fields keep the order given, which matters because list items follow their count field.
  // The decision is left at its default; tests that need one set it afterwards.
  envelope.fields = std::move(fields);
  return envelope;
}

TEST(RulesFromTrace, LinesOfRulesHooksAndProposals) {
  using routing::TraceCount;
  using routing::TraceEvent;
  using routing::TraceNanometres;
  using routing::TraceText;
  trace::TraceReadResult read;
  // The header is optional and must be created before its identity can be filled in.
  read.header.emplace();
  read.header->identity.source_name = "b.kicad_pcb";
  read.header->identity.source_sha256 = "abc";
  read.header->identity.engine = "maze";
  read.header->identity.strategy = "default";
  read.header->identity.rule_scripts = {"b.rules.lua"};
  read.recomputed_sha256 = "digest";
  // A list is a field "set.NAME.items" with its length, followed by that many item fields. These
  // eight nanometre items are shown as 4 points, two coordinates to a point, not one by one.
  std::vector<routing::TraceField> coords = {TraceCount("set.points.items", 8)};
  for (int i = 0; i < 8; ++i) coords.push_back(TraceNanometres("item", i));
  // Claims 5 items while only two fields follow. The report must stop at the end of the fields and
  // print the two it has, [p,q]. The item names x and y do not appear in the output.
  coords.push_back(routing::TraceField{"set.short.items", std::int64_t{5}, routing::TraceUnit::None});
  coords.push_back(TraceText("x", "p"));
  coords.push_back(TraceText("y", "q"));
  read.events = {
      Event(TraceEvent::RuleListed,
            {TraceText("id", "r1"), TraceText("zone", "policy"), TraceText("kind", "weighted"),
             TraceText("weight", "1.0"), TraceText("source", "builtin:policy.lua"), TraceText("status", "applied"),
             routing::TraceField{"set.v", std::int64_t{-5}, routing::TraceUnit::None},
             routing::TraceFlag("set.f", true), TraceCount("set.names.items", 3), TraceText("i", "a"),
             TraceText("i", "b"), TraceText("i", "c"), TraceCount("set.none.items", 0), TraceText("detail", ""),
             TraceText("history", "overridden by x"), TraceText("history", "refused from y")}),
      Event(TraceEvent::RuleListed, coords),
      Event(TraceEvent::HookCalled, {TraceText("stage", "after_grid"), TraceText("hook", "b.rules.lua:3"),
                                     TraceCount("proposals", 1)}),
      Event(TraceEvent::HookCalled, {TraceText("stage", "after_rip_up"), TraceText("hook", "b.rules.lua:9"),
                                     TraceCount("proposals", 0), TraceText("error", "boom")}),
      Event(TraceEvent::HookProposal, {TraceText("id", "policy.seed"), TraceText("source", "hook:after_grid:b:3"),
                                       TraceCount("set.value", 2)}),
      Event(TraceEvent::HookProposal, {TraceText("id", "p2"), TraceText("source", "s"), TraceText("reason", "late"),
                                       routing::TraceFlag("disable", true)}),
      Event(TraceEvent::RunStarted, {TraceText("id", "ignored")}),
  };
  // Indexes 4 and 5 are the two HookProposal events, after two listed rules and two hook calls. An
  // event inserted before them in the list would shift these numbers.
  read.events[4].decision = routing::TraceDecision::Accepted;
  read.events[5].decision = routing::TraceDecision::Refused;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_TRUE(ReportTraceRules(read, "run.rtrace.jsonl", out, err));
  EXPECT_EQ(err.str(), "");
  // The "set." prefix is dropped, so set.v becomes v=-5. An empty detail still prints its
  // brackets, and each history entry gets a line of its own. The second rule has no id, zone or
  // kind, and those places stay blank. The failed hook counts among the two called, and the
  // RunStarted event adds no line.
  EXPECT_EQ(Lines(out.str()),
            (std::vector<std::string>{
                "trace_rules_outcome: TRACE_VALID",
                "trace_rules_source: b.kicad_pcb sha256=abc",
                "trace_rules_engine: maze strategy=default",
                "trace_rules_script: b.rules.lua",
                "rule: r1 zone=policy kind=weighted weight=1.0 source=builtin:policy.lua status=applied v=-5 f=true "
                "names=[a,b,c] none=[] ()",
                "rule: r1 overridden by x",
                "rule: r1 refused from y",
                "rule:  zone= kind= source= status= points=[4 point(s)] short=[p,q]",
                "rule: hook after_grid b.rules.lua:3 proposed 1",
                "rule: hook after_rip_up b.rules.lua:9 proposed 0; failed, its proposals dropped: boom",
                "rule: policy.seed proposed by hook:after_grid:b:3: applied value=2",
                "rule: p2 proposed by s: refused (late) disable",
                "trace_rules_listed: 2",
                "trace_rules_hooks_called: 2",
                "trace_rules_semantic_sha256: digest",
            }));
  // Only the read code changes, so the false result comes from the code alone and not from the
  // content.
  read.code = "TRACE_TRUNCATED";
  std::ostringstream out2;
  EXPECT_FALSE(ReportTraceRules(read, "run.rtrace.jsonl", out2, err));
}

TEST(RulesFromTrace, FilesWithAndWithoutHeader) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_TRUE(ReportRulesFromTrace(TestData("two_nets_and_a_refusal.rtrace.jsonl"), out, err));
  EXPECT_NE(out.str().find("rule: policy.seed zone= kind= source= status= value=7\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("trace_rules_listed: 3\n"), std::string::npos);
  std::ostringstream out2;
  std::ostringstream err2;
  // A trace that cannot be opened still gets an outcome line in the report. The cause and the
  // missing header go to the error stream, where the header error gives the file name without its
  // folder.
  EXPECT_FALSE(ReportRulesFromTrace(TestData("no_such.rtrace.jsonl"), out2, err2));
  EXPECT_EQ(out2.str(), "trace_rules_outcome: TRACE_SCHEMA_INVALID\n");
  EXPECT_NE(err2.str().find("trace_finding: the trace could not be opened: "), std::string::npos);
  EXPECT_NE(err2.str().find("error: TRACE_RULES_NO_HEADER: no_such.rtrace.jsonl has no header to read\n"),
            std::string::npos)
      << err2.str();
}

// ---- The tools by their words ----

TEST(RunRuleTool, ExactWordCounts) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunRuleTool({"--rules-grammar"}, out, err), 0);
  EXPECT_EQ(out.str(), RuleGrammar());
  // No value means that the words name no rule tool, which differs from a tool that ran and
  // failed. The list covers no words at all, too few, too many, and a wrong capital letter.
  for (const CliWords& words : std::vector<CliWords>{{},
                                                     {"--rules-grammar", "x"},
                                                     {"--write-builtin-rules"},
                                                     {"--write-rule-grammar", "a", "b"},
                                                     {"--rules-check"},
                                                     {"--rules-check", "a", "b", "c"},
                                                     {"--rules-from-trace"},
                                                     {"--Rules-grammar"}}) {
    // The guard is needed because the first case has no words[0] to print.
    EXPECT_EQ(RunRuleTool(words, out, err), std::nullopt) << (words.empty() ? "" : words[0]);
  }
  std::ostringstream out2;
  // With the right number of words the tool does run, and a false result becomes 3; the write
  // tools above return 8 when they fail.
  EXPECT_EQ(RunRuleTool({"--rules-from-trace", "no_such.rtrace.jsonl"}, out2, err), 3);
  EXPECT_EQ(RunRuleTool({"--rules-check", "no_such.lua"}, out2, err), 3);
}

}  // namespace
}  // namespace router::app
