/*
 * Turns the combined route's policy options into three rule records and reads them back, and
 * decides which hook proposals can still matter. One pair of tables, kFlags and kCounts, drives
 * both directions: CombinedPolicyRecords writes a parameter per row and DeriveCombinedPolicy looks
 * the same rows up in a registry. CombinedPolicyThroughRegistry chains the two, with script
 * declarations applied in between. The second half holds, for each hook point, the rules that
 * later stages still read; HookRefusal checks a proposal against that list and against the
 * registry, and answers with a reason or an empty string.
 */
#include "pipeline/combined_policy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "routing/model/tree_policy.h"
#include "rules/rule_kernels.h"

namespace router::pipeline {
namespace {

// These three ids tie the halves together: the records are made under them, the tables and lookups
// address them, and the hook lists name them. A spelling that differed in one place would make the
// lookup miss and yield defaults.
constexpr std::string_view kGridStage = "policy.grid_stage";
constexpr std::string_view kStagePlan = "policy.stage_plan";
constexpr std::string_view kRipUpSearch = "policy.rip_up_search";

// One boolean parameter: the record it belongs to, its name there, and the option it mirrors. The
// member pointer lets the same row serve for writing and for reading, so a new flag needs a row
// and a larger array size, but no new code in either function.
struct FlagField {
  std::string_view id;
  std::string_view name;
  bool CombinedRoutingOptions::*field;
};

// The same for unsigned counts. The name may differ from the field's: "passes" stands for
// routing_passes, so scripts and refusals use the name while the code uses the pointer.
struct CountField {
  std::string_view id;
  std::string_view name;
  std::uint64_t CombinedRoutingOptions::*field;
};

// The policy's flags and counts; `net_order` and `tree_gamma` of the grid
// stage have their own conversions.
constexpr std::array<FlagField, 18> kFlags = {{
    {kGridStage, "minimise_vias", &CombinedRoutingOptions::minimise_vias},
    {kGridStage, "final_45_pass", &CombinedRoutingOptions::final_45_pass},
    {kStagePlan, "hand_over_residue", &CombinedRoutingOptions::hand_over_residue},
    {kStagePlan, "shove", &CombinedRoutingOptions::shove},
    {kStagePlan, "shove_vias", &CombinedRoutingOptions::shove_vias},
    {kStagePlan, "optimise_length", &CombinedRoutingOptions::optimise_length},
    {kStagePlan, "rip_up", &CombinedRoutingOptions::rip_up},
    {kStagePlan, "fanout_poured", &CombinedRoutingOptions::fanout_poured},
    {kStagePlan, "fanout_grid_arrays", &CombinedRoutingOptions::fanout_grid_arrays},
    {kStagePlan, "escape_grid_arrays", &CombinedRoutingOptions::escape_grid_arrays},
    {kStagePlan, "dogbone_grid_arrays", &CombinedRoutingOptions::dogbone_grid_arrays},
    {kStagePlan, "fanout_fine_pitch", &CombinedRoutingOptions::fanout_fine_pitch},
    {kRipUpSearch, "local_runs", &CombinedRoutingOptions::local_runs},
    {kRipUpSearch, "cut_runs", &CombinedRoutingOptions::cut_runs},
    {kRipUpSearch, "clear_terminals", &CombinedRoutingOptions::clear_terminals},
    {kRipUpSearch, "path_cut", &CombinedRoutingOptions::path_cut},
    {kRipUpSearch, "joint", &CombinedRoutingOptions::joint},
    {kRipUpSearch, "history", &CombinedRoutingOptions::history},
}};

constexpr std::array<CountField, 10> kCounts = {{
    {kGridStage, "passes", &CombinedRoutingOptions::routing_passes},
    {kStagePlan, "topological_iterations", &CombinedRoutingOptions::topological_iterations},
    {kRipUpSearch, "whole_net_limit", &CombinedRoutingOptions::whole_net_limit},
    {kRipUpSearch, "joint_nodes", &CombinedRoutingOptions::joint_nodes},
    {kRipUpSearch, "blocker_rank", &CombinedRoutingOptions::blocker_rank},
    {kRipUpSearch, "victim_count", &CombinedRoutingOptions::victim_count},
    {kRipUpSearch, "queue_depth", &CombinedRoutingOptions::queue_depth},
    {kRipUpSearch, "queue_branching", &CombinedRoutingOptions::queue_branching},
    {kRipUpSearch, "queue_capacity", &CombinedRoutingOptions::queue_capacity},
    {kRipUpSearch, "deepening", &CombinedRoutingOptions::deepening},
}};

rules::RuleRecord Policy(std::string id, std::string kernel, std::string description, std::string_view source) {
  return rules::WeightedRecord(std::move(id), rules::RuleZone::policy, std::move(kernel), std::move(description),
                               source, "");
}

// Gives a reference into the vector, so the records must all be pushed before the first call; a
// later push_back could reallocate and leave the reference dangling.
rules::Parameters& ParametersOf(std::vector<rules::RuleRecord>& records, std::string_view id) {
  for (rules::RuleRecord& record : records) {
    if (record.id == id) return record.parameters;
  }
  return records.front().parameters;  // every id of the tables is made above
}

}  // namespace

std::vector<rules::RuleRecord> CombinedPolicyRecords(const CombinedRoutingOptions& options, std::string_view source) {
  std::vector<rules::RuleRecord> records;
  records.push_back(Policy(std::string(kGridStage), "grid_stage",
                           "The grid router's whole-board passes, its net order, the tree's Prim-Dijkstra trade-off, "
                           "the via minimisation after it and when the corners are cut.",
                           source));
  records.push_back(Policy(std::string(kStagePlan), "stage_plan",
                           "Which stages run after the grid router: the topological hand-off and its iterations, the "
                           "shove and whether it moves vias, the rip-up, the length optimisation; and the fanouts and "
                           "escapes before it.",
                           source));
  records.push_back(Policy(std::string(kRipUpSearch), "rip_up_search",
                           "The rip-up's cuts, its blocker and victim choice, the queue's depth, branching and "
                           "capacity, the deepening and the history ordering.",
                           source));
  // Taken only after the third push_back, because this reference points into the vector's storage
  // and is used for two inserts.
  rules::Parameters& grid = ParametersOf(records, kGridStage);
  grid.emplace("net_order", rules::NameValue(std::string(routing::TreeNetOrderName(options.net_order))));
  grid.emplace("tree_gamma", rules::CountValue(static_cast<std::int64_t>(options.prim_dijkstra_gamma)));
  for (const FlagField& flag : kFlags) {
    ParametersOf(records, flag.id).emplace(std::string(flag.name), rules::FlagValue(options.*flag.field));
  }
  for (const CountField& count : kCounts) {
    ParametersOf(records, count.id).emplace(std::string(count.name), rules::UnsignedCountValue(options.*count.field));
  }
  return records;
}

// Starts from the caller's options so that fields outside the policy carry over. Each policy field
// is then overwritten, and a missing parameter falls back to a default-constructed
// CombinedRoutingOptions, not to the caller's value: a caller's shove = true does not survive if
// the registry has no active policy.stage_plan.
CombinedRoutingOptions DeriveCombinedPolicy(const rules::Registry& registry, const CombinedRoutingOptions& options) {
  const CombinedRoutingOptions defaults;
  CombinedRoutingOptions derived = options;
  const auto find = [&registry](std::string_view id, std::string_view name) {
    return rules::ActiveParameter(registry, id, name);
  };
  // Keeps two cases apart: nullopt means no active parameter, so the caller substitutes the
  // default, while a parameter holding something other than an integer counts as 0.
  const auto count = [&find](std::string_view id, std::string_view name) -> std::optional<std::int64_t> {
    const rules::ParameterValue* value = find(id, name);
    if (value == nullptr) return std::nullopt;
    const std::int64_t* held = rules::Holding<std::int64_t>(value);
    return held == nullptr ? 0 : *held;
  };

  const std::optional<std::int64_t> gamma = count(kGridStage, "tree_gamma");
  // The narrowing keeps the low 32 bits and does not clamp: a value of 4294967297 (2^32 + 1)
  // arrives as 1, and -1 as 4294967295.
  derived.prim_dijkstra_gamma = gamma ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(*gamma))
                                      : defaults.prim_dijkstra_gamma;
  derived.net_order = defaults.net_order;
  if (const rules::ParameterValue* order = find(kGridStage, "net_order"); order != nullptr) {
    const std::string* name = rules::Holding<std::string>(order);
    // A value that is no string is looked up as the empty name; a name that is not recognised ends
    // at the default order through value_or.
    derived.net_order = routing::TreeNetOrderFromName(name == nullptr ? "" : *name).value_or(defaults.net_order);
  }
  for (const FlagField& flag : kFlags) {
    const rules::ParameterValue* value = find(flag.id, flag.name);
    if (value == nullptr) {
      derived.*flag.field = defaults.*flag.field;
    } else {
      // A parameter that is present but holds no bool switches the flag off, even where the
      // default would be on.
      const bool* held = rules::Holding<bool>(value);
      derived.*flag.field = held != nullptr && *held;
    }
  }
  for (const CountField& field : kCounts) {
    const std::optional<std::int64_t> value = count(field.id, field.name);
    // Negative numbers wrap round in the cast, so -1 becomes 2^64 - 1, a huge limit rather than 0.
    derived.*field.field = value ? static_cast<std::uint64_t>(*value) : defaults.*field.field;
  }
  return derived;
}

