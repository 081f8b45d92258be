// The custom-rule condition parser under arbitrary text: it never throws,
// an unsupported condition keeps the text exactly, and copies and moves of
// the tree compare equal to it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "fuzz_require.h"
#include "kicad/rule_conditions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using router::fuzz::Require;
  using router::kicad::RuleCondition;
  constexpr const char* kTarget = "rule condition";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RuleCondition condition = router::kicad::ParseRuleCondition(text);
  if (condition.kind == router::kicad::RuleConditionKind::Unsupported) {
    Require(condition.value == text, kTarget, "an unsupported condition does not keep its text");
  }
  RuleCondition copy = condition;
  Require(copy == condition, kTarget, "a copy differs");
  const RuleCondition moved = std::move(copy);
  Require(moved == condition, kTarget, "a moved condition differs");
  return 0;
}
