// Where the route's copper joins more than the pieces that meet at a point,
// and which segments carry such a point along them: what every finishing
// step reads so that none of them takes a join of the route away. The
// board joins copper as Board::RebuildDerivedData does: at shared ends, at
// a point lying exactly on a track, at an end inside a pad's copper and at
// an end inside a zone's fill; a track that only runs across a pad or a
// fill does not join it.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "geometry/triangulation.h"
#include "routing/legality/pad_escape.h"
#include "routing/shape/finishing_steps.h"
#include "routing/validate/net_connectivity.h"

namespace router::routing {
namespace {

// A pad of a net, placed.
struct PlacedPad {
  const Footprint* footprint = nullptr;
  const Pad* pad = nullptr;
  Point centre;
  std::int64_t reach = 0;  // no point farther from the centre along either axis lies in its copper
};

bool WithinReach(Point point, Point centre, std::int64_t reach) {
  const Int128 dx = Int128{point.x} - centre.x;
  const Int128 dy = Int128{point.y} - centre.y;
  return dx <= reach && -dx <= reach && dy <= reach && -dy <= reach;
}

bool Holds(const Bounds& box, Point p) {
  return box.valid && p.x >= box.min_x && p.x <= box.max_x && p.y >= box.min_y && p.y <= box.max_y;
}

void SortDistinct(std::vector<Point>& points) {
  std::sort(points.begin(), points.end(), geometry::PointLess{});
  points.erase(std::unique(points.begin(), points.end()), points.end());
}

// Calls `found` with every point of `points` (sorted, distinct) that lies on
// the segment a-b other than at its ends.
template <typename Found>
void ForPointsInside(const std::vector<Point>& points, Point a, Point b, const Found& found) {
  const Point low{std::min(a.x, b.x), std::min(a.y, b.y)};
  const std::int64_t high_x = std::max(a.x, b.x);
  for (auto it = std::lower_bound(points.begin(), points.end(), low, geometry::PointLess{});
       it != points.end() && it->x <= high_x; ++it) {
    if (*it != a && *it != b && PointOnSegment(*it, a, b)) found(*it);
  }
}

// The points of `key` in `points` lying on the segment other than at its
// ends, in (x, y) order.
template <typename Key>
std::vector<Point> PointsInside(const std::map<Key, std::vector<Point>>& points, const Key& key,
                                const RouteSegment& segment) {
  std::vector<Point> inside;
  const auto found = points.find(key);
  if (found == points.end()) return inside;
  ForPointsInside(found->second, segment.start, segment.end, [&](Point p) { inside.push_back(p); });
  return inside;
}

}  // namespace

Contacts ContactsOf(const Board& board, const RoutePreview& route, const RoutingStackup& stackup) {
  Contacts contacts;
  std::map<std::int32_t, std::vector<PlacedPad>> pads_of_net;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      const Point centre = board.PadBoardPosition(footprint, pad);
      const NetPoint key{pad.net, centre.x, centre.y};
      contacts.points.insert(key);
      pads_of_net[pad.net].push_back(PlacedPad{&footprint, &pad, centre, PadCopperReach(pad)});
      if (pad.type == "smd") {
        // (size + 1) / 2 without overflow at the 64-bit limit.
        const Int128 size = std::max(pad.size.x, pad.size.y);
        contacts.smd_pad_radius[key] = static_cast<std::int64_t>((size + 1) / 2);
      }
    }
  }
  for (const Via& via : board.vias) contacts.points.insert(NetPoint{via.net, via.position.x, via.position.y});
  for (const RouteVia& via : route.vias) contacts.points.insert(NetPoint{via.net, via.position.x, via.position.y});
  // The board's own copper joins a piece of the route that ends where it ends.
  for (const Track& track : board.tracks) {
    contacts.points.insert(NetPoint{track.net, track.start.x, track.start.y});
    contacts.points.insert(NetPoint{track.net, track.end.x, track.end.y});
  }
  for (const TrackArc& arc : board.track_arcs) {
    contacts.points.insert(NetPoint{arc.net, arc.start.x, arc.start.y});
    contacts.points.insert(NetPoint{arc.net, arc.end.x, arc.end.y});
  }

  // The box of each zone's fills, for the ends that cannot lie in any.
  std::vector<std::pair<const Zone*, Bounds>> filled_zones;
  for (const Zone& zone : board.zones) {
    Bounds box;
    for (const std::vector<Point>& fill : zone.fills) {
      for (const Point& p : fill) box.Include(p);
    }
    if (box.valid) filled_zones.emplace_back(&zone, box);
  }
  // An end inside a pad's copper joins the pad off its centre, and an end
  // inside a fill of the net's zone joins the zone; a track that runs across
  // either joins neither, so such an end stays an end.
  const auto joins_off_centre = [&](std::int32_t net, RoutingLayer layer, Point end) {
    if (const auto found = pads_of_net.find(net); found != pads_of_net.end()) {
      for (const PlacedPad& placed : found->second) {
        if (WithinReach(end, placed.centre, placed.reach) &&
            PadOnLayer(stackup, *placed.pad, *placed.footprint, layer) &&
            board.PadCopperJoins(*placed.footprint, *placed.pad, end)) {
          return true;
        }
      }
    }
    // The boxes only rule ends out: the join itself is asked of every zone
    // of the net at once.
    const bool in_a_box = std::any_of(filled_zones.begin(), filled_zones.end(), [&](const auto& filled) {
      return filled.first->net == net && Holds(filled.second, end);
    });
    return in_a_box && ZoneJoinsCopperAt(board, net, false, end, stackup.Name(layer));
  };
  std::map<std::pair<std::int32_t, RoutingLayer>, std::vector<Point>> ends;
  const auto add_end = [&](std::int32_t net, RoutingLayer layer, Point end) {
    ends[{net, layer}].push_back(end);
    if (!contacts.Contains(net, end) && joins_off_centre(net, layer, end)) {
      contacts.points.insert(NetPoint{net, end.x, end.y});
    }
  };
  for (const RouteSegment& segment : route.segments) {
    add_end(segment.net, segment.layer, segment.start);
    add_end(segment.net, segment.layer, segment.end);
  }
  for (const RouteArc& arc : route.arcs) {
    add_end(arc.net, arc.layer, arc.start);
    add_end(arc.net, arc.layer, arc.end);
  }
  for (auto& [key, points] : ends) SortDistinct(points);

  // An end lying on a track of its net and layer, not at the track's ends,
  // joins that track there.
  const auto ends_on = [&](std::int32_t net, RoutingLayer layer, Point a, Point b) {
    const auto found = ends.find({net, layer});
    if (found == ends.end() || a == b) return;
    ForPointsInside(found->second, a, b, [&](Point p) { contacts.points.insert(NetPoint{net, p.x, p.y}); });
  };
  for (const RouteSegment& segment : route.segments) ends_on(segment.net, segment.layer, segment.start, segment.end);
  for (const Track& track : board.tracks) {
    if (const std::optional<RoutingLayer> layer = stackup.Find(track.layer)) {
      ends_on(track.net, *layer, track.start, track.end);
    }
  }
  return contacts;
}

