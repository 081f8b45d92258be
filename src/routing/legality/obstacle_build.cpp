#include "routing/legality/obstacle_build.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "geometry/board_outline.h"
#include "geometry/circular_arc.h"
#include "routing/legality/pad_escape.h"
#include "routing/model/capability_evaluation.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr std::int64_t kOutlineChordErrorNm = 10000;
constexpr std::uint64_t kMaximumRoutingLayers = 256;

Bounds BoxOf(const std::vector<Point>& points) {
  Bounds box;
  for (const Point& point : points) box.Include(point);
  return box;
}

Bounds BoxOf(const std::array<Point, 4>& points) {
  Bounds box;
  for (const Point& point : points) box.Include(point);
  return box;
}

// Both corners of a box grown by `half_size`, as a track's width widens its
// centre line.
Bounds Widened(const Bounds& box, std::int64_t half_size) {
  if (!box.valid) return box;
  Bounds widened;
  widened.Include(Point{box.min_x, box.min_y}, half_size);
  widened.Include(Point{box.max_x, box.max_y}, half_size);
  return widened;
}

std::optional<ObstacleScope> ScopeOf(bool no_tracks, bool no_vias) {
  if (no_tracks && no_vias) return ObstacleScope::AllConductors;
  if (no_tracks) return ObstacleScope::TracksOnly;
  if (no_vias) return ObstacleScope::ViasOnly;
  return std::nullopt;
}

// The exact shape of a pad's copper, shared by every layer the pad is on.
struct PadShape {
  ObstacleShape shape = ObstacleShape::Box;
  Point start;
  Point end;
  std::int64_t radius = 0;
  std::vector<Point> polygon;
};

PadShape CornerPolygon(const std::array<Point, 4>& corners) {
  PadShape shape;
  shape.shape = ObstacleShape::Polygon;
  shape.polygon.assign(corners.begin(), corners.end());
  return shape;
}

std::int64_t RoundHalfAwayFromZero(long double value) { return static_cast<std::int64_t>(std::llroundl(value)); }

PadShape ExactPadShape(const Board& board, const Footprint& footprint, const Pad& pad,
                       const std::vector<Point>& pad_polygon, const std::array<Point, 4>& corners) {
  if (!pad.polygon.empty()) {
    PadShape shape;
    shape.shape = ObstacleShape::Polygon;
    shape.polygon = pad_polygon;
    return shape;
  }
  const std::int64_t width = pad.size.x;
  const std::int64_t height = pad.size.y;
  const std::int64_t smaller = std::min(width, height);
  const std::int64_t larger = std::max(width, height);
  if (pad.shape == "circle" && smaller > 0) {
    PadShape shape;
    shape.shape = ObstacleShape::Disc;
    shape.start = board.PadBoardPosition(footprint, pad);
    shape.radius = (larger + 1) / 2;
    return shape;
  }
  if (pad.shape == "oval" && smaller > 0) {
    // The straight part of the stadium runs along the longer side; its
    // direction comes from the rotated corners so any pad rotation is exact
    // up to the rounding of its two ends.
    const Point from = width >= height ? corners[0] : corners[1];
    const Point to = width >= height ? corners[1] : corners[2];
    const long double dx = static_cast<long double>(to.x) - static_cast<long double>(from.x);
    const long double dy = static_cast<long double>(to.y) - static_cast<long double>(from.y);
    const long double length = std::sqrt(dx * dx + dy * dy);
    if (length > 0) {
      const long double half = static_cast<long double>(larger - smaller) * 0.5L;
      const Point offset{RoundHalfAwayFromZero(dx / length * half), RoundHalfAwayFromZero(dy / length * half)};
      const Point centre = board.PadBoardPosition(footprint, pad);
      PadShape shape;
      shape.shape = ObstacleShape::Segment;
      shape.start = Point{centre.x - offset.x, centre.y - offset.y};
      shape.end = Point{centre.x + offset.x, centre.y + offset.y};
      // The extra nanometre covers the rounding of the ends.
      shape.radius = (smaller + 1) / 2 + 1;
      return shape;
    }
  }
  return CornerPolygon(corners);
}

