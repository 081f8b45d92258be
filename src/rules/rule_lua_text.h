#pragma once

// Rule records and declarations written as rule-script text that the script
// reader reads back to the same values: complete records under a title (the
// built-in rules, the rule tool's files), and the window's own rule script
// with the header by which it is recognised.

#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"

namespace router::rules {

// A Lua string literal of any bytes: quote, backslash and line feed escaped
// by name, every other byte below 0x20 and 0x7F as a three-digit \ddd.
[[nodiscard]] std::string Quoted(std::string_view text);

// mm(0.25), -3, true, "name", coords{1, 2}, names{"A"}; nil for an unknown unit.
[[nodiscard]] std::string ValueAsLua(const ParameterValue& value);

// net_class{"RF"}, all_of(nets{"GND"}, not_(layers{"F.Cu"})), everything().
[[nodiscard]] std::string ScopeAsLua(const RuleScope& scope);

// The records as rule blocks under a title, every field but the source.
[[nodiscard]] std::string RecordsAsLua(const std::vector<RuleRecord>& records, std::string_view title);

// The window's rule script for `board`: a header, then per declaration, by
// id, a disable line or a rule block with its weight and parameters.
[[nodiscard]] std::string WindowRuleScript(std::string_view board, const std::vector<Declaration>& declarations);

// Whether the text begins with the window's header.
[[nodiscard]] bool WrittenByTheWindow(std::string_view text);

}  // namespace router::rules
