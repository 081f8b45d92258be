// Close via pairs: two vias of one net closer than the larger diameter are
// moved apart along the segments that leave them on another layer, in
// eighths of those segments, until they are one spacing apart.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "routing/legality/pad_escape.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"

namespace router::routing::optimisation {

namespace {

// Finds two vias of a net that stand too close, tries a fixed list of small shifts for them and
// hands each plausible proposal to the commit step. Linked pairs, joined directly by one segment,
// are worked until none can be improved; V pairs, whose segments meet at a common far end, follow.
// Segment and via indexes are found on the current route and used on a copy of it, so an admitted
// proposal makes them stale and the walk starts again. Both walks draw on one evaluation limit
// held in the result.
std::int64_t Spacing(const RouteVia& a, const RouteVia& b) { return std::max(a.diameter, b.diameter); }

// Strictly less: a pair exactly one spacing apart is not close and needs no move.
bool Close(Point a, Point b, std::int64_t spacing) { return RouteSegmentLengthNm(a, b) < spacing; }

// c + (f - c) * k / 8, truncating toward zero.
Point MovedTowards(Point c, Point f, std::int64_t eighths) {
  // The difference and its product are formed in 128 bits, as they can exceed 64. From 100 towards
  // 75 at three eighths gives 100 - 75 / 8 = 91. Zero eighths returns the centre itself.
  const auto step = [&](std::int64_t from, std::int64_t to) {
    return ClampToInt64(Int128{from} + (Int128{to} - Int128{from}) * eighths / 8);
  };
  return Point{step(c.x, f.x), step(c.y, f.y)};
}

// Moves the segment's ends that lie at `from` to `to`.
void MoveEnds(RouteSegment& segment, Point from, Point to) {
  // Two separate tests, so both ends move if both lie at the point; a segment that ends elsewhere
  // is left alone.
  if (segment.start == from) segment.start = to;
  if (segment.end == from) segment.end = to;
}

// A via here also joins something the route cannot move along with it, so the pair is passed over.
bool PinnedAt(const Board& board, Point point, std::int32_t net) {
  return FixedCopperTouches(board, point, net) || PadCentredAt(board, point, net);
}

// A new centre may not land on a pad unless it stays where it was.
bool LandsOnPad(const Board& board, Point moved, Point was) { return moved != was && PadContains(board, moved); }

// Hands a proposal to the commit step; false when the evaluation limit ends
// the operator instead.
enum class Proposed { Admitted, Refused, Limit };

// Counts a proposal before its outcome is known, so refused ones use up the limit too. The walks
// carry on with the same route reference after Refused, which requires Commit to leave the current
// route untouched when it returns false.
Proposed Propose(OptimisationState& state, const RoutePreview& proposal) {
  RouteOptimisationResult& result = state.result;
  if (result.via_spreads_evaluated >= state.policy.maximum_via_spreads) {
    state.limit_reached = true;
    return Proposed::Limit;
  }
  ++result.via_spreads_evaluated;
  if (!Commit(state, proposal, &result.via_spread_refusals)) return Proposed::Refused;
  ++result.close_via_pairs_spread;
  return Proposed::Admitted;
}

// One walk over the linked pairs; Admitted restarts it, Refused means the
// walk ended without an admission.
Proposed SpreadLinkedPairs(OptimisationState& state) {
  const Board& board = state.board;
  for (std::uint64_t k = 0; k < state.current.segments.size(); ++k) {
    const RoutePreview& route = state.current;
    const RouteSegment& link = route.segments[k];
    const std::int32_t net = link.net;
    const Point a = link.start;
    const Point b = link.end;
    const std::optional<std::uint64_t> via_a = SoleViaAt(route, a, net);
    const std::optional<std::uint64_t> via_b = SoleViaAt(route, b, net);
    // Both ends can find the same via, and there is then no pair to part.
    if (!via_a || !via_b || *via_a == *via_b) continue;
    if (PinnedAt(board, a, net) || PinnedAt(board, b, net)) continue;
    const std::int64_t spacing = Spacing(route.vias[*via_a], route.vias[*via_b]);
    if (!Close(a, b, spacing)) continue;
    // The link itself is skipped by its index; what remains at each centre must be exactly one
    // segment.
    const std::optional<SoleOutgoingSegment> out_a = FindSoleOutgoingSegment(route, k, a, net);
    const std::optional<SoleOutgoingSegment> out_b = FindSoleOutgoingSegment(route, k, b, net);
    if (!out_a || !out_b || out_a->index == out_b->index) continue;
    // Both vias must leave on one common layer other than the link's, so that each slides along
    // its outgoing segment while the link stretches after it.
    if (out_a->layer != out_b->layer || out_a->layer == link.layer) continue;
    // The first shift that is wide enough and admitted wins. With centres at 0 and 400, spacing
    // 600 and far ends at -800 and 1200, the pairs (0,1) and (1,0) give a gap of 500, and (0,2)
    // moves the second via to 600 and is proposed.
    for (const auto& [ka, kb] : SpreadStepFractions()) {
      const Point moved_a = MovedTowards(a, out_a->far_end, ka);
      const Point moved_b = MovedTowards(b, out_b->far_end, kb);
      if (LandsOnPad(board, moved_a, a) || LandsOnPad(board, moved_b, b)) continue;
      if (Close(moved_a, moved_b, spacing)) continue;
      RoutePreview proposal = route;
      proposal.segments[k].start = moved_a;
      proposal.segments[k].end = moved_b;
      MoveEnds(proposal.segments[out_a->index], a, moved_a);
      MoveEnds(proposal.segments[out_b->index], b, moved_b);
      proposal.vias[*via_a].position = moved_a;
      proposal.vias[*via_b].position = moved_b;
      const std::vector<std::uint64_t> moved{*via_a, *via_b};
      // The outgoing segments get shorter, so anything that touched the vacated stretch would come
      // loose. The two vias are exempt because they move along.
      if (!PreservesOutgoingContacts(board, state.config, route, proposal, out_a->index, moved) ||
          !PreservesOutgoingContacts(board, state.config, route, proposal, out_b->index, moved)) {
        continue;
      }
      const Proposed outcome = Propose(state, proposal);
      if (outcome != Proposed::Refused) return outcome;
    }
  }
  return Proposed::Refused;
}

// One walk over the V pairs, with the same meaning of the outcome.
Proposed SpreadVPairs(OptimisationState& state) {
  const Board& board = state.board;
  for (std::uint64_t i = 0; i < state.current.vias.size(); ++i) {
    // Starting at i + 1 visits each pair once and never sets a via against itself.
    for (std::uint64_t j = i + 1; j < state.current.vias.size(); ++j) {
      const RoutePreview& route = state.current;
      const RouteVia& via_a = route.vias[i];
      const RouteVia& via_b = route.vias[j];
      if (via_a.net != via_b.net) continue;
      const std::int32_t net = via_a.net;
      const Point a = via_a.position;
      const Point b = via_b.position;
      if (PinnedAt(board, a, net) || PinnedAt(board, b, net)) continue;
      const std::int64_t spacing = Spacing(via_a, via_b);
      if (!Close(a, b, spacing)) continue;
      const std::optional<std::vector<std::uint64_t>> at_a = EndpointSegmentsAt(route, a, net);
      const std::optional<std::vector<std::uint64_t>> at_b = EndpointSegmentsAt(route, b, net);
      // Exactly two segments per centre: one leg of the V and one that leaves. With more, a
      // further segment would be left behind at the old centre.
      if (!at_a || !at_b || at_a->size() != 2 || at_b->size() != 2) continue;
      // Fractions are the outer loop, so a small shift is tried with all role choices before a
      // larger one.
      for (const auto& [ka, kb] : SpreadStepFractions()) {
        for (std::size_t pi = 0; pi < 2; ++pi) {
          for (std::size_t qi = 0; qi < 2; ++qi) {
            const std::uint64_t p = (*at_a)[pi];
            const std::uint64_t q = (*at_b)[qi];
            const RouteSegment& seg_p = route.segments[p];
            const RouteSegment& seg_q = route.segments[q];
            // The indexes pi and qi choose which segment at each centre is the leg. The legs must
            // be distinct, on one layer and share their far end, the tip of the V, which stays
            // put.
            if (p == q || seg_p.layer != seg_q.layer || FarEnd(seg_p, a) != FarEnd(seg_q, b)) continue;
            const std::uint64_t p_other = (*at_a)[1 - pi];
            const std::uint64_t q_other = (*at_b)[1 - qi];
            const RouteSegment& out_p = route.segments[p_other];
            const RouteSegment& out_q = route.segments[q_other];
            // Both outgoing segments must leave the layer of the legs, but unlike in a linked pair
            // they may lie on different layers from each other.
            if (out_p.layer == seg_p.layer || out_q.layer == seg_p.layer) continue;
            const Point far_p = FarEnd(out_p, a);
            const Point far_q = FarEnd(out_q, b);
            const Point moved_a = MovedTowards(a, far_p, ka);
            const Point moved_b = MovedTowards(b, far_q, kb);
            if (LandsOnPad(board, moved_a, a) || LandsOnPad(board, moved_b, b)) continue;
            // Shifts stop at four eighths, so a via reaches the far end only when its outgoing
            // segment has no length.
            if (moved_a == far_p || moved_b == far_q || Close(moved_a, moved_b, spacing)) continue;
            RoutePreview proposal = route;
            // All four segments follow their via: the legs pivot about the tip and the outgoing
            // ones shorten.
            MoveEnds(proposal.segments[p], a, moved_a);
            MoveEnds(proposal.segments[p_other], a, moved_a);
            MoveEnds(proposal.segments[q], b, moved_b);
            MoveEnds(proposal.segments[q_other], b, moved_b);
            proposal.vias[i].position = moved_a;
            proposal.vias[j].position = moved_b;
            const std::vector<std::uint64_t> moved{i, j};
            if (!PreservesOutgoingContacts(board, state.config, route, proposal, p_other, moved) ||
                !PreservesOutgoingContacts(board, state.config, route, proposal, q_other, moved)) {
              continue;
            }
            const Proposed outcome = Propose(state, proposal);
            if (outcome != Proposed::Refused) return outcome;
          }
        }
      }
    }
  }
  return Proposed::Refused;
}

}  // namespace

// Holds all pairs from 0 to 4 eighths except (0,0), 5 * 5 - 1 = 24, so neither via passes the
// middle of its segment. The array is exactly filled: a change to the cap of 4 must change the
// size as well.
const std::array<std::pair<std::int64_t, std::int64_t>, 24>& SpreadStepFractions() {
  static const std::array<std::pair<std::int64_t, std::int64_t>, 24> fractions = [] {
    std::array<std::pair<std::int64_t, std::int64_t>, 24> list{};
    std::size_t n = 0;
    for (std::int64_t sum = 1; sum <= 8; ++sum) {
      // Ascending sums put the least total movement first, and within a sum the larger kb leads:
      // (0,1), (1,0), (0,2), (1,1), (2,0). From a sum of 5 on, kb starts at 4 and stops when the
      // other share would pass 4.
      for (std::int64_t kb = std::min<std::int64_t>(sum, 4); kb >= 0 && sum - kb <= 4; --kb) list[n++] = {sum - kb, kb};
    }
    return list;
  }();
  return fractions;
}

// An empty result covers both no segment at the point and an ambiguous one: a second segment
// ending there, a segment passing through, or an arc that ends there. Moving the via would detach
// any of these.
std::optional<SoleOutgoingSegment> FindSoleOutgoingSegment(const RoutePreview& route, std::uint64_t skip, Point point,
                                                           std::int32_t net) {
  std::optional<SoleOutgoingSegment> found;
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    if (i == skip || segment.net != net) continue;
    const bool at_start = segment.start == point;
    if (at_start || segment.end == point) {
      if (found) return std::nullopt;
      found = SoleOutgoingSegment{i, at_start ? segment.end : segment.start, segment.layer};
    } else if (PointOnSegment(point, segment.start, segment.end)) {
      // The point lies inside this segment, which has no end there that could follow the via.
      return std::nullopt;
    }
  }
  for (const RouteArc& arc : route.arcs) {
    if (arc.net == net && (arc.start == point || arc.end == point)) return std::nullopt;
  }
  return found;
}

