#pragma once

// A via judged over the whole stackup (its landing): the per-layer via
// placement test, then the spacing of its drilled hole from the holes already
// on the board. Also the hard-rule tests of a straight track, which ask only
// whether it stays on the board and out of keepouts, so a track that can
// never be legal can be told from one that merely collides.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// The index of the first hole, in list order, that a new hole of diameter
// `hole_size_nm` at `point` for `net` comes too close to, edge to edge, under
// the rules that apply to it. `holes` must be sorted by centre x. The
// query's own via hole (same point, same net) is passed over.
[[nodiscard]] std::optional<std::uint64_t> HoleTooCloseTo(const std::vector<DrilledHole>& holes,
                                                          const std::vector<HoleSpacing>& rules, Point point,
                                                          std::int32_t net, std::int64_t hole_size_nm);
// The same, told a radius no hole of the list exceeds: every via a search
// tries asks this, and finding the widest hole is a walk over all of them.
[[nodiscard]] std::optional<std::uint64_t> HoleTooCloseTo(const std::vector<DrilledHole>& holes,
                                                          const std::vector<HoleSpacing>& rules, Point point,
                                                          std::int32_t net, std::int64_t hole_size_nm,
                                                          std::int64_t widest_hole_radius);

// Inserts a via's hole, keeping the list sorted by x with a new hole after
// older ones of equal x. Nothing for a drill of 0 or less. Must not overlap
// any test reading the geometry.
void AddViaHole(RoutingGeometry& geometry, Point point, std::int64_t drill_nm, std::int32_t net);

// The via placement test on every stackup layer in order, then the hole
// spacing ("ROUTING_HOLE_TO_HOLE"). The refusing layer's index is written
// through `refusing_layer` for a per-layer refusal only.
[[nodiscard]] ConductorVerdict ClassifyViaLanding(const RoutingGeometry& geometry, const RoutingStackup& stackup,
                                                  Point point, std::int32_t net, std::int64_t via_diameter,
                                                  std::int64_t clearance, std::uint64_t* refusing_layer = nullptr);
[[nodiscard]] bool ViaLandingIsLegal(const RoutingGeometry& geometry, const RoutingStackup& stackup, Point point,
                                     std::int32_t net, std::int64_t via_diameter, std::int64_t clearance);

// Whether the track comes closer than `reach` to a keepout or no-route area
// that stops tracks on the layer. Validity of the geometry is not examined.
[[nodiscard]] bool SegmentEntersKeepout(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                                        std::int64_t reach);
// True on an invalid geometry, or when the track's swept square does not
// keep the outline margin inside the outline.
[[nodiscard]] bool SegmentLeavesBoard(const RoutingGeometry& geometry, Point start, Point end, std::int64_t reach);
// On the board and out of keepouts; copper of other nets and the angle are
// not examined.
[[nodiscard]] bool SegmentObeysHardRules(const RoutingGeometry& geometry, Point start, Point end, RoutingLayer layer,
                                         std::int64_t reach);

}  // namespace router::routing