RoutingObstacle MakeObstacle(const Bounds& bounds, RoutingLayer layer, std::int32_t net, std::string source) {
  RoutingObstacle obstacle;
  obstacle.bounds = bounds;
  obstacle.layer = layer;
  obstacle.net = net;
  obstacle.source = std::move(source);
  return obstacle;
}

void SetDisc(RoutingObstacle& obstacle, Point centre, std::int64_t radius) {
  obstacle.shape = ObstacleShape::Disc;
  obstacle.start = centre;
  obstacle.radius = radius;
}

void CheckStackup(const RoutingStackup& stackup, std::vector<RoutingIssue>& errors) {
  if (stackup.Count() > kMaximumRoutingLayers) {
    errors.push_back({"ROUTING_STACKUP_TOO_MANY_LAYERS", std::to_string(stackup.Count()) +
                                                             " layers; a routing layer index names at most " +
                                                             std::to_string(kMaximumRoutingLayers)});
  } else if (!stackup.Valid()) {
    errors.push_back({"ROUTING_STACKUP_INVALID",
                      "the routing stackup names fewer than two usable signal layers, or repeats a name"});
  }
}

// A rectangle of a pad's copper other than its own shape, with the pad's net
// and clearance.
RoutingObstacle RectangleObstacle(const std::array<Point, 4>& corners, RoutingLayer layer, const Pad& pad,
                                  std::string source, bool exact_shapes) {
  RoutingObstacle obstacle = MakeObstacle(BoxOf(corners), layer, pad.net, std::move(source));
  obstacle.own_clearance = pad.clearance;
  if (exact_shapes) {
    obstacle.shape = ObstacleShape::Polygon;
    obstacle.polygon.assign(corners.begin(), corners.end());
  }
  return obstacle;
}

void AddPads(const Board& board, const RoutingStackup& stackup, bool exact_shapes, RoutingGeometry& geometry) {
  std::uint64_t ordinal = 0;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      const std::uint64_t this_pad = ordinal++;
      const std::vector<Point> pad_polygon = PadCopperPolygon(board, this_pad, footprint, pad);
      const Bounds pad_box = BoxOf(pad_polygon);
      const std::string source = "pad " + footprint.reference + ":" + pad.number;
      const bool needs_anchor = !pad.polygon.empty() && !CustomPadPolygonCoversAnchor(pad);
      std::optional<PadShape> shape;
      std::optional<std::array<Point, 4>> anchor_corners;
      const std::optional<std::array<Point, 4>> offset_corners = OffsetCopperCorners(board, footprint, pad);
      for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
        const RoutingLayer layer = MakeRoutingLayer(i);
        if (!PadOnLayer(stackup, pad, footprint, layer)) continue;
        RoutingObstacle obstacle = MakeObstacle(pad_box, layer, pad.net, source);
        obstacle.own_clearance = pad.clearance;
        if (exact_shapes) {
          if (!shape) {
            shape = ExactPadShape(board, footprint, pad, pad_polygon, PadCopperCorners(board, this_pad, footprint, pad));
          }
          obstacle.shape = shape->shape;
          obstacle.start = shape->start;
          obstacle.end = shape->end;
          obstacle.radius = shape->radius;
          obstacle.polygon = shape->polygon;
        }
        geometry.obstacles.push_back(std::move(obstacle));
        // The copper stands off the hole: it is an obstacle where it lies.
        if (offset_corners) {
          geometry.obstacles.push_back(
              RectangleObstacle(*offset_corners, layer, pad, source + " offset copper", exact_shapes));
        }
        if (!needs_anchor) continue;
        // The custom outline leaves part of the size rectangle uncovered;
        // the anchor keeps foreign copper off the pad's nominal footprint.
        if (!anchor_corners) anchor_corners = PadCopperCorners(board, this_pad, footprint, pad);
        geometry.obstacles.push_back(RectangleObstacle(*anchor_corners, layer, pad, source + " anchor", exact_shapes));
      }
    }
  }
}

