/*
 * Turns shapes into what the canvas can draw: triangles for filled polygons, hatch lines, round
 * stroke ends, convex hulls and rounded rectangles. The functions share no state; each works from
 * its arguments and returns a new list. Triangulation is exact integer work: it drops repeated
 * corners, makes the ring turn positively and cuts off ears, with a grid to find the corners that
 * could be in the way. Its triangles are indices into the caller's polygon, so they are only
 * meaningful with that same point list. The other shapes are computed in floating point.
 */
#include "gui/canvas_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/int128.h"

namespace router::gui {

namespace {

// Above this count HatchPolygon returns no lines at all rather than the first few.
constexpr std::int64_t kMostHatchLines = 4096;

// (b - a) x (c - a), exact: differences in 64 bits, products in 128.
Int128 Cross(const Point& a, const Point& b, const Point& c) {
  // The subtraction happens before the widening, so the coordinates must be close enough for their
  // difference to fit. The sign tells the turn: (0,0), (4,0), (0,3) gives 4 * 3 - 0 * 0 = 12, a
  // positive turn.
  const Int128 bx = b.x - a.x;
  const Int128 by = b.y - a.y;
  const Int128 cx = c.x - a.x;
  const Int128 cy = c.y - a.y;
  return bx * cy - by * cx;
}

float Cross(const ImVec2& a, const ImVec2& b, const ImVec2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Whether `p` lies inside the positively turning triangle or on its border
// without being one of its corners.
bool BlocksEar(const Point& p, const Point& prev, const Point& cur, const Point& next) {
  // Compared by position, not by index: a ring that touches itself holds the same point twice, and
  // the second copy must not block an ear that ends there.
  if (p == prev || p == cur || p == next) return false;
  // Zero counts as inside, so a corner lying on the ear's border blocks it. The test relies on a
  // positively turning triangle.
  return Cross(prev, cur, p) >= 0 && Cross(cur, next, p) >= 0 && Cross(next, prev, p) >= 0;
}

// The polygon's indices with runs of equal points and a repeated closing
// point left out.
std::vector<std::uint32_t> DistinctCorners(std::span<const Point> polygon) {
  // Indices rather than points, so the triangles can refer to the caller's list. For points A A B
  // C A this ends as 0, 2, 3: the second A repeats its neighbour and the last one repeats the
  // first.
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    if (!kept.empty() && polygon[kept.back()] == polygon[i]) continue;
    kept.push_back(static_cast<std::uint32_t>(i));
  }
  if (kept.size() <= 1) return {};
  while (kept.size() > 1 && polygon[kept.back()] == polygon[kept.front()]) kept.pop_back();
  if (kept.size() <= 1) return {};
  return kept;
}

// The corners still in the ring, bucketed by a uniform grid over their box
// (about as many cells as corners), so an ear asks only the corners near
// it. Whether a corner blocks an ear does not depend on the order the
// corners are asked in, so the triangles are those of asking them all.
class CornerGrid {
 public:
  CornerGrid(std::span<const Point> polygon, const std::vector<std::uint32_t>& ring) : alive_(polygon.size(), 0) {
    Bounds box;
    for (const std::uint32_t index : ring) box.Include(polygon[index]);
    min_x_ = box.min_x;
    min_y_ = box.min_y;
    // Widened before subtracting, because a box across the full 64-bit range has a width that 64
    // signed bits cannot hold.
    const UInt128 width = static_cast<UInt128>(static_cast<Int128>(box.max_x) - box.min_x);
    const UInt128 height = static_cast<UInt128>(static_cast<Int128>(box.max_y) - box.min_y);
    const auto across = static_cast<UInt128>(std::max<double>(1.0, std::sqrt(static_cast<double>(ring.size()))));
    // Adding 1 keeps the cell from being zero and the columns within the intended number. For 100
    // corners in a box of 1000 by 400, across is 10 and the cell 101, which makes 10 columns and 4
    // rows.
    cell_ = std::max(width, height) / across + 1;
    columns_ = static_cast<std::size_t>(width / cell_) + 1;
    rows_ = static_cast<std::size_t>(height / cell_) + 1;
    cells_.resize(columns_ * rows_);
    for (const std::uint32_t index : ring) {
      cells_[Row(polygon[index].y) * columns_ + Column(polygon[index].x)].push_back(index);
      alive_[index] = 1;
    }
  }

