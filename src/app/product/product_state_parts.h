#pragma once

// What the product state's source files share and nothing outside them
// uses: preview concatenation, the limits of the board's script states, and
// the finishing style the settings state.

#include "app/settings/product_settings.h"
#include "routing/model/routing_model.h"
#include "rules/rule_style.h"
#include "rules/script_state.h"

namespace router::app::product {

// Appends `more`'s segments, arcs and vias after `copper`'s, list by list.
void AppendCopper(routing::RoutePreview& copper, const routing::RoutePreview& more);

// 64 MiB of script memory and 200,000,000 instructions.
[[nodiscard]] rules::ScriptLimits ScriptLimits();

// The finishing defaults with the settings' style chain, curve policy (its
// mode "prefer" whatever the settings say), taut pulling and features.
[[nodiscard]] rules::StyleSettings BaseStyle(const ProductSettings& settings);

}  // namespace router::app::product
