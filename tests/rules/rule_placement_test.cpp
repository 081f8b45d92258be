/*
 * Checks the path of placement rules through the registry: PlacementRecords writes them as eight
 * records, DerivePlacementRules reads them back, and CheckPlacementRecords notes what a board
 * cannot satisfy. List entries are small texts such as U4=0.3 or J1:2,3, which PartCap, PinGroup,
 * Split and Joined parse and write. Deriving without a board keeps well-formed entries as written,
 * while deriving with one drops the parts and pins that the board lacks. The check writes its
 * notes into the registry and returns how many it found.
 */
#include "rules/rule_placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules_test_support.h"

namespace router::rules {
namespace {

using routing::PlacementRules;
using routing::RotationStep;
using routing::SwappablePins;
using testing::ExpectSettingsRecord;
using testing::SetParameter;
using Strings = std::vector<std::string>;

// U4 with pads 1 and 2, R3, R7 and J1 with pads 2 and 3.
Board FourParts() {
  // No part X9, U9 or Q1 and no pin 4, 5 or 9 on J1 exists here; the checks below rely on that to
  // get refusals.
  Board board;
  const auto part = [&board](std::string reference, Strings pads) {
    Footprint& footprint = board.footprints.emplace_back();
    footprint.reference = std::move(reference);
    for (std::string& number : pads) footprint.pads.emplace_back().number = std::move(number);
  };
  part("U4", {"1", "2"});
  part("R3", {"1", "2"});
  part("R7", {"1", "2"});
  part("J1", {"2", "3"});
  return board;
}

Registry DefaultPlacementRegistry() {
  Registry registry;
  for (RuleRecord& record : PlacementRecords(PlacementRules{}, "default")) (void)registry.Add(std::move(record));
  return registry;
}


TEST(PlacementRecords, DefaultRulesGiveTheEightRecordsInOrder) {
  const std::vector<RuleRecord> records = PlacementRecords(PlacementRules{}, "default");
  struct Expected {
    const char* id;
    const char* kernel;
    Parameters parameters;
  };
  // The order matters as well as the content: tests below pick records by position, 0 for nudge, 1
  // for rotate, 6 for equivalent and 7 for swappable_pins.
  const std::vector<Expected> expected = {
      {"placement.nudge",
       "placement_nudge",
       {{"enabled", FlagValue(false)}, {"cap", LengthValue(0)}, {"part_caps", NamesValue({})}}},
      {"placement.rotate", "placement_rotate", {{"enabled", FlagValue(false)}, {"step", NameValue("90")}}},
      {"placement.flip", "placement_flip", {{"enabled", FlagValue(false)}}},
      {"placement.swap", "placement_swap", {{"enabled", FlagValue(false)}, {"capped", FlagValue(false)}}},
      {"placement.reassign", "placement_reassign", {{"enabled", FlagValue(false)}}},
      {"placement.lock", "placement_lock", {{"parts", NamesValue({})}}},
      {"placement.equivalent", "placement_equivalent", {{"groups", NamesValue({})}}},
      {"placement.swappable_pins", "placement_swappable_pins", {{"groups", NamesValue({})}}},
  };
  ASSERT_EQ(records.size(), expected.size());
  Registry registry;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(records[i].id, expected[i].id);
    EXPECT_EQ(records[i].kernel, expected[i].kernel);
    EXPECT_EQ(records[i].parameters, expected[i].parameters);
    ExpectSettingsRecord(records[i], RuleZone::placement, "default", "Feature 027, F27-FR-010 to F27-FR-014");
    (void)registry.Add(records[i]);
  }
  // Records of the default rules must derive to the default rules, or an untouched registry would
  // change the placement settings.
  EXPECT_EQ(DerivePlacementRules(registry, nullptr), PlacementRules{});
}

TEST(PlacementRecords, EntriesAreWrittenInTheirGrammar) {
  PlacementRules rules;
  rules.rotation_step = RotationStep::Degrees45;
  // Caps are held in nanometres and written in millimetres without trailing zeros: 300000 becomes
  // 0.3 and 1 becomes 0.000001. The entries come in text order, so U10 stands before U4.
  rules.part_caps = {{"U9", 1}, {"U4", 300000}, {"C1", 2000000}, {"U10", 12345678}};
  // The empty group stays as an empty entry, and an empty first member leaves no leading comma: ""
  // and R7 give R7.
  rules.equivalent_groups = {{"R3", "R7"}, {}, {"", "R7"}};
  rules.swappable_pins = {SwappablePins{"J1", {"2", "3", "4"}}, SwappablePins{"J1", {}}};
  const std::vector<RuleRecord> records = PlacementRecords(rules, "s");
  EXPECT_EQ(records[0].parameters.at("part_caps"),
            NamesValue({"C1=2", "U10=12.345678", "U4=0.3", "U9=0.000001"}));
  EXPECT_EQ(records[1].parameters.at("step"), NameValue("45"));
  EXPECT_EQ(records[6].parameters.at("groups"), NamesValue({"R3,R7", "", "R7"}));
  EXPECT_EQ(records[7].parameters.at("groups"), NamesValue({"J1:2,3,4", "J1:"}));
  rules.rotation_step = RotationStep::AnyAngle;
  EXPECT_EQ(PlacementRecords(rules, "s")[1].parameters.at("step"), NameValue("any"));
}

TEST(PlacementEntries, PartCapReadsOnlyItsGrammar) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> cap_nm;  // for U4
  };
  // At most six digits may stand on either side of the point: 999999.999999 is accepted as
  // 999999999999 nm, while 1000000 and 0.1234567 have seven. One side may be empty, as in 3. and
  // .5, but not both. The cap must be above zero, so 0 and 0.0 are refused like the malformed
  // texts.
  const Case cases[] = {
      {"U4=0.3", 300000},
      {" U4 = 0.3 ", 300000},
      {"U4=3.", 3000000},
      {"U4=.5", 500000},
      {"U4=000001", 1000000},
      {"U4=0.000001", 1},
      {"U4=999999.999999", 999999999999},
      {"U4=0", std::nullopt},
      {"U4=0.0", std::nullopt},
      {"U4=-1", std::nullopt},
      {"U4=1.5mm", std::nullopt},
      {"U4=1e3", std::nullopt},
      {"U4=1.2.3", std::nullopt},
      {"U4=1234567", std::nullopt},
      {"U4=1000000", std::nullopt},
      {"U4=0.1234567", std::nullopt},
      {"U4=1,2", std::nullopt},
      {"U4,U5=1", std::nullopt},
      {"=1", std::nullopt},
      {"U4=", std::nullopt},
      {"U4==1", std::nullopt},
      {"U4=.", std::nullopt},
      {"U4", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto cap = PartCap(c.text);
    // ASSERT stops before the dereference if just one side has a value; past it, an empty cap
    // means that both are empty.
    ASSERT_EQ(cap.has_value(), c.cap_nm.has_value());
    if (!cap) continue;
    EXPECT_EQ(cap->first, "U4");
    EXPECT_EQ(cap->second, *c.cap_nm);
  }
}