RoutingObstacle HoleObstacle(bool exact_shapes, Point centre, std::int64_t radius, RoutingLayer layer,
                             std::int32_t net, const std::string& source) {
  Bounds box;
  box.Include(centre, radius);
  RoutingObstacle obstacle = MakeObstacle(box, layer, net, source);
  if (exact_shapes) SetDisc(obstacle, centre, radius);
  return obstacle;
}

// Whether the pad's own obstacle, on a layer it has copper on, holds its
// whole hole: then copper clear of the pad is clear of the hole too. The
// smaller half-size must pass the hole's radius by a little, since turned
// corners are rounded to whole nanometres; a custom outline is not asked.
bool PadObstacleHoldsHole(const Pad& pad) {
  constexpr std::int64_t kCornerRoundingNm = 2;
  if (!pad.polygon.empty()) return false;
  return std::min(pad.size.x, pad.size.y) / 2 - kCornerRoundingNm >= (pad.drill + 1) / 2;
}

// With an allowance every hole is an obstacle on every layer. Without one a
// hole is an obstacle only where no copper of its own holds it: on the
// layers its pad has no copper on (a mounting hole's pad is often on the
// mask layers alone), or everywhere when the copper is smaller than the hole.
void AddPadHoles(const Board& board, const RoutingStackup& stackup, bool exact_shapes, std::int64_t allowance,
                 RoutingGeometry& geometry) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.drill <= 0) continue;
      const std::int32_t net = pad.type == "np_thru_hole" ? 0 : pad.net;
      const Point centre = board.PadBoardPosition(footprint, pad);
      const std::int64_t radius = allowance + (pad.drill + 1) / 2;
      const std::string source = "hole of pad " + footprint.reference + ":" + pad.number;
      const bool held = allowance <= 0 && PadObstacleHoldsHole(pad);
      for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
        const RoutingLayer layer = MakeRoutingLayer(i);
        if (held && PadOnLayer(stackup, pad, footprint, layer)) continue;
        geometry.obstacles.push_back(HoleObstacle(exact_shapes, centre, radius, layer, net, source));
      }
    }
  }
}

// Each of the Add functions of copper appends, when `counts` is given, how
// many obstacles each item made.
void CountFrom(std::vector<std::uint32_t>* counts, const std::vector<RoutingObstacle>& obstacles, std::size_t before) {
  if (counts != nullptr) counts->push_back(static_cast<std::uint32_t>(obstacles.size() - before));
}

void AddViaHoles(std::span<const Via> vias, const RoutingStackup& stackup, bool exact_shapes, std::int64_t allowance,
                 std::vector<RoutingObstacle>& obstacles, std::vector<std::uint32_t>* counts = nullptr) {
  for (const Via& via : vias) {
    const std::size_t before = obstacles.size();
    // A via's copper spans every layer; only a drill wider than it leaves
    // the hole to stand for itself.
    if (via.drill > 0 && (allowance > 0 || via.diameter < via.drill)) {
      for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
        obstacles.push_back(HoleObstacle(exact_shapes, via.position, allowance + (via.drill + 1) / 2,
                                         MakeRoutingLayer(i), via.net, "via hole"));
      }
    }
    CountFrom(counts, obstacles, before);
  }
}

