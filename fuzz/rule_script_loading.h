#pragma once

// What the rule-script targets share: the sandbox's limits for fuzzing and
// the load every input gets first.

#include <memory>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "rules/rule_scripts.h"

namespace router::fuzz {

// Small limits, over a state's whole life (a load and every hook after it),
// so that the worst input ends in a fraction of libFuzzer's time-out.
inline rules::ScriptLimits RuleScriptLimits() {
  rules::ScriptLimits limits;
  limits.memory_bytes = 8u << 20;
  limits.instructions = 2000000;
  limits.seconds = 2;
  return limits;
}

// The script's declarations, or null when it is refused, which it must say
// why.
inline std::shared_ptr<rules::DeclarationSet> LoadRuleScript(std::string_view text, const char* target) {
  std::string error;
  std::shared_ptr<rules::DeclarationSet> set =
      rules::LoadRuleScriptText(text, "fuzz.rules.lua", 1, error, RuleScriptLimits());
  if (set == nullptr) Require(!error.empty(), target, "a refused script gives no reason");
  return set;
}

}  // namespace router::fuzz
