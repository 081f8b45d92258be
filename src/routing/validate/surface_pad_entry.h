#pragma once

// How routed copper meets the surface pads of the nets being validated:
// copper ending at a pad centre on a layer where the pad has no copper
// ("ROUTING_SMD_PAD_LAYER_MISMATCH"), and a trace that does not leave a
// surface pad straight out of its centre along an allowed axis
// ("ROUTING_SMD_PAD_ENTRY").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/pad_escape.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/validate/net_board_items.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

// `tolerance_nm`: a point within it of a centre on both axes counts as at the
// centre. The stackup must hold at most 256 layers.
void ValidateSurfacePadCoupling(const Board& board, const RoutingStackup& stackup, const RoutingScope& scope,
                                const RoutePreview& preview, RouteValidationReport& report, SmdExitRule rule,
                                bool join_package_pins, std::int64_t tolerance_nm);
// The same, judging the nets of `items` (the scope's nets) from their items.
void ValidateSurfacePadCoupling(const Board& board, const RoutingStackup& stackup, const BoardItemsByNet& items,
                                const RoutePreview& preview, RouteValidationReport& report, SmdExitRule rule,
                                bool join_package_pins, std::int64_t tolerance_nm);

// Whether copper touching the pad away from its centre is accepted only
// while other copper reaches the centre: true for every surface pad whose
// entry is judged (one off its footprint's origin) but a custom one, whose
// polygon any copper inside it reaches.
[[nodiscard]] bool OffCentreContactNeedsCentre(const Pad& pad);

// The first entry fault of one pad on one layer, or an empty string.
// `same_net_centres`: board centres of the pads of the pad's net on the layer.
// `pin_join_board`: the board when package pin joins are allowed, else null.
[[nodiscard]] std::string SurfacePadEntryFault(const Board& board, const Footprint& footprint, const Pad& pad,
                                               Point centre, const std::vector<Point>& pad_rectangle,
                                               RoutingLayer layer, const RoutePreview& preview, SmdExitRule rule,
                                               std::int64_t tolerance_nm, const std::vector<Point>& same_net_centres,
                                               std::string_view layer_name, const Board* pin_join_board);

}  // namespace router::routing
