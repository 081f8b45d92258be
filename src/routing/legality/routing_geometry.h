#pragma once

// A board prepared for legality tests: every piece of fixed copper, drilled
// hole and no-go area becomes an obstacle on one routing layer; the outline
// becomes a polygon with an inward margin; and the clearance rules of the run
// are laid out as tables that answer in constant time how far a conductor
// must stay from an obstacle. Built once per routing stage, then read from
// any number of threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "geometry/board_outline.h"
#include "routing/legality/obstacle_index.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// Which conductors an obstacle stops. As a test's scope: TracksOnly for track
// points and segments, ViasOnly for vias.
enum class ObstacleScope : std::uint8_t { AllConductors = 0, TracksOnly = 1, ViasOnly = 2 };

// Box: the obstacle is its bounds. Segment: points within `radius` of
// start-end. Disc: points within `radius` of start. Polygon: `polygon` less
// its `holes` (two points or fewer are tested as the box).
enum class ObstacleShape : std::uint8_t { Box = 0, Segment = 1, Disc = 2, Polygon = 3 };

struct RoutingObstacle {
  // Widened by half a track's width, a via's radius or a hole's allowance;
  // the whole extent of a Box obstacle.
  Bounds bounds;
  RoutingLayer layer = 0;
  // -1 for keepouts and no-route zones; 0 for non-plated holes and copper
  // without a net.
  std::int32_t net = 0;
  std::string source;  // "track", "via", "via hole", "pad U1:3", ...
  ObstacleScope scope = ObstacleScope::AllConductors;
  Point via_centre;                 // via obstacles only
  std::int64_t via_diameter = 0;    // via obstacles only
  std::int64_t own_clearance = 0;   // pad and pad anchor obstacles only
  std::int64_t area_clearance = 0;  // largest area-rule clearance touching `bounds`
  ObstacleShape shape = ObstacleShape::Box;
  Point start;              // Segment: first end; Disc: centre
  Point end;                // Segment: second end
  std::int64_t radius = 0;  // Segment: half width; Disc: radius
  std::vector<Point> polygon;
  std::vector<std::vector<Point>> holes;  // Polygon: cut out of it (a keepout drawn as a frame)
};

struct DrilledHole {
  Point centre;
  std::int64_t radius = 0;  // (drill + 1) / 2
  std::int32_t net = 0;     // 0 for non-plated pad holes
  bool via = false;         // a via's hole rather than a pad's
};

// Every pad's copper rectangle (its four board corners) with an index over
// their boxes: ViaOverlappingPad's question answered without visiting every
// pad of the board.
struct PadRectangles {
  std::vector<std::array<Point, 4>> corners;                  // footprint order, then pad order
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pads;  // (footprint, pad) of each
  ObstacleIndex index;                                        // over the corners' boxes
};

[[nodiscard]] PadRectangles BuildPadRectangles(const Board& board);

// Board::PadBoardCorners and Board::PadBoardPolygon of the board's pad number
// `ordinal` (footprint order, then pad order), the corners taken from the
// board's pad outlines while they are current for the pad: a geometry is
// built for every search, and working the corners out again, with their
// sines and cosines, was a good part of it.
[[nodiscard]] std::array<Point, 4> PadCopperCorners(const Board& board, std::uint64_t ordinal,
                                                    const Footprint& footprint, const Pad& pad);
[[nodiscard]] std::vector<Point> PadCopperPolygon(const Board& board, std::uint64_t ordinal, const Footprint& footprint,
                                                  const Pad& pad);

