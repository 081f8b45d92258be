/*
 * Decides which conductors obstruct an open connection and erases them from the caller's board.
 * The corridor cut tests each victim conductor against the blockers recorded in the connection, or
 * against the straight line between its ends. The tracks it returns can then seed ExtendCutToRuns,
 * which follows them through what is left on the board. The lone-path cut instead routes the net
 * on a reduced copy first, and only then removes from the real board what that route would come
 * too close to.
 */
#include "routing/transaction/blocking_copper.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "geometry/circular_arc.h"
#include "routing/legality/arc_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/model/tree_policy.h"
#include "routing/tree/maze_tree_result.h"

namespace router::routing {
namespace {

bool IsVictim(const std::vector<std::int32_t>& victims, std::int32_t net) {
  return std::find(victims.begin(), victims.end(), net) != victims.end();
}

// Keeps the order of what stays and erases the tail in one pass.
template <typename Item, typename Remove>
void RemoveIf(std::vector<Item>& items, Remove remove) {
  items.erase(std::remove_if(items.begin(), items.end(), remove), items.end());
}

// The half width rounds down, so width 5 grows the box by 2. InTheWay compares this box for exact
// equality with a recorded one, so other rounding here would change which conductors match.
Bounds TrackBox(const Track& track) {
  Bounds box;
  box.Include(track.start, track.width / 2);
  box.Include(track.end, track.width / 2);
  return box;
}

// ArcBounds covers the centre line only; including its two opposite corners with the half width as
// margin grows the box on all four sides.
Bounds ArcBox(const TrackArc& arc) {
  const Bounds corners = geometry::ArcBounds(arc.start, arc.mid, arc.end);
  Bounds box;
  box.Include({corners.min_x, corners.min_y}, arc.width / 2);
  box.Include({corners.max_x, corners.max_y}, arc.width / 2);
  return box;
}

Bounds ViaBox(const Via& via) {
  Bounds box;
  box.Include(via.position, via.diameter / 2);
  return box;
}

// Tests the validity of the first box only; InTheWay checks the recorded box before it passes it
// as the second.
bool SameBox(const Bounds& a, const Bounds& b) {
  return a.valid && a.min_x == b.min_x && a.min_y == b.min_y && a.max_x == b.max_x && a.max_y == b.max_y;
}

// A straight piece (a point is a piece of length 0) and the distance below
// which a conductor's centre line is "in the way".
struct Reach {
  Point from;
  Point to;
  std::int64_t distance = 0;
};

// The conductor's own width is passed as 0, here and in the two overloads below, so the reach is
// measured to its centre line.
bool Near(const Track& track, const Reach& reach) {
  return SegmentsTooClose(reach.from, reach.to, reach.distance, track.start, track.end, 0);
}
bool Near(const TrackArc& arc, const Reach& reach) {
  return ArcTooCloseToSegment(arc.start, arc.mid, arc.end, 0, reach.from, reach.to, reach.distance);
}
bool Near(const Via& via, const Reach& reach) {
  return ViaTooCloseToSegment(via.position, 0, reach.from, reach.to, reach.distance);
}

// Whether one conductor of a victim net stands in the connection's way.
template <typename Conductor>
bool InTheWay(const Conductor& conductor, const Bounds& box, std::string_view kind,
              const UnroutedConnection& connection, std::int64_t radius, bool clear_terminals) {
  // Comes before the blocker lookup, so a conductor near either end is in the way even when the
  // recorded box belongs to another one.
  if (clear_terminals && (Near(conductor, {connection.from, connection.from, radius}) ||
                          Near(conductor, {connection.to, connection.to, radius}))) {
    return true;
  }
  const auto blocker = std::find_if(connection.blockers.begin(), connection.blockers.end(),
                                    [&](const BlockingNet& b) { return b.net_id == conductor.net; });
  if (blocker != connection.blockers.end()) {
    // A valid box settles the answer alone: a conductor of the same net with another box or kind
    // stays, however close it is to the corridor.
    if (blocker->bounds.valid) return blocker->source == kind && SameBox(box, blocker->bounds);
    if (blocker->refusal_point) {
      return Near(conductor, {*blocker->refusal_point, *blocker->refusal_point, radius});
    }
  }
  // Reached when the net has no blocker entry, or its entry holds neither a valid box nor a
  // refusal point.
  return Near(conductor, {connection.from, connection.to, radius});
}

// Returns the index of the only matching track, or nothing for none or several. A track with both
// ends at p counts once.
std::optional<std::size_t> LoneTrackEndingAt(const Board& board, std::int32_t net, std::string_view layer, Point p) {
  std::optional<std::size_t> first;
  std::size_t count = 0;
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    const Track& track = board.tracks[i];
    if (track.net != net || track.layer != layer || (track.start != p && track.end != p)) continue;
    if (!first) first = i;
    ++count;
  }
  return count == 1 ? first : std::nullopt;
}

// Compares exact points and ignores layers: a via or pad of the net at p ends the run whichever
// layer the track is on.
bool RunStopsAt(const Board& board, std::int32_t net, Point p) {
  if (std::any_of(board.vias.begin(), board.vias.end(),
                  [&](const Via& via) { return via.net == net && via.position == p; })) {
    return true;
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == net && board.PadBoardPosition(footprint, pad) == p) return true;
    }
  }
  return false;
}

}  // namespace

