/*
 * Builds rule records and scopes for the tests and checks records and configurations field by
 * field. These are inline free functions without shared state, so several test sources of one
 * program can include the header. The builders return finished values with their arguments moved
 * in. The Expect functions return nothing and report through the running gtest test: after a
 * mismatch the calling test goes on, so a caller that depends on the match has to check for a
 * failure itself.
 */
#pragma once

// Small builders shared by the rule tests, and a member-by-member comparison
// of routing configurations (the configuration has no equality of its own).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routing/model/routing_config.h"
#include "rules/rule_registry.h"

namespace router::rules::testing {

// A weighted record gets zone policy and weight 1.0; for other kinds both fields keep the defaults
// of RuleRecord. Scope, description and reference are not set here, so a test that needs them sets
// them on the returned record.
inline RuleRecord Record(std::string id, std::string kernel, RuleKind kind, Parameters parameters,
                         std::string source = "default") {
  RuleRecord record;
  record.id = std::move(id);
  record.kind = kind;
  if (kind == RuleKind::weighted) {
    record.zone = RuleZone::policy;
    record.weight = 1.0;
  }
  record.kernel = std::move(kernel);
  record.parameters = std::move(parameters);
  record.source = std::move(source);
  return record;
}

// Changes one parameter of every entry with that id in place, as records of
// other kinds than their makers write reach a registry.
inline void SetParameter(Registry& registry, std::string_view id, std::string name, ParameterValue value) {
  // Writes to the stored entries directly and does not pass through Registry::Add. The loop does
  // not stop at the first match, and an id that matches nothing changes nothing and reports
  // nothing.
  for (RuleEntry& entry : registry.entries) {
    if (entry.id == id) entry.parameters[name] = value;
  }
}

// The fields every record made from a run's settings shares: weighted,
// weight 1, the whole board; and the catalogue takes it as it is made.
inline void ExpectSettingsRecord(const RuleRecord& record, RuleZone zone, std::string_view source,
                                 std::string_view reference) {
  // EXPECT rather than ASSERT, so one run lists each field that differs.
  EXPECT_EQ(record.zone, zone);
  EXPECT_EQ(record.kind, RuleKind::weighted);
  EXPECT_EQ(record.weight, 1.0);
  EXPECT_EQ(record.scope, RuleScope{});
  EXPECT_EQ(record.source, source);
  EXPECT_EQ(record.reference, reference);
  EXPECT_FALSE(record.description.empty());
  // A new registry, so the outcome does not depend on records the calling test has added
  // elsewhere.
  Registry registry;
  EXPECT_EQ(registry.Add(record), RuleStatus::applied);
}

// Sets kind and names and leaves children at its default. The kind is not checked, so the caller
// has to pass one that takes names.
inline RuleScope Leaf(RuleScope::Kind kind, std::vector<std::string> names) {
  RuleScope scope;
  scope.kind = kind;
  scope.names = std::move(names);
  return scope;
}

// The counterpart of Leaf for kinds that hold other scopes: children keep the order given, and
// names stays at its default.
inline RuleScope Combined(RuleScope::Kind kind, std::vector<RuleScope> children) {
  RuleScope scope;
  scope.kind = kind;
  scope.children = std::move(children);
  return scope;
}

// The comparison ends at the first differing field and answers only yes or no, so a failure does
// not tell which field it was. A field added to Keepout has to be added here too, or a difference
// in it goes unnoticed.
inline bool SameKeepout(const Keepout& a, const Keepout& b) {
  return a.layers == b.layers && a.outline == b.outline && a.holes == b.holes && a.label == b.label &&
         a.name == b.name && a.no_tracks == b.no_tracks && a.no_vias == b.no_vias &&
         a.no_footprints == b.no_footprints && a.reference == b.reference;
}

// Each member has its own expectation, so the failure text names it. A member added to
// RoutingConfig needs a line here, otherwise two configurations that differ in it pass as the
// same.
inline void ExpectSameConfig(const routing::RoutingConfig& a, const routing::RoutingConfig& b) {
  EXPECT_EQ(a.grid_step, b.grid_step);
  EXPECT_EQ(a.search_box_margin, b.search_box_margin);
  EXPECT_EQ(a.output_quantum, b.output_quantum);
  EXPECT_EQ(a.trace_width, b.trace_width);
  EXPECT_EQ(a.clearance, b.clearance);
  EXPECT_EQ(a.hole_clearance, b.hole_clearance);
  EXPECT_EQ(a.edge_clearance, b.edge_clearance);
  EXPECT_EQ(a.smd_exit, b.smd_exit);
  EXPECT_EQ(a.via_diameter, b.via_diameter);
  EXPECT_EQ(a.via_drill, b.via_drill);
  EXPECT_EQ(a.via_cost, b.via_cost);
  EXPECT_EQ(a.escape_via_cost, b.escape_via_cost);
  EXPECT_EQ(a.escape_via_margin, b.escape_via_margin);
  EXPECT_EQ(a.allow_vias_on_pads, b.allow_vias_on_pads);
  EXPECT_EQ(a.via_in_pad, b.via_in_pad);
  EXPECT_EQ(a.maximum_expansions, b.maximum_expansions);
  EXPECT_EQ(a.commit_with_violations, b.commit_with_violations);
  EXPECT_EQ(a.retry_multiple, b.retry_multiple);
  EXPECT_EQ(a.surface_pads_block_search, b.surface_pads_block_search);
  EXPECT_EQ(a.gap_capacity_per_layer, b.gap_capacity_per_layer);
  EXPECT_EQ(a.crossing_cost, b.crossing_cost);
  EXPECT_EQ(a.spread_layer_change_vias, b.spread_layer_change_vias);
  EXPECT_EQ(a.spread_vias_across_portals, b.spread_vias_across_portals);
  EXPECT_EQ(a.widen_via_hops, b.widen_via_hops);
  EXPECT_EQ(a.terminal_access_rings, b.terminal_access_rings);
  EXPECT_EQ(a.angle_policy, b.angle_policy);
  EXPECT_EQ(a.poured_nets, b.poured_nets);
  EXPECT_EQ(a.zugzwang_reservation, b.zugzwang_reservation);
  EXPECT_EQ(a.net_workers, b.net_workers);
  EXPECT_EQ(a.join_net_copper, b.join_net_copper);
  EXPECT_EQ(a.pad_fanouts, b.pad_fanouts);
  EXPECT_EQ(a.join_package_pins, b.join_package_pins);
  EXPECT_EQ(a.maximum_events, b.maximum_events);
  EXPECT_EQ(a.pattern_routing, b.pattern_routing);
  EXPECT_EQ(a.diagonal_search, b.diagonal_search);
  EXPECT_EQ(a.fine_grid_retries, b.fine_grid_retries);
  EXPECT_EQ(a.fine_grid_retry_expansions, b.fine_grid_retry_expansions);
  EXPECT_EQ(a.minimum_grid_step, b.minimum_grid_step);
  EXPECT_EQ(a.obstacle_detour, b.obstacle_detour);
  EXPECT_EQ(a.realisation_order, b.realisation_order);
  EXPECT_EQ(a.exact_obstacle_shapes, b.exact_obstacle_shapes);
  EXPECT_EQ(a.seed, b.seed);
  EXPECT_EQ(a.stackup.Names(), b.stackup.Names());
  // Stops at the smaller of the two counts, so no layer is asked for that one stackup lacks. With
  // 4 and 2 layers it compares layers 0 and 1, and the check of the names before it reports the
  // rest.
  for (std::uint64_t i = 0; i < a.stackup.Count() && i < b.stackup.Count(); ++i) {
    EXPECT_EQ(a.stackup.Enabled(static_cast<routing::RoutingLayer>(i)),
              b.stackup.Enabled(static_cast<routing::RoutingLayer>(i)))
        << "layer " << i;
  }
  EXPECT_EQ(a.net_rules, b.net_rules);
  EXPECT_EQ(a.pair_clearances, b.pair_clearances);
  EXPECT_EQ(a.hole_spacings, b.hole_spacings);
  EXPECT_EQ(a.area_rules, b.area_rules);
  // Has to be an ASSERT, because the loop indexes b by the size of a. On a mismatch it returns
  // from this function, which skips the members below, while the calling test carries on.
  ASSERT_EQ(a.keepouts.size(), b.keepouts.size());
  for (std::size_t i = 0; i < a.keepouts.size(); ++i) EXPECT_TRUE(SameKeepout(a.keepouts[i], b.keepouts[i])) << i;
  EXPECT_EQ(a.use_legality_cache, b.use_legality_cache);
  EXPECT_EQ(a.broad_phase, b.broad_phase);
  EXPECT_EQ(a.legality_cache, b.legality_cache);
  EXPECT_EQ(a.refusal_history_cost, b.refusal_history_cost);
  EXPECT_EQ(a.refusal_history, b.refusal_history);
  EXPECT_EQ(a.prefill_threads, b.prefill_threads);
}

}  // namespace router::rules::testing
