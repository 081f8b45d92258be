// The relay operator: a via at a plain layer change goes together with the
// plain run of segments that leaves it on one layer, and a new path on the
// other layer joins the via's position to the run's far end.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "routing/legality/distance_kernels.h"
#include "routing/legality/pad_escape.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"
#include "routing/legality/free_space_path.h"

namespace router::routing::optimisation {

namespace {

// The distance from p to the closed segment, compared with a reach in
// squares of extended precision; equality touches.
bool WithinReach(Point p, const RouteSegment& segment, std::int64_t radius) {
  // Two pieces of copper overlap when their centrelines are closer than the sum of their half
  // widths. With a radius of 100 and a segment 200 wide the reach is 200, so an end 180 away
  // touches, although no points coincide.
  const long double reach = static_cast<long double>(radius) + static_cast<long double>(segment.width / 2);
  const long double ax = static_cast<long double>(segment.start.x);
  const long double ay = static_cast<long double>(segment.start.y);
  const long double dx = static_cast<long double>(segment.end.x) - ax;
  const long double dy = static_cast<long double>(segment.end.y) - ay;
  const long double px = static_cast<long double>(p.x) - ax;
  const long double py = static_cast<long double>(p.y) - ay;
  const long double length_squared = dx * dx + dy * dy;
  long double t = 0.0L;
  // t is where the foot of the perpendicular falls, 0 at the start and 1 at the end; clamping it
  // measures to the nearer end when the foot falls outside. A segment of zero length keeps t at 0,
  // which avoids a division by zero and measures to its single point.
  if (length_squared > 0.0L) t = std::clamp((px * dx + py * dy) / length_squared, 0.0L, 1.0L);
  const long double ex = px - t * dx;
  const long double ey = py - t * dy;
  return ex * ex + ey * ey <= reach * reach;
}

// The two ends are left out because joints between run segments, and the far end, are judged by
// the walk and by ProposeRelay. Only a meeting strictly between the ends makes a branch that the
// walk cannot see, since it looks at contacts only at segment ends.
bool TouchesInside(Point p, const RouteSegment& segment) {
  return p != segment.start && p != segment.end && PointOnSegment(p, segment.start, segment.end);
}

// A segment end of the run's layer that nothing else holds.
bool FreeEnd(const Board& board, const RoutePreview& route, std::uint64_t segment, Point point, std::int32_t net,
             RoutingLayer layer) {
  const PointContacts contacts = ContactsAt(route, point, net);
  // Any via at the point holds the end, as does an arc end on any layer; copper passing through
  // holds it only on the run's own layer.
  if (!contacts.vias.empty() || contacts.crossing_layers.count(layer) > 0 || contacts.arc_end) return false;
  for (const std::uint64_t other : contacts.ends) {
    // Another segment ending here on a different layer does not hold the end, since the test above
    // has already ruled out a via that could join the two.
    if (other != segment && route.segments[other].layer == layer) return false;
  }
  return !PadCentredAt(board, point, net) && !FixedCopperTouches(board, point, net);
}

// "RELAY_RUN_NOT_PLAIN" when copper of the net meets a run segment between
// its ends; "RELAY_RUN_TOUCHED" when a loose end of the net's copper on the
// run's layer lies within reach of the run; empty otherwise.
std::string RunContactRefusal(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                              const RelayKey& key, const RelayRun& run) {
  const std::int32_t net = key.net;
  const RoutingLayer layer = key.layer;
  // Board tracks carry their layer as a name while the route uses RoutingLayer, so the name goes
  // through the stackup first. A name the stackup does not find matches no layer.
  const auto resolves_to_layer = [&](const std::string& name) {
    const std::optional<RoutingLayer> found = config.stackup.Find(name);
    return found && *found == layer;
  };
  // This pass looks for exact meetings on the centreline, where removing the run would cut a
  // branch loose. It covers the whole run before the looser overlap pass below starts, so
  // "RELAY_RUN_NOT_PLAIN" wins when both would apply.
  for (const std::uint64_t index : run.segments) {
    const RouteSegment& s = route.segments[index];
    const auto inside = [&](Point p) { return TouchesInside(p, s); };
    for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
      const RouteSegment& other = route.segments[i];
      if (other.net != net || other.layer != layer || run.segment_set.count(i) > 0) continue;
      if (inside(other.start) || inside(other.end)) return "RELAY_RUN_NOT_PLAIN";
    }
    // Vias are compared by net and position alone, because one sitting on the run would lose its
    // connection there whichever layers it spans.
    for (const RouteVia& via : route.vias) {
      if (via.net == net && inside(via.position)) return "RELAY_RUN_NOT_PLAIN";
    }
    for (const RouteArc& arc : route.arcs) {
      if (arc.net == net && arc.layer == layer && (inside(arc.start) || inside(arc.end))) return "RELAY_RUN_NOT_PLAIN";
    }
    for (const Track& track : board.tracks) {
      if (track.net == net && (inside(track.start) || inside(track.end))) return "RELAY_RUN_NOT_PLAIN";
    }
    for (const Via& via : board.vias) {
      if (via.net == net && inside(via.position)) return "RELAY_RUN_NOT_PLAIN";
    }
    for (const Footprint& footprint : board.footprints) {
      for (const Pad& pad : footprint.pads) {
        if (pad.net != net || !PadOnLayer(config.stackup, pad, footprint, layer)) continue;
        if (inside(board.PadBoardPosition(footprint, pad))) return "RELAY_RUN_NOT_PLAIN";
      }
    }
  }
  // The radius is half the width of the copper that ends at p; WithinReach adds half the width of
  // the run segment, so overlap is found even where the centrelines never meet.
  const auto touches_run = [&](Point p, std::int64_t radius) {
    return std::any_of(run.segments.begin(), run.segments.end(),
                       [&](std::uint64_t index) { return WithinReach(p, route.segments[index], radius); });
  };
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& other = route.segments[i];
    if (other.net != net || other.layer != layer || run.segment_set.count(i) > 0) continue;
    for (const Point end : {other.start, other.end}) {
      // The far end is skipped because the new path arrives there too, so copper that ends at that
      // point stays joined. An end already held by other copper is skipped as well, since it does
      // not depend on overlapping the run.
      if (end == run.far_end || !FreeEnd(board, route, i, end, net, layer)) continue;
      if (touches_run(end, other.width / 2)) return "RELAY_RUN_TOUCHED";
    }
  }
  // Fixed tracks, and the arcs after them, are not put through FreeEnd: either of their ends
  // within reach refuses the run, unless it is the far end itself.
  for (const Track& track : board.tracks) {
    if (track.net != net || !resolves_to_layer(track.layer)) continue;
    for (const Point end : {track.start, track.end}) {
      if (end != run.far_end && touches_run(end, track.width / 2)) return "RELAY_RUN_TOUCHED";
    }
  }
  for (const RouteArc& arc : route.arcs) {
    if (arc.net != net || arc.layer != layer) continue;
    for (const Point end : {arc.start, arc.end}) {
      if (end != run.far_end && touches_run(end, arc.width / 2)) return "RELAY_RUN_TOUCHED";
    }
  }
  return std::string();
}

}  // namespace

