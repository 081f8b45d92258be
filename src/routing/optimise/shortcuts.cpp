// The shortcut operator: where exactly two straight segments of one net,
// layer and width meet end to end, one straight segment between their far
// ends replaces them. Legal replacements are proposed as one batch per
// sweep; a refused batch is split by net.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "geometry/board_outline.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/pad_escape.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"

namespace router::routing::optimisation {

namespace {

using JointKey = std::tuple<std::int32_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t>;

bool SegmentHolds(const RouteSegment& segment, Point point) {
  return PointOnSegment(point, segment.start, segment.end);
}

// Squares are taken in long double because the square of a large nanometre difference would
// overflow 64 bits.
long double Squared(long double x, long double y) { return x * x + y * y; }

// Whether the replacement meets the remaining copper of its net at an acute
// angle at `a`, looking towards `o`.
bool AcuteAt(const Board& board, const RoutingConfig& config, const RoutePreview& route, std::uint64_t first,
             std::uint64_t second, const RouteSegment& segment, Point a, Point o) {
  // Both this vector and the arms below start at `a`, so the sign of their dot product tells acute
  // from right or obtuse.
  const std::int64_t dx = o.x - a.x;
  const std::int64_t dy = o.y - a.y;
  const long double width = static_cast<long double>(segment.width);
  // A replacement shorter than its own width makes no acute join.
  if (Squared(dx, dy) < width * width) return false;
  // Tests distance <= diameter / 2 without a root or a halved integer, border included: diameter
  // 600 at distance 300 gives 360000 >= 360000, which is inside.
  const auto inside_via = [&](Point centre, std::int64_t diameter) {
    const long double d = static_cast<long double>(diameter);
    return d * d >= 4.0L * Squared(static_cast<long double>(a.x - centre.x), static_cast<long double>(a.y - centre.y));
  };
  // An end covered by a via of its own net makes no acute join. The via's layers are not
  // consulted, whereas a pad below must be on the segment's layer.
  for (const RouteVia& via : route.vias) {
    if (via.net == segment.net && inside_via(via.position, via.diameter)) return false;
  }
  for (const Via& via : board.vias) {
    if (via.net == segment.net && inside_via(via.position, via.diameter)) return false;
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != segment.net || !PadOnLayer(config.stackup, pad, footprint, segment.layer)) continue;
      const auto corners = board.PadBoardCorners(footprint, pad);
      if (geometry::PointInOrOnPolygon(a, std::vector<Point>(corners.begin(), corners.end()))) return false;
    }
  }
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    // The two segments being replaced vanish with the shortcut, so their angles to it do not
    // matter.
    if (i == first || i == second) continue;
    const RouteSegment& other = route.segments[i];
    if (other.net != segment.net || other.layer != segment.layer) continue;
    std::vector<Point> arms;
    if (other.start == a) {
      arms.push_back(other.end);
    } else if (other.end == a) {
      arms.push_back(other.start);
    } else if (SegmentHolds(other, a)) {
      // A segment running through the point leaves copper on both sides, so both directions are
      // tested. Unless it crosses at a right angle, one of them points towards the replacement.
      arms = {other.start, other.end};
    }
    const long double own_width = static_cast<long double>(other.width);
    for (const Point end : arms) {
      const std::int64_t vx = end.x - a.x;
      const std::int64_t vy = end.y - a.y;
      // An arm shorter than its own width does not count; a right angle is not acute.
      if (Squared(vx, vy) < own_width * own_width) continue;
      const long double dot = static_cast<long double>(dx) * vx + static_cast<long double>(dy) * vy;
      // With the replacement heading to (100, 0), an arm to (50, 50) gives 5000 and is acute, an
      // arm to (0, 80) gives 0 and is not.
      if (dot > 0.0L) return true;
    }
  }
  return false;
}

// Walks the candidates in order and keeps each legal one whose two segments
// are still unused.
std::vector<ShortcutCandidate> ChooseBatch(const RoutingGeometry& geometry, const RoutingConfig& config,
                                           const std::vector<ShortcutCandidate>& candidates,
                                           std::set<std::int32_t>& touched_nets) {
  std::set<std::uint64_t> used;
  std::vector<ShortcutCandidate> batch;
  for (const ShortcutCandidate& candidate : candidates) {
    // A segment can be consumed only once. In a chain of segments 0, 1 and 2, the joints offer 0+1
    // and 1+2; the earlier legal candidate wins and the other has to wait for a later search. An
    // illegal candidate does not reserve its segments.
    if (used.count(candidate.first) > 0 || used.count(candidate.second) > 0) continue;
    const RouteSegment& segment = candidate.segment;
    // The distance handed over is measured from the centre line: half the width plus the
    // clearance, so width 250 and clearance 200 ask for 325.
    if (!IsRoutingSegmentLegal(geometry, segment.start, segment.end, segment.layer, segment.net,
                               segment.width / 2 + config.clearance, config.angle_policy)) {
      continue;
    }
    used.insert(candidate.first);
    used.insert(candidate.second);
    batch.push_back(candidate);
    touched_nets.insert(segment.net);
  }
  return batch;
}