void RemoveWholeNets(Board& board, const std::vector<std::int32_t>& victims) {
  RemoveIf(board.tracks, [&](const Track& t) { return IsVictim(victims, t.net); });
  RemoveIf(board.track_arcs, [&](const TrackArc& a) { return IsVictim(victims, a.net); });
  RemoveIf(board.vias, [&](const Via& v) { return IsVictim(victims, v.net); });
}

std::vector<Track> RemoveBlockingCorridorCopper(Board& board, const std::vector<std::int32_t>& victims,
                                                const UnroutedConnection& connection, std::int64_t radius,
                                                bool clear_terminals) {
  // With a radius of 0 nothing lies below the limit, so even a conductor right on the line would
  // stay; 1 still catches it.
  const std::int64_t r = std::max<std::int64_t>(radius, 1);
  std::vector<Track> cut;
  RemoveIf(board.tracks, [&](const Track& track) {
    if (!IsVictim(victims, track.net) ||
        !InTheWay(track, TrackBox(track), "track", connection, r, clear_terminals)) {
      return false;
    }
    // The copy is taken while the predicate runs, before the erase overwrites the item. remove_if
    // applies the predicate once per item, so no track is listed twice.
    cut.push_back(track);
    return true;
  });
  RemoveIf(board.track_arcs, [&](const TrackArc& arc) {
    return IsVictim(victims, arc.net) && InTheWay(arc, ArcBox(arc), "track arc", connection, r, clear_terminals);
  });
  RemoveIf(board.vias, [&](const Via& via) {
    return IsVictim(victims, via.net) && InTheWay(via, ViaBox(via), "via", connection, r, clear_terminals);
  });
  return cut;
}

// Expects the tracks in `cut` to be off the board already; one still there would be counted at its
// own end and disturb the walk.
void ExtendCutToRuns(Board& board, std::vector<Track>& cut) {
  // The vector grows during the loop. Appended tracks need no walk of their own, because the walk
  // that found them goes on from their far end.
  const std::size_t cut_on_entry = cut.size();
  for (std::size_t i = 0; i < cut_on_entry; ++i) {
    const std::int32_t net = cut[i].net;
    // Net and layer are copied, as are the two ends below, because push_back may reallocate `cut`
    // and leave references into it dangling.
    const std::string layer = cut[i].layer;
    for (const Point end : {cut[i].start, cut[i].end}) {
      Point p = end;
      // Each step takes one track off the board, so the walk ends even on a closed loop.
      while (!RunStopsAt(board, net, p)) {
        const std::optional<std::size_t> next = LoneTrackEndingAt(board, net, layer, p);
        if (!next) break;
        Track track = board.tracks[*next];
        board.tracks.erase(board.tracks.begin() + static_cast<std::ptrdiff_t>(*next));
        // Goes on from the opposite end: a track from (0,0) to (10,0) entered at (0,0) leads to
        // (10,0). It must be read before the track is moved into `cut`.
        p = track.start == p ? track.end : track.start;
        cut.push_back(std::move(track));
      }
    }
  }
}