// Here nothing ending at the point gives an empty list, not an empty optional; the latter means a
// segment passing through or an arc ending there. Callers must check both the optional and the
// size.
std::optional<std::vector<std::uint64_t>> EndpointSegmentsAt(const RoutePreview& route, Point point, std::int32_t net) {
  std::vector<std::uint64_t> ends;
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    if (segment.net != net) continue;
    if (segment.start == point || segment.end == point) {
      ends.push_back(i);
    } else if (PointOnSegment(point, segment.start, segment.end)) {
      return std::nullopt;
    }
  }
  for (const RouteArc& arc : route.arcs) {
    if (arc.net == net && (arc.start == point || arc.end == point)) return std::nullopt;
  }
  return ends;
}

// Compares one segment before and after a shift by index, so both routes must list their segments
// in the same order. Other copper is read from the old route and the board at its old place.
bool PreservesOutgoingContacts(const Board& board, const RoutingConfig& config, const RoutePreview& old_route,
                               const RoutePreview& new_route, std::uint64_t index,
                               const std::vector<std::uint64_t>& moved_vias) {
  const RouteSegment& before = old_route.segments[index];
  const RouteSegment& after = new_route.segments[index];
  const std::int32_t net = before.net;
  const RoutingLayer layer = before.layer;
  const RoutingStackup& stackup = config.stackup;
  // A contact that lay on the segment must still lie on it.
  const auto kept = [&](Point p) {
    // A point that never lay on the segment passes. If a segment from (0,0) to (800,0) now starts
    // at (200,0), a contact at (100,0) is lost and one at (500,0) is kept.
    return !PointOnSegment(p, before.start, before.end) || PointOnSegment(p, after.start, after.end);
  };
  const auto on_layer = [&](const std::string& name) {
    // Board copper names its layer by text; a name the stackup does not know matches nothing and
    // is ignored.
    const std::optional<RoutingLayer> found = stackup.Find(name);
    return found && *found == layer;
  };
  for (std::uint64_t i = 0; i < old_route.segments.size(); ++i) {
    const RouteSegment& other = old_route.segments[i];
    if (i == index || other.net != net || other.layer != layer) continue;
    if (!kept(other.start) || !kept(other.end)) return false;
  }
  for (const RouteArc& arc : old_route.arcs) {
    if (arc.net != net || arc.layer != layer) continue;
    if (!kept(arc.start) || !kept(arc.end)) return false;
  }
  for (std::uint64_t i = 0; i < old_route.vias.size(); ++i) {
    const RouteVia& via = old_route.vias[i];
    // The old centre of a moved via is vacated on purpose; without this exemption any real shift
    // would be refused.
    if (via.net != net || std::find(moved_vias.begin(), moved_vias.end(), i) != moved_vias.end()) continue;
    if (!kept(via.position)) return false;
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net || !PadOnLayer(stackup, pad, footprint, layer)) continue;
      // The pad's centre is what is tested, not the extent of its copper.
      if (!kept(board.PadBoardPosition(footprint, pad))) return false;
    }
  }
  for (const Track& track : board.tracks) {
    if (track.net != net || !on_layer(track.layer)) continue;
    if (!kept(track.start) || !kept(track.end)) return false;
  }
  for (const TrackArc& arc : board.track_arcs) {
    if (arc.net != net || !on_layer(arc.layer)) continue;
    if (!kept(arc.start) || !kept(arc.end)) return false;
  }
  for (const Via& via : board.vias) {
    // No layer test, as with the route's own vias above: a via of the net counts as a contact on
    // whichever layer the segment runs.
    if (via.net == net && !kept(via.position)) return false;
  }
  return true;
}

void SpreadCloseViaPairs(OptimisationState& state) {
  // Each further pass needs an admission, and each admission uses one evaluation, so the loop ends
  // at the limit at the latest. Limit leaves the whole operator, while Refused moves on to the V
  // pairs.
  while (true) {
    const Proposed outcome = SpreadLinkedPairs(state);
    if (outcome == Proposed::Limit) return;
    if (outcome == Proposed::Refused) break;
  }
  while (true) {
    const Proposed outcome = SpreadVPairs(state);
    // Refused and Limit both finish here; linked pairs are not walked again after a V pair has
    // moved.
    if (outcome != Proposed::Admitted) return;
  }
}

}  // namespace router::routing::optimisation
