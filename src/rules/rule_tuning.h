#pragma once

// The tuning settings of a run as weighted rule records, and back: the
// density map's room cap, the corridor relief's limits and the sizes of the
// remedies the keep-trying escalation applies after refused routes. Reading
// back holds every value to its bounds, so a rule script cannot ask for a
// room cap of zero or a budget without end.
//
// Pure functions of their arguments; no state, no locks.

#include <cstdint>
#include <string_view>
#include <vector>

#include "routing/congestion/corridor_relief.h"
#include "routing/congestion/density_map.h"
#include "rules/rule_registry.h"

namespace router::rules {

// What a remedy the refusals point to changes, and how often the keep-trying
// loop may run.
struct RemedySizes {
  std::int64_t grid_divisor = 2;           // the grid step is divided by it
  std::int64_t access_rings_step = 4;      // this many access rings are added
  std::int64_t expansions_multiplier = 4;  // the expansion budget is multiplied by it
  std::int64_t passes_multiplier = 4;      // the routing passes are multiplied by it
  std::int64_t passes_least = 8;           // the routing passes after a remedy are never fewer
  std::int64_t rounds_limit = 6;           // the most rounds the keep-trying loop runs

  friend bool operator==(const RemedySizes&, const RemedySizes&) = default;
};

// "report.density_map" (room_cap), "placement.relief" (move_budget, and
// airwire_permille: the tolerance in thousandths, truncated toward zero) and
// "policy.remedies", in this order, each with `source`; values as they come.
[[nodiscard]] std::vector<RuleRecord> TuningRecords(const routing::DensityMapParameters& density,
                                                    const routing::ReliefOptions& relief, const RemedySizes& remedies,
                                                    std::string_view source);

// Cell size 0 (the grid step), room cap 1..64.
[[nodiscard]] routing::DensityMapParameters DeriveDensityMapParameters(const Registry& registry);
// Move budget 0..10000, tolerance 0..1 in thousandths, and the density
// map's room cap, so one cap serves both.
[[nodiscard]] routing::ReliefOptions DeriveReliefOptions(const Registry& registry);
// Each size within its bounds (grid divisor 2..16, rings 1..32, multipliers
// 2..64, least passes 1..1000, rounds 1..100).
[[nodiscard]] RemedySizes DeriveRemedySizes(const Registry& registry);

// One integer setting: `fallback` when the record `id` is missing or
// disabled or lacks `name`; otherwise its integer (0 for a value of another
// kind) held to lower..upper.
[[nodiscard]] std::int64_t Read(const Registry& registry, std::string_view id, std::string_view name,
                                std::int64_t fallback, std::int64_t lower, std::int64_t upper);

}  // namespace router::rules
