// The rejoin operator: like a relay it removes a via at a plain layer change
// with the run leaving it on one layer, but the copper beyond the run may be
// reached anywhere it has copper on the via's other layer, by the shortest
// free-space path no longer than the removed run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/pad_escape.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"
#include "routing/legality/free_space_path.h"

namespace router::routing::optimisation {

namespace {

// Straight copper of the net, kept so that `PiecesWithout` can look for nodes lying along it; arcs
// are not recorded here.
struct Line {
  Point start;
  Point end;
  RoutingLayer layer = 0;
};

std::int64_t Sign(std::int64_t value) { return (value > 0) - (value < 0); }

// A / 2 rounded half away from zero.
Int128 HalfAwayFromZero(Int128 value) { return value >= 0 ? (value + 1) / 2 : -((-value + 1) / 2); }

// Coordinates are widened before the subtraction, so a difference cannot overflow 64 bits. The
// square is enough for ordering places, and exact, where a root would round.
UInt128 SquaredDistance(Point a, Point b) {
  const Int128 dx = Int128{a.x} - b.x;
  const Int128 dy = Int128{a.y} - b.y;
  return static_cast<UInt128>(dx * dx) + static_cast<UInt128>(dy * dy);
}

}  // namespace

// Finds or creates the node of a point on a layer. A node's number is its index in `parent`, and a
// new one is its own root, so the map and the vector must grow together.
std::uint64_t NetPieces::Node(RoutingLayer layer, Point point) {
  const auto [at, inserted] = nodes.emplace(std::make_tuple(std::uint64_t{layer}, point.x, point.y), parent.size());
  if (inserted) parent.push_back(parent.size());
  return at->second;
}

std::uint64_t NetPieces::Root(std::uint64_t node) {
  // Path halving: every node on the way is pointed at its grandparent.
  while (parent[node] != node) {
    parent[node] = parent[parent[node]];
    node = parent[node];
  }
  return node;
}

// With roots 2 and 5, in either argument order, 5 is pointed at 2. Piece numbers read before a
// join may no longer be roots after it, so they are compared only once all joins are done.
void NetPieces::Join(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t root_a = Root(a);
  const std::uint64_t root_b = Root(b);
  if (root_a == root_b) return;
  // The smaller root wins, so a piece's root is its first node.
  if (root_a < root_b) {
    parent[root_b] = root_a;
  } else {
    parent[root_a] = root_b;
  }
}

// Matches exact node positions and never creates a node: a point in the middle of a track has no
// piece here unless something else put a node there.
std::optional<std::uint64_t> NetPieces::PieceAt(RoutingLayer layer, Point point) {
  const auto found = nodes.find(std::make_tuple(std::uint64_t{layer}, point.x, point.y));
  if (found == nodes.end()) return std::nullopt;
  return Root(found->second);
}

// Builds the net's connectivity as it would be with the run's segments and its via gone. Copper of
// the route and of the board is joined end to end first, then vias and pads tie layers together,
// and last come the nodes that touch a line between its ends. The result shows whether the removal
// really parts the net.
NetPieces PiecesWithout(const Board& board, const RoutingConfig& config, const RoutePreview& route, std::int32_t net,
                        const std::set<std::uint64_t>& removed_segments, std::uint64_t removed_via) {
  const RoutingStackup& stackup = config.stackup;
  NetPieces pieces;
  std::vector<Line> lines;
  const auto join = [&](Point p, Point q, RoutingLayer layer) {
    const std::uint64_t first = pieces.Node(layer, p);
    const std::uint64_t second = pieces.Node(layer, q);
    pieces.Join(first, second);
  };
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    if (segment.net != net || removed_segments.count(i) > 0) continue;
    join(segment.end, segment.start, segment.layer);
    lines.push_back(Line{segment.start, segment.end, segment.layer});
  }
  for (const RouteArc& arc : route.arcs) {
    if (arc.net == net) join(arc.end, arc.start, arc.layer);
  }
  for (const Track& track : board.tracks) {
    if (track.net != net) continue;
    const std::optional<RoutingLayer> layer = stackup.Find(track.layer);
    // A board track on a layer outside the routing stackup takes no part in the pieces.
    if (!layer) continue;
    join(track.end, track.start, *layer);
    lines.push_back(Line{track.start, track.end, *layer});
  }
  for (const TrackArc& arc : board.track_arcs) {
    if (arc.net != net) continue;
    const std::optional<RoutingLayer> layer = stackup.Find(arc.layer);
    if (layer) join(arc.end, arc.start, *layer);
  }
  // A via joins its position on every layer of the stackup, whatever its span.
  const auto through = [&](Point position) {
    const std::uint64_t first = pieces.Node(0, position);
    for (std::uint64_t layer = 1; layer < stackup.Count(); ++layer) {
      pieces.Join(first, pieces.Node(MakeRoutingLayer(layer), position));
    }
  };
  for (std::uint64_t i = 0; i < route.vias.size(); ++i) {
    if (route.vias[i].net == net && i != removed_via) through(route.vias[i].position);
  }
  for (const Via& via : board.vias) {
    if (via.net == net) through(via.position);
  }
  // Pads of one copper group (shared or jumpered pads, or pads the board's
  // own copper joins) make one piece.
  std::map<std::uint64_t, std::uint64_t> group_nodes;
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      // An unplated hole carries no copper, so it connects nothing even when it has the net.
      if (pad.net != net || pad.type == "np_thru_hole") continue;
      const Point position = board.PadBoardPosition(footprint, pad);
      std::optional<std::uint64_t> first;
      for (std::uint64_t layer = 0; layer < stackup.Count(); ++layer) {
        const RoutingLayer routing_layer = MakeRoutingLayer(layer);
        if (!PadOnLayer(stackup, pad, footprint, routing_layer)) continue;
        const std::uint64_t node = pieces.Node(routing_layer, position);
        // A pad present on several layers ties them together at its centre, as a via does.
        if (first) {
          pieces.Join(*first, node);
        } else {
          first = node;
        }
      }
      if (!first) continue;
      // Groups are keyed by footprint and pad index, not by name. A pad without a group keeps only
      // the connections its own position gives it.
      const auto group = board.pad_components.find({f, p});
      if (group == board.pad_components.end()) continue;
      // The first pad of a group records its node and each later one joins that node, so pads far
      // apart become one piece without a track between them.
      const auto [at, inserted] = group_nodes.emplace(group->second, *first);
      if (!inserted) pieces.Join(*first, at->second);
    }
  }
  // T-junctions: a node lying inside a line joins it.
  std::vector<std::pair<std::tuple<std::uint64_t, std::int64_t, std::int64_t>, std::uint64_t>> nodes(
      pieces.nodes.begin(), pieces.nodes.end());
  for (const auto& [key, node] : nodes) {
    const Point point{std::get<1>(key), std::get<2>(key)};
    for (const Line& line : lines) {
      // A line's ends were joined when it was read, so only a node strictly between them, on the
      // same layer, adds a connection. Joining the line's start is enough, since both ends are
      // already in one piece.
      if (line.layer != std::get<0>(key) || point == line.start || point == line.end) continue;
      if (PointOnSegment(point, line.start, line.end)) pieces.Join(node, pieces.Node(line.layer, line.start));
    }
  }
  return pieces;
}

