/*
 * Checks the path between routing options and policy rules in both directions.
 * CombinedPolicyRecords writes the options as three records, a registry holds them, and
 * DeriveCombinedPolicy reads them back; CombinedPolicyThroughRegistry does the whole trip and lays
 * a script's declarations over the records on the way. The later tests cover HookRefusal, which
 * judges whether a proposal made at a given stage can still take effect, and answers with an empty
 * string when it can.
 */
#include "pipeline/combined_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "routing/model/routing_config.h"
#include "rules/rule_config.h"

namespace router::pipeline {
namespace {

// Every policy field, so that equality of two option values says whether
// the policy survived.
std::vector<std::int64_t> PolicyFields(const CombinedRoutingOptions& o) {
  // The 30 values match the 5, 11 and 14 parameters of the three records. The seed is left out
  // because it is not policy. A new policy field has to be added here and in Unusual, or its loss
  // would go unnoticed.
  return {static_cast<std::int64_t>(o.routing_passes), static_cast<std::int64_t>(o.net_order),
          o.prim_dijkstra_gamma, o.minimise_vias, o.final_45_pass, o.hand_over_residue,
          static_cast<std::int64_t>(o.topological_iterations), o.shove, o.shove_vias, o.optimise_length, o.rip_up,
          o.fanout_poured, o.fanout_grid_arrays, o.escape_grid_arrays, o.dogbone_grid_arrays, o.fanout_fine_pitch,
          o.local_runs, static_cast<std::int64_t>(o.whole_net_limit), o.cut_runs, o.clear_terminals, o.path_cut,
          o.joint, static_cast<std::int64_t>(o.joint_nodes), static_cast<std::int64_t>(o.blocker_rank),
          static_cast<std::int64_t>(o.victim_count), static_cast<std::int64_t>(o.queue_depth),
          static_cast<std::int64_t>(o.queue_branching), static_cast<std::int64_t>(o.queue_capacity),
          static_cast<std::int64_t>(o.deepening), o.history};
}

// Options whose every policy field differs from its default.
CombinedRoutingOptions Unusual() {
  // A field left at its default would look right even if the round trip dropped it, which is why
  // they all differ.
  CombinedRoutingOptions o;
  o.routing_passes = 3;
  o.net_order = routing::TreeNetOrder::SeededShuffle;
  // The largest unsigned 32-bit value: it would turn negative if it passed through a signed 32-bit
  // number.
  o.prim_dijkstra_gamma = 4294967295u;
  o.minimise_vias = true;
  o.final_45_pass = false;
  o.hand_over_residue = false;
  o.topological_iterations = 2;
  o.shove = o.shove_vias = o.optimise_length = false;
  o.rip_up = o.fanout_poured = o.fanout_grid_arrays = o.escape_grid_arrays = true;
  o.dogbone_grid_arrays = o.fanout_fine_pitch = true;
  o.local_runs = o.cut_runs = o.clear_terminals = o.path_cut = o.joint = true;
  o.whole_net_limit = 7;
  o.joint_nodes = 9;
  // These five default to 1, so 2 is enough to tell them apart.
  o.blocker_rank = o.victim_count = o.queue_depth = o.queue_branching = o.queue_capacity = 2;
  o.deepening = 4;
  o.history = false;
  o.seed = 99;  // not policy: stays the caller's
  return o;
}

rules::Registry RegistryOf(const CombinedRoutingOptions& options, std::string_view source) {
  rules::Registry registry;
  // Records are added in the order they are made, and a later test relies on it by reaching for
  // entries 0 and 1. They are moved out of the returned vector, which lives until the loop ends.
  for (rules::RuleRecord& record : CombinedPolicyRecords(options, source)) (void)registry.Add(std::move(record));
  return registry;
}

TEST(CombinedPolicyRecords, DefaultsAndShape) {
  const std::vector<rules::RuleRecord> records = CombinedPolicyRecords(CombinedRoutingOptions{}, "default");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, "policy.grid_stage");
  EXPECT_EQ(records[1].id, "policy.stage_plan");
  EXPECT_EQ(records[2].id, "policy.rip_up_search");
  EXPECT_EQ(records[0].parameters.size(), 5u);
  EXPECT_EQ(records[1].parameters.size(), 11u);
  EXPECT_EQ(records[2].parameters.size(), 14u);
  for (const rules::RuleRecord& record : records) {
    EXPECT_EQ(record.zone, rules::RuleZone::policy);
    EXPECT_EQ(record.kind, rules::RuleKind::weighted);
    EXPECT_EQ(record.weight, 1.0);
    EXPECT_EQ(record.source, "default");
    // Every parameter is the kernel's, in the kernel's unit.
    const rules::KernelSchema* kernel = rules::FindKernel(record.kernel);
    // The lookup gives null for an unknown kernel, so the test must stop before using the pointer.
    ASSERT_NE(kernel, nullptr) << record.kernel;
    // Equal counts, together with the lookup of each name below, mean that no kernel parameter is
    // missing from the record.
    EXPECT_EQ(kernel->parameters.size(), record.parameters.size());
    for (const auto& [name, value] : record.parameters) {
      const rules::ParameterSchema* parameter = rules::FindParameter(*kernel, name);
      ASSERT_NE(parameter, nullptr) << name;
      EXPECT_EQ(parameter->unit, value.unit) << name;
    }
  }
  EXPECT_EQ(records[0].parameters.at("net_order"), rules::NameValue("most-terminals-first"));
  EXPECT_EQ(records[1].parameters.at("topological_iterations"), rules::CountValue(6));
  EXPECT_EQ(records[2].parameters.at("joint_nodes"), rules::CountValue(48));
  EXPECT_EQ(records[2].parameters.at("history"), rules::FlagValue(true));
}

TEST(CombinedPolicyRecords, UnknownOrderAndWideGamma) {
  CombinedRoutingOptions options;
  // A number that is no known order is written as the name unknown rather than failing.
  options.net_order = static_cast<routing::TreeNetOrder>(42);
  options.prim_dijkstra_gamma = 4294967295u;
  const std::vector<rules::RuleRecord> records = CombinedPolicyRecords(options, "x");
  EXPECT_EQ(records[0].parameters.at("net_order"), rules::NameValue("unknown"));
  // The value must come out as a positive count and not wrap to -1.
  EXPECT_EQ(records[0].parameters.at("tree_gamma"), rules::CountValue(4294967295));
}

TEST(DeriveCombinedPolicy, EmptyRegistryGivesTheDefaultsAndKeepsTheRest) {
  // Without records the policy goes back to the defaults, not to the caller's values: passes
  // become 1 although the caller had 3. Only what is not policy, such as the seed 99, is carried
  // over.
  const CombinedRoutingOptions derived = DeriveCombinedPolicy(rules::Registry{}, Unusual());
  EXPECT_EQ(PolicyFields(derived), PolicyFields(CombinedRoutingOptions{}));
  EXPECT_EQ(derived.routing_passes, 1u);
  EXPECT_EQ(derived.topological_iterations, 6u);
  EXPECT_EQ(derived.joint_nodes, 48u);
  EXPECT_TRUE(derived.history);
  EXPECT_EQ(derived.seed, 99u);
}

TEST(DeriveCombinedPolicy, RecordsGiveTheOptionsBack) {
  const CombinedRoutingOptions options = Unusual();
  // Starting from default options shows that the values come from the records and not from the
  // options passed in.
  EXPECT_EQ(PolicyFields(DeriveCombinedPolicy(RegistryOf(options, "current"), CombinedRoutingOptions{})),
            PolicyFields(options));
  // A null declaration set is allowed and leaves the options as they were.
  EXPECT_EQ(PolicyFields(CombinedPolicyThroughRegistry(options, nullptr)), PolicyFields(options));
}

TEST(DeriveCombinedPolicy, ValuesOfTheWrongKind) {
  rules::Registry registry = RegistryOf(CombinedRoutingOptions{}, "x");
  auto& grid = registry.entries[0].parameters;
  // A flag where a count belongs reads as 0, not as the default of 1.
  grid["passes"] = rules::FlagValue(true);
  // A negative count wraps when it is narrowed: -1 becomes 4294967295 in 32 bits.
  grid["tree_gamma"] = rules::CountValue(-1);
  // Names are matched exactly, capitals included, so this one is unknown and falls back to the
  // default order.
  grid["net_order"] = rules::NameValue("Seeded-Shuffle");
  auto& plan = registry.entries[1].parameters;
  // A count is not taken for a flag: 1 reads as false, although the default for this field is
  // true.
  plan["shove"] = rules::CountValue(1);
  // This field is 64 bits wide, so -3 wraps to 18446744073709551613.
  plan["topological_iterations"] = rules::CountValue(-3);
  const CombinedRoutingOptions derived = DeriveCombinedPolicy(registry, CombinedRoutingOptions{});
  EXPECT_EQ(derived.routing_passes, 0u);
  EXPECT_EQ(derived.prim_dijkstra_gamma, 4294967295u);
  EXPECT_EQ(derived.net_order, routing::TreeNetOrder::MostTerminalsFirst);
  EXPECT_FALSE(derived.shove);
  EXPECT_EQ(derived.topological_iterations, static_cast<std::uint64_t>(-3));
}

// Zone, kind, kernel and scope are left unset, the form a hook proposal must have; tests that need
// one of them set it afterwards.
rules::Declaration Set(std::string id, rules::Parameters parameters) {
  rules::Declaration declaration;
  declaration.id = std::move(id);
  declaration.parameters = std::move(parameters);
  declaration.source = "script:r.rules.lua:3";
  return declaration;
}

TEST(CombinedPolicyThroughRegistry, DeclarationsChangeOnlyWhatTheyName) {
  const CombinedRoutingOptions options = Unusual();
  rules::DeclarationSet set;
  // Only shove is named, so the other ten parameters of the record keep the caller's values and
  // not the defaults.
  set.declarations.push_back(Set("policy.stage_plan", {{"shove", rules::FlagValue(true)}}));
  // Disabling takes the whole record away, so its 14 fields return to their defaults.
  rules::Declaration disable = Set("policy.rip_up_search", {});
  disable.disable = true;
  set.declarations.push_back(disable);
  const CombinedRoutingOptions derived = CombinedPolicyThroughRegistry(options, &set);
  CombinedRoutingOptions expected = options;
  expected.shove = true;
  const CombinedRoutingOptions defaults;
  // rip_up is not in this list: it belongs to policy.stage_plan, which stays enabled, so it keeps
  // the caller's true.
  expected.local_runs = expected.cut_runs = expected.clear_terminals = expected.path_cut = expected.joint = false;
  expected.whole_net_limit = defaults.whole_net_limit;
  expected.joint_nodes = defaults.joint_nodes;
  expected.blocker_rank = expected.victim_count = expected.queue_depth = 1;
  expected.queue_branching = expected.queue_capacity = 1;
  expected.deepening = 0;
  expected.history = true;
  EXPECT_EQ(PolicyFields(derived), PolicyFields(expected));
}

// The registry a stage hook is judged against: the configuration's records
// and the policy records.
rules::Registry GateRegistry() {
  rules::Registry registry = RegistryOf(CombinedRoutingOptions{}, "current");
  // The three policy records do not include ids such as geometry.clearance, policy.seed or
  // policy.search_grid, which the hook tests need; those come from the configuration.
  for (rules::RuleRecord& record : rules::RecordsFromConfig(routing::RoutingConfig{}, "current")) {
    (void)registry.Add(std::move(record));
  }
  return registry;
}

TEST(HookRefusal, Reasons) {
  const rules::Registry registry = GateRegistry();
  // This proposal has three faults: a kernel, a scope and an unknown id. Together with the next
  // one it fixes the order of the checks: kernel first, then scope, then whether the rule exists.
  rules::Declaration kernel_and_scope = Set("policy.nothing", {});
  kernel_and_scope.kernel = "stage_plan";
  kernel_and_scope.scope.kind = rules::RuleScope::Kind::net_class;
  rules::Declaration scoped = Set("policy.nothing", {});
  scoped.scope.kind = rules::RuleScope::Kind::net_class;
  rules::Declaration disable_plan = Set("policy.stage_plan", {});
  disable_plan.disable = true;
  rules::Declaration disable_search = Set("policy.rip_up_search", {});
  disable_search.disable = true;
  const std::string after_grid_list =
      "policy.stage_plan: optimise_length shove rip_up hand_over_residue topological_iterations; "
      "policy.rip_up_search";
  struct Case {
    HookStage stage;
    rules::Declaration proposal;
    // An empty reason means the proposal is accepted.
    std::string reason;
  };
  // What a hook may change shrinks as the stages pass. After the fanout the seed can still be set,
  // after the grid it is too late, and after rip-up only optimise_length is left. Disabling needs
  // the whole rule to be still unread: policy.rip_up_search qualifies until rip-up has run,
  // whereas part of policy.stage_plan is already used after the fanout. A proposal without
  // parameters, as for policy.stage_plan after the hand-off, has nothing to refuse.
  const std::vector<Case> cases = {
      {HookStage::AfterRipUp, Set("policy.stage_plan", {{"shove", rules::FlagValue(false)}}),
       "no stage after after_rip_up reads policy.stage_plan.shove; after_rip_up takes policy.stage_plan: "
       "optimise_length"},
      {HookStage::AfterGrid, Set("policy.seed", {{"value", rules::CountValue(3)}}),
       "no stage after after_grid reads policy.seed; after_grid takes " + after_grid_list},
      {HookStage::AfterFanout, Set("policy.seed", {{"value", rules::CountValue(3)}}), ""},
      {HookStage::AfterFanout, disable_search, ""},
      {HookStage::AfterGrid, disable_search, ""},
      {HookStage::AfterHandOff, disable_search, ""},
      {HookStage::AfterRipUp, disable_search,
       "no stage after after_rip_up reads policy.rip_up_search; after_rip_up takes policy.stage_plan: "
       "optimise_length"},
      {HookStage::AfterFanout, disable_plan,
       "only part of policy.stage_plan is read after after_fanout, so it is not disabled whole"},
      {HookStage::AfterHandOff, disable_plan,
       "only part of policy.stage_plan is read after after_hand_off, so it is not disabled whole"},
      {HookStage::AfterRipUp, disable_plan,
       "only part of policy.stage_plan is read after after_rip_up, so it is not disabled whole"},
      {HookStage::AfterGrid, kernel_and_scope,
       "a hook changes the values of a rule the router holds; it declares no zone, kind or kernel"},
      {HookStage::AfterGrid, scoped, "a hook proposes board-wide values; a scope is declared at the top of a script"},
      {HookStage::AfterGrid, Set("policy.nothing", {}), "the router holds no rule policy.nothing"},
      {HookStage::AfterFanout, Set("geometry.clearance", {}),
       "a hook proposes preferences only; geometry.clearance is a hard rule"},
      {HookStage::AfterHandOff, Set("policy.stage_plan", {}), ""},
      // Both faulty; the first by name answers, unread before wrong unit.
      {HookStage::AfterHandOff,
       Set("policy.stage_plan", {{"shove", rules::CountValue(1)}, {"hand_over_residue", rules::LengthValue(1)}}),
       "no stage after after_hand_off reads policy.stage_plan.hand_over_residue; after_hand_off takes "
       "policy.stage_plan: optimise_length shove rip_up; policy.rip_up_search"},
      {HookStage::AfterFanout, Set("policy.grid_stage", {{"passes", rules::LengthValue(2)}}),
       "policy.grid_stage.passes is in the wrong unit"},
      {HookStage::AfterFanout, Set("policy.rip_up_search", {{"depth", rules::CountValue(2)}}),
       "policy.rip_up_search has no parameter depth"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HookRefusal(c.stage, c.proposal, registry), c.reason)
        << HookStageName(c.stage) << " " << c.proposal.id;
  }
}

TEST(HookRefusal, LengthParameterGivenAsACountGetsTheHint) {
  const rules::Registry registry = GateRegistry();
  const rules::RuleEntry* grid = registry.Find("policy.search_grid");
  ASSERT_NE(grid, nullptr);
  std::string length_name;
  // The parameter is found by its unit, so the test does not depend on its name. If there were
  // several lengths, the last one would be used.
  for (const auto& [name, value] : grid->parameters) {
    if (value.unit == rules::ParameterUnit::length) length_name = name;
  }
  // Without a length parameter the call below would test an empty name.
  ASSERT_FALSE(length_name.empty());
  // The hint on how to write a length appears when a length was expected; the opposite mistake, a
  // length given for passes, gets the plain message in the table above.
  EXPECT_EQ(HookRefusal(HookStage::AfterFanout, Set("policy.search_grid", {{length_name, rules::CountValue(1)}}),
                        registry),
            "policy.search_grid." + length_name + " is in the wrong unit: a length is written mm(), um(), mil() or nm()");
}

TEST(HookAccepts, OutOfRangeIsTheLastList) {
  EXPECT_EQ(HookAccepts(HookStage::AfterFanout).size(), 13u);
  EXPECT_EQ(HookAccepts(HookStage::AfterGrid).size(), 2u);
  // Comparing addresses shows that both calls return the same stored list and not two equal
  // copies. A stage number outside the known ones thus gets the list that takes just
  // optimise_length.
  EXPECT_EQ(&HookAccepts(static_cast<HookStage>(9)), &HookAccepts(HookStage::AfterRipUp));
}

}  // namespace
}  // namespace router::pipeline
