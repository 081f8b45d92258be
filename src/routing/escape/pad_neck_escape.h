#pragma once

// An area rule may let copper be narrower inside a region than the net's own
// width. A surface pad there can be so hemmed in that a track of its net's
// full width cannot leave it, while a narrower neck can: this stage gives
// each such pad a neck at the area's minimum width from the pad centre out
// along its axis to a free grid point past its edge, then a stub at the net's
// full width one grid step further, where the grid router takes the net up.
// Grid arrays are left to the grid-array escape. It works on its own copy of
// the board, each neck an obstacle for the next; the input is never changed.
//
// A pad that needs a neck and gets none is refused with its label and
// ": the pad has no outward end for a neck", ": no grid point beyond the pad
// where its width fits", or ": " and the code of the check that failed.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/escape/grid_array_escape.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct PadNeckEscapeResult {
  RoutePreview preview;  // three segments per neck, in neck order
  // Eligible pads no track of their net's full width can leave:
  // necked + refusals.
  std::uint64_t pads = 0;
  std::uint64_t necked = 0;
  std::vector<std::string> refusals;       // footprint order, then pad order
  std::vector<GridArrayEscapeStub> stubs;  // one per neck, side "outward"
};

// Empty when the board's routing geometry is not valid.
[[nodiscard]] PadNeckEscapeResult EscapeNeckedPads(const Board& board, const RoutingConfig& config);

}  // namespace router::routing
