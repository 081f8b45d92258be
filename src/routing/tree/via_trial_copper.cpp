/*
 * Follows runs of one net's routed copper and builds the copper that is left once such runs are
 * ripped. A walker indexes the net's segments by the exact coordinates of their ends, then goes
 * from point to point and gathers what it passes into a ViaChain. One entry starts it at a via,
 * the other at segments that new copper comes too near. A chain names segments by index, so it
 * must be subtracted from the same `routed` it was walked on.
 */
#include "routing/tree/via_trial_copper.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "routing/model/preview_copper.h"

namespace router::routing {
namespace {

// Projects p onto a-b and clamps t so that the nearest point stays on the segment. For p (0,5), a
// (3,1) and b (9,1), t is -18/36 = -0.5 and becomes 0, so the result is the square to a: 9 + 16 =
// 25. A segment of no length takes t = 0, which avoids a division by zero.
double SquaredDistance(Point p, Point a, Point b) {
  const double dx = static_cast<double>(b.x - a.x);
  const double dy = static_cast<double>(b.y - a.y);
  const double length = dx * dx + dy * dy;
  double t = length == 0 ? 0 : (static_cast<double>(p.x - a.x) * dx + static_cast<double>(p.y - a.y) * dy) / length;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = static_cast<double>(a.x) + t * dx - static_cast<double>(p.x);
  const double ey = static_cast<double>(a.y) + t * dy - static_cast<double>(p.y);
  return ex * ex + ey * ey;
}

// Whether two segments' centre lines cross or come within `reach`.
bool SegmentsWithin(const RouteSegment& a, const RouteSegment& b, double reach) {
  const auto side = [](Point o, Point p, Point q) {
    const double cross = static_cast<double>(p.x - o.x) * static_cast<double>(q.y - o.y) -
                         static_cast<double>(p.y - o.y) * static_cast<double>(q.x - o.x);
    return (cross > 0) - (cross < 0);
  };
  // A true crossing has each segment's ends on opposite sides of the other. A mere touch makes a
  // product 0 and is left to the distances below.
  if (side(a.start, a.end, b.start) * side(a.start, a.end, b.end) < 0 &&
      side(b.start, b.end, a.start) * side(b.start, b.end, a.end) < 0) {
    return true;
  }
  // Segments that do not cross are nearest at an end of one of them, so the four ends are enough
  // to test.
  const double squared = reach * reach;
  return SquaredDistance(a.start, b.start, b.end) <= squared || SquaredDistance(a.end, b.start, b.end) <= squared ||
         SquaredDistance(b.start, a.start, a.end) <= squared || SquaredDistance(b.end, a.start, a.end) <= squared;
}

// The walks along one net's routed segments that CopperThroughVia and
// CopperMeeting take: from a point along a segment and on, as far as a
// pad of the net or a point where other than two of its segments meet.
class RunWalker {
 public:
  RunWalker(const Board& board, const RoutePreview& routed, std::int32_t net)
      : board_(board), routed_(routed), net_(net) {
    for (std::size_t i = 0; i < routed.segments.size(); ++i) {
      const RouteSegment& segment = routed.segments[i];
      if (segment.net != net) continue;
      // Layers are not part of the key, so two segments on different layers that end at a via
      // count as meeting there.
      ends_[{segment.start.x, segment.start.y}].push_back(i);
      ends_[{segment.end.x, segment.end.y}].push_back(i);
    }
  }

  const std::vector<std::size_t>& At(Point point) const {
    // Lets a point without segments return a reference that stays valid after the call.
    static const std::vector<std::size_t> kNone;
    const auto found = ends_.find({point.x, point.y});
    return found == ends_.end() ? kNone : found->second;
  }

  // One segment is a loose end and three or more are a junction. Walk relies on false meaning
  // exactly two entries at the point.
  bool Stops(Point point) const {
    if (At(point).size() != 2) return true;
    for (const Footprint& footprint : board_.footprints) {
      for (const Pad& pad : footprint.pads) {
        if (pad.net == net_ && board_.PadCopperJoins(footprint, pad, point)) return true;
      }
    }
    return false;
  }

  bool ViaAt(Point point) const {
    return std::any_of(routed_.vias.begin(), routed_.vias.end(), [&](const RouteVia& other) {
      return other.net == net_ && other.position == point;
    });
  }

  bool Taken(std::size_t segment) const { return taken_.count(segment) != 0; }

  void AddVia(Point at) {
    if (std::find(chain_vias_.begin(), chain_vias_.end(), at) == chain_vias_.end()) chain_vias_.push_back(at);
  }

  // From `from` along segment `first` and on; a walk that comes back to
  // `origin` ends there.
  void Walk(std::size_t first, Point from, Point origin) {
    std::size_t segment = first;
    // The insert records the segment and also ends the walk at one taken before. After a walk
    // round a closed loop, the walk the other way therefore stops at once.
    while (taken_.insert(segment).second) {
      const RouteSegment& piece = routed_.segments[segment];
      const Point to = piece.start == from ? piece.end : piece.start;
      // This comes before the via is added, so a via at a pad or junction where the run ends stays
      // out of the chain. It also comes before next[0] and next[1] are read, which need two
      // entries.
      if (to == origin || Stops(to)) break;
      if (ViaAt(to)) AddVia(to);
      const std::vector<std::size_t>& next = At(to);
      segment = next[0] == segment ? next[1] : next[0];
      from = to;
    }
  }

  ViaChain Chain() const {
    ViaChain chain;
    // The set hands the indices over in ascending order, which the binary searches in WithoutChain
    // and WithoutRipped depend on.
    chain.segments.assign(taken_.begin(), taken_.end());
    chain.vias = chain_vias_;
    return chain;
  }

