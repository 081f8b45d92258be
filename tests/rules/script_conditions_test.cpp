/*
 * Parses condition text with the KiCad condition parser, hands the result to ScopeFromCondition,
 * and checks either the scope, written out by RuleScopeText, or the exact reason for refusing it.
 */
#include "rules/script_conditions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace router::rules {
namespace {

// An empty reason marks a row that must succeed. Empty scope and empty reason together therefore
// mean success with a scope whose text is empty, as for a blank condition.
struct Case {
  std::string condition;
  std::string scope;  // RuleScopeText of the result, or empty with a reason
  std::string reason;
};

TEST(ScopeFromCondition, ScopesAndRefusals) {
  const std::string other_b = "a condition on B names the other item of a pair; a rule in a script is about one item";
  const std::string type = "A.Type selects an item kind, which no script scope expresses";
  const std::string outside = "a condition outside the subset the router reads";
  // One part that cannot be expressed refuses the whole condition: A.NetClass == 'RF' && A.Type ==
  // 'Via' yields the reason for A.Type and no scope for the net class.
  const std::vector<Case> cases = {
      {"A.NetClass == 'RF'", "net_class:RF", ""},
      {"A.NetClass != 'RF'", "not(net_class:RF)", ""},
      {"A.Layer == 'F.Cu' && !A.insideCourtyard('U1')", "all_of(layers:F.Cu;not(courtyard:U1))", ""},
      {"A.memberOfFootprint('J1') || A.insideArea('Keep')", "any_of(footprint:J1;area:Keep)", ""},
      {"A.Layer == 'In*.Cu'", "layers:In*.Cu", ""},
      {"", "", ""},
      {"   ", "", ""},
      {"B.NetClass == 'RF'", "", other_b},
      {"B.Net == A.Net", "", other_b},
      {"A.Net == B.Net", "", "A.Net against B.Net compares two items, which no script scope expresses"},
      {"A.Type == 'Via'", "", type},
      {"A.NetClass == 'RF' && A.Type == 'Via'", "", type},
      {"(A.NetClass == 'RF'", "", outside},
      {"A.Colour == 'red'", "", outside},
      {"A.NetClass == 'RF' please", "", outside},
      {"A.Net == 'GND'", "", outside},
  };
  for (const Case& c : cases) {
    std::string reason;
    const std::optional<RuleScope> scope = ScopeFromCondition(kicad::ParseRuleCondition(c.condition), reason);
    if (c.reason.empty()) {
      // ASSERT, because the next line dereferences the scope; a missing one ends the test at that
      // row.
      ASSERT_TRUE(scope.has_value()) << c.condition << ": " << reason;
      EXPECT_EQ(RuleScopeText(*scope), c.scope) << c.condition;
    } else {
      EXPECT_FALSE(scope.has_value()) << c.condition;
      EXPECT_EQ(reason, c.reason) << c.condition;
    }
  }
}

TEST(ScopeFromCondition, KeepsTheParsedShape) {
  std::string reason;
  const std::optional<RuleScope> scope =
      ScopeFromCondition(kicad::ParseRuleCondition("!(A.NetClass == 'RF' || A.Layer != 'B.Cu')"), reason);
  ASSERT_TRUE(scope.has_value()) << reason;
  EXPECT_EQ(scope->kind, RuleScope::Kind::not_);
  ASSERT_EQ(scope->children.size(), 1u);
  // The inner != becomes a not around its own leaf, and the outer negation stays where it was
  // instead of being distributed over the two operands.
  EXPECT_EQ(RuleScopeText(*scope), "not(any_of(net_class:RF;not(layers:B.Cu)))");
  EXPECT_TRUE(scope->children[0].net_ids.empty());
}

}  // namespace
}  // namespace router::rules
