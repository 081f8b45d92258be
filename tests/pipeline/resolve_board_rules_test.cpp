/*
 * Resolves net classes and custom rule text against one fixed board, and checks both the effect of
 * a rule and the reason reported for it. RuleText builds a rule, the fixture's Resolve parses it
 * and calls ResolveBoardRules, and the returned set holds one outcome per custom rule beside the
 * net rules, pair clearances, area rules and hole spacings. An outcome is Applied, Inert when the
 * rule touches nothing that is routed, or Unsupported. The expected net counts and indexes depend
 * on the order in which the fixture adds its nets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/board_rules.h"
#include "pipeline_test_support.h"

namespace router::pipeline {
namespace {

using testing::BoardWithNets;
using testing::ProjectWithClasses;
using testing::Rules;
using Status = CustomRuleOutcome::Status;

// HV: nets 1..3; LV: 4..15; Power: 16..18; Default: 19. U7 sits at
// (10 mm, 20 mm), turned 90 degrees; the rule area "Keep" lies on F.Cu.
struct RulesFixture {
  Board board;
  kicad::ProjectRules project;
  // Width, clearance, via diameter and via drill in nanometres, used where neither a class nor a
  // rule says otherwise.
  RuleDefaults defaults{250000, 200000, 800000, 400000};

  RulesFixture() {
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> assignments;
    // Nets are numbered from 1 in the order they are added, so moving one of the loops below
    // shifts the indexes used in the tests.
    auto add = [&](const std::string& name, const std::string& netclass) {
      names.push_back(name);
      assignments.push_back({name, netclass});
    };
    for (int i = 0; i < 3; ++i) add("HV" + std::to_string(i), "HV");
    for (int i = 0; i < 12; ++i) add("LV" + std::to_string(i), "LV");
    for (int i = 0; i < 3; ++i) add("P" + std::to_string(i), "Power");
    // Gets no assignment, so this net stays in the default class.
    names.push_back("PLAIN");
    board = BoardWithNets(names);
    testing::AddTurnedU7AndKeepArea(board);
    // HV sets only a clearance and Power only a width, which lets a test tell a value taken from a
    // class from one taken from a rule. Empty has no nets, so that rules naming it come out inert.
    project = ProjectWithClasses(
        {{"HV", {}, 300000, {}, {}}, {"LV", {}, {}, {}, {}}, {"Power", 300000, {}, {}, {}}, {"Empty", {}, {}, {}, {}}},
        assignments);
  }

  // Stores the parsed rules in the project, so a second call on the same fixture replaces the
  // rules of the first. Other project fields, such as the hole minimum, carry over.
  BoardRuleSet Resolve(const std::string& rules, bool ignore_classes = false, bool ignore_custom = false) {
    project.custom_rules = Rules("(version 1) " + rules);
    return ResolveBoardRules(board, project, defaults, ignore_classes, ignore_custom);
  }
};

// An empty condition leaves the whole clause out, which makes a rule for every net.
std::string RuleText(const std::string& condition, const std::string& constraints) {
  return "(rule \"R\" " + constraints + (condition.empty() ? "" : " (condition \"" + condition + "\")") + ")";
}

TEST(ResolveBoardRules, ConditionsAndTheirOutcomes) {
  struct Case {
    std::string condition;
    std::string constraints;
    std::string layer;
    Status status;
    std::string reason;
  };
  const std::string clearance = "(constraint clearance (min 0.5mm))";
  // The reasons are compared as whole strings, so they also pin the arithmetic: 0.5mm becomes
  // 500000 nm, and a minimum width of 0.1mm leaves the default of 250000 nm standing because it is
  // already wider. The 19 nets of that case leave out the unnamed net 0. A layer is accepted for
  // hole spacing alone, but the same rule is refused once a clearance joins it.
  const Case cases[] = {
      {"A.NetClass == 'Empty'", clearance, "", Status::Inert, "class Empty matches no net"},
      {"A.NetClass == 'Empty' && A.Layer == 'F.Cu'", clearance, "", Status::Inert, "class Empty matches no net"},
      {"A.NetClass == 'HV' || A.NetClass == 'LV'", clearance, "", Status::Unsupported,
       "condition not read: A.NetClass == 'HV' || A.NetClass == 'LV'"},
      {"A.NetClass == 'HV' && B.NetClass == 'LV'", clearance, "", Status::Applied,
       "between class HV (3 net(s)) and class LV (12 net(s)): clearance 500000 nm"},
      {"A.NetClass == 'Power'", "(constraint track_width (opt 0.4mm)) (constraint clearance (min 0.2mm))", "",
       Status::Applied, "3 net(s) in class Power: width 400000 nm clearance 200000 nm"},
      {"A.insideCourtyard('U7') && !A.memberOfFootprint('U7')", clearance, "", Status::Applied,
       "inside the courtyard of U7: clearance 500000 nm; U7's own copper exempt, none of which this router lays"},
      {"", "(constraint track_width (min 0.1mm))", "", Status::Applied, "19 net(s) in every net: width 250000 nm"},
      {"A.NetClass != 'HV'", clearance, "", Status::Unsupported, "condition not modelled: A.NetClass != 'HV'"},
      {"A.NetClass == 'HV' && A.NetClass == 'LV'", clearance, "", Status::Unsupported,
       "condition not modelled: A.NetClass == 'HV' && A.NetClass == 'LV'"},
      {"A.Type == 'Pad'", clearance, "", Status::Unsupported,
       "condition not modelled (A.Type == 'Pad'): A.Type == 'Pad'"},
      {"A.memberOfFootprint('U1') && B.memberOfFootprint('U1')", clearance, "", Status::Inert,
       "between a footprint's own copper, none of which this router lays"},
      {"A.memberOfFootprint('U1')", clearance, "", Status::Unsupported,
       "condition not modelled: A.memberOfFootprint('U1')"},
      {"!A.insideArea('Keep')", clearance, "", Status::Unsupported, "condition not modelled: !A.insideArea('Keep')"},
      {"A.insideArea('Keep') && A.NetClass == 'HV'", clearance, "", Status::Unsupported,
       "condition not modelled (an area with a class or layer): A.insideArea('Keep') && A.NetClass == 'HV'"},
      {"B.Type == 'Via'", clearance, "", Status::Unsupported, "condition not modelled: B.Type == 'Via'"},
      {"A.Type == 'Via' && B.Type == 'Via'",
       "(constraint hole_to_hole (min 0.3mm)) (constraint hole_to_hole (min 0.5mm))",
       "", Status::Applied, "via holes at least 500000 nm apart, edge to edge"},
      {"B.Type == 'Via'", "(constraint hole_to_hole (min 0.3mm))", "", Status::Unsupported,
       "hole spacing not modelled for: B.Type == 'Via'"},
      {"A.Net == B.Net", "(constraint hole_to_hole (min 0.3mm))", "", Status::Unsupported,
       "hole spacing not modelled for: A.Net == B.Net"},
      {"A.Net != B.Net", "(constraint hole_to_hole (min 0.3mm))", "", Status::Applied,
       "holes of different nets at least 300000 nm apart, edge to edge"},
      {"", "(constraint hole_to_hole (max 0.3mm))", "", Status::Unsupported, "hole_to_hole without a minimum"},
      {"", "(constraint hole_to_hole (min 0.3mm))", "outer", Status::Applied,
       "holes at least 300000 nm apart, edge to edge"},
      {"", "(constraint hole_to_hole (min 0.3mm)) (constraint clearance (min 0.3mm))", "outer", Status::Unsupported,
       "rule scoped to layer outer is not modelled"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the rules of one from reaching the next.
    RulesFixture f;
    std::string text = RuleText(c.condition, c.constraints);
    // Puts the layer clause just before the closing parenthesis of the rule.
    if (!c.layer.empty()) text.insert(text.size() - 1, " (layer " + c.layer + ")");
    const BoardRuleSet set = f.Resolve(text);
    ASSERT_EQ(set.outcomes.size(), 1u) << c.condition;
    EXPECT_EQ(set.outcomes[0].status, c.status) << c.condition << " " << c.constraints;
    EXPECT_EQ(set.outcomes[0].reason, c.reason) << c.condition << " " << c.constraints;
  }
}

TEST(ResolveBoardRules, ClassesHoleMinimumAndSwitches) {
  RulesFixture f;
  f.project.min_hole_to_hole = 250000;
  const std::string rules = RuleText("A.NetClass == 'Power'", "(constraint clearance (min 0.3mm))") +
                            RuleText("A.insideArea('Keep')", "(constraint clearance (min 0.3mm))") +
                            RuleText("A.NetClass == 'Empty'", "(constraint clearance (min 0.3mm))");
  const BoardRuleSet full = f.Resolve(rules);
  ASSERT_EQ(full.outcomes.size(), 3u);
  // The list is indexed by net number and stops at the last net with a rule: Power ends at net 18,
  // so there are entries 0 to 18, and net 19 has none.
  ASSERT_EQ(full.net_rules.size(), 19u);
  // A zero means that the net has no value of its own for that field.
  EXPECT_EQ(full.net_rules[1], (routing::NetRule{0, 300000, 0, 0}));      // HV from its class
  EXPECT_EQ(full.net_rules[16], (routing::NetRule{300000, 300000, 0, 0}));  // Power: class width, rule clearance
  EXPECT_EQ(full.net_origins[1], "netclass:HV");
  // A net touched by both its class and a custom rule names the custom rule as its origin.
  EXPECT_EQ(full.net_origins[16], "kicad_dru:R");
  ASSERT_EQ(full.hole_spacings.size(), 1u);
  EXPECT_EQ(full.hole_spacings[0], (routing::HoleSpacing{false, false, 250000}));

  const BoardRuleSet no_custom = f.Resolve(rules, false, true);
  EXPECT_TRUE(no_custom.outcomes.empty());
  // Without the custom rules the Power nets keep the class width, but their clearance falls back
  // to 0. The hole spacing stays, as it comes from the project's minimum.
  EXPECT_EQ(no_custom.net_rules[16], (routing::NetRule{300000, 0, 0, 0}));
  EXPECT_EQ(no_custom.hole_spacings.size(), 1u);

  const BoardRuleSet no_classes = f.Resolve(rules, true, false);
  EXPECT_TRUE(no_classes.net_rules.empty());
  EXPECT_EQ(no_classes.outcomes[0].status, Status::Unsupported);
  EXPECT_EQ(no_classes.outcomes[0].reason, "dropped with the net classes (--ignore-net-classes)");
  EXPECT_EQ(no_classes.outcomes[1].status, Status::Applied);  // the area rule stays
  EXPECT_EQ(no_classes.area_rules.size(), 1u);
  // A rule that matched no net had nothing to withdraw, so it keeps its inert outcome instead of
  // the dropped one.
  EXPECT_EQ(no_classes.outcomes[2].status, Status::Inert);
  EXPECT_EQ(no_classes.hole_spacings.size(), 1u);

  f.project.min_hole_to_hole = 0;
  EXPECT_TRUE(f.Resolve("", false, false).hole_spacings.empty());
}

TEST(ResolveBoardRules, IgnoredClassesWithdrawEveryWriteOfRulesOnNets) {
  RulesFixture f;
  const std::string rules =
      RuleText("", "(constraint clearance (min 0.3mm))") +
      RuleText("A.NetClass == 'HV' && B.NetClass == 'LV'", "(constraint clearance (min 0.5mm))") +
      // Unsupported for its length constraint, yet it wrote the widths.
      RuleText("A.NetClass == 'Power'", "(constraint track_width (opt 0.4mm)) (constraint length (max 10mm))");
  const BoardRuleSet kept = f.Resolve(rules);
  EXPECT_EQ(kept.outcomes[2].status, Status::Unsupported);
  EXPECT_EQ(kept.outcomes[2].reason,
            "constraint(s) not modelled by net: length; applied: 3 net(s) in class Power: width 400000 nm");
  // The rule counts as unsupported because of its length constraint, yet its width of 0.4mm is in
  // force.
  EXPECT_EQ(kept.net_rules[16].width, 400000);

  const BoardRuleSet dropped = f.Resolve(rules, true, false);
  // Even the rule without a condition is withdrawn, since it too works by writing values net by
  // net.
  for (const CustomRuleOutcome& outcome : dropped.outcomes) {
    EXPECT_EQ(outcome.status, Status::Unsupported);
    EXPECT_EQ(outcome.reason, "dropped with the net classes (--ignore-net-classes)");
  }
  EXPECT_TRUE(dropped.net_rules.empty());
  EXPECT_TRUE(dropped.net_origins.empty());
  EXPECT_TRUE(dropped.pair_clearances.empty());
}

// The 65 rules are identical, and repeats are not merged: each applied one takes an entry of its
// own. Index 63 is therefore the 64th and last accepted, and index 64 is refused without adding a
// pair clearance.
TEST(ResolveBoardRules, The65thClassPairIsRefused) {
  RulesFixture f;
  std::string rules;
  for (int i = 0; i < 65; ++i) {
    rules += RuleText("A.NetClass == 'HV' && B.NetClass == 'LV'", "(constraint clearance (min 0.5mm))");
  }
  const BoardRuleSet set = f.Resolve(rules);
  ASSERT_EQ(set.outcomes.size(), 65u);
  EXPECT_EQ(set.outcomes[63].status, Status::Applied);
  EXPECT_EQ(set.outcomes[64].status, Status::Unsupported);
  EXPECT_EQ(set.outcomes[64].reason, "more than 64 rules between classes are not modelled");
  EXPECT_EQ(set.pair_clearances.size(), 64u);
}

}  // namespace
}  // namespace router::pipeline