TEST(PlacementEntries, PinGroupSplitAndJoined) {
  struct Case {
    const char* text;
    std::optional<SwappablePins> group;
  };
  // The first colon splits part from pins, so 2,3:4 keeps 3:4 as a pin name. Of several names
  // before the colon the first counts: J1,J2 gives J1. A repeated pin is kept and still counts
  // towards the two that a group needs.
  const Case cases[] = {
      {"J1:2,3,4", SwappablePins{"J1", {"2", "3", "4"}}},
      {" J1 : 2 , 3 ", SwappablePins{"J1", {"2", "3"}}},
      {"J1:2,2", SwappablePins{"J1", {"2", "2"}}},
      {"J1:2,3:4", SwappablePins{"J1", {"2", "3:4"}}},
      {"J1,J2:1,2", SwappablePins{"J1", {"1", "2"}}},
      {"J1:2", std::nullopt},
      {"J1:", std::nullopt},
      {":2,3", std::nullopt},
      {" :2,3", std::nullopt},
      {"J1 2 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PinGroup(c.text), c.group) << c.text;

  // Spaces go even inside an item, R 3 becoming R3, but a tab stays. Empty items are dropped, so
  // separators at the ends or in a row add nothing.
  EXPECT_EQ(Split("R 3, R7", ','), (Strings{"R3", "R7"}));
  EXPECT_EQ(Split("a,,b", ','), (Strings{"a", "b"}));
  EXPECT_EQ(Split(",a,b,", ','), (Strings{"a", "b"}));
  EXPECT_EQ(Split("\tR3,R7", ','), (Strings{"\tR3", "R7"}));
  EXPECT_EQ(Split("  ", ','), Strings{});
  EXPECT_EQ(Split(",,", ','), Strings{});
  // Joined keeps an empty item once something stands before it, so a,,b has two commas. Split
  // would drop that gap, so the two are not exact inverses.
  EXPECT_EQ(Joined({"", "b"}, ','), "b");
  EXPECT_EQ(Joined({"a", "", "b"}, ','), "a,,b");
  EXPECT_EQ(Joined({}, ','), "");
}

TEST(PlacementFromRegistry, WrittenRulesReadBackWithoutABoard) {
  PlacementRules rules;
  rules.nudge = rules.rotate = rules.flip = rules.swap = rules.reassign = true;
  rules.cap_nm = 1500000;
  rules.swap_capped = true;
  rules.part_caps = {{"U4", 300000}, {"X9", 2000000}};
  rules.rotation_step = RotationStep::AnyAngle;
  // U4 is locked twice: duplicates pass through both the records and the derivation.
  rules.locked_parts = {"U4", "U4", "X9"};
  rules.equivalent_groups = {{"R3", "R7", "X9"}};
  rules.swappable_pins = {SwappablePins{"J1", {"2", "3", "9"}}};
  Registry registry;
  for (RuleRecord& record : PlacementRecords(rules, "default")) (void)registry.Add(std::move(record));
  // Without a board there is no lookup, so X9 and pin 9 survive here.
  EXPECT_EQ(DerivePlacementRules(registry, nullptr), rules);

  // On the board, what it lacks is left out; the check notes each of them.
  const Board board = FourParts();
  // The group R3,R7,X9 stays as R3,R7, and the pins 2,3,9 as 2,3, since two known members are
  // enough for a group.
  PlacementRules expected = rules;
  expected.part_caps = {{"U4", 300000}};
  expected.locked_parts = {"U4", "U4"};
  expected.equivalent_groups = {{"R3", "R7"}};
  expected.swappable_pins = {SwappablePins{"J1", {"2", "3"}}};
  EXPECT_EQ(DerivePlacementRules(registry, &board), expected);
  EXPECT_EQ(CheckPlacementRecords(registry, board), 4u);
  EXPECT_EQ(registry.Find("placement.lock")->notes, Strings{"refused: no part X9 on this board"});
  EXPECT_EQ(registry.Find("placement.nudge")->notes, Strings{"refused: no part X9 on this board"});
  EXPECT_EQ(registry.Find("placement.equivalent")->notes,
            Strings{"refused: no part X9 on this board (group R3,R7,X9)"});
  EXPECT_EQ(registry.Find("placement.swappable_pins")->notes, Strings{"refused: no pin J1:9 on this board"});
}

TEST(PlacementFromRegistry, CheckNotesWhatTheBoardCannotSatisfy) {
  const Board board = FourParts();
  Registry registry = DefaultPlacementRegistry();
  SetParameter(registry, "placement.lock", "parts", NamesValue({"U9"}));
  EXPECT_EQ(CheckPlacementRecords(registry, board), 1u);
  EXPECT_EQ(registry.Find("placement.lock")->notes, Strings{"refused: no part U9 on this board"});
  // A refused entry is noted, but its record stays applied.
  EXPECT_EQ(registry.Find("placement.lock")->status, RuleStatus::applied);

  registry = DefaultPlacementRegistry();
  // U4 is capped twice. The later entry wins below, 0.5 mm as 500000 nm, and the repeat earns no
  // note.
  SetParameter(registry, "placement.nudge", "part_caps", NamesValue({"U4=0.3", "U4=0.5", "U4=1mm"}));
  SetParameter(registry, "placement.equivalent", "groups", NamesValue({"R3,X9", "R3"}));
  SetParameter(registry, "placement.swappable_pins", "groups", NamesValue({"J1:4,5", "Q1:1,2", "J1:2"}));
  SetParameter(registry, "placement.rotate", "step", NameValue("180"));
  // One note for nudge, two for equivalent, four for swappable_pins and one for rotate make 8.
  EXPECT_EQ(CheckPlacementRecords(registry, board), 8u);
  EXPECT_EQ(registry.Find("placement.nudge")->notes,
            Strings{"refused: not a part and a cap in millimetres: \"U4=1mm\""});
  EXPECT_EQ(registry.Find("placement.equivalent")->notes,
            (Strings{"refused: no part X9 on this board (group R3,X9)",
                     "refused: a group of fewer than two parts: \"R3\""}));
  // A missing part gets a single note and its pins none: Q1:1,2 gives one, while J1:4,5 gives one
  // per pin.
  EXPECT_EQ(registry.Find("placement.swappable_pins")->notes,
            (Strings{"refused: no pin J1:4 on this board", "refused: no pin J1:5 on this board",
                     "refused: no part Q1 on this board", "refused: not a part and two pins or more: \"J1:2\""}));
  EXPECT_EQ(registry.Find("placement.rotate")->notes,
            Strings{"refused: step 180 is none of 45, 90, any; 90 applies"});

  // Once X9 is dropped, R3,X9 has just R3 left, fewer than the two a group needs, so no group
  // remains. J1:4,5 likewise ends with no pins.
  const PlacementRules rules = DerivePlacementRules(registry, &board);
  EXPECT_EQ(rules.part_caps, (std::map<std::string, std::int64_t>{{"U4", 500000}}));
  EXPECT_TRUE(rules.equivalent_groups.empty());
  EXPECT_TRUE(rules.swappable_pins.empty());
  EXPECT_EQ(rules.rotation_step, RotationStep::Degrees90);
}

TEST(PlacementFromRegistry, WrongKindsAndDisabledRecordsReadAsTheDefaults) {
  Registry registry = DefaultPlacementRegistry();
  // The name "true" is not a flag and so does not switch flip on; the count 1 likewise leaves
  // capped false below.
  SetParameter(registry, "placement.flip", "enabled", NameValue("true"));
  SetParameter(registry, "placement.swap", "enabled", FlagValue(true));
  SetParameter(registry, "placement.swap", "capped", CountValue(1));
  SetParameter(registry, "placement.nudge", "enabled", FlagValue(true));
  // A negative cap reads as 0, the same as the default.
  SetParameter(registry, "placement.nudge", "cap", LengthValue(-5));
  PlacementRules rules = DerivePlacementRules(registry, nullptr);
  EXPECT_FALSE(rules.flip);
  EXPECT_TRUE(rules.swap);
  EXPECT_FALSE(rules.swap_capped);
  EXPECT_TRUE(rules.nudge);
  EXPECT_EQ(rules.cap_nm, 0);

  SetParameter(registry, "placement.nudge", "cap", FlagValue(true));
  EXPECT_EQ(DerivePlacementRules(registry, nullptr).cap_nm, 0);

  // A disabled record is neither read nor checked.
  SetParameter(registry, "placement.nudge", "part_caps", NamesValue({"U9=1"}));
  // Disabling takes out the whole record: the enabled flag set above no longer counts, and U9,
  // which the board lacks, draws no note.
  registry.Mark("placement.nudge", RuleStatus::disabled, "by script");
  rules = DerivePlacementRules(registry, nullptr);
  EXPECT_FALSE(rules.nudge);
  EXPECT_TRUE(rules.part_caps.empty());
  EXPECT_EQ(CheckPlacementRecords(registry, FourParts()), 0u);

  // The step must match exactly: upper case, a leading space or an empty text falls back to 90.
  for (const char* step : {"ANY", " 90", ""}) {
    SetParameter(registry, "placement.rotate", "step", NameValue(step));
    EXPECT_EQ(DerivePlacementRules(registry, nullptr).rotation_step, RotationStep::Degrees90) << step;
  }
  // A count is not a name, so the note below shows an empty step between two spaces. Its being the
  // single note also shows that the wrong kinds left in flip and swap pass the check unmentioned.
  SetParameter(registry, "placement.rotate", "step", CountValue(45));
  EXPECT_EQ(CheckPlacementRecords(registry, FourParts()), 1u);
  EXPECT_EQ(registry.Find("placement.rotate")->notes.back(), "refused: step  is none of 45, 90, any; 90 applies");

  EXPECT_EQ(DerivePlacementRules(Registry{}, nullptr), PlacementRules{});
  Registry empty;
  EXPECT_EQ(CheckPlacementRecords(empty, FourParts()), 0u);
}

}  // namespace
}  // namespace router::rules