// Gives the whole-number point of the line nearest the target for horizontal, vertical and
// 45-degree lines. Any other slope gives no value, as does a line of zero length.
std::optional<Point> NearestPlaceOnLine(Point a, Point b, Point target) {
  if (a == b) return std::nullopt;
  if (a.x == b.x) return Point{a.x, std::clamp(target.y, std::min(a.y, b.y), std::max(a.y, b.y))};
  if (a.y == b.y) return Point{std::clamp(target.x, std::min(a.x, b.x), std::max(a.x, b.x)), a.y};
  const Int128 dx = Int128{b.x} - a.x;
  const Int128 dy = Int128{b.y} - a.y;
  // At other slopes the projected point would in general not fall on whole coordinates, and a
  // rounded one could lie off the line.
  if (dx != dy && dx != -dy) return std::nullopt;
  const std::int64_t sx = Sign(b.x - a.x);
  const std::int64_t sy = Sign(b.y - a.y);
  // The projection onto the diagonal is half of this sum. From (0,0) to (10,10) with target (3,6)
  // it is 9, which halves and rounds to 5, giving (5,5). Target (-4,-2) gives -3, which the clamp
  // turns into 0, the line's start.
  const Int128 along = sx * (Int128{target.x} - a.x) + sy * (Int128{target.y} - a.y);
  const Int128 span = dx < 0 ? -dx : dx;
  const Int128 k = std::clamp<Int128>(HalfAwayFromZero(along), 0, span);
  return Point{static_cast<std::int64_t>(a.x + sx * k), static_cast<std::int64_t>(a.y + sy * k)};
}