// The batch's indices must refer to this very route. Kept segments close up and the replacements
// go to the end, so indices found on the old route do not fit the new one.
RoutePreview WithShortcuts(const RoutePreview& route, const std::vector<ShortcutCandidate>& batch) {
  std::set<std::uint64_t> replaced;
  for (const ShortcutCandidate& candidate : batch) {
    replaced.insert(candidate.first);
    replaced.insert(candidate.second);
  }
  RoutePreview proposal;
  proposal.arcs = route.arcs;
  proposal.vias = route.vias;
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    if (replaced.count(i) == 0) proposal.segments.push_back(route.segments[i]);
  }
  for (const ShortcutCandidate& candidate : batch) proposal.segments.push_back(candidate.segment);
  return proposal;
}

}  // namespace

// Used to keep shortcuts from changing the segment that arrives at an SMD pad's centre. The match
// is exact, so an end elsewhere on the pad is not protected.
bool ProtectedSmdTerminalAt(const Board& board, Point point, std::int32_t net) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net || pad.type != "smd") continue;
      // A pad whose own position is (0, 0) is passed over and gives no protection.
      if (pad.position.x == 0 && pad.position.y == 0) continue;
      if (board.PadBoardPosition(footprint, pad) == point) return true;
    }
  }
  return false;
}

// Checks that whatever touched the two old centre lines still touches the new one. It looks at
// other segments' ends, arc ends, vias and pad centres of the net.
bool PreservesContacts(const Board& board, const RoutePreview& route, const ShortcutCandidate& candidate) {
  const RouteSegment& first = route.segments[candidate.first];
  const RouteSegment& second = route.segments[candidate.second];
  const RouteSegment& replacement = candidate.segment;
  const std::int32_t net = replacement.net;
  // A point on neither old segment has nothing to lose and passes. When (0, 0)-(100, 0)-(100, 100)
  // becomes a diagonal, a via at (100, 0) lay on the old copper but is off the new, so the
  // candidate fails.
  const auto survives = [&](Point p) {
    return !(SegmentHolds(first, p) || SegmentHolds(second, p)) || SegmentHolds(replacement, p);
  };
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& other = route.segments[i];
    if (i == candidate.first || i == candidate.second) continue;
    if (other.net != net || other.layer != replacement.layer) continue;
    if (!survives(other.start) || !survives(other.end)) return false;
  }
  for (const RouteArc& arc : route.arcs) {
    if (arc.net != net || arc.layer != replacement.layer) continue;
    if (!survives(arc.start) || !survives(arc.end)) return false;
  }
  // Vias and pads are tested on every layer, not just the replacement's, which can refuse a
  // shortcut but never admits one for a lost contact there.
  for (const RouteVia& via : route.vias) {
    if (via.net == net && !survives(via.position)) return false;
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == net && !survives(board.PadBoardPosition(footprint, pad))) return false;
    }
  }
  return true;
}

bool MakesAcuteJoin(const Board& board, const RoutingConfig& config, const RoutePreview& route, std::uint64_t first,
                    std::uint64_t second, const RouteSegment& segment) {
  return AcuteAt(board, config, route, first, second, segment, segment.start, segment.end) ||
         AcuteAt(board, config, route, first, second, segment, segment.end, segment.start);
}

