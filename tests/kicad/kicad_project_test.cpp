#include "kicad/kicad_project.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace router::kicad {
namespace {

namespace fs = std::filesystem;
using routing::RoutingIssue;

// A fresh folder per test, removed afterwards.
class ProjectFolder {
 public:
  ProjectFolder() {
    std::string pattern = (fs::temp_directory_path() / "kicad-project-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ProjectFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ProjectFolder(const ProjectFolder&) = delete;
  ProjectFolder& operator=(const ProjectFolder&) = delete;

  fs::path Write(const std::string& name, const std::string& bytes) const {
    const fs::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::vector<std::string> Codes(const std::vector<RoutingIssue>& issues) {
  std::vector<std::string> codes;
  for (const RoutingIssue& issue : issues) codes.push_back(issue.code);
  return codes;
}

// "CODE: detail" per issue, so that a mismatch prints readably.
std::vector<std::string> Texts(const std::vector<RoutingIssue>& issues) {
  std::vector<std::string> texts;
  for (const RoutingIssue& issue : issues) texts.push_back(issue.code + ": " + issue.detail);
  return texts;
}

std::string Nested(std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// A project whose only board value is min_clearance, written as `number`.
std::string MinClearance(const std::string& number) {
  return R"({"board":{"design_settings":{"rules":{"min_clearance":)" + number + "}}}}";
}

const std::vector<std::string> kMalformed = {"PROJECT_MALFORMED"};
const std::vector<std::string> kNoRules = {"PROJECT_NO_RULES"};

TEST(ProjectJson, MalformedDocumentsGiveOneFinding) {
  const std::string texts[] = {
      "",
      "\xEF\xBB\xBF{}",        // a byte-order mark is content
      "[1,]",                  // comma before the closing bracket
      "{} {}",                 // a second value
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "tru",
      "truex",                 // trailing letters
      "\"\\u12G4\"",           // \u needs four hexadecimal digits
      "\"open",
      "-",
      ".",
      "1e",
      "1e+",
      "[1e400]",               // overflow
      "[1e-400]",              // too small to represent
      Nested(65),
  };
  for (const std::string& text : texts) {
    const ProjectReadResult result = ParseProjectRules(text, "p.kicad_pro");
    EXPECT_FALSE(result.Found()) << text.substr(0, 20);
    EXPECT_EQ(Codes(result.issues), kMalformed) << text.substr(0, 20);
    EXPECT_EQ(result.issues.at(0).detail, "the project file is not valid JSON");
    EXPECT_EQ(result.project, fs::path("p.kicad_pro"));
  }
  // Parsing documents that find nothing: 64 levels is the deepest accepted.
  for (const std::string& text : {Nested(64), std::string("[]"), std::string(" \t\r\n{} "), std::string("null")}) {
    const ProjectReadResult result = ParseProjectRules(text, "p.kicad_pro");
    EXPECT_EQ(Codes(result.issues), kNoRules) << text.substr(0, 20);
    EXPECT_EQ(result.issues.at(0).detail, "the project file states no track width, clearance or via dimensions");
  }
}

// A length becomes whole nanometres; one of another kind or longer than any
// board is absent and named, and a minimum of 0 or below, or a null, is
// absent without a word.
TEST(ProjectJson, NumbersBecomePositiveNanometres) {
  struct Case {
    std::string number;
    std::optional<std::int64_t> nanometres;  // none: absent, so no rules
    std::string named;                       // the note of an absent value; empty: none
  };
  const Case cases[] = {
      {"0.5", 500000, ""},
      {".5", 500000, ""},
      {"5.", 5000000, ""},
      {"+5", 5000000, ""},
      {"007", 7000000, ""},
      {"2E-1", 200000, ""},
      {"1e-3", 1000, ""},
      {"0.0000005", 1, ""},
      // KiCad writes 0 for a minimum the board does not set.
      {"0.0000004", {}, ""},
      {"0.0", {}, ""},
      {"-0.2", {}, ""},
      {"\"0.2\"", {}, "PROJECT_VALUE_NOT_A_NUMBER"},
      {"true", {}, "PROJECT_VALUE_NOT_A_NUMBER"},
      {"null", {}, ""},
      {"2147.483647", 2147483647, ""},
      {"2147.483648", {}, "PROJECT_VALUE_TOO_LARGE"},
      {"9000000000", {}, "PROJECT_VALUE_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    const ProjectReadResult result = ParseProjectRules(MinClearance(c.number), "p.kicad_pro");
    if (!c.nanometres) {
      std::vector<std::string> expected;
      if (!c.named.empty()) expected.push_back(c.named);
      expected.push_back("PROJECT_NO_RULES");
      EXPECT_EQ(Codes(result.issues), expected) << c.number;
      continue;
    }
    ASSERT_TRUE(result.Found()) << c.number;
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(result.rules->min_clearance, c.nanometres) << c.number;
  }
}

TEST(ProjectJson, StringEscapesAndRepeatedKeys) {
  // \u escapes stay as written; other escapes give their byte. The first of
  // repeated keys counts.
  const ProjectReadResult result = ParseProjectRules(
      R"({"net_settings":{"classes":[{"name":"A\u00e9\/\"\t","name":"second","clearance":0.2}]}})", "p");
  ASSERT_TRUE(result.Found());
  EXPECT_EQ(result.rules->default_class, "A\\u00e9/\"\t");
}

// The worked example of raising: the defaults quietly, each class with a note.
TEST(ProjectRules, ValuesUnderTheBoardMinimumsAreRaised) {
  const std::string text = R"({
    "board": {"design_settings": {"rules": {
      "min_track_width": 0.2, "min_clearance": 0.1, "min_via_diameter": 0.5,
      "min_hole_to_hole": 0.25, "min_hole_clearance": 0.3, "min_copper_edge_clearance": 0.4}}},
    "net_settings": {"classes": [
      {"name": "Default", "track_width": 0.15, "clearance": 0.2, "via_diameter": 0.4, "via_drill": 0.2},
      {"name": "Wide", "track_width": 0.5, "clearance": 0.05}]}})";
  const ProjectReadResult result = ParseProjectRules(text, "demo.kicad_pro");
  ASSERT_TRUE(result.Found());
  EXPECT_TRUE(result.issues.empty());
  const ProjectRules& rules = *result.rules;
  EXPECT_EQ(rules.track_width, 200000);
  EXPECT_EQ(rules.clearance, 200000);
  EXPECT_EQ(rules.via_diameter, 500000);
  EXPECT_EQ(rules.via_drill, 200000);
  EXPECT_EQ(rules.min_hole_to_hole, 250000);
  EXPECT_EQ(rules.min_hole_clearance, 300000);
  EXPECT_EQ(rules.min_copper_edge_clearance, 400000);
  EXPECT_EQ(rules.default_class, "Default");
  const std::vector<NetClass> classes = {{"Default", 200000, 200000, 500000, 200000},
                                         {"Wide", 500000, 100000, std::nullopt, std::nullopt}};
  EXPECT_EQ(rules.net_classes, classes);
  const std::vector<RoutingIssue> adjustments = {
      {"PROJECT_MINIMUM_RAISED",
       "class Default's track width 150000 nm is under the board setup's minimum 200000 nm and is raised to it"},
      {"PROJECT_MINIMUM_RAISED",
       "class Default's via diameter 400000 nm is under the board setup's minimum 500000 nm and is raised to it"},
      {"PROJECT_MINIMUM_RAISED",
       "class Wide's clearance 50000 nm is under the board setup's minimum 100000 nm and is raised to it"},
  };
  EXPECT_EQ(Texts(rules.adjustments), Texts(adjustments));
  EXPECT_TRUE(rules.unsupported.empty());
}

TEST(ProjectRules, WhichValuesCountAsRules) {
  struct Case {
    std::string text;
    bool found;
  };
  const Case cases[] = {
      {R"({"board":{"design_settings":{"rules":{"min_track_width":0.2,"min_via_diameter":0.4,
          "min_hole_clearance":0.2,"min_copper_edge_clearance":0.3}}}})", false},
      {R"({"board":{"design_settings":{"rules":{"min_hole_to_hole":0.2}}}})", true},
      {R"({"net_settings":{"classes":[{"name":"Default","via_drill":0.3}]}})", true},
      // The default class has no values: Power's width is lost with the rest.
      {R"({"net_settings":{"classes":[{"name":"Power","track_width":0.5},{"name":"Default"}]}})", false},
      {R"({"net_settings":{"classes":{"name":"Default","clearance":0.2}}})", false},
      {R"({"board":[],"net_settings":7})", false},
  };
  for (const Case& c : cases) {
    const ProjectReadResult result = ParseProjectRules(c.text, "p.kicad_pro");
    EXPECT_EQ(result.Found(), c.found) << c.text;
    EXPECT_EQ(result.issues.empty(), c.found) << c.text;
  }
}

