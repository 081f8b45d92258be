// The custom-rule condition parser under arbitrary text: it never throws,
// an unsupported condition keeps the text exactly, and copies and moves of
// the tree compare equal to it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "kicad/rule_conditions.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "rule condition: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using router::kicad::RuleCondition;
  using router::kicad::RuleConditionKind;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RuleCondition condition = router::kicad::ParseRuleCondition(text);
  if (condition.kind == RuleConditionKind::Unsupported) {
    Require(condition.value == text, "an unsupported condition does not keep its text");
  }
  RuleCondition copy = condition;
  Require(copy == condition, "a copy differs");
  const RuleCondition moved = std::move(copy);
  Require(moved == condition, "a moved condition differs");
  return 0;
}
