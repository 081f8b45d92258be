/*
 * Checks the mapping between a RoutingConfig and its rule records in both directions.
 * RecordsFromConfig turns settings into records, a Registry collects them, and DeriveConfig reads
 * a configuration back out, taking the execution members from the base passed to it. The tests
 * cover the records' ids and order, the round trip, and what happens to values that are missing,
 * of the wrong kind, out of range or misspelt. RefuseUnreadableRecords changes statuses in the
 * registry, and a refused record is no longer read, so whether a test derives before or after that
 * call matters. The tests build their own registries and share just constants and helpers.
 */
#include "rules/rule_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rules_test_support.h"

namespace router::rules {
namespace {

using routing::AnglePolicy;
using routing::RoutingConfig;
using testing::ExpectSameConfig;
using testing::Record;

// Every member a record carries set away from its default, and every list
// filled, so the round trip shows each mapping and its direction.
RoutingConfig EveryMemberChanged() {
  RoutingConfig c;
  c.grid_step = 125000;
  c.search_box_margin = 3000000;
  c.output_quantum = 10;
  c.trace_width = 200000;
  c.clearance = 180000;
  c.hole_clearance = 150000;
  c.edge_clearance = 300000;
  c.smd_exit.either_end = false;
  c.smd_exit.side_exit_pads = 5;
  c.via_diameter = 600000;
  c.via_drill = 300000;
  c.via_cost = 7000000;
  c.escape_via_cost = 2000000;
  c.escape_via_margin = 500000;
  c.allow_vias_on_pads = true;
  c.via_in_pad = {1, false, false, true, true, 150000, 350000};
  c.maximum_expansions = 99999;
  c.commit_with_violations = true;
  c.retry_multiple = 3;
  c.surface_pads_block_search = false;
  c.gap_capacity_per_layer = true;
  c.crossing_cost = 0;
  c.spread_layer_change_vias = true;
  c.spread_vias_across_portals = true;
  c.widen_via_hops = true;
  c.terminal_access_rings = 6;
  c.angle_policy = AnglePolicy::AnyAngle;
  c.poured_nets = {"GND", "+3V3"};
  c.zugzwang_reservation = true;
  c.join_net_copper = true;
  c.join_package_pins = true;
  c.pattern_routing = true;
  c.diagonal_search = false;
  c.fine_grid_retries = 1;
  c.fine_grid_retry_expansions = 40000;
  c.minimum_grid_step = 50000;
  c.obstacle_detour = false;
  c.realisation_order = 1;
  c.exact_obstacle_shapes = false;
  // The round trip expects this value back unchanged, unlike maximum_expansions, which is capped
  // at the largest signed 64-bit number.
  c.seed = 0xFEDCBA9876543210ULL;  // above the signed range
  c.stackup = routing::RoutingStackup({"F.Cu", "In1.Cu", "B.Cu"}, {true, false, true});
  // Rows 0, 1, 2 and 4 stay at their defaults and get no record. The derived table is as long as
  // its highest net number plus one, so the last row must differ from the default: net 5 brings
  // back 6 rows, while a default row at the end would be lost in the round trip.
  c.net_rules.resize(6);
  c.net_rules[3] = {0, 220000, 0, 0};
  c.net_rules[5] = {300000, 200000, 700000, 350000};
  c.pair_clearances = {{"power", {1, 3}, {1}, 400000}};
  c.hole_spacings = {{true, false, 250000}};
  // The empty optional is the minimum track width. It yields no parameter at all, rather than a
  // zero, and must come back empty.
  c.area_rules = {{"bga", {{0, 0}, {100, 0}, {100, 100}}, 90000, std::nullopt, 450000}};
  Keepout keepout;
  keepout.layers = {"F.Cu"};
  keepout.outline = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // The label and the name travel separately: the label becomes the record's origin parameter, the
  // name goes into its scope.
  keepout.label = "rule area antenna";
  keepout.name = "antenna";
  keepout.no_vias = false;
  c.keepouts = {keepout};
  c.refusal_history_cost = 1234;
  // Execution members: they pass through unread.
  c.net_workers = 3;
  // These members have no record, so DeriveConfig can get them just from its base argument. A
  // member added here must also be copied into the expected value of the empty-registry test
  // below.
  c.maximum_events = 77;
  c.use_legality_cache = false;
  c.prefill_threads = 2;
  c.pad_fanouts = {{1, 2, {3, 4}}};
  return c;
}

// Keeps the order of the records, so comparing the result checks positions as well as contents.
std::vector<std::string> Ids(const std::vector<RuleRecord>& records) {
  std::vector<std::string> ids;
  for (const RuleRecord& record : records) ids.push_back(record.id);
  return ids;
}

// Adds in list order, which counts because a later record can replace the effect of an earlier
// one. The result of Add is dropped; a caller who needs to know how a record fared must look at
// its entry's status.
Registry RegistryOf(const std::vector<RuleRecord>& records) {
  Registry registry;
  for (const RuleRecord& record : records) (void)registry.Add(record);
  return registry;
}

// The order is part of what is tested. Tests below also index into it: geometry.layers is at 10,
// and per-item records are inserted right after it, ahead of geometry.via_contact.
const std::vector<std::string> kDefaultIds = {
    "geometry.trace_width",          "geometry.clearance",
    "geometry.hole_clearance",       "geometry.edge_clearance",
    "geometry.via",                  "geometry.smd_neck",
    "geometry.via_on_pad",           "geometry.via_in_pad",
    "geometry.angle",                "geometry.obstacle_shapes",
    "geometry.layers",               "geometry.via_contact",
    "geometry.via_span",             "geometry.pad_shapes",
    "geometry.curve_bounds",         "geometry.zone_outline",
    "geometry.board_outline",        "connectivity.terminals_joined",
    "report.routing_scope",          "connectivity.poured_nets",
    "connectivity.package_pin_join", "fabrication.output_resolution",
    "policy.search_grid",            "policy.search_box",
    "policy.via_cost",               "policy.escape_via",
    "policy.refusal_history",        "policy.search_budget",
    "policy.terminal_access",        "policy.commit_with_violations",
    "policy.surface_pads_block_search", "policy.gap_capacity",
    "policy.path_cost",              "policy.via_spreading",
    "policy.zugzwang_reservation",   "policy.join_net_copper",
    "policy.pattern_routing",        "policy.obstacle_detour",
    "policy.realisation_order",      "policy.seed",
};

// ---------------------------------------------------------------------------
// Records from a configuration

TEST(RecordsFromConfig, DefaultConfigurationGivesFortyRecordsInTableOrder) {
  const std::vector<RuleRecord> records = RecordsFromConfig(RoutingConfig{}, "default");
  EXPECT_EQ(Ids(records), kDefaultIds);
  for (const RuleRecord& record : records) {
    SCOPED_TRACE(record.id);
    EXPECT_EQ(record.source, "default");
    EXPECT_TRUE(record.reference.empty());
    EXPECT_FALSE(record.description.empty());
    // The zone decides both kind and weight: a policy record is weighted with weight 1.0, a record
    // of another zone is hard and has no weight at all, which is not the same as a weight of 0.
    const bool policy = record.zone == RuleZone::policy;
    EXPECT_EQ(record.kind, policy ? RuleKind::weighted : RuleKind::hard);
    EXPECT_EQ(record.weight, policy ? std::optional<double>(1.0) : std::nullopt);
  }
  // Every record states its kernel's parameters in their units.
  const Registry registry = RegistryOf(records);
  for (const RuleEntry& entry : registry.entries) EXPECT_EQ(entry.status, RuleStatus::applied) << entry.id;

  // An unknown id gives a default-constructed value, whereas a known id without the named
  // parameter throws from at() and so fails the test with an exception.
  const auto value = [&records](std::string_view id, std::string_view name) {
    for (const RuleRecord& record : records) {
      if (record.id == id) return record.parameters.at(std::string(name));
    }
    return ParameterValue{};
  };
  EXPECT_EQ(value("geometry.trace_width", "width"), LengthValue(250000));
  EXPECT_EQ(value("geometry.smd_neck", "side_exit_pads"), CountValue(3));
  EXPECT_EQ(value("geometry.via_in_pad", "mode"), NameValue("none"));
  EXPECT_EQ(value("geometry.angle", "policy"), NameValue("orthogonal"));
  EXPECT_EQ(value("policy.realisation_order", "order"), NameValue("longest_corridor_first"));
  EXPECT_EQ(value("fabrication.output_resolution", "quantum"), LengthValue(1));
  EXPECT_EQ(value("connectivity.poured_nets", "nets"), NamesValue({}));
  EXPECT_EQ(value("geometry.layers", "names"), NamesValue({"F.Cu", "B.Cu"}));
  // Index 10 is geometry.layers. Its layer names are held in the names parameter, so the scope
  // says layers but lists none.
  EXPECT_EQ(records[10].scope.kind, RuleScope::Kind::layers);
  EXPECT_TRUE(records[10].scope.names.empty());
  // A second call with the same input must give equal records; ids numbered by a counter that
  // outlives the call would break this.
  EXPECT_EQ(RecordsFromConfig(RoutingConfig{}, "default"), records);
}

TEST(RecordsFromConfig, PerItemRecords) {
  const RoutingConfig config = EveryMemberChanged();
  const std::vector<RuleRecord> records = RecordsFromConfig(config, "configuration");
  std::vector<std::string> ids = Ids(records);
  // The 40 fixed records plus six per-item ones: two nets, one pair, one hole spacing, one area
  // and one keepout.
  ASSERT_EQ(ids.size(), 46u);
  // The slice covers indices 10 to 17, so it pins both neighbours of the inserted records. The
  // fixed indices used below (11, 13, 15 and 16) depend on this order.
  EXPECT_EQ(std::vector<std::string>(ids.begin() + 10, ids.begin() + 18),
            (std::vector<std::string>{"geometry.layers", "geometry.net.3", "geometry.net.5", "geometry.pair.0",
                                      "geometry.holes.0", "geometry.area.0", "geometry.keepout.0",
                                      "geometry.via_contact"}));

  // The number in a net record's id is the row in net_rules, not a running count, so the first one
  // is geometry.net.3. Members left at 0 are still written out as zero lengths.
  const RuleRecord& net3 = records[11];
  EXPECT_EQ(net3.scope.kind, RuleScope::Kind::nets);
  EXPECT_EQ(net3.scope.net_ids, std::vector<std::int32_t>{3});
  EXPECT_TRUE(net3.scope.names.empty());
  EXPECT_EQ(net3.parameters, (Parameters{{"clearance", LengthValue(220000)},
                                         {"via_diameter", LengthValue(0)},
                                         {"via_drill", LengthValue(0)},
                                         {"width", LengthValue(0)}}));

  const RuleRecord& pair = records[13];
  EXPECT_EQ(pair.scope.names, std::vector<std::string>{"power"});
  // The scope joins the two sides in order without removing duplicates: {1, 3} followed by {1}
  // gives 1, 3, 1. The parameters hold the same numbers as text, because a names value is a list
  // of strings.
  EXPECT_EQ(pair.scope.net_ids, (std::vector<std::int32_t>{1, 3, 1}));
  EXPECT_EQ(pair.parameters.at("first"), NamesValue({"1", "3"}));
  EXPECT_EQ(pair.parameters.at("second"), NamesValue({"1"}));

  const RuleRecord& area = records[15];
  EXPECT_EQ(area.scope.kind, RuleScope::Kind::area);
  // The polygon is flattened to alternating x and y, so three points become six numbers. There is
  // no track_width_min entry because that optional was empty.
  EXPECT_EQ(area.parameters, (Parameters{{"clearance", LengthValue(90000)},
                                         {"polygon", CoordsValue({0, 0, 100, 0, 100, 100})},
                                         {"via_diameter_max", LengthValue(450000)}}));

  const RuleRecord& keepout = records[16];
  EXPECT_EQ(keepout.scope.names, std::vector<std::string>{"antenna"});
  EXPECT_EQ(keepout.parameters.at("origin"), NameValue("rule area antenna"));
  EXPECT_EQ(keepout.parameters.at("vias_forbidden"), FlagValue(false));

  // Returns a reference into records, so the list must outlive its use. A missing id throws, since
  // there is no record to refer to.
  const auto find = [&records](std::string_view id) -> const RuleRecord& {
    for (const RuleRecord& record : records) {
      if (record.id == id) return record;
    }
    throw std::runtime_error("no record " + std::string(id));
  };
  // Layer flags are stored as the names of the enabled layers: {true, false, true} over F.Cu,
  // In1.Cu, B.Cu leaves out In1.Cu.
  EXPECT_EQ(find("geometry.layers").parameters.at("enabled"), NamesValue({"F.Cu", "B.Cu"}));
  EXPECT_EQ(find("geometry.angle").parameters.at("policy"), NameValue("any_angle"));
  // Numeric settings with a fixed set of meanings are written as words: via-in-pad mode 1 is
  // filled_capped, and realisation order 1 below is fewest_vias_first.
  EXPECT_EQ(find("geometry.via_in_pad").parameters.at("mode"), NameValue("filled_capped"));
  EXPECT_EQ(find("policy.realisation_order").parameters.at("order"), NameValue("fewest_vias_first"));
}

TEST(RecordsFromConfig, UnnamedKeepoutAndUnsignedValuesBeyondTheSignedRange) {
  RoutingConfig config;
  config.keepouts.push_back(Keepout{});
  config.maximum_expansions = std::numeric_limits<std::uint64_t>::max();
  const std::vector<RuleRecord> records = RecordsFromConfig(config, "default");
  // With no net, pair, hole or area rules before it, the keepout directly follows geometry.layers
  // at index 10.
  EXPECT_EQ(records[11].id, "geometry.keepout.0");
  // A keepout without a name still gets one scope name, the empty string, rather than an empty
  // list.
  EXPECT_EQ(records[11].scope.names, std::vector<std::string>{""});
  // Never wrapped into a negative budget.
  const Registry registry = RegistryOf(records);
  EXPECT_EQ(registry.Find("policy.search_budget")->parameters.at("expansions"),
            CountValue(std::numeric_limits<std::int64_t>::max()));
  // The one value here that does not survive the round trip: 2^64 - 1 is capped to 2^63 - 1 when
  // the record is made, and the capped number is what comes back.
  EXPECT_EQ(DeriveConfig(registry, config).maximum_expansions,
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// Pins the names, and their order, of the settings that are reported as execution fields rather
// than as records.
TEST(RecordsFromConfig, ExecutionFields) {
  EXPECT_EQ(ExecutionFields(), (std::vector<std::string_view>{"net_workers", "maximum_events", "use_legality_cache",
                                                              "broad_phase", "legality_cache", "prefill_threads",
                                                              "refusal_history", "pad_fanouts",
                                                              "plan_reserved_later_nets",
                                                              "search_ahead_memory_bytes", "search_chain"}));
}

// ---------------------------------------------------------------------------
// The configuration read back

TEST(DeriveConfig, RoundTripKeepsEveryMember) {
  // Defaults alone would also pass if DeriveConfig ignored the registry; the changed configuration
  // below shows that the values really come from the records.
  ExpectSameConfig(ThroughRegistry(RoutingConfig{}), RoutingConfig{});
  const RoutingConfig changed = EveryMemberChanged();
  ExpectSameConfig(ThroughRegistry(changed), changed);
}

TEST(DeriveConfig, EmptyRegistryGivesTheDefaultsAndTheBasesExecutionMembers) {
  // The base differs from the defaults throughout, so a rule setting wrongly copied from it,
  // instead of being reset to its default, would show up in the comparison.
  const RoutingConfig base = EveryMemberChanged();
  RoutingConfig expected;
  expected.net_workers = base.net_workers;
  expected.maximum_events = base.maximum_events;
  expected.use_legality_cache = base.use_legality_cache;
  expected.prefill_threads = base.prefill_threads;
  expected.pad_fanouts = base.pad_fanouts;
  ExpectSameConfig(DeriveConfig(Registry{}, base), expected);
}

// A value of the wrong kind falls back to the default, as a missing one does:
// read as 0 it would give a grid step of 0, which the search divides by.
TEST(DeriveConfig, WrongKindMissingAndDisabledValuesGiveTheDefaults) {
  // Several cases pair a correct unit with a value of another type, such as a length that stores
  // true. That tests the check on the stored type, which a check of the unit alone would miss.
  struct Case {
    const char* what;
    RuleRecord record;
    // Set for the via case, whose diameter and drill of 1 are readable lengths; the disabled
    // status alone must keep them out of the result.
    bool disable;
  };
  const Case cases[] = {
      {"clearance holding a flag",
       Record("geometry.clearance", "clearance", RuleKind::hard, {{"clearance", {ParameterUnit::length, true}}}),
       false},
      {"clearance missing", Record("geometry.clearance", "clearance", RuleKind::hard, {}), false},
      {"grid step holding a text",
       Record("policy.search_grid", "search_grid", RuleKind::weighted,
              {{"step", {ParameterUnit::length, std::string("fine")}}, {"diagonal", {ParameterUnit::flag, std::int64_t{0}}}}),
       false},
      {"disabled via", Record("geometry.via", "via_geometry", RuleKind::hard,
                              {{"diameter", LengthValue(1)}, {"drill", LengthValue(1)}}),
       true},
      {"side exits holding a text",
       Record("geometry.smd_neck", "smd_neck_entry", RuleKind::hard, {{"side_exit_pads", {ParameterUnit::count, std::string("x")}}}),
       false},
      {"layer names holding a flag",
       Record("geometry.layers", "layers", RuleKind::hard, {{"names", {ParameterUnit::names, true}}}), false},
  };
  // Serves both as the base and as the expected result, so a wrong value taken from a record shows
  // as a difference.
  const RoutingConfig defaults;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registry registry;
    (void)registry.Add(c.record);
    if (c.disable) registry.Mark(c.record.id, RuleStatus::disabled, "");
    ExpectSameConfig(DeriveConfig(registry, defaults), defaults);
  }
}

TEST(DeriveConfig, BoardWideReadings) {
  // Puts a single record in an otherwise empty registry, so every rule setting it does not carry
  // reads as its default.
  const auto derive = [](RuleRecord record) {
    Registry registry;
    (void)registry.Add(std::move(record));
    return DeriveConfig(registry, RoutingConfig{});
  };
  const auto neck = [&derive](std::int64_t pads) {
    return derive(Record("geometry.smd_neck", "smd_neck_entry", RuleKind::hard, {{"side_exit_pads", CountValue(pads)}}))
        .smd_exit.side_exit_pads;
  };
  // The field is unsigned, so a negative count has to be clamped to 0 before conversion; a plain
  // cast of -2 would give a huge number of pads.
  EXPECT_EQ(neck(-2), 0u);
  EXPECT_EQ(neck(7), 7u);

  struct AngleCase {
    const char* text;
    AnglePolicy policy;
  };
  // Spelling must match exactly: a hyphen for the underscore, a shortened word or a capital letter
  // falls back to orthogonal.
  for (const AngleCase& c : {AngleCase{"any_angle", AnglePolicy::AnyAngle}, AngleCase{"octilinear", AnglePolicy::Octilinear},
                             AngleCase{"any-angle", AnglePolicy::Orthogonal}, AngleCase{"any", AnglePolicy::Orthogonal},
                             AngleCase{"Octilinear", AnglePolicy::Orthogonal}}) {
    EXPECT_EQ(derive(Record("geometry.angle", "angle_policy", RuleKind::hard, {{"policy", NameValue(c.text)}}))
                  .angle_policy,
              c.policy)
        << c.text;
  }

  struct OrderCase {
    const char* text;
    std::int32_t order;
  };
  // The empty text and an unknown word both read as order 0, but they differ later:
  // RefuseUnreadableRecords accepts the empty one and refuses an unknown one.
  for (const OrderCase& c : {OrderCase{"", 0}, OrderCase{"longest_corridor_first", 0},
                             OrderCase{"fewest_vias_first", 1}, OrderCase{"anything", 0}}) {
    EXPECT_EQ(derive(Record("policy.realisation_order", "realisation_order", RuleKind::weighted,
                            {{"order", NameValue(c.text)}}))
                  .realisation_order,
              c.order)
        << c.text;
  }

  // A negative budget reads as 0, which the checks before routing refuse.
  const RoutingConfig negative = derive(Record("policy.search_budget", "search_budget", RuleKind::weighted,
                                               {{"expansions", CountValue(-1)}, {"retry_multiple", CountValue(-4)}}));
  // Cast straight to the unsigned 64-bit member, -1 would become 2^64 - 1, an all but endless
  // search. Clamped to 0 it is a value the validity check turns down.
  EXPECT_EQ(negative.maximum_expansions, 0u);
  EXPECT_EQ(negative.retry_multiple, 0u);
  EXPECT_FALSE(routing::RoutingConfigValuesValid(negative));
  // A zero grid step passes through for the same checks to refuse.
  EXPECT_FALSE(routing::RoutingConfigValuesValid(
      derive(Record("policy.search_grid", "search_grid", RuleKind::weighted, {{"step", LengthValue(0)}}))));
}

TEST(DeriveConfig, Stackups) {
  struct Case {
    const char* what;
    Parameters parameters;
    std::vector<std::string> names;
    std::vector<bool> enabled;
  };
  // A layer is enabled if its name is in the enabled list. Without a readable list all layers are
  // enabled, and a listed name that matches no layer adds none. Without layer names the default
  // stackup of F.Cu and B.Cu is used.
  const Case cases[] = {
      {"no enabled list", {{"names", NamesValue({"F.Cu", "In1.Cu", "B.Cu"})}}, {"F.Cu", "In1.Cu", "B.Cu"},
       {true, true, true}},
      {"enabled lists B.Cu and a name that is no layer",
       {{"names", NamesValue({"F.Cu", "In1.Cu", "B.Cu"})}, {"enabled", NamesValue({"B.Cu", "In9.Cu"})}},
       {"F.Cu", "In1.Cu", "B.Cu"},
       {false, false, true}},
      {"enabled holding a flag reads as missing",
       {{"names", NamesValue({"F.Cu", "In1.Cu", "B.Cu"})}, {"enabled", FlagValue(false)}},
       {"F.Cu", "In1.Cu", "B.Cu"},
       {true, true, true}},
      {"no names", {}, {"F.Cu", "B.Cu"}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registry registry;
    (void)registry.Add(Record("geometry.layers", "layers", RuleKind::hard, c.parameters));
    const routing::RoutingStackup stackup = DeriveConfig(registry, RoutingConfig{}).stackup;
    EXPECT_EQ(stackup.Names(), c.names);
    for (std::size_t i = 0; i < c.enabled.size(); ++i) {
      EXPECT_EQ(stackup.Enabled(static_cast<routing::RoutingLayer>(i)), c.enabled[i]) << i;
    }
  }
  // The disabled record names one layer while the default has two, so reading it by mistake would
  // change the result.
  Registry disabled;
  (void)disabled.Add(Record("geometry.layers", "layers", RuleKind::hard, {{"names", NamesValue({"F.Cu"})}}));
  disabled.Mark("geometry.layers", RuleStatus::disabled, "");
  EXPECT_EQ(DeriveConfig(disabled, RoutingConfig{}).stackup.Names(), (std::vector<std::string>{"F.Cu", "B.Cu"}));
}

// Ties the record to a net through scope.net_ids. The id is free text to DeriveConfig: the record
// called "anything" below still sets the rule for net 5.
RuleRecord NetClass(std::string id, std::int32_t net, Parameters parameters) {
  RuleRecord record = Record(std::move(id), "net_class", RuleKind::hard, std::move(parameters));
  record.scope.kind = RuleScope::Kind::nets;
  record.scope.net_ids = {net};
  return record;
}

TEST(DeriveConfig, PerNetRules) {
  Registry registry;
  (void)registry.Add(NetClass("geometry.net.5", 5,
                              {{"width", LengthValue(1)}, {"clearance", LengthValue(2)}, {"via_diameter", LengthValue(3)},
                               {"via_drill", LengthValue(4)}}));
  (void)registry.Add(NetClass("geometry.net.2", 2, {{"width", LengthValue(9)}}));
  (void)registry.Add(NetClass("anything", 5, {{"width", LengthValue(6)}}));  // a later record for net 5 wins whole
  (void)registry.Add(NetClass("below", -1, {{"width", LengthValue(6)}}));    // no row below 0
  // Its id ends in 8 but its scope names no net, so it adds no row; the number is not parsed from
  // the id.
  RuleRecord unscoped = Record("geometry.net.8", "net_class", RuleKind::hard, {{"width", LengthValue(1)}});
  (void)registry.Add(unscoped);
  // Scoped to net 7 but for the clearance kernel, so it is not read as a per-net rule. The kernel,
  // not the id or the scope, selects what fills the table.
  RuleRecord other_kernel = Record("geometry.net.7", "clearance", RuleKind::hard, {{"clearance", LengthValue(1)}});
  other_kernel.scope.kind = RuleScope::Kind::nets;
  other_kernel.scope.net_ids = {7};
  (void)registry.Add(other_kernel);

  const std::vector<routing::NetRule> rules = DeriveConfig(registry, RoutingConfig{}).net_rules;
  // Highest net 5 plus one. Had the records for net 7 or net 8 counted, there would be 8 or 9
  // rows.
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0], routing::NetRule{});
  EXPECT_EQ(rules[2], (routing::NetRule{9, 0, 0, 0}));
  // The later record replaces the row instead of merging into it: width becomes 6, and the
  // clearance 2, diameter 3 and drill 4 of the first record go back to 0.
  EXPECT_EQ(rules[5], (routing::NetRule{6, 0, 0, 0}));
}

TEST(DeriveConfig, PerItemLists) {
  Registry registry;
  // Five numbers make two points, (0, 0) and (5, 0); the last one has no partner and is dropped.
  // The id is arbitrary, as the kernel name decides which list the record joins.
  RuleRecord keepout = Record("any.id", "keepout", RuleKind::hard,
                              {{"polygon", CoordsValue({0, 0, 5, 0, 5})}, {"origin", NameValue("o")}});
  keepout.scope = testing::Leaf(RuleScope::Kind::area, {"k"});
  (void)registry.Add(keepout);
  (void)registry.Add(Record("k2", "keepout", RuleKind::hard,
                            {{"polygon", CoordsValue({7})}, {"tracks_forbidden", {ParameterUnit::flag, std::int64_t{1}}},
                             {"vias_forbidden", FlagValue(false)}}));
  (void)registry.Add(Record("a1", "area_rule", RuleKind::hard, {{"clearance", {ParameterUnit::length, std::string("x")}},
                                                               {"track_width_min", LengthValue(5)}}));
  (void)registry.Add(Record("h1", "hole_spacing", RuleKind::hard,
                            {{"different_nets", FlagValue(true)}, {"minimum", LengthValue(8)}}));
  (void)registry.Add(Record("p1", "pair_clearance", RuleKind::hard,
                            {{"first", NamesValue({" 12", "3", "3"})}, {"second", NamesValue({"-4", "+7 "})},
                             {"clearance", LengthValue(9)}}));

  const RoutingConfig config = DeriveConfig(registry, RoutingConfig{});
  ASSERT_EQ(config.keepouts.size(), 2u);
  EXPECT_EQ(config.keepouts[0].name, "k");
  EXPECT_EQ(config.keepouts[0].label, "o");
  EXPECT_EQ(config.keepouts[0].outline, (std::vector<Point>{{0, 0}, {5, 0}}));
  // Neither flag is in the record, and a missing one reads as true: a keepout forbids tracks and
  // vias unless its record says otherwise.
  EXPECT_TRUE(config.keepouts[0].no_tracks);
  EXPECT_TRUE(config.keepouts[0].no_vias);
  // The single number 7 makes no complete point, so the outline is empty, yet the keepout itself
  // is still listed.
  EXPECT_TRUE(config.keepouts[1].outline.empty());
  EXPECT_TRUE(config.keepouts[1].no_tracks);  // a flag of the wrong kind keeps the default
  EXPECT_FALSE(config.keepouts[1].no_vias);

  ASSERT_EQ(config.area_rules.size(), 1u);
  // An unreadable optional value becomes empty without affecting its neighbours: the record's
  // minimum track width of 5 is still taken.
  EXPECT_EQ(config.area_rules[0].clearance, std::nullopt);
  EXPECT_EQ(config.area_rules[0].track_width_min, 5);
  EXPECT_EQ(config.area_rules[0].via_diameter_max, std::nullopt);

  // The record does not mention the first flag, which therefore reads as false, unlike the keepout
  // flags above that default to true.
  EXPECT_EQ(config.hole_spacings, (std::vector<routing::HoleSpacing>{{false, true, 8}}));

  ASSERT_EQ(config.pair_clearances.size(), 1u);
  // The texts " 12", "3", "3" are parsed with surrounding spaces allowed, then sorted as numbers;
  // duplicates stay. A leading sign is accepted too, so "-4" and "+7 " give -4 and 7.
  EXPECT_EQ(config.pair_clearances[0].first, (std::vector<std::int32_t>{3, 3, 12}));
  EXPECT_EQ(config.pair_clearances[0].second, (std::vector<std::int32_t>{-4, 7}));
  EXPECT_EQ(config.pair_clearances[0].clearance, 9);
}

// Records the listing calls unsupported or refused have no effect: a
// keepout whose record is unsupported must not block the board.
TEST(DeriveConfig, ReadsPerItemRecordsOnlyWhileInForce) {
  const RuleStatus statuses[] = {RuleStatus::applied,    RuleStatus::inert,   RuleStatus::unsupported,
                                 RuleStatus::overridden, RuleStatus::refused, RuleStatus::violated,
                                 RuleStatus::disabled};
  for (RuleStatus status : statuses) {
    SCOPED_TRACE(RuleStatusName(status));
    Registry registry;
    for (const char* kernel : {"keepout", "area_rule", "hole_spacing", "pair_clearance", "net_class"}) {
      RuleRecord record = Record(std::string("r.") + kernel, kernel, RuleKind::hard, {});
      // Needed by the net_class record, which adds no row without a net. Net 2 gives a table of
      // three rows, hence the factor 3 in the last check; the other kernels add one item each.
      record.scope.net_ids = {2};
      (void)registry.Add(record);
      // Marking has to follow Add, as it sets the status of an entry that is already there.
      registry.Mark(record.id, status, "");
    }
    const RoutingConfig config = DeriveConfig(registry, RoutingConfig{});
    // Two statuses count as in force: applied and violated. A violated rule still binds the
    // router, while the other five leave the lists empty.
    const std::size_t expected = status == RuleStatus::applied || status == RuleStatus::violated ? 1 : 0;
    EXPECT_EQ(config.keepouts.size(), expected);
    EXPECT_EQ(config.area_rules.size(), expected);
    EXPECT_EQ(config.hole_spacings.size(), expected);
    EXPECT_EQ(config.pair_clearances.size(), expected);
    EXPECT_EQ(config.net_rules.size(), expected * 3);
  }
}

// A pair clearance naming nets by name (a script's "GND", a net called
// "3V3") is no list of net numbers: it is passed over, never thrown out of
// the derivation, and never read as the leading digits.
TEST(DeriveConfig, PairClearanceWithNetNamesIsPassedOverAndRefused) {
  Registry registry;
  (void)registry.Add(Record("geometry.pair.0", "pair_clearance", RuleKind::hard,
                            {{"first", NamesValue({"GND"})}, {"second", NamesValue({"1"})}}));
  (void)registry.Add(Record("geometry.pair.1", "pair_clearance", RuleKind::hard,
                            {{"first", NamesValue({"2"})}, {"second", NamesValue({"3V3"})}}));
  (void)registry.Add(Record("geometry.pair.2", "pair_clearance", RuleKind::hard,
                            {{"first", NamesValue({"99999999999"})}, {"second", NamesValue({})}}));
  (void)registry.Add(Record("geometry.pair.3", "pair_clearance", RuleKind::hard,
                            {{"first", NamesValue({"5"})}, {"second", NamesValue({"6"})}}));
  // Declared outside the macro so that the derived value can still be examined after the no-throw
  // check.
  RoutingConfig config;
  ASSERT_NO_THROW(config = DeriveConfig(registry, RoutingConfig{}));
  // Just the pair of 5 and 6 remains. One unreadable name on either side drops the whole pair, and
  // 99999999999 counts as unreadable because it does not fit a 32-bit net number.
  ASSERT_EQ(config.pair_clearances.size(), 1u);
  EXPECT_EQ(config.pair_clearances[0].first, std::vector<std::int32_t>{5});

  EXPECT_EQ(RefuseUnreadableRecords(registry), 3u);
  // Joins the status name and its reason with a space, so an applied entry without a reason reads
  // "applied " with the space at the end. The id must exist, since the entry is used without a
  // null check.
  const auto status = [&registry](std::string_view id) {
    const RuleEntry* entry = registry.Find(id);
    return std::string(RuleStatusName(entry->status)) + " " + entry->status_text;
  };
  EXPECT_EQ(status("geometry.pair.0"), "refused first holds GND, which is not a net number");
  EXPECT_EQ(status("geometry.pair.1"), "refused second holds 3V3, which is not a net number");
  EXPECT_EQ(status("geometry.pair.2"), "refused first holds 99999999999, which is not a net number");
  EXPECT_EQ(status("geometry.pair.3"), "applied ");
  // A refused record is no longer in force: marking twice marks nothing new.
  EXPECT_EQ(RefuseUnreadableRecords(registry), 0u);
}

// A board-wide text the router does not know reads as the default, and the
// listing says why.
TEST(DeriveConfig, UnknownSpellingsAreRefusedWithTheirReason) {
  struct Case {
    RuleRecord record;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {Record("geometry.angle", "angle_policy", RuleKind::hard, {{"policy", NameValue("any-angle")}}),
       "policy any-angle is not an angle policy of a rule (orthogonal, octilinear, any_angle); the router keeps "
       "to orthogonal"},
      {Record("geometry.via_in_pad", "via_in_pad", RuleKind::hard,
              {{"mode", NameValue("filled")}, {"chips", FlagValue(true)}}),
       "mode filled is not a via-in-pad mode of a rule (none, filled_capped); the router keeps to none"},
      {Record("policy.realisation_order", "realisation_order", RuleKind::weighted, {{"order", NameValue("fast")}}),
       "order fast is not a realisation order of a rule (longest_corridor_first, fewest_vias_first); the router "
       "keeps to longest_corridor_first"},
  };
  for (const Case& c : cases) {
    Registry registry;
    (void)registry.Add(c.record);
    EXPECT_EQ(RefuseUnreadableRecords(registry), 1u) << c.record.id;
    const RuleEntry* entry = registry.Find(c.record.id);
    EXPECT_EQ(entry->status, RuleStatus::refused) << c.record.id;
    EXPECT_EQ(entry->status_text, c.reason);
    // Derived after the refusal. All three settings are checked in each case, so a bad text in one
    // is also shown to leave the other two at their defaults.
    const RoutingConfig derived = DeriveConfig(registry, RoutingConfig{});
    EXPECT_EQ(derived.angle_policy, AnglePolicy::Orthogonal);
    EXPECT_EQ(derived.via_in_pad.mode, 0);
    EXPECT_EQ(derived.realisation_order, 0);
  }
  // An empty order is taken as not stated and so is no error, though it derives to the same 0 as a
  // misspelt one.
  Registry empty_order;
  (void)empty_order.Add(Record("policy.realisation_order", "realisation_order", RuleKind::weighted,
                               {{"order", NameValue("")}}));
  EXPECT_EQ(RefuseUnreadableRecords(empty_order), 0u);

  // Guards against refusing too much: the words RecordsFromConfig writes, such as any_angle and
  // filled_capped, must be ones the reader knows.
  Registry good = RegistryOf(RecordsFromConfig(EveryMemberChanged(), "default"));
  EXPECT_EQ(RefuseUnreadableRecords(good), 0u);
}

// A per-net rule's net number comes from a board or a record: it never
// sizes the per-net table beyond its bound, and a rule it cannot hold is
// refused.
TEST(DeriveConfig, PerNetTableIsBoundedWhateverTheNetNumber) {
  struct Case {
    std::int32_t net;
    std::size_t rows;  // of the derived table
    std::string status;
  };
  // The table needs net + 1 rows, so net 5 gives 6 and net 2000000000 would ask for two billion.
  // The largest net allowed is 1048575, which makes 1048576 the first one refused.
  const std::vector<Case> cases = {
      {5, 6, "applied "},
      {kLargestRuleNet + 1, 0, "refused net 1048576 is no net number a per-net rule reaches (0 to 1048575)"},
      {2000000000, 0, "refused net 2000000000 is no net number a per-net rule reaches (0 to 1048575)"},
      {-3, 0, "refused net -3 is no net number a per-net rule reaches (0 to 1048575)"},
  };
  for (const Case& c : cases) {
    Registry registry;
    (void)registry.Add(NetClass("geometry.net.x", c.net, {{"width", LengthValue(7)}}));
    // Must run before the refusal below. Once refused, the record is out of force and the table
    // would be empty anyway, so this order shows that DeriveConfig applies the bound itself.
    EXPECT_EQ(DeriveConfig(registry, RoutingConfig{}).net_rules.size(), c.rows) << c.net;
    (void)RefuseUnreadableRecords(registry);
    const RuleEntry* entry = registry.Find("geometry.net.x");
    EXPECT_EQ(std::string(RuleStatusName(entry->status)) + " " + entry->status_text, c.status);
  }
}

// A script's value in the wrong unit never reaches the router: the merge
// refuses it and the setting keeps its value.
TEST(DeriveConfig, WrongUnitFromALaterSourceLeavesTheSetting) {
  // The registry already holds the configuration's policy.search_grid record, with a step of
  // 500000. The script's record has the same id, so it is merged with that one rather than added
  // beside it.
  Registry registry = RegistryOf(RecordsFromConfig(RoutingConfig{}, "configuration"));
  (void)registry.Add(Record("policy.search_grid", "search_grid", RuleKind::weighted,
                            {{"step", FlagValue(true)}}, "script:board.rules.lua:2"));
  EXPECT_EQ(DeriveConfig(registry, RoutingConfig{}).grid_step, 500000);
}

}  // namespace
}  // namespace router::rules
