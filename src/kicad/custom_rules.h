#pragma once

// The custom design rules of a KiCad project (its .kicad_dru file) as
// records: every rule with its constraints, condition and layer. Every
// constraint kind is kept and every value read as a length; which kinds the
// router honours is decided where the board rules are resolved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kicad/rule_conditions.h"
#include "routing/model/routing_model.h"

namespace router::kicad {

// One list headed "constraint".
struct CustomRuleConstraint {
  // As written ("clearance", "track_width", "disallow", ...), with
  // " (value not read)" appended once per value that could not be read.
  std::string kind;
  std::optional<std::int64_t> min;  // nm
  std::optional<std::int64_t> opt;  // nm
  std::optional<std::int64_t> max;  // nm
  // The further elements of a "disallow" constraint; empty otherwise.
  std::vector<std::string> items;

  friend bool operator==(const CustomRuleConstraint&, const CustomRuleConstraint&) = default;
};

// One list headed "rule".
struct CustomRule {
  std::string name;  // "(unnamed)" when the rule has none
  std::vector<CustomRuleConstraint> constraints;
  std::string condition_text;  // as written; empty without a condition
  RuleCondition condition;     // Empty without a condition
  std::string layer;           // as written ("outer", "F.Cu"); empty when absent

  friend bool operator==(const CustomRule&, const CustomRule&) = default;
};

struct CustomRulesResult {
  std::vector<CustomRule> rules;
  std::vector<routing::RoutingIssue> issues;
};

// Reads the rules of a custom-rule file. `file_name` is the name shown in
// messages. A text that is not well-formed, or a condition past the bounds
// of ReadRuleCondition, gives no rules and one issue naming the place (and
// the rule); never throws for a malformed file.
[[nodiscard]] CustomRulesResult ParseCustomRules(std::string_view text, std::string_view file_name);

// A plain scan that names every rule of the text in one note saying that they
// are not read; none when the text holds no rule. Comment lines ("#", and ";"
// as older files wrote them) are skipped.
[[nodiscard]] std::optional<routing::RoutingIssue> CustomRulesIssue(std::string_view text,
                                                                    std::string_view file_name);

}  // namespace router::kicad
