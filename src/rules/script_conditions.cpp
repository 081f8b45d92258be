/*
 * A parsed KiCad condition tree becomes a RuleScope tree by recursion, one scope for each
 * condition except that a negated leaf takes two. Leaves carry a name and branches carry children.
 * The first condition that has no counterpart ends the walk, and its reason reaches the caller
 * unchanged.
 */
#include "rules/script_conditions.h"

#include <utility>

namespace router::rules {
namespace {

using kicad::RuleConditionKind;

// Kinds that select by one name. The default also covers branches and unsupported kinds, so no
// result here means the caller has to test further.
std::optional<RuleScope::Kind> LeafKind(RuleConditionKind kind) {
  switch (kind) {
    case RuleConditionKind::NetClass:
      return RuleScope::Kind::net_class;
    case RuleConditionKind::Layer:
      return RuleScope::Kind::layers;
    case RuleConditionKind::InsideArea:
      return RuleScope::Kind::area;
    case RuleConditionKind::InsideCourtyard:
      return RuleScope::Kind::courtyard;
    case RuleConditionKind::MemberOfFootprint:
      return RuleScope::Kind::footprint;
    default:
      return std::nullopt;
  }
}

std::optional<RuleScope::Kind> BranchKind(RuleConditionKind kind) {
  switch (kind) {
    case RuleConditionKind::Not:
      return RuleScope::Kind::not_;
    case RuleConditionKind::And:
      return RuleScope::Kind::all_of;
    case RuleConditionKind::Or:
      return RuleScope::Kind::any_of;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<RuleScope> ScopeFromCondition(const kicad::RuleCondition& condition, std::string& reason) {
  // Checked before the kind, and again for each operand through the recursion, so a B condition
  // deep inside an otherwise acceptable expression is refused too.
  if (!condition.side.empty() && condition.side != "A") {
    reason = "a condition on " + condition.side +
             " names the other item of a pair; a rule in a script is about one item";
    return std::nullopt;
  }
  if (condition.kind == RuleConditionKind::Empty) return RuleScope{};
  if (const std::optional<RuleScope::Kind> leaf = LeafKind(condition.kind)) {
    RuleScope scope;
    scope.kind = *leaf;
    scope.names.push_back(condition.value);
    if (!condition.negated) return scope;
    // A scope has no negation flag, so a leaf that excludes net class RF becomes a not_ node with
    // the RF leaf as its one child.
    RuleScope negation;
    negation.kind = RuleScope::Kind::not_;
    negation.children.push_back(std::move(scope));
    return negation;
  }
  if (condition.kind == RuleConditionKind::Type) {
    reason = "A.Type selects an item kind, which no script scope expresses";
    return std::nullopt;
  }
  if (condition.kind == RuleConditionKind::SameNet) {
    reason = "A.Net against B.Net compares two items, which no script scope expresses";
    return std::nullopt;
  }
  if (const std::optional<RuleScope::Kind> branch = BranchKind(condition.kind)) {
    RuleScope scope;
    scope.kind = *branch;
    for (const kicad::RuleCondition& operand : condition.operands) {
      std::optional<RuleScope> part = ScopeFromCondition(operand, reason);
      // `reason` was already set by the inner call; the children gathered so far are dropped,
      // since a partial scope would select other items than the condition does.
      if (!part) return std::nullopt;
      scope.children.push_back(std::move(*part));
    }
    return scope;
  }
  reason = "a condition outside the subset the router reads";
  return std::nullopt;
}

}  // namespace router::rules
