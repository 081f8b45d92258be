#pragma once

// The copper a via reduction's re-route trial rips: the runs through a via,
// the runs of another net that a via net's new copper meets, and the routed
// copper without what a trial rips.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// The copper that needs a via, which a re-route trial rips around it: the
// routed segments of its net that lead from it each way as far as a pad of
// the net or a point where other than two of its segments meet, and the
// vias of the net on the way, where two of its segments meet and the
// copper goes on; a via the chain passed would be left with copper on one
// side only, which joins nothing. The segments as indices into `routed`,
// ascending; the vias as their positions, `via`'s first.
struct ViaChain {
  std::vector<std::size_t> segments;
  std::vector<Point> vias;
  bool operator==(const ViaChain&) const = default;
};
[[nodiscard]] ViaChain CopperThroughVia(const Board& board, const RoutePreview& routed, const RouteVia& via);

// The copper of `net` that a re-route trial rips where `laid`, the via
// net's new copper, meets it, so that the net is routed again from the rest
// and not whole: each run of it as CopperThroughVia walks them, from pad or
// junction to pad or junction through the vias on the way, that has a
// segment within `clearance` of a segment of `laid` on its layer or of a
// via of `laid`, or a via of its own within `clearance` of a segment of
// `laid`. Copper on the other layer that `laid` only crosses stays.
[[nodiscard]] ViaChain CopperMeeting(const Board& board, const RoutePreview& routed, std::int32_t net,
                                     const RoutePreview& laid, std::int64_t clearance);

// The copper of `net` in `routed` without `chain`.
[[nodiscard]] RoutePreview WithoutChain(const RoutePreview& routed, std::int32_t net, const ViaChain& chain);

// The copper of the via net a trial around `via` rips (CopperThroughVia),
// its vias ordered, so that two trials that rip the same compare equal.
[[nodiscard]] ViaChain RippedAround(const Board& board, const RoutePreview& routed, const RouteVia& via);

// The routed copper without the copper of `nets`.
[[nodiscard]] RoutePreview WithoutNets(const RoutePreview& copper, const std::vector<std::int32_t>& nets);

// The routed copper without what a trial rips: the copper of `nets`, or,
// with `chain`, of the first of them only that copper (RippedAround).
[[nodiscard]] RoutePreview WithoutRipped(const RoutePreview& routed, const std::vector<std::int32_t>& nets,
                                         const std::optional<ViaChain>& chain);

}  // namespace router::routing
