/*
 * Pins how a routing configuration answers questions about itself: which defaults it starts from,
 * which values it refuses, and what a given net or pair of nets gets. Each test builds its own
 * configuration, changes a few fields and asks again, so nothing carries over from one test to the
 * next. Rules live in a table indexed by net id, where a zero field means "not set" and the
 * default stays. Width and via size are resolved per net into a copy, while clearance depends on
 * two nets and is looked up for the pair.
 */
#include "routing/model/routing_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace router::routing {
namespace {

// A changed default has to be changed here too. Vectors are compared by their size and pointers by
// whether they are set, so a 0 in those rows means empty or null.
TEST(RoutingConfig, DefaultsMatchTheSettingsTable) {
  const RoutingConfig config;
  struct Case {
    const char* field;
    std::int64_t actual;
    std::int64_t expected;
  };
  // Brings bools, enums, sizes and lengths to one signed type so that they fit one table; a true
  // flag becomes 1.
  const auto n = [](auto value) { return static_cast<std::int64_t>(value); };
  const Case cases[] = {
      {"grid_step", n(config.grid_step), 500000},
      {"search_box_margin", n(config.search_box_margin), 0},
      {"output_quantum", n(config.output_quantum), 1},
      {"trace_width", n(config.trace_width), 250000},
      {"clearance", n(config.clearance), 250000},
      {"hole_clearance", n(config.hole_clearance), 0},
      {"edge_clearance", n(config.edge_clearance), 0},
      {"smd_exit.either_end", n(config.smd_exit.either_end), 1},
      {"smd_exit.side_exit_pads", n(config.smd_exit.side_exit_pads), 3},
      {"via_diameter", n(config.via_diameter), 800000},
      {"via_drill", n(config.via_drill), 400000},
      {"via_cost", n(config.via_cost), 10000000},
      {"escape_via_cost", n(config.escape_via_cost), 0},
      {"escape_via_margin", n(config.escape_via_margin), 1000000},
      {"allow_vias_on_pads", n(config.allow_vias_on_pads), 0},
      {"via_in_pad.mode", n(config.via_in_pad.mode), 0},
      {"via_in_pad.grid_arrays", n(config.via_in_pad.grid_arrays), 1},
      {"via_in_pad.exposed_pads", n(config.via_in_pad.exposed_pads), 1},
      {"via_in_pad.leaded_and_no_lead", n(config.via_in_pad.leaded_and_no_lead), 0},
      {"via_in_pad.chips", n(config.via_in_pad.chips), 0},
      {"via_in_pad.fill_drill_min", n(config.via_in_pad.fill_drill_min), 0},
      {"via_in_pad.fill_drill_max", n(config.via_in_pad.fill_drill_max), 0},
      {"maximum_expansions", n(config.maximum_expansions), 250000},
      {"commit_with_violations", n(config.commit_with_violations), 0},
      {"retry_multiple", n(config.retry_multiple), 1},
      {"surface_pads_block_search", n(config.surface_pads_block_search), 1},
      {"gap_capacity_per_layer", n(config.gap_capacity_per_layer), 0},
      {"crossing_cost", n(config.crossing_cost), 50000000},
      {"spread_layer_change_vias", n(config.spread_layer_change_vias), 0},
      {"spread_vias_across_portals", n(config.spread_vias_across_portals), 0},
      {"widen_via_hops", n(config.widen_via_hops), 0},
      {"terminal_access_rings", n(config.terminal_access_rings), 4},
      {"angle_policy", n(config.angle_policy), n(AnglePolicy::Orthogonal)},
      {"poured_nets", n(config.poured_nets.size()), 0},
      {"zugzwang_reservation", n(config.zugzwang_reservation), 0},
      {"net_workers", n(config.net_workers), 0},
      {"join_net_copper", n(config.join_net_copper), 0},
      {"pad_fanouts", n(config.pad_fanouts.size()), 0},
      {"join_package_pins", n(config.join_package_pins), 0},
      {"maximum_events", n(config.maximum_events), 10000},
      {"pattern_routing", n(config.pattern_routing), 0},
      {"diagonal_search", n(config.diagonal_search), 1},
      {"fine_grid_retries", n(config.fine_grid_retries), 2},
      {"fine_grid_retry_expansions", n(config.fine_grid_retry_expansions), 0},
      {"minimum_grid_step", n(config.minimum_grid_step), 25000},
      {"obstacle_detour", n(config.obstacle_detour), 1},
      {"realisation_order", n(config.realisation_order), 0},
      {"exact_obstacle_shapes", n(config.exact_obstacle_shapes), 1},
      {"seed", n(config.seed), 0},
      {"net_rules", n(config.net_rules.size()), 0},
      {"pair_clearances", n(config.pair_clearances.size()), 0},
      {"hole_spacings", n(config.hole_spacings.size()), 0},
      {"area_rules", n(config.area_rules.size()), 0},
      {"keepouts", n(config.keepouts.size()), 0},
      {"use_legality_cache", n(config.use_legality_cache), 1},
      {"broad_phase", n(config.broad_phase != nullptr), 0},
      {"legality_cache", n(config.legality_cache != nullptr), 0},
      {"refusal_history_cost", n(config.refusal_history_cost), 0},
      {"refusal_history", n(config.refusal_history != nullptr), 0},
      {"prefill_threads", n(config.prefill_threads), 0},
  };
  // EXPECT rather than ASSERT, so one run reports every default that moved, by its field name.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;

  // The stackup has no single number to put in the table, so its layer names and enabled count are
  // checked apart.
  EXPECT_EQ(config.stackup.Names(), (std::vector<std::string>{"F.Cu", "B.Cu"}));
  EXPECT_EQ(config.stackup.EnabledCount(), 2u);
  // The defaults must pass as a whole: the validity cases start from them and change one value, so
  // a refusal there can only come from that change.
  EXPECT_TRUE(RoutingConfigValuesValid(config));
}

// The cases sit on both sides of each limit: a clearance of 0 is usable where a width of 0 is not,
// and a drill may equal its via but not exceed it, so 800000 in 800000 passes and 800001 is
// refused.
TEST(RoutingConfig, ValuesARouterDividesByOrSearchesWithMustBeUsable) {
  struct Case {
    const char* change;
    std::function<void(RoutingConfig&)> apply;
    bool valid;
  };
  const Case cases[] = {
      {"grid step 0", [](RoutingConfig& c) { c.grid_step = 0; }, false},
      {"grid step negative", [](RoutingConfig& c) { c.grid_step = -500000; }, false},
      {"finest retry grid 0", [](RoutingConfig& c) { c.minimum_grid_step = 0; }, false},
      {"trace width 0", [](RoutingConfig& c) { c.trace_width = 0; }, false},
      {"trace width negative", [](RoutingConfig& c) { c.trace_width = -1; }, false},
      {"clearance negative", [](RoutingConfig& c) { c.clearance = -1; }, false},
      {"via diameter 0", [](RoutingConfig& c) { c.via_diameter = 0; }, false},
      {"via drill negative", [](RoutingConfig& c) { c.via_drill = -400000; }, false},
      {"drill wider than via", [](RoutingConfig& c) { c.via_drill = c.via_diameter + 1; }, false},
      {"via cost 0", [](RoutingConfig& c) { c.via_cost = 0; }, false},
      {"search budget 0", [](RoutingConfig& c) { c.maximum_expansions = 0; }, false},
      {"event limit 0", [](RoutingConfig& c) { c.maximum_events = 0; }, false},
      {"clearance 0", [](RoutingConfig& c) { c.clearance = 0; }, true},
      {"drill equal to via", [](RoutingConfig& c) { c.via_drill = c.via_diameter; }, true},
  };
  for (const Case& c : cases) {
    // A fresh configuration for each case, or the first bad value would make all later cases
    // invalid.
    RoutingConfig config;
    c.apply(config);
    // The yes-or-no check and the message must agree: the text is empty exactly when the values
    // are valid.
    EXPECT_EQ(RoutingConfigValuesValid(config), c.valid) << c.change;
    // A refusal names what to mend, with its value.
    EXPECT_EQ(RoutingConfigInvalidValue(config).empty(), c.valid) << c.change;
  }
  // The message gives both numbers, since the fault is in how they relate: 600000 and 800000 would
  // each be accepted beside a fitting partner.
  RoutingConfig drill_wider;
  drill_wider.via_diameter = 600000;
  drill_wider.via_drill = 800000;
  EXPECT_EQ(RoutingConfigInvalidValue(drill_wider), "via diameter 600000 nm is smaller than its drill of 800000 nm");
  RoutingConfig no_grid;
  no_grid.grid_step = 0;
  EXPECT_EQ(RoutingConfigInvalidValue(no_grid), "grid step 0 nm is not above 0");
}

// The class clearance stays out of the copy because nets without a class bring the plain clearance
// to a pair; writing 900000 there would hand it to them as well.
TEST(RoutingConfig, ForNetTakesTheClassWidthAndViaWhereSetButNotItsClearance) {
  RoutingConfig config;
  // Four entries serve net ids 0 to 3; those not filled in below are empty rules.
  config.net_rules.resize(4);
  // The zero via fields are unset, not a via of size 0, so net 2 gets width 300000 and keeps the
  // default via of 800000 with a drill of 400000.
  config.net_rules[2] = {.width = 300000, .clearance = 900000, .via_diameter = 0, .via_drill = 0};
  config.net_rules[3] = {.width = 0, .clearance = 0, .via_diameter = 600000, .via_drill = 300000};

  const RoutingConfig two = config.ForNet(2);
  EXPECT_EQ(two.trace_width, 300000);
  EXPECT_EQ(two.via_diameter, 800000);
  EXPECT_EQ(two.via_drill, 400000);
  EXPECT_EQ(two.clearance, 250000);
  // The rule table travels with the copy, so clearance lookups by net id still work on it.
  EXPECT_EQ(two.net_rules, config.net_rules);

  const RoutingConfig three = config.ForNet(3);
  EXPECT_EQ(three.trace_width, 250000);
  EXPECT_EQ(three.via_diameter, 600000);
  EXPECT_EQ(three.via_drill, 300000);

  // Net 0, a negative net and a net past the table get the defaults.
  for (const std::int32_t net : {0, -1, 4, 1000}) {
    // Net ids are signed, so a lookup has to check both ends before it indexes: -1 lies below the
    // table and 4 is the first id past its four entries.
    const RoutingConfig copy = config.ForNet(net);
    EXPECT_EQ(copy.trace_width, 250000) << net;
    EXPECT_EQ(copy.via_diameter, 800000) << net;
    EXPECT_EQ(copy.via_drill, 400000) << net;
  }
}

TEST(RoutingConfig, RuleForGivesTheEmptyRuleOffTheTable) {
  RoutingConfig config;
  config.net_rules.resize(3);
  config.net_rules[2] = {.width = 1, .clearance = 2, .via_diameter = 3, .via_drill = 4};
  EXPECT_EQ(config.RuleFor(2), config.net_rules[2]);
  // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int;
  // negating it would give a wider type and the list would no longer have one element type.
  for (const std::int32_t net : {-1, 3, 2147483647, -2147483647 - 1}) {
    EXPECT_EQ(config.RuleFor(net), NetRule{}) << net;
  }
}

// A rule applies when one net is in its first set and the other in its second, in either order.
// Nets on the same side do not match, and a net paired with itself gets 0.
TEST(RoutingConfig, PairClearanceTakesTheLargestRuleNamingBothSidesEitherWayRound) {
  RoutingConfig config;
  // Rules a and b both cover nets 3 and 7, and the larger 500000 wins although it comes second.
  // Nets 7 and 8 share a side of b, so that pair gets 0.
  config.pair_clearances = {
      {.name = "a", .first = {3}, .second = {7}, .clearance = 400000},
      {.name = "b", .first = {7, 8}, .second = {3}, .clearance = 500000},
      {.name = "self", .first = {5}, .second = {5}, .clearance = 900000},
  };
  struct Case {
    std::int32_t a;
    std::int32_t b;
    std::int64_t expected;
  };
  const Case cases[] = {
      {3, 7, 500000}, {7, 3, 500000}, {3, 8, 500000}, {8, 3, 500000},
      {8, 7, 0},      {5, 5, 0},      {3, 3, 0},      {4, 7, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(config.PairClearance(c.a, c.b), c.expected) << c.a << ", " << c.b;
}

TEST(RoutingConfig, ClearanceBetweenIsTheLargestOfBothClassesAndThePair) {
  RoutingConfig config;
  // Net 5 lies past these four entries, so it stands for a net with no class of its own.
  config.net_rules.resize(4);
  config.net_rules[3].clearance = 200000;
  EXPECT_EQ(config.ClearanceBetween(3, 5), 250000);  // net 5 keeps the default
  // Now net 3 asks for more than net 5's default of 250000, and the larger side decides whichever
  // net is named first.
  config.net_rules[3].clearance = 300000;
  EXPECT_EQ(config.ClearanceBetween(3, 5), 300000);
  EXPECT_EQ(config.ClearanceBetween(5, 3), 300000);
  EXPECT_EQ(config.ClearanceBetween(0, 0), 250000);

  // The pair rule outweighs the 300000 of net 3's class, but only between 3 and 5; net 3 against
  // itself falls back to its class.
  config.pair_clearances = {{.name = "hv", .first = {3}, .second = {5}, .clearance = 700000}};
  EXPECT_EQ(config.ClearanceBetween(5, 3), 700000);
  EXPECT_EQ(config.ClearanceBetween(3, 3), 300000);
}

}  // namespace
}  // namespace router::routing