 private:
  const Board& board_;
  const RoutePreview& routed_;
  std::int32_t net_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> ends_;
  std::set<std::size_t> taken_;
  std::vector<Point> chain_vias_;
};

}  // namespace

RoutePreview WithoutNets(const RoutePreview& copper, const std::vector<std::int32_t>& nets) {
  return CopperOfNets(copper,
                      [&](std::int32_t net) { return std::find(nets.begin(), nets.end(), net) == nets.end(); });
}

RoutePreview WithoutChain(const RoutePreview& routed, std::int32_t net, const ViaChain& chain) {
  RoutePreview rest;
  for (std::size_t i = 0; i < routed.segments.size(); ++i) {
    if (routed.segments[i].net == net && !std::binary_search(chain.segments.begin(), chain.segments.end(), i)) {
      rest.segments.push_back(routed.segments[i]);
    }
  }
  // A chain holds no arcs, so the net keeps all of its arcs.
  for (const RouteArc& arc : routed.arcs) {
    if (arc.net == net) rest.arcs.push_back(arc);
  }
  for (const RouteVia& via : routed.vias) {
    if (via.net == net && std::find(chain.vias.begin(), chain.vias.end(), via.position) == chain.vias.end()) {
      rest.vias.push_back(via);
    }
  }
  return rest;
}

ViaChain RippedAround(const Board& board, const RoutePreview& routed, const RouteVia& via) {
  ViaChain chain = CopperThroughVia(board, routed, via);
  // The walk finds vias in an order that depends on how the segments are stored. Sorting by x,
  // then y, removes that, but the ripped via need no longer come first.
  std::sort(chain.vias.begin(), chain.vias.end(),
            [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  return chain;
}

RoutePreview WithoutRipped(const RoutePreview& routed, const std::vector<std::int32_t>& nets,
                                    const std::optional<ViaChain>& chain) {
  if (!chain) return WithoutNets(routed, nets);
  // With a chain, `nets` must not be empty and its first entry must be the net the chain was
  // walked on. For nets {5, 8}, net 8 goes whole and net 5 loses just the chain.
  const std::int32_t via_net = nets.front();
  const std::vector<std::int32_t> whole(nets.begin() + 1, nets.end());
  const auto kept = [&](std::int32_t net) { return std::find(whole.begin(), whole.end(), net) == whole.end(); };
  RoutePreview rest;
  for (std::size_t i = 0; i < routed.segments.size(); ++i) {
    const RouteSegment& segment = routed.segments[i];
    // An index identifies one segment, so no net is compared here; vias are matched by position
    // below and need the net as well.
    if (kept(segment.net) && !std::binary_search(chain->segments.begin(), chain->segments.end(), i)) {
      rest.segments.push_back(segment);
    }
  }
  for (const RouteArc& arc : routed.arcs) {
    if (kept(arc.net)) rest.arcs.push_back(arc);
  }
  for (const RouteVia& via : routed.vias) {
    const bool on_chain = via.net == via_net &&
                          std::find(chain->vias.begin(), chain->vias.end(), via.position) != chain->vias.end();
    if (kept(via.net) && !on_chain) rest.vias.push_back(via);
  }
  return rest;
}


ViaChain CopperThroughVia(const Board& board, const RoutePreview& routed, const RouteVia& via) {
  RunWalker walker(board, routed, via.net);
  // Added before the walks so that it comes first, and is there even when no segment ends at the
  // via.
  walker.AddVia(via.position);
  for (const std::size_t first : walker.At(via.position)) walker.Walk(first, via.position, via.position);
  return walker.Chain();
}

ViaChain CopperMeeting(const Board& board, const RoutePreview& routed, std::int32_t net,
                       const RoutePreview& laid, std::int64_t clearance) {
  RunWalker walker(board, routed, net);
  const auto meets = [&](const RouteSegment& segment) {
    const double gap = static_cast<double>(clearance);
    for (const RouteSegment& other : laid.segments) {
      // Half of both widths plus the clearance, measured between centre lines: widths 200 and 100
      // with clearance 50 give a reach of 200. A gap of exactly the clearance counts as meeting.
      if (other.layer == segment.layer &&
          SegmentsWithin(segment, other, static_cast<double>(segment.width + other.width) / 2.0 + gap)) {
        return true;
      }
    }
    // No layer is compared for vias, here or in the next loop: a via meets segments on whichever
    // layer they lie.
    for (const RouteVia& via : laid.vias) {
      const double reach = static_cast<double>(segment.width + via.diameter) / 2.0 + gap;
      if (SquaredDistance(via.position, segment.start, segment.end) <= reach * reach) return true;
    }
    for (const RouteVia& via : routed.vias) {
      if (via.net != net || (via.position != segment.start && via.position != segment.end)) continue;
      for (const RouteSegment& other : laid.segments) {
        const double reach = static_cast<double>(other.width + via.diameter) / 2.0 + gap;
        if (SquaredDistance(via.position, other.start, other.end) <= reach * reach) return true;
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < routed.segments.size(); ++i) {
    const RouteSegment& segment = routed.segments[i];
    // A segment already taken had its whole run walked, so testing it again could add nothing.
    if (segment.net != net || walker.Taken(i) || !meets(segment)) continue;
    // Walks from the segment's start through its end; the other half of the run, beyond the start,
    // is walked below.
    walker.Walk(i, segment.start, segment.start);
    if (walker.Stops(segment.start)) continue;
    // Walk adds vias it arrives at, not the one it sets out from, so a via in the middle of the
    // run at this point has to be added here.
    if (walker.ViaAt(segment.start)) walker.AddVia(segment.start);
    for (const std::size_t other : walker.At(segment.start)) {
      if (other != i) walker.Walk(other, segment.start, segment.start);
    }
  }
  return walker.Chain();
}

}  // namespace router::routing
