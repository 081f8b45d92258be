#pragma once

// A filled polygon drawn with a stroke along its edges: the polygon grown
// outward by half the stroke's width, its corners rounded, as one polygon
// that holds all of that copper.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/board_model.h"

namespace router::geometry {

// Every point within `distance_nm` of the simple polygon (inside it, or
// outside and no farther than the distance from an edge) lies inside the
// result, never on its edge; no point of the result lies farther than the
// distance plus `tolerance_nm` and 3 nm from the polygon, where the distance
// is below 100000 times the tolerance (a round corner takes at most 720
// edges a full turn). Convex corners are polylines outside their arcs; a reflex
// corner is the meeting point of its two grown edges. Either winding is
// taken, the first vertex need not be repeated and repeated vertices are
// dropped. None for a distance below 1 or a tolerance below 1, for fewer
// than three distinct vertices, for a polygon that is not simple or turns
// straight back on itself, and where the grown shape is no simple polygon
// of grown edges: an inlet narrower than twice the distance closes, or an
// edge shorter than its reflex corners need vanishes. None too when a vertex
// would lie beyond 2147483647 nm of the origin on either axis, or the
// result would have more than 65536 vertices.
[[nodiscard]] std::optional<std::vector<Point>> GrownPolygon(const std::vector<Point>& polygon,
                                                             std::int64_t distance_nm, std::int64_t tolerance_nm);

}  // namespace router::geometry