  // Only the mark is cleared; the index stays in its bucket and Any passes over it, so removal
  // needs no search.
  void Remove(std::uint32_t index) { alive_[index] = 0; }

  // Whether `test` holds for a corner still in the ring that may lie in the
  // box.
  template <typename Test>
  [[nodiscard]] bool Any(std::int64_t low_x, std::int64_t low_y, std::int64_t high_x, std::int64_t high_y,
                         const Test& test) const {
    // Visits whole cells, so corners outside the box are offered as well and the test must reject
    // them itself. The search ends at the first hit.
    for (std::size_t row = Row(low_y); row <= Row(high_y); ++row) {
      for (std::size_t column = Column(low_x); column <= Column(high_x); ++column) {
        for (const std::uint32_t index : cells_[row * columns_ + column]) {
          if (alive_[index] != 0 && test(index)) return true;
        }
      }
    }
    return false;
  }

 private:
  [[nodiscard]] std::size_t Column(std::int64_t x) const { return Slot(x, min_x_, columns_); }
  [[nodiscard]] std::size_t Row(std::int64_t y) const { return Slot(y, min_y_, rows_); }
  [[nodiscard]] std::size_t Slot(std::int64_t value, std::int64_t low, std::size_t count) const {
    // Catches values left of or below the grid before the unsigned cast, which would turn a
    // negative offset into a huge one. Values beyond the far side end in the last slot.
    if (value <= low) return 0;
    const UInt128 offset = static_cast<UInt128>(static_cast<Int128>(value) - low);
    return std::min(count - 1, static_cast<std::size_t>(offset / cell_));
  }

  std::vector<std::uint8_t> alive_;  // by the polygon's index
  std::int64_t min_x_ = 0;
  std::int64_t min_y_ = 0;
  UInt128 cell_ = 1;
  std::size_t columns_ = 1;
  std::size_t rows_ = 1;
  std::vector<std::vector<std::uint32_t>> cells_;
};

}  // namespace

// Cuts a polygon into positively turning triangles by ear clipping, at most two fewer than it has
// distinct corners. Fewer than three distinct corners give an empty result. Corners without a turn
// are dropped and yield no triangle.
std::vector<Triangle> TriangulatePolygon(std::span<const Point> polygon) {
  std::vector<std::uint32_t> ring = DistinctCorners(polygon);
  if (ring.size() < 3) return {};
  Int128 area = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point& a = polygon[ring[i]];
    const Point& b = polygon[ring[(i + 1) % ring.size()]];
    // Adds up twice the signed area. The square (0,0), (2,0), (2,2), (0,2) gives 8; walked the
    // other way it gives -8.
    area += static_cast<Int128>(a.x) * b.y - static_cast<Int128>(b.x) * a.y;
  }
  // The turn test and BlocksEar below both take a positive turn as the convex one.
  if (area < 0) std::reverse(ring.begin(), ring.end());

