// Layer excursions: a single segment dipping onto another layer between two
// vias while the copper on both sides stays on one layer is moved back onto
// that layer and both vias go. Also the point tests on copper that the via
// operators share.

#include <cstdint>
#include <set>
#include <vector>

#include "geometry/board_outline.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"

namespace router::routing {

// Layers are not compared. A track of the net counts anywhere along its length, an arc only at its
// two ends and a via only at its exact position.
bool FixedCopperTouches(const Board& board, Point point, std::int32_t net) {
  for (const Track& track : board.tracks) {
    if (track.net == net && PointOnSegment(point, track.start, track.end)) return true;
  }
  for (const TrackArc& arc : board.track_arcs) {
    if (arc.net == net && (arc.start == point || arc.end == point)) return true;
  }
  for (const Via& via : board.vias) {
    if (via.net == net && via.position == point) return true;
  }
  return false;
}

// Takes no net or layer: a pad of any net counts, and so does a point on the pad's edge.
bool PadContains(const Board& board, Point point) {
  std::vector<Point> outline(4);
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      const auto corners = board.PadBoardCorners(footprint, pad);
      outline.assign(corners.begin(), corners.end());
      if (geometry::PointInOrOnPolygon(point, outline)) return true;
    }
  }
  return false;
}

bool PadCentredAt(const Board& board, Point point, std::int32_t net) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == net && board.PadBoardPosition(footprint, pad) == point) return true;
    }
  }
  return false;
}

// Adds to the caller's set without clearing it. `skip` leaves out the segment under examination,
// whose own layer would otherwise appear at both of its ends.
void AddTouchingLayers(const RoutePreview& route, std::uint64_t skip, Point point, std::int32_t net,
                       std::set<RoutingLayer>& layers) {
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    if (i == skip || segment.net != net) continue;
    if (PointOnSegment(point, segment.start, segment.end)) layers.insert(segment.layer);
  }
  for (const RouteArc& arc : route.arcs) {
    if (arc.net == net && (arc.start == point || arc.end == point)) layers.insert(arc.layer);
  }
}

namespace optimisation {

// No via and two or more vias both give no value, so a caller that gets an index knows that
// removing it leaves no other route via of the net at the point.
std::optional<std::uint64_t> SoleViaAt(const RoutePreview& route, Point point, std::int32_t net) {
  std::optional<std::uint64_t> found;
  for (std::uint64_t i = 0; i < route.vias.size(); ++i) {
    if (route.vias[i].net != net || route.vias[i].position != point) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

namespace {

// The proposal for segment k, when it is a layer excursion.
std::optional<RoutePreview> ExcursionCollapse(const OptimisationState& state, std::uint64_t k) {
  const RoutePreview& route = state.current;
  const RouteSegment& segment = route.segments[k];
  const Point a = segment.start;
  const Point b = segment.end;
  if (a == b) return std::nullopt;
  // A proposal edits only the route, while board copper of the net at either end may lie on any
  // layer and rely on the via there.
  if (FixedCopperTouches(state.board, a, segment.net) || FixedCopperTouches(state.board, b, segment.net)) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> via_a = SoleViaAt(route, a, segment.net);
  const std::optional<std::uint64_t> via_b = SoleViaAt(route, b, segment.net);
  if (!via_a || !via_b || *via_a == *via_b) return std::nullopt;
  std::set<RoutingLayer> at_a;
  std::set<RoutingLayer> at_b;
  AddTouchingLayers(route, k, a, segment.net, at_a);
  AddTouchingLayers(route, k, b, segment.net, at_b);
  // Each end must see one and the same layer. A segment on layer 1 with layer 0 copper at both
  // ends gives {0} and {0} and passes; an end with no other route copper gives an empty set, and
  // one where two layers meet gives two, and both are refused.
  if (at_a.size() != 1 || at_b.size() != 1 || *at_a.begin() != *at_b.begin()) return std::nullopt;
  const RoutingLayer layer = *at_a.begin();
  if (layer == segment.layer) return std::nullopt;
  RoutePreview proposal = route;
  proposal.segments[k].layer = layer;
  // The higher index is erased first so that the lower one stays valid: with vias 2 and 5, erasing
  // 2 first would move via 5 to place 4.
  const std::uint64_t higher = std::max(*via_a, *via_b);
  const std::uint64_t lower = std::min(*via_a, *via_b);
  proposal.vias.erase(proposal.vias.begin() + static_cast<std::ptrdiff_t>(higher));
  proposal.vias.erase(proposal.vias.begin() + static_cast<std::ptrdiff_t>(lower));
  return proposal;
}

}  // namespace

void CollapseLayerExcursions(OptimisationState& state) {
  RouteOptimisationResult& result = state.result;
  std::uint64_t k = 0;
  while (k < state.current.segments.size()) {
    const std::optional<RoutePreview> proposal = ExcursionCollapse(state, k);
    if (!proposal) {
      ++k;
      continue;
    }
    // The limit is tested only once a proposal exists, so a walk that finds no further excursion
    // ends without reporting the limit as reached.
    if (result.layer_excursions_evaluated >= state.policy.maximum_layer_excursions) {
      state.limit_reached = true;
      return;
    }
    ++result.layer_excursions_evaluated;
    if (Commit(state, *proposal)) {
      result.vias_removed += 2;
      ++result.layer_excursions_collapsed;
      // A collapse changes the layer seen at neighbouring segments, so one already passed may now
      // qualify and the walk starts over. A refused proposal only moves on to the next segment.
      k = 0;
    } else {
      ++k;
    }
  }
}

}  // namespace optimisation

}  // namespace router::routing