PathCut CutAlongLonePath(Board& board, const UnroutedConnection& connection,
                         const RoutingConfig& config) {
  const std::int32_t net = connection.net_id;
  // The search works on a copy, so the real board is untouched until a path is known. Vias of
  // other nets stay in the copy.
  Board alone = board;
  RemoveIf(alone.tracks, [&](const Track& t) { return t.net != net; });
  RemoveIf(alone.track_arcs, [&](const TrackArc& a) { return a.net != net; });
  alone.RebuildDerivedData();

  TreeRoutingPolicy policy;
  policy.net_ids = {net};
  const MazeTreeRouteResult lone =
      RouteAllNetTrees(alone, config, policy, RoutingTraceContext{}, nullptr);
  const RoutePreview& path = lone.preview;

  PathCut result;
  // With no path there is nothing to clear: the board stays as it was and both lists are empty.
  if (path.segments.empty() && path.vias.empty()) return result;
  const std::int64_t c = config.clearance;
  // Rounds up, so an odd width is not underestimated: 5 gives 3. With a track of width 4 and
  // clearance 10, a segment of width 5 needs 3 + 2 + 10 = 15 between centre lines.
  const auto half = [](std::int64_t width) { return (width + 1) / 2; };
  const auto note_net = [&](std::int32_t cut_net) {
    if (!IsVictim(result.nets, cut_net)) result.nets.push_back(cut_net);
  };
  // Whether the path comes too close to a conductor on `layer` whose own
  // reach is `reach`, by the test `close` between a path piece and it.
  const auto path_blocked_by = [&](std::string_view layer, std::int64_t reach, auto close) {
    // The path's vias are tested against conductors on every layer, each as a piece of length 0;
    // segments count only on the conductor's own layer.
    for (const RouteVia& via : path.vias) {
      if (close(via.position, via.position, half(via.diameter) + reach + c)) return true;
    }
    const std::optional<RoutingLayer> index = config.stackup.Find(layer);
    // A conductor on a layer the stackup does not know can be blocked by the path's vias only.
    if (!index) return false;
    for (const RouteSegment& segment : path.segments) {
      if (segment.layer == *index && close(segment.start, segment.end, half(segment.width) + reach + c)) return true;
    }
    return false;
  };

  RemoveIf(board.tracks, [&](const Track& track) {
    if (track.net <= 0 || track.net == net) return false;
    const bool blocked = path_blocked_by(track.layer, half(track.width), [&](Point a, Point b, std::int64_t d) {
      return SegmentsTooClose(a, b, d, track.start, track.end, 0);
    });
    if (!blocked) return false;
    result.cut.push_back(track);
    note_net(track.net);
    return true;
  });
  RemoveIf(board.track_arcs, [&](const TrackArc& arc) {
    if (arc.net <= 0 || arc.net == net) return false;
    const bool blocked = path_blocked_by(arc.layer, half(arc.width), [&](Point a, Point b, std::int64_t d) {
      return ArcTooCloseToSegment(arc.start, arc.mid, arc.end, 0, a, b, d);
    });
    // A removed arc is recorded through its net alone, so `nets` can name a net that has no track
    // in `cut`.
    if (blocked) note_net(arc.net);
    return blocked;
  });
  // Nets were noted in the order their conductors were met, tracks before arcs, so they need
  // sorting to come out ascending.
  std::sort(result.nets.begin(), result.nets.end());
  return result;
}

}  // namespace router::routing
