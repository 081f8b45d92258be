#pragma once

// The board outline: the "Edge.Cuts" drawings joined into one simple closed
// polygon, arcs replaced by chords; and the exact polygon tests that the
// router runs on that outline and on pad, keep-out and zone polygons.
//
// Polygons are vertex lists whose last vertex joins the first; the first
// vertex is not repeated.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"

namespace router::geometry {

struct BoardOutline {
  // Vertices in walk order: from the smallest end point (x, then y) towards
  // the neighbour whose far end is smaller. Empty after a failure.
  std::vector<Point> points;
  // 0 when no arc was flattened, else the chord error plus 1: users keep
  // things inside the outline by this much.
  std::int64_t approximation_margin_nm = 0;
  // 0 on success; 1 no outline drawn, 2 unsupported drawing, 3 bad chord
  // error or arc, 4 the ends do not form one loop, 5 not a simple polygon.
  std::int32_t status = 0;
  std::string error;  // empty on success

  [[nodiscard]] bool Valid() const;
};

// Builds the outline from the board's "Edge.Cuts" drawings; every failure is
// a status and a message, never an exception.
[[nodiscard]] BoardOutline BuildBoardOutline(const Board& board, std::int64_t chord_error_nm);

// True when the point lies on an edge of the closed polygon or inside it by
// the non-zero winding rule; false for an empty polygon.
[[nodiscard]] bool PointInOrOnPolygon(Point point, const std::vector<Point>& polygon);
// The same test for an area whose outline has holes (keepouts and zones):
// in or on the outline and not strictly inside any hole, so a point on a
// hole's edge is on the area. Holes of two points or fewer cut nothing.
[[nodiscard]] bool PointInOrOnArea(Point point, const std::vector<Point>& outline,
                                   const std::vector<std::vector<Point>>& holes);

// True when `inner` lies within `outer`; with a positive margin it must also
// keep at least that distance from the outer boundary (exactly the margin
// passes). Either polygon with fewer than three points, or a negative margin,
// gives false.
[[nodiscard]] bool PolygonContainsPolygon(const std::vector<Point>& outer, const std::vector<Point>& inner,
                                          std::int64_t margin_nm);
// PolygonContainsPolygon's answer for every polygon of three or more points
// whose box is `box`, when no edge of `outer` comes within the margin of
// that box; none when one does (then only the polygon itself can tell), and
// for an outer polygon of fewer than three points or a negative margin.
[[nodiscard]] std::optional<bool> ContainmentAwayFromEdges(const std::vector<Point>& outer, const Bounds& box,
                                                           std::int64_t margin_nm);
// The same answer by testing every pair of edges; the reference the
// prefiltered form above is compared with.
[[nodiscard]] bool PolygonContainsPolygonByPlainScan(const std::vector<Point>& outer, const std::vector<Point>& inner,
                                                     std::int64_t margin_nm);

}  // namespace router::geometry