// A class value of 0 or below, of the wrong kind or longer than any board
// is no length: it is not taken, and a note per value says so and which
// value the run uses instead.
TEST(ProjectRules, ClassValuesNotAboveZeroAreNamedAndNotTaken) {
  const ProjectReadResult result = ParseProjectRules(
      R"({"net_settings":{"classes":[{"name":"Default","clearance":0,"track_width":0.25},)"
      R"({"name":"HV","via_drill":-0.1,"clearance":"0"}]}})",
      "p.kicad_pro");
  ASSERT_TRUE(result.Found());
  EXPECT_FALSE(result.rules->clearance);
  EXPECT_EQ(result.rules->track_width, 250000);
  EXPECT_EQ(Texts(result.rules->unsupported),
            (std::vector<std::string>{
                "PROJECT_VALUE_NOT_POSITIVE: class Default's clearance of 0 mm is not above 0 and is not taken; the "
                "run's own clearance applies",
                "PROJECT_VALUE_NOT_A_NUMBER: class HV's clearance is a text, not a number of millimetres, and is not "
                "taken; the run's own clearance applies",
                "PROJECT_VALUE_NOT_POSITIVE: class HV's via drill of -0.1 mm is not above 0 and is not taken; the "
                "run's own via drill applies"}));
}

// Values of the wrong kind or longer than any board are named too, also
// where they leave the project no rule at all; a null is a value left out.
TEST(ProjectRules, WrongKindsAndLengthsLongerThanAnyBoardAreNamedAndNotTaken) {
  const ProjectReadResult huge = ParseProjectRules(
      R"({"board":{"design_settings":{"rules":{"min_clearance":5000}}},)"
      R"("net_settings":{"classes":[{"name":"Default","track_width":1e9,"clearance":0.2,"via_drill":null}]}})",
      "p.kicad_pro");
  ASSERT_TRUE(huge.Found());
  EXPECT_FALSE(huge.rules->track_width);
  EXPECT_FALSE(huge.rules->min_clearance);
  EXPECT_EQ(huge.rules->clearance, 200000);
  EXPECT_EQ(Texts(huge.rules->unsupported),
            (std::vector<std::string>{
                "PROJECT_VALUE_TOO_LARGE: the board setup's minimum clearance of 5000 mm is longer than any board "
                "(2147.483647 mm at most) and is not taken",
                "PROJECT_VALUE_TOO_LARGE: class Default's track width of 1e+09 mm is longer than any board "
                "(2147.483647 mm at most) and is not taken; the run's own track width applies"}));

  const ProjectReadResult typed = ParseProjectRules(
      R"({"net_settings":{"classes":[{"name":"Default","track_width":"0.25","clearance":[0.2],)"
      R"("via_diameter":true,"via_drill":{"mm":0.4}}]}})",
      "p.kicad_pro");
  EXPECT_FALSE(typed.Found());
  EXPECT_EQ(Codes(typed.issues),
            (std::vector<std::string>{"PROJECT_VALUE_NOT_A_NUMBER", "PROJECT_VALUE_NOT_A_NUMBER",
                                      "PROJECT_VALUE_NOT_A_NUMBER", "PROJECT_VALUE_NOT_A_NUMBER", "PROJECT_NO_RULES"}));
  EXPECT_EQ(typed.issues[2].detail,
            "class Default's via diameter is true or false, not a number of millimetres, and is not taken; the run's "
            "own via diameter applies");
  EXPECT_EQ(typed.issues.back().detail,
            "the project file states no track width, clearance or via dimensions the router can take");
}

