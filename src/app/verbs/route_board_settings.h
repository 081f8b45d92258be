#pragma once

// The route-board verb's settings from its command line: the four sizes
// weighed against the board's own rules, and the poured nets and routed
// layers the command names. The flags wrote their settings already.

#include <ostream>

#include "app/options/board_options.h"
#include "app/settings/product_settings.h"
#include "app/product/product_state.h"

namespace router::app {

// Track width, clearance, via diameter and via drill: a value the board's
// project stated stays while the board's rules are in use and the option
// was not typed; otherwise the command's setting (typed or default).
void ApplyBoardOwnedSizes(const BoardCliOptions& options, ProductState& state);

// The command's settings over those of a loaded state: loading a board
// passes the settings through their text, which keeps neither the settings
// it does not carry nor more than six digits of a millimetre value. The
// four sizes are left to ApplyBoardOwnedSizes.
void RestoreCommandSettings(const ProductSettings& command, ProductSettings& settings);

// The whole step on a loaded state: the command's settings, sizes, poured
// nets and routed layers. False after one "error: CLI_UNKNOWN_POURED_NET: ..." or
// "error: CLI_UNKNOWN_LAYER: ..." line on `err` when a "--poured" name
// names no net or a "--no-route-layer" name no copper layer of the board.
[[nodiscard]] bool ApplyRouteBoardSettings(const BoardCliOptions& options, ProductState& state, std::ostream& err);

}  // namespace router::app
