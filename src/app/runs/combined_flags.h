#pragma once

// The routing settings of a board command (the settings table's copy, the
// same one a product run takes) and the run's own switches, laid into the
// options of a combined route that the caller has already filled from the
// board and its rules.

#include <ostream>

#include "app/options/board_options.h"
#include "core/board_model.h"
#include "pipeline/combined_routing.h"

namespace router::app {

// Lays the command's settings into `combined`, makes the
// poured-net list (the "--poured" names in order, then the nets with a
// filled zone not named yet unless "--no-poured-from-zones"), and, when
// "--no-route-layer" was given, one routable flag per stackup layer. The
// costs and limits whose setting is 0 keep the caller's values. A layer name the board's stackup does not have (names compare
// exactly) ends it with "error: CLI_UNKNOWN_LAYER: --no-route-layer <name> is
// not a copper layer of the board" on `err` and false; `combined` is then
// partly filled and must not be routed.
[[nodiscard]] bool ApplySearchAndStageFlags(const BoardCliOptions& cli, const Board& board,
                                            pipeline::CombinedRoutingOptions& combined, std::ostream& err);

}  // namespace router::app
