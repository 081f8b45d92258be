#include "routing/legality/geometry_edits.h"

#include <iterator>
#include <utility>

#include "routing/legality/obstacle_build.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

void MoveRange(std::vector<RoutingObstacle>& from, std::uint64_t first, std::uint64_t last,
               std::vector<RoutingObstacle>& to) {
  to.insert(to.end(), std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(first)),
            std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(last)));
}

void Append(std::vector<RoutingObstacle>& from, std::vector<RoutingObstacle>& to) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry, const std::vector<Track>& tracks,
                                                  const std::vector<TrackArc>& arcs, const std::vector<Via>& vias) {
  LAPWATCH_SCOPE();
  CopperLayout& layout = geometry.copper;
  const std::uint64_t count = geometry.obstacles.size();
  if (!layout.CurrentFor(count) || !(layout.via_holes_at <= layout.tracks_at && layout.tracks_at <= layout.tracks_end &&
                                      layout.tracks_end <= layout.vias_at && layout.vias_at <= count)) {
    return RoutingIssue{"ROUTING_GEOMETRY_LAYOUT_STALE",
                        "the geometry's obstacles no longer lie where its build put them, so its copper cannot be "
                        "replaced; build it again from the board"};
  }
  CopperObstacles copper =
      MakeCopperObstacles(tracks, arcs, vias, geometry.stackup, layout.exact_shapes, layout.hole_allowance_nm);
  // Everything before the via holes stays where it is: on a large board
  // that is most of the obstacles, and moving them all into a new list for
  // every search's handful of changed items cost a fresh allocation of the
  // whole list each time.
  std::vector<RoutingObstacle>& edited = geometry.obstacles;
  std::vector<RoutingObstacle> between;
  MoveRange(edited, layout.tracks_end, layout.vias_at, between);
  edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(layout.via_holes_at), edited.end());
  const std::uint64_t via_holes_at = edited.size();
  Append(copper.via_holes, edited);
  const std::uint64_t tracks_at = edited.size();
  Append(copper.tracks, edited);
  const std::uint64_t tracks_end = edited.size();
  Append(between, edited);
  const std::uint64_t vias_at = edited.size();
  Append(copper.vias, edited);
  layout.via_holes_at = via_holes_at;
  layout.tracks_at = tracks_at;
  layout.tracks_end = tracks_end;
  layout.vias_at = vias_at;
  layout.obstacles = geometry.obstacles.size();

  std::int64_t largest = layout.extra_clearance_without_copper;
  LayObstacleClearances(geometry, via_holes_at, tracks_end, largest);
  LayObstacleClearances(geometry, vias_at, geometry.obstacles.size(), largest);
  geometry.largest_extra_clearance = largest;
  if (!geometry.hole_spacings.empty()) SetViaDrilledHoles(geometry, vias);
  RebuildObstacleIndex(geometry);
  return std::nullopt;
}

std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry, const Board& board) {
  return ReplaceGeometryCopper(geometry, board.tracks, board.track_arcs, board.vias);
}

}  // namespace router::routing
