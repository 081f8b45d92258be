/*
 * Feeds custom rules text to two entry points and checks what each reports. ParseCustomRules turns
 * the text into rules plus issues: a value it can't read costs only that value, while a file it
 * can't parse yields no rules and a single issue. CustomRulesIssue builds no rules; it returns one
 * note that counts and names the rules found in the text, or nothing when there are none. Lengths
 * are compared in nanometres throughout.
 */
#include "kicad/custom_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace router::kicad {
namespace {

using routing::RoutingIssue;

// "CODE: detail" per issue, so that a mismatch prints readably.
std::vector<std::string> Texts(const std::vector<RoutingIssue>& issues) {
  std::vector<std::string> texts;
  for (const RoutingIssue& issue : issues) texts.push_back(issue.code + ": " + issue.detail);
  return texts;
}

// Only rules at the top level count, so the one inside (other ...) is left out and three remain.
// The version entry and the comments raise no issue.
TEST(CustomRules, ReadsRulesConstraintsConditionsAndLayers) {
  const std::string text =
      "(version 1)\n"
      "# a comment (rule \"ignored\")\n"
      "\n"
      "(rule \"HV clearance\"\n"
      "  (severity error)\n"
      "  (constraint clearance (min 0.5mm) (opt 0.6) (max 40mil) (min 9mm))\n"
      "  (constraint track_width (min 0.2 mm))\n"
      "  (constraint via_count (max 3))\n"
      "  (constraint disallow track via (zone))\n"
      "  (condition \"A.NetClass == 'HV' && !A.insideArea('Keep')\")\n"
      "  (condition \"A.Type == 'Via'\")\n"
      "  (layer outer))\n"
      "   # an indented comment\n"
      "(rule)\n"
      "(rule (nested) (constraint hole_size (min 1in)) (layer F.Cu))\n"
      "(other (rule \"not at the top\"))\n";
  const CustomRulesResult result = ParseCustomRules(text, "demo.kicad_dru");
  EXPECT_TRUE(result.issues.empty());
  // A fatal assertion, since the checks below index into the rules.
  ASSERT_EQ(result.rules.size(), 3u);

  const CustomRule& hv = result.rules[0];
  EXPECT_EQ(hv.name, "HV clearance");
  ASSERT_EQ(hv.constraints.size(), 4u);
  // The first of two min entries wins, so 9mm is ignored. A bare 0.6 is taken as millimetres, and
  // 40mil is 40 * 25400 = 1016000.
  EXPECT_EQ(hv.constraints[0], (CustomRuleConstraint{"clearance", 500000, 600000, 1016000, {}}));
  // Element 1 only: the separate "mm" atom is not a unit.
  EXPECT_EQ(hv.constraints[1], (CustomRuleConstraint{"track_width", 200000, std::nullopt, std::nullopt, {}}));
  // A count goes through the same conversion as a length, so 3 is stored as 3000000.
  EXPECT_EQ(hv.constraints[2], (CustomRuleConstraint{"via_count", std::nullopt, std::nullopt, 3000000, {}}));
  // A list among the disallowed items keeps its place as an empty string.
  EXPECT_EQ(hv.constraints[3],
            (CustomRuleConstraint{"disallow", std::nullopt, std::nullopt, std::nullopt, {"track", "via", ""}}));
  // The first condition wins here too; the second, on A.Type, is dropped.
  EXPECT_EQ(hv.condition_text, "A.NetClass == 'HV' && !A.insideArea('Keep')");
  EXPECT_EQ(hv.condition, ParseRuleCondition(hv.condition_text));
  EXPECT_EQ(hv.condition.kind, RuleConditionKind::And);
  EXPECT_EQ(hv.layer, "outer");

  EXPECT_EQ(result.rules[1].name, "(unnamed)");
  EXPECT_TRUE(result.rules[1].constraints.empty());
  EXPECT_TRUE(result.rules[1].condition_text.empty());
  EXPECT_EQ(result.rules[1].condition.kind, RuleConditionKind::Empty);
  EXPECT_TRUE(result.rules[1].layer.empty());

  // The element after the keyword is a list, not a name, so this rule is unnamed although its
  // constraint and layer are still read.
  EXPECT_EQ(result.rules[2].name, "(unnamed)");
  EXPECT_EQ(result.rules[2].constraints.at(0).min, 25400000);
  EXPECT_EQ(result.rules[2].layer, "F.Cu");
}

TEST(CustomRules, ValuesAreLengthsWithUnits) {
  struct Case {
    std::string value;
    std::optional<std::int64_t> nanometres;  // none: the value is not read
  };
  // Halves round away from zero: 0.0000005 mm is 0.5 nm and becomes 1, while 0.49 nm becomes 0.
  // Reading stops at a second point, so 1.2.3mm gives 1.2 mm. Exponents, upper-case units and text
  // without digits are not read, nor is 99999999999999, which is about 1e20 nm and exceeds the
  // int64 range.
  const Case cases[] = {
      {"0.2", 200000},      {"0.2mm", 200000},    {"10mil", 254000},       {"1in", 25400000},
      {"5um", 5000},        {"-0.1mm", -100000},  {"+0.5", 500000},        {"1.2.3mm", 1200000},
      {"0.0000005", 1},     {"-0.0000005", -1},   {"0.00000049", 0},       {"3.", 3000000},
      {"1e-3mm", {}},       {"0.2MM", {}},        {"mm", {}},              {".", {}},
      {"+-1", {}},          {"\"\"", {}},         {"(0.2)", {}},           {"99999999999999", {}},
  };
  for (const Case& c : cases) {
    const std::string text = "(rule r (constraint clearance (min " + c.value + ")))";
    const CustomRulesResult result = ParseCustomRules(text, "v.kicad_dru");
    ASSERT_EQ(result.rules.size(), 1u) << c.value;
    const CustomRuleConstraint& constraint = result.rules[0].constraints.at(0);
    EXPECT_EQ(constraint.min, c.nanometres) << c.value;
    if (c.nanometres) {
      EXPECT_TRUE(result.issues.empty()) << c.value;
      EXPECT_EQ(constraint.kind, "clearance");
    } else {
      ASSERT_EQ(result.issues.size(), 1u) << c.value;
      EXPECT_EQ(result.issues[0].code, "PROJECT_CUSTOM_RULE_UNSUPPORTED");
      // The constraint stays in the rule with no min, and its changed kind keeps it from comparing
      // equal to a plain clearance without a minimum.
      EXPECT_EQ(constraint.kind, "clearance (value not read)");
    }
  }
}

TEST(CustomRules, EachUnreadValueIsReportedAndMarksTheKind) {
  const CustomRulesResult result =
      ParseCustomRules("(rule W (constraint track_width (min 1e-3mm) (opt 0.3) (max 0.2MM)))", "w.kicad_dru");
  // Each failure appends its marker to the kind before the next value is read, so the message for
  // max already shows the marker left by min. The opt between them is still read as 300000.
  const std::vector<std::string> expected = {
      "PROJECT_CUSTOM_RULE_UNSUPPORTED: W: track_width min value not read: 1e-3mm",
      "PROJECT_CUSTOM_RULE_UNSUPPORTED: W: track_width (value not read) max value not read: 0.2MM",
  };
  EXPECT_EQ(Texts(result.issues), expected);
  ASSERT_EQ(result.rules.size(), 1u);
  EXPECT_EQ(result.rules[0].constraints.at(0),
            (CustomRuleConstraint{"track_width (value not read) (value not read)", std::nullopt, 300000,
                                  std::nullopt, {}}));
}

TEST(CustomRules, MalformedFileGivesOneIssueWithTheFileLine) {
  // The unclosed string opens on the file's third line; the wrapper line
  // makes it the fourth, and the comment above keeps the count.
  const CustomRulesResult result = ParseCustomRules("# comment\n(version 1)\n(rule \"a)\n", "demo.kicad_dru");
  EXPECT_TRUE(result.rules.empty());
  const std::vector<std::string> expected = {
      "PROJECT_CUSTOM_RULE_UNSUPPORTED: demo.kicad_dru could not be read: line 4, column 7: unterminated quoted string"};
  EXPECT_EQ(Texts(result.issues), expected);

  // One closing parenthesis too many, then one too few. In both texts even the well-formed rule is
  // dropped.
  for (const std::string text : {"(rule a))\n(rule b)\n", "(rule a\n(rule b)\n"}) {
    const CustomRulesResult unbalanced = ParseCustomRules(text, "demo.kicad_dru");
    EXPECT_TRUE(unbalanced.rules.empty()) << text;
    EXPECT_EQ(unbalanced.issues.size(), 1u) << text;
  }
}

TEST(CustomRules, ConditionTooLargeToParseRefusesTheFileNamingTheRule) {
  std::string chain = "A.Net==B.Net";
  // With the first operand this makes 500000, far past the limit of 10000. The second case exceeds
  // the nesting limit instead, with 100000 '!' in a row.
  for (int i = 1; i < 500000; ++i) chain += "&&A.Net==B.Net";
  struct Case {
    std::string condition;
    std::string refusal;
  };
  const Case cases[] = {
      {chain, "condition has more than 10000 operands"},
      {std::string(100000, '!') + "A.Type == 'x'", "condition nests '!' and '(' deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    const std::string text =
        "(version 1)\n(rule ok (condition \"A.Type == 'x'\"))\n(rule \"Big one\"\n  (condition \"" +
        c.condition + "\"))\n";
    const CustomRulesResult result = ParseCustomRules(text, "big.kicad_dru");
    // The small valid rule named ok is lost as well: one refused condition refuses the whole file.
    EXPECT_TRUE(result.rules.empty());
    // The condition's text opens on the file's fourth line, reported as the
    // fifth like every other place in the file.
    const std::vector<std::string> expected = {"PROJECT_CUSTOM_RULE_UNSUPPORTED: big.kicad_dru could not be read: "
                                               "line 5, column 14: rule Big one: " +
                                               c.refusal};
    EXPECT_EQ(Texts(result.issues), expected);
  }
}

TEST(CustomRules, FilesWithoutRulesGiveNothing) {
  for (const std::string text : {"", "\n\n", "# only a comment\n", "(version 1)\n# (rule \"x\")\n"}) {
    const CustomRulesResult result = ParseCustomRules(text, "e.kicad_dru");
    EXPECT_TRUE(result.rules.empty()) << text;
    EXPECT_TRUE(result.issues.empty()) << text;
    EXPECT_FALSE(CustomRulesIssue(text, "e.kicad_dru").has_value()) << text;
  }
}

// This count works on text that need not parse: the last line's unclosed quote is tolerated and
// its rule counted. Lines opening with # or ; are skipped, even when indented. The three unnamed
// entries are (rule C), whose name has no quotes, (rules, which also matches, and the rule with
// the unclosed name.
TEST(CustomRules, NoteNamesEveryRuleOutsideComments) {
  const std::string text =
      "(version 1)\n"
      "(rule \"A\" (constraint clearance (min 0.2)))\n"
      "# (rule \"commented out\")\n"
      "  ; (rule \"old comment\")\n"
      "(rule \"B\"\n"
      "  (condition \"A.NetClass == 'x'\"))\n"
      "(rule C) (rules\n"
      "(rule \"\n";
  const std::optional<RoutingIssue> note = CustomRulesIssue(text, "demo.kicad_dru");
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->code, "PROJECT_CUSTOM_RULES_UNSUPPORTED");
  EXPECT_EQ(note->detail,
            "5 custom rule(s) in demo.kicad_dru are not read (A, B, (unnamed), (unnamed), (unnamed)); "
            "routing cannot guarantee validity against them");
}

}  // namespace
}  // namespace router::kicad