  std::vector<Triangle> triangles;
  triangles.reserve(ring.size() - 2);
  CornerGrid corners(polygon, ring);
  std::size_t cursor = 0;
  // Corners passed over since the last removal. More than a full round of them means that no
  // regular ear is left.
  std::size_t failures = 0;
  const auto remove_at_cursor = [&] {
    corners.Remove(ring[cursor]);
    ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(cursor));
    failures = 0;
    // After the erase the cursor already stands on the following corner; the remainder matters
    // only when the last one went. In a ring of five, removing position 4 leaves four corners and
    // moves the cursor to 0.
    cursor %= ring.size();
  };
  while (ring.size() > 3) {
    const std::size_t m = ring.size();
    const std::uint32_t prev = ring[(cursor + m - 1) % m];
    const std::uint32_t cur = ring[cursor];
    const std::uint32_t next = ring[(cursor + 1) % m];
    const Int128 turn = Cross(polygon[prev], polygon[cur], polygon[next]);
    // A straight corner or a spike folded back on itself covers no area, so it goes without a
    // triangle.
    if (turn == 0) {
      remove_at_cursor();
      continue;
    }
    // An inward corner cannot be an ear and is passed over. Once a full round has failed it is
    // dropped without a triangle, since a triangle here would turn the wrong way.
    if (turn < 0) {
      if (failures <= m) {
        ++failures;
        cursor = (cursor + 1) % m;
      } else {
        remove_at_cursor();
      }
      continue;
    }
    // A point outside the ear's box cannot lie in it: only the corners
    // near the box are asked, and the box is tested before the exact test.
    const Point& a = polygon[prev];
    const Point& b = polygon[cur];
    const Point& c = polygon[next];
    const std::int64_t low_x = std::min({a.x, b.x, c.x});
    const std::int64_t high_x = std::max({a.x, b.x, c.x});
    const std::int64_t low_y = std::min({a.y, b.y, c.y});
    const std::int64_t high_y = std::max({a.y, b.y, c.y});
    const bool blocked = corners.Any(low_x, low_y, high_x, high_y, [&](std::uint32_t index) {
      const Point& p = polygon[index];
      // The grid also hands over corners that merely share a cell with the box; this cheap
      // comparison spares them the 128-bit products.
      if (p.x < low_x || p.x > high_x || p.y < low_y || p.y > high_y) return false;
      return BlocksEar(p, a, b, c);
    });
    // After more failures than corners no ear is free of points: take it
    // anyway, so the loop always ends.
    if (blocked && failures <= m) {
      ++failures;
      cursor = (cursor + 1) % m;
      continue;
    }
    triangles.push_back(Triangle{prev, cur, next});
    remove_at_cursor();
  }
  // The loop leaves three corners. They may lie on one line or, after forced removals, turn the
  // wrong way, and then they add nothing.
  if (Cross(polygon[ring[0]], polygon[ring[1]], polygon[ring[2]]) > 0) {
    triangles.push_back(Triangle{ring[0], ring[1], ring[2]});
  }
  return triangles;
}