// Collects the points where a path on `layer` may end on the given piece, nearest to the target
// first. An empty list means the piece offers no such point on that layer. `pieces` must come from
// `PiecesWithout` with the same removed segments and via, or the tests would refer to different
// copper.
std::vector<Point> PlacesOnPiece(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                                 std::int32_t net, NetPieces& pieces, std::uint64_t piece, RoutingLayer layer,
                                 Point target, const std::set<std::uint64_t>& removed_segments,
                                 std::uint64_t removed_via) {
  const RoutingStackup& stackup = config.stackup;
  std::vector<Point> places;
  std::vector<std::vector<Point>> no_place;
  const auto belongs = [&](Point p) { return pieces.PieceAt(layer, p) == piece; };
  const auto add = [&](Point p) {
    for (const std::vector<Point>& polygon : no_place) {
      if (geometry::PointInOrOnPolygon(p, polygon)) return;
    }
    if (std::find(places.begin(), places.end(), p) == places.end()) places.push_back(p);
  };
  const auto add_line = [&](Point a, Point b) {
    // One end decides for the whole line, because both ends were joined. The nearest point added
    // below is usually no node, so it could not be tested by itself.
    if (!belongs(a)) return;
    add(a);
    add(b);
    if (const std::optional<Point> nearest = NearestPlaceOnLine(a, b, target)) add(*nearest);
  };
  // Pads come first: their closed rectangles must all be known before `add` filters the vias,
  // lines and arcs that follow.
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net || !PadOnLayer(stackup, pad, footprint, layer)) continue;
      if (pad.type == "np_thru_hole") continue;
      const Point centre = board.PadBoardPosition(footprint, pad);
      if (pad.type == "smd") {
        // A surface pad with an escape is entered only by its escape: nothing
        // inside its rectangle is a place.
        const auto corners = board.PadBoardCorners(footprint, pad);
        std::vector<Point> outline(corners.begin(), corners.end());
        if (SmdPadEscapePoint(footprint, pad, centre, outline, 0, false, 1)) {
          // The rectangle is closed whichever piece the pad belongs to, so a track end or via of
          // the net inside it is no place either.
          no_place.push_back(std::move(outline));
          continue;
        }
      }
      if (belongs(centre)) places.push_back(centre);
    }
  }
  for (std::uint64_t i = 0; i < route.vias.size(); ++i) {
    const RouteVia& via = route.vias[i];
    // A via was joined on every layer, so its position is a place whatever layer is asked for.
    if (via.net == net && i != removed_via && belongs(via.position)) add(via.position);
  }
  for (const Via& via : board.vias) {
    if (via.net == net && belongs(via.position)) add(via.position);
  }
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    if (segment.net == net && segment.layer == layer && removed_segments.count(i) == 0) {
      add_line(segment.start, segment.end);
    }
  }
  for (const Track& track : board.tracks) {
    if (track.net != net) continue;
    const std::optional<RoutingLayer> track_layer = stackup.Find(track.layer);
    if (track_layer && *track_layer == layer) add_line(track.start, track.end);
  }
  for (const RouteArc& arc : route.arcs) {
    // An arc offers only its two ends; no nearest point along it is worked out.
    if (arc.net != net || arc.layer != layer || !belongs(arc.start)) continue;
    add(arc.start);
    add(arc.end);
  }
  // Searches are limited in number, so the nearest places must come first. Ties fall to the
  // smaller x and then the smaller y, which makes the order independent of how the places were
  // collected.
  std::stable_sort(places.begin(), places.end(), [&](Point a, Point b) {
    const UInt128 da = SquaredDistance(a, target);
    const UInt128 db = SquaredDistance(b, target);
    if (da != db) return da < db;
    return std::tie(a.x, a.y) < std::tie(b.x, b.y);
  });
  return places;
}

