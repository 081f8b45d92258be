#pragma once

// The union of a few simple polygons as one simple polygon: the copper of a
// custom pad drawn as several primitives over its anchor, which every check
// that reads a pad's outline can then take as it takes a one-piece pad.

#include <optional>
#include <vector>

#include "core/board_model.h"

namespace router::geometry {

// The outline of the union of the simple polygons, counter-clockwise (its
// convex corners turn with a positive Orientation) and with no vertex on a
// straight run. Every point in or on an input polygon lies in or on the
// result. Corners where edges meet at grid points are exact; where two edges
// cross off the nanometre grid, both are bent through a grid point within
// 2 nm of the crossing on the outer side of each, so the union only grows
// there, by less than 3 nm. Either winding is taken, the first vertex need
// not be repeated and repeated vertices are dropped. None for an input with
// fewer than three distinct vertices, one that is not simple, or one with a
// coordinate beyond kMaxPredicateCoordinate; none where the union is not one
// polygon without holes (parts apart, parts that meet only at a point, a
// hole); none where the bent edges would cross themselves, no grid point
// lies outside both edges, or the inputs hold more than 4096 vertices.
[[nodiscard]] std::optional<std::vector<Point>> UnitedPolygon(const std::vector<std::vector<Point>>& polygons);

}  // namespace router::geometry
