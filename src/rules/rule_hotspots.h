#pragma once

// The heat map's and the hotspot finder's parameters as weighted records of
// the report zone ("report.heat", "report.hotspots"), and back. Reading back
// holds each value to its bounds; the hotspot distances and the tight-gap
// limit are held below the largest density map's cell count, past which a
// larger value could select nothing more.
//
// Pure functions of their arguments; no state, no locks.

#include <string_view>
#include <vector>

#include "routing/congestion/density_heat.h"
#include "routing/congestion/hotspots.h"
#include "rules/rule_registry.h"

namespace router::rules {

// One record each, with `source`; values as they come.
[[nodiscard]] std::vector<RuleRecord> HeatRecords(const routing::HeatParameters& heat, std::string_view source);
[[nodiscard]] std::vector<RuleRecord> HotspotRecords(const routing::HotspotParameters& hotspots,
                                                     std::string_view source);

// blur_cells 0..20, refusal_weight_permille 0..100000, samples 1..16,
// least_room_permille 10..10000, relief_from_permille 0..100000.
[[nodiscard]] routing::HeatParameters DeriveHeatParameters(const Registry& registry);
// join_cells, margin_cells and tight_traces 0..kMostHotspotCells, top at
// least 1.
[[nodiscard]] routing::HotspotParameters DeriveHotspotParameters(const Registry& registry);

// The upper bound of the hotspot distances and tight-gap limit when read back.
inline constexpr std::int64_t kMostHotspotCells = static_cast<std::int64_t>(routing::kMaximumDensityCells);

}  // namespace router::rules