// Collects what the route has of one net at an exact point, on all layers together; callers filter
// by layer themselves. Pads and fixed board copper are not included, so callers that care about
// them ask separately.
PointContacts ContactsAt(const RoutePreview& route, Point point, std::int32_t net) {
  PointContacts contacts;
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    if (segment.net != net) continue;
    // Ends are tested first, so a segment lands in ends or in crossing_layers but never in both,
    // and one of zero length is listed once. The crossings are kept as a set of layers, so two
    // segments crossing on one layer count as one entry.
    if (segment.start == point || segment.end == point) {
      contacts.ends.push_back(i);
    } else if (PointOnSegment(point, segment.start, segment.end)) {
      contacts.crossing_layers.insert(segment.layer);
    }
  }
  for (const RouteArc& arc : route.arcs) {
    if (arc.net == net && (arc.start == point || arc.end == point)) contacts.arc_end = true;
  }
  for (std::uint64_t i = 0; i < route.vias.size(); ++i) {
    if (route.vias[i].net == net && route.vias[i].position == point) contacts.vias.push_back(i);
  }
  return contacts;
}

// Returns the two segments that meet at the via, or nothing when the via does more than join one
// segment on one layer to one on another. Both the key list and the walk rely on this test, so a
// key's via is judged by the same rule when it is made and when it is used.
std::optional<std::pair<std::uint64_t, std::uint64_t>> PlainLayerChange(const Board& board, const RoutingConfig& config,
                                                                        const RoutePreview& route,
                                                                        std::uint64_t via_index) {
  const RouteVia& via = route.vias[via_index];
  // Only a via from the front to the back of the stackup qualifies.
  if (via.top != config.stackup.Front() || via.bottom != config.stackup.Back()) return std::nullopt;
  const PointContacts contacts = ContactsAt(route, via.position, via.net);
  // The via finds itself in contacts.vias, so a count of 1 means that no second via of the net
  // shares the position.
  if (contacts.vias.size() != 1 || !contacts.crossing_layers.empty() || contacts.arc_end || contacts.ends.size() != 2) {
    return std::nullopt;
  }
  const RouteSegment& a = route.segments[contacts.ends[0]];
  const RouteSegment& b = route.segments[contacts.ends[1]];
  // Two ends on one layer would mean the via changes nothing for them. A zero-length segment has
  // no far end to walk to.
  if (a.layer == b.layer || a.start == a.end || b.start == b.end) return std::nullopt;
  // Fixed copper or a pad at this point may depend on the via, so it has to stay.
  if (FixedCopperTouches(board, via.position, via.net) || PadContains(board, via.position)) return std::nullopt;
  return std::make_pair(contacts.ends[0], contacts.ends[1]);
}