// Draws the lines x + y = spacing * k + offset inside the polygon and the clip. Polygons hatched
// with the same spacing and offset therefore share one set of lines. Spacing is measured along an
// axis, so 10 puts the lines about 7.07 apart at right angles.
std::vector<CanvasSegment> HatchPolygon(std::span<const CanvasPoint> polygon, float spacing, float offset,
                                        CanvasRect clip) {
  // Written as a negation so that a spacing that is not a number is refused too.
  if (polygon.size() < 3 || !(spacing > 0.0F)) return {};
  double smallest = polygon[0].x + static_cast<double>(polygon[0].y);
  double largest = smallest;
  for (const CanvasPoint& point : polygon) {
    const double sum = static_cast<double>(point.x) + point.y;
    smallest = std::min(smallest, sum);
    largest = std::max(largest, sum);
  }
  const double lo = std::max(smallest, static_cast<double>(clip.min.x) + clip.min.y);
  const double hi = std::min(largest, static_cast<double>(clip.max.x) + clip.max.y);
  if (hi < lo) return {};
  const double step = spacing;
  const double shift = offset;
  // The whole numbers k whose line meets the range. With sums from 3 to 27, spacing 10 and offset
  // 0, k runs from 1 to 2, for the lines at 10 and 20.
  const double first = std::ceil((lo - shift) / step);
  const double last = std::floor((hi - shift) / step);
  // Compared as doubles, so even an enormous count is refused without overflowing an integer.
  if (last < first || last - first + 1 > static_cast<double>(kMostHatchLines)) return {};

  struct Crossing {
    double x;
    int direction;
  };
  std::vector<Crossing> crossings;
  std::vector<CanvasSegment> segments;
  const std::size_t n = polygon.size();
  for (double k = first; k <= last; k += 1) {
    // Computed afresh from k, so rounding errors do not pile up from line to line.
    const double w = step * k + shift;
    crossings.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const CanvasPoint& p = polygon[i];
      const CanvasPoint& q = polygon[(i + 1) % n];
      const double e0 = static_cast<double>(p.x) + p.y - w;
      const double e1 = static_cast<double>(q.x) + q.y - w;
      // A corner exactly on the line counts as being on the upper side, so the two edges that meet
      // there agree about it. Edges along the line are skipped, and the division below cannot be
      // by zero.
      if ((e0 < 0) == (e1 < 0)) continue;
      // The share of the edge up to the line: from (0,0) to (10,0) with w = 4, e0 is -4 and e1 is
      // 6, so x = 10 * -4 / -10 = 4.
      const double x = p.x + (static_cast<double>(q.x) - p.x) * e0 / (e0 - e1);
      crossings.push_back(Crossing{x, e0 < 0 ? 1 : -1});
    }
    std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) {
      return a.x != b.x ? a.x < b.x : a.direction < b.direction;
    });
    int winding = 0;
    double opened = 0;
    for (const Crossing& crossing : crossings) {
      const int before = winding;
      winding += crossing.direction;
      // A span lasts while the winding is not zero, so parts that overlap in the same direction
      // form one span, and the polygon may run either way round.
      if (before == 0 && winding != 0) {
        opened = crossing.x;
      } else if (before != 0 && winding == 0) {
        // On the line y is w - x, so the clip's limits on y become limits on x: for w = 100 and a
        // largest y of 60, x must be at least 40.
        const double x0 = std::max({opened, w - clip.max.y, static_cast<double>(clip.min.x)});
        const double x1 = std::min({crossing.x, w - clip.min.y, static_cast<double>(clip.max.x)});
        if (x1 > x0) {
          segments.push_back(CanvasSegment{CanvasPoint{static_cast<float>(x0), static_cast<float>(w - x0)},
                                           CanvasPoint{static_cast<float>(x1), static_cast<float>(w - x1)}});
        }
      }
    }
  }
  return segments;
}

std::vector<CanvasCap> RoundCaps(std::span<const CanvasStroke> strokes) {
  std::vector<CanvasCap> caps;
  caps.reserve(strokes.size() * 2);
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const CanvasStroke& stroke = strokes[i];
    // The previous stroke's end cap already covers this start. Three joined strokes of the same
    // width and colour thus get four caps instead of six. Only the stroke directly before is
    // looked at.
    const bool continues = i > 0 && strokes[i - 1].b == stroke.a && strokes[i - 1].width == stroke.width &&
                           strokes[i - 1].colour == stroke.colour;
    const float radius = stroke.width * 0.5F;
    // A stroke without length gets just the end cap below, which makes it a single dot.
    if (!continues && !(stroke.a == stroke.b)) caps.push_back(CanvasCap{i, stroke.a, radius, stroke.colour});
    caps.push_back(CanvasCap{i, stroke.b, radius, stroke.colour});
  }
  return caps;
}

