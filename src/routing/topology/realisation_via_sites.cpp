// Via sites: where a layer change of a section may put its via (on or
// beside a portal of its corridor), and where a pad via that does not fit on
// its pad may go instead (out along the section's own copper).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/int128.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/via_in_pad.h"
#include "routing/topology/realisation.h"
#include "routing/topology/realisation_internal.h"

namespace router::routing {
namespace {

using realisation_detail::IsViaSite;

// ChooseViaSite divides the portal's extent by its step, so a diameter of zero is replaced by this
// value. The two constants after it cap the search at 64 steps each way along the portal and 8
// rows on each side of it.
constexpr std::int64_t kStepWithoutVia = 100000;
constexpr std::int64_t kAlongRings = 64;
constexpr std::int64_t kBesideRows = 8;

Int128 Abs(Int128 value) { return value < 0 ? -value : value; }

// The portal's frame: its midpoint, its direction and its extent along the
// dominant axis. A candidate at (along, across) half-units of `scale` lies
// at M + (d * along - d⊥ * across) / (2L).
struct PortalFrame {
  Point middle;
  Int128 dx = 0;
  Int128 dy = 0;
  // Zero only when both ends coincide. At divides by it, so callers must rule that case out first.
  Int128 extent = 0;

  // The sums and differences are taken in 128 bits because two 64-bit coordinates may overflow
  // when added. The midpoint is truncated toward zero.
  PortalFrame(Point a, Point b)
      : middle{static_cast<std::int64_t>((static_cast<Int128>(a.x) + b.x) / 2),
               static_cast<std::int64_t>((static_cast<Int128>(a.y) + b.y) / 2)},
        dx(static_cast<Int128>(b.x) - a.x),
        dy(static_cast<Int128>(b.y) - a.y),
        extent(std::max(Abs(dx), Abs(dy))) {}