// Each value not taken is kept with where the file states it and what it
// says, so that a run can name it with what it uses instead; also when no
// rule is left, and with the file's text kept on one line.
TEST(ProjectRules, ValuesNotTakenKeepTheirKeyAndTheirText) {
  struct Case {
    std::string project;
    std::vector<ProjectValueNotTaken> expected;
  };
  const std::string long_text(60, 'w');
  const Case cases[] = {
      {R"({"board":{"design_settings":{"rules":{"min_track_width":{},"min_clearance":0}}},)"
       R"("net_settings":{"classes":[{"name":"Default","clearance":"wide","track_width":[1,2],"via_drill":0.4}]}})",
       {{"PROJECT_VALUE_NOT_A_NUMBER", "board.design_settings.rules.min_track_width", "{}",
         "not a number of millimetres", "", "minimum track width"},
        {"PROJECT_VALUE_NOT_A_NUMBER", "net_settings.classes[Default].track_width", "[1,2]",
         "not a number of millimetres", "trace_width", "track width"},
        {"PROJECT_VALUE_NOT_A_NUMBER", "net_settings.classes[Default].clearance", R"("wide")",
         "not a number of millimetres", "clearance", "clearance"}}},
      // Every size refused: no rules, the values still named.
      {R"({"net_settings":{"classes":[{"name":"Default","clearance":0,"track_width":1e9}]}})",
       {{"PROJECT_VALUE_TOO_LARGE", "net_settings.classes[Default].track_width", "1e+09",
         "longer than any board (2147.483647 mm at most)", "trace_width", "track width"},
        {"PROJECT_VALUE_NOT_POSITIVE", "net_settings.classes[Default].clearance", "0", "not above 0 mm",
         "clearance", "clearance"}}},
      {R"({"net_settings":{"classes":[{"name":"Default","via_diameter":0.8},)"
       R"({"name":"H\nV","via_drill":{"mm":[0.4,"x\ty"]},"clearance":")" + long_text + R"("}]}})",
       {{"PROJECT_VALUE_NOT_A_NUMBER", R"(net_settings.classes[H\u000aV].clearance)",
         "\"" + std::string(39, 'w') + "...", "not a number of millimetres", "clearance", "clearance"},
        {"PROJECT_VALUE_NOT_A_NUMBER", R"(net_settings.classes[H\u000aV].via_drill)", R"({"mm":[0.4,"x\u0009y"]})",
         "not a number of millimetres", "via_drill", "via drill"}}},
  };
  for (const Case& c : cases) {
    const ProjectReadResult result = ParseProjectRules(c.project, "p.kicad_pro");
    ASSERT_EQ(result.values_not_taken.size(), c.expected.size()) << c.project;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const ProjectValueNotTaken& got = result.values_not_taken[i];
      const ProjectValueNotTaken& want = c.expected[i];
      EXPECT_EQ(got.code, want.code) << c.project;
      EXPECT_EQ(got.key, want.key) << c.project;
      EXPECT_EQ(got.value, want.value) << c.project;
      EXPECT_EQ(got.why, want.why) << c.project;
      EXPECT_EQ(got.setting, want.setting) << c.project;
      EXPECT_EQ(got.label, want.label) << c.project;
    }
  }
}

