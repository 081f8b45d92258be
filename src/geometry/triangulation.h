#pragma once

// Exact sign predicates and the Delaunay triangulation built on them. Every
// decision is taken in fixed-width integer arithmetic (128-bit differences,
// minors and lifts, 256-bit sums), so the same input gives the same triangles
// in the same order on every machine.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"

namespace router::geometry {

// A signed 256-bit integer in two's complement, least significant word
// first. It holds products of two 128-bit values exactly; compare two such
// products by the sign of their difference.
struct Int256 {
  std::array<std::uint64_t, 4> limbs{};

  // The exact product of two signed 128-bit values.
  [[nodiscard]] static Int256 Product(Int128 a, Int128 b);

  // -1, 0 or +1.
  [[nodiscard]] int Sign() const;

  // Two's complement arithmetic modulo 2^256; exact while the true result
  // fits in 256 signed bits.
  friend Int256 operator+(const Int256& a, const Int256& b);
  friend Int256 operator-(const Int256& a, const Int256& b);
  friend Int256 operator-(const Int256& a);

  friend bool operator==(const Int256&, const Int256&) = default;
};

// The sign of a - b: -1, 0 or +1.
[[nodiscard]] int Compare(const Int256& a, const Int256& b);

// x first, then y, as signed values: the order of a triangulation's points.
struct PointLess {
  [[nodiscard]] bool operator()(const Point& p, const Point& q) const {
    return p.x < q.x || (p.x == q.x && p.y < q.y);
  }
};

// Three indices into a point list; Triangulate always gives a < b < c, so
// the order carries no winding.
struct Triangle {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;

  friend bool operator==(const Triangle&, const Triangle&) = default;
};

struct TriangulationResult {
  std::vector<Point> points;        // sorted by x, then y, duplicates removed
  std::vector<Triangle> triangles;  // ascending indices, sorted, distinct
  std::vector<std::string> errors;  // failure codes; empty on success

  [[nodiscard]] bool Valid() const;
};

// Largest coordinate magnitude the triangulation and the partition accept.
inline constexpr std::int64_t kMaxPredicateCoordinate = 2147483647;

// Sign of a*b - c*d, exact for any factors that are differences of 64-bit
// values (their products reach 2^128, past Int128).
[[nodiscard]] int CompareProducts(Int128 a, Int128 b, Int128 c, Int128 d);

// Sign of (b - a) x (c - a): +1 counter-clockwise (increasing atan2 angle),
// -1 clockwise, 0 collinear. Exact for every 64-bit point.
[[nodiscard]] int Orientation(Point a, Point b, Point c);

// Sign of the in-circle determinant of d against a, b, c. With a, b, c
// counter-clockwise, +1 means d lies strictly inside their circle and 0 on
// it. Exact while every coordinate difference is below 2^41 in magnitude.
[[nodiscard]] int InCircle(Point a, Point b, Point c, Point d);

// Incremental Bowyer-Watson triangulation; failures are codes in `errors`
// ("TRIANGULATION_COORDINATE_OUT_OF_RANGE", "TRIANGULATION_TOO_FEW_POINTS",
// "TRIANGULATION_ALL_COLLINEAR", "TRIANGULATION_EMPTY").
[[nodiscard]] TriangulationResult Triangulate(std::vector<Point> points);

// The same triangulation with every working triangle tested at every
// insertion; Triangulate skips triangles that no later point can reach. Kept
// as the reference that Triangulate is checked against.
[[nodiscard]] TriangulationResult TriangulateByFullScan(std::vector<Point> points);

}  // namespace router::geometry
