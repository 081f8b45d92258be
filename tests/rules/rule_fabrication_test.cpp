/*
 * Checks the records that describe what the board manufacturer can make. AddFabricationRecords
 * turns a process into its minimums and hole spacing and adds the via fill record, which follows
 * the routing configuration instead and can also be added alone through AddViaFillRecord. The
 * statuses tell a reader which limits the router honours, which it leaves to a later check and
 * which do not matter in this run.
 */
#include "rules/rule_fabrication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace router::rules {
namespace {

// Keeps registry order, so comparing the result checks the order of the records as well as their
// presence.
std::vector<std::string> Ids(const Registry& registry) {
  std::vector<std::string> ids;
  for (const RuleEntry& entry : registry.entries) ids.push_back(entry.id);
  return ids;
}

TEST(FabricationRecords, ProcessGivesThreeRecordsWithTheirStatuses) {
  // Distinct numbers make a swapped field show up. The 6 is missing from the minimums below
  // because it is the hole spacing, which has a record of its own.
  routing::FabricationRules process{"Fab X", "house note", 1, 2, 3, 4, 5, 6, 7};
  Registry registry;
  AddFabricationRecords(registry, process, routing::RoutingConfig{});

  EXPECT_EQ(Ids(registry),
            (std::vector<std::string>{"fabrication.process", "fabrication.hole_to_hole", "fabrication.via_fill"}));
  const RuleEntry& minimums = registry.entries[0];
  EXPECT_EQ(minimums.status, RuleStatus::applied);
  EXPECT_EQ(minimums.zone, RuleZone::fabrication);
  EXPECT_EQ(minimums.kind, RuleKind::hard);
  EXPECT_EQ(minimums.source, "builtin:fabrication:Fab X");
  EXPECT_EQ(minimums.reference, "house note");
  EXPECT_EQ(minimums.parameters,
            (Parameters{{"minimum_track_width", LengthValue(1)},
                        {"minimum_clearance", LengthValue(2)},
                        {"minimum_via_diameter", LengthValue(3)},
                        {"minimum_via_drill", LengthValue(4)},
                        {"minimum_annular_ring", LengthValue(5)},
                        {"minimum_edge_clearance", LengthValue(7)}}));

  const RuleEntry& holes = registry.entries[1];
  EXPECT_EQ(holes.source, minimums.source);
  EXPECT_EQ(holes.parameters, (Parameters{{"minimum", LengthValue(6)}}));
  EXPECT_EQ(holes.status, RuleStatus::unsupported);
  EXPECT_EQ(holes.status_text, "not modelled while routing; the finished board is checked against it after");

  // The source carries no process name, since this value comes from the routing configuration.
  // With default settings no via goes into a pad, so the record is inert.
  const RuleEntry& fill = registry.entries[2];
  EXPECT_EQ(fill.source, "builtin:fabrication");
  EXPECT_EQ(fill.parameters, (Parameters{{"filled_and_capped", FlagValue(false)}}));
  EXPECT_EQ(fill.status, RuleStatus::inert);
  EXPECT_EQ(fill.status_text, "no via is placed in a pad in this run");
}

TEST(FabricationRecords, ProcessStatingNothingStillGivesZeroRecords) {
  // Checked for null before use, as the lookup by name returns a pointer.
  const routing::FabricationRules* manual = routing::FabricationPresetNamed("Manual");
  ASSERT_NE(manual, nullptr);
  Registry registry;
  AddFabricationRecords(registry, *manual, routing::RoutingConfig{});
  ASSERT_EQ(registry.entries.size(), 3u);
  // Stops before the third record, whose parameter is a flag and could not equal a length of 0.
  for (int i = 0; i < 2; ++i) {
    for (const auto& [name, value] : registry.entries[i].parameters) EXPECT_EQ(value, LengthValue(0)) << name;
  }
  // A minimum of zero does not make the hole rule inert; the router still does not model it.
  EXPECT_EQ(registry.entries[1].status, RuleStatus::unsupported);
}

TEST(FabricationRecords, FilledAndCappedViaFillKeepsTheAddedStatus) {
  routing::RoutingConfig config;
  // Mode 1 makes the flag true. The record then keeps the status it got when it was added, with no
  // explaining text.
  config.via_in_pad.mode = 1;
  Registry registry;
  AddViaFillRecord(registry, config);
  ASSERT_EQ(registry.entries.size(), 1u);
  EXPECT_EQ(registry.entries[0].parameters, (Parameters{{"filled_and_capped", FlagValue(true)}}));
  EXPECT_EQ(registry.entries[0].status, RuleStatus::applied);
  EXPECT_EQ(registry.entries[0].status_text, "");
}

}  // namespace
}  // namespace router::rules