TEST(ProjectRules, NetClassesOtherThanTheDefaultAreNotHonoured) {
  struct Case {
    std::string net_settings;
    std::string detail;  // empty: no finding
    std::size_t assignments;
  };
  const std::string classes = R"("classes":[{"name":"Default","clearance":0.2},{"name":"Power"},{"name":"HS"}])";
  const Case cases[] = {
      {classes + R"(,"netclass_patterns":[{"pattern":"VCC*","netclass":"Power"}])",
       "net class(es) Power, HS are assigned to nets (1 pattern(s) or assignment(s)); every net is routed and "
       "checked by Default's numbers, so their own widths and clearances are not guaranteed",
       0},
      // No Default: the first class is the default one.
      {R"("classes":[{"name":"Power","clearance":0.3},{"name":"Signal"}],"netclass_assignments":{"/A":"Signal"})",
       "net class(es) Signal are assigned to nets (1 pattern(s) or assignment(s)); every net is routed and "
       "checked by Power's numbers, so their own widths and clearances are not guaranteed",
       1},
      {classes + R"(,"netclass_assignments":null)", "", 0},
      // Skipped entries still count.
      {classes + R"(,"netclass_assignments":{"/A":"HS","/B":7,"/C":["Power","x"]},"netclass_patterns":[{"pattern":1}])",
       "net class(es) Power, HS are assigned to nets (4 pattern(s) or assignment(s)); every net is routed and "
       "checked by Default's numbers, so their own widths and clearances are not guaranteed",
       2},
      // A default class without a name is "the default".
      {R"("classes":[{"clearance":0.2},{"name":"HS"}],"netclass_patterns":[{"pattern":"C*","netclass":"HS"}])",
       "net class(es) HS are assigned to nets (1 pattern(s) or assignment(s)); every net is routed and "
       "checked by the default's numbers, so their own widths and clearances are not guaranteed",
       0},
      {R"("classes":[{"name":"Default","clearance":0.2}],"netclass_patterns":[{"pattern":"C*","netclass":"Default"}])",
       "", 0},
      // KiCad 6 lists the members in the class; a member that is no text is skipped but counted.
      {R"("classes":[{"name":"Default","clearance":0.2,"nets":[]},{"name":"POWER","nets":["GND","VCC",3]}])",
       "net class(es) POWER are assigned to nets (3 pattern(s) or assignment(s)); every net is routed and "
       "checked by Default's numbers, so their own widths and clearances are not guaranteed",
       2},
  };
  for (const Case& c : cases) {
    const std::string text = R"({"net_settings":{)" + c.net_settings + "}}";
    const ProjectReadResult result = ParseProjectRules(text, "p.kicad_pro");
    ASSERT_TRUE(result.Found()) << text;
    const ProjectRules& rules = *result.rules;
    if (c.detail.empty()) {
      EXPECT_TRUE(rules.unsupported.empty()) << text;
    } else {
      const std::vector<RoutingIssue> expected = {{"PROJECT_NET_CLASSES_UNSUPPORTED", c.detail}};
      EXPECT_EQ(Texts(rules.unsupported), Texts(expected));
    }
    EXPECT_EQ(rules.netclass_assignments.size(), c.assignments) << text;
  }
}

