/*
 * Parses rule condition texts into trees and compares those trees with expected shapes, sizes and
 * refusals. Show turns a tree into a short string, so a wrong shape appears in the failure message
 * as readable text. The tests go from accepted texts, to texts kept whole as Unsupported, to texts
 * refused for having too many operands or too deep nesting. ReadRuleCondition gives the condition
 * together with a refusal reason, while ParseRuleCondition gives the condition alone. The last
 * test checks what a move leaves behind in its source.
 */
#include "kicad/rule_conditions.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

namespace router::kicad {
namespace {

// A compact spelling of a tree, so that expected shapes read like the
// conditions they come from.
std::string Show(const RuleCondition& c) {
  // Only the comparison kinds print this sign. InsideArea, InsideCourtyard and MemberOfFootprint
  // print no negation, so a `negated` flag set on one of them would not show in the compared
  // strings.
  const std::string sign = c.negated ? "!=" : "==";
  switch (c.kind) {
    case RuleConditionKind::Empty:
      return "Empty";
    case RuleConditionKind::NetClass:
      return "NetClass(" + c.side + sign + c.value + ")";
    case RuleConditionKind::Layer:
      return "Layer(" + c.side + sign + c.value + ")";
    case RuleConditionKind::Type:
      return "Type(" + c.side + sign + c.value + ")";
    case RuleConditionKind::InsideArea:
      return "InsideArea(" + c.side + "," + c.value + ")";
    case RuleConditionKind::InsideCourtyard:
      return "InsideCourtyard(" + c.side + "," + c.value + ")";
    case RuleConditionKind::MemberOfFootprint:
      return "MemberOfFootprint(" + c.side + "," + c.value + ")";
    case RuleConditionKind::SameNet:
      return "SameNet(" + c.side + sign + c.value + ")";
    case RuleConditionKind::Not:
    case RuleConditionKind::And:
    case RuleConditionKind::Or: {
      // The three operator kinds share one path and differ only in their prefix. Show calls itself
      // for each operand in stored order, so swapped operands give a different string and fail the
      // comparison.
      std::string text = c.kind == RuleConditionKind::Not   ? "Not("
                         : c.kind == RuleConditionKind::And ? "And("
                                                            : "Or(";
      for (std::size_t i = 0; i < c.operands.size(); ++i) {
        if (i > 0) text += ", ";
        text += Show(c.operands[i]);
      }
      return text + ")";
    }
    case RuleConditionKind::Unsupported:
      return "Unsupported[" + c.value + "]";
  }
  // Reached only if `kind` holds a value that no case above names. The string matches no expected
  // tree, so such a value fails the test instead of passing unseen.
  return "?";
}

// Each text is parsed and shown again. Equal strings mean that kind, side, value, operand order
// and grouping all agree.
TEST(RuleConditions, SupportedTextsGiveTheirTrees) {
  struct Case {
    std::string text;
    std::string tree;
  };
  // The rows fix the grammar as well as the leaves. `&&` binds tighter than `||` on either side of
  // it, and equal operators group to the left, so a && b && c becomes And(And(a, b), c). `!` takes
  // in the whole comparison after it, which is why `!!A.Layer == 'B.Cu'` gives two Not nodes
  // around one Layer. Redundant parentheses leave no node, and a quoted empty string is a valid
  // value.
  const Case cases[] = {
      {"", "Empty"},
      {" \t\n ", "Empty"},
      {"A.NetClass == 'HV'", "NetClass(A==HV)"},
      {"B.Layer!='F.Cu'", "Layer(B!=F.Cu)"},
      {"A.Type == 'Via'", "Type(A==Via)"},
      {"A.Net != B.Net", "SameNet(A!=B)"},
      {"B.Net == A.Net", "SameNet(B==A)"},
      {"!A.insideArea('Zone 1')", "Not(InsideArea(A,Zone 1))"},
      {"B.insideCourtyard('U1')", "InsideCourtyard(B,U1)"},
      {"A.memberOfFootprint('J*')", "MemberOfFootprint(A,J*)"},
      {"A.Type=='a' && A.Type=='b' || A.Type=='c'", "Or(And(Type(A==a), Type(A==b)), Type(A==c))"},
      {"A.Type=='a' || A.Type=='b' && A.Type=='c'", "Or(Type(A==a), And(Type(A==b), Type(A==c)))"},
      {"A.Type=='a' && (A.Type=='b' || A.Type=='c')", "And(Type(A==a), Or(Type(A==b), Type(A==c)))"},
      {"A.Type=='a' && A.Type=='b' && A.Type=='c'", "And(And(Type(A==a), Type(A==b)), Type(A==c))"},
      {"A.Type=='a' || A.Type=='b' || A.Type=='c'", "Or(Or(Type(A==a), Type(A==b)), Type(A==c))"},
      {"((A.NetClass == 'HV'))", "NetClass(A==HV)"},
      {"  A.NetClass == 'HV'\n", "NetClass(A==HV)"},
      {"!!A.Layer == 'B.Cu'", "Not(Not(Layer(A==B.Cu)))"},
      {"A.NetClass == ''", "NetClass(A==)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(ParseRuleCondition(c.text)), c.tree) << c.text;
  }
}

// One uncovered piece makes the whole text Unsupported: a good comparison followed by `extra` or
// by a dangling `&&` yields no partial tree. The value must equal the input byte for byte, outer
// blanks included.
TEST(RuleConditions, UncoveredTextsAreKeptWholeAsUnsupported) {
  const std::string texts[] = {
      "A.Net == 'GND'",                     // a net compared with a string
      "A.Net == A.Net",                     // an item compared with itself
      "A.NetClass == \"HV\"",               // double quotes are not strings
      "A.netclass == 'HV'",                 // names are case-sensitive
      "A.NetClass == 'HV' extra",           // trailing text
      "insideArea('x')",                    // a function without a side
      "C.NetClass == 'HV'",                 // no item C
      "A.NetClass = 'HV'",                  // "=" is not "=="
      "A.Type=='a' & A.Type=='b'",          // a single "&"
      "A.Type=='a' | A.Type=='b'",          // a single "|"
      "A.NetClass == 'HV",                  // unclosed quote
      "(A.NetClass == 'HV'",                // unclosed parenthesis
      "A.insideArea('x'",                   // unclosed call
      "A.Width > 1mm",                      // unknown property
      "A.NetClass == 'HV' &&",              // missing operand
      "  A.Foo == 'x'  ",                   // blanks kept in the text
  };
  for (const std::string& text : texts) {
    const RuleCondition c = ParseRuleCondition(text);
    EXPECT_EQ(c.kind, RuleConditionKind::Unsupported) << text.substr(0, 40);
    EXPECT_EQ(c.value, text);
    // An empty side and no operands show that nothing from a partly successful parse stays in the
    // result.
    EXPECT_TRUE(c.side.empty());
    EXPECT_TRUE(c.operands.empty());
  }
}

// `count` operands joined by `join`.
std::string Chain(std::size_t count, const std::string& join) {
  // The first operand is written before the loop, so a count of 0 still gives one operand.
  // Chain(3, "||") gives the comparison three times with two joins between.
  std::string text = "A.Net==B.Net";
  for (std::size_t i = 1; i < count; ++i) text += join + "A.Net==B.Net";
  return text;
}

TEST(RuleConditions, TreesStayShallowWhateverTheText) {
  // At the bound the tree is built, and it copies and compares.
  const RuleCondition largest = ParseRuleCondition(Chain(kMaxRuleConditionOperands, "&&"));
  // Equal operators group to the left, so every further operand adds a level and the operand bound
  // limits depth too. Copying and comparing this tree exercises both operations at the largest
  // accepted size.
  EXPECT_EQ(largest.kind, RuleConditionKind::And);
  const RuleCondition copy = largest;
  EXPECT_EQ(copy, largest);

  struct Case {
    std::string text;
    std::string refusal;
  };
  // `!` and `(` draw on one shared budget, so the message names both.
  const std::string nests = "condition nests '!' and '(' deeper than 256 levels";
  // The operand bound covers the whole text: 6000 on each side of `||` would fit alone, but
  // together they make 12000 and are refused. Nesting adds up in the same way, as 129 `!` and 128
  // `(` reach 257, one past the limit. The last row has an unknown property in front of an
  // overlong chain, and its refusal stays empty.
  const Case cases[] = {
      {Chain(kMaxRuleConditionOperands + 1, " && "), "condition has more than 10000 operands"},
      {Chain(kMaxRuleConditionOperands + 1, "||"), "condition has more than 10000 operands"},
      {"(" + Chain(6000, "&&") + ")||" + Chain(6000, "||"), "condition has more than 10000 operands"},
      // Far past what a recursive copy or destruction of the old tree survived.
      {Chain(500000, "&&"), "condition has more than 10000 operands"},
      {std::string(100000, '!') + "A.Type == 'x'", nests},
      {std::string(100000, '(') + "A.Type == 'x'" + std::string(100000, ')'), nests},
      {std::string(257, '!') + "A.Type == 'x'", nests},
      {std::string(129, '!') + std::string(128, '(') + "A.Type == 'x'" + std::string(128, ')'), nests},
      // A text outside the language is unsupported, not refused.
      {"A.Foo == 'x' && " + Chain(20000, "&&"), ""},
  };
  for (const Case& c : cases) {
    const RuleConditionReading reading = ReadRuleCondition(c.text);
    EXPECT_EQ(reading.refusal, c.refusal) << c.text.substr(0, 40);
    EXPECT_EQ(reading.condition.kind, RuleConditionKind::Unsupported) << c.text.substr(0, 40);
    EXPECT_EQ(reading.condition.value, c.text);
    EXPECT_TRUE(reading.condition.operands.empty());
    // Both entry points must agree on the condition, so a caller of ParseRuleCondition sees a
    // refused text as Unsupported, without the reason.
    EXPECT_EQ(ParseRuleCondition(c.text), reading.condition);
  }
  // 128 `!` plus 128 `(` make exactly 256 levels, the deepest accepted nesting. The outermost `!`
  // becomes the root.
  const std::string deepest =
      std::string(128, '!') + std::string(128, '(') + "A.Type == 'x'" + std::string(128, ')');
  EXPECT_EQ(ReadRuleCondition(deepest).condition.kind, RuleConditionKind::Not);
}

TEST(RuleConditions, MovedFromConditionKeepsNothing) {
  RuleCondition source = ParseRuleCondition("!A.insideArea('Zone 1')");
  // Copied before the move, because afterwards `source` can no longer serve as the expected value.
  const RuleCondition copy = source;
  const RuleCondition taken = std::move(source);
  EXPECT_EQ(taken, copy);
  EXPECT_TRUE(source.operands.empty());  // NOLINT(bugprone-use-after-move)
  RuleCondition leaf = ParseRuleCondition("A.NetClass == 'HV'");
  RuleCondition target;
  // Move assignment is checked apart from the move construction above. The standard leaves a
  // moved-from std::string valid but unspecified, so empty strings here are a promise of
  // RuleCondition itself.
  target = std::move(leaf);
  EXPECT_EQ(target.value, "HV");
  EXPECT_TRUE(leaf.value.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(leaf.side.empty());   // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace router::kicad