NetNodes::NetNodes(const RoutePreview& route, const Contacts& contacts) {
  const auto add = [&](std::int32_t net, Point a, Point b) {
    points_[net].push_back(a);
    points_[net].push_back(b);
  };
  for (const RouteSegment& segment : route.segments) add(segment.net, segment.start, segment.end);
  for (const RouteArc& arc : route.arcs) add(arc.net, arc.start, arc.end);
  for (const auto& [net, x, y] : contacts.points) points_[net].push_back(Point{x, y});
  for (auto& [net, points] : points_) SortDistinct(points);
}

std::vector<Point> NetNodes::Inside(const RouteSegment& segment) const {
  return PointsInside(points_, segment.net, segment);
}

LayerNodes::LayerNodes(const Board& board, const RoutePreview& route, const RoutingStackup& stackup)
    : board_(board) {
  const auto add = [&](std::int32_t net, RoutingLayer layer, Point a, Point b) {
    std::vector<Point>& points = points_[{net, layer}];
    points.push_back(a);
    points.push_back(b);
  };
  for (const RouteSegment& segment : route.segments) add(segment.net, segment.layer, segment.start, segment.end);
  for (const RouteArc& arc : route.arcs) add(arc.net, arc.layer, arc.start, arc.end);
  for (const Track& track : board.tracks) {
    if (const std::optional<RoutingLayer> layer = stackup.Find(track.layer)) add(track.net, *layer, track.start, track.end);
  }
  for (const TrackArc& arc : board.track_arcs) {
    if (const std::optional<RoutingLayer> layer = stackup.Find(arc.layer)) add(arc.net, *layer, arc.start, arc.end);
  }
  for (std::uint64_t index = 0; index < stackup.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    for (const Via& via : board.vias) points_[{via.net, layer}].push_back(via.position);
    for (const RouteVia& via : route.vias) points_[{via.net, layer}].push_back(via.position);
    for (const Footprint& footprint : board.footprints) {
      for (const Pad& pad : footprint.pads) {
        if (PadOnLayer(stackup, pad, footprint, layer)) {
          points_[{pad.net, layer}].push_back(board.PadBoardPosition(footprint, pad));
          pads_[{pad.net, layer}].push_back(PadOn{&footprint, &pad});
        }
      }
    }
  }
  for (auto& [key, points] : points_) SortDistinct(points);
}

std::vector<Point> LayerNodes::Inside(const RouteSegment& segment) const {
  return PointsInside(points_, std::pair{segment.net, segment.layer}, segment);
}

bool LayerNodes::OnePadHolds(std::int32_t net, RoutingLayer layer, Point a, Point b) const {
  const auto found = pads_.find({net, layer});
  if (found == pads_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const PadOn& on) {
    return board_.PadCopperJoins(*on.footprint, *on.pad, a) && board_.PadCopperJoins(*on.footprint, *on.pad, b);
  });
}

std::vector<bool> FixedSegments(const RoutePreview& route, const Contacts& contacts) {
  const NetNodes nodes(route, contacts);
  std::vector<bool> fixed(route.segments.size(), false);
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    fixed[i] = segment.start == segment.end || contacts.OnSmdPad(segment.net, segment.start) ||
               contacts.OnSmdPad(segment.net, segment.end) || !nodes.Inside(segment).empty();
  }
  return fixed;
}

}  // namespace router::routing