TEST(ProjectRules, KiCad6ClassMembersResolveToTheirClass) {
  const ProjectReadResult result = ParseProjectRules(
      R"({"net_settings":{"classes":[{"name":"Default","clearance":0.2},{"name":"POWER","clearance":0.28,
          "nets":["GND","VCC"]}]}})",
      "p.kicad_pro");
  ASSERT_TRUE(result.Found());
  EXPECT_EQ(ResolveNetClass(*result.rules, "GND"), "POWER");
  EXPECT_EQ(ResolveNetClass(*result.rules, "VCC"), "POWER");
  EXPECT_EQ(ResolveNetClass(*result.rules, "SIG"), "Default");
}

TEST(ProjectRules, PatternsAndAssignmentsNeedAClassesArray) {
  const ProjectReadResult result = ParseProjectRules(
      R"({"board":{"design_settings":{"rules":{"min_clearance":0.1}}},
          "net_settings":{"netclass_patterns":[{"pattern":"A","netclass":"B"}],"netclass_assignments":{"x":"B"}}})",
      "p.kicad_pro");
  ASSERT_TRUE(result.Found());
  EXPECT_TRUE(result.rules->netclass_patterns.empty());
  EXPECT_TRUE(result.rules->netclass_assignments.empty());
  EXPECT_TRUE(result.rules->net_classes.empty());
}

TEST(ProjectFiles, MissingProjectIsNamedAndItsCustomRulesIgnored) {
  ProjectFolder folder;
  folder.Write("demo.kicad_dru", "(rule \"A\")\n");
  const ProjectReadResult result = ReadProjectRules(folder / "demo.kicad_pcb");
  EXPECT_FALSE(result.Found());
  EXPECT_TRUE(result.project.empty());
  const std::vector<RoutingIssue> expected = {{"PROJECT_NOT_FOUND", "no demo.kicad_pro beside the board"}};
  EXPECT_EQ(Texts(result.issues), Texts(expected));

  // A board path without an extension gets one appended.
  EXPECT_EQ(ReadProjectRules(folder / "board").issues.at(0).detail, "no board.kicad_pro beside the board");
}

