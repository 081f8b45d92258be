#pragma once

// The board outline: the "Edge.Cuts" drawings joined into one simple closed
// polygon, arcs replaced by chords; and the exact polygon tests that the
// router runs on that outline and on pad, keep-out and zone polygons.
//
// Polygons are vertex lists whose last vertex joins the first; the first
// vertex is not repeated.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"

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

// True when the closed segments ab and cd share a point; touching at one
// point and collinear overlap both count.
[[nodiscard]] bool SegmentsIntersect(Point a, Point b, Point c, Point d);

// True when the closed polygon has three or more vertices, no two in a row
// the same, not all on one line, and no two edges that are not neighbours
// share a point.
[[nodiscard]] bool IsSimplePolygon(const std::vector<Point>& polygon);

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

// A polygon prepared for the containment questions routing asks about every
// grid step: the edges bucketed in a grid of cells over the polygon's box,
// and each row of cells with the edges whose height reaches it. A question
// looks only at the edges of the cells it covers instead of every edge of
// an outline of hundreds of vertices; every answer equals the plain
// function's for the polygon the index was built from.
class OutlineIndex {
 public:
  OutlineIndex() = default;
  explicit OutlineIndex(std::vector<Point> polygon);

  // The polygon's vertex count: users tell an index built for their polygon
  // by it, as they tell obstacle indexes by their item count.
  [[nodiscard]] std::size_t Vertices() const { return polygon_.size(); }
  // PointInOrOnPolygon(point, polygon).
  [[nodiscard]] bool PointInOrOn(Point point) const;
  // ContainmentAwayFromEdges(polygon, box, margin_nm).
  [[nodiscard]] std::optional<bool> ContainmentAwayFromEdges(const Bounds& box, std::int64_t margin_nm) const;
  // Whether the box grown by the margin stays within cells inside the
  // polygon that no edge crosses, so that ContainmentAwayFromEdges answers
  // true; false says nothing. Inline: routing asks it first of every grid
  // step, and almost every step lies well inside the board.
  [[nodiscard]] bool WellInside(const Bounds& box, std::int64_t margin_nm) const {
    if (polygon_.size() <= 2 || margin_nm < 0 || !box.valid || !inside_box_.valid) return false;
    // Whether `low` <= `value` - margin and `value` + margin <= `high`: the
    // differences of ordered 64-bit values are exact in unsigned arithmetic.
    const auto margin = static_cast<std::uint64_t>(margin_nm);
    const auto above = [margin](std::int64_t value, std::int64_t low) {
      return low <= value && static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(low) >= margin;
    };
    const auto below = [margin](std::int64_t value, std::int64_t high) {
      return value <= high && static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(value) >= margin;
    };
    return above(box.min_x, inside_box_.min_x) && below(box.max_x, inside_box_.max_x) &&
           above(box.min_y, inside_box_.min_y) && below(box.max_y, inside_box_.max_y);
  }
  // PolygonContainsPolygon(polygon, inner, margin_nm).
  [[nodiscard]] bool ContainsPolygon(const std::vector<Point>& inner, std::int64_t margin_nm) const;

 private:
  struct CellRange {
    std::size_t first_column = 0;
    std::size_t last_column = 0;
    std::size_t first_row = 0;
    std::size_t last_row = 0;
    bool empty = true;
  };

  // The cells a box (edges included) meets; empty when it misses the
  // polygon's box.
  [[nodiscard]] CellRange CellsOf(std::int64_t min_x, std::int64_t min_y, std::int64_t max_x, std::int64_t max_y) const;
  // Whether an edge of the polygon meets the box grown by the margin and,
  // with a test, passes it too.
  [[nodiscard]] bool AnyEdgeNear(const Bounds& box, std::int64_t margin_nm,
                                 const std::function<bool(Point, Point)>& test) const;
  // PointInOrOn by the winding of the edges listed in the point's row.
  [[nodiscard]] bool WindingInOrOn(Point point, std::size_t row) const;

  std::vector<Point> polygon_;
  Bounds box_;
  unsigned shift_x_ = 0;  // cells are 2^shift_x_ wide
  unsigned shift_y_ = 0;
  std::size_t columns_ = 0;
  std::size_t rows_ = 0;
  // Edge j runs from vertex j to the next. Cell (column, row) lists its
  // edges at cell_edges_[cell_starts_[row * columns_ + column] ...
  // cell_starts_[row * columns_ + column + 1]); row r's edges are at
  // row_edges_[row_starts_[r] ... row_starts_[r + 1]).
  std::vector<std::uint32_t> cell_starts_;
  std::vector<std::uint32_t> cell_edges_;
  std::vector<std::uint32_t> row_starts_;
  std::vector<std::uint32_t> row_edges_;
  // Per cell: 0 when edges run through it, else 1 when the whole cell lies
  // outside the polygon and 2 when inside (no edge, no change of side).
  std::vector<std::uint8_t> cell_sides_;
  // Edge listings of the cells before each (row, column), rows_ + 1 by
  // columns_ + 1: how many listings a range of cells holds in four reads,
  // so a large box that meets no edge is answered without a walk.
  std::vector<std::uint32_t> listings_before_;

  [[nodiscard]] std::uint64_t ListingsIn(const CellRange& cells) const;
  void FindInsideBox();

  // A rectangle of whole cells that all lie inside with no edge, grown from
  // the middle cell, as coordinates (edges included, clipped to the
  // polygon's box); invalid when the middle cell is not such a cell.
  Bounds inside_box_;
};

}  // namespace router::geometry