// Where a build put the copper of its board (tracks, track arcs, vias and
// their holes) among the obstacles, and how it made them: what
// ReplaceGeometryCopper (geometry_edits.h) needs to swap that copper for
// other copper. Current while `recorded` and `obstacles` equals the number of
// obstacles; obstacles appended after the build make it stale.
struct CopperLayout {
  bool recorded = false;
  std::uint64_t via_holes_at = 0;  // via holes: [via_holes_at, tracks_at)
  std::uint64_t tracks_at = 0;     // tracks, then track arcs: [tracks_at, tracks_end)
  std::uint64_t tracks_end = 0;
  std::uint64_t vias_at = 0;  // vias, last of all: [vias_at, obstacles)
  std::uint64_t obstacles = 0;
  bool exact_shapes = false;
  std::int64_t hole_allowance_nm = 0;
  // largest_extra_clearance as it would be without the copper's obstacles.
  std::int64_t extra_clearance_without_copper = 0;
  // The copper the obstacles were last made from and how many obstacles
  // each item made (via holes and vias by via), once ReplaceGeometryCopper
  // has recorded them: a later replacement makes obstacles again only for
  // the items where the two boards' lists differ.
  bool items_recorded = false;
  std::vector<Track> tracks;
  std::vector<TrackArc> arcs;
  std::vector<Via> vias;
  std::vector<std::uint32_t> via_hole_counts;
  std::vector<std::uint32_t> track_counts;
  std::vector<std::uint32_t> arc_counts;
  std::vector<std::uint32_t> via_counts;
  // How many of the copper's obstacles raise largest_extra_clearance above
  // extra_clearance_without_copper, kept with the items recorded: while
  // none does, a replacement need not walk the kept copper for its largest.
  std::uint64_t raising_obstacles = 0;

  [[nodiscard]] bool CurrentFor(std::uint64_t obstacle_count) const {
    return recorded && obstacles == obstacle_count;
  }
};

struct RoutingGeometry {
  RoutingStackup stackup;
  std::vector<Point> outline;  // implicitly closed
  std::int64_t outline_margin = 0;
  // Current while its vertex count equals the outline's; the outline tests
  // scan every edge otherwise.
  geometry::OutlineIndex outline_index;
  // An obstacle's position here is its identity in index queries and verdicts.
  std::vector<RoutingObstacle> obstacles;
  std::vector<RoutingIssue> errors;  // the geometry is invalid while not empty
  // The obstacles by layer, for the legality tests; current while its count
  // equals the number of obstacles.
  PlaneGrid layer_index;
  // The same obstacles as a hierarchy of boxes, for a list too long for the
  // layer index (2^27 items or more): built only then, since building it
  // costs far more than the layer index and the tests read the layer index
  // first. Current while its count equals the number of obstacles; tests
  // that find neither index current scan every obstacle instead.
  ObstacleIndex index;
  std::int64_t clearance = 0;
  // By net number; an entry of 0 or less, or a net past the end, means
  // `clearance`. Empty unless some class clearance differs from it.
  std::vector<std::int64_t> net_clearances;
  // Pair rule masks of any number of rules: net n owns the words
  // [n * pair_mask_words, (n + 1) * pair_mask_words) of each list, and bit
  // i % 64 of word i / 64 is set when the net is in the first (second) list
  // of rule i. A net past the end has no bit set.
  std::uint64_t pair_mask_words = 0;
  std::vector<std::uint64_t> pair_first;
  std::vector<std::uint64_t> pair_second;
  std::vector<std::int64_t> pair_clearances;  // by rule
  // Sorted by centre x; equal x keep their order of insertion. Filled only
  // when there are hole-spacing rules.
  std::vector<DrilledHole> holes;
  // No hole of `holes` has a larger radius; current while `widest_hole_count`
  // equals the number of holes.
  std::int64_t widest_hole_radius = 0;
  std::uint64_t widest_hole_count = 0;
  std::vector<HoleSpacing> hole_spacings;
  std::int64_t via_drill = 0;
  std::vector<std::int64_t> net_via_drills;  // by net number; below 1 means `via_drill`
  // The largest excess over `clearance` of any clearance that can apply;
  // index queries are widened by it.
  std::int64_t largest_extra_clearance = 0;
  std::vector<AreaRule> area_rules;
  std::vector<Bounds> via_cost_boxes;  // empty unless an escape-via cost is set
  // Built with the configuration's geometry, from the board it was built for.
  PadRectangles pad_rectangles;
  CopperLayout copper;