TEST(ProjectFiles, UnreadableProjectIsAFinding) {
  ProjectFolder folder;
  fs::create_directory(folder / "demo.kicad_pro");
  const ProjectReadResult result = ReadProjectRules(folder / "demo.kicad_pcb");
  EXPECT_FALSE(result.Found());
  EXPECT_EQ(result.project, folder / "demo.kicad_pro");
  const std::vector<RoutingIssue> expected = {
      {"PROJECT_UNREADABLE", "the project file could not be read: Is a directory"}};
  EXPECT_EQ(Texts(result.issues), Texts(expected));
  EXPECT_TRUE(result.Unreadable());

  // A file that is no JSON is unreadable too; one without rules, or none at
  // all, is not: those boards simply bring no rules.
  fs::remove(folder / "demo.kicad_pro");
  folder.Write("demo.kicad_pro", "{\"board\": ");
  EXPECT_TRUE(ReadProjectRules(folder / "demo.kicad_pcb").Unreadable());
  folder.Write("demo.kicad_pro", "{}");
  EXPECT_FALSE(ReadProjectRules(folder / "demo.kicad_pcb").Unreadable());
  fs::remove(folder / "demo.kicad_pro");
  EXPECT_FALSE(ReadProjectRules(folder / "demo.kicad_pcb").Unreadable());

  // So is a custom rule file that is there and cannot be read.
  folder.Write("demo.kicad_pro", MinClearance("0.2"));
  fs::create_directory(folder / "demo.kicad_dru");
  const ProjectReadResult rules = ReadProjectRules(folder / "demo.kicad_pcb");
  EXPECT_TRUE(rules.Unreadable());
  EXPECT_FALSE(rules.Found());
  EXPECT_EQ(Texts(rules.issues), std::vector<std::string>{
                                     "PROJECT_UNREADABLE: the custom rule file demo.kicad_dru could not be read: "
                                     "Is a directory"});
}

TEST(ProjectFiles, CustomRulesAreParsedWhenProjectRulesAreFound) {
  ProjectFolder folder;
  folder.Write("demo.kicad_pro", MinClearance("0.2"));
  folder.Write("demo.kicad_dru",
               "(version 1)\n"
               "# (rule \"commented\")\n"
               "(rule \"HV\" (constraint clearance (min 1mm)) (condition \"A.NetClass == 'HV'\"))\n"
               "(rule \"Bad\" (constraint track_width (min wide)))\n");
  const ProjectReadResult result = ReadProjectRules(folder / "demo.kicad_pcb");
  ASSERT_TRUE(result.Found());
  EXPECT_TRUE(result.issues.empty());
  EXPECT_EQ(result.project, folder / "demo.kicad_pro");
  const ProjectRules& rules = *result.rules;
  EXPECT_EQ(rules.custom_rules_file, "demo.kicad_dru");
  ASSERT_EQ(rules.custom_rules.size(), 2u);
  EXPECT_EQ(rules.custom_rules[0].name, "HV");
  EXPECT_EQ(rules.custom_rules[0].constraints.at(0).min, 1000000);
  EXPECT_EQ(rules.custom_rules[0].condition.kind, RuleConditionKind::NetClass);
  // Rules that were read are not also reported as unread.
  const std::vector<RoutingIssue> unsupported = {
      {"PROJECT_CUSTOM_RULE_UNSUPPORTED", "Bad: track_width min value not read: wide"}};
  EXPECT_EQ(Texts(rules.unsupported), Texts(unsupported));
}

TEST(ProjectFiles, CustomRulesAreOnlyNotedWhenNoProjectRulesAreFound) {
  const std::string rules_text =
      "# (rule \"commented\")\n"
      "(rule \"HV\" (constraint clearance (min 1mm)))\n"
      "(rule \"Edge\" (constraint edge_clearance (min 0.5mm)))\n";
  const std::string note =
      "2 custom rule(s) in demo.kicad_dru are not read (HV, Edge); routing cannot guarantee validity against them";
  for (const std::string& project : {std::string("{"), std::string("{}")}) {
    ProjectFolder folder;
    folder.Write("demo.kicad_pro", project);
    folder.Write("demo.kicad_dru", rules_text);
    const ProjectReadResult result = ReadProjectRules(folder / "demo.kicad_pcb");
    EXPECT_FALSE(result.Found());
    ASSERT_EQ(result.issues.size(), 2u) << project;
    EXPECT_EQ(Texts(result.issues).at(1), "PROJECT_CUSTOM_RULES_UNSUPPORTED: " + note);
  }
}

