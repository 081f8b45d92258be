/*
 * Turns custom rule text into per-net, per-area and per-class-pair numbers and checks two things
 * for a rule: the outcome handed back, with its status and exact reason text, and what was written
 * into the BoardRuleSet. Rule parses the text, a Selection says where it holds, and ApplyToNets,
 * ApplyToArea or ApplyToPair writes into the set. The set accumulates, so a later call sees what
 * an earlier one left and the order of calls matters. ApplyTo finally copies the lists into a
 * routing configuration. Lengths are whole nanometres, so 0.4mm in a rule is 400000 in the set.
 */
#include "pipeline/board_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/custom_rule_appliers.h"
#include "pipeline_test_support.h"

namespace router::pipeline {
namespace {

using testing::BoardWithNets;
using testing::ProjectWithClasses;
using testing::Rule;
using Status = CustomRuleOutcome::Status;

TEST(BoardRuleSet, NamesStatusesCountsUnsupportedAndWritesNanometres) {
  EXPECT_EQ(StatusName(Status::Applied), "applied");
  EXPECT_EQ(StatusName(Status::Inert), "inert");
  // A status cast from a number that is neither Applied nor Inert still gets a printable name
  // instead of failing.
  for (const int value : {2, 3, 255}) {
    EXPECT_EQ(StatusName(static_cast<Status>(value)), "unsupported") << value;
  }
  BoardRuleSet set;
  EXPECT_EQ(set.UnsupportedCount(), 0u);
  // One outcome of each status: the count must be 1, because an inert rule is understood and
  // simply matches nothing.
  set.outcomes = {{"a", Status::Applied, ""}, {"b", Status::Inert, ""}, {"c", Status::Unsupported, ""}};
  EXPECT_EQ(set.UnsupportedCount(), 1u);

  EXPECT_EQ(Nanometres(-1), "-1 nm");
  EXPECT_EQ(Nanometres(0), "0 nm");
  EXPECT_EQ(Nanometres(250000), "250000 nm");
}

TEST(BoardRuleSet, ApplyingReplacesTheFiveRuleListsAndNothingElse) {
  routing::RoutingConfig config;
  config.trace_width = 250000;
  // All five lists start with stale content, so a list that ApplyTo forgot would show up as not
  // empty below.
  config.net_rules.assign(9, routing::NetRule{1, 2, 3, 4});
  config.pair_clearances.push_back({"old", {1}, {2}, 5});
  config.hole_spacings.push_back({false, false, 7});
  config.area_rules.push_back({"old", {}, 1, {}, {}});
  config.keepouts.push_back(Keepout{});

  // Applying replaces and does not merge: an empty set has to wipe what the configuration held.
  const BoardRuleSet empty;
  empty.ApplyTo(config);
  EXPECT_TRUE(config.net_rules.empty() && config.pair_clearances.empty() && config.hole_spacings.empty() &&
              config.area_rules.empty() && config.keepouts.empty());

  BoardRuleSet set;
  set.net_rules.assign(3, routing::NetRule{});
  set.net_rules[2] = {400000, 0, 0, 0};
  set.hole_spacings.push_back({true, true, 500000});
  // Nine old entries against three new ones: copying element by element would leave entries 3 to 8
  // behind, and the equality check would fail.
  config.net_rules.assign(9, routing::NetRule{1, 2, 3, 4});
  set.ApplyTo(config);
  // The second call shows that applying is repeatable; an appending version would end with two
  // hole spacings instead of one.
  set.ApplyTo(config);
  EXPECT_EQ(config.net_rules, set.net_rules);
  EXPECT_EQ(config.hole_spacings, set.hole_spacings);
  // Fields outside the five lists keep the caller's value through all three calls.
  EXPECT_EQ(config.trace_width, 250000);
}

// Nets 1..3 in class Power, 4..5 in Default.
struct NetsFixture {
  Board board = BoardWithNets({"P1", "P2", "P3", "S1", "S2"});
  std::vector<std::int32_t> power{1, 2, 3};
  // The first number is the trace width, which a min or max bound starts from when a net has no
  // width of its own.
  RuleDefaults defaults{250000, 200000, 800000, 400000};
};

TEST(CustomRulesOnNets, ClassRuleWritesEveryNetAndSaysWhat) {
  NetsFixture f;
  BoardRuleSet set;
  const CustomRuleOutcome outcome = ApplyToNets(
      Rule("(version 1) (rule \"P\" (constraint track_width (opt 0.4mm)) (constraint clearance (min 0.2mm))"
           " (condition \"A.NetClass == 'Power'\"))"),
      f.power, "class Power", Selection{}, f.defaults, set);
  EXPECT_EQ(outcome.status, Status::Applied);
  EXPECT_EQ(outcome.reason, "3 net(s) in class Power: width 400000 nm clearance 200000 nm");
  // The list is indexed by net number, so reaching net 3 takes four entries. Entry 0 belongs to
  // none of the selected nets and stays at its default.
  ASSERT_EQ(set.net_rules.size(), 4u);
  EXPECT_EQ(set.net_rules[0], routing::NetRule{});
  for (const std::int32_t net : f.power) {
    // Via and drill stay 0, meaning not set, because the rule has no constraint for them.
    EXPECT_EQ(set.net_rules[net], (routing::NetRule{400000, 200000, 0, 0}));
    // The origin records which rule wrote the net: a fixed prefix followed by the rule's name.
    EXPECT_EQ(set.net_origins[net], "kicad_dru:P");
  }
}

TEST(CustomRulesOnNets, BoundedWidthStartsFromTheNetOrTheDefault) {
  NetsFixture f;
  BoardRuleSet set;
  set.net_rules.assign(4, routing::NetRule{});
  // Three starting points for one bound: net 1 is below it, net 2 is above it, and net 3 has width
  // 0 and so falls back on the default.
  set.net_rules[1].width = 250000;
  set.net_rules[2].width = 500000;
  RuleDefaults low_default = f.defaults;
  low_default.trace_width = 200000;
  const kicad::CustomRule rule = Rule("(version 1) (rule \"W\" (constraint track_width (min 0.3mm)))");
  // The reason quotes the single number 300000 even though net 2 keeps its wider 500000, so it
  // does not describe each net's final width.
  EXPECT_EQ(ApplyToNets(rule, f.power, "every net", Selection{}, f.defaults, set).reason,
            "3 net(s) in every net: width 300000 nm");
  EXPECT_EQ(set.net_rules[1].width, 300000);
  // A min only raises: the larger of 500000 and 300000 stays.
  EXPECT_EQ(set.net_rules[2].width, 500000);
  EXPECT_EQ(set.net_rules[3].width, 300000);  // the default 250000, raised
  // Back to 0, so the net takes the default again, this time 200000. It too is raised to 300000.
  set.net_rules[3].width = 0;
  (void)ApplyToNets(rule, std::vector<std::int32_t>{3}, "every net", Selection{}, low_default, set);
  EXPECT_EQ(set.net_rules[3].width, 300000);

  // A later rule bounds what an earlier one set.
  (void)ApplyToNets(Rule("(version 1) (rule \"A\" (constraint track_width (opt 0.3mm)))"), f.power, "class Power",
                    Selection{}, f.defaults, set);
  (void)ApplyToNets(Rule("(version 1) (rule \"B\" (constraint track_width (max 0.25mm)))"), f.power, "class Power",
                    Selection{}, f.defaults, set);
  // Rule A's opt replaces the 500000 with 300000, whatever the net had before; rule B's max then
  // lowers that to 250000. In the opposite order the net would end at 300000.
  EXPECT_EQ(set.net_rules[2].width, 250000);
  // The origin names the last rule that wrote the net, not the first.
  EXPECT_EQ(set.net_origins[2], "kicad_dru:B");
}

TEST(CustomRulesOnNets, EmptyLayerAndNotModelledSelections) {
  NetsFixture f;
  BoardRuleSet set;
  const kicad::CustomRule width = Rule("(version 1) (rule \"W\" (constraint track_width (opt 0.4mm)))");
  // No matching net makes the rule inert rather than unsupported: the router understands it but
  // has nothing to act on.
  const CustomRuleOutcome none = ApplyToNets(width, {}, "every net", Selection{}, f.defaults, set);
  EXPECT_EQ(none.status, Status::Inert);
  EXPECT_EQ(none.reason, "every net matches no net");

  // A layer condition refuses the whole rule, although the same width without it could be applied.
  Selection layered;
  layered.layer_term = true;
  const CustomRuleOutcome layer = ApplyToNets(width, f.power, "class Power", layered, f.defaults, set);
  EXPECT_EQ(layer.status, Status::Unsupported);
  EXPECT_EQ(layer.reason, "per-layer numbers are not modelled (3 net(s) in class Power)");
  // Neither the inert nor the refused call may grow the list, since a changed size would look like
  // a written rule.
  EXPECT_TRUE(set.net_rules.empty());

  // One constraint for each of the four numbers a net rule holds, so the two selections below can
  // show which half each of them keeps.
  const kicad::CustomRule all = Rule(
      "(version 1) (rule \"V\" (constraint track_width (opt 0.3mm)) (constraint clearance (opt 0.3mm))"
      " (constraint via_diameter (opt 0.6mm)) (constraint hole_size (opt 0.3mm)))");
  // A condition on vias keeps via diameter and hole size; a condition on tracks keeps width and
  // clearance. The other half is named as not modelled.
  Selection via;
  via.a_is_via = true;
  const CustomRuleOutcome on_vias = ApplyToNets(all, f.power, "class Power", via, f.defaults, set);
  // Unsupported here means not wholly applied: the part that can be modelled is still written, and
  // the reason lists both halves.
  EXPECT_EQ(on_vias.status, Status::Unsupported);
  EXPECT_EQ(on_vias.reason,
            "constraint(s) not modelled by net: track_width clearance; applied: 3 net(s) in class Power: "
            "via 600000 nm drill 300000 nm");
  // Width and clearance remain 0, which proves that the constraints reported as not modelled were
  // left out of the set.
  EXPECT_EQ(set.net_rules[1], (routing::NetRule{0, 0, 600000, 300000}));
  Selection track;
  track.a_is_track = true;
  EXPECT_EQ(ApplyToNets(all, f.power, "class Power", track, f.defaults, set).reason,
            "constraint(s) not modelled by net: via_diameter hole_size; applied: 3 net(s) in class Power: "
            "width 300000 nm clearance 300000 nm");

  // A clearance is a lower limit, so a max alone gives no number to hold. Nothing else is in the
  // rule, so the reason has no applied part.
  const CustomRuleOutcome max_only =
      ApplyToNets(Rule("(version 1) (rule \"C\" (constraint clearance (max 0.3mm)))"), f.power, "class Power",
                  Selection{}, f.defaults, set);
  EXPECT_EQ(max_only.reason, "constraint(s) not modelled by net: clearance");
}

TEST(CustomRulesOnNets, GrowsTheListToTheLargestNet) {
  BoardRuleSet set;
  // The largest net comes first in the selection, so sizing the list by the last net, 3, would be
  // caught: 40 needs 41 entries. The origins list starts empty and must reach the same size as the
  // rules.
  set.net_rules.assign(10, routing::NetRule{});
  (void)ApplyToNets(Rule("(version 1) (rule \"C\" (constraint clearance (min 0.3mm)))"),
                    std::vector<std::int32_t>{40, 3}, "every net", Selection{}, RuleDefaults{}, set);
  ASSERT_EQ(set.net_rules.size(), 41u);
  ASSERT_EQ(set.net_origins.size(), 41u);
  // Growing must leave the other entries at 0, both the ten that existed and those added between
  // them and net 40.
  for (std::size_t n = 0; n < 41; ++n) {
    EXPECT_EQ(set.net_rules[n].clearance, n == 40 || n == 3 ? 300000 : 0) << n;
  }
}

// U7 and "Keep", plus the rule area "Anywhere" that names no layer.
Board AreaBoard() {
  Board board = BoardWithNets({"A"});
  testing::AddTurnedU7AndKeepArea(board);
  // A copy, not a reference, because the push_back below may reallocate the vector this element
  // lives in. The copy shares the outline, so the two areas differ in name and layers alone.
  Keepout anywhere = board.keepouts[0];
  anywhere.name = "Anywhere";
  anywhere.layers.clear();
  board.keepouts.push_back(anywhere);
  return board;
}

Selection InArea(std::string area, bool courtyard) {
  Selection selection;
  selection.kind = Selection::Kind::InArea;
  selection.area = std::move(area);
  // With courtyard set, the area text is a footprint reference; without it, the text is the name
  // of a rule area. The two lookups have different not-found messages.
  selection.courtyard = courtyard;
  return selection;
}

TEST(CustomRulesOnAreas, CourtyardOfATurnedPartWithAnExemption) {
  const Board board = AreaBoard();
  Selection selection = InArea("U7", true);
  // Exempting the part's own copper changes the reason text but not the rule written.
  selection.excluded_footprints = {"U7"};
  BoardRuleSet set;
  const CustomRuleOutcome outcome =
      ApplyToArea(Rule("(version 1) (rule \"U7 room\" (constraint clearance (min 0.5mm)))"), board, selection, set);
  EXPECT_EQ(outcome.status, Status::Applied);
  EXPECT_EQ(outcome.reason,
            "inside the courtyard of U7: clearance 500000 nm; U7's own copper exempt, none of which this router lays");
  ASSERT_EQ(set.area_rules.size(), 1u);
  // With the part centred on (10000000, 20000000), the local corner (-1000000, -2000000) lands at
  // x = 10000000 - 2000000 = 8000000 and y = 20000000 + 1000000 = 21000000. The comparison is
  // exact, so the order of the corners counts as well.
  const std::vector<Point> expected{{8000000, 21000000}, {8000000, 19000000}, {12000000, 19000000},
                                    {12000000, 21000000}};  // (px + y, py - x)
  EXPECT_EQ(set.area_rules[0].polygon, expected);
  EXPECT_EQ(set.area_rules[0].clearance, 500000);
  EXPECT_TRUE(set.keepouts.empty());
}

TEST(CustomRulesOnAreas, ConstraintsInAnAreaAsATable) {
  struct Case {
    const char* constraints;
    Selection selection;
    Status status;
    const char* reason;
    // The two counts are sizes after one call on a fresh set, so a row also shows which list a
    // constraint goes to.
    std::size_t area_rules;
    std::size_t keepouts;
  };
  Selection via = InArea("Keep", false);
  via.a_is_via = true;
  Selection track = InArea("Keep", false);
  track.a_is_track = true;
  // An area holds one-sided bounds: a minimum width, a maximum via and a clearance. A width with
  // both min and max is therefore refused, and so is a via with a min. For clearance the opt wins
  // over the min, giving 400000 and not 300000. A disallow adds a keepout when it names track or
  // via. In the row with the via selection the clearance is refused but the keepout is still made,
  // so status Unsupported can come with one keepout.
  const Case cases[] = {
      {"", InArea("Keep", false), Status::Applied, "inside Keep:", 0, 0},
      {"(constraint disallow track via)", InArea("Keep", false), Status::Applied, "inside Keep: no track,via inside",
       0, 1},
      {"(constraint disallow pad)", InArea("Keep", false), Status::Applied, "inside Keep: no pad inside", 0, 0},
      {"(constraint disallow)", InArea("Keep", false), Status::Applied, "inside Keep: no  inside", 0, 0},
      {"(constraint track_width (min 0.2mm))", InArea("Keep", false), Status::Applied,
       "inside Keep: width at least 200000 nm", 1, 0},
      {"(constraint track_width (min 0.2mm) (max 0.3mm))", InArea("Keep", false), Status::Unsupported,
       "constraint(s) not modelled by area: track_width", 0, 0},
      {"(constraint via_diameter (max 0.6mm))", InArea("Keep", false), Status::Applied,
       "inside Keep: via at most 600000 nm", 1, 0},
      {"(constraint via_diameter (min 0.6mm))", InArea("Keep", false), Status::Unsupported,
       "constraint(s) not modelled by area: via_diameter", 0, 0},
      {"(constraint clearance (min 0.3mm) (opt 0.4mm))", InArea("Keep", false), Status::Applied,
       "inside Keep: clearance 400000 nm", 1, 0},
      {"(constraint hole_size (min 0.3mm))", InArea("Keep", false), Status::Unsupported,
       "constraint(s) not modelled by area: hole_size", 0, 0},
      {"(constraint clearance (min 0.3mm)) (constraint disallow track)", via, Status::Unsupported,
       "constraint(s) not modelled by area: clearance; applied: inside Keep: no track inside", 0, 1},
      {"(constraint via_diameter (max 0.6mm))", track, Status::Unsupported,
       "constraint(s) not modelled by area: via_diameter", 0, 0},
      {"(constraint clearance (min 0.3mm))", InArea("Nowhere", false), Status::Unsupported,
       "rule area Nowhere not found", 0, 0},
      {"(constraint clearance (min 0.3mm))", InArea("U8", true), Status::Unsupported, "courtyard of U8 not found", 0,
       0},
  };
  const Board board = AreaBoard();
  for (const Case& c : cases) {
    BoardRuleSet set;
    const CustomRuleOutcome outcome =
        ApplyToArea(Rule(std::string("(version 1) (rule \"R\" ") + c.constraints + ")"), board, c.selection, set);
    EXPECT_EQ(outcome.status, c.status) << c.constraints;
    EXPECT_EQ(outcome.reason, c.reason) << c.constraints;
    EXPECT_EQ(set.area_rules.size(), c.area_rules) << c.constraints;
    EXPECT_EQ(set.keepouts.size(), c.keepouts) << c.constraints;
  }
}

// An area that names layers passes them on; an area with an empty layer list must be spelled out
// as the board's copper layers, here F.Cu and B.Cu.
TEST(CustomRulesOnAreas, DisallowKeepoutTakesTheAreaLayersOrEveryCopperLayer) {
  const Board board = AreaBoard();
  BoardRuleSet set;
  const kicad::CustomRule rule = Rule("(version 1) (rule \"No vias\" (constraint disallow via))");
  (void)ApplyToArea(rule, board, InArea("Keep", false), set);
  (void)ApplyToArea(rule, board, InArea("Anywhere", false), set);
  ASSERT_EQ(set.keepouts.size(), 2u);
  EXPECT_EQ(set.keepouts[0].layers, std::vector<std::string>{"F.Cu"});
  EXPECT_EQ(set.keepouts[1].layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  EXPECT_EQ(set.keepouts[0].label, "rule No vias");
  EXPECT_TRUE(set.keepouts[0].no_vias);
  // Disallowing vias must not block tracks: only the named item sets its flag.
  EXPECT_FALSE(set.keepouts[0].no_tracks);
}

// HV: nets 1..3, listed out of order; LV: nets 4..15.
struct PairFixture {
  Board board;
  kicad::ProjectRules project;
  Selection selection;
  PairFixture() {
    std::vector<std::string> names{"HV3", "HV1", "HV2"};
    std::vector<std::pair<std::string, std::string>> assignments{{"HV1", "HV"}, {"HV2", "HV"}, {"HV3", "HV"}};
    for (int i = 0; i < 12; ++i) {
      names.push_back("LV" + std::to_string(i));
      assignments.push_back({names.back(), "LV"});
    }
    board = BoardWithNets(names);
    // Both swapped nets belong to HV, so the class still holds 1 to 3, but a walk in board order
    // meets them out of sequence.
    std::swap(board.nets[1].number, board.nets[2].number);  // board order is not number order
    // The classes carry no numbers of their own, so a clearance seen in these tests can only come
    // from the rule.
    project = ProjectWithClasses({{"HV", {}, {}, {}, {}}, {"LV", {}, {}, {}, {}}}, assignments);
    selection.kind = Selection::Kind::ClassPair;
    selection.class_a = "HV";
    selection.class_b = "LV";
  }
};

TEST(ClearanceBetweenClasses, AppliedPairListsNetsAscending) {
  PairFixture f;
  BoardRuleSet set;
  const CustomRuleOutcome outcome =
      ApplyToPair(Rule("(version 1) (rule \"HV-LV\" (constraint clearance (min 0.3mm) (opt 0.5mm)))"), f.board,
                  f.project, f.selection, set);
  EXPECT_EQ(outcome.status, Status::Applied);
  EXPECT_EQ(outcome.reason, "between class HV (3 net(s)) and class LV (12 net(s)): clearance 500000 nm");
  ASSERT_EQ(set.pair_clearances.size(), 1u);
  // The numbers come out sorted in spite of the swap in the fixture.
  EXPECT_EQ(set.pair_clearances[0].first, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(set.pair_clearances[0].second.size(), 12u);
  EXPECT_EQ(set.pair_clearances[0].name, "HV-LV");

  Selection same = f.selection;
  // Naming one class on both sides is allowed and means clearance within that class, so both lists
  // must be equal.
  same.class_b = "HV";
  (void)ApplyToPair(Rule("(version 1) (rule \"HV-HV\" (constraint clearance (min 0.5mm)) (constraint clearance "
                         "(min 0.2mm)))"),
                    f.board, f.project, same, set);
  ASSERT_EQ(set.pair_clearances.size(), 2u);
  EXPECT_EQ(set.pair_clearances[1].first, set.pair_clearances[1].second);
  // When a rule repeats a constraint the last one wins: 500000 followed by 200000 gives 200000,
  // not the larger of the two.
  EXPECT_EQ(set.pair_clearances[1].clearance, 200000);
}

TEST(ClearanceBetweenClasses, RefusesWhatItCannotModelAndThe65thRule) {
  PairFixture f;
  // A pair rule is all or nothing: the valid clearance in the second row is dropped because of the
  // width beside it, unlike on nets and areas, where the modelled part is kept. A min of 0mm
  // counts as no clearance, so the reason names no constraint after the colon.
  const std::pair<const char*, const char*> refused[] = {
      {"(constraint clearance (max 0.3mm))", "constraint(s) not modelled between two classes: clearance"},
      {"(constraint clearance (min 0.2mm)) (constraint track_width (min 0.2mm))",
       "constraint(s) not modelled between two classes: track_width"},
      {"", "constraint(s) not modelled between two classes:"},
      {"(constraint clearance (min 0mm))", "constraint(s) not modelled between two classes:"},
  };
  for (const auto& [constraints, reason] : refused) {
    BoardRuleSet set;
    const CustomRuleOutcome outcome =
        ApplyToPair(Rule(std::string("(version 1) (rule \"R\" ") + constraints + ")"), f.board, f.project,
                    f.selection, set);
    EXPECT_EQ(outcome.status, Status::Unsupported) << constraints;
    EXPECT_EQ(outcome.reason, reason) << constraints;
    EXPECT_TRUE(set.pair_clearances.empty());
  }

  BoardRuleSet set;
  const kicad::CustomRule rule = Rule("(version 1) (rule \"R\" (constraint clearance (min 0.5mm)))");
  // The same rule 64 times fills the list: duplicates are not merged, and each takes up one place.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(ApplyToPair(rule, f.board, f.project, f.selection, set).status, Status::Applied) << i;
  }
  const CustomRuleOutcome sixty_fifth = ApplyToPair(rule, f.board, f.project, f.selection, set);
  EXPECT_EQ(sixty_fifth.status, Status::Unsupported);
  EXPECT_EQ(sixty_fifth.reason, "more than 64 rules between classes are not modelled");
  // The refused rule must leave the 64 accepted ones as they were.
  EXPECT_EQ(set.pair_clearances.size(), 64u);
}

}  // namespace
}  // namespace router::pipeline