std::vector<RelayKey> RelayKeys(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                                std::uint64_t& not_plain) {
  std::vector<RelayKey> keys;
  for (std::uint64_t i = 0; i < route.vias.size(); ++i) {
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> pair = PlainLayerChange(board, config, route, i);
    if (!pair) {
      ++not_plain;
      continue;
    }
    const RouteVia& via = route.vias[i];
    // Each plain via gives two keys, one per side, because either side's run can be the one that
    // moves to the other layer. A via joining layers A and B is tried once with the run on A and
    // once with the run on B.
    keys.push_back(RelayKey{via.net, via.position, route.segments[pair->first].layer});
    keys.push_back(RelayKey{via.net, via.position, route.segments[pair->second].layer});
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

Refusable<RelayRun> WalkRelayRun(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                                 const RelayKey& key) {
  std::optional<std::uint64_t> via;
  // A key names its via by net and position rather than by index, as indices shift whenever copper
  // is removed from the route.
  for (std::uint64_t i = 0; i < route.vias.size() && !via; ++i) {
    if (route.vias[i].net == key.net && route.vias[i].position == key.at) via = i;
  }
  if (!via) return Refused<RelayRun>("RELAY_VIA_GONE");
  const std::optional<std::pair<std::uint64_t, std::uint64_t>> pair = PlainLayerChange(board, config, route, *via);
  if (!pair) return Refused<RelayRun>("RELAY_VIA_NOT_PLAIN");
  RelayRun run;
  run.via = *via;
  std::uint64_t start = 0;
  // The key's layer picks the side to be walked; the segment on the other side supplies the target
  // layer. If neither side lies on that layer, the key no longer describes this via.
  if (route.segments[pair->first].layer == key.layer) {
    start = pair->first;
    run.target_layer = route.segments[pair->second].layer;
  } else if (route.segments[pair->second].layer == key.layer) {
    start = pair->second;
    run.target_layer = route.segments[pair->first].layer;
  } else {
    return Refused<RelayRun>("RELAY_VIA_GONE");
  }
  if (!config.stackup.Enabled(run.target_layer)) return Refused<RelayRun>("RELAY_LAYER_DISABLED");

  run.segments.push_back(start);
  run.segment_set.insert(start);
  run.width = route.segments[start].width;
  Point current = FarEnd(route.segments[start], key.at);
  // Walks from joint to joint until something other than a plain continuation is met. At a plain
  // joint exactly two segment ends lie on the run's layer, the one just walked and the next, with
  // no via, arc end, crossing, pad or fixed copper there. A dead end has one such end and a fork
  // has three, so both stop the walk and become the far end.
  while (true) {
    const PointContacts contacts = ContactsAt(route, current, key.net);
    std::vector<std::uint64_t> on_layer;
    for (const std::uint64_t end : contacts.ends) {
      if (route.segments[end].layer == key.layer) on_layer.push_back(end);
    }
    const bool plain_joint = on_layer.size() == 2 && contacts.vias.empty() && !contacts.arc_end &&
                             contacts.crossing_layers.count(key.layer) == 0 && !PadCentredAt(board, current, key.net) &&
                             !FixedCopperTouches(board, current, key.net);
    if (!plain_joint) break;
    const std::uint64_t next = on_layer[0] == run.segments.back() ? on_layer[1] : on_layer[0];
    const RouteSegment& segment = route.segments[next];
    // These cases refuse the run instead of ending it. A repeated segment would make the walk
    // circle for ever, and a change of width could not be kept, since the new path is laid in one
    // width. A run of exactly kMaximumRunSegments still passes if it ends there.
    if (run.segment_set.count(next) > 0 || run.segments.size() >= kMaximumRunSegments || segment.width != run.width ||
        segment.start == segment.end) {
      return Refused<RelayRun>("RELAY_RUN_NOT_PLAIN");
    }
    run.segments.push_back(next);
    run.segment_set.insert(next);
    current = FarEnd(segment, current);
  }
  run.far_end = current;
  // A run that closes on its own via leaves no two points for a new path to join.
  if (run.far_end == key.at) return Refused<RelayRun>("RELAY_RUN_NOT_PLAIN");
  std::string refusal = RunContactRefusal(board, config, route, key, run);
  if (!refusal.empty()) return Refused<RelayRun>(std::move(refusal));
  return Refusable<RelayRun>{std::move(run), std::string()};
}

std::uint64_t RunLengthNm(const RoutePreview& route, const RelayRun& run) {
  std::uint64_t length = 0;
  for (const std::uint64_t index : run.segments) {
    const RouteSegment& segment = route.segments[index];
    // The saturating sum stops at the largest value instead of wrapping, so an overlong run can
    // never look short.
    length = SaturatingSum(length, static_cast<std::uint64_t>(RouteSegmentLengthNm(segment.start, segment.end)));
  }
  return length;
}

std::int32_t BoundedMarginPercent(double bound_nm, double distance_nm) {
  // No straight distance bounds nothing: the widest window.
  if (!(distance_nm > 0.0)) return 100000;
  // A bound at or below the distance would give zero or a negative value under the root; it
  // becomes 0 here, and the clamp below then turns the margin into 1 percent.
  const double spare = std::max(bound_nm * bound_nm - distance_nm * distance_nm, 0.0);
  const double margin = std::ceil(std::sqrt(spare) * 0.5 * 100.0 / distance_nm);
  return static_cast<std::int32_t>(std::clamp(margin, 1.0, 100000.0));
}

Refusable<RelayProposal> ProposeRelay(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                                      const RoutingGeometry& geometry, const RelayKey& key, bool no_longer) {
  Refusable<RelayRun> walked = WalkRelayRun(board, config, route, key);
  if (!walked.value) return Refused<RelayProposal>(std::move(walked.refusal));
  // This reference points into walked, which must therefore stay alive and unmoved until the
  // proposal is built.
  const RelayRun& run = *walked.value;
  const RoutingStackup& stackup = config.stackup;

  const PointContacts far = ContactsAt(route, run.far_end, key.net);
  std::optional<std::uint64_t> far_via;
  if (far.vias.size() > 1) return Refused<RelayProposal>("RELAY_FAR_END_BRANCH");
  if (far.vias.size() == 1) {
    const RouteVia& via = route.vias[far.vias[0]];
    if (via.top != stackup.Front() || via.bottom != stackup.Back())
      return Refused<RelayProposal>("RELAY_FAR_END_BRANCH");
    // The far via goes too when everything else there already lies on the
    // target layer.
    const bool crossings_on_target = std::all_of(far.crossing_layers.begin(), far.crossing_layers.end(),
                                                 [&](RoutingLayer layer) { return layer == run.target_layer; });
    // The run's last segment is passed over because it is about to go. At least one other segment
    // or crossing must remain on the target layer, otherwise the far via stays and the new path
    // ends on it.
    bool others_on_target = true;
    std::uint64_t others = 0;
    for (const std::uint64_t end : far.ends) {
      if (end == run.segments.back()) continue;
      ++others;
      if (route.segments[end].layer != run.target_layer) others_on_target = false;
    }
    if (crossings_on_target && others_on_target && (others > 0 || !far.crossing_layers.empty()) && !far.arc_end &&
        !FixedCopperTouches(board, run.far_end, key.net) && !PadContains(board, run.far_end)) {
      far_via = far.vias[0];
    }
  } else {
    // Without a via, only a pad of the net centred on the far end can join the new path to the
    // rest. It must exist on the target layer: a pad found on other layers only gives
    // "RELAY_FAR_END_SURFACE_PAD", and no pad at all counts as a branch.
    bool any_pad = false;
    bool reachable = false;
    for (const Footprint& footprint : board.footprints) {
      for (const Pad& pad : footprint.pads) {
        if (pad.net != key.net || board.PadBoardPosition(footprint, pad) != run.far_end) continue;
        any_pad = true;
        if (pad.type != "np_thru_hole" && PadOnLayer(stackup, pad, footprint, run.target_layer)) reachable = true;
      }
    }
    if (!any_pad) return Refused<RelayProposal>("RELAY_FAR_END_BRANCH");
    if (!reachable) return Refused<RelayProposal>("RELAY_FAR_END_SURFACE_PAD");
  }

  const std::uint64_t run_length = RunLengthNm(route, run);
  FreeSpacePathOptions options{{60, 200, 600}, 900};
  // When the result may not grow, a path longer than the run is of no use, so the list of windows
  // is replaced by a single one sized from the run's length.
  if (no_longer) {
    const double distance =
        std::hypot(static_cast<double>(run.far_end.x - key.at.x), static_cast<double>(run.far_end.y - key.at.y));
    options.window_percents = {BoundedMarginPercent(static_cast<double>(run_length), distance)};
  }
  // The search gets half the run's width plus the clearance as its distance to keep. With a width
  // of 200 and a clearance of 150 that is 250 from the path's centreline.
  const FreeSpacePathResult path = FindFreeSpacePath(geometry, key.at, run.far_end, run.target_layer, key.net,
                                                     run.width / 2 + config.clearance, config.angle_policy, options);
  if (path.path.size() < 2) return Refused<RelayProposal>(no_longer ? "RELAY_NO_PATH_NO_LONGER" : "RELAY_NO_PATH");
  std::vector<RouteSegment> laid;
  for (std::size_t i = 0; i + 1 < path.path.size(); ++i) {
    const Point from = path.path[i];
    const Point to = path.path[i + 1];
    // Repeated points would become zero-length segments, which PlainLayerChange and the walk both
    // refuse. If nothing else is left, laid stays empty and the proposal is refused below.
    if (from == to) continue;
    if (!IsSupportedRouteSegment(from, to, config.angle_policy))
      return Refused<RelayProposal>("RELAY_ANGLE_UNSUPPORTED");
    laid.push_back(RouteSegment{from, to, run.target_layer, run.width, key.net});
  }
  if (laid.empty()) return Refused<RelayProposal>("RELAY_NO_PATH");

  RoutePreview relaid;
  // The run's indices refer to route, so copper is filtered by index while copying, and the new
  // segments are appended only afterwards.
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    if (run.segment_set.count(i) == 0) relaid.segments.push_back(route.segments[i]);
  }
  relaid.segments.insert(relaid.segments.end(), laid.begin(), laid.end());
  relaid.arcs = route.arcs;
  for (std::uint64_t i = 0; i < route.vias.size(); ++i) {
    if (i != run.via && (!far_via || i != *far_via)) relaid.vias.push_back(route.vias[i]);
  }
  relaid = WithoutIdleCopper(board, config, relaid, {key.net});
  // Length and via count are both taken after WithoutIdleCopper, so they include whatever else it
  // removed. If the key's via and the far via both go, the move counts at least 2 vias.
  const std::int64_t added = LengthDifference(CopperLengthLowerNm(relaid), CopperLengthLowerNm(route));
  if (no_longer && added > 0) return Refused<RelayProposal>("RELAY_LONGER");
  const ViaLengthMove move{key.net, key.at, key.layer, run.target_layer, route.vias.size() - relaid.vias.size(), added};
  return Refusable<RelayProposal>{RelayProposal{move, std::move(relaid)}, std::string()};
}

namespace {

// A proposal that passed its operator's own tests, waiting for the commit step.
struct ViaLengthCandidate {
  RelayKey key;
  RelayProposal proposal;
};

// Offers the candidates in order, more vias removed first and then cheaper
// per via, stably; the first kept one ends the offering. The vias it removed
// count in vias_removed.
std::optional<ViaLengthMove> OfferViaLengthCandidates(OptimisationState& state,
                                                      std::vector<ViaLengthCandidate>& candidates,
                                                      RefusalTally& tally) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const ViaLengthCandidate& a, const ViaLengthCandidate& b) {
    if (a.proposal.move.vias_removed != b.proposal.move.vias_removed) {
      return a.proposal.move.vias_removed > b.proposal.move.vias_removed;
    }
    return CheaperPerVia(a.proposal.move, b.proposal.move);
  });
  for (const ViaLengthCandidate& candidate : candidates) {
    // Commit replaces state.current when it succeeds, so the old count must be read first. The
    // std::min below keeps the unsigned difference at 0 should the count ever rise.
    const std::uint64_t vias_before = state.current.vias.size();
    if (!Commit(state, candidate.proposal.preview, &tally)) continue;
    state.result.vias_removed += vias_before - std::min(vias_before, state.current.vias.size());
    // The other candidates were built on the route as it was before this commit, so they are
    // dropped and the next round proposes afresh.
    return candidate.proposal.move;
  }
  return std::nullopt;
}

}  // namespace