// A project as KiCad writes it, with its many keys this reader passes over.
TEST(ProjectFiles, ReadsAKiCadShapedProject) {
  const fs::path data = QUORVEL_TEST_DATA;
  const ProjectReadResult result = ReadProjectRules(data / "net_classes_and_custom_rules.kicad_pcb");
  ASSERT_TRUE(result.Found()) << (result.issues.empty() ? "" : result.issues[0].detail);
  const ProjectRules& rules = *result.rules;
  EXPECT_EQ(rules.track_width, 250000);
  EXPECT_EQ(rules.clearance, 200000);
  EXPECT_EQ(rules.via_diameter, 800000);
  EXPECT_EQ(rules.via_drill, 400000);
  EXPECT_EQ(rules.min_clearance, 150000);
  EXPECT_EQ(rules.min_track_width, 200000);
  EXPECT_EQ(rules.min_hole_to_hole, 250000);
  EXPECT_EQ(rules.min_copper_edge_clearance, 500000);
  ASSERT_EQ(rules.net_classes.size(), 2u);
  EXPECT_EQ(rules.net_classes[1], (NetClass{"Power", 500000, 200000, 1000000, 500000}));
  EXPECT_EQ(rules.netclass_patterns, (std::vector<NetClassPattern>{{"+*V*", "Power"}, {"GND", "Power"}}));
  EXPECT_EQ(Codes(rules.unsupported), std::vector<std::string>{"PROJECT_NET_CLASSES_UNSUPPORTED"});
  ASSERT_EQ(rules.custom_rules.size(), 2u);
  EXPECT_EQ(rules.custom_rules[1].name, "Power to edge");
  EXPECT_EQ(rules.custom_rules[1].layer, "outer");
  EXPECT_EQ(ResolveNetClass(rules, "+3V3"), "Power");
  EXPECT_EQ(ResolveNetClass(rules, "/SDA"), "Default");
}

TEST(NetClassPatterns, WildcardThenWholeNameExpression) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {"?ND", "GND", true},          {"?ND", "AND", true},          {"?ND", "ND", false},
      {"?ND", "GNDA", false},        {"GND*", "GND", true},         {"GND*", "GND2", true},
      {"GND*", "GNDA", true},        {"gnd*", "GND", false},        {"/USB_*", "/USB_DP", true},
      {"*", "", true},               {"**", "x", true},             {"", "", true},
      {"", "a", false},              {"G*N*D", "GxNyyD", true},     {"G*N*D", "GxNyyDz", false},
      // By regular expression, always over the whole name.
      {"GND.*", "GNDA", true},       {".*CLK.*", "/MCU/CLK_IN", true}, {"CLK", "/MCU/CLK_IN", false},
      {"(GND|AGND)", "AGND", true},  {"VCC.*", "VCC_3V3", true},
      // The pattern's '*' meets the name's '*' as an equal byte, and A*B is
      // no whole-name expression for A*XB.
      {"A*B", "A*XB", false},        {"A*B", "AXB", true},
      // Invalid expressions match only by wildcard, and nothing is thrown.
      {"(", "(", true},              {"(", "x", false},             {"VCC[", "VCC[", true},
      {"VCC[", "VCC1", false},       {"VCC[", "VCC[1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetClassPatternMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

TEST(NetClassPatterns, CostlyExpressionsMatchNothing) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {"a{100}", std::string(100, 'a'), true},
      {"a{101}", std::string(101, 'a'), false},
      {"a{2,101}", "aa", false},
      {"[{]{101}", std::string(101, '{'), false},
      {"a\\{101}", "a{101}", true},  // an escaped brace bounds nothing
      {"(a)\\1", "aa", false},       // back-references are refused
      {std::string(256, 'a') + "?", std::string(256, 'a'), false},  // over 256 bytes
      {std::string(255, 'a') + "?", std::string(255, 'a'), true},
      // Nested bounds multiply; written out these would overflow the stack of
      // the expression engine.
      {"((a?){100}){100}", "aa", false},
      {"(((((((((((((a?)))))))))))){100}", "aa", false},
      {"(a?){100}(a?){100}(a?){100}b", "aab", true},
      // Names over 1024 bytes are matched by wildcard only.
      {"a+", std::string(1024, 'a'), true},
      {"a+", std::string(1025, 'a'), false},
      {"a*", std::string(1025, 'a'), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetClassPatternMatches(c.pattern, c.name), c.matches) << c.pattern.substr(0, 40);
  }
}