void AddTracks(std::span<const Track> tracks, const RoutingStackup& stackup, bool exact_shapes,
               std::vector<RoutingObstacle>& obstacles, std::vector<std::uint32_t>* counts = nullptr) {
  // Tracks come in runs on one layer: a name like the last one takes its
  // layer again without a search of the stackup's names, and each obstacle
  // is made where it goes rather than moved there. A build makes one for
  // every track of the board.
  obstacles.reserve(obstacles.size() + tracks.size());
  const std::string* last_name = nullptr;
  std::optional<RoutingLayer> layer;
  for (const Track& track : tracks) {
    if (last_name == nullptr || track.layer != *last_name) {
      layer = stackup.Find(track.layer);
      last_name = &track.layer;
    }
    if (counts != nullptr) counts->push_back(layer ? 1 : 0);
    if (!layer) continue;
    Bounds box;
    box.Include(track.start, track.width / 2);
    box.Include(track.end, track.width / 2);
    RoutingObstacle& obstacle = obstacles.emplace_back();
    obstacle.bounds = box;
    obstacle.layer = *layer;
    obstacle.net = track.net;
    obstacle.source = "track";
    if (exact_shapes) {
      obstacle.shape = ObstacleShape::Segment;
      obstacle.start = track.start;
      obstacle.end = track.end;
      obstacle.radius = (track.width + 1) / 2;
    }
  }
}

void AddTrackArcs(std::span<const TrackArc> arcs, const RoutingStackup& stackup,
                  std::vector<RoutingObstacle>& obstacles, std::vector<std::uint32_t>* counts = nullptr) {
  for (const TrackArc& arc : arcs) {
    const std::optional<RoutingLayer> layer = stackup.Find(arc.layer);
    if (counts != nullptr) counts->push_back(layer ? 1 : 0);
    if (!layer) continue;
    const Bounds box = Widened(geometry::ArcBounds(arc.start, arc.mid, arc.end), arc.width / 2);
    obstacles.push_back(MakeObstacle(box, *layer, arc.net, "track arc"));
  }
}

RoutingObstacle StrokeObstacle(Point start, Point end, std::int64_t width, RoutingLayer layer, bool exact_shapes,
                               const std::string& source) {
  Bounds box;
  box.Include(start, width / 2);
  box.Include(end, width / 2);
  RoutingObstacle obstacle = MakeObstacle(box, layer, 0, source);
  if (exact_shapes) {
    obstacle.shape = ObstacleShape::Segment;
    obstacle.start = start;
    obstacle.end = end;
    obstacle.radius = (width + 1) / 2;
  }
  return obstacle;
}

// Drawings and text boxes on copper layers are copper of no net: KiCad keeps
// every net clear of them.
void AddCopperDrawings(const Board& board, const RoutingStackup& stackup, bool exact_shapes,
                       RoutingGeometry& geometry) {
  for (const Graphic& graphic : board.graphics) {
    const std::optional<RoutingLayer> layer = stackup.Find(graphic.layer);
    if (!layer) continue;
    const std::string source = graphic.text.empty() ? "copper drawing" : "copper text \"" + graphic.text + "\"";
    const std::vector<Point>& points = graphic.points;
    switch (graphic.kind) {
      case GraphicKind::line:
        if (points.size() >= 2) {
          geometry.obstacles.push_back(
              StrokeObstacle(points[0], points[1], graphic.width, *layer, exact_shapes, source));
        }
        break;
      case GraphicKind::arc:
        if (points.size() >= 3) {
          geometry.obstacles.push_back(MakeObstacle(
              Widened(geometry::ArcBounds(points[0], points[1], points[2]), graphic.width / 2), *layer, 0, source));
        }
        break;
      case GraphicKind::rect:
      case GraphicKind::poly: {
        std::vector<Point> outline = points;
        if (graphic.kind == GraphicKind::rect) {
          if (points.size() < 2) break;
          const Point a = points[0];
          const Point b = points[1];
          outline = {a, {b.x, a.y}, b, {a.x, b.y}};
        }
        if (outline.size() < 2) break;
        if (graphic.width > 0 || !graphic.filled) {
          for (std::size_t i = 0; i < outline.size(); ++i) {
            geometry.obstacles.push_back(StrokeObstacle(outline[i], outline[(i + 1) % outline.size()],
                                                        graphic.width, *layer, exact_shapes, source));
          }
        }
        if (graphic.filled && outline.size() >= 3) {
          RoutingObstacle obstacle = MakeObstacle(BoxOf(outline), *layer, 0, source);
          if (exact_shapes) {
            obstacle.shape = ObstacleShape::Polygon;
            obstacle.polygon = std::move(outline);
          }
          geometry.obstacles.push_back(std::move(obstacle));
        }
        break;
      }
    }
  }
}

