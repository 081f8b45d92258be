#pragma once

// The package report's thresholds as three weighted rule records of the
// package zone ("package.pad_entry", "package.density",
// "package.exposed_pad"), and back, so the report measures with what its
// registry holds. The angles and the pin density travel as whole counts:
// a fraction does not come back.
//
// Pure functions of their arguments; no state, no locks.

#include <string_view>
#include <vector>

#include "routing/escape/package_rules.h"
#include "rules/rule_registry.h"

namespace router::rules {

// The three records, each with `source`: the doubles rounded to the nearest
// whole count (halves away from zero), the area multiple copied.
[[nodiscard]] std::vector<RuleRecord> PackageRecords(const routing::PackageThresholds& thresholds,
                                                     std::string_view source);

// From the default thresholds: a missing or disabled record or a missing
// parameter keeps the default, a value of another kind reads 0.
[[nodiscard]] routing::PackageThresholds DerivePackageThresholds(const Registry& registry);

}  // namespace router::rules
