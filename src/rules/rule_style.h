#pragma once

// The finishing style of a run as six weighted rule records of the style
// zone, and back, so that rule scripts can change or disable it and rule
// listings show it.
//
// The tangent strategy's margin multipliers travel as a geometric series
// (margin_steps entries from 1, each margin_growth times the last), which is
// how scripts change them. A list the series cannot describe within its
// bounds (8 steps, growth 16) is carried beside it as "margins", its entries
// in decimal, and read back whole as long as margin_steps and margin_growth
// still describe it; a script that declares other steps or growth gets the
// series it declared. Lists of more than kMostCarriedMargins entries are not
// carried.
//
// Pure functions of their arguments; no state, no locks.

#include <cstddef>
#include <string_view>
#include <vector>

#include "routing/shape/finishing.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"

namespace router::rules {

// Every setting of finishing, then whether copper that joins nothing is
// removed before finishing.
struct StyleSettings : routing::FinishingPolicy {
  bool tidy = true;

  friend bool operator==(const StyleSettings&, const StyleSettings&) = default;
};

inline constexpr std::size_t kMostCarriedMargins = 64;

// "style.finishing", "style.pad_neck_protection", "style.curve",
// "style.arc_output", "style.tangent", "style.tidy", in this order, each with
// `source`; values as they come (a curve mode off the table is "prefer", a
// strategy off the table "fillet").
[[nodiscard]] std::vector<RuleRecord> StyleRecords(const StyleSettings& settings, std::string_view source);

// The style the active style records state, from the defaults: a missing
// record or parameter keeps the default, a value of another kind reads as
// false, 0 or the empty text; the tangent search's margin 0..1000000,
// iteration budget 1..100000 and runs 1..1000000, and a negative count of
// corners or joins reads 0.
[[nodiscard]] StyleSettings DeriveStyle(const Registry& registry);

// The settings through a registry of their own records (source
// "configuration") with the set's declarations, when given, applied.
[[nodiscard]] StyleSettings StyleThroughRegistry(const StyleSettings& settings, const DeclarationSet* declarations);

}  // namespace router::rules