// A keepout or no-route zone on one layer: its box, or, when its outline has
// holes, the outline less the holes whatever the shape switch says, since the
// box would close the holes (a keepout drawn as a frame would cover the board).
RoutingObstacle AreaObstacle(const std::vector<Point>& outline, const std::vector<std::vector<Point>>& holes,
                             RoutingLayer layer, ObstacleScope scope, std::string source) {
  RoutingObstacle obstacle = MakeObstacle(BoxOf(outline), layer, -1, std::move(source));
  obstacle.scope = scope;
  for (const std::vector<Point>& hole : holes) {
    if (hole.size() > 2) obstacle.holes.push_back(hole);
  }
  if (!obstacle.holes.empty()) {
    obstacle.shape = ObstacleShape::Polygon;
    obstacle.polygon = outline;
  }
  return obstacle;
}

void AddKeepout(const RoutingStackup& stackup, const Keepout& keepout, RoutingGeometry& geometry) {
  if (keepout.outline.size() <= 2) {
    geometry.errors.push_back({"ROUTING_KEEPOUT_DEGENERATE", keepout.label});
    return;
  }
  const std::optional<ObstacleScope> scope = ScopeOf(keepout.no_tracks, keepout.no_vias);
  if (!scope) return;
  for (const std::string& name : keepout.layers) {
    const std::optional<RoutingLayer> layer = stackup.Find(name);
    if (!layer) continue;
    geometry.obstacles.push_back(
        AreaObstacle(keepout.outline, keepout.holes, *layer, *scope, "keepout " + keepout.label));
  }
}

void AddZone(const RoutingStackup& stackup, const Zone& zone, RoutingGeometry& geometry) {
  const std::optional<ObstacleScope> scope = ScopeOf(zone.no_tracks, zone.no_vias);
  if (!scope) return;
  if (zone.outline.size() <= 2) {
    geometry.errors.push_back({"ROUTING_ZONE_DEGENERATE", zone.label});
    return;
  }
  std::string source = "no-route zone";
  if (!zone.net_name.empty()) source += " on " + zone.net_name;
  const std::vector<std::string>& names = zone.layers.empty() ? stackup.Names() : zone.layers;
  for (const std::string& name : names) {
    const std::optional<RoutingLayer> layer = stackup.Find(name);
    if (!layer) continue;
    geometry.obstacles.push_back(AreaObstacle(zone.outline, zone.holes, *layer, *scope, source));
  }
}

void AddVias(std::span<const Via> vias, const RoutingStackup& stackup, bool exact_shapes,
             std::vector<RoutingObstacle>& obstacles, std::vector<std::uint32_t>* counts = nullptr) {
  // Vias span every copper layer whatever their drill or stated layers.
  for (const Via& via : vias) {
    const std::size_t before = obstacles.size();
    Bounds box;
    box.Include(via.position, via.diameter / 2);
    for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
      RoutingObstacle obstacle = MakeObstacle(box, MakeRoutingLayer(i), via.net, "via");
      obstacle.via_centre = via.position;
      obstacle.via_diameter = via.diameter;
      if (exact_shapes) SetDisc(obstacle, via.position, (via.diameter + 1) / 2);
      obstacles.push_back(std::move(obstacle));
    }
    CountFrom(counts, obstacles, before);
  }
}

