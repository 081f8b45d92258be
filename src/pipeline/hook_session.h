#pragma once

// Stage hooks of rule scripts: Lua functions a script registers for the four
// hook points of a combined route. The route begins one session, in which
// every hook-declaring script runs again in its own sandboxed state, and
// runs the session at each point with a read-only view; a hook answers only
// with rule declarations, returned as proposals for the route to judge.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/stage_hook_records.h"
#include "rules/rule_declaration.h"
#include "rules/script_state.h"

namespace router::pipeline {

class StageHookSession {
 public:
  virtual ~StageHookSession() = default;
  // Every hook registered for the view's stage, by script, then in the
  // script's declaration order.
  virtual std::vector<HookCall> Run(const StageView& view) = 0;
};

// Shared and immutable once made.
class StageHooks {
 public:
  virtual ~StageHooks() = default;
  [[nodiscard]] virtual bool Has(HookStage stage) const = 0;
  [[nodiscard]] virtual std::unique_ptr<StageHookSession> Begin(std::uint64_t seed) const = 0;
};

// The hooks of the set's scripts; null when no script declares a hook.
[[nodiscard]] std::shared_ptr<const StageHooks> MakeStageHooks(const rules::DeclarationSet& set,
                                                               const rules::ScriptLimits& limits);

}  // namespace router::pipeline