namespace {

// The run is walked by the relay code, whose refusals are renamed to be counted under this
// operator: "RELAY_X" becomes "REJOIN_X", the prefix being six characters. Any other code passes
// unchanged.
std::string AsRejoinRefusal(const std::string& code) {
  return code.starts_with("RELAY_") ? "REJOIN_" + code.substr(6) : code;
}

// The piece at the run's far end on its layer, or, where no copper but the
// run ends there, the piece of the route segment or board track of the net
// that holds the far end inside it.
std::optional<std::uint64_t> FarPiece(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                                      const RelayKey& key, const RelayRun& run, NetPieces& pieces) {
  // The map is asked directly because a missing node here means the far end may still touch the
  // middle of a line, which is looked for below.
  if (pieces.nodes.count(std::make_tuple(std::uint64_t{key.layer}, run.far_end.x, run.far_end.y)) > 0) {
    return pieces.PieceAt(key.layer, run.far_end);
  }
  const auto strictly_inside = [&](Point a, Point b) {
    return run.far_end != a && run.far_end != b && PointOnSegment(run.far_end, a, b);
  };
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    const RouteSegment& segment = route.segments[i];
    // The run's own segments are left out of the pieces, so finding one of them would name copper
    // that is about to go.
    if (segment.net != key.net || segment.layer != key.layer || run.segment_set.count(i) > 0) continue;
    if (strictly_inside(segment.start, segment.end)) return pieces.PieceAt(key.layer, segment.start);
  }
  for (const Track& track : board.tracks) {
    if (track.net != key.net) continue;
    const std::optional<RoutingLayer> layer = config.stackup.Find(track.layer);
    if (layer && *layer == key.layer && strictly_inside(track.start, track.end)) {
      return pieces.PieceAt(key.layer, track.start);
    }
  }
  return std::nullopt;
}

// A path of no points or one point has length 0; the sum stops at the largest value instead of
// wrapping.
std::uint64_t PathLength(const std::vector<Point>& path) {
  std::uint64_t length = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    length = SaturatingSum(length, static_cast<std::uint64_t>(RouteSegmentLengthNm(path[i], path[i + 1])));
  }
  return length;
}

// Repeated points are passed over, just as they are when the path is turned into segments, so they
// cannot make a path unsupported.
bool PathSupported(const std::vector<Point>& path, AnglePolicy policy) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] != path[i + 1] && !IsSupportedRouteSegment(path[i], path[i + 1], policy)) return false;
  }
  return true;
}

}  // namespace