  // No build errors and an outline of at least three points.
  [[nodiscard]] bool Valid() const;
  // geometry::PolygonContainsPolygon and geometry::ContainmentAwayFromEdges
  // of the outline with `outline_margin`.
  [[nodiscard]] bool OutlineContains(const std::vector<Point>& polygon) const;
  [[nodiscard]] std::optional<bool> OutlineContainmentAwayFromEdges(const Bounds& box) const;
  // The largest clearance of the area rules reaching the box spanning a and
  // b widened by `grow`; 0 when none does.
  [[nodiscard]] std::int64_t AreaClearanceAt(Point a, Point b, std::int64_t grow) const;
  // How much more than `clearance` copper of `net` keeps from `obstacle`,
  // never negative: LargestApplyingClearance of both nets' class clearances,
  // the pair rules naming both and the area clearance (the larger of
  // `area_clearance` and the obstacle's own), where a pad's own clearance
  // takes the place of the area clearance.
  [[nodiscard]] std::int64_t ExtraClearance(std::int32_t net, const RoutingObstacle& obstacle,
                                            std::int64_t area_clearance) const;
};

[[nodiscard]] std::uint64_t ViaCostAt(const RoutingGeometry& geometry, const RoutingConfig& config, Point point);
// The cheapest via anywhere on the board: a lower bound for search heuristics.
[[nodiscard]] std::uint64_t LeastViaCost(const RoutingGeometry& geometry, const RoutingConfig& config);

// Replaces the vias' holes among `holes` with those of `vias` (a drill above
// 0), keeping the order a build gives: by centre x, pads' holes before vias'
// of equal x, each kind in its own order among equals.
void SetViaDrilledHoles(RoutingGeometry& geometry, const std::vector<Via>& vias);

// Sets the area clearance of obstacles [first, last) (with area rules) and
// raises `largest` to the excess over `clearance` of their area and own
// clearances.
void LayObstacleClearances(RoutingGeometry& geometry, std::uint64_t first, std::uint64_t last,
                           std::int64_t& largest);
// Only the raising, for obstacles whose area clearance is already laid.
void RaiseToObstacleClearances(const RoutingGeometry& geometry, std::uint64_t first, std::uint64_t last,
                               std::int64_t& largest);

// Rebuilds the layer index over the obstacles, and the box hierarchy only
// when the layer index cannot hold them.
void RebuildObstacleIndex(RoutingGeometry& geometry);
// Whether the layer index was built for the obstacles the geometry holds:
// the legality tests read it only then, and walk the obstacles otherwise.
[[nodiscard]] inline bool LayerIndexCurrent(const RoutingGeometry& geometry) {
  return geometry.layer_index.count != 0 && geometry.layer_index.count == geometry.obstacles.size();
}
// The same when the obstacles changed from a list of `old_count`, which the
// layer index was current for, by the splices: only their obstacles are
// placed, unless the new list gives the index other cells.
void SpliceObstacleIndex(RoutingGeometry& geometry, std::uint64_t old_count, const std::vector<ItemSplice>& splices);

// Reference + ":" + number of the first pad, in board order, whose copper
// rectangle a via of `radius` at `point` would overlap (strictly closer than
// the radius, or the point on or inside the pad).
[[nodiscard]] std::optional<std::string> ViaOverlappingPad(const Board& board, Point point, std::int64_t radius);
[[nodiscard]] bool ViaOverlapsPadCopper(const Board& board, Point point, std::int64_t radius);
// The same answer from the rectangles of `board` built beforehand.
[[nodiscard]] std::optional<std::string> ViaOverlappingPad(const Board& board, const PadRectangles& rectangles,
                                                           Point point, std::int64_t radius);

// Obstacles only: every obstacle a box, holes only where no copper of their
// own holds them, no clearance tables.
[[nodiscard]] RoutingGeometry BuildRoutingGeometry(const Board& board, const RoutingStackup& stackup);
// The geometry a routing stage uses: exact shapes and hole obstacles as the
// configuration asks, with its clearance, hole-spacing and via-cost tables.
[[nodiscard]] RoutingGeometry BuildRoutingGeometry(const Board& board, const RoutingConfig& config);

// The net names of the board's zones, each once, ascending byte-wise.
[[nodiscard]] std::vector<std::string> PouredNetsFromZones(const Board& board);

}  // namespace router::routing
