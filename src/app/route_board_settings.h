#pragma once

// The route-board verb's settings from its command line: the four sizes
// weighed against the board's own rules, every other option copied into the
// product settings, and the poured nets and routed layers the command names.

#include <ostream>

#include "app/board_options.h"
#include "app/product_settings.h"
#include "app/product_state.h"

namespace router::app {

// Track width, clearance, via diameter and via drill: a value the board's
// project stated stays while the board's rules are in use and the option
// was not typed; otherwise the option's value (typed or default) in
// millimetres.
void ApplyBoardOwnedSizes(const BoardCliOptions& options, ProductState& state);

// Every other routing, rip-up, finishing and curve option into its setting,
// inversions and conversions included.
void CopyRouteBoardOptions(const BoardCliOptions& options, ProductSettings& settings);

// The whole step on a loaded state: sizes, copied options, poured nets and
// routed layers. False after one "error: CLI_UNKNOWN_POURED_NET: ..." or
// "error: CLI_UNKNOWN_LAYER: ..." line on `err` when a "--poured" name
// names no net or a "--no-route-layer" name no copper layer of the board.
[[nodiscard]] bool ApplyRouteBoardSettings(const BoardCliOptions& options, ProductState& state, std::ostream& err);

}  // namespace router::app