// Numbers the expression compiler would read into a machine integer are
// checked before it sees them: back-references are refused outright, and
// repetition bounds above 100 are refused whatever their length.
TEST(NetClassPatterns, NumbersTooLargeForTheCompilerMatchNothing) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  const std::string huge = "99999999999999999999";
  const Case cases[] = {
      {"\\10000000000000000000", "x", false},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\10", "abcdefghijj", false},
      {"[\\1]", "1", false},
      {"a{" + huge + "}", "a", false},
      {"a{1," + huge + "}", "a", false},
      {"a{" + huge + ",}", "a", false},
      {"a{" + huge + ",", "a", false},
      {"a*{" + huge + "}", "a", false},
      {"(a){" + huge + "}", "a", false},
      {"[a]{" + huge + "}", "a", false},
      // "\c" takes the next byte as its letter, so this "[" opens no class.
      {"\\c[{" + huge + "}]", "x", false},
      // "\0" is the zero byte; the digits after it are plain.
      {"a\\0" + huge, std::string("a") + '\0' + huge, true},
      {"a\\0" + huge, "a", false},
      // A bound within the limit in either place is honoured.
      {"a{10,20}", std::string(15, 'a'), true},
      {"a{10,20}", std::string(21, 'a'), false},
      {"a{100,}", std::string(150, 'a'), true},
      {"a{0100}", std::string(100, 'a'), true},
      {"a{2,1}", "aa", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetClassPatternMatches(c.pattern, c.name), c.matches) << c.pattern.substr(0, 40);
  }
}

TEST(NetClassPatterns, ResolveTakesAssignmentsThenTheFirstMatchingPattern) {
  ProjectRules rules;
  rules.net_classes = {{"Power", 500000, {}, {}, {}}};
  rules.netclass_assignments = {{"/CLK", "HS"}, {"/CLK", "Other"}};
  rules.netclass_patterns = {{"VCC[", "Broken"}, {"/CLK*", "Slow"}, {"VCC*", "Power"}, {"VCC_3V3", "Logic"},
                             {"(GND|AGND)", "Gnd"}};
  struct Case {
    std::string net;
    std::string netclass;
  };
  const Case cases[] = {{"/CLK", "HS"},      {"/CLK2", "Slow"}, {"VCC_3V3", "Power"},
                        {"AGND", "Gnd"},     {"SDA", "Default"}, {"VCC[", "Broken"}};
  for (const Case& c : cases) EXPECT_EQ(ResolveNetClass(rules, c.net), c.netclass) << c.net;

  // Copies share compiled expressions by pattern text, so an edited copy
  // answers by its own patterns.
  ProjectRules edited = rules;
  edited.netclass_patterns[4].pattern = "A.*";
  EXPECT_EQ(ResolveNetClass(edited, "AGND"), "Gnd");
  EXPECT_EQ(ResolveNetClass(edited, "GND"), "Default");
  EXPECT_EQ(ResolveNetClass(rules, "GND"), "Gnd");
}

TEST(NetClassPatterns, ManyThreadsResolveOneProjectAlike) {
  ProjectRules rules;
  for (int i = 0; i < 20; ++i) {
    rules.netclass_patterns.push_back({"N" + std::to_string(i) + "_.*", "C" + std::to_string(i)});
  }
  std::vector<std::string> nets;
  for (int i = 0; i < 100; ++i) nets.push_back("N" + std::to_string(i % 25) + "_x");
  std::vector<std::string> alone;
  for (const std::string& net : nets) alone.push_back(ResolveNetClass(rules, net));

  const ProjectRules shared = rules;
  std::vector<std::vector<std::string>> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < answers.size(); ++t) {
    threads.emplace_back([&, t] {
      for (const std::string& net : nets) answers[t].push_back(ResolveNetClass(shared, net));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& answer : answers) EXPECT_EQ(answer, alone);
  EXPECT_EQ(alone[24], "Default");
  EXPECT_EQ(alone[3], "C3");
}

}  // namespace
}  // namespace router::kicad