CombinedRoutingOptions CombinedPolicyThroughRegistry(const CombinedRoutingOptions& options,
                                                     const rules::DeclarationSet* declarations) {
  rules::Registry registry;
  // The records come from a temporary vector that lives until the loop ends, so each can be moved
  // into the registry. They go in before the declarations, which are applied to the registry as it
  // then stands.
  for (rules::RuleRecord& record : CombinedPolicyRecords(options, "configuration")) {
    (void)registry.Add(std::move(record));
  }
  if (declarations != nullptr) rules::ApplyDeclarations(registry, *declarations, rules::NetResolver{});
  return DeriveCombinedPolicy(registry, options);
}

}  // namespace router::pipeline

namespace router::pipeline {
namespace {

using Accepts = std::vector<HookAccept>;

// What a stage after each hook point still reads of the stage plan.
const std::vector<std::string_view> kPlanBeforeGrid = {"optimise_length", "shove", "rip_up", "hand_over_residue",
                                                        "topological_iterations"};

// The widest list, since the grid stage is still to come: the whole grid_stage and rip_up_search
// records, ten further policy rules, and the listed part of the stage plan. An empty parameter
// list means the whole rule is accepted. The ids are views of string literals, so they stay valid
// after this function returns.
Accepts AfterFanoutAccepts() {
  Accepts accepts = {{kStagePlan, kPlanBeforeGrid}, {kRipUpSearch, {}}, {kGridStage, {}}};
  for (const std::string_view id :
       {"policy.seed", "policy.search_grid", "policy.search_budget", "policy.via_cost", "policy.escape_via",
        "policy.terminal_access", "policy.zugzwang_reservation", "policy.join_net_copper", "policy.pattern_routing",
        "policy.refusal_history"}) {
    accepts.push_back({id, {}});
  }
  return accepts;
}

// "policy.stage_plan: optimise_length shove rip_up; policy.rip_up_search".
std::string ListText(const Accepts& accepts) {
  std::string text;
  for (const HookAccept& accept : accepts) {
    if (!text.empty()) text += "; ";
    text += accept.rule_id;
    if (!accept.read_parameters.empty()) text += ":";
    for (const std::string_view name : accept.read_parameters) {
      text += " ";
      text += name;
    }
  }
  return text;
}

}  // namespace

const std::vector<HookAccept>& HookAccepts(HookStage stage) {
  // Each list is built once, on first use, and returned by reference. The lists shrink as the
  // route advances, because a stage that has run no longer reads its settings: shove is still
  // accepted after the hand-off but not after the rip-up.
  static const Accepts after_fanout = AfterFanoutAccepts();
  static const Accepts after_grid = {{kStagePlan, kPlanBeforeGrid}, {kRipUpSearch, {}}};
  static const Accepts after_hand_off = {{kStagePlan, {"optimise_length", "shove", "rip_up"}}, {kRipUpSearch, {}}};
  static const Accepts after_rip_up = {{kStagePlan, {"optimise_length"}}};
  switch (stage) {
    case HookStage::AfterFanout:
      return after_fanout;
    case HookStage::AfterGrid:
      return after_grid;
    case HookStage::AfterHandOff:
      return after_hand_off;
    case HookStage::AfterRipUp:
      break;
  }
  return after_rip_up;
}

// The checks run from general to specific and the first failure gives the reason. The registry
// lookup must come before the kind and kernel are read, and the accept list before the parameters,
// since both depend on the entry found.
std::string HookRefusal(HookStage stage, const rules::Declaration& proposal, const rules::Registry& registry) {
  if (proposal.zone || proposal.kind || proposal.kernel) {
    return "a hook changes the values of a rule the router holds; it declares no zone, kind or kernel";
  }
  if (proposal.scope.kind != rules::RuleScope::Kind::everything) {
    return "a hook proposes board-wide values; a scope is declared at the top of a script";
  }
  const rules::RuleEntry* record = registry.Find(proposal.id);
  if (record == nullptr) return "the router holds no rule " + proposal.id;
  if (record->kind == rules::RuleKind::hard) {
    return "a hook proposes preferences only; " + proposal.id + " is a hard rule";
  }
  const std::string stage_name(HookStageName(stage));
  const Accepts& accepts = HookAccepts(stage);
  const HookAccept* entry = nullptr;
  for (const HookAccept& accept : accepts) {
    if (accept.rule_id == proposal.id) entry = &accept;
  }
  // Names what was asked for and what would be accepted instead. Proposing policy.stage_plan.shove
  // after the rip-up, for example, ends in "takes policy.stage_plan: optimise_length".
  const auto unread = [&](const std::string& what) {
    return "no stage after " + stage_name + " reads " + what + "; " + stage_name + " takes " + ListText(accepts);
  };
  if (entry == nullptr) return unread(proposal.id);
  if (proposal.disable) {
    // Disabling acts on a whole record, so it is allowed only where the whole record is still
    // read. After the fanout, policy.rip_up_search can be disabled, but policy.stage_plan cannot,
    // as some of its parameters belong to stages already past.
    if (entry->read_parameters.empty()) return {};
    return "only part of " + proposal.id + " is read after " + stage_name + ", so it is not disabled whole";
  }
  const rules::KernelSchema* kernel = rules::FindKernel(record->kernel);
  for (const auto& [name, value] : proposal.parameters) {
    // One unacceptable parameter refuses the whole proposal, even if the others would pass.
    if (!entry->read_parameters.empty() &&
        std::find(entry->read_parameters.begin(), entry->read_parameters.end(), name) ==
            entry->read_parameters.end()) {
      return unread(proposal.id + "." + name);
    }
    // An unknown kernel has no schema to check against, so it is reported the same way as an
    // unknown parameter name.
    const rules::ParameterSchema* parameter = kernel == nullptr ? nullptr : rules::FindParameter(*kernel, name);
    if (parameter == nullptr) return proposal.id + " has no parameter " + name;
    if (value.unit != parameter->unit) {
      std::string reason = proposal.id + "." + name + " is in the wrong unit";
      if (parameter->unit == rules::ParameterUnit::length) reason += ": a length is written mm(), um(), mil() or nm()";
      return reason;
    }
  }
  return {};
}

}  // namespace router::pipeline