// Walks the run, takes it and its via out of the net, and looks for the shortest path on the other
// layer from the via's place to the copper beyond the run. The proposal is a new route; the
// current one is left as it is, and only the counters in the state change. Each refusal carries a
// code that `ApplyRejoins` passes on.
Refusable<RelayProposal> ProposeRejoin(OptimisationState& state, const RoutingGeometry& geometry, const RelayKey& key) {
  RouteOptimisationResult& result = state.result;
  const Board& board = state.board;
  const RoutingConfig& config = state.config;
  const RoutePreview& route = state.current;
  ++result.rejoins_proposed;
  Refusable<RelayRun> walked = WalkRelayRun(board, config, route, key);
  if (!walked.value) return Refused<RelayProposal>(AsRejoinRefusal(walked.refusal));
  const RelayRun& run = *walked.value;

  NetPieces pieces = PiecesWithout(board, config, route, key.net, run.segment_set, run.via);
  const std::optional<std::uint64_t> near = pieces.PieceAt(run.target_layer, key.at);
  const std::optional<std::uint64_t> far = FarPiece(board, config, route, key, run, pieces);
  if (!near || !far) return Refused<RelayProposal>("REJOIN_FAR_END_IDLE");
  // The two sides hold together without the run, so there is no gap for a path to close.
  if (*near == *far) return Refused<RelayProposal>("REJOIN_STILL_JOINED");

  const std::uint64_t run_length = RunLengthNm(route, run);
  const std::vector<Point> places =
      PlacesOnPiece(board, config, route, key.net, pieces, *far, run.target_layer, key.at, run.segment_set, run.via);
  if (places.empty()) return Refused<RelayProposal>("REJOIN_FAR_PIECE_NOT_ON_LAYER");

  std::vector<Point> best_path;
  std::uint64_t best_length = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t searches = 0;
  for (const Point place : places) {
    const double distance =
        std::hypot(static_cast<double>(place.x - key.at.x), static_cast<double>(place.y - key.at.y));
    if (distance == 0.0) continue;
    // A path is never shorter than the straight distance, so a place beyond the reach cannot win.
    // The reach starts as the run's length and shrinks with each better path: with a run of 1000
    // and a path of 800 found, a place 850 away is passed over without a search.
    const std::uint64_t reach = std::min(best_length, run_length);
    if (distance > static_cast<double>(reach)) continue;
    // Reaching the limit for one key keeps the best path found so far, unlike the budget of the
    // whole state below, which refuses the key.
    if (searches == kRejoinSearchesPerKey) break;
    // A path this key found before the budget ran out is dropped with it.
    if (result.rejoin_searches >= state.policy.maximum_rejoin_searches) {
      return Refused<RelayProposal>("REJOIN_SEARCH_BUDGET");
    }
    ++searches;
    ++result.rejoin_searches;
    const FreeSpacePathOptions options{{BoundedMarginPercent(static_cast<double>(reach), distance)}, 900};
    // The path is a centre line, so it needs half the run's width besides the clearance: width 200
    // and clearance 150 ask for 250.
    FreeSpacePathResult found = FindFreeSpacePath(geometry, key.at, place, run.target_layer, key.net,
                                                  run.width / 2 + config.clearance, config.angle_policy, options);
    if (found.path.size() < 2) continue;
    const std::uint64_t length = PathLength(found.path);
    // A path exactly as long as the run is accepted. Between two paths of equal length the first
    // stays, which is the one to the nearer place.
    if (length < best_length && length <= run_length && PathSupported(found.path, config.angle_policy)) {
      best_length = length;
      best_path = std::move(found.path);
    }
  }
  // Tells a key with nothing close enough to try from one whose searches gave no usable path.
  if (searches == 0) return Refused<RelayProposal>("REJOIN_NO_PLACE_IN_REACH");
  if (best_path.empty()) return Refused<RelayProposal>("REJOIN_NO_PATH_NO_LONGER");

  RoutePreview rejoined;
  // The kept segments are copied into a new list rather than erased in place, because the run
  // names its segments by their index in the current route.
  for (std::uint64_t i = 0; i < route.segments.size(); ++i) {
    if (run.segment_set.count(i) == 0) rejoined.segments.push_back(route.segments[i]);
  }
  for (std::size_t i = 0; i + 1 < best_path.size(); ++i) {
    if (best_path[i] == best_path[i + 1]) continue;
    rejoined.segments.push_back(RouteSegment{best_path[i], best_path[i + 1], run.target_layer, run.width, key.net});
  }
  rejoined.arcs = route.arcs;
  for (std::uint64_t i = 0; i < route.vias.size(); ++i) {
    if (i != run.via) rejoined.vias.push_back(route.vias[i]);
  }
  // Copper that served only the removed run can now lead nowhere. It is tidied before measuring,
  // so that the length compared is that of the route actually proposed.
  rejoined = WithoutIdleCopper(board, config, rejoined, {key.net});
  // The path was held to the run's length, but the verdict is on the whole route after tidying. A
  // route of equal length passes; only a longer one is refused.
  const std::int64_t added = LengthDifference(CopperLengthLowerNm(rejoined), CopperLengthLowerNm(route));
  if (added > 0) return Refused<RelayProposal>("REJOIN_LONGER");
  // Vias are counted by difference because tidying may take more than the run's own: 6 before and
  // 4 after makes 2.
  const ViaLengthMove move{key.net, key.at, key.layer, run.target_layer, route.vias.size() - rejoined.vias.size(),
                           added};
  return Refusable<RelayProposal>{RelayProposal{move, std::move(rejoined)}, std::string()};
}

void ApplyRejoins(OptimisationState& state) {
  const std::int64_t started = SteadyNow();
  RouteOptimisationResult& result = state.result;
  // The operator holds references to the counters in `result` and the function refers to `state`,
  // so both must outlive the rounds run below.
  const ViaLengthOperator rejoins{[&](const RoutingGeometry& geometry, const RelayKey& key) {
                                    Refusable<RelayProposal> proposal = ProposeRejoin(state, geometry, key);
                                    // The refusal is read before the proposal is moved into the
                                    // outcome. The flag sets a spent search budget apart from a
                                    // refusal that concerns this key alone.
                                    const bool budget_spent = proposal.refusal == "REJOIN_SEARCH_BUDGET";
                                    return KeyOutcome{std::move(proposal), budget_spent};
                                  },
                                  result.rejoin_refusals, "REJOIN_LONGER", result.rejoins_applied, result.rejoins_kept};
  RunViaLengthRounds(state, rejoins);
  // Added to rather than set, so the times of repeated calls on one state sum up.
  result.runtime_split_ns.rejoin += SteadyNow() - started;
}

}  // namespace router::routing::optimisation
