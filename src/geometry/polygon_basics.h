#pragma once

// Small exact facts about a polygon's vertex list that the polygon builders
// share.

#include <vector>

#include "core/board_model.h"

namespace router::geometry {

// The vertices with runs of one point kept once, the last ones dropped while
// they repeat the first.
[[nodiscard]] std::vector<Point> WithoutRepeatedVertices(const std::vector<Point>& polygon);

// The sign of the polygon's signed area, exact: +1 when it winds
// counter-clockwise (positive Orientation), -1 clockwise, 0 for no area or
// fewer than three vertices.
[[nodiscard]] int AreaSign(const std::vector<Point>& polygon);

}  // namespace router::geometry
