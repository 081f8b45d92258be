#pragma once

// Gives the inner balls of every ball grid array a via before anything else
// is routed, since nothing else can reach them: a dogbone (a short track from
// the ball to a through via in the middle of its square of four balls) or,
// when no dogbone fits and the board allows vias in pads, a via in the ball.
// Balls of the outer rings, which escape between their neighbours on the
// mount layer, and balls no other pad needs are left alone. The stage works
// on its own copy of the board, so each via it places is an obstacle for the
// next; the input board is never changed and the new copper comes back as a
// preview.
//
// A refusal names the ball by its label, "U7:C4 VCC_IO", followed by
// ": no dogbone fits and the board declares no vias in pads", by ": " and
// the via-in-pad check's code, or by ": ROUTING_VIA_COLLISION".

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct GridArrayFanoutResult {
  // One segment per dogbone, one via per dogbone and per via in a ball, in
  // placement order.
  RoutePreview preview;
  std::uint64_t arrays = 0;             // grid-array footprints with a pitch
  std::uint64_t balls = 0;              // surface pads of those footprints
  std::uint64_t mount_layer_balls = 0;  // outer rings, left to escape on the mount layer
  std::uint64_t no_via_needed = 0;      // without a net, or the net's only pad
  std::uint64_t vias_in_balls = 0;
  std::uint64_t dogbones = 0;
  // Hole webs under 500000 nm between a dogbone via and a via in a ball.
  std::uint64_t thin_webs = 0;
  std::int64_t smallest_web = 0;      // 0 when there is none
  std::uint64_t idle_dropped = 0;     // filled by the pipeline's clean-up
  std::vector<std::string> refusals;  // in ball order
};

// The last area rule, in the configuration's order, that sets a clearance or
// a minimum track width and whose polygon the box of the footprint's pad
// centres touches; null when there is none. Lives as long as `config`.
[[nodiscard]] const AreaRule* AreaRuleCovering(const Board& board, const RoutingConfig& config,
                                               const Footprint& footprint);

// `allow_dogbones` is the pipeline's dogbone switch. With neither dogbones
// nor vias in pads allowed the result is empty.
[[nodiscard]] GridArrayFanoutResult FanoutGridArrays(const Board& board, const RoutingConfig& config,
                                                     bool allow_dogbones);

}  // namespace router::routing
