#pragma once

// A poured net joins its pads through its plane, not through routed track.
// A pad of such a net without copper on the plane's layer reaches the plane
// through a via: this stage gives each such pad a short neck and a through
// via that lands inside one of the net's zone outlines (or a via in the pad
// where the pad may host one). It works on its own copy of the board, so the
// pads handled later see the necks and vias laid before them; the input
// board is never changed.
//
// A pad's label is "U3:7 GND"; a refused pad reads its label followed by
// ": no legal via site within reach of the pad".

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct PlaneFanoutResult {
  RoutePreview preview;              // the necks' segments and one via per fanned pad
  std::uint64_t tried = 0;           // pads a via site was sought for
  std::uint64_t already_joined = 0;  // pads the net's copper already reaches
  std::vector<std::string> fanned;   // labels, in handling order
  std::vector<std::string> refused;
  std::vector<std::string> no_plane;  // requested nets without a usable zone
};

// `poured_nets` are net names, handled in the order given; a name that names
// no net of the board is passed over.
[[nodiscard]] PlaneFanoutResult FanoutToPlanes(const Board& board, const RoutingConfig& config,
                                               const std::vector<std::string>& poured_nets);

}  // namespace router::routing
