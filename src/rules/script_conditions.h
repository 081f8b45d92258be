#pragma once

// A KiCad custom-rule condition as the scope of a rule script's rule. A
// KiCad condition speaks of a pair of items; a script rule is about one, so
// only conditions on item A (or on no item) that select by net class, layer,
// area, courtyard or footprint, joined by !, && and ||, are taken.

#include <optional>
#include <string>

#include "kicad/rule_conditions.h"
#include "rules/rule_registry.h"

namespace router::rules {

// The scope the condition selects, its shape kept node for node, net ids
// left empty; nothing, with `reason` set to one sentence, for a condition
// outside that subset (the first refusal met, depth first, left to right).
[[nodiscard]] std::optional<RuleScope> ScopeFromCondition(const kicad::RuleCondition& condition, std::string& reason);

}  // namespace router::rules
