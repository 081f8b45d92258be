#pragma once

// The part of KiCad's custom-rule condition language that the router models
// (net classes, layers, item types, areas, courtyards, footprints and the
// same-net test of two items, joined by !, && and ||), parsed into a tree.
// Any other text is kept whole as an unsupported condition so that whoever
// applies the rule can say which condition it could not honour.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace router::kicad {

enum class RuleConditionKind : std::uint8_t {
  Empty = 0,              // blank text; also what a failed parse step leaves
  NetClass = 1,           // A.NetClass == 'x'
  Layer = 2,              // A.Layer == 'x'
  Type = 3,               // A.Type == 'x'
  InsideArea = 4,         // A.insideArea('x')
  InsideCourtyard = 5,    // A.insideCourtyard('x')
  MemberOfFootprint = 6,  // A.memberOfFootprint('x')
  SameNet = 7,            // A.Net == B.Net
  Not = 8,                // !c
  And = 9,                // c && c
  Or = 10,                // c || c
  Unsupported = 11,       // anything else; value holds the whole text
};

struct RuleCondition {
  RuleConditionKind kind = RuleConditionKind::Empty;
  // "A" or "B": the item a leaf tests (the left item of SameNet).
  std::string side;
  // The quoted text of a leaf, the right item's side of SameNet, or the
  // whole text of an unsupported condition.
  std::string value;
  // Set when a comparison was written with "!=".
  bool negated = false;
  // One operand for Not, two for And and Or, in source order.
  std::vector<RuleCondition> operands;

  RuleCondition() = default;
  RuleCondition(const RuleCondition&) = default;
  RuleCondition& operator=(const RuleCondition&) = default;
  // A moved-from condition keeps its kind but no texts and no operands.
  RuleCondition(RuleCondition&& other) noexcept;
  RuleCondition& operator=(RuleCondition&& other) noexcept;
  ~RuleCondition() = default;

  friend bool operator==(const RuleCondition&, const RuleCondition&) = default;
};

// Bounds on one condition's tree. Copying, comparing and destroying a tree
// recurse once per level, and a chain of n operands leans n levels deep, so
// these keep any text from exhausting the stack. Real rules stay far below.
inline constexpr std::size_t kMaxRuleConditionOperands = 10000;
// Nesting of "!" and "(".
inline constexpr std::size_t kMaxRuleConditionNesting = 256;

struct RuleConditionReading {
  RuleCondition condition;
  // Set, with an Unsupported condition, when the text passes a bound above;
  // says which ("condition has more than 10000 operands").
  std::string refusal;
};

// Blank text gives Empty; a text the language covers completely, within the
// bounds, gives its tree; anything else gives Unsupported carrying the text
// exactly as passed. Never throws for bad input.
[[nodiscard]] RuleConditionReading ReadRuleCondition(std::string_view text);

// The condition of ReadRuleCondition alone.
[[nodiscard]] RuleCondition ParseRuleCondition(std::string_view text);

}  // namespace router::kicad