  // Arguments are half-units on the dominant axis. For a portal from (0, 0) to (1000, 0), At(200,
  // 0) gives 500 + 1000 * 200 / 2000 = 600, which is 100 past the midpoint. On a diagonal portal
  // the same call moves 100 on both axes, so real spacing grows with the slant.
  [[nodiscard]] Point At(Int128 along, Int128 across) const {
    return {static_cast<std::int64_t>(middle.x + (dx * along - dy * across) / (2 * extent)),
            static_cast<std::int64_t>(middle.y + (dy * along + dx * across) / (2 * extent))};
  }
};

}  // namespace

namespace realisation_detail {

// Diameter and drill are overridden independently: a rule with diameter 0 and drill 300 keeps the
// default diameter and takes the 300. Net 0, negative nets and nets beyond the rule table get the
// defaults.
ViaSize ViaSizeFor(const RoutingConfig& config, std::int32_t net) {
  ViaSize size{config.via_diameter, config.via_drill};
  if (net >= 1 && static_cast<std::uint64_t>(net) < config.net_rules.size()) {
    const NetRule& rule = config.net_rules[static_cast<std::size_t>(net)];
    if (rule.via_diameter > 0) size.diameter = rule.via_diameter;
    if (rule.via_drill > 0) size.drill = rule.via_drill;
  }
  return size;
}

std::int64_t SectionTrackWidth(const RoutingConfig& config, std::int32_t net) {
  const std::int64_t own = config.RuleFor(net).width;
  return own > 0 ? own : config.trace_width;
}

bool IsViaSite(const Board& board, const RoutingGeometry& geometry, const RoutingConfig& config, std::int32_t net,
               Point point) {
  const ViaSize size = ViaSizeFor(config, net);
  if (!CheckViaOnPads(board, geometry.pad_rectangles, config, point, size.diameter, size.drill, net).ok) return false;
  // Every layer of the stackup must accept the via, not only the two that the layer change joins.
  for (std::uint64_t i = 0; i < config.stackup.Count(); ++i) {
    if (!IsRoutingViaPlacementLegal(geometry, point, MakeRoutingLayer(i), net, size.diameter, config.clearance)) {
      return false;
    }
  }
  return true;
}

}  // namespace realisation_detail

// The first candidate that fits wins, so the order of the tries is the order of preference: spread
// position, midpoint, along the portal, then rows beside it.
std::optional<Point> ChooseViaSite(const Board& board, const RoutingGeometry& geometry, Point a, Point b,
                                   const RoutingConfig& config, std::int32_t net, std::uint64_t slot,
                                   std::uint64_t slots) {
  const PortalFrame frame(a, b);
  const auto fits = [&](Point candidate) { return IsViaSite(board, geometry, config, net, candidate); };

  // The vias that share one portal sit on its line one pitch apart,
  // symmetric about its midpoint.
  if (config.spread_layer_change_vias && frame.extent != 0 && std::max<std::uint64_t>(slot, 1) < slots) {
    const Int128 pitch = static_cast<Int128>(config.via_diameter) + config.clearance;
    // With a pitch of 800 and three slots, t is -2, 0 and 2, which At turns into offsets of -800,
    // 0 and 800. With two slots they are -400 and 400.
    const Int128 t = 2 * static_cast<Int128>(slot) + 1 - static_cast<Int128>(slots);
    const Point spread = frame.At(t * pitch, 0);
    if (fits(spread)) return spread;
    // Giving up here lets ChooseViaSiteNearPortal try other portals before it repeats this one
    // with the flag off.
    if (config.spread_vias_across_portals) return std::nullopt;
  }
  if (fits(frame.middle)) return frame.middle;

  const Int128 step = config.via_diameter == 0 ? kStepWithoutVia : config.via_diameter;
  // Since r * step never exceeds the extent, a candidate stays between the portal's ends. An
  // extent of 5000 and a step of 600 give 8 rings, the last one 2400 from the midpoint. A portal
  // shorter than one step gives none, which also keeps a zero extent away from At.
  const Int128 rings = std::min<Int128>(frame.extent / step, kAlongRings);
  if (rings <= 0) return std::nullopt;
  for (Int128 r = 1; r <= rings; ++r) {
    for (const int sign : {1, -1}) {
      const Point candidate = frame.At(sign * r * step, 0);
      if (fits(candidate)) return candidate;
    }
  }
  const Int128 rows = std::min<Int128>(rings, kBesideRows);
  for (Int128 q = 1; q <= rows; ++q) {
    for (const int side : {1, -1}) {
      for (Int128 j = 0; j <= rings; ++j) {
        for (const int sign : {1, -1}) {
          // With j at 0 both signs name the same point, so the second is skipped.
          if (j == 0 && sign < 0) continue;
          const Point candidate = frame.At(sign * j * step, side * q * step);
          if (fits(candidate)) return candidate;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<ViaSiteOnPortal> ChooseViaSiteNearPortal(const Board& board, const RoutingGeometry& geometry,
                                                       const geometry::RoutingPartition& partition,
                                                       const std::vector<geometry::PartitionEdge>& edges,
                                                       std::uint64_t edge, const RoutingConfig& config,
                                                       std::int32_t net, std::uint64_t hops, std::uint64_t slot,
                                                       std::uint64_t slots) {
  // An index outside the corridor or an edge naming an absent vertex counts as no site, so the
  // search goes on. The returned index is the portal actually used, which may differ from `edge`.
  const auto try_portal = [&](std::uint64_t index, const RoutingConfig& with) -> std::optional<ViaSiteOnPortal> {
    if (index >= edges.size()) return std::nullopt;
    const geometry::PartitionEdge& e = edges[index];
    if (e.a >= partition.vertices.size() || e.b >= partition.vertices.size()) return std::nullopt;
    const std::optional<Point> site =
        ChooseViaSite(board, geometry, partition.vertices[e.a], partition.vertices[e.b], with, net, slot, slots);
    if (!site) return std::nullopt;
    return ViaSiteOnPortal{*site, index};
  };
  if (auto site = try_portal(edge, config)) return site;
  const std::uint64_t count = edges.size();
  // Portals nearest first, the later one before the earlier; distances that
  // reach no portal either way are passed over.
  const std::uint64_t first_reaching = edge >= count ? edge - count + 1 : 1;
  // When `edge` is 7 and there are 5 portals, the walk starts at k = 3, which reaches portal 4.
  // The test against 0 ends the loop if k wraps around.
  for (std::uint64_t k = first_reaching; k <= hops && k != 0; ++k) {
    // Comparing k with count - edge avoids an overflow in edge + k.
    if (edge < count && k < count - edge) {
      if (auto site = try_portal(edge + k, config)) return site;
    }
    if (k <= edge) {
      if (auto site = try_portal(edge - k, config)) return site;
    }
    // Once neither direction has portals left the loop stops, so a huge `hops` costs no more than
    // the corridor's length.
    if (k >= edge && (edge >= count || k >= count - edge)) break;
  }
  // Spreading across portals tried only the spread positions above; the
  // portal itself still gets the full search before giving up.
  if (config.spread_vias_across_portals && slots > 1 && edge < edges.size()) {
    RoutingConfig local = config;
    local.spread_vias_across_portals = false;
    return try_portal(edge, local);
  }
  return std::nullopt;
}

std::optional<Escape> RoomAlongCopper(const Board& board, const RoutingGeometry& geometry,
                                      const std::vector<RouteSegment>& segments, bool from_start,
                                      const RoutingConfig& config, std::int32_t net, std::int64_t reach) {
  // The step is a quarter of the via but never below 25000, so the walk below always advances.
  const std::int64_t step = config.via_diameter >= 100000 ? config.via_diameter / 4 : 25000;
  std::int64_t walked = 0;
  for (std::size_t n = 0; n < segments.size() && walked <= reach; ++n) {
    const std::size_t index = from_start ? n : segments.size() - 1 - n;
    const RouteSegment& segment = segments[index];
    const Point entry = from_start ? segment.start : segment.end;
    const Point exit = from_start ? segment.end : segment.start;
    const double length = std::hypot(static_cast<double>(exit.x) - static_cast<double>(entry.x),
                                     static_cast<double>(exit.y) - static_cast<double>(entry.y));
    // Stepping restarts on each segment, and its entry point is not tried. With a step of 150000,
    // a segment of 400000 is tried at 150000 and 300000, and the next segment begins at 550000
    // walked.
    for (std::int64_t along = step; static_cast<double>(along) <= length && walked + along <= reach; along += step) {
      const auto short_of_exit = static_cast<std::int64_t>(length - static_cast<double>(along));
      const Point candidate = realisation_detail::PullBack(entry, exit, short_of_exit);
      if (IsViaSite(board, geometry, config, net, candidate)) return Escape{candidate, walked + along, index};
    }
    walked += static_cast<std::int64_t>(length);
  }
  return std::nullopt;
}

}  // namespace router::routing