std::vector<ShortcutCandidate> FindShortcutCandidates(const Board& board, const RoutePreview& route,
                                                      const RoutingConfig& config, std::optional<std::int32_t> net,
                                                      bool refuse_acute, std::uint64_t& evaluated) {
  // Layer and width are part of the key, so only segments that can merge into one meet under it.
  // The ordered map also makes the visiting order repeatable.
  std::map<JointKey, std::vector<std::uint64_t>> joints;
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    if (net && segment.net != *net) continue;
    for (const Point end : {segment.start, segment.end}) {
      // A segment whose ends coincide enters its index twice under one key, which is why the two
      // indices are compared below.
      joints[JointKey{segment.net, segment.layer, segment.width, end.x, end.y}].push_back(i);
    }
  }
  std::vector<ShortcutCandidate> candidates;
  for (const auto& [key, ends] : joints) {
    // One entry is a loose end and three or more are a branch; neither can be bridged by one
    // segment. Copper of another layer or width has its own key and is caught by PreservesContacts
    // instead.
    if (ends.size() != 2 || ends[0] == ends[1]) continue;
    ++evaluated;
    const Point joint{std::get<3>(key), std::get<4>(key)};
    const RouteSegment& first = route.segments[ends[0]];
    const RouteSegment& second = route.segments[ends[1]];
    const Point from = FarEnd(first, joint);
    const Point to = FarEnd(second, joint);
    // Both segments connect the same two points, so the replacement would have no length.
    if (from == to) continue;
    if (ProtectedSmdTerminalAt(board, from, first.net) || ProtectedSmdTerminalAt(board, to, first.net)) continue;
    if (!IsSupportedRouteSegment(from, to, config.angle_policy)) continue;
    const auto length = static_cast<std::uint64_t>(RouteSegmentLengthNm(from, to));
    const std::uint64_t legs =
        SaturatingSum(static_cast<std::uint64_t>(RouteSegmentLengthNm(first.start, first.end)),
                      static_cast<std::uint64_t>(RouteSegmentLengthNm(second.start, second.end)));
    // Equal length is allowed: (0, 0)-(100, 0)-(250, 0) merges into one segment with saving 0,
    // which still lowers the primitive count. The test also keeps the unsigned subtraction below
    // from wrapping.
    if (length > legs) continue;
    ShortcutCandidate candidate{ends[0], ends[1], RouteSegment{from, to, first.layer, first.width, first.net},
                                legs - length, joint};
    // Vias of the net on any layer take part, including those the old segments did not touch,
    // because the new line may run into one off its centre.
    const bool vias_centred = std::all_of(route.vias.begin(), route.vias.end(), [&](const RouteVia& via) {
      return via.net != first.net ||
             ViaSegmentContactIsCentred(via.position, via.diameter / 2, from, to, first.width / 2);
    });
    if (!vias_centred) continue;
    if (!PreservesContacts(board, route, candidate)) continue;
    if (refuse_acute && MakesAcuteJoin(board, config, route, candidate.first, candidate.second, candidate.segment)) {
      continue;
    }
    candidates.push_back(candidate);
  }
  // The largest saving comes first because ChooseBatch takes candidates greedily. The remaining
  // keys settle ties, so the same route yields the same batch.
  std::sort(candidates.begin(), candidates.end(), [](const ShortcutCandidate& a, const ShortcutCandidate& b) {
    if (a.saving_nm != b.saving_nm) return a.saving_nm > b.saving_nm;
    return std::tie(a.segment.net, a.joint.x, a.joint.y, a.first, a.second) <
           std::tie(b.segment.net, b.joint.x, b.joint.y, b.first, b.second);
  });
  return candidates;
}

// False is returned only when the last permitted sweep still changed the route. True also covers a
// cancelled run, a budget of zero sweeps and an invalid geometry, so it does not by itself prove
// that no shortcut is left.
bool ApplyShortcuts(OptimisationState& state) {
  const RouteOptimisationPolicy& policy = state.policy;
  RouteOptimisationResult& result = state.result;
  if (policy.shortcut_sweeps == 0) return true;
  for (std::uint64_t sweep = 0; sweep < policy.shortcut_sweeps; ++sweep) {
    if (Cancelled(state)) return true;
    ++result.sweeps;
    // Built anew in each sweep, since a commit in the previous one has changed the copper that
    // candidates are checked against.
    const RoutingGeometry geometry = GeometryWithRoute(state.board, state.config, state.current);
    const std::vector<ShortcutCandidate> candidates = FindShortcutCandidates(
        state.board, state.current, state.config, std::nullopt, policy.acute_corner_floor, result.shortcuts_evaluated);
    if (!geometry.Valid()) return true;
    std::set<std::int32_t> touched_nets;
    const std::vector<ShortcutCandidate> batch = ChooseBatch(geometry, state.config, candidates, touched_nets);
    result.shortcuts_proposed += batch.size();
    if (batch.empty()) return true;
    // The whole batch is offered first. Once it is kept, the candidates' indices are stale, so the
    // next sweep searches again.
    if (Commit(state, WithShortcuts(state.current, batch))) continue;

    ++result.shortcut_batches_split;
    bool any_admitted = false;
    // One net's shortcuts may have sunk the batch for all, so each net that took part is offered
    // separately.
    for (const std::int32_t net : touched_nets) {
      // Counts into a local that is dropped, so the repeated search does not inflate the evaluated
      // total.
      std::uint64_t own_count = 0;
      // The candidates are searched again rather than filtered from the batch: a commit for an
      // earlier net in this loop renumbers the segments.
      const std::vector<ShortcutCandidate> net_candidates =
          FindShortcutCandidates(state.board, state.current, state.config, net, policy.acute_corner_floor, own_count);
      std::set<std::int32_t> unused;
      const std::vector<ShortcutCandidate> net_batch = ChooseBatch(geometry, state.config, net_candidates, unused);
      if (net_batch.empty()) continue;
      if (Commit(state, WithShortcuts(state.current, net_batch))) {
        ++result.shortcut_net_batches_accepted;
        any_admitted = true;
      }
    }
    // With nothing admitted the route is as it was at the start of the sweep, and another sweep
    // would repeat the same refusals.
    if (!any_admitted) return true;
  }
  return false;
}

}  // namespace router::routing::optimisation