// Each round proposes for all keys of the current route, keeps at most one candidate and starts
// again. It ends when there are no keys or candidates, when nothing is kept, on cancellation or at
// the operator's limit. Refusals are tallied in each round, so a via that stays refused is counted
// once per round.
void RunViaLengthRounds(OptimisationState& state, const ViaLengthOperator& step) {
  while (true) {
    // Rebuilt each round because the last commit changed the copper that new paths have to avoid.
    const RoutingGeometry geometry = GeometryWithRoute(state.board, state.config, state.current);
    std::uint64_t not_plain = 0;
    const std::vector<RelayKey> keys = RelayKeys(state.board, state.config, state.current, not_plain);
    // A via no key stands for is refused too, or an operator that applies
    // nothing on a board would show no reason for most of its vias.
    if (not_plain > 0) step.refusals["RELAY_VIA_NOT_PLAIN"] += not_plain;
    if (keys.empty()) return;
    std::vector<ViaLengthCandidate> candidates;
    bool limit = false;
    for (const RelayKey& key : keys) {
      // A cancelled run offers nothing more: the proposals gathered so far
      // would each need a validation.
      if (Cancelled(state)) return;
      KeyOutcome outcome = step.propose(geometry, key);
      Refusable<RelayProposal>& proposal = outcome.proposal;
      if (!proposal.value) {
        // An empty refusal without a value is how an operator reports that it has stopped, so it
        // is not tallied.
        if (!proposal.refusal.empty()) ++step.refusals[proposal.refusal];
      } else if (!RouteIsNoLonger(MeasureRouteQuality(proposal.value->preview), state.quality)) {
        ++step.refusals[step.longer_code];
      } else {
        candidates.push_back(ViaLengthCandidate{key, std::move(*proposal.value)});
      }
      if (outcome.stop) {
        state.limit_reached = true;
        limit = true;
        break;
      }
    }
    if (candidates.empty()) return;
    const std::optional<ViaLengthMove> kept = OfferViaLengthCandidates(state, candidates, step.refusals);
    if (!kept) return;
    ++step.applied;
    step.kept.push_back(*kept);
    // The candidates gathered before a limit are still offered; then the operator ends.
    if (limit) return;
  }
}

void ApplyRelays(OptimisationState& state) {
  const std::int64_t started = SteadyNow();
  RouteOptimisationResult& result = state.result;
  const ViaLengthOperator relays{
      [&](const RoutingGeometry& geometry, const RelayKey& key) {
        // The count runs on across rounds, so the limit holds for the whole call. With a maximum
        // of 3 and two plain vias, which give four keys, the fourth call stops the round and the
        // first three proposals can still be offered.
        if (result.relays_proposed >= state.policy.maximum_relay_proposals) return KeyOutcome{{}, true};
        ++result.relays_proposed;
        // state.current is read at the time of the call, so each round works on the route left by
        // the last commit.
        return KeyOutcome{ProposeRelay(state.board, state.config, state.current, geometry, key, true), false};
      },
      result.relay_refusals, "RELAY_LONGER", result.relays_applied, result.relays_kept};
  RunViaLengthRounds(state, relays);
  result.runtime_split_ns.relay += SteadyNow() - started;
}

}  // namespace router::routing::optimisation
