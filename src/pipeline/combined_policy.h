#pragma once

// The combined route's policy as three weighted records of a run's rule
// registry ("policy.grid_stage", "policy.stage_plan", "policy.rip_up_search"),
// so that it is listed like every other rule and rule scripts change it with
// ordinary declarations; the options read back from a registry; and the gate
// that decides which of a stage hook's proposals may still take effect.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/combined_routing.h"
#include "pipeline/stage_hook_records.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"

namespace router::pipeline {

// The three records, in the order grid stage, stage plan, rip-up search,
// each weighted (weight 1), board-wide, applied, with `source` as source and
// 5, 11 and 14 parameters. Values are written as they stand, never clamped.
[[nodiscard]] std::vector<rules::RuleRecord> CombinedPolicyRecords(const CombinedRoutingOptions& options,
                                                                   std::string_view source);

// The caller's options with their 30 policy fields read from the registry's
// active policy records. A missing or disabled record or parameter gives the
// field's default, a value of another kind 0 or false, an unknown net-order
// name the default order. Reports nothing.
[[nodiscard]] CombinedRoutingOptions DeriveCombinedPolicy(const rules::Registry& registry,
                                                          const CombinedRoutingOptions& options);

// The options after their policy has passed through a fresh registry (source
// "configuration") and, when `declarations` is not null, through those
// declarations. The registry and its notes are dropped.
[[nodiscard]] CombinedRoutingOptions CombinedPolicyThroughRegistry(const CombinedRoutingOptions& options,
                                                                   const rules::DeclarationSet* declarations);

// One rule a later stage still reads, and which of its parameters (none
// listed: every parameter).
struct HookAccept {
  std::string_view rule_id;
  std::vector<std::string_view> read_parameters;
};

// The rules a stage after `stage` still reads; a value outside the four
// points gives the after_rip_up list.
[[nodiscard]] const std::vector<HookAccept>& HookAccepts(HookStage stage);

// Why a hook's proposal at `stage` may not take effect, or empty when it may:
// only board-wide changes of a weighted rule the registry holds, in
// parameters a later stage reads and in the units of the rule's kernel.
[[nodiscard]] std::string HookRefusal(HookStage stage, const rules::Declaration& proposal,
                                      const rules::Registry& registry);

}  // namespace router::pipeline