// Builds the hull as two chains over the sorted points, one in each direction, and returns it
// without repeating the first point. Points on one line yield just the two ends.
std::vector<ImVec2> ConvexHull(std::vector<ImVec2> points) {
  std::sort(points.begin(), points.end(), [](const ImVec2& a, const ImVec2& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }),
               points.end());
  if (points.size() <= 2) return points;
  std::vector<ImVec2> hull;
  hull.reserve(points.size() + 1);
  // A point is popped when the path does not turn positively there. Zero counts too, so for (0,0),
  // (1,0), (2,0) the middle one goes.
  for (const ImVec2& point : points) {
    while (hull.size() >= 2 && Cross(hull[hull.size() - 2], hull.back(), point) <= 0) hull.pop_back();
    hull.push_back(point);
  }
  // The way back must not pop anything of the first chain, including the last sorted point, where
  // both chains meet.
  const std::size_t lower = hull.size();
  // The last point is already in the hull, so the way back starts one before it and runs down to
  // index 0.
  for (std::size_t i = points.size() - 1; i-- > 0;) {
    while (hull.size() > lower && Cross(hull[hull.size() - 2], hull.back(), points[i]) <= 0) hull.pop_back();
    hull.push_back(points[i]);
  }
  // The way back ended on the first point, which already opens the list.
  hull.pop_back();
  return hull;
}

// Expects the corners in order around a rectangle, at any angle. The outline comes back with a
// positive signed area.
std::vector<ImVec2> RoundedQuad(const std::array<ImVec2, 4>& corners, float fraction, int steps) {
  const ImVec2 centre((corners[0].x + corners[2].x) * 0.5F, (corners[0].y + corners[2].y) * 0.5F);
  // Half the rectangle along each of its sides.
  const ImVec2 along((corners[1].x - corners[0].x) * 0.5F, (corners[1].y - corners[0].y) * 0.5F);
  const ImVec2 across((corners[3].x - corners[0].x) * 0.5F, (corners[3].y - corners[0].y) * 0.5F);
  const float half_along = std::hypot(along.x, along.y);
  const float half_across = std::hypot(across.x, across.y);
  // The fraction is of the shorter side: 0.25 on a 40 by 20 rectangle gives a radius of 5, and the
  // limit 0.5 gives 10, which rounds the short ends fully.
  const float radius = std::clamp(fraction, 0.0F, 0.5F) * 2.0F * std::min(half_along, half_across);
  std::vector<ImVec2> outline;
  // A rectangle with no width lands here too, as does a step count below one; both would lead to a
  // division by zero further down.
  if (!(radius > 0.0F) || steps < 1) {
    outline.assign(corners.begin(), corners.end());
  } else {
    const ImVec2 u(along.x / half_along, along.y / half_along);
    const ImVec2 v(across.x / half_across, across.y / half_across);
    // The arcs' centres lie this far from the middle along each side.
    const float inset_along = half_along - radius;
    const float inset_across = half_across - radius;
    // The corners in the order (+, +), (-, +), (-, -), (+, -) of the two
    // sides, each swept a quarter turn on from the one before.
    constexpr float kSigns[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    outline.reserve(static_cast<std::size_t>(4 * (steps + 1)));
    for (int corner = 0; corner < 4; ++corner) {
      const float a = kSigns[corner][0] * inset_along;
      const float b = kSigns[corner][1] * inset_across;
      for (int step = 0; step <= steps; ++step) {
        // Each corner covers its own quarter turn, both ends included: corner 1 at step 2 of 4
        // gives 1.5 * 90 = 135 degrees. The straight sides come from joining one arc's last point
        // to the next arc's first.
        const double angle = (corner + static_cast<double>(step) / steps) * std::numbers::pi / 2.0;
        const float c = static_cast<float>(std::cos(angle)) * radius + a;
        const float d = static_cast<float>(std::sin(angle)) * radius + b;
        outline.emplace_back(centre.x + c * u.x + d * v.x, centre.y + c * u.y + d * v.y);
      }
    }
  }
  // A mirrored rectangle goes round the other way.
  double area = 0;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const ImVec2& p = outline[i];
    const ImVec2& q = outline[(i + 1) % outline.size()];
    area += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  if (area < 0) std::reverse(outline.begin(), outline.end());
  return outline;
}

}  // namespace router::gui