// The index of the outline, copied from the one this thread made last when
// that was for the same outline: a stage builds geometries of one board
// again and again, and indexing its outline anew was a fifth of each build.
// The index depends on the outline alone, so the copy is the index a build
// would make.
geometry::OutlineIndex IndexOfOutline(const std::vector<Point>& outline) {
  thread_local std::optional<std::pair<std::vector<Point>, geometry::OutlineIndex>> last;
  if (!last || last->first != outline) last.emplace(outline, geometry::OutlineIndex(outline));
  return last->second;
}

}  // namespace

RoutingGeometry BuildRoutingGeometryWith(const Board& board, const RoutingStackup& stackup, bool exact_shapes,
                                         std::int64_t hole_allowance_nm, const std::vector<Keepout>* extra_keepouts) {
  LAPWATCH_SCOPE();
  RoutingGeometry geometry;
  geometry.stackup = stackup;
  CheckStackup(stackup, geometry.errors);

  geometry::BoardOutline outline = geometry::BuildBoardOutline(board, kOutlineChordErrorNm);
  const bool outline_valid = outline.Valid();
  geometry.outline = std::move(outline.points);
  geometry.outline_index = IndexOfOutline(geometry.outline);
  geometry.outline_margin = outline.approximation_margin_nm;
  if (!outline_valid) geometry.errors.push_back({"ROUTING_OUTLINE_NOT_SIMPLE_CLOSED", outline.error});

  const std::int64_t allowance = std::max<std::int64_t>(hole_allowance_nm, 0);
  CopperLayout& copper = geometry.copper;
  copper.exact_shapes = exact_shapes;
  copper.hole_allowance_nm = allowance;
  AddPads(board, stackup, exact_shapes, geometry);
  AddPadHoles(board, stackup, exact_shapes, allowance, geometry);
  copper.via_holes_at = geometry.obstacles.size();
  AddViaHoles(board.vias, stackup, exact_shapes, allowance, geometry.obstacles);
  copper.tracks_at = geometry.obstacles.size();
  AddTracks(board.tracks, stackup, exact_shapes, geometry.obstacles);
  AddTrackArcs(board.track_arcs, stackup, geometry.obstacles);
  copper.tracks_end = geometry.obstacles.size();
  AddCopperDrawings(board, stackup, exact_shapes, geometry);
  for (const Keepout& keepout : board.keepouts) AddKeepout(stackup, keepout, geometry);
  if (extra_keepouts != nullptr) {
    for (const Keepout& keepout : *extra_keepouts) AddKeepout(stackup, keepout, geometry);
  }
  for (const Zone& zone : board.zones) AddZone(stackup, zone, geometry);
  copper.vias_at = geometry.obstacles.size();
  AddVias(board.vias, stackup, exact_shapes, geometry.obstacles);
  copper.obstacles = geometry.obstacles.size();
  copper.recorded = true;

  RebuildObstacleIndex(geometry);
  return geometry;
}

CopperObstacles MakeCopperObstacles(std::span<const Track> tracks, std::span<const TrackArc> arcs,
                                    std::span<const Via> vias, const RoutingStackup& stackup, bool exact_shapes,
                                    std::int64_t hole_allowance_nm) {
  CopperObstacles copper;
  AddViaHoles(vias, stackup, exact_shapes, std::max<std::int64_t>(hole_allowance_nm, 0), copper.via_holes,
              &copper.via_hole_counts);
  AddTracks(tracks, stackup, exact_shapes, copper.tracks, &copper.track_counts);
  AddTrackArcs(arcs, stackup, copper.tracks, &copper.arc_counts);
  AddVias(vias, stackup, exact_shapes, copper.vias, &copper.via_counts);
  return copper;
}

RoutingGeometry BuildRoutingGeometry(const Board& board, const RoutingStackup& stackup) {
  return BuildRoutingGeometryWith(board, stackup, false, 0, nullptr);
}

}  // namespace router::routing
